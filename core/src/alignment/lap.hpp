// Minimum-cost perfect assignment on a square matrix of signed 64-bit costs: the Hungarian
// algorithm with row and column potentials and shortest augmenting paths, O(n^3), exact integer
// arithmetic. Ties are broken by strict comparisons in ascending column order, so the result is
// a pure function of the matrix. Costs (and potential-adjusted costs) must stay well below kInf.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvane::alignment::lap {

inline constexpr std::int64_t kInf = (std::int64_t{1} << 61) - 1;

// costs holds n rows of at least n entries each (a shorter row stops the process: that is a
// caller's fault). Entry i of the result is the column assigned to row i; n = 0 gives {}.
std::vector<std::size_t> solve_assignment(std::span<const std::vector<std::int64_t>> costs, std::size_t n);

}  // namespace quorvane::alignment::lap
