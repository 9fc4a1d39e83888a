#include "core/src/alignment/common_subsequence.hpp"

#include <algorithm>

#include "core/src/alignment/anchor_chain.hpp"
#include "core/src/alignment/gap_diff.hpp"
#include "core/src/support/sig_map.hpp"

namespace quorvane::alignment::common_subsequence {

namespace {

using Pair = std::pair<std::uint32_t, std::uint32_t>;

struct Region {
  std::uint32_t a0, a1, b0, b1;
};

class Search {
 public:
  Search(std::span<const u128> a, std::span<const u128> b, WorkBudget& budget) : a_(a), b_(b), budget_(budget) {}

  std::vector<Pair> run() {
    std::vector<Region> stack = {{0, static_cast<std::uint32_t>(a_.size()), 0, static_cast<std::uint32_t>(b_.size())}};
    while (!stack.empty() && !budget_.exhausted()) {
      const Region r = stack.back();
      stack.pop_back();
      solve(r, stack);
    }
    std::sort(out_.begin(), out_.end());
    return std::move(out_);
  }

 private:
  void solve(Region r, std::vector<Region>& stack) {
    while (r.a0 < r.a1 && r.b0 < r.b1 && a_[r.a0] == b_[r.b0]) out_.emplace_back(r.a0++, r.b0++);
    while (r.a0 < r.a1 && r.b0 < r.b1 && a_[r.a1 - 1] == b_[r.b1 - 1]) out_.emplace_back(--r.a1, --r.b1);
    const std::uint64_t n = r.a1 - r.a0, m = r.b1 - r.b0;
    if (n == 0 || m == 0) return;
    if (n * m <= kTableCells) {
      if (budget_.spend(n * m)) add(r, assembly::lcs_pairs_by_table(slice_a(r), slice_b(r)));
      return;
    }
    if (!budget_.spend(4 * (n + m))) return;
    std::vector<Pair> anchors = anchor_candidates(r);
    if (anchors.empty()) {
      shortest_edit_script(r);
      return;
    }
    anchors = rising_chain(anchors);
    // Regions between consecutive anchors, pushed so that they are solved left to right.
    std::uint32_t a_lo = r.a0, b_lo = r.b0;
    std::vector<Region> parts;
    for (const auto& [i, j] : anchors) {
      out_.emplace_back(i, j);
      parts.push_back({a_lo, i, b_lo, j});
      a_lo = i + 1;
      b_lo = j + 1;
    }
    parts.push_back({a_lo, r.a1, b_lo, r.b1});
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
      if (it->a0 < it->a1 && it->b0 < it->b1) stack.push_back(*it);
  }

  std::span<const u128> slice_a(const Region& r) const { return a_.subspan(r.a0, r.a1 - r.a0); }
  std::span<const u128> slice_b(const Region& r) const { return b_.subspan(r.b0, r.b1 - r.b0); }
  void add(const Region& r, const std::vector<Pair>& pairs) {
    for (const auto& [i, j] : pairs) out_.emplace_back(r.a0 + i, r.b0 + j);
  }

  // Items unique to both sides of the region; failing those, the occurrences of items that occur
  // equally often on both sides (at most kMaxAnchorRepeat times), paired in order.
  std::vector<Pair> anchor_candidates(const Region& r) const {
    struct Count {
      std::uint32_t in_a = 0, in_b = 0;
      std::uint32_t last_b = 0;  // the item's last position in b
    };
    SigMap<Count> counts(r.a1 - r.a0);
    for (std::uint32_t i = r.a0; i < r.a1; ++i) ++counts[a_[i]].in_a;
    for (std::uint32_t j = r.b0; j < r.b1; ++j) {
      Count& c = counts[b_[j]];
      ++c.in_b;
      c.last_b = j;
    }
    std::vector<Pair> out;
    for (std::uint32_t i = r.a0; i < r.a1; ++i) {
      const Count* c = counts.find(a_[i]);
      if (c->in_a == 1 && c->in_b == 1) out.emplace_back(i, c->last_b);
    }
    if (!out.empty()) return out;
    SigMap<std::vector<std::uint32_t>> b_positions;
    for (std::uint32_t j = r.b0; j < r.b1; ++j) {
      const Count* c = counts.find(b_[j]);
      if (c->in_a == c->in_b && c->in_a <= kMaxAnchorRepeat) b_positions[b_[j]].push_back(j);
    }
    if (b_positions.empty()) return out;
    SigMap<std::uint32_t> seen;
    for (std::uint32_t i = r.a0; i < r.a1; ++i) {
      const std::vector<std::uint32_t>* at = b_positions.find(a_[i]);
      if (at == nullptr) continue;
      std::uint32_t& k = seen[a_[i]];
      out.emplace_back(i, (*at)[k++]);
    }
    return out;
  }

  // The longest sub-list of the pairs rising on both sides.
  std::vector<Pair> rising_chain(const std::vector<Pair>& pairs) const {
    std::vector<Anchor> anchors;
    anchors.reserve(pairs.size());
    for (const auto& [i, j] : pairs) anchors.push_back({a_[i], i, j});
    std::vector<Pair> chain;
    for (const Anchor& x : anchor_chain::longest_increasing_chain(std::move(anchors)))
      chain.emplace_back(x.old_index, x.new_index);
    return chain;
  }

  // Greedy shortest edit script, up to kMaxEditDistance edits; a region needing more stays
  // unpaired.
  void shortest_edit_script(const Region& r) {
    const std::uint64_t n = r.a1 - r.a0, m = r.b1 - r.b0;
    if (!budget_.spend(std::min<std::uint64_t>(n + m, kMaxEditDistance) * (n + m))) return;
    if (auto pairs = assembly::lcs_pairs_by_edit_script(slice_a(r), slice_b(r), kMaxEditDistance, budget_.deadline()))
      add(r, *pairs);
  }

  std::span<const u128> a_, b_;
  WorkBudget& budget_;
  std::vector<Pair> out_;
};

}  // namespace

std::vector<Pair> pairs(std::span<const u128> a, std::span<const u128> b, WorkBudget& budget) {
  return Search(a, b, budget).run();
}

}  // namespace quorvane::alignment::common_subsequence
