#include "core/src/engine/row_readings.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "core/src/engine/row_pairing.hpp"
#include "core/src/engine/row_shift_pairs.hpp"

namespace quorvane::engine::row_readings {

using namespace row_shift_pairs;

bool rows_back_in_place(SheetStructure& s, const GridView& old_view, const GridView& new_view, bool along,
                        WorkBudget& work, bool* around_stayed) {
  // Rows added after a rectangle's last row, before the next row paired: cells shifted down past
  // the table beside them went into rows of their own.
  constexpr std::uint32_t kRowsPastRect = 4;
  AxisPairing& rows = s.rows;
  const std::size_t n = rows.old_to_new.size(), m = rows.new_to_old.size();
  std::vector<char> old_moved = axis_pairing::moved_mask(rows.moves, n, true);
  std::vector<char> new_moved = axis_pairing::moved_mask(rows.moves, m, false);
  // The moves by destination, and those undone: a block the pairing moved within a stretch put
  // back in place (a row of the shifted table paired one off, out of order) goes with the stretch.
  std::vector<std::uint32_t> by_dst(rows.moves.size());
  for (std::uint32_t k = 0; k < by_dst.size(); ++k) by_dst[k] = k;
  std::sort(by_dst.begin(), by_dst.end(),
            [&](std::uint32_t a, std::uint32_t b) { return rows.moves[a].dst_start < rows.moves[b].dst_start; });
  std::vector<char> undone(rows.moves.size(), 0);
  // The move holding old index i as its source (old_side) or new index i as its destination.
  const auto move_at = [&](std::uint32_t i, bool old_side) {
    const auto start = [&](std::uint32_t k) { return old_side ? rows.moves[k].src_start : rows.moves[k].dst_start; };
    std::uint32_t lo = 0, hi = static_cast<std::uint32_t>(by_dst.size());
    while (lo < hi) {  // the first move starting past i
      const std::uint32_t mid = lo + (hi - lo) / 2;
      if (start(old_side ? mid : by_dst[mid]) <= i)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo == 0 ? 0 : (old_side ? lo - 1 : by_dst[lo - 1]);
  };
  const RectsByStart shifted(s.rects);
  const auto within = [&](RowView row, const RectBlockMove& r, bool new_side) {
    return holds_only_rect_columns(row, r, shifted, s.cols, new_side);
  };
  bool changed = false;
  // The stretch [j0, j1) of the last rectangle whose rows would cross pairs, and its shift.
  std::int64_t crossed_d = 0;
  std::uint32_t crossed_j0 = 0, crossed_j1 = 0;
  for (const RectBlockMove& r : s.rects) {
    std::uint32_t at = axis_pairing::kUnpaired;
    bool ran_on = false;
    if (r.src_start_row == r.dst_start_row && columns_stay(s.cols, r)) {
      // The shift of the rows' pairing, read at the rectangle's first paired row; where none of
      // its rows is paired on the new side (cells left behind in a row of their own), at the
      // partner of its first source row paired.
      for (at = r.dst_start_row; at < m && at < r.dst_start_row + r.src_row_count; ++at)
        if (rows.new_to_old[at] != axis_pairing::kUnpaired) break;
      if (at >= m || at >= r.dst_start_row + r.src_row_count) {
        at = axis_pairing::kUnpaired;
        for (std::uint32_t o = r.src_start_row; o < n && o < r.src_start_row + r.src_row_count; ++o)
          if ((at = rows.old_to_new[o]) != axis_pairing::kUnpaired) break;
        if (at == axis_pairing::kUnpaired) continue;
      }
    } else if (columns_stay(s.cols, r)) {
      // A rectangle shifted up or down whose next row paired (past a few rows added, which the
      // rectangle's last cells went into) is paired at the rectangle's own shift and holds
      // nothing but cells of its columns: the table ran on past the rows beside it, and those
      // rows followed it.
      const std::int64_t shift = std::int64_t{r.src_start_row} - std::int64_t{r.dst_start_row};
      std::uint64_t j = std::uint64_t{r.dst_start_row} + r.src_row_count;
      for (std::uint32_t skipped = 0; j < m && rows.new_to_old[j] == axis_pairing::kUnpaired && skipped < kRowsPastRect;
           ++skipped)
        ++j;
      ran_on = true;
      if (j < m && rows.new_to_old[j] != axis_pairing::kUnpaired &&
          std::int64_t{rows.new_to_old[j]} - static_cast<std::int64_t>(j) == shift) {
        if (!work.spend(new_view.rows[j].size() + old_view.rows[rows.new_to_old[j]].size() + 1)) return changed;
        if (within(new_view.rows[j], r, true) && within(old_view.rows[rows.new_to_old[j]], r, false))
          at = static_cast<std::uint32_t>(j);
      }
    } else {
      continue;
    }
    std::int64_t first = 0, last = 0, d = 0;
    std::uint32_t j0 = 0, j1 = 0;
    std::uint32_t above = axis_pairing::kUnpaired;  // the nearest pair above the stretch, when met
    std::uint64_t walked = 0;
    if (at == axis_pairing::kUnpaired) {
      // A rectangle shifted up or down across rows the pairing took out of place (cells of the
      // columns beside it matched rows a line off): the rows pair in place across both its places,
      // or `along` the rectangle (its columns held still while the others shifted). Cells shifted
      // along their columns overlap where they stood; a block moved further is no shift.
      const std::uint32_t shift =
          r.src_start_row > r.dst_start_row ? r.src_start_row - r.dst_start_row : r.dst_start_row - r.src_start_row;
      if (shift >= r.src_row_count) continue;
      first = std::min(r.src_start_row, r.dst_start_row);
      last = std::int64_t{std::max(r.src_start_row, r.dst_start_row)} + r.src_row_count;
    } else if (along) {
      continue;
    } else {
      const std::uint32_t o = rows.new_to_old[at];
      if (o == at) continue;
      const std::uint32_t shift = o > at ? o - at : at - o;
      // The whole stretch of new rows paired at that shift (across a few unpaired ones inside it):
      // a table shifted past the rectangle shifted the rows there too.
      d = std::int64_t{o} - std::int64_t{at};
      if (d == crossed_d && at >= crossed_j0 && at < crossed_j1) continue;
      const auto same_shift = [&](std::uint32_t j) {
        return rows.new_to_old[j] != axis_pairing::kUnpaired && std::int64_t{rows.new_to_old[j]} - std::int64_t{j} == d;
      };
      j0 = at, j1 = at + 1;
      for (std::uint32_t j = j0; j > 0 && j0 - (j - 1) <= shift + 1; ++walked) {
        --j;
        if (same_shift(j)) {
          j0 = j;
        } else if (rows.new_to_old[j] != axis_pairing::kUnpaired) {
          above = j;
          break;
        }
      }
      for (std::uint32_t j = j1; j < m && j - j1 <= shift; ++j, ++walked) {
        if (same_shift(j))
          j1 = j + 1;
        else if (rows.new_to_old[j] != axis_pairing::kUnpaired)
          break;
      }
      // Rows added or removed above the stretch (the rows beside the rectangle paired off their
      // place): the rows that ran on pair at the shift of the pair above them, from the row
      // after it on (past the rows the rectangle's last cells went into).
      for (std::uint32_t j = j0, seen = 0;
           ran_on && above == axis_pairing::kUnpaired && j > 0 && seen <= shift + kRowsPastRect; ++seen, ++walked) {
        if (rows.new_to_old[--j] == axis_pairing::kUnpaired) continue;
        if (!same_shift(j)) above = j;
        break;
      }
      if (ran_on && above != axis_pairing::kUnpaired && !new_moved[above]) {
        const std::int64_t t = std::int64_t{above} - std::int64_t{rows.new_to_old[above]};
        const std::int64_t lo = std::int64_t{above} + 1 - t, hi = std::max<std::int64_t>(j1 + d, j1 - t);
        changed = pair_at_shift(rows, lo, hi, t, walked, old_moved, new_moved, work) || changed;
        continue;
      }
      first = std::min<std::int64_t>({r.dst_start_row - std::int64_t{shift}, j0, j0 + d});
      last = std::max<std::int64_t>(
          {std::int64_t{r.dst_start_row} + r.src_row_count + shift, std::int64_t{j1}, std::int64_t{j1} + d});
    }
    // Old rows [olo, ohi) pair with new rows [nlo, nhi) one for one: in place over [lo, hi), the
    // longer side's rows there past the shorter side's end left unpaired (the sheet's extent, or
    // added rows); along a rectangle, its source rows with its destination rows.
    const std::uint32_t lo = static_cast<std::uint32_t>(std::max<std::int64_t>(0, first));
    const std::uint32_t hi = static_cast<std::uint32_t>(std::min<std::int64_t>(std::max(n, m), last));
    const bool by_rect = along && at == axis_pairing::kUnpaired;
    const std::uint32_t olo = by_rect ? r.src_start_row : lo, nlo = by_rect ? r.dst_start_row : lo;
    const std::uint32_t ohi =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(n, by_rect ? std::uint64_t{olo} + r.src_row_count : hi));
    const std::uint32_t nhi =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(m, by_rect ? std::uint64_t{nlo} + r.src_row_count : hi));
    if (!work.spend(walked + (ohi > olo ? ohi - olo : 0) + (nhi > nlo ? nhi - nlo : 0) + 1)) return changed;
    if (olo >= ohi || nlo >= nhi) continue;
    // Pairs reaching into the stretch from outside it would cross the rows put back in place; so
    // would a move reaching out of it. Along a rectangle they come apart instead (the rows the
    // shifted cells beside it paired with), which the pairs around it then show.
    const auto inside = [&](std::uint32_t k) {
      const alignment::BlockMove& mv = rows.moves[k];
      return mv.src_start >= olo && mv.src_start + mv.len <= ohi && mv.dst_start >= nlo && mv.dst_start + mv.len <= nhi;
    };
    bool crosses = false, off_place = false;
    for (std::uint32_t i = olo; i < ohi && !crosses; ++i) {
      const std::uint32_t j = rows.old_to_new[i];
      off_place = off_place || (nlo + (i - olo) < nhi && j != nlo + (i - olo));
      crosses = (old_moved[i] && !inside(move_at(i, true))) ||
                (!by_rect && j != axis_pairing::kUnpaired && (j < nlo || j >= nhi));
    }
    for (std::uint32_t i = nlo; i < nhi && !crosses; ++i) {
      const std::uint32_t k = rows.new_to_old[i];
      crosses = (new_moved[i] && !inside(move_at(i, false))) ||
                (!by_rect && k != axis_pairing::kUnpaired && (k < olo || k >= ohi));
    }
    // Nor may the pairs next to a stretch cross it (rows paired past it on one side and before it
    // on the other; put along a rectangle, it lands where the pairs around it may not lead): the
    // nearest pair in order on each side is looked for a few rows off, and a stretch along a
    // rectangle with none there short of the sheet's end is left alone.
    const auto order_kept = [&](bool below) {
      constexpr std::uint32_t kNeighbourRows = 64;
      std::uint32_t i = below ? olo : ohi;
      for (std::uint32_t seen = 0; seen < kNeighbourRows; ++seen) {
        if (below ? i == 0 : i >= n) return true;
        const std::uint32_t o = below ? --i : i++;
        const std::uint32_t j = rows.old_to_new[o];
        if (j == axis_pairing::kUnpaired || old_moved[o] || (j >= nlo && j < nhi)) continue;
        return below ? j < nlo : j >= nhi;
      }
      return !by_rect;
    };
    crosses = crosses || !order_kept(true) || !order_kept(false);
    if (crosses) {
      if (at != axis_pairing::kUnpaired) crossed_d = d, crossed_j0 = j0, crossed_j1 = j1;
      continue;
    }
    if (!off_place) continue;
    for (std::uint32_t i = olo; i < ohi; ++i) {
      if (rows.old_to_new[i] != axis_pairing::kUnpaired) rows.new_to_old[rows.old_to_new[i]] = axis_pairing::kUnpaired;
      rows.old_to_new[i] = axis_pairing::kUnpaired;
    }
    for (std::uint32_t i = nlo; i < nhi; ++i) {
      if (rows.new_to_old[i] != axis_pairing::kUnpaired) rows.old_to_new[rows.new_to_old[i]] = axis_pairing::kUnpaired;
      rows.new_to_old[i] = axis_pairing::kUnpaired;
    }
    for (std::uint32_t i = 0; olo + i < ohi && nlo + i < nhi; ++i) axis_pairing::link(rows, olo + i, nlo + i);
    for (std::uint32_t i = olo; i < ohi; ++i)
      if (old_moved[i]) undone[move_at(i, true)] = 1, old_moved[i] = 0;
    for (std::uint32_t i = nlo; i < nhi; ++i)
      if (new_moved[i]) undone[move_at(i, false)] = 1, new_moved[i] = 0;
    changed = true;
    if (around_stayed != nullptr && r.src_start_row == r.dst_start_row) *around_stayed = true;
  }
  std::size_t kept = 0;
  for (std::size_t k = 0; k < rows.moves.size(); ++k)
    if (!undone[k]) rows.moves[kept++] = rows.moves[k];
  rows.moves.resize(kept);
  return changed;
}

