// The per-sheet grid diff. For now it holds the side-by-side build of the old and new grid
// views on the data-parallel pool, which the rest of the sheet diff works from.
#pragma once
#include <utility>

#include "core/src/config.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/workbook.hpp"

namespace quorvane::engine::grid_diff {

// Builds both views as one fork-join pair on the pool and returns when both exist. Safe to call
// from inside a pool job (the other view is offered to idle workers, or built here when none
// takes it). Each view equals GridView::from_grid_with_config of its grid.
std::pair<GridView, GridView> build_grid_views_in_parallel(const Grid& old_grid, const Grid& new_grid,
                                                           const DiffConfig& config);

}  // namespace quorvane::engine::grid_diff
