/*
 * Re-pairs rows of an old and a new sheet at one fixed shift, using rectangles that moved against
 * the current row pairing. pairing_shift_at reads the shift the pairing holds over a rectangle,
 * and largest_moved_against_rows picks the rectangle whose row shift disagrees with it.
 * rows_follow_rect and below_columns_at_last_shift choose a stretch of rows and hand it to
 * pair_at_shift, which does all of the re-linking. Rows inside moved blocks (rows.moves) are never
 * unpaired or relinked, and a stretch whose unmoved rows are paired outside it is left unchanged.
 */
#include "core/src/engine/row_shift_pairs.hpp"

#include <algorithm>
#include <iterator>

namespace quorvane::engine::row_shift_pairs {

// The shift is read from the first of the rectangle's old rows that is paired. Failing that, it is
// read from the first paired row of its new place, which spans src_row_count rows. Rows past the
// end of the pairing are skipped.
std::optional<std::int64_t> pairing_shift_at(const AxisPairing& rows, const RectBlockMove& r) {
  for (std::uint32_t k = 0; k < r.src_row_count; ++k) {
    const std::uint64_t o = std::uint64_t{r.src_start_row} + k;
    if (o < rows.old_to_new.size() && rows.old_to_new[o] != axis_pairing::kUnpaired)
      return std::int64_t{rows.old_to_new[o]} - static_cast<std::int64_t>(o);
  }
  for (std::uint32_t k = 0; k < r.src_row_count; ++k) {
    const std::uint64_t n = std::uint64_t{r.dst_start_row} + k;
    if (n < rows.new_to_old.size() && rows.new_to_old[n] != axis_pairing::kUnpaired)
      return static_cast<std::int64_t>(n) - std::int64_t{rows.new_to_old[n]};
  }
  return std::nullopt;
}

// A rectangle with no columns passes. A column beyond the pairing fails.
bool columns_as_rect_says(const AxisPairing& cols, const RectBlockMove& r) {
  for (std::uint32_t k = 0; k < r.src_col_count; ++k) {
    const std::uint64_t oc = std::uint64_t{r.src_start_col} + k;
    if (oc >= cols.old_to_new.size() || cols.old_to_new[oc] != std::uint64_t{r.dst_start_col} + k) return false;
  }
  return true;
}

bool columns_stay(const AxisPairing& cols, const RectBlockMove& r) {
  return r.src_start_col == r.dst_start_col || columns_as_rect_says(cols, r);
}

// Old rows [lo, hi) pair with new rows [lo + t, hi + t), each range clamped to its sheet. For
// example, lo=3, hi=6, t=2 links old rows 3,4,5 to new rows 5,6,7. `walked` charges rows the
// caller already scanned, in the same spend.
bool pair_at_shift(AxisPairing& rows, std::int64_t lo, std::int64_t hi, std::int64_t t, std::uint64_t walked,
                   const std::vector<char>& old_moved, const std::vector<char>& new_moved, WorkBudget& work) {
  const std::int64_t n = static_cast<std::int64_t>(rows.old_to_new.size());
  const std::int64_t m = static_cast<std::int64_t>(rows.new_to_old.size());
  const std::int64_t olo = std::max<std::int64_t>(0, lo), ohi = std::min(n, hi);
  const std::int64_t nlo = std::max<std::int64_t>(0, lo + t), nhi = std::min(m, hi + t);
  // The whole cost is paid before anything changes, so a failed spend leaves the pairing
  // untouched.
  if (!work.spend(walked + static_cast<std::uint64_t>(std::max<std::int64_t>(0, ohi - olo)) +
                  static_cast<std::uint64_t>(std::max<std::int64_t>(0, nhi - nlo)) + 1))
    return false;
  // Crossing check: an unmoved row paired outside the opposite range would lose its partner's
  // consistency. The whole stretch is then refused.
  for (std::int64_t i = olo; i < ohi; ++i) {
    const std::uint32_t j = rows.old_to_new[static_cast<std::size_t>(i)];
    if (!old_moved[static_cast<std::size_t>(i)] && j != axis_pairing::kUnpaired && (j < nlo || j >= nhi)) return false;
  }
  for (std::int64_t j = nlo; j < nhi; ++j) {
    const std::uint32_t i = rows.new_to_old[static_cast<std::size_t>(j)];
    if (!new_moved[static_cast<std::size_t>(j)] && i != axis_pairing::kUnpaired && (i < olo || i >= ohi)) return false;
  }
  // Both sides are cleared before linking. After the checks above, every cleared pair has both
  // ends inside the ranges.
  for (std::int64_t i = olo; i < ohi; ++i)
    if (!old_moved[static_cast<std::size_t>(i)]) rows.old_to_new[static_cast<std::size_t>(i)] = axis_pairing::kUnpaired;
  for (std::int64_t j = nlo; j < nhi; ++j)
    if (!new_moved[static_cast<std::size_t>(j)]) rows.new_to_old[static_cast<std::size_t>(j)] = axis_pairing::kUnpaired;
  // The start is raised to max(olo, nlo - t) so that i + t never falls below the clamped new
  // range.
  for (std::int64_t i = std::max(olo, nlo - t); i < ohi && i + t < nhi; ++i)
    if (!old_moved[static_cast<std::size_t>(i)] && !new_moved[static_cast<std::size_t>(i + t)])
      axis_pairing::link(rows, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + t));
  return true;
}

