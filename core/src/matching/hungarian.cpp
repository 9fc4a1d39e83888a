/*
 * Pads ragged cost rows into an n-by-n matrix filled with the fill cost, then hands that matrix to
 * the alignment::lap assignment solver.
 */
#include "core/src/matching/hungarian.hpp"

#include <algorithm>

#include "core/src/alignment/lap.hpp"

namespace quorvane::matching::hungarian {

std::vector<std::size_t> solve_rectangular(std::span<const std::vector<std::int64_t>> cost_rows, std::int64_t fill,
                                           const Deadline* deadline) {
  std::size_t n = cost_rows.size();
  // n covers both the row count and the widest row, so two rows of lengths 1 and 3 give n = 3.
  for (const auto& row : cost_rows) n = std::max(n, row.size());
  if (n == 0) return {};
  std::vector<std::vector<std::int64_t>> square(n, std::vector<std::int64_t>(n, fill));
  for (std::size_t i = 0; i < cost_rows.size(); ++i) {
    std::copy(cost_rows[i].begin(), cost_rows[i].end(), square[i].begin());
  }
  return alignment::lap::solve_assignment(square, n, deadline);
}

}  // namespace quorvane::matching::hungarian
