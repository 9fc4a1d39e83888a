#include "core/src/alignment/lap.hpp"

#include <algorithm>

#include "core/src/support/internal_error.hpp"

namespace quorvane::alignment::lap {

namespace {

// Reads one dense row; columns are 1-based as in the solver.
class DenseRow {
 public:
  explicit DenseRow(const std::vector<std::int64_t>& row) : row_(row.data()) {}
  std::int64_t cost(std::size_t j) { return row_[j - 1]; }

 private:
  const std::int64_t* row_;
};

// Reads one sparse row; the solver asks for columns in ascending order within a step, so a
// forward cursor finds each listed entry without a search.
class SparseRow {
 public:
  SparseRow(const std::vector<SparseEntry>* row, std::int64_t fill)
      : at_(row ? row->data() : nullptr), end_(row ? row->data() + row->size() : nullptr), fill_(fill) {}
  std::int64_t cost(std::size_t j) {
    while (at_ != end_ && at_->column < j - 1) ++at_;
    return at_ != end_ && at_->column == j - 1 ? at_->cost : fill_;
  }

 private:
  const SparseEntry* at_;
  const SparseEntry* end_;
  std::int64_t fill_;
};

// open_row(i) gives a reader of row i (0-based) positioned before its first column.
template <class OpenRow>
std::vector<std::size_t> solve(std::size_t n, OpenRow open_row, const Deadline* deadline) {
  // Index 0 of every list is a sentinel; rows and columns are numbered 1..n.
  //
  // Two exact rewrites keep each step of a row's search proportional to the columns not yet in
  // its tree, which is what large move searches need:
  // - minv of every unused column would drop by delta each step; instead the sum of deltas so far
  //   (shift) is added to the stored values once, so stored - shift is the textbook minv;
  // - u and v of the tree's columns would rise and fall by delta each step; instead each column
  //   records the shift at which it joined, and the sums are applied when the search ends. No
  //   step reads a tree row's u or a tree column's v before then.
  // The unused columns stay in ascending order, so ties go to the lowest column as before.
  std::vector<std::int64_t> u(n + 1, 0), v(n + 1, 0);
  std::vector<std::size_t> p(n + 1, 0), way(n + 1, 0);
  std::vector<std::int64_t> minv(n + 1);    // stored: textbook minv + shift
  std::vector<std::int64_t> joined(n + 1);  // shift when the column joined the tree
  std::vector<std::size_t> tree;            // columns of the tree, in joining order
  std::vector<std::size_t> unused;          // columns outside the tree, ascending
  tree.reserve(n + 1);
  unused.reserve(n);
  // Each step scans up to n columns; a few dozen steps between clock readings keep the stop
  // prompt on large matrices and the clock out of the way on small ones.
  DeadlinePoll poll(deadline, 64);

  for (std::size_t i = 1; i <= n; ++i) {
    p[0] = i;
    std::size_t j0 = 0;
    std::int64_t shift = 0;
    std::fill(minv.begin(), minv.end(), kInf);
    tree.clear();
    unused.resize(n);
    for (std::size_t j = 0; j < n; ++j) unused[j] = j + 1;
    do {
      if (poll.tick()) return std::vector<std::size_t>(n, 0);
      tree.push_back(j0);
      joined[j0] = shift;
      const std::size_t i0 = p[j0];
      auto row = open_row(i0 - 1);
      const std::int64_t ui0 = u[i0];
      std::int64_t best = kInf + shift;  // stored form of delta = kInf
      std::size_t j1 = 0;
      std::size_t kept = 0;
      for (const std::size_t j : unused) {
        if (j == j0) continue;  // joined the tree this step
        unused[kept++] = j;
        const std::int64_t cur = row.cost(j) - (ui0 + v[j]) + shift;
        if (cur < minv[j]) {
          minv[j] = cur;
          way[j] = j0;
        }
        if (minv[j] < best) {
          best = minv[j];
          j1 = j;
        }
      }
      unused.resize(kept);
      shift = best;  // shift += delta, delta = best - shift
      j0 = j1;
    } while (p[j0] != 0);
    for (const std::size_t j : tree) {
      const std::int64_t total = shift - joined[j];
      u[p[j]] += total;
      v[j] -= total;
    }
    do {
      const std::size_t j1 = way[j0];
      p[j0] = p[j1];
      j0 = j1;
    } while (j0 != 0);
  }

  std::vector<std::size_t> assignment(n, 0);
  for (std::size_t j = 1; j <= n; ++j) {
    if (p[j] != 0) assignment[p[j] - 1] = j - 1;
  }
  return assignment;
}

}  // namespace

std::vector<std::size_t> solve_assignment(std::span<const std::vector<std::int64_t>> costs, std::size_t n,
                                          const Deadline* deadline) {
  if (n == 0) return {};
  if (costs.size() < n) internal_error("solve_assignment: fewer cost rows than n");
  for (std::size_t i = 0; i < n; ++i) {
    if (costs[i].size() < n) internal_error("solve_assignment: cost row shorter than n");
  }
  return solve(
      n, [&](std::size_t i) { return DenseRow(costs[i]); }, deadline);
}

std::vector<std::size_t> solve_assignment_sparse(std::span<const std::vector<SparseEntry>> rows, std::size_t n,
                                                 std::int64_t fill, const Deadline* deadline) {
  if (n == 0) return {};
  if (rows.size() > n) internal_error("solve_assignment_sparse: more rows than n");
  for (const auto& row : rows) {
    for (std::size_t e = 0; e < row.size(); ++e) {
      if (row[e].column >= n) internal_error("solve_assignment_sparse: column out of range");
      if (e > 0 && row[e].column <= row[e - 1].column)
        internal_error("solve_assignment_sparse: columns not strictly ascending");
    }
  }
  return solve(
      n, [&](std::size_t i) { return SparseRow(i < rows.size() ? &rows[i] : nullptr, fill); }, deadline);
}

}  // namespace quorvane::alignment::lap
