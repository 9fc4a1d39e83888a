// Pieces of one shift parted by a column deleted or inserted among them. The cells of rows
// shifted right (or left) across a column deleted among their cells stand as two rectangles, one
// each side of the column that closed up: side by side where they went and, in the columns'
// pairing's terms, where they came from, each moved as far against that pairing; a column
// inserted among them afterwards parts them where they went, side by side where they came from.
// A piece too small to tell a move by its own cells is one by the other's, and a piece no corner
// grew (one cell, short of its row's end) is grown beside the other. Used by the rectangle finder
// on its candidates.
//
// Costs: the kept rectangles sorted and a binary search per piece looked up; growing a piece
// compares the cells of its rows up to the first that differs, each charged to the `work` given
// (out of it, no piece is grown).
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/rect_block_move.hpp"
#include "core/src/support/work_budget.hpp"

namespace quorvane::engine::rect_pieces {

// chance[k]: rects[k] says no more than chance would. Cleared for a rectangle whose cells moved
// (moved[k]) that continues one kept, over the same rows, at the same shift against `cols`.
void keep_pieces_beside_others(std::span<const RectBlockMove> rects, const AxisPairing& cols, std::vector<char>& chance,
                               const std::vector<char>& moved);

// Appends to `rects` (the candidates kept) the pieces grown beside each across old columns
// removed whole: the old columns the pairing puts just before (after) the rectangle's, where they
// stand apart from its own, land just before (after) where it went, cell for cell over its rows,
// some cell moving (it differs from what the pairing puts there). A piece takes as many such
// columns as agree, side by side on both sides.
void add_pieces_across_removed_columns(std::vector<RectBlockMove>& rects, const GridView& old_view,
                                       const GridView& new_view, const AxisPairing& rows, const AxisPairing& cols,
                                       WorkBudget& work);

// Appends to `rects` the pieces grown beside each across new columns added whole: past the
// columns added right before (after) where the rectangle went, the old columns right before
// (after) its own land cell for cell over its rows, some cell moving (cells shifted along their
// rows, a column inserted among them afterwards). A piece takes as many such columns as agree.
void add_pieces_across_added_columns(std::vector<RectBlockMove>& rects, const GridView& old_view,
                                     const GridView& new_view, const AxisPairing& rows, const AxisPairing& cols,
                                     WorkBudget& work);

// Appends to `rects` the pieces grown beside each across a column moved: cells shifted along
// their rows, then a column among them moved, leave the piece where the pairing now puts that
// column, at the rectangle's shift against the old columns (its own columns' partners side by
// side where it went). A piece takes as many such columns as agree cell for cell over its rows,
// empty ones included (a gap the shift carried over cells), when two of its cells or more differ
// from what the pairing puts there.
void add_pieces_across_moved_columns(std::vector<RectBlockMove>& rects, const GridView& old_view,
                                     const GridView& new_view, const AxisPairing& rows, const AxisPairing& cols,
                                     WorkBudget& work);

}  // namespace quorvane::engine::rect_pieces
