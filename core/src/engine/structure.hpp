// The structure of a sheet pair: which old rows and columns became which new ones, found also
// when rows and columns changed together. Columns pair first, on what a row change leaves nearly
// intact: equal column signatures in order, then, between them, the set of each column's
// contents. Rows then pair over the paired columns only, so that an inserted column leaves every
// row equal: equal rows in order (a longest common subsequence, repeated rows by their order
// among equals), equal rows out of order as moved blocks (a block with edited rows inside moves as
// one), and the rows left between the same neighbours as edited rows when they share cells, by
// position when both sides are equally long. Columns still unpaired are then compared cell by cell
// over the paired rows (a column whose formulas all changed their references still pairs with
// itself), and columns paired by their place alone that have nothing in common over many rows come
// apart. What is left is added or removed. Rectangles of cells cut and pasted elsewhere are
// searched last, on what the pairing leaves unexplained, so that an inserted or deleted row or
// column never yields one; rows and columns a pasted rectangle alone brings in beyond the old
// sheet's extent are the extent growing, not added lines.
//
// Every step is bounded by a budget proportional to the sheets' size; a step out of budget pairs
// less, never wrongly. Deterministic: no result depends on hash seeds or the number of threads.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "core/src/alignment/records.hpp"
#include "core/src/config.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/rect_block_move.hpp"
#include "core/src/support/deadline.hpp"

namespace quorvane {

// How the rows (or the columns) of a sheet pair correspond. Paired indices outside every move
// rise together on both sides; the moves hold the pairs that do not, as blocks ascending by source.
struct AxisPairing {
  std::vector<std::uint32_t> old_to_new;  // engine::structure::kUnpaired: removed
  std::vector<std::uint32_t> new_to_old;  // engine::structure::kUnpaired: added
  std::vector<alignment::BlockMove> moves;
  std::uint32_t equal = 0;  // pairs whose contents are equal (rows only)
  // Unpaired indices from these on are the sheet's extent growing (new side) or shrinking (old
  // side) around cells that only moved rectangles put there or took away: not added or removed.
  std::uint32_t new_extent_from = 0xFFFFFFFFu;
  std::uint32_t old_extent_from = 0xFFFFFFFFu;
};

struct SheetStructure {
  AxisPairing rows;
  AxisPairing cols;
  std::vector<RectBlockMove> rects;  // cut from the old sheet and pasted, in new coordinates
  // Per new row: 1 when it is paired with an old row holding the same cells in the paired
  // columns (equal strong digests), so that nothing there needs comparing cell by cell.
  std::vector<std::uint8_t> row_same;
};

namespace engine::structure {

inline constexpr std::uint32_t kUnpaired = 0xFFFFFFFFu;

// The whole structure; none once the deadline has passed, or when the two sheets pair no column
// or no row (nothing in common to build on). Moves of any kind only when max_move_iterations is
// not 0.
std::optional<SheetStructure> align_sheet(const GridView& old_view, const GridView& new_view, const DiffConfig& config,
                                          const Deadline* deadline = nullptr);

}  // namespace engine::structure
}  // namespace quorvane
