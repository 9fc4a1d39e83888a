// Rectangles of cells cut from one place of a sheet and pasted at another, searched on what the row
// and column pairings leave unexplained, so that an inserted or deleted row or column never yields
// one. A cell that appeared (a new cell that differs from what the pairing puts there, also in an
// added row or column) and a cell of the same content that vanished from its place (it differs
// where the pairing takes it, or its row or column was removed) may be one corner of a moved
// rectangle: the rectangle grows from there over whole lines that agree cell for cell between the
// two places (empty cells included), up to the last that moves something (a vanished or appeared
// cell, or a cell the paste overwrote, or a place the cut itself emptied; lines between whose cells
// also stayed in place, as values repeated down a column do, ride along); it counts when it holds
// at least two vanished cells, or is one cell shifted along its line to the line's end (a row's
// last cell over one deleted), or is one row's cells moved sideways to the row's end on both sides
// (cells inserted or deleted in a row, also in one a shift up or down carried), or is cells shifted
// down past the old sheet's end (a value typed over the place of one pushed there hides that one's
// move). The largest rectangle from each
// appeared cell is a candidate (and the largest from the places near it, where a larger one from
// far off may be chance; and the small ones from a few rows off in its own column, for a cell in a
// moved row or from one: a piece of a shift the row took along, which larger boxes of chance hide,
// also over the columns beside it whose cells ride along yet shifted with it); those whose
// moved cells say no more than chance would are dropped (cells shifted to the ends of their lines
// need less: their place says the rest, and a piece of a shifted band that rows moved took along
// needs only the band it carries on); the pieces of a shift that a column deleted or inserted
// among its cells parted join them (rect_pieces); the largest candidates are taken first, each
// unless it shares a cell with one taken before (or only lines at its ends, which it gives up, or
// only columns that one of its own shift holds); pieces of one shift that a few cells typed after
// the move split apart are joined into the block they were, those cells edits within it.
//
// Costs: cells compared charge budget.rects; out of it no further rectangle is found. However
// many cells appeared (a tall sheet of tables shifted against one another has millions), the
// search runs when what is left of the budget can carry it over every corner, and finds nothing
// when it cannot: stopped partway, it would give a part of a shift as the whole. Weighing the
// candidates (two counts over a sample of the old sheet's rows, one walk over both sheets' cells
// for where their lines end) is set aside from it before the search.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/engine/rect_sheets.hpp"
#include "core/src/engine/structure_budget.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/rect_block_move.hpp"

namespace quorvane::engine::rect_finder {

// The moved rectangles, in new coordinates of their destination, ordered by destination.
// row_same: per new row, 1 when it holds its partner's cells in the paired columns. sheets: the
// sheet pair's, shared by every search of it.
std::vector<RectBlockMove> find_moved_rects(const GridView& old_view, const GridView& new_view, const AxisPairing& rows,
                                            const AxisPairing& cols, std::span<const std::uint8_t> row_same,
                                            rect_sheets::Sheets& sheets, SheetBudget& budget);

}  // namespace quorvane::engine::rect_finder
