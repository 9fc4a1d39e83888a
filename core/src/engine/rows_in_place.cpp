#include "core/src/engine/rows_in_place.hpp"

#include <vector>

#include "core/src/engine/grid_primitives.hpp"
#include "core/src/engine/line_match.hpp"

namespace quorvane::engine::rows_in_place {

using axis_pairing::kUnpaired;

void keep_rows_in_place_when_no_dearer(AxisPairing& rows, const GridView& old_view, const GridView& new_view,
                                       const AxisPairing& cols, std::span<const std::uint32_t> new_kept,
                                       std::span<const u128> old_digests, std::span<const u128> new_digests,
                                       WorkBudget& cells) {
  const std::size_t n = rows.old_to_new.size();
  if (n != rows.new_to_old.size()) return;
  std::vector<std::uint32_t> off_place;
  for (std::uint32_t i = 0; i < n; ++i)
    if (rows.old_to_new[i] != i) off_place.push_back(i);
  if (off_place.empty() && rows.moves.empty()) return;
  // Each row off its place is walked against its partner and against the row at its place.
  std::uint64_t walked = 0;
  for (const std::uint32_t i : off_place) {
    const std::uint32_t j = rows.old_to_new[i];
    walked +=
        2 * old_view.rows[i].size() + new_view.rows[i].size() + (j == kUnpaired ? 0 : new_view.rows[j].size()) + 1;
  }
  if (!cells.spend(walked)) return;
  // Cells that differ between two rows over the paired columns: each an edit, or a cell of one
  // row alone.
  std::vector<RowCell> old_cells, new_cells;
  const auto cells_apart = [&](std::uint32_t o, std::uint32_t r) {
    line_match::paired_cells(old_view.rows[o], cols.old_to_new, old_cells);
    line_match::paired_cells(new_view.rows[r], new_kept, new_cells);
    std::uint64_t apart = 0;
    std::size_t i = 0, j = 0;
    while (i < old_cells.size() || j < new_cells.size()) {
      const std::uint32_t a = i < old_cells.size() ? old_cells[i].col : kUnpaired;
      const std::uint32_t b = j < new_cells.size() ? new_cells[j].col : kUnpaired;
      const Cell* x = a <= b ? old_cells[i++].cell : nullptr;
      const Cell* y = b <= a ? new_cells[j++].cell : nullptr;
      apart += !grid_primitives::cells_content_equal(x, y);
    }
    return apart;
  };
  // Rows of one digest hold the same cells: none apart. Rows shifted by a line added or removed
  // are mostly paired equal, and in place differ throughout: the count in place passes the one
  // as paired within a few of them, and the rest is not walked.
  std::uint64_t as_paired = rows.moves.size(), kept = 0;
  for (const std::uint32_t i : off_place) {
    const std::uint32_t j = rows.old_to_new[i];
    as_paired += j == kUnpaired ? 1 : old_digests[i] == new_digests[j] ? 0 : cells_apart(i, j);
    as_paired += rows.new_to_old[i] == kUnpaired;
  }
  for (const std::uint32_t i : off_place)
    if ((kept += old_digests[i] == new_digests[i] ? 0 : cells_apart(i, i)) > as_paired) return;
  rows = axis_pairing::by_position(n, n);
  for (std::uint32_t i = 0; i < n; ++i) rows.equal += old_digests[i] == new_digests[i];
}

}  // namespace quorvane::engine::rows_in_place
