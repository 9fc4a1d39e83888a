#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <random>

#include "core/src/alignment/lap.hpp"
#include "core/src/matching/hungarian.hpp"

namespace quorvane {
namespace {

using Matrix = std::vector<std::vector<std::int64_t>>;
using Assignment = std::vector<std::size_t>;

TEST(SolveAssignment, SmallMatricesAndTieBreaks) {
  struct Case {
    Matrix costs;
    Assignment expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{{42}}, {0}},
      {{{1, 2}, {2, 1}}, {0, 1}},
      {{{5, 1}, {1, 5}}, {1, 0}},
      {{{7, 7}, {7, 7}}, {0, 1}},
      {{{3, 3, 3}, {3, 3, 3}, {3, 3, 3}}, {0, 1, 2}},
      {{{-5, 0}, {0, -5}}, {0, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(alignment::lap::solve_assignment(c.costs, c.costs.size()), c.expected);
  }
}

std::int64_t total(const Matrix& m, const Assignment& a) {
  std::int64_t s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += m[i][a[i]];
  return s;
}

TEST(SolveAssignment, MatchesBruteForceOptimumOnRandomMatrices) {
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 300; ++trial) {
    const std::size_t n = 1 + rng() % 6;
    // A narrow cost range makes ties common, which is where wrong potentials show up.
    Matrix m(n, std::vector<std::int64_t>(n));
    for (auto& row : m)
      for (auto& x : row) x = static_cast<std::int64_t>(rng() % 5) - 1;
    const Assignment a = alignment::lap::solve_assignment(m, n);
    Assignment sorted = a;
    std::sort(sorted.begin(), sorted.end());
    Assignment perm(n);
    std::iota(perm.begin(), perm.end(), 0);
    ASSERT_EQ(sorted, perm) << "not a permutation";
    std::int64_t best = total(m, perm);
    do best = std::min(best, total(m, perm));
    while (std::next_permutation(perm.begin(), perm.end()));
    EXPECT_EQ(total(m, a), best);
  }
}

// The textbook form of the solver, step for step: the production solver defers its potential
// updates and must pick the very same assignment, ties included.
Assignment textbook_solve(const Matrix& c, std::size_t n) {
  const std::int64_t inf = alignment::lap::kInf;
  std::vector<std::int64_t> u(n + 1), v(n + 1), minv(n + 1);
  std::vector<std::size_t> p(n + 1), way(n + 1);
  std::vector<char> used(n + 1);
  for (std::size_t i = 1; i <= n; ++i) {
    p[0] = i;
    std::size_t j0 = 0;
    std::fill(minv.begin(), minv.end(), inf);
    std::fill(used.begin(), used.end(), 0);
    do {
      used[j0] = 1;
      const std::size_t i0 = p[j0];
      std::int64_t delta = inf;
      std::size_t j1 = 0;
      for (std::size_t j = 1; j <= n; ++j) {
        if (used[j]) continue;
        const std::int64_t cur = c[i0 - 1][j - 1] - u[i0] - v[j];
        if (cur < minv[j]) minv[j] = cur, way[j] = j0;
        if (minv[j] < delta) delta = minv[j], j1 = j;
      }
      for (std::size_t j = 0; j <= n; ++j) {
        if (used[j])
          u[p[j]] += delta, v[j] -= delta;
        else
          minv[j] -= delta;
      }
      j0 = j1;
    } while (p[j0] != 0);
    do {
      const std::size_t j1 = way[j0];
      p[j0] = p[j1];
      j0 = j1;
    } while (j0 != 0);
  }
  Assignment a(n);
  for (std::size_t j = 1; j <= n; ++j)
    if (p[j] != 0) a[p[j] - 1] = j - 1;
  return a;
}

TEST(SolveAssignment, SameChoiceAsTextbookStepsAmongTies) {
  std::mt19937_64 rng(99);
  for (int trial = 0; trial < 400; ++trial) {
    const std::size_t n = 1 + rng() % 40;
    const std::int64_t spread = 1 + static_cast<std::int64_t>(rng() % 4) * 500;
    Matrix m(n, std::vector<std::int64_t>(n, 1000));
    for (auto& row : m)
      for (auto& x : row)
        if (rng() % 3 == 0) x = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(spread)) - spread / 4;
    ASSERT_EQ(alignment::lap::solve_assignment(m, n), textbook_solve(m, n)) << "trial " << trial;
  }
}

// The sparse form must pick what the dense solver picks on the written-out matrix, ties included:
// the move search relies on it. Costs are drawn from a few values (some equal to the filler) so
// most steps meet ties; densities run from empty rows to full ones, and some rows are left out.
TEST(SolveAssignmentSparse, SameAssignmentAsDenseMatrix) {
  using alignment::lap::SparseEntry;
  std::mt19937_64 rng(2024);
  const std::uint64_t trials = 3000;
  for (std::uint64_t trial = 0; trial < trials; ++trial) {
    const std::size_t n = 1 + rng() % 40;
    const std::int64_t fills[] = {1000, 0, -7, 3};
    const std::int64_t fill = fills[rng() % 4];
    const std::int64_t values[] = {0, 1, 50, 999, 1000, -7, fill, fill - 1};
    const std::uint64_t density = rng() % 6;  // out of 5: 0 gives all-filler rows, 5 full ones
    const std::size_t given_rows = rng() % 4 == 0 ? rng() % (n + 1) : n;
    std::vector<std::vector<SparseEntry>> rows(given_rows);
    Matrix dense(n, std::vector<std::int64_t>(n, fill));
    for (std::size_t i = 0; i < given_rows; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        if (rng() % 5 >= density) continue;
        const std::int64_t c = values[rng() % std::size(values)];
        rows[i].push_back({j, c});
        dense[i][j] = c;
      }
    }
    ASSERT_EQ(alignment::lap::solve_assignment_sparse(rows, n, fill), alignment::lap::solve_assignment(dense, n))
        << "trial " << trial << " n " << n;
  }
}

TEST(SolveAssignmentSparse, ManySourcesPerDestination) {
  // The move search's worst shape: several sources share each destination at cost 0.
  for (const std::size_t n : {1u, 5u, 12u, 37u, 60u}) {
    std::vector<std::vector<alignment::lap::SparseEntry>> rows(n);
    Matrix dense(n, std::vector<std::int64_t>(n, 1000));
    for (std::size_t i = 0; i < n; ++i) {
      rows[i].push_back({i / 5, 0});
      dense[i][i / 5] = 0;
    }
    EXPECT_EQ(alignment::lap::solve_assignment_sparse(rows, n, 1000), alignment::lap::solve_assignment(dense, n))
        << "n " << n;
  }
  EXPECT_TRUE(alignment::lap::solve_assignment_sparse({}, 0, 1000).empty());
}

TEST(SolveRectangular, PadsWithFill) {
  struct Case {
    Matrix rows;
    std::int64_t fill;
    Assignment expected;
  };
  const Case cases[] = {
      {{}, 5, {}},
      {{{}}, 5, {0}},
      {{{3, 1, 2}}, 10, {1, 0, 2}},
      {{{4}, {1}, {9}}, 100, {1, 0, 2}},
      // Ragged rows: the missing entries of row 0 cost fill.
      {{{9}, {1, 1}}, 0, {1, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matching::hungarian::solve_rectangular(c.rows, c.fill), c.expected);
  }
}

}  // namespace
}  // namespace quorvane
