// The anchor chain: of a set of anchors, the longest chain running forward on both sides. Its
// anchors split both sequences into gaps; the move search leaves its items out.
#pragma once
#include <vector>

#include "core/src/alignment/anchor_discovery.hpp"

namespace quorvane::alignment::anchor_chain {

// The longest chain strictly increasing in both indices (patience sorting on old_index after a
// stable sort by new_index); at each length it keeps the chain ending in the smallest old index.
std::vector<Anchor> longest_increasing_chain(std::vector<Anchor> anchors);

}  // namespace quorvane::alignment::anchor_chain
