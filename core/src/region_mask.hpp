// RegionMask: which rows, columns and rectangles of one grid a reported move has already
// explained, so that later steps of the same sheet comparison look only at what is left.
// Exclusions only accumulate; nothing removes one.
#pragma once
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace quorvane {

struct ExcludedRect {
  std::uint32_t row_start = 0;
  std::uint32_t row_count = 0;
  std::uint32_t col_start = 0;
  std::uint32_t col_count = 0;
};

class RegionMask {
 public:
  RegionMask(std::uint32_t nrows, std::uint32_t ncols) : nrows(nrows), ncols(ncols) {}

  void exclude_rows(std::uint32_t first, std::uint32_t count);
  void exclude_cols(std::uint32_t first, std::uint32_t count);
  void exclude_rect_cells(std::uint32_t row_start, std::uint32_t row_count, std::uint32_t col_start,
                          std::uint32_t col_count);

  bool is_row_active(std::uint32_t row) const { return !excluded_rows.contains(row); }
  bool is_col_active(std::uint32_t col) const { return !excluded_cols.contains(col); }
  bool is_cell_active(std::uint32_t row, std::uint32_t col) const;
  // No excluded row, column or rectangle.
  bool is_empty() const { return excluded_rows.empty() && excluded_cols.empty() && excluded_rects.empty(); }

  std::vector<ExcludedRect> excluded_rects;
  std::optional<std::uint32_t> min_excluded_row, max_excluded_row;
  std::optional<std::uint32_t> min_excluded_col, max_excluded_col;
  std::unordered_set<std::uint32_t> excluded_rows;
  std::unordered_set<std::uint32_t> excluded_cols;
  std::uint32_t nrows;
  std::uint32_t ncols;
};

}  // namespace quorvane
