// The pairs of rows read off rectangles moved against them, shared by the row readings: where the
// rows' pairing holds a rectangle, whether its columns stay, the rectangles by where they start,
// rows paired again at a shift, and the rows a shifted table ran on over. Each changes a pairing
// only as a whole (no pair crossing from inside the rows changed to outside them) and charges the
// rows and cells it walks to the `work` given.
#pragma once
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "core/src/engine/structure.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/support/work_budget.hpp"

namespace quorvane::engine::row_shift_pairs {

// The shift (new less old) at which the rows' pairing holds a rectangle's rows: read at its first
// old row paired, else at its first new row paired; none when neither side pairs one of its rows.
std::optional<std::int64_t> pairing_shift_at(const AxisPairing& rows, const RectBlockMove& r);

// Whether the columns' pairing puts a rectangle's columns where it went: then it moved only up or
// down against the rows, and rows that followed it would leave nothing of it to tell.
bool columns_as_rect_says(const AxisPairing& cols, const RectBlockMove& r);

// Whether a rectangle's columns land where they stood, or where the column pairing puts them: a
// rectangle that moved only up or down, also beside columns inserted or deleted.
bool columns_stay(const AxisPairing& cols, const RectBlockMove& r);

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

// Old rows [lo, hi) paired with new rows [lo + t, hi + t), as far as both sheets reach, after
// `walked` rows walked to find them: false, and no pair changed, when a pair would cross from
// inside the rows to outside them or `work` cannot pay for walking them. Moved rows keep their
// pairs: the order they broke is theirs, and the rows around them pair again past them.
// With the rows in moved blocks given (by old and by new index).
bool pair_at_shift(AxisPairing& rows, std::int64_t lo, std::int64_t hi, std::int64_t t, std::uint64_t walked,
                   const std::vector<char>& old_moved, const std::vector<char>& new_moved, WorkBudget& work);
// The same, with the rows in moved blocks read off the pairing's moves.
bool pair_at_shift(AxisPairing& rows, std::int64_t lo, std::int64_t hi, std::int64_t t, std::uint64_t walked,
                   WorkBudget& work);

// The rows around a rectangle that moved up or down against them paired again at the
// rectangle's own shift: the stretch of rows the pairing holds at its shift there (across a few
// unpaired rows inside it) and the rectangle's rows, on both sides. Of two tables side by side,
// one shifted, the rows followed one; this reading has them follow the other. False when the
// stretch would cross pairs outside it, or `work` (charged for the rows walked) runs out.
bool rows_follow_rect(AxisPairing& rows, const RectBlockMove& r, WorkBudget& work);

// Whether a row holds nothing but cells of r and the rectangles beside it of its shift, or of
// columns added or removed whole (which come with their column, not with the row).
bool holds_only_rect_columns(RowView row, const RectBlockMove& r, const RectsByStart& shifted, const AxisPairing& cols,
                             bool new_side);

// The rows below the last one holding a cell of the columns paired (`cols`) pair at that row's
// shift: nothing in those columns tells where they went, and the cells they hold in the other
// columns are the shift's, which a pairing of them by the other rows' end would break. When that
// row ends a block of rows moved down, the rows below pair as the move left them: those it passed
// closed up over its place, the rest at the shift of the last row above it holding such a cell.
// Costs the rows and cells walked, charged to `work`. True when a pair changed.
bool below_columns_at_last_shift(AxisPairing& rows, const AxisPairing& cols, const GridView& old_view,
                                 const GridView& new_view, WorkBudget& work);

// The largest rectangle that moved only up or down against the rows: its columns paired where it
// went, its rows held by the pairing at another shift than its own; with `shifted`, only one whose
// two places overlap (cells shifted along their columns, not a block moved further). None when no
// rectangle did.
const RectBlockMove* largest_moved_against_rows(const SheetStructure& s, bool shifted = false);

}  // namespace quorvane::engine::row_shift_pairs
