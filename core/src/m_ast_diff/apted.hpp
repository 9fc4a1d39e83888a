// The top-down edit distance of two ordered trees: a node can be matched only together with its
// parent (the roots always are), so deleting or inserting a child removes or adds its whole
// subtree, and a matched pair whose labels differ counts one update. Ties prefer fewer updates,
// then fewer insertions plus deletions, then deletion over insertion. Meant for small trees (the
// callers pass at most a few hundred nodes): work and memory grow with the product of the sizes.
#pragma once
#include "core/src/m_ast_diff.hpp"

namespace quorvane::m_ast_diff::apted {

TreeEditCounts tree_edit_distance(const TedTree& old_tree, const TedTree& new_tree);

}  // namespace quorvane::m_ast_diff::apted
