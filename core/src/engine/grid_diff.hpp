// The per-sheet grid diff. diff_grids decides, in a fixed order of short cuts, how much work a
// sheet pair deserves: nothing for two empty or identical grids; a position-by-position
// comparison beyond the alignment limits, over the memory budget or for dissimilar sheets; the
// changed rows and their context alone for near-identical sheets (engine::preflight); otherwise
// both grid views and the pair's structure (engine::structure: which rows and columns became
// which, moved blocks and rectangles), its moves emitted first and every paired cell then compared
// with its partner (engine::move_mask::diff_paired_residual). Sheets with no row or no column in
// common have no structure to build on and take engine::search_road instead.
//
// The comparison runs in two halves: plan_grids decides the road and, on the full road, finds the
// structure; emit_plan emits. Between them the plan's pairing carries the references other sheets,
// names and charts hold into the sheet, so that every pairing of a workbook is known before any
// of its formulas is judged.
//
// Also here: the side-by-side build of the two views. Nothing here depends on hash seeds or on the
// pool's size.
#pragma once
#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/src/config.hpp"
#include "core/src/diff.hpp"
#include "core/src/engine/hardening.hpp"
#include "core/src/engine/structure.hpp"
#include "core/src/formula.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/sink.hpp"
#include "core/src/string_pool.hpp"
#include "core/src/support/deadline.hpp"
#include "core/src/workbook.hpp"

namespace quorvane {

namespace engine::grid_diff {

// How a sheet pair is compared, decided before anything is emitted.
enum class Road : std::uint8_t {
  Nothing,        // nothing to emit: empty or identical sheets, or the deadline passed
  BeyondLimits,   // past the alignment limits: by the configured behaviour, then position by position
  Positional,     // position by position (over the memory budget, dissimilar, near-identical resized)
  ChangedRows,    // near-identical sheets of one extent: the changed rows and their context
  Structure,      // the views and the structure found, its moves then every paired cell
  Search,         // the views, but nothing in common to build a structure on
};

// A sheet pair's comparison up to its first operation: the grids compared (trimmed to their used
// extents where they reach past them), the road, and what the road found. Owns the trimmed grids
// and the views, which borrow them, so a plan is not moved once made.
struct SheetPlan {
  SheetPlan() = default;
  SheetPlan(const SheetPlan&) = delete;
  SheetPlan& operator=(const SheetPlan&) = delete;

  Road road = Road::Nothing;
  const Grid* old_grid = nullptr;
  const Grid* new_grid = nullptr;
  std::unique_ptr<Grid> old_trimmed, new_trimmed;
  std::uint32_t rows = 0, cols = 0;        // the extents compared (BeyondLimits)
  std::vector<std::uint32_t> changed_rows;  // ChangedRows: the rows and their context
  std::optional<GridView> old_view, new_view;
  std::optional<SheetStructure> structure;
  // The views were built from the grids themselves (no formula carried through other sheets), so
  // the same views can be built again from them.
  bool views_from_grids = false;
};

// Frees the views of a plan on the structure road that can build them again from its grids: a
// sheet planned long before it is told (its readers must be paired first) holds its structure
// alone meanwhile. emit_plan builds them again.
void release_views(SheetPlan& plan);

// Decides how the pair is compared and, on the structure road, finds the structure. Emits
// nothing; adds the warnings of limits and the deadline met on the way.
std::unique_ptr<SheetPlan> plan_grids(EmitContext& ctx, const Grid& old_grid, const Grid& new_grid);

// Emits what the plan holds, formulas judged as the context's names carry them. Formulas whose
// references into other sheets the spreadsheet would have rewritten are judged on the roads that
// compare in place as well.
std::expected<void, DiffError> emit_plan(EmitContext& ctx, SheetPlan& plan);

// Adds the plan's pairing (its structure's, when it moved any line or cut any block) to `out`,
// under the old sheet's name: what references into the sheet from elsewhere are carried by.
void add_pairing(const SheetPlan& plan, std::string_view old_name, formula_carry::SheetPairings& out);

// Compares the grids of one sheet pair and emits its grid operations, all naming `sheet`. The
// grids, configuration and pool are only read. Fails only with a sink error, or with
// LimitsExceeded for a sheet beyond the alignment limits under LimitBehavior::ReturnError
// (nothing emitted then). A time-out or the operation limit ends the pair early, successfully,
// with the controller aborted; operations delivered before an error stay delivered. `names` are
// the sheet's names on both sides and the workbooks' renames: a formula whose references the
// spreadsheet rewrote through the pair's edit (rows and columns inserted, deleted or moved, a
// sheet renamed) is no edit. Without them the sheet is taken to have kept its name `sheet`.
std::expected<void, DiffError> diff_grids(StringId sheet, const Grid& old_grid, const Grid& new_grid,
                                          const DiffConfig& config, const StringPool& pool, DiffSink& sink,
                                          std::uint64_t& op_count, std::vector<std::string>& warnings,
                                          FormulaCache& formula_cache, HardeningController& controller,
                                          formula_carry::SheetNames names = {});

// Whether a comparison `rows` x `cols` large passes the configured alignment limits.
bool beyond_alignment_limits(std::uint32_t rows, std::uint32_t cols, const DiffConfig& config);

// Such a comparison: under LimitBehavior::ReturnError fails with LimitsExceeded and emits
// nothing; under ReturnPartialResult adds the "alignment limits exceeded" warning; then compares
// the grids position by position.
std::expected<void, DiffError> diff_beyond_alignment_limits(EmitContext& ctx, const Grid& old_grid,
                                                            const Grid& new_grid, std::uint32_t rows,
                                                            std::uint32_t cols);

// Whether two grids of equal used extent hold the same cells: cell counts first, then cached row
// signature lists that differ, then cell by cell (false once the deadline has passed).
bool grids_non_blank_cells_equal(const Grid& old_grid, const Grid& new_grid, const Deadline* deadline = nullptr);

// The bytes charged against the memory budget for comparing two grids in full (saturating): per
// grid 68 per row, 620 per column and 16 per stored cell, and 32 per row and column of the larger
// extents. Two fully filled 10-column sheets cost 488 bytes more for each row added to both.
std::uint64_t sheet_memory_estimate(const Grid& old_grid, const Grid& new_grid);

// Builds both views as one fork-join pair on the pool and returns when both exist. Safe to call
// from inside a pool job (the other view is offered to idle workers, or built here when none
// takes it). Each view equals GridView::from_grid_with_config of its grid.
// Under a deadline that passes the views are to be dropped (see GridView::from_grid_with_config).
std::pair<GridView, GridView> build_grid_views_in_parallel(const Grid& old_grid, const Grid& new_grid,
                                                           const DiffConfig& config,
                                                           const Deadline* deadline = nullptr);

}  // namespace engine::grid_diff
}  // namespace quorvane