namespace {

// The largest rectangle moved against the rows that is a table they may follow: one over a quarter
// of the shorter sheet's rows at least, else the largest of cells shifted (its two places
// overlapping). A smaller block pasted further is no table for the rows to follow (a block pasted
// below one), and a reading off it pairs the whole sheet again at its shift.
const RectBlockMove* table_moved_against_rows(const SheetStructure& s) {
  constexpr std::uint64_t kRowShare = 4;
  const RectBlockMove* r = largest_moved_against_rows(s);
  if (r == nullptr || kRowShare * r->src_row_count < std::min(s.rows.old_to_new.size(), s.rows.new_to_old.size()))
    r = largest_moved_against_rows(s, true);
  return r;
}

}  // namespace

bool rows_over_largest_rect(SheetStructure& s, const GridView& old_view, const GridView& new_view, bool moves,
                            SheetBudget& budget) {
  const RectBlockMove* r = table_moved_against_rows(s);
  if (r == nullptr) return false;
  AxisPairing cols = s.cols;
  for (std::uint32_t oc = 0; oc < cols.old_to_new.size(); ++oc) {
    if (oc >= r->src_start_col && oc - r->src_start_col < r->src_col_count) continue;
    const std::uint32_t nc = cols.old_to_new[oc];
    if (nc != axis_pairing::kUnpaired) cols.new_to_old[nc] = axis_pairing::kUnpaired;
    cols.old_to_new[oc] = axis_pairing::kUnpaired;
  }
  cols.moves.clear();
  s.rows = row_pairing::pair_rows(old_view, new_view, cols, moves, budget).rows;
  below_columns_at_last_shift(s.rows, cols, old_view, new_view, budget.cells);
  return true;
}

