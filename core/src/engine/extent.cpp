#include "core/src/engine/extent.hpp"

#include "core/src/engine/rect_index.hpp"

namespace quorvane::engine::extent {

namespace {

// The first of the trailing unpaired indices of a side (its size when its last index is paired).
std::uint32_t trailing_from(const std::vector<std::uint32_t>& partner) {
  std::uint32_t from = static_cast<std::uint32_t>(partner.size());
  while (from > 0 && partner[from - 1] == axis_pairing::kUnpaired) --from;
  return from;
}

}  // namespace

void mark_extent(AxisPairing& rows, AxisPairing& cols, std::span<const RectBlockMove> rects, const GridView& view,
                 bool old_side, SheetBudget& budget) {
  const std::vector<std::uint32_t>& row_partner = old_side ? rows.old_to_new : rows.new_to_old;
  const std::vector<std::uint32_t>& col_partner = old_side ? cols.old_to_new : cols.new_to_old;
  const std::uint32_t row_from = trailing_from(row_partner), col_from = trailing_from(col_partner);
  bool rows_ok = row_from < row_partner.size(), cols_ok = col_from < col_partner.size();
  if (!rows_ok && !cols_ok) return;
  const RectIndex index(rects, old_side, static_cast<std::uint32_t>(view.rows.size()));
  bool rows_used = false, cols_used = false;
  for (std::uint32_t r = 0; r < view.rows.size() && (rows_ok || cols_ok); ++r) {
    if (!budget.cells.spend(view.rows[r].size() + 1)) return;
    for (const RowCell& c : view.rows[r]) {
      if (r < row_from && c.col < col_from) continue;
      const bool moved = index.contains(r, c.col);
      if (r >= row_from) {
        rows_used = rows_used || moved;
        rows_ok = rows_ok && moved;
      }
      if (c.col >= col_from) {
        cols_used = cols_used || moved;
        cols_ok = cols_ok && moved;
      }
    }
  }
  if (rows_ok && rows_used) (old_side ? rows.old_extent_from : rows.new_extent_from) = row_from;
  if (cols_ok && cols_used) (old_side ? cols.old_extent_from : cols.new_extent_from) = col_from;
}

}  // namespace quorvane::engine::extent
