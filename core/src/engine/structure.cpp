#include "core/src/engine/structure.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <span>

#include "core/src/engine/column_pairing.hpp"
#include "core/src/engine/extent.hpp"
#include "core/src/engine/rect_finder.hpp"
#include "core/src/engine/residual.hpp"
#include "core/src/engine/row_pairing.hpp"
#include "core/src/engine/structure_budget.hpp"

namespace quorvane::engine::structure {

namespace {

using axis_pairing::nothing_paired;

bool passed(const Deadline* deadline) { return deadline != nullptr && deadline->passed(); }

// Rows paired over one column pairing, the pair of them kept together.
struct Pairing {
  AxisPairing cols;
  row_pairing::RowPairing rows;
};

Pairing rows_over(AxisPairing cols, const GridView& old_view, const GridView& new_view, bool moves,
                  SheetBudget& budget) {
  Pairing p{std::move(cols), {}};
  p.rows = row_pairing::pair_rows(old_view, new_view, p.cols, moves, budget);
  return p;
}

// Fewer than half of the rows of the smaller sheet found equal.
bool few_equal_rows(const Pairing& p, const GridView& old_view, const GridView& new_view) {
  return 2 * std::uint64_t{p.rows.rows.equal} < std::min(old_view.rows.size(), new_view.rows.size());
}

// Steps 1 and 2: the columns, and the rows over them. Columns in place are tried first: the rows
// over them show whether they are (a moved column changes every row, so few rows come out equal,
// but rows edited everywhere still show each column alike with itself). Otherwise columns pair by
// their contents; when that finds few equal rows, which may come of two columns paired by their
// place that hold other contents (one deleted, another inserted there), pairing such columns only
// when their contents overlap is tried as well, and kept when it finds more equal rows.
std::optional<Pairing> pair_columns_and_rows(const GridView& old_view, const GridView& new_view, bool moves,
                                             SheetBudget& budget, const Deadline* deadline) {
  bool pasted = false;
  if (std::optional<AxisPairing> in_place = column_pairing::columns_in_place(old_view, new_view, budget, &pasted)) {
    Pairing p = rows_over(std::move(*in_place), old_view, new_view, moves, budget);
    // Contents pasted across empty columns leave their rows unequal where they were cut: the
    // rectangles found over the columns in place tell it.
    if (pasted || !few_equal_rows(p, old_view, new_view) ||
        column_pairing::columns_alike_in_place(p.cols, old_view, new_view, row_pairing::paired_rows(p.rows.rows, old_view, new_view),
                                               budget))
      return p;
  }
  if (passed(deadline)) return std::nullopt;
  AxisPairing cols = column_pairing::pair_columns(old_view, new_view, moves, false, budget);
  if (passed(deadline)) return std::nullopt;
  if (std::optional<AxisPairing> in_place = column_pairing::pasted_in_place(cols, old_view, new_view, budget.cells))
    return rows_over(std::move(*in_place), old_view, new_view, moves, budget);
  // No column alike anywhere (a one-row sheet whose cells all changed): the columns stand where
  // they were, as far as the shorter side reaches, and the rows over them tell what pairs.
  if (nothing_paired(cols))
    return rows_over(axis_pairing::by_position(old_view.col_meta.size(), new_view.col_meta.size()), old_view, new_view,
                     moves, budget);
  Pairing p = rows_over(std::move(cols), old_view, new_view, moves, budget);
  if (few_equal_rows(p, old_view, new_view) && !passed(deadline)) {
    AxisPairing strict = column_pairing::pair_columns(old_view, new_view, moves, true, budget);
    if (strict.old_to_new != p.cols.old_to_new && !nothing_paired(strict)) {
      Pairing q = rows_over(std::move(strict), old_view, new_view, moves, budget);
      if (q.rows.rows.equal > p.rows.rows.equal) return q;
    }
  }
  return p;
}

// Step 3: the columns checked cell by cell over the paired rows. True when the pairing changed.
bool check_columns_over_rows(SheetStructure& s, const GridView& old_view, const GridView& new_view, bool moves,
                             SheetBudget& budget) {
  const std::vector<axis_pairing::Pair> paired = row_pairing::paired_rows(s.rows, old_view, new_view);
  const bool dropped = column_pairing::unpair_unrelated_columns(s.cols, old_view, new_view, paired, budget);
  const bool added = column_pairing::pair_columns_over_rows(s.cols, old_view, new_view, paired, moves, budget);
  return dropped || added;
}

// The old indices paired outside the moves (`moved`, by old index), kept up to date as pairs are
// made and undone: whether a new pair keeps their order is then a look-up, not a walk over the
// unpaired indices around it (a sheet may have thousands of them, and as many rectangles asking).
class PairsInOrder {
 public:
  PairsInOrder(const AxisPairing& p, const std::vector<char>& moved) : p_(p), moved_(moved) {
    for (std::uint32_t i = 0; i < p.old_to_new.size(); ++i)
      if (!moved[i] && p.old_to_new[i] != axis_pairing::kUnpaired) paired_.insert(paired_.end(), i);
  }
  // Whether linking old index o with new index n keeps that order: the nearest such pair below o
  // pairs below n, the nearest above o above n.
  bool keeps_order(std::uint32_t o, std::uint32_t n) const {
    const auto below = paired_.lower_bound(o);
    if (below != paired_.begin() && p_.old_to_new[*std::prev(below)] > n) return false;
    const auto above = paired_.upper_bound(o);
    return above == paired_.end() || p_.old_to_new[*above] > n;
  }
  void linked(std::uint32_t o) {
    if (!moved_[o]) paired_.insert(o);
  }
  void unlinked(std::uint32_t o) { paired_.erase(o); }

