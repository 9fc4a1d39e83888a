// Other readings of a sheet pair's rows, read off the rectangles moved against a pairing: of two
// tables side by side, one shifted, the rows may have followed either, and a rectangle found on
// one reading is the other table telling where it stood. Each function turns a structure into
// one other reading, true when it did; the rectangles are then to be found again, and the
// structure keeps the reading told in fewest operations. Rows in moved blocks keep their pairs.
//
// Costs: the rows walked, charged to the `work` given (the structure's budget.cells); out of it a
// reading is made in part or not at all.
#pragma once

#include "core/src/engine/structure.hpp"
#include "core/src/engine/structure_budget.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/support/work_budget.hpp"

namespace quorvane::engine::row_readings {

// A rectangle "moved" onto its own place says that the rows around it paired one or more places
// off: the cells of a table beside it shifted up or down, and the rows followed them. Those rows
// stand in place again (the shifted cells then show as the moved rectangle they are); and so do
// the rows beside a rectangle shifted up or down whose next row paired (past a few added ones)
// is paired at its own shift and holds nothing but cells of its columns (the table ran on past
// the rows beside it, and those rows followed it; below rows added or removed they pair at the
// shift of the pair above them instead), and the rows across both places of a rectangle shifted
// up or down, which cells beside it may have paired a line off; with `along`, only those last,
// paired along the rectangle (its columns held still while the others shifted). A stretch whose
// neighbours, or a moved block reaching out of it, would cross the pairs in place is left alone;
// blocks moved within it go. A rectangle inside the stretch that the last one found crossing
// pairs is not looked at again (many rectangles may lie in one stretch); out of `work`, no
// further rectangle is. `around_stayed`, when given, is set when rows were put back around a
// rectangle that stayed where it stood.
bool rows_back_in_place(SheetStructure& s, const GridView& old_view, const GridView& new_view, bool along,
                        WorkBudget& work, bool* around_stayed = nullptr);

// The rows around the largest rectangle that moved only up or down against them (its columns
// paired where it went) pair again at the rectangle's own shift: the stretch the pairing holds at
// one shift there, across a few unpaired rows inside it, and the rectangle's rows. Of one over
// less than a quarter of the rows, only cells shifted (its two places overlapping) are such a
// table. False when no rectangle moved so, or the stretch would cross pairs outside it.
bool rows_follow_largest_rect(SheetStructure& s, WorkBudget& work);

// The rows below the last one holding a cell beside the largest rectangle shifted up or down
// against the rows pair at that row's shift: they hold only cells of the shifted columns (a note
// under them), which the shift carried, and paired by those cells they would break it. False when
// no pair changed, or the last rows holding cells beside it on either side are not paired
// together; costs the rows of both sheets, charged to `work`.
bool rows_below_side_columns(SheetStructure& s, const GridView& old_view, const GridView& new_view,
                             WorkBudget& work);

// The same around the largest rectangle moved only up or down against the rows whose own shift
// is the pairing's just above it: rows there equal by chance broke the stretch they stand in, and
// the rectangle tells where it runs on.
bool rows_follow_rect_of_their_shift(SheetStructure& s, WorkBudget& work);

// The rows paired again over the columns of the largest rectangle that moved only up or down
// against them, those columns alone, when it spans a quarter of the rows at least: the rows
// follow the table that rectangle is (a row inserted in it keeps them at its place, not at the
// rectangle's shift). Otherwise over those of the largest one shifted (its two places
// overlapping): cells shifted beside a table that kept its rows, which moved rows of the table
// paired at their place. The rows below the last one holding a cell of those columns pair at
// that row's shift: nothing there tells where they went, and a note under the table paired by
// its blank rows would break the shift that carried it. Costs a pairing of the rows, charged to
// the accounts the first pairing was (out of them, the rows pair less), and the rows below,
// charged to budget.cells.
bool rows_over_largest_rect(SheetStructure& s, const GridView& old_view, const GridView& new_view, bool moves,
                            SheetBudget& budget);

// The rows of the largest rectangle moved left or right against the columns pair where it went,
// when the pairing left some of them unpaired or paired elsewhere: rows whose cells shifted right
// and were typed share too little with their old selves to pair, and the rectangle is cut to the
// rows that did. False when no rectangle moved so, or its rows would cross pairs outside them;
// costs its rows, charged to `work`.
bool rows_along_sideways_rect(SheetStructure& s, WorkBudget& work);

// The rows paired again over the columns beside the largest rectangle shifted up or down against
// them (its two places overlapping), those columns alone, when any are paired: they stood still
// while the rectangle's cells shifted, and rows that moved or were edited among the shifted cells
// pair by them; below the last row holding a cell of those columns, at that row's shift (the
// rows a longer shifted table ran on over). Costs a pairing of the rows, charged to the accounts
// the first pairing was, and the rows below, charged to budget.cells.
bool rows_beside_largest_shift(SheetStructure& s, const GridView& old_view, const GridView& new_view, bool moves,
                               SheetBudget& budget);

// Every row and column paired in place, when a rectangle stayed where it stood while the columns'
// pairing holds its columns elsewhere (a block nudged over its own place that the columns and
// rows paired after, a header above it staying); every row in place, when a rectangle moved only
// up or down against rows paired off their place (rows of a side table that ran on past the
// table beside it, shifted in stretches by rows inserted or deleted in it alone), or when rows
// moved while others were added and removed (a block as wide as the table pasted over rows of
// it, the rows it left empty taken for added ones), the other rows standing where they stood but
// for as many as moved. Costs a walk over the rows and the pairings made.
bool lines_in_place(SheetStructure& s);

// The rows that ran on past the table beside a rectangle shifted up or down (the next rows paired,
// past a few added or removed, are at the rectangle's own shift and hold nothing but cells of its
// columns) pair at the shift of the pair above them instead, outside moved blocks: the shifted
// table then shows as the one rectangle it is, where the rows that followed it took rows added
// for its shift. Rows added among those few that hold no cell of its columns (rows inserted whole
// beside the shifted table) push the rows that ran on as far again, and stay added. Costs the rows
// walked, charged to `work`.
bool rows_run_on_past_side_table(SheetStructure& s, const GridView& old_view, const GridView& new_view,
                                 WorkBudget& work);

}  // namespace quorvane::engine::row_readings
