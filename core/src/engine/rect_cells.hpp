// The cells the steps of the rectangle search look at: a cell of a view at any index (none
// outside its grid, negative indices included), and the old cell the pairings put at a new
// position. Shared by the search, the weighing of what it found and the taking of it; each a
// look-up in the grid.
#pragma once

#include <cstdint>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/grid_view.hpp"

namespace quorvane::engine::rect_cells {

inline const Cell* cell_at(const GridView& v, std::int64_t r, std::int64_t c) {
  return r >= 0 && c >= 0 && r < std::int64_t{v.grid->nrows} && c < std::int64_t{v.grid->ncols}
             ? v.grid->get(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c))
             : nullptr;
}

// What the pairings put at a new position: the old cell of its paired row and column.
inline const Cell* expected_cell(const GridView& old_view, const AxisPairing& rows, const AxisPairing& cols,
                                 std::uint64_t r, std::uint64_t c) {
  if (r >= rows.new_to_old.size() || c >= cols.new_to_old.size()) return nullptr;
  const std::uint32_t o = rows.new_to_old[r], oc = cols.new_to_old[c];
  return o == axis_pairing::kUnpaired || oc == axis_pairing::kUnpaired ? nullptr : cell_at(old_view, o, oc);
}

inline bool filled(const Cell* c) { return c != nullptr && !c->is_empty(); }

}  // namespace quorvane::engine::rect_cells