 private:
  const AxisPairing& p_;
  const std::vector<char>& moved_;
  std::set<std::uint32_t> paired_;
};

// Whether every cell of column c of a view lies in rows [top, top + height).
bool column_within_rows(const GridView& view, std::uint32_t c, std::uint32_t top, std::uint32_t height) {
  const std::uint32_t cells = view.col_meta[c].non_blank_count;
  if (cells == 0xFFFFu) return false;  // capped: too many to be a rectangle's column
  std::uint32_t inside = 0;
  for (std::uint32_t r = top; r < top + height && r < view.rows.size(); ++r) {
    const Cell* cell = view.grid->get(r, c);
    inside += cell != nullptr && !cell->is_empty();
  }
  return inside == cells;
}

// A moved rectangle says where the columns it spans stand, when the pairing of columns took its
// cells for whole columns. Columns at one place that came apart (their cells shifted within them,
// or cut from them, or pasted into them) pair again; columns that followed the rectangle
// (an old column paired with the new column it was pasted into, each holding nothing but the
// rectangle) stay where they were, pairing with an empty column there; and in stretches left
// between paired columns, equally long on both sides, a column facing an empty one pairs with it
// by place. True when the pairing changed.
bool columns_back_in_place(SheetStructure& s, const GridView& old_view, const GridView& new_view) {
  if (s.rects.empty()) return false;
  AxisPairing& cols = s.cols;
  const std::size_t n = cols.old_to_new.size(), m = cols.new_to_old.size();
  // Moves only lose pairs below, which then stand unpaired: the mask stays true for those left.
  const std::vector<char> moved = axis_pairing::moved_mask(cols.moves, n, true);
  PairsInOrder order(cols, moved);
  bool changed = false;
  // A column unpaired on both sides at one index stands in place where a rectangle's cells moved
  // within it, or were cut from it leaving it empty, or were pasted into it where it was empty.
  const auto stand_in_place = [&](std::uint32_t c, bool within) {
    if (c < n && c < m && cols.old_to_new[c] == axis_pairing::kUnpaired &&
        cols.new_to_old[c] == axis_pairing::kUnpaired &&
        (within || old_view.col_meta[c].non_blank_count == 0 || new_view.col_meta[c].non_blank_count == 0) &&
        order.keeps_order(c, c)) {
      axis_pairing::link(cols, c, c);
      order.linked(c);
      changed = true;
    }
  };
  for (const RectBlockMove& r : s.rects) {
    for (std::uint32_t k = 0; k < r.src_col_count; ++k) {
      const std::uint32_t oc = r.src_start_col + k, nc = r.dst_start_col + k;
      if (oc >= n || nc >= m) break;
      stand_in_place(oc, oc == nc);
      if (oc == nc) continue;
      stand_in_place(nc, false);
      if (cols.old_to_new[oc] != nc || !column_within_rows(old_view, oc, r.src_start_row, r.src_row_count) ||
          !column_within_rows(new_view, nc, r.dst_start_row, r.src_row_count))
        continue;
      cols.old_to_new[oc] = cols.new_to_old[nc] = axis_pairing::kUnpaired;
      order.unlinked(oc);
      if (oc < m && cols.new_to_old[oc] == axis_pairing::kUnpaired && new_view.col_meta[oc].non_blank_count == 0 &&
          order.keeps_order(oc, oc)) {
        axis_pairing::link(cols, oc, oc);
        order.linked(oc);
      }
      changed = true;
    }
  }
  if (!changed) return false;
  // Empty columns paired with empty ones elsewhere took their places from the columns that
  // followed the rectangle; they pair again by place below.
  for (std::uint32_t oc = 0; oc < n; ++oc) {
    const std::uint32_t nc = cols.old_to_new[oc];
    if (nc != axis_pairing::kUnpaired && nc != oc && old_view.col_meta[oc].non_blank_count == 0 &&
        new_view.col_meta[nc].non_blank_count == 0)
      cols.old_to_new[oc] = cols.new_to_old[nc] = axis_pairing::kUnpaired;
  }
  axis_pairing::drop_broken_moves(cols);
  for (const axis_pairing::Gap& g : axis_pairing::gaps_of(cols)) {
    if (g.old_idx.size() != g.new_idx.size()) continue;
    for (std::size_t k = 0; k < g.old_idx.size(); ++k)
      if (old_view.col_meta[g.old_idx[k]].non_blank_count == 0 || new_view.col_meta[g.new_idx[k]].non_blank_count == 0)
        axis_pairing::link(cols, g.old_idx[k], g.new_idx[k]);
  }
  return true;
}

// Whether a rectangle's columns land where they stood, or where the column pairing puts them: a
// rectangle that moved only up or down, also beside columns inserted or deleted.
bool columns_stay(const AxisPairing& cols, const RectBlockMove& r) {
  if (r.src_start_col == r.dst_start_col) return true;
  for (std::uint32_t k = 0; k < r.src_col_count; ++k)
    if (r.src_start_col + k >= cols.old_to_new.size() || cols.old_to_new[r.src_start_col + k] != r.dst_start_col + k)
      return false;
  return true;
}

// The rectangles by the row they start on and where it went: one table shifted up or down is
// found as several rectangles side by side where a column added or removed inside it parts them
// (a cell alike by chance may end one of them a row or two early).
class RectsByStart {
 public:
  explicit RectsByStart(std::span<const RectBlockMove> rects) {
    for (const RectBlockMove& r : rects) {
      by_new_.push_back({r.src_start_row, r.dst_start_row, r.dst_start_col, r.src_col_count});
      by_old_.push_back({r.src_start_row, r.dst_start_row, r.src_start_col, r.src_col_count});
    }
    std::sort(by_new_.begin(), by_new_.end());
    std::sort(by_old_.begin(), by_old_.end());
  }
  // Whether column c (of the new sheet when new_side) lies in a rectangle that starts where r
  // starts and went where r went.
  bool covers(const RectBlockMove& r, std::uint32_t c, bool new_side) const {
    const std::vector<Piece>& pieces = new_side ? by_new_ : by_old_;
    const Piece key{r.src_start_row, r.dst_start_row, c, axis_pairing::kUnpaired};
    const auto after = std::upper_bound(pieces.begin(), pieces.end(), key);
    if (after == pieces.begin()) return false;
    const Piece& p = *std::prev(after);
    return p.src_row == key.src_row && p.dst_row == key.dst_row && c - p.col < p.cols;
  }

