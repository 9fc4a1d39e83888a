// The cells the steps of the rectangle search look at: a cell of a view at any index (none
// outside its grid, negative indices included), and the old cell the pairings put at a new
// position. Shared by the search, the weighing of what it found and the taking of it; each a
// look-up in the grid, or among the cells of the view's row when the grid is stored sparse.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/grid_view.hpp"

namespace quorvane::engine::rect_cells {

// Sparse storage is a hash map, whose look-up (a seeded hash and a node chased) costs more than a
// search among the few cells of the view's row: the search takes those.
inline const Cell* cell_at(const GridView& v, std::int64_t r, std::int64_t c) {
  if (r < 0 || c < 0 || r >= std::int64_t{v.grid->nrows} || c >= std::int64_t{v.grid->ncols}) return nullptr;
  const auto row = static_cast<std::uint32_t>(r), col = static_cast<std::uint32_t>(c);
  if (v.grid->storage.is_dense() || row >= v.rows.size()) return v.grid->get(row, col);
  const RowView cells = v.rows[row];
  const auto it =
      std::lower_bound(cells.begin(), cells.end(), col, [](const RowCell& x, std::uint32_t k) { return x.col < k; });
  return it != cells.end() && it->col == col ? it->cell : nullptr;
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
