// Minimum-cost perfect assignment on a square matrix of signed 64-bit costs: the Hungarian
// algorithm with row and column potentials and shortest augmenting paths, O(n^3), exact integer
// arithmetic. Ties are broken by strict comparisons in ascending column order, so the result is
// a pure function of the matrix. Costs (and potential-adjusted costs) must stay well below kInf.
// A matrix that is mostly one value can be given as its few other entries per row: the solve
// is the same, step for step, in O(n + entries) memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/support/deadline.hpp"

namespace quorvane::alignment::lap {

inline constexpr std::int64_t kInf = (std::int64_t{1} << 61) - 1;

// costs holds n rows of at least n entries each (a shorter row stops the process: that is a
// caller's fault). Entry i of the result is the column assigned to row i; n = 0 gives {}.
// Both solvers poll the deadline, if one is given, and stop once it has passed; the result is
// then a list of n columns that need not be an assignment, for the caller to drop.
std::vector<std::size_t> solve_assignment(std::span<const std::vector<std::int64_t>> costs, std::size_t n,
                                          const Deadline* deadline = nullptr);

struct SparseEntry {
  std::size_t column;
  std::int64_t cost;
};

// The n x n matrix whose entries are fill except those listed: rows (at most n) holds each row's
// entries in strictly ascending column order, all below n; rows past rows.size() are all fill. Gives exactly
// what solve_assignment gives on that matrix written out densely. More than n rows, or unsorted,
// repeated or out-of-range columns, stop the process (a caller's fault).
std::vector<std::size_t> solve_assignment_sparse(std::span<const std::vector<SparseEntry>> rows, std::size_t n,
                                                 std::int64_t fill, const Deadline* deadline = nullptr);

}  // namespace quorvane::alignment::lap
