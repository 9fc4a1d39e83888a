// The per-sheet grid diff: the one road of a grid operation to the sink (emit_op), the
// side-by-side build of the two grid views, and the preflight that tells the driver what two
// large sheets of equal size look like before any view is built. The preflight only reads the
// grids, and its answer never depends on hash seeds.
#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/config.hpp"
#include "core/src/diff.hpp"
#include "core/src/engine/hardening.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/workbook.hpp"

namespace quorvane {

// What the preflight advises for a sheet pair.
struct PreflightDecision {
  struct RunFull {
    friend bool operator==(const RunFull&, const RunFull&) = default;
  };
  // Only these rows differ (ascending, no duplicates).
  struct NearIdentical {
    std::vector<std::uint32_t> changed_rows;
    friend bool operator==(const NearIdentical&, const NearIdentical&) = default;
  };
  struct Dissimilar {
    friend bool operator==(const Dissimilar&, const Dissimilar&) = default;
  };
  std::variant<RunFull, NearIdentical, Dissimilar> decision;
  friend bool operator==(const PreflightDecision&, const PreflightDecision&) = default;
};

namespace engine::grid_diff {

// Drops the operation once the controller is aborted or the operation limit is reached (the
// check adds its warning); otherwise hands it to the sink and counts it. A sink error is
// returned unchanged and leaves the count alone.
std::expected<void, DiffError> emit_op(EmitContext& ctx, DiffOp op);

// Builds both views as one fork-join pair on the pool and returns when both exist. Safe to call
// from inside a pool job (the other view is offered to idle workers, or built here when none
// takes it). Each view equals GridView::from_grid_with_config of its grid.
std::pair<GridView, GridView> build_grid_views_in_parallel(const Grid& old_grid, const Grid& new_grid,
                                                           const DiffConfig& config);

// Decides only for equal-sized sheets of at least preflight_min_rows rows; RunFull otherwise.
// Well-filled sheets are scanned cell by cell up to the first near_identical_max_changed_rows + 1
// changed rows; sparser ones are judged on their row signatures.
PreflightDecision preflight_decision_from_grids(const Grid& old_grid, const Grid& new_grid, const DiffConfig& config);

// One signature per row in row order: the grid's cached list when present, otherwise computed
// (a sparse grid in one pass over its stored cells).
std::vector<RowSignature> grid_row_signatures(const Grid& grid);

// Every index below the shorter list's length whose two signatures differ, ascending.
std::vector<std::uint32_t> changed_row_positions(std::span<const RowSignature> old_signatures,
                                                 std::span<const RowSignature> new_signatures);

}  // namespace engine::grid_diff
}  // namespace quorvane
