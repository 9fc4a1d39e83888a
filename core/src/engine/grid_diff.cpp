#include "core/src/engine/grid_diff.hpp"

#include <optional>

#include "core/src/support/parallel.hpp"

namespace quorvane::engine::grid_diff {

std::pair<GridView, GridView> build_grid_views_in_parallel(const Grid& old_grid, const Grid& new_grid,
                                                           const DiffConfig& config) {
  std::optional<GridView> old_view, new_view;
  parallel::join([&] { old_view.emplace(GridView::from_grid_with_config(old_grid, config)); },
                 [&] { new_view.emplace(GridView::from_grid_with_config(new_grid, config)); });
  return {std::move(*old_view), std::move(*new_view)};
}

}  // namespace quorvane::engine::grid_diff
