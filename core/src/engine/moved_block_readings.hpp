// Readings of a sheet pair's rows that change only which pairs are moved blocks: the blocks grown
// over the unpaired rows at their ends, and the fewest blocks the pairs allow. Like the other row
// readings, each turns a structure into one other reading, true when it did; the rectangles are
// then to be found again, and the structure keeps the reading told in fewest operations.
// Also whether the blocks of a reading moved their rows whole, which weighs readings told in as
// many operations.
#pragma once

#include "core/src/engine/row_pairing.hpp"
#include "core/src/engine/structure.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/support/work_budget.hpp"

namespace quorvane::engine::moved_block_readings {

// Each block of rows moved grown at both ends over the rows next to it unpaired on both sides, as
// many as the block at most: rows moved with the block whose cells were shifted along them or
// edited, which the rectangles then tell. Costs the rows grown over.
bool moves_over_unpaired_ends(SheetStructure& s, WorkBudget& work);

// The same pairs with as few blocks moved as they allow: the most runs of pairs that keep their
// order (then the most of those at their own index, which moved would read as moved onto their
// own place; then the most rows) stay, the other runs are the moves. Rows moved whose cells then
// changed pair after the rows around them, and the blocks left out of order are the rows that
// stood still rather than the few that moved. False when that moves no fewer blocks (with
// `or_fewer_rows`, nor as many with fewer onto their own index, or as many holding fewer rows).
// Costs a walk over the old rows and a tree of the new rows' places, charged to `work`.
bool fewest_moved_blocks(SheetStructure& s, WorkBudget& work, bool or_fewer_rows = false);

// Every row paired with its equal on the other side, the k-th of equal rows with the k-th, when
// the two sheets hold the same rows in another order (as many on each side, each as often): a
// table sorted or reordered by hand is its rows moved, as few blocks of them as the pairs allow,
// however little each row's cells say on their own. False when the rows differ, none moved, or
// the structure pairs them so already.
// Costs a sort of each side's rows by their digests, charged to `work`.
bool rows_reordered(SheetStructure& s, const row_pairing::RowDigests& digests, WorkBudget& work);

// rows_reordered with a few rows edited besides (a sort made with a few cells edited): rows of
// equal digests pair as there, the k-th with the k-th; the rows left, as many on each side and at
// most one in ten of them (and kMaxReorderedEdited), pair with one another by the cells they share
// over the paired columns, best first, each the same row edited (line_match::same_line_edited). `digests` may be over fewer columns than
// the structure pairs (columns edited throughout left out): then every row may be left over
// none. False when the sheets differ in length, too many rows are left, or nothing moved.
// Costs a sort of each side's digests and the comparisons of the rows left, charged to `work`.
bool rows_reordered_with_edits(SheetStructure& s, const row_pairing::RowDigests& digests, const GridView& old_view,
                               const GridView& new_view, WorkBudget& work);

// The rows a reading tells removed and added that are one row moved: an old row it leaves unpaired
// holding two cells or more in the columns `cols` pairs, whose digest over them (`identity`, as
// rows_reordered_with_edits reads a sort made with edits) an added row shares, each digest matched
// as often as both sides leave it; and their cells in those columns. Told removed and added, such
// a row's cells gainsay the claim. Costs a sort of the rows left unpaired, charged to `work`
// (nothing is found out of it).
struct Reappearing {
  std::uint64_t rows = 0, cells = 0;
};
Reappearing rows_removed_and_added(const SheetStructure& s, const row_pairing::RowDigests& identity,
                                   const AxisPairing& cols, const GridView& old_view, const GridView& new_view,
                                   WorkBudget& work);

// Whether the reading moves rows in blocks, each row of them whole: every cell it holds in the
// paired columns outside the rectangles cut from it (or pasted where it went) stands at its
// destination, and one does at least. A row whose cells all went elsewhere in rectangles is no
// row moved. Costs the cells of the moved rows times the rectangles touching their block,
// charged to `work`; false when out of it.
bool rows_moved_whole(const SheetStructure& s, const GridView& old_view, const GridView& new_view, WorkBudget& work);

}  // namespace quorvane::engine::moved_block_readings
