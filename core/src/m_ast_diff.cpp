/*
 * Turns a canonical expression into a preorder node array and derives from it what the expression
 * diff reads. flatten_ast leaves subtree_hash and subtree_size at 0, so compute_subtree_hashes
 * must run before build_pruned_forest or collect_move_hints, which read both. A label hashes a
 * node's kind and own data. A subtree hash combines a label with its children's subtree hashes,
 * and children are found by skipping over subtree sizes. The trees given to the edit distance pair
 * each label with a subtree size rebuilt from parent indices.
 */
#include "core/src/m_ast_diff.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/src/support/ascii.hpp"
#include "core/src/support/hash_feed.hpp"
#include "core/src/support/overload.hpp"

namespace quorvane::m_ast_diff {
namespace {

void lowered_text(HashFeed& h, std::string_view s) {
  for (char c : s) h.u8(static_cast<std::uint8_t>(ascii::to_lower(c)));
  // A closing 0xFF byte makes the end of the text part of what is hashed.
  h.u8(0xFF);
}

// The label of a node: its variant byte and its own data (binding, field and parameter names
// and parameter types are in no label).
std::uint64_t label_of(const MExpr& e) {
  HashFeed h;
  // The variant index comes first, so two kinds with equal own data (an empty Record and an empty
  // List both feed a count of 0) still get different labels.
  h.u8(static_cast<std::uint8_t>(e.node.index()));
  std::visit(Overload{
                 [&](const MExpr::Let& n) { h.u64(n.bindings.size()); },
                 [&](const MExpr::Record& n) { h.u64(n.fields.size()); },
                 [&](const MExpr::List& n) { h.u64(n.items.size()); },
                 [&](const MExpr::FunctionCall& n) {
                   // Function names compare without regard to ASCII case, and the argument count
                   // is in the label, so a call that gains an argument also changes this node's
                   // label.
                   lowered_text(h, n.name);
                   h.u64(n.args.size());
                 },
                 [&](const MExpr::FunctionLiteral& n) {
                   h.u64(n.params.size());
                   if (n.return_type) lowered_text(h, *n.return_type);
                 },
                 [&](const MExpr::Unary& n) { h.u64(static_cast<std::uint64_t>(n.op)); },
                 [&](const MExpr::Binary& n) { h.u64(static_cast<std::uint64_t>(n.op)); },
                 [&](const MExpr::TypeAssertion& n) { lowered_text(h, n.type_name); },
                 [](const MExpr::TryOtherwise&) {},
                 [&](const MExpr::Identifier& n) { h.text(n.name); },
                 [](const MExpr::IfThenElse&) {},
                 [](const MExpr::Each&) {},
                 [&](const MExpr::Access& n) { h.u64(static_cast<std::uint64_t>(n.kind)); },
                 [&](const MLiteral& n) { n.hash(h); },
                 [&](const MExpr::Opaque& n) {
                   // The count goes before the tokens, so the number of tokens is fixed before
                   // their contents.
                   h.u64(n.tokens.size());
                   for (const auto& t : n.tokens) t.hash(h);
                 },
             },
             e.node);
  return h.digest();
}

// Sizes of a preorder tree given each node's parent: children come after their parent, so one
// backward pass adds every finished subtree to its parent.
std::vector<std::uint32_t> sizes_from_parents(std::span<const std::uint32_t> parents) {
  std::vector<std::uint32_t> sizes(parents.size(), 1);
  // The loop stops before index 0, so the root's kNoParent entry is never used as an index.
  // Example: parents [none,0,1,0] start as sizes [1,1,1,1]; i=3 gives sizes[0]=2, i=2 gives
  // sizes[1]=2, i=1 gives sizes[0]=4, so the result is [4,2,1,1].
  for (std::size_t i = parents.size(); i-- > 1;) sizes[parents[i]] += sizes[i];
  return sizes;
}

constexpr std::uint32_t kNoParent = 0xFFFFFFFFu;

}  // namespace

std::uint32_t flatten_ast(const MExpr& expr, std::optional<std::uint32_t> parent, std::uint32_t child_index,
                          FlatAst& flat) {
  const auto index = static_cast<std::uint32_t>(flat.nodes.size());
  flat.nodes.push_back(FlatAstNode{parent, label_of(expr), 0, child_index, 0});
  std::uint32_t next_child = 0;
  // Each recursive call appends its whole subtree before the next sibling is visited, which gives
  // preorder; next_child numbers the siblings 0, 1, 2 in visit order.
  m_ast::for_each_child(expr, [&](const MExpr& c) { flatten_ast(c, index, next_child++, flat); });
  return index;
}

void compute_subtree_hashes(FlatAst& flat) {
  auto& nodes = flat.nodes;
  // Sizes restart at 1, so a second call does not add onto totals from an earlier one.
  for (auto& n : nodes) n.subtree_size = 1;
  std::vector<std::uint32_t> sizes(nodes.size());
  for (std::size_t i = nodes.size(); i-- > 0;) {
    // Every child of i comes after it, so its subtree is complete by now.
    sizes[i] = nodes[i].subtree_size;
    HashFeed h;
    h.u64(nodes[i].label);
    // Children are fed in order, so swapping two different children changes the hash; their
    // subtree hashes are already final because they lie after i.
    for_each_child(sizes, static_cast<std::uint32_t>(i), [&](std::uint32_t c) { h.u64(nodes[c].subtree_hash); });
    nodes[i].subtree_hash = h.digest();
    // Adding to the parent here is what makes the parent's size complete by the time the backward
    // loop reaches it.
    if (nodes[i].parent) nodes[*nodes[i].parent].subtree_size += nodes[i].subtree_size;
  }
}

TedTree build_ted_tree(const FlatAst& flat) {
  TedTree t;
  t.labels.reserve(flat.nodes.size());
  std::vector<std::uint32_t> parents;
  parents.reserve(flat.nodes.size());
  for (const auto& n : flat.nodes) {
    t.labels.push_back(n.label);
    // The root gets kNoParent; sizes_from_parents never reads the root's entry.
    parents.push_back(n.parent.value_or(kNoParent));
  }
  t.sizes = sizes_from_parents(parents);
  return t;
}

TedTree build_pruned_forest(const FlatAst& flat, const std::vector<bool>& matched) {
  TedTree t;
  std::vector<std::uint32_t> parents;
  std::vector<std::uint32_t> new_index(flat.nodes.size(), kNoParent);
  for (std::uint32_t i = 0; i < flat.nodes.size();) {
    const FlatAstNode& n = flat.nodes[i];
    new_index[i] = static_cast<std::uint32_t>(t.labels.size());
    // A kept node's parent always comes before it and is itself kept, because every descendant of
    // a collapsed node is skipped, so new_index[*n.parent] is already set.
    parents.push_back(n.parent ? new_index[*n.parent] : kNoParent);
    if (matched[i]) {
      HashFeed h;
      // Both sides build this label the same way from the same subtree hash, so the two copies of
      // a matched subtree become equal leaves.
      h.u8(0xA7);
      h.u64(n.subtree_hash);
      t.labels.push_back(h.digest());
      // This skips the whole subtree. The max with 1 keeps the loop moving when subtree_size was
      // never set (0).
      i += std::max<std::uint32_t>(n.subtree_size, 1);
    } else {
      t.labels.push_back(n.label);
      ++i;
    }
  }
  t.sizes = sizes_from_parents(parents);
  return t;
}

std::vector<AstMoveHint> collect_move_hints(std::span<const SubtreeMatch> matches, const FlatAst& old_flat,
                                            const FlatAst& new_flat) {
  std::vector<AstMoveHint> hints;
  for (const SubtreeMatch& m : matches) {
    const FlatAstNode& a = old_flat.nodes[m.old_node];
    const FlatAstNode& b = new_flat.nodes[m.new_node];
    // Subtrees under 6 nodes and either side's root are never hinted.
    if (m.size < 6 || !a.parent || !b.parent) continue;
    // A subtree counts as staying in place only when its parent's whole subtree is unchanged and
    // it keeps the same child position.
    const bool kept_place = old_flat.nodes[*a.parent].subtree_hash == new_flat.nodes[*b.parent].subtree_hash &&
                            a.child_index == b.child_index;
    if (kept_place) continue;
    hints.push_back(AstMoveHint{a.subtree_hash, m.old_node, m.new_node, m.size});
  }
  return hints;
}

TreeEditCounts label_count_estimate(const TedTree& old_tree, const TedTree& new_tree) {
  std::unordered_map<std::uint64_t, std::uint32_t> counts;
  counts.reserve(old_tree.labels.size());
  for (std::uint64_t l : old_tree.labels) ++counts[l];
  std::uint32_t common = 0;
  for (std::uint64_t l : new_tree.labels) {
    const auto it = counts.find(l);
    if (it != counts.end() && it->second > 0) {
      --it->second;
      ++common;
    }
  }
  const auto o = static_cast<std::uint32_t>(old_tree.labels.size());
  const auto n = static_cast<std::uint32_t>(new_tree.labels.size());
  const std::uint32_t m = std::min(o, n);
  // Example: old labels [A,B,B,C] and new [A,B,D] give common 2 (A and one B), o=4, n=3, m=3,
  // hence 0 inserted, 1 deleted and 1 updated.
  return TreeEditCounts{0, n - m, o - m, m - common};
}

}  // namespace quorvane::m_ast_diff
