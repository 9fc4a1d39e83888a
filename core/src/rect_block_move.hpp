// Detects one rectangle of cells moved to another place of a same-sized sheet, everything else
// unchanged. Candidates come from the runs of differing row and column positions; every cell of
// a reported move is verified in the two grids. An empty result means "not exactly one such move".
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/src/config.hpp"
#include "core/src/diff.hpp"
#include "core/src/grid_view.hpp"

namespace quorvane {

struct RectBlockMove {
  std::uint32_t src_start_row = 0;
  std::uint32_t src_row_count = 0;
  std::uint32_t src_start_col = 0;
  std::uint32_t src_col_count = 0;
  std::uint32_t dst_start_row = 0;
  std::uint32_t dst_start_col = 0;
  std::optional<std::uint64_t> block_hash;
  friend bool operator==(const RectBlockMove&, const RectBlockMove&) = default;
};

namespace rect_block_move {

// The cells a rectangle covers, at either place.
inline std::uint64_t area(const RectBlockMove& m) { return std::uint64_t{m.src_row_count} * m.src_col_count; }

// The operation that reports the move on `sheet`.
inline DiffOp moved_op(StringId sheet, const RectBlockMove& m) {
  return DiffOp::BlockMovedRect{sheet,           m.src_start_row, m.src_row_count, m.src_start_col,
                                m.src_col_count, m.dst_start_row, m.dst_start_col, m.block_hash};
}

// An inclusive run of positions.
struct Run {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint32_t length() const { return last - first + 1; }
  friend bool operator==(const Run&, const Run&) = default;
};
using RunPair = std::pair<Run, Run>;  // A (lower) and B; equal when the positions form one run

std::optional<RectBlockMove> detect_exact_rect_block_move_from_views(const GridView& old_view, const GridView& new_view,
                                                                     const DiffConfig& config);
// Builds both views first; nothing once the deadline (if any) has passed.
std::optional<RectBlockMove> detect_exact_rect_block_move(const Grid& old_grid, const Grid& new_grid,
                                                          const DiffConfig& config, const Deadline* deadline = nullptr);

std::optional<RunPair> split_into_two_runs(std::vector<std::uint32_t> positions);
// Cells of the inclusive rectangle that differ between the grids, saturating at 2^32 - 1.
std::uint32_t count_mismatched_cells(const Grid& old_grid, const Grid& new_grid, std::uint32_t first_row,
                                     std::uint32_t last_row, std::uint32_t first_col, std::uint32_t last_col);
bool check_rect_move_signatures(const GridView& old_view, const GridView& new_view,
                                const HashStats<RowSignature>& row_stats, const HashStats<ColSignature>& col_stats,
                                const RunPair& row_runs, const RunPair& col_runs);
// Source runs first in each pair, destination second.
std::optional<RectBlockMove> verify_rect_move(const Grid& old_grid, const Grid& new_grid, const RunPair& row_runs,
                                              const RunPair& col_runs);

}  // namespace rect_block_move
}  // namespace quorvane