 private:
  struct Piece {
    std::uint32_t src_row, dst_row, col, cols;
    friend auto operator<=>(const Piece&, const Piece&) = default;
  };
  std::vector<Piece> by_new_, by_old_;
};

// A rectangle "moved" onto its own place (its columns staying, see columns_stay) says that the
// rows around it paired one or more places off: the cells of a table beside it shifted up or
// down, and the rows followed them. Those rows stand in place again (the shifted cells then show
// as the moved rectangle they are); so do the rows across both places of a rectangle shifted up
// or down, which cells beside it may have paired a line off. True when any pairing changed. A
// stretch whose neighbours, or a moved block reaching out of it, would cross the pairs in place
// is left alone; blocks moved within it go.
//
// Finding a stretch and checking it walk its rows, charged to `work`; out of it, no further
// rectangle is looked at. A rectangle inside the stretch that the last one found crossing pairs
// is not looked at again (many rectangles may lie in one stretch).
bool rows_back_in_place(SheetStructure& s, const GridView& old_view, const GridView& new_view, bool along,
                        WorkBudget& work) {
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
      if (start(old_side ? mid : by_dst[mid]) <= i) lo = mid + 1;
      else hi = mid;
    }
    return lo == 0 ? 0 : (old_side ? lo - 1 : by_dst[lo - 1]);
  };
  // Whether a row holds nothing but cells of r and the rectangles beside it of its shift, or of
  // columns added or removed whole (which come with their column, not with the row).
  const RectsByStart shifted(s.rects);
  const auto within = [&](RowView row, const RectBlockMove& r, bool new_side) {
    const std::vector<std::uint32_t>& col_partner = new_side ? s.cols.new_to_old : s.cols.old_to_new;
    return std::all_of(row.begin(), row.end(), [&](const RowCell& c) {
      return col_partner[c.col] == axis_pairing::kUnpaired || shifted.covers(r, c.col, new_side);
    });
  };
  bool changed = false;
  // The stretch [j0, j1) of the last rectangle whose rows would cross pairs, and its shift.
  std::int64_t crossed_d = 0;
  std::uint32_t crossed_j0 = 0, crossed_j1 = 0;
  for (const RectBlockMove& r : s.rects) {
    std::uint32_t at = axis_pairing::kUnpaired;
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
      // A rectangle shifted up or down whose next row is paired at the rectangle's own shift and
      // holds nothing but cells of its columns: the table ran on past the rows beside it, and
      // those rows followed it.
      const std::int64_t shift = std::int64_t{r.src_start_row} - std::int64_t{r.dst_start_row};
      const std::uint64_t j = std::uint64_t{r.dst_start_row} + r.src_row_count;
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
    std::uint64_t walked = 0;
    if (at == axis_pairing::kUnpaired) {
      // A rectangle shifted up or down across rows the pairing took out of place (cells of the
      // columns beside it matched rows a line off): the rows pair in place across both its places,
      // or `along` the rectangle (its columns held still while the others shifted). Cells shifted
      // along their columns overlap where they stood; a block moved further is no shift.
      const std::uint32_t shift = r.src_start_row > r.dst_start_row ? r.src_start_row - r.dst_start_row
                                                                    : r.dst_start_row - r.src_start_row;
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
        if (same_shift(j)) j0 = j;
        else if (rows.new_to_old[j] != axis_pairing::kUnpaired) break;
      }
      for (std::uint32_t j = j1; j < m && j - j1 <= shift; ++j, ++walked) {
        if (same_shift(j)) j1 = j + 1;
        else if (rows.new_to_old[j] != axis_pairing::kUnpaired) break;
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
      return mv.src_start >= olo && mv.src_start + mv.len <= ohi && mv.dst_start >= nlo &&
             mv.dst_start + mv.len <= nhi;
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
    // Nor may the pairs next to a stretch put along a rectangle cross it (it lands where the pairs
    // around it may not lead): the nearest pair in order on each side is looked for a few rows
    // off, and a stretch with none there short of the sheet's end is left alone.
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
      return false;
    };
    crosses = crosses || (by_rect && (!order_kept(true) || !order_kept(false)));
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
  }
  std::size_t kept = 0;
  for (std::size_t k = 0; k < rows.moves.size(); ++k)
    if (!undone[k]) rows.moves[kept++] = rows.moves[k];
  rows.moves.resize(kept);
  return changed;
}

