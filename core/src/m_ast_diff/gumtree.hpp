// Matching of identical subtrees between two flattened trees: a subtree hash that occurs exactly
// once on each side pairs those two nodes; pairs are taken largest first, each only when neither
// side's subtree overlaps one already taken.
#pragma once
#include <vector>

#include "core/src/m_ast_diff.hpp"

namespace quorvane::m_ast_diff::gumtree {

struct UniqueSubtreeMatches {
  std::vector<SubtreeMatch> matches;  // in acceptance order
  std::vector<bool> old_matched;      // one flag per node: inside an accepted subtree
  std::vector<bool> new_matched;
};

// Among pairs of equal size the one whose old node comes first is taken first, so the result
// never depends on hash-table order.
UniqueSubtreeMatches match_unique_subtrees(const FlatAst& old_flat, const FlatAst& new_flat);

}  // namespace quorvane::m_ast_diff::gumtree