bool rows_follow_rect_of_their_shift(SheetStructure& s, WorkBudget& work) {
  // Rows walked up from a rectangle's first row to the pair above it.
  constexpr std::uint32_t kRowsAbove = 8;
  const RectBlockMove* chosen = nullptr;
  using rect_block_move::area;
  std::uint64_t walked = 0;
  for (const RectBlockMove& r : s.rects) {
    if (chosen != nullptr && area(r) <= area(*chosen)) continue;
    const std::int64_t t = std::int64_t{r.dst_start_row} - std::int64_t{r.src_start_row};
    const std::optional<std::int64_t> held = pairing_shift_at(s.rows, r);
    if (!held || *held == t || !columns_as_rect_says(s.cols, r)) continue;
    for (std::uint32_t k = 1; k <= kRowsAbove && k <= r.src_start_row; ++k, ++walked) {
      const std::uint32_t o = r.src_start_row - k;
      if (s.rows.old_to_new[o] == axis_pairing::kUnpaired) continue;
      if (std::int64_t{s.rows.old_to_new[o]} - std::int64_t{o} == t) chosen = &r;
      break;
    }
  }
  return chosen != nullptr && work.spend(walked) && rows_follow_rect(s.rows, *chosen, work);
}

bool rows_beside_largest_shift(SheetStructure& s, const GridView& old_view, const GridView& new_view, bool moves,
                               SheetBudget& budget) {
  const RectBlockMove* r = largest_moved_against_rows(s, true);
  if (r == nullptr) return false;
  AxisPairing cols = s.cols;
  bool beside = false;
  for (std::uint32_t oc = 0; oc < cols.old_to_new.size(); ++oc) {
    const std::uint32_t nc = cols.old_to_new[oc];
    if (nc == axis_pairing::kUnpaired) continue;
    if (oc < r->src_start_col || oc - r->src_start_col >= r->src_col_count) {
      beside = true;
      continue;
    }
    cols.new_to_old[nc] = axis_pairing::kUnpaired;
    cols.old_to_new[oc] = axis_pairing::kUnpaired;
  }
  if (!beside) return false;
  cols.moves.clear();
  s.rows = row_pairing::pair_rows(old_view, new_view, cols, moves, budget).rows;
  below_columns_at_last_shift(s.rows, cols, old_view, new_view, budget.cells);
  return true;
}