// A rectangle pasted into rows (columns) added whole explains nothing there: the added line brings
// its cells, and a match of a few cells there is chance. Nor does one cut from a line removed
// whole, which takes its cells away itself. Such lines are cut out of the rectangles, which keep
// the rest where it holds two cells or more: cells shifted down across a row inserted among them
// are the rectangle above that row (with `any_unpaired`, every rectangle that touches an unpaired
// line, extent or not, goes whole). True when any rectangle changed.
bool clip_rects_to_paired_lines(SheetStructure& s, bool any_unpaired) {
  const auto unpaired = [&](const AxisPairing& p, bool old_side, std::uint64_t i) {
    const std::vector<std::uint32_t>& partner = old_side ? p.old_to_new : p.new_to_old;
    return i < partner.size() && partner[i] == axis_pairing::kUnpaired &&
           (any_unpaired || !axis_pairing::in_extent(p, static_cast<std::uint32_t>(i), old_side));
  };
  // Per line of the rectangle along one axis, whether it is paired on both sides.
  const auto kept_lines = [&](const AxisPairing& p, std::uint32_t src, std::uint32_t dst, std::uint32_t count) {
    std::vector<char> kept(count, 1);
    for (std::uint32_t k = 0; k < count; ++k)
      kept[k] = !unpaired(p, true, std::uint64_t{src} + k) && !unpaired(p, false, std::uint64_t{dst} + k);
    return kept;
  };
  // The runs [first, end) of kept lines.
  const auto runs_of = [](const std::vector<char>& kept) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    for (std::uint32_t k = 0; k < kept.size();) {
      if (!kept[k]) {
        ++k;
        continue;
      }
      std::uint32_t e = k;
      while (e < kept.size() && kept[e]) ++e;
      runs.emplace_back(k, e);
      k = e;
    }
    return runs;
  };
  bool changed = false;
  std::vector<RectBlockMove> out;
  for (const RectBlockMove& r : s.rects) {
    const std::vector<char> rows = kept_lines(s.rows, r.src_start_row, r.dst_start_row, r.src_row_count);
    const std::vector<char> cols = kept_lines(s.cols, r.src_start_col, r.dst_start_col, r.src_col_count);
    const bool whole = std::all_of(rows.begin(), rows.end(), [](char k) { return k; }) &&
                       std::all_of(cols.begin(), cols.end(), [](char k) { return k; });
    if (whole) {
      out.push_back(r);
      continue;
    }
    changed = true;
    if (any_unpaired) continue;
    for (const auto& [r0, r1] : runs_of(rows))
      for (const auto& [c0, c1] : runs_of(cols)) {
        if (std::uint64_t{r1 - r0} * (c1 - c0) < 2) continue;
        RectBlockMove piece = r;
        piece.src_start_row += r0, piece.dst_start_row += r0, piece.src_row_count = r1 - r0;
        piece.src_start_col += c0, piece.dst_start_col += c0, piece.src_col_count = c1 - c0;
        out.push_back(piece);
      }
  }
  s.rects = std::move(out);
  return changed;
}

