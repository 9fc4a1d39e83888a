/*
 * Keeps the exclusions of a RegionMask: excluded rows and columns are stored index by index in
 * hash sets, with the lowest and highest excluded index tracked beside them, while rectangles are
 * kept as a list that is_cell_active scans. Range ends are computed in 64 bits and clamped, so
 * start plus count never wraps around.
 */
#include "core/src/region_mask.hpp"

#include <algorithm>

namespace quorvane {

namespace {

constexpr std::uint64_t kMax = 0xFFFFFFFFull;

// One past the last index of [start, start + count), saturating at 4294967295.
std::uint32_t saturating_end(std::uint32_t start, std::uint32_t count) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{start} + count, kMax));
}

void exclude_range(std::unordered_set<std::uint32_t>& set, std::optional<std::uint32_t>& lo,
                   std::optional<std::uint32_t>& hi, std::uint32_t first, std::uint32_t count) {
  if (count == 0) return;
  // The early return keeps last from wrapping below zero; first 5 and count 3 give end 8 and last
  // 7, so indices 5 to 7 go into the set.
  const std::uint32_t last = saturating_end(first, count) - 1;
  for (std::uint64_t i = first; i <= last; ++i) set.insert(static_cast<std::uint32_t>(i));
  lo = lo ? std::min(*lo, first) : first;
  hi = hi ? std::max(*hi, last) : last;
}

}  // namespace

void RegionMask::exclude_rows(std::uint32_t first, std::uint32_t count) {
  exclude_range(excluded_rows, min_excluded_row, max_excluded_row, first, count);
}

void RegionMask::exclude_cols(std::uint32_t first, std::uint32_t count) {
  exclude_range(excluded_cols, min_excluded_col, max_excluded_col, first, count);
}

void RegionMask::exclude_rect_cells(std::uint32_t row_start, std::uint32_t row_count, std::uint32_t col_start,
                                    std::uint32_t col_count) {
  excluded_rects.push_back({row_start, row_count, col_start, col_count});
}

bool RegionMask::is_cell_active(std::uint32_t row, std::uint32_t col) const {
  if (excluded_rows.contains(row) || excluded_cols.contains(col)) return false;
  for (const auto& r : excluded_rects) {
    // Half-open test on both axes: a rectangle with a zero row or column count matches no cell.
    if (r.row_start <= row && row < saturating_end(r.row_start, r.row_count) && r.col_start <= col &&
        col < saturating_end(r.col_start, r.col_count))
      return false;
  }
  return true;
}

}  // namespace quorvane