bool rows_below_side_columns(SheetStructure& s, const GridView& old_view, const GridView& new_view,
                             WorkBudget& work) {
  const RectBlockMove* r = largest_moved_against_rows(s, true);
  if (r == nullptr) return false;
  AxisPairing beside = s.cols;
  for (std::uint32_t k = 0; k < r->src_col_count && r->src_start_col + k < beside.old_to_new.size(); ++k) {
    const std::uint32_t oc = r->src_start_col + k, nc = beside.old_to_new[oc];
    if (nc != axis_pairing::kUnpaired) beside.new_to_old[nc] = axis_pairing::kUnpaired;
    beside.old_to_new[oc] = axis_pairing::kUnpaired;
  }
  return below_columns_at_last_shift(s.rows, beside, old_view, new_view, work);
}

bool rows_follow_largest_rect(SheetStructure& s, WorkBudget& work) {
  const RectBlockMove* r = table_moved_against_rows(s);
  return r != nullptr && rows_follow_rect(s.rows, *r, work);
}

bool rows_along_sideways_rect(SheetStructure& s, WorkBudget& work) {
  const RectBlockMove* largest = nullptr;
  using rect_block_move::area;
  for (const RectBlockMove& r : s.rects) {
    // Against the columns' pairing: one at its own column index moved as well, when columns
    // deleted or inserted before it put its columns elsewhere.
    if ((largest != nullptr && area(r) <= area(*largest)) || columns_as_rect_says(s.cols, r)) continue;
    for (std::uint32_t k = 0; k < r.src_row_count; ++k) {
      const std::uint64_t o = std::uint64_t{r.src_start_row} + k;
      if (o < s.rows.old_to_new.size() && s.rows.old_to_new[o] != std::uint64_t{r.dst_start_row} + k) {
        largest = &r;
        break;
      }
    }
  }
  if (largest == nullptr) return false;
  AxisPairing& rows = s.rows;
  const std::int64_t n = static_cast<std::int64_t>(rows.old_to_new.size());
  const std::int64_t lo = largest->src_start_row, hi = std::min(n, lo + largest->src_row_count);
  const std::int64_t t = std::int64_t{largest->dst_start_row} - lo;
  // The nearest rows paired in order below and above keep their order with the rectangle's.
  const std::vector<char> moved = axis_pairing::moved_mask(rows.moves, rows.old_to_new.size(), true);
  const auto partner = [&](std::int64_t o) {
    const std::uint32_t j = rows.old_to_new[static_cast<std::size_t>(o)];
    return moved[static_cast<std::size_t>(o)] || j == axis_pairing::kUnpaired ? std::int64_t{-1} : std::int64_t{j};
  };
  std::uint64_t walked = static_cast<std::uint64_t>(hi - lo);
  std::int64_t below = lo - 1, above = hi;
  for (; below >= 0 && partner(below) < 0; --below) ++walked;
  for (; above < n && partner(above) < 0; ++above) ++walked;
  if ((below >= 0 && partner(below) >= lo + t) || (above < n && partner(above) < hi + t)) return false;
  return pair_at_shift(rows, lo, hi, t, walked, work);
}

