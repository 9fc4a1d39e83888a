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
#include <span>
#include <utility>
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

// Pairs of equal items of a and b, rising on both sides: a common subsequence, exact for regions
// up to about a million item pairs and otherwise built from items unique to both sides of a region.
// Stops (with what it has) once the deadline passes.
std::vector<std::pair<std::uint32_t, std::uint32_t>> common_subsequence(std::span<const u128> a,
                                                                         std::span<const u128> b,
                                                                         const Deadline* deadline = nullptr);

// Columns: equal signatures in order, then by content between them (moved columns only when
// `moves` is set); the stretches left pair by place, when strict_in_place only columns whose
// contents overlap.
AxisPairing pair_columns(const GridView& old_view, const GridView& new_view, bool moves,
                         const Deadline* deadline = nullptr, bool strict_in_place = false);

// Rows over the paired columns; row_same (if given) receives SheetStructure::row_same.
AxisPairing pair_rows(const GridView& old_view, const GridView& new_view, const AxisPairing& cols, bool moves,
                      const Deadline* deadline = nullptr, std::vector<std::uint8_t>* row_same = nullptr);

// Rectangles of at least two cells that vanished from their place in the old sheet and appear,
// cell for cell, elsewhere in the new one (also in added rows or columns).
std::vector<RectBlockMove> find_moved_rects(const GridView& old_view, const GridView& new_view,
                                            const AxisPairing& rows, const AxisPairing& cols,
                                            std::span<const std::uint8_t> row_same = {},
                                            const Deadline* deadline = nullptr);

// The whole structure; none once the deadline has passed, or when the two sheets pair no column
// or no row (nothing in common to build on). Moves of any kind only when max_move_iterations is
// not 0.
std::optional<SheetStructure> align_sheet(const GridView& old_view, const GridView& new_view, const DiffConfig& config,
                                          const Deadline* deadline = nullptr);

}  // namespace engine::structure
}  // namespace quorvane