bool pair_at_shift(AxisPairing& rows, std::int64_t lo, std::int64_t hi, std::int64_t t, std::uint64_t walked,
                   WorkBudget& work) {
  // The masks are rebuilt from rows.moves on every call, so they reflect the pairing as it stands
  // now.
  return pair_at_shift(rows, lo, hi, t, walked, axis_pairing::moved_mask(rows.moves, rows.old_to_new.size(), true),
                       axis_pairing::moved_mask(rows.moves, rows.new_to_old.size(), false), work);
}

// The stretch the pairing holds at its shift d is moved over to the rectangle's shift t. For
// example, with d=0, t=2, rectangle old rows 10..12 and stretch new rows [5, 20), lo=min(10,5,3)=3
// and hi=max(13,20,18)=20. Old rows 3..19 then pair with new rows 5..21.
bool rows_follow_rect(AxisPairing& rows, const RectBlockMove& r, WorkBudget& work) {
  const std::optional<std::int64_t> held = pairing_shift_at(rows, r);
  const std::int64_t t = std::int64_t{r.dst_start_row} - std::int64_t{r.src_start_row};
  // There is nothing to change when no row around the rectangle is paired, or the pairing already
  // agrees with the rectangle.
  if (!held || *held == t) return false;
  const std::int64_t d = *held;
  const std::int64_t n = static_cast<std::int64_t>(rows.old_to_new.size());
  const std::int64_t m = static_cast<std::int64_t>(rows.new_to_old.size());
  const std::uint64_t apart = static_cast<std::uint64_t>(d > t ? d - t : t - d);
  const auto at_shift = [&](std::int64_t j) {
    const std::uint32_t o = rows.new_to_old[static_cast<std::size_t>(j)];
    return o != axis_pairing::kUnpaired && j - std::int64_t{o} == d;
  };
  // A new row of the rectangle's held at shift d, or the partner of one of its old rows.
  std::int64_t at = -1;
  // Only a pair at exactly shift d anchors the stretch. An old row paired at another shift is
  // passed over.
  for (std::uint32_t k = 0; k < r.src_row_count && at < 0; ++k) {
    const std::int64_t o = std::int64_t{r.src_start_row} + k;
    if (o < n && rows.old_to_new[static_cast<std::size_t>(o)] != axis_pairing::kUnpaired && at_shift(o + d)) at = o + d;
  }
  if (at < 0) return false;
  std::int64_t j0 = at, j1 = at + 1;
  std::uint64_t walked = 0;
  // j0 moves only to rows at shift d, and the window is measured from the current j0. The stretch
  // therefore bridges gaps of unpaired rows up to apart+1 long, and stops at the first row paired
  // at another shift.
  for (std::int64_t j = j0 - 1; j >= 0 && j0 - j <= static_cast<std::int64_t>(apart) + 1; --j, ++walked) {
    if (at_shift(j))
      j0 = j;
    else if (rows.new_to_old[static_cast<std::size_t>(j)] != axis_pairing::kUnpaired)
      break;
  }
  // Growing upward works the same way, with gaps of up to apart unpaired rows after the last row
  // at shift d.
  for (std::int64_t j = j1; j < m && j - j1 <= static_cast<std::int64_t>(apart); ++j, ++walked) {
    if (at_shift(j))
      j1 = j + 1;
    else if (rows.new_to_old[static_cast<std::size_t>(j)] != axis_pairing::kUnpaired)
      break;
  }
  // Old rows [lo, hi) pair with new rows [lo + t, hi + t): the stretch's old and new rows, and the
  // rectangle's.
  const std::int64_t lo = std::min({std::int64_t{r.src_start_row}, j0 - d, j0 - t});
  const std::int64_t hi = std::max({std::int64_t{r.src_start_row} + r.src_row_count, j1 - d, j1 - t});
  return pair_at_shift(rows, lo, hi, t, walked, work);
}