bool lines_in_place(SheetStructure& s) {
  const bool stayed = std::any_of(s.rects.begin(), s.rects.end(), [&](const RectBlockMove& r) {
    return r.src_start_row == r.dst_start_row && r.src_start_col == r.dst_start_col && !columns_as_rect_says(s.cols, r);
  });
  const AxisPairing rows_in_place = axis_pairing::by_position(s.rows.old_to_new.size(), s.rows.new_to_old.size());
  // Rows moved while others were added and removed: a block cut and pasted over rows of its width,
  // which the rows took for moved rows (the emptied ones added, the overwritten ones removed).
  const auto unpaired = [](const std::vector<std::uint32_t>& partner) {
    return std::count(partner.begin(), partner.end(), axis_pairing::kUnpaired);
  };
  // The other rows stand where they stood, but for a few: rows inserted or deleted elsewhere shift
  // every row below them, and putting those in place would have the rectangles tell them all.
  const auto moved_over = [&] {
    if (s.rows.moves.empty() || unpaired(s.rows.old_to_new) == 0 || unpaired(s.rows.new_to_old) == 0) return false;
    const std::vector<char> moved = axis_pairing::moved_mask(s.rows.moves, s.rows.old_to_new.size(), true);
    std::size_t moved_rows = 0, off_place = 0;
    for (std::size_t i = 0; i < s.rows.old_to_new.size(); ++i) {
      const std::uint32_t j = s.rows.old_to_new[i];
      moved_rows += moved[i] ? 1 : 0;
      off_place += !moved[i] && j != axis_pairing::kUnpaired && j != i ? 1 : 0;
    }
    return off_place <= moved_rows;
  };
  if (!stayed &&
      ((largest_moved_against_rows(s) == nullptr && !moved_over()) || s.rows.old_to_new == rows_in_place.old_to_new))
    return false;
  s.rows = rows_in_place;
  if (stayed) s.cols = axis_pairing::by_position(s.cols.old_to_new.size(), s.cols.new_to_old.size());
  return true;
}

