// Column-side answers for the grid diff: one block of columns moved unchanged (columns compared
// by a content hash that ignores the order of cells within a column), one column inserted or
// deleted, and the anchor-based alignment of the columns, accepted only when it explains the
// change. An empty result means "not this situation", never an error.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "core/src/alignment/records.hpp"
#include "core/src/config.hpp"
#include "core/src/grid_view.hpp"

namespace quorvane {

struct ColumnBlockMove {
  std::uint32_t src_start_col = 0;
  std::uint32_t dst_start_col = 0;
  std::uint32_t col_count = 0;
  friend bool operator==(const ColumnBlockMove&, const ColumnBlockMove&) = default;
};

namespace column_alignment {

// One order-free 128-bit hash per column of the grid.
std::vector<u128> column_content_hashes(const Grid& grid);

std::optional<ColumnBlockMove> detect_exact_column_block_move_from_views(const GridView& old_view,
                                                                         const GridView& new_view,
                                                                         const DiffConfig& config);
// Builds both views first; nothing once the deadline (if any) has passed.
std::optional<ColumnBlockMove> detect_exact_column_block_move(const Grid& old_grid, const Grid& new_grid,
                                                              const DiffConfig& config,
                                                              const Deadline* deadline = nullptr);
std::optional<alignment::AmrAlignment> align_single_column_change_from_views(const GridView& old_view,
                                                                             const GridView& new_view,
                                                                             const DiffConfig& config);
// Nothing once the deadline (if any) has passed (the aligner polls it).
std::optional<alignment::AmrAlignment> align_columns_amr_from_views(const GridView& old_view, const GridView& new_view,
                                                                    const DiffConfig& config,
                                                                    const Deadline* deadline = nullptr);

}  // namespace column_alignment
}  // namespace quorvane
