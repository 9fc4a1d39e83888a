/*
 * Finds the longest run of anchors that rises in both old and new index by patience sorting.
 * Anchors are first ordered by new index and then placed on tails by old index. Each placed anchor
 * records the tail before it, so the chain can be rebuilt backwards from the last tail.
 */
#include "core/src/alignment/anchor_chain.hpp"

#include <algorithm>
#include <cstddef>

namespace quorvane::alignment::anchor_chain {

std::vector<Anchor> longest_increasing_chain(std::vector<Anchor> anchors) {
  std::stable_sort(anchors.begin(), anchors.end(),
                   [](const Anchor& a, const Anchor& b) { return a.new_index < b.new_index; });
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> tails;  // positions into anchors; their old_index strictly increases
  std::vector<std::size_t> pred(anchors.size(), kNone);
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    const std::uint32_t old_index = anchors[i].old_index;
    // pos is the first tail whose old index is not below this one, so an equal old index replaces
    // a tail rather than extending it; for example, tails with old indices 2 and 5 and an anchor
    // at old 4 give pos 1, replacing 5.
    const auto pos =
        static_cast<std::size_t>(std::partition_point(tails.begin(), tails.end(),
                                                      [&](std::size_t t) { return anchors[t].old_index < old_index; }) -
                                 tails.begin());
    if (pos > 0) pred[i] = tails[pos - 1];
    if (pos == tails.size()) {
      tails.push_back(i);
    } else {
      tails[pos] = i;
    }
  }
  std::vector<Anchor> chain;
  if (tails.empty()) return chain;
  chain.reserve(tails.size());
  // Predecessor links run from the longest tail back to a chain start, which yields the chain
  // reversed.
  for (std::size_t at = tails.back(); at != kNone; at = pred[at]) chain.push_back(anchors[at]);
  std::reverse(chain.begin(), chain.end());
  return chain;
}

}  // namespace quorvane::alignment::anchor_chain
