#include "core/src/m_ast_diff/apted.hpp"

#include <vector>

namespace quorvane::m_ast_diff::apted {
namespace {

// Lower cost; then fewer updates; then fewer insertions plus deletions.
bool better(const TreeEditCounts& a, const TreeEditCounts& b) {
  if (a.cost != b.cost) return a.cost < b.cost;
  if (a.updated != b.updated) return a.updated < b.updated;
  return a.inserted + a.deleted < b.inserted + b.deleted;
}

TreeEditCounts plus(TreeEditCounts a, const TreeEditCounts& b) {
  a.cost += b.cost;
  a.inserted += b.inserted;
  a.deleted += b.deleted;
  a.updated += b.updated;
  return a;
}

// Nodes grouped by depth: only pairs at equal depth are ever compared (children of a matched
// pair are one level further down on both sides).
struct Levels {
  std::vector<std::uint32_t> depth;
  std::vector<std::uint32_t> rank;                // position of a node within its level
  std::vector<std::vector<std::uint32_t>> nodes;  // per level, ascending

  explicit Levels(const TedTree& t) : depth(t.labels.size()), rank(t.labels.size()) {
    for (std::uint32_t i = 0; i < t.labels.size(); ++i) {
      if (nodes.size() <= depth[i]) nodes.resize(depth[i] + 1);
      rank[i] = static_cast<std::uint32_t>(nodes[depth[i]].size());
      nodes[depth[i]].push_back(i);
      for_each_child(t.sizes, i, [&](std::uint32_t c) { depth[c] = depth[i] + 1; });
    }
  }
};

}  // namespace

TreeEditCounts tree_edit_distance(const TedTree& old_tree, const TedTree& new_tree) {
  const auto n = static_cast<std::uint32_t>(old_tree.labels.size());
  const auto m = static_cast<std::uint32_t>(new_tree.labels.size());
  if (n == 0) return TreeEditCounts{m, m, 0, 0};
  if (m == 0) return TreeEditCounts{n, 0, n, 0};

  const Levels a(old_tree);
  const Levels b(new_tree);
  const std::size_t level_count = std::min(a.nodes.size(), b.nodes.size());
  // The distance of every equal-depth pair, deepest level first, so that a pair's children are
  // known when the pair is computed.
  std::vector<std::vector<TreeEditCounts>> memo(level_count);
  std::vector<std::uint32_t> ka;
  std::vector<std::uint32_t> kb;
  std::vector<TreeEditCounts> table;
  for (std::size_t d = level_count; d-- > 0;) {
    const auto& olds = a.nodes[d];
    const auto& news = b.nodes[d];
    memo[d].resize(olds.size() * news.size());
    for (std::uint32_t i : olds) {
      ka.clear();
      for_each_child(old_tree.sizes, i, [&](std::uint32_t c) { ka.push_back(c); });
      for (std::uint32_t j : news) {
        kb.clear();
        for_each_child(new_tree.sizes, j, [&](std::uint32_t c) { kb.push_back(c); });
        const std::size_t p = ka.size();
        const std::size_t q = kb.size();
        const std::size_t w = q + 1;
        table.assign((p + 1) * w, TreeEditCounts{});
        for (std::size_t k = 1; k <= p; ++k) {
          const std::uint32_t s = old_tree.sizes[ka[k - 1]];
          table[k * w] = plus(table[(k - 1) * w], TreeEditCounts{s, 0, s, 0});
        }
        for (std::size_t l = 1; l <= q; ++l) {
          const std::uint32_t s = new_tree.sizes[kb[l - 1]];
          table[l] = plus(table[l - 1], TreeEditCounts{s, s, 0, 0});
        }
        // With children on both sides, level d + 1 exists on both.
        for (std::size_t k = 1; q > 0 && k <= p; ++k) {
          const std::uint32_t ds = old_tree.sizes[ka[k - 1]];
          const auto& child_memo = memo[d + 1];
          const std::size_t row = a.rank[ka[k - 1]] * b.nodes[d + 1].size();
          for (std::size_t l = 1; l <= q; ++l) {
            const std::uint32_t is = new_tree.sizes[kb[l - 1]];
            const TreeEditCounts del = plus(table[(k - 1) * w + l], TreeEditCounts{ds, 0, ds, 0});
            const TreeEditCounts ins = plus(table[k * w + l - 1], TreeEditCounts{is, is, 0, 0});
            TreeEditCounts best = better(ins, del) ? ins : del;
            const TreeEditCounts match = plus(table[(k - 1) * w + l - 1], child_memo[row + b.rank[kb[l - 1]]]);
            if (better(match, best)) best = match;
            table[k * w + l] = best;
          }
        }
        TreeEditCounts result = table[p * w + q];
        if (old_tree.labels[i] != new_tree.labels[j]) {
          ++result.cost;
          ++result.updated;
        }
        memo[d][a.rank[i] * news.size() + b.rank[j]] = result;
      }
    }
  }
  return memo[0][0];
}

}  // namespace quorvane::m_ast_diff::apted
