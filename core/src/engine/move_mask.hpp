// The stages of a sheet diff that work once the driver has built the two grid views: move
// detection on what the region masks leave visible (each reported move is masked so that later
// searches leave it alone), the residual comparison of every cell with what the moves put there,
// and the alignment strategies for a sheet pair without moves. The anchor-based
// row alignment is computed once, brought into line with the move policy (engine::amr) and
// emitted row-aligned, column-aligned or position by position; the positional fallback always
// handles.
//
// A masked detector reports a block only when its rows (or columns) are consecutive in the full
// sheet on both sides: a block found across hidden rows in a projection names no real block.
// Detectors never emit, warn or fail; "none" only means no such move was found. All of them poll
// the deadline they are given and find nothing once it has passed.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/src/column_alignment.hpp"
#include "core/src/config.hpp"
#include "core/src/diff.hpp"
#include "core/src/engine/hardening.hpp"
#include "core/src/engine/structure.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/rect_block_move.hpp"
#include "core/src/region_mask.hpp"
#include "core/src/row_alignment.hpp"
#include "core/src/support/deadline.hpp"
#include "core/src/workbook.hpp"

namespace quorvane {

// What a strategy receives from the sheet diff driver: the sheet's emit context, both grids and
// the views built from them.
struct SheetDiffState {
  EmitContext& ctx;
  const Grid& old_grid;
  const Grid& new_grid;
  const GridView& old_view;
  const GridView& new_view;
};

// Some rows and columns of a grid copied into a grid of their own: projected row i stands for
// source row row_map[i], projected column j for source column col_map[j]. Cells inside an
// excluded rectangle are left out, their rows and columns stay.
struct MaskedProjection {
  std::vector<std::uint32_t> row_map;
  Grid grid;
  std::vector<std::uint32_t> col_map;
};

// The moves the driver's search reported for one sheet pair, in the order found.
struct FoundMoves {
  std::vector<RowBlockMove> rows;
  std::vector<ColumnBlockMove> cols;
  std::vector<RectBlockMove> rects;
};

namespace engine::move_mask {

// The active rows (or columns) of a mask: 0 .. count - 1 minus its excluded set, ascending.
std::vector<std::uint32_t> active_rows(const RegionMask& mask);
std::vector<std::uint32_t> active_cols(const RegionMask& mask);

// The active rows and columns of the grid with the cells active under the mask. The mask must
// have the grid's extent.
MaskedProjection masked_projection(const Grid& grid, const RegionMask& mask);
// The same for the listed rows and columns (each below the grid's extent); a row or column listed
// twice receives its cells at its later position. Cells must still be active under the mask.
MaskedProjection masked_projection_subset(const Grid& grid, const RegionMask& mask, std::span<const std::uint32_t> rows,
                                          std::span<const std::uint32_t> cols);

// The indices sorted, without repeats, cut into maximal runs of consecutive values: (first, last)
// pairs, ascending. (4, 2, 3, 3, 9) gives (2, 4), (9, 9).
std::vector<std::pair<std::uint32_t, std::uint32_t>> contiguous_ranges(std::vector<std::uint32_t> indices);

// The offset o at which `shorter` laid over longer[o, o + shorter.size()) agrees in the most
// positions; the smallest such offset on a tie. Requires shorter.size() <= longer.size().
std::size_t best_window_offset(std::span<const u128> shorter, std::span<const u128> longer);

// Whether a row alignment accounts for every row of both sheets exactly once (matched, deleted or
// inserted, or in a move) and its matched pairs rise on both sides: only then does emitting it
// describe the new sheet. A move the aligner left over rows it also matched (a move onto itself)
// is dropped first. Any index of the alignment may lie outside its sheet; such an alignment is
// refused.
bool settle_alignment(alignment::AmrAlignment& a, std::uint32_t old_rows, std::uint32_t new_rows);

// The row, column and fuzzy row detectors run on the projections of both grids under their masks
// (on the whole grids when both masks are empty); none when a mask hides every row or column of
// its grid, or when the two projections differ in size.
std::optional<RowBlockMove> detect_exact_row_block_move_masked(const Grid& old_grid, const Grid& new_grid,
                                                               const RegionMask& old_mask, const RegionMask& new_mask,
                                                               const DiffConfig& config,
                                                               const Deadline* deadline = nullptr);
std::optional<ColumnBlockMove> detect_exact_column_block_move_masked(const Grid& old_grid, const Grid& new_grid,
                                                                     const RegionMask& old_mask,
                                                                     const RegionMask& new_mask,
                                                                     const DiffConfig& config,
                                                                     const Deadline* deadline = nullptr);
std::optional<RowBlockMove> detect_fuzzy_row_block_move_masked(const Grid& old_grid, const Grid& new_grid,
                                                               const RegionMask& old_mask, const RegionMask& new_mask,
                                                               const DiffConfig& config,
                                                               const Deadline* deadline = nullptr);

// One rectangle of cells moved whole, found on what the masks leave visible, the two sides cut to
// equally many active rows and columns where their signatures agree best, and the differing cells
// split into bands of rows whose pairs are tried as source and destination. The views are those
// of the two whole grids. Start positions are indices of the full grids.
std::optional<RectBlockMove> detect_exact_rect_block_move_masked(const Grid& old_grid, const Grid& new_grid,
                                                                 const RegionMask& old_mask, const RegionMask& new_mask,
                                                                 const GridView& old_view, const GridView& new_view,
                                                                 const DiffConfig& config,
                                                                 const Deadline* deadline = nullptr);

// What the found moves leave to report, for a sheet pair with a non-empty mask. Rows pair by the
// row moves and, for the active rows, in order (or by the best window of signatures when the
// active rows differ in number); columns likewise. Every new cell of a paired row and column,
// and every cell of a moved rectangle's destination, is compared with what the moves put there:
// the old cell of its paired row and column, nothing where a rectangle's source lay, the
// rectangle's old cells across its destination. Emits those cell edits row by row (new-sheet
// addresses, formulas compared under the shift from the old cell's position), then added rows,
// removed rows, added columns and removed columns, each ascending. A time-out ends the pass
// quietly; a sink error is returned at once.
std::expected<void, DiffError> diff_masked_residual(SheetDiffState& state, const RegionMask& old_mask,
                                                    const RegionMask& new_mask, const FoundMoves& moves);

// The same comparison for pairings given whole (engine::structure): every new cell of a paired
// row and column, and of a moved rectangle's destination, against what the pairing and the
// rectangles put there; then the unpaired rows and columns as added or removed.
std::expected<void, DiffError> diff_paired_residual(SheetDiffState& state, const SheetStructure& structure);

// True when handled; declines (emitting nothing) only when the row aligner yields no alignment.
// When the controller's deadline passes during the alignment nothing is emitted: the diff is
// aborted with the time-out warning and the sheet counts as handled.
std::expected<bool, DiffError> diff_with_amr_alignment(SheetDiffState& state);

// The positional diff over the two views; always handles the sheet.
std::expected<void, DiffError> diff_positional_fallback(SheetDiffState& state);

}  // namespace engine::move_mask
}  // namespace quorvane