// The extent of both sides, with the rectangles that stay: which lines are extent depends on the
// rectangles (cells they put there or took away), and what stays of the rectangles on the lines
// added or removed whole. Marked again while rectangles change, a few rounds at most; then every
// rectangle touching an unpaired line goes, which no extent then depends on.
void settle_extent(SheetStructure& s, const GridView& old_view, const GridView& new_view, SheetBudget& budget) {
  constexpr int kRounds = 3;
  for (int round = 0;; ++round) {
    axis_pairing::clear_extent(s.rows);
    axis_pairing::clear_extent(s.cols);
    extent::mark_extent(s.rows, s.cols, s.rects, new_view, false, budget);
    extent::mark_extent(s.rows, s.cols, s.rects, old_view, true, budget);
    if (!clip_rects_to_paired_lines(s, round == kRounds)) return;
  }
}

// A block of rows (columns) is a move only where it changed its order against the lines paired
// around it (moved ones too: of two blocks swapped, neither is in order); one that crosses no
// other pair is plain pairs.
void drop_moves_in_order(AxisPairing& p) {
  if (p.moves.empty()) return;
  const std::size_t n = p.old_to_new.size();
  // The highest partner of the pairs before each old index, the lowest after it.
  constexpr std::int64_t kNoPartner = std::int64_t{1} << 40;
  std::vector<std::int64_t> max_before(n + 1, -1), min_after(n + 1, kNoPartner);
  for (std::size_t i = 0; i < n; ++i) {
    const bool paired = p.old_to_new[i] != axis_pairing::kUnpaired;
    max_before[i + 1] = std::max(max_before[i], paired ? std::int64_t{p.old_to_new[i]} : -1);
  }
  for (std::size_t i = n; i-- > 0;) {
    const bool paired = p.old_to_new[i] != axis_pairing::kUnpaired;
    min_after[i] = std::min(min_after[i + 1], paired ? std::int64_t{p.old_to_new[i]} : kNoPartner);
  }
  std::erase_if(p.moves, [&](const alignment::BlockMove& m) {
    return max_before[m.src_start] < m.dst_start &&
           min_after[m.src_start + m.len] > std::int64_t{m.dst_start} + m.len - 1;
  });
}

