#include "core/src/m_ast_diff/gumtree.hpp"

#include <algorithm>
#include <unordered_map>

namespace quorvane::m_ast_diff::gumtree {
namespace {

struct Occurrence {
  std::uint32_t count = 0;
  std::uint32_t node = 0;  // the first node with the hash
};

std::unordered_map<std::uint64_t, Occurrence> occurrences(const FlatAst& flat) {
  std::unordered_map<std::uint64_t, Occurrence> out;
  out.reserve(flat.nodes.size());
  for (std::uint32_t i = 0; i < flat.nodes.size(); ++i) {
    Occurrence& o = out[flat.nodes[i].subtree_hash];
    if (o.count++ == 0) o.node = i;
  }
  return out;
}

// Whether any of the positions [from, from + size) is flagged. Accepted subtrees are taken
// largest first and subtrees nest or are apart, so a subtree of that size overlaps an accepted
// one exactly when its root lies inside one; the full check is left for a hash collision
// between subtrees of different sizes.
bool overlaps(const std::vector<bool>& flags, std::uint32_t from, std::uint32_t size, bool same_shape) {
  if (same_shape) return flags[from];
  const std::size_t end = std::min<std::size_t>(flags.size(), std::size_t{from} + size);
  for (std::size_t i = from; i < end; ++i) {
    if (flags[i]) return true;
  }
  return false;
}

void flag(std::vector<bool>& flags, std::uint32_t from, std::uint32_t size) {
  const std::size_t end = std::min<std::size_t>(flags.size(), std::size_t{from} + size);
  for (std::size_t i = from; i < end; ++i) flags[i] = true;
}

}  // namespace

UniqueSubtreeMatches match_unique_subtrees(const FlatAst& old_flat, const FlatAst& new_flat) {
  const auto olds = occurrences(old_flat);
  const auto news = occurrences(new_flat);
  std::vector<SubtreeMatch> candidates;
  for (std::uint32_t i = 0; i < old_flat.nodes.size(); ++i) {
    const std::uint64_t h = old_flat.nodes[i].subtree_hash;
    if (olds.at(h).count != 1) continue;
    const auto it = news.find(h);
    if (it == news.end() || it->second.count != 1) continue;
    candidates.push_back(SubtreeMatch{i, it->second.node, old_flat.nodes[i].subtree_size});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const SubtreeMatch& a, const SubtreeMatch& b) { return a.size > b.size; });

  UniqueSubtreeMatches out;
  out.old_matched.assign(old_flat.nodes.size(), false);
  out.new_matched.assign(new_flat.nodes.size(), false);
  for (const SubtreeMatch& c : candidates) {
    const bool same_shape = new_flat.nodes[c.new_node].subtree_size == c.size;
    if (overlaps(out.old_matched, c.old_node, c.size, true) ||
        overlaps(out.new_matched, c.new_node, c.size, same_shape)) {
      continue;
    }
    flag(out.old_matched, c.old_node, c.size);
    flag(out.new_matched, c.new_node, c.size);
    out.matches.push_back(c);
  }
  return out;
}

}  // namespace quorvane::m_ast_diff::gumtree
