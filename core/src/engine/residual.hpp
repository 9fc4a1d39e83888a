// The last step of a sheet diff: every cell the pairings of rows and columns and the moved
// rectangles leave to compare, compared with what they put there, then the unpaired rows and
// columns. Emits the cell edits row by row (new-sheet addresses, formulas compared under the
// shift from the old cell's position; a paired row rewritten past the replacement threshold as
// one replaced row, runs of them as one replaced rectangle), then added rows, removed rows, added
// columns and removed columns, each ascending. A time-out ends the pass quietly; a sink error is
// returned at once.
#pragma once
#include <expected>
#include <span>

#include "core/src/diff.hpp"
#include "core/src/engine/hardening.hpp"
#include "core/src/engine/structure.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/rect_block_move.hpp"
#include "core/src/workbook.hpp"

namespace quorvane {

// What the last steps of a sheet diff receive from its driver: the sheet's emit context, both
// grids and the views built from them.
struct SheetDiffState {
  EmitContext& ctx;
  const Grid& old_grid;
  const Grid& new_grid;
  const GridView& old_view;
  const GridView& new_view;
};

namespace engine::residual {

// With the pairings of a sheet's structure; unpaired lines past an extent mark are no operation.
std::expected<void, DiffError> diff_paired_residual(SheetDiffState& state, const SheetStructure& structure);

// The operations a sheet's structure is told in: its moves and rectangles, and those
// diff_paired_residual would emit for it (a replaced row counted once). Walks every stored cell of
// both sides; classifies no formula and emits nothing. Past the deadline the rows left are not
// counted (the count is then to be dropped). With `texts`, formulas that the pairing carries to
// the new ones count as no edit, as emitted.
std::uint64_t report_size(const GridView& old_view, const GridView& new_view, const DiffConfig& config,
                          const SheetStructure& structure, const Deadline* deadline = nullptr,
                          const formula_carry::Texts* texts = nullptr);

// With rows and columns paired in order where both sides are equally long, otherwise the shorter
// side against the window of the longer one where the signatures agree best, and the rectangles
// given.
std::expected<void, DiffError> diff_window_residual(SheetDiffState& state, std::span<const RectBlockMove> rects);

}  // namespace engine::residual
}  // namespace quorvane