// No move lands on its own place: a block of rows or columns that kept its order stays paired in
// place, and a rectangle whose rows and columns the pairings already put where it went is no move
// (what changed in it shows cell by cell). A rectangle that stayed where it stood while the rows
// around it shifted (cells shifted back after a row above them was deleted) did move against
// them, and stays.
void drop_moves_onto_themselves(SheetStructure& s) {
  drop_moves_in_order(s.rows);
  drop_moves_in_order(s.cols);
  const auto in_place = [](const AxisPairing& p, std::uint32_t src, std::uint32_t dst, std::uint32_t count) {
    for (std::uint32_t k = 0; k < count; ++k)
      if (src + k >= p.old_to_new.size() || p.old_to_new[src + k] != dst + k) return false;
    return true;
  };
  std::erase_if(s.rects, [&](const RectBlockMove& r) {
    return in_place(s.rows, r.src_start_row, r.dst_start_row, r.src_row_count) &&
           in_place(s.cols, r.src_start_col, r.dst_start_col, r.src_col_count);
  });
}

// The structure as it is reported: no move onto its own place, the extent settled.
void finish(SheetStructure& s, const GridView& old_view, const GridView& new_view, SheetBudget& budget) {
  drop_moves_onto_themselves(s);
  settle_extent(s, old_view, new_view, budget);
}

// The cells of rows a reading adds or removes whole that stand unchanged at the same place on the
// other side: a row inserted brings cells of its own, and one that holds cells of the old sheet
// where they stood (a table beside it that did not move) is told twice over, its cells once gone
// with the row they stood in and once come with the row added.
std::uint64_t cells_standing_in_whole_rows(const SheetStructure& s, const GridView& old_view,
                                           const GridView& new_view) {
  std::uint64_t standing = 0;
  for (const bool old_side : {false, true}) {
    const GridView& view = old_side ? old_view : new_view;
    const GridView& other = old_side ? new_view : old_view;
    const std::vector<std::uint32_t>& partner = old_side ? s.rows.old_to_new : s.rows.new_to_old;
    const std::vector<std::uint32_t>& col_partner = old_side ? s.cols.old_to_new : s.cols.new_to_old;
    for (std::uint32_t r = 0; r < partner.size() && r < other.rows.size(); ++r) {
      if (partner[r] != axis_pairing::kUnpaired || axis_pairing::in_extent(s.rows, r, old_side)) continue;
      for (const RowCell& c : view.rows[r]) {
        const std::uint32_t oc = col_partner[c.col];
        const Cell* there = oc == axis_pairing::kUnpaired ? nullptr : other.grid->get(r, oc);
        standing += there != nullptr && *c.cell == *there ? 1 : 0;
      }
    }
  }
  return standing;
}