bool rows_run_on_past_side_table(SheetStructure& s, const GridView& old_view, const GridView& new_view,
                                 WorkBudget& work) {
  // Rows added between a rectangle's last row and the rows that ran on (its cells shifted past
  // the table beside it), as rows_back_in_place allows.
  constexpr std::uint32_t kRowsPastRect = 4;
  AxisPairing& rows = s.rows;
  const std::size_t m = rows.new_to_old.size();
  const std::vector<char> old_moved = axis_pairing::moved_mask(rows.moves, rows.old_to_new.size(), true);
  const std::vector<char> new_moved = axis_pairing::moved_mask(rows.moves, m, false);
  const RectsByStart shifted(s.rects);
  bool changed = false;
  for (const RectBlockMove& r : s.rects) {
    if (r.src_start_row == r.dst_start_row || !columns_stay(s.cols, r)) continue;
    // Rows added there that hold no cell of the rectangle's columns may be rows of their own
    // beside the shifted table, inserted whole: they push the rows that ran on further down, which
    // then stand that much past the rectangle's shift.
    std::uint64_t j = std::uint64_t{r.dst_start_row} + r.src_row_count, walked = 0;
    std::int64_t beside = 0;
    for (std::uint32_t skipped = 0; j < m && rows.new_to_old[j] == axis_pairing::kUnpaired && skipped < kRowsPastRect;
         ++skipped, ++walked) {
      const RowView row = new_view.rows[j];
      if (!work.spend(row.size() + 1)) return changed;
      beside += std::none_of(row.begin(), row.end(), [&](const RowCell& c) {
        return c.col >= r.dst_start_col && c.col - r.dst_start_col < r.src_col_count;
      });
      ++j;
    }
    std::int64_t d = std::int64_t{r.src_start_row} - std::int64_t{r.dst_start_row} - beside;  // old less new
    const auto at_shift = [&](std::uint64_t j) {
      return rows.new_to_old[j] != axis_pairing::kUnpaired && std::int64_t{rows.new_to_old[j]} - std::int64_t(j) == d;
    };
    if (j < m && beside > 0 && !at_shift(j)) d += beside, beside = 0;
    if (j >= m || !at_shift(j) || new_moved[j]) continue;
    // The pair above the rows that ran on, outside moved blocks and at another shift than theirs.
    std::uint64_t above = j;
    while (above > 0 && j - above <= kRowsPastRect && rows.new_to_old[above - 1] == axis_pairing::kUnpaired)
      --above, ++walked;
    if (above == 0 || rows.new_to_old[--above] == axis_pairing::kUnpaired || new_moved[above] || at_shift(above))
      continue;
    const std::uint32_t o = rows.new_to_old[j];
    if (!work.spend(walked + new_view.rows[j].size() + old_view.rows[o].size() + 1)) return changed;
    if (!holds_only_rect_columns(new_view.rows[j], r, shifted, s.cols, true) ||
        !holds_only_rect_columns(old_view.rows[o], r, shifted, s.cols, false))
      continue;
    // The stretch paired at the rectangle's shift from there on, across a few unpaired rows.
    std::uint64_t j1 = j + 1;
    walked = 0;
    for (std::uint64_t k = j1; k < m && k - j1 <= kRowsPastRect; ++k, ++walked) {
      if (at_shift(k))
        j1 = k + 1;
      else if (rows.new_to_old[k] != axis_pairing::kUnpaired)
        break;
    }
    const std::int64_t t =
        static_cast<std::int64_t>(above) - std::int64_t{rows.new_to_old[above]} + beside;  // new less old
    const std::int64_t lo = std::int64_t{rows.new_to_old[above]} + 1;
    const std::int64_t hi =
        std::max<std::int64_t>(static_cast<std::int64_t>(j1) + d, static_cast<std::int64_t>(j1) - t);
    changed = pair_at_shift(rows, lo, hi, t, walked, old_moved, new_moved, work) || changed;
  }
  return changed;
}

}  // namespace quorvane::engine::row_readings
