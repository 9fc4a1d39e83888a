#include "alignment/lap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "matching/hungarian.hpp"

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