// The operations a reading of a sheet pair is told in, once finished (here, as it would be
// reported), counting the cells a whole row added or removed claims that stand where they stood;
// none, leaving the reading as it was, when counting cannot be afforded (a count walks both
// sheets' cells, charged to budget.cells).
std::optional<std::uint64_t> operations_of(SheetStructure& s, const GridView& old_view, const GridView& new_view,
                                           const DiffConfig& config, SheetBudget& budget) {
  std::uint64_t walk = old_view.rows.size() + new_view.rows.size();
  for (const GridView* v : {&old_view, &new_view})
    for (const RowView& r : v->rows) walk += r.size();
  if (!budget.cells.spend(2 * walk)) return std::nullopt;
  finish(s, old_view, new_view, budget);
  return residual::report_size(old_view, new_view, config, s) + cells_standing_in_whole_rows(s, old_view, new_view);
}

}  // namespace

std::optional<SheetStructure> align_sheet(const GridView& old_view, const GridView& new_view, const DiffConfig& config,
                                          const Deadline* deadline) {
  const bool moves = config.max_move_iterations != 0;
  SheetBudget budget = SheetBudget::for_sheets(old_view, new_view, deadline);
  std::optional<Pairing> pairing = pair_columns_and_rows(old_view, new_view, moves, budget, deadline);
  if (!pairing || passed(deadline) || nothing_paired(pairing->rows.rows)) return std::nullopt;
  SheetStructure s;
  s.cols = std::move(pairing->cols);
  s.rows = std::move(pairing->rows.rows);
  s.row_same = std::move(pairing->rows.same);
  row_pairing::RowDigests digests = std::move(pairing->rows.digests);

  if (check_columns_over_rows(s, old_view, new_view, moves, budget)) {
    digests = row_pairing::row_digests(old_view, new_view, s.cols);
    s.row_same = row_pairing::rows_unchanged(s.rows, digests);
  }
  if (passed(deadline)) return std::nullopt;

  if (moves) s.rects = rect_finder::find_moved_rects(old_view, new_view, s.rows, s.cols, s.row_same, budget);
  if (moves && columns_back_in_place(s, old_view, new_view)) {
    digests = row_pairing::row_digests(old_view, new_view, s.cols);
    s.row_same = row_pairing::rows_unchanged(s.rows, digests);
    s.rects = rect_finder::find_moved_rects(old_view, new_view, s.rows, s.cols, s.row_same, budget);
  }
  // Other readings: the rows put back in place under the rectangles (kept on a tie with the one
  // found, and when counting cannot be afforded), and put along rectangles shifted up or down
  // (kept only when counted fewer). The reading kept was finished as it was counted.
  bool finished = false;
  if (moves) {
    const SheetStructure found = s;
    std::optional<std::uint64_t> told;  // the operations of s, finished
    for (const bool along : {false, true}) {
      SheetStructure back = found;
      if (!rows_back_in_place(back, old_view, new_view, along, budget.cells)) continue;
      back.row_same = row_pairing::rows_unchanged(back.rows, digests);
      back.rects = rect_finder::find_moved_rects(old_view, new_view, back.rows, back.cols, back.row_same, budget);
      if (!finished) {
        SheetStructure counted = s;
        told = operations_of(counted, old_view, new_view, config, budget);
        if (told) s = std::move(counted), finished = true;
      }
      SheetStructure counted = back;
      const std::optional<std::uint64_t> n = operations_of(counted, old_view, new_view, config, budget);
      if (told && n && (*n < *told || (!along && *n == *told)))
        s = std::move(counted), told = n;
      else if (!along && (!told || !n))
        s = std::move(back), told.reset(), finished = false;
    }
  }
  if (passed(deadline)) return std::nullopt;
  if (!finished) finish(s, old_view, new_view, budget);
  return s;
}

}  // namespace quorvane::engine::structure
