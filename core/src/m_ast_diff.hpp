// The expression trees of the expression-level diff, in flat form: a canonical MExpr flattened
// into its nodes in preorder with label hashes (the node's kind and own data, never its
// children) and subtree hashes (equal subtrees hash equally wherever they stand); the trees that
// the tree edit distance reads, whole or with matched subtrees collapsed into leaves; move hints
// for matched subtrees found under another parent; and the label-count estimate for trees too
// large for the exact distance. The subtree of node i occupies positions i to i + size - 1, so
// children are found from the sizes and no walk here recurses. All hashes are XXH64, seed 0.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/m_ast.hpp"
#include "core/src/query_detail.hpp"

namespace quorvane::m_ast_diff {

struct FlatAstNode {
  std::optional<std::uint32_t> parent;  // absent for the root
  std::uint64_t label = 0;
  std::uint64_t subtree_hash = 0;  // set by compute_subtree_hashes
  std::uint32_t child_index = 0;   // position among its parent's children
  std::uint32_t subtree_size = 0;  // set by compute_subtree_hashes
};

struct FlatAst {
  std::vector<FlatAstNode> nodes;  // preorder; node 0 is the root
};

// A tree as the edit distance reads it: per node (preorder) its label and its subtree size.
struct TedTree {
  std::vector<std::uint64_t> labels;
  std::vector<std::uint32_t> sizes;
};

struct TreeEditCounts {
  std::uint32_t cost = 0;
  std::uint32_t inserted = 0;
  std::uint32_t deleted = 0;
  std::uint32_t updated = 0;
  friend bool operator==(const TreeEditCounts&, const TreeEditCounts&) = default;
};

struct SubtreeMatch {
  std::uint32_t old_node = 0;
  std::uint32_t new_node = 0;
  std::uint32_t size = 0;  // of the old node's subtree
  friend bool operator==(const SubtreeMatch&, const SubtreeMatch&) = default;
};

// Appends the nodes of expr in preorder (the expression's own node first) and returns its index.
std::uint32_t flatten_ast(const MExpr& expr, std::optional<std::uint32_t> parent, std::uint32_t child_index,
                          FlatAst& flat);

// Fills subtree_hash and subtree_size of every node of a flattened tree.
void compute_subtree_hashes(FlatAst& flat);

// Calls f(child) for each child of node i, in child order.
template <class F>
void for_each_child(std::span<const std::uint32_t> sizes, std::uint32_t i, F&& f) {
  const std::uint32_t end = i + sizes[i];
  for (std::uint32_t c = i + 1; c < end; c += sizes[c]) f(c);
}

TedTree build_ted_tree(const FlatAst& flat);

// The tree with every flagged node that has no flagged ancestor turned into a leaf (its label
// from the subtree hash, so that both sides' copies of a matched subtree agree) and its
// descendants left out.
TedTree build_pruned_forest(const FlatAst& flat, const std::vector<bool>& matched);

// One hint per matched subtree of at least 6 nodes that has a parent on both sides and did not
// keep both its parent's subtree and its position there.
std::vector<AstMoveHint> collect_move_hints(std::span<const SubtreeMatch> matches, const FlatAst& old_flat,
                                            const FlatAst& new_flat);

// Insert, delete and update counts from the multisets of labels alone (cost left 0).
TreeEditCounts label_count_estimate(const TedTree& old_tree, const TedTree& new_tree);

}  // namespace quorvane::m_ast_diff