// A row with no cells passes. Cells in unpaired columns are ignored, and every other cell must lie
// in columns the shifted rectangles cover for r on this side.
bool holds_only_rect_columns(RowView row, const RectBlockMove& r, const RectsByStart& shifted, const AxisPairing& cols,
                             bool new_side) {
  const std::vector<std::uint32_t>& col_partner = new_side ? cols.new_to_old : cols.old_to_new;
  return std::all_of(row.begin(), row.end(), [&](const RowCell& c) {
    return col_partner[c.col] == axis_pairing::kUnpaired || shifted.covers(r, c.col, new_side);
  });
}

namespace {

// The last row holding a cell of the columns paired ends a block of rows moved down (o_end and
// n_end one past its last row on each side): the rows below it pair as the move left them, those
// it passed closed up over its place, the rest at the shift of the last row holding such a cell
// above the block. None (nullopt) when the last row is in no such block; false when that row
// above is not paired, a pair would cross, or `work` cannot pay for the rows walked.
std::optional<bool> closed_over_moved_block(AxisPairing& rows, const AxisPairing& cols, const GridView& old_view,
                                            std::size_t o_end, std::size_t n_end, WorkBudget& work) {
  // The scan of rows.moves is charged before the block is looked up.
  if (!work.spend(rows.moves.size() + 1)) return false;
  // The block must move down and end exactly at o_end in old rows and n_end in new rows. For
  // example, src 10, len 3, dst 20 needs o_end=13 and n_end=23.
  const auto block = std::find_if(rows.moves.begin(), rows.moves.end(), [&](const alignment::BlockMove& b) {
    return std::size_t{b.src_start} + b.len == o_end && std::size_t{b.dst_start} + b.len == n_end &&
           b.dst_start > b.src_start;
  });
  if (block == rows.moves.end()) return std::nullopt;
  const std::size_t n = rows.old_to_new.size(), m = rows.new_to_old.size();
  const std::vector<char> old_moved = axis_pairing::moved_mask(rows.moves, n, true);
  const std::vector<char> new_moved = axis_pairing::moved_mask(rows.moves, m, false);
  // The walk goes up from the block's start, charging each row, to the nearest unmoved row holding
  // a cell of a paired column.
  std::size_t above = block->src_start;
  bool holds = false;
  while (above > 0 && !holds) {
    --above;
    if (!work.spend(old_view.rows[above].size() + 1)) return false;
    holds = !old_moved[above] &&
            std::any_of(old_view.rows[above].begin(), old_view.rows[above].end(),
                        [&](const RowCell& c) { return cols.old_to_new[c.col] != axis_pairing::kUnpaired; });
  }
  if (!holds || rows.old_to_new[above] == axis_pairing::kUnpaired) return false;
  const std::int64_t t = std::int64_t{rows.old_to_new[above]} - static_cast<std::int64_t>(above);
  const std::int64_t len = block->len;
  // Continuing the example, with row 9 paired at t=0, g1=23 and new_from=10. Old rows 13..22 pair
  // with new rows 10..19, closing up over the block's old place, and old rows from 23 on pair with
  // themselves.
  const std::int64_t g1 = std::int64_t{block->dst_start} + len - t;  // old rows before it closed up
  const std::int64_t new_from = static_cast<std::int64_t>(o_end) - len + t;
  if (new_from < 0 || !work.spend(n + m)) return false;
  // An unmoved pair reaching above these ranges would cross the relinked rows, so the whole change
  // is refused.
  for (std::size_t i = o_end; i < n; ++i)
    if (!old_moved[i] && rows.old_to_new[i] != axis_pairing::kUnpaired && rows.old_to_new[i] < new_from) return false;
  for (std::size_t j = static_cast<std::size_t>(new_from); j < m; ++j)
    if (!new_moved[j] && rows.new_to_old[j] != axis_pairing::kUnpaired && rows.new_to_old[j] < o_end) return false;
  // This snapshot lets the result report only a real change.
  const std::vector<std::uint32_t> before = rows.old_to_new;
  for (std::size_t i = o_end; i < n; ++i)
    if (!old_moved[i]) rows.old_to_new[i] = axis_pairing::kUnpaired;
  for (std::size_t j = static_cast<std::size_t>(new_from); j < m; ++j)
    if (!new_moved[j]) rows.new_to_old[j] = axis_pairing::kUnpaired;
  // A new row already taken, or a moved row, is skipped rather than displacing its pair.
  for (std::int64_t i = static_cast<std::int64_t>(o_end); i < static_cast<std::int64_t>(n); ++i) {
    const std::int64_t j = i < g1 ? i - len + t : i + t;
    if (j >= 0 && j < static_cast<std::int64_t>(m) && !old_moved[static_cast<std::size_t>(i)] &&
        !new_moved[static_cast<std::size_t>(j)] &&
        rows.new_to_old[static_cast<std::size_t>(j)] == axis_pairing::kUnpaired)
      axis_pairing::link(rows, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
  }
  return rows.old_to_new != before;
}

}  // namespace

bool below_columns_at_last_shift(AxisPairing& rows, const AxisPairing& cols, const GridView& old_view,
                                 const GridView& new_view, WorkBudget& work) {
  // A row "holds" when at least one of its cells sits in a paired column.
  const auto holds = [](RowView row, const std::vector<std::uint32_t>& partner) {
    return std::any_of(row.begin(), row.end(),
                       [&](const RowCell& c) { return partner[c.col] != axis_pairing::kUnpaired; });
  };
  // One past the last row holding such a cell; none (nullopt) when `work` cannot pay for the rows
  // and cells walked.
  const auto last_holding = [&](const GridView& v, const std::vector<std::uint32_t>& partner) {
    // Rows are walked up from the bottom, and each empty-of-such-cells row is charged. A result of
    // 0 means no row holds such a cell.
    std::size_t i = v.rows.size();
    while (i > 0 && !holds(v.rows[i - 1], partner))
      if (!work.spend(v.rows[--i].size() + 1)) return std::optional<std::size_t>{};
    return std::optional<std::size_t>{i};
  };
  const std::optional<std::size_t> o_last = last_holding(old_view, cols.old_to_new);
  const std::optional<std::size_t> n_last = o_last ? last_holding(new_view, cols.new_to_old) : std::nullopt;
  if (!o_last || !n_last) return false;
  const std::size_t o_end = *o_last, n_end = *n_last;
  // When the last holding row ends a block moved down, that reading decides the result, including
  // a false one.
  if (o_end > 0 && o_end < rows.old_to_new.size())
    if (const std::optional<bool> closed = closed_over_moved_block(rows, cols, old_view, o_end, n_end, work))
      return *closed;
  // Otherwise the two last holding rows must be paired with each other. Their shift t is then
  // applied to everything below them.
  if (o_end == 0 || n_end == 0 || o_end >= rows.old_to_new.size() || n_end >= rows.new_to_old.size() ||
      rows.old_to_new[o_end - 1] == axis_pairing::kUnpaired || std::size_t{rows.old_to_new[o_end - 1]} + 1 != n_end)
    return false;
  const std::int64_t t = static_cast<std::int64_t>(n_end) - static_cast<std::int64_t>(o_end);
  const std::vector<std::uint32_t> before = rows.old_to_new;
  // hi covers every remaining old row and every remaining new row once shifted by t.
  const std::int64_t hi = std::max(static_cast<std::int64_t>(rows.old_to_new.size()),
                                   static_cast<std::int64_t>(rows.new_to_old.size()) - t);
  // An unchanged pairing counts as false, even when pair_at_shift succeeded.
  return pair_at_shift(rows, static_cast<std::int64_t>(o_end), hi, t, 0, work) &&
         rows.old_to_new != before;
}

// Among rectangles whose row shift differs from the pairing's held shift and whose columns pair as
// the rectangle says, the one with the largest area is returned. With `shifted`, only rectangles
// whose two places overlap in rows are considered. Ties keep the earlier rectangle, and the result
// is null when none qualifies.
const RectBlockMove* largest_moved_against_rows(const SheetStructure& s, bool shifted) {
  const RectBlockMove* largest = nullptr;
  using rect_block_move::area;
  const auto overlaps = [](const RectBlockMove& r) {
    const std::uint32_t apart =
        r.src_start_row > r.dst_start_row ? r.src_start_row - r.dst_start_row : r.dst_start_row - r.src_start_row;
    return apart < r.src_row_count;
  };
  for (const RectBlockMove& r : s.rects) {
    // The area test comes first, so the pairing is only read for rectangles that could become the
    // new largest.
    if ((largest != nullptr && area(r) <= area(*largest)) || (shifted && !overlaps(r))) continue;
    const std::optional<std::int64_t> held = pairing_shift_at(s.rows, r);
    if (held && *held != std::int64_t{r.dst_start_row} - std::int64_t{r.src_start_row} &&
        columns_as_rect_says(s.cols, r))
      largest = &r;
  }
  return largest;
}

}  // namespace quorvane::engine::row_shift_pairs
