#include "alignment/lap.hpp"

#include "internal_error.hpp"

namespace quorvane::alignment::lap {

std::vector<std::size_t> solve_assignment(std::span<const std::vector<std::int64_t>> costs, std::size_t n) {
  if (n == 0) return {};
  if (costs.size() < n) internal_error("solve_assignment: fewer cost rows than n");
  for (std::size_t i = 0; i < n; ++i) {
    if (costs[i].size() < n) internal_error("solve_assignment: cost row shorter than n");
  }

  // Index 0 of every list is a sentinel; rows and columns are numbered 1..n.
  std::vector<std::int64_t> u(n + 1, 0), v(n + 1, 0);
  std::vector<std::size_t> p(n + 1, 0), way(n + 1, 0);
  std::vector<std::int64_t> minv(n + 1);
  std::vector<char> used(n + 1);

  for (std::size_t i = 1; i <= n; ++i) {
    p[0] = i;
    std::size_t j0 = 0;
    std::fill(minv.begin(), minv.end(), kInf);
    std::fill(used.begin(), used.end(), 0);
    do {
      used[j0] = 1;
      const std::size_t i0 = p[j0];
      const std::int64_t* row = costs[i0 - 1].data();
      std::int64_t delta = kInf;
      std::size_t j1 = 0;
      for (std::size_t j = 1; j <= n; ++j) {
        if (used[j]) continue;
        const std::int64_t cur = row[j - 1] - (u[i0] + v[j]);
        if (cur < minv[j]) {
          minv[j] = cur;
          way[j] = j0;
        }
        if (minv[j] < delta) {
          delta = minv[j];
          j1 = j;
        }
      }
      for (std::size_t j = 0; j <= n; ++j) {
        if (used[j]) {
          u[p[j]] += delta;
          v[j] -= delta;
        } else {
          minv[j] -= delta;
        }
      }
      j0 = j1;
    } while (p[j0] != 0);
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

}  // namespace quorvane::alignment::lap
