#include "core/src/alignment/common_subsequence.hpp"

#include <algorithm>
#include <optional>

#include "core/src/alignment/anchor_chain.hpp"
#include "core/src/alignment/gap_diff.hpp"
#include "core/src/cell_hash.hpp"
#include "core/src/support/sig_map.hpp"

namespace quorvane::alignment::common_subsequence {

namespace {

using Pair = std::pair<std::uint32_t, std::uint32_t>;

struct Region {
  std::uint32_t a0, a1, b0, b1;
};

// Runs of items anchoring a region whose items repeat: how many times more kinds of runs than
// places they must make (fewer and chance runs anchor wrongly; more and the runs grow too long to
// fit between the edits), and the longest run tried.
constexpr std::uint64_t kWindowSpread = 4;
constexpr std::uint32_t kMaxWindow = 16;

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
    slide_gaps_together();
    share_excess_between_gaps();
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
    std::uint64_t common = 0;
    std::size_t distinct = 0;
    // The counts (a table of every item of the region) are let go once read: the chain of
    // anchors holds as much again. Each pass over the region polls the deadline: past it, the
    // region stays unpaired.
    std::optional<SigMap<Count>> counts(count_items(r, a_, 0, b_, 0, 1, budget_.deadline()));
    if (late()) return;
    std::vector<Pair> anchors = unique_anchors(r, *counts, common, distinct);
    if (late()) return;
    if (!anchors.empty()) {
      counts.reset();
      anchors = rising_chain(anchors);
    } else if (anchors = window_anchors(r, distinct, common); anchors.empty()) {
      if (late()) return;
      anchors = repeated_anchors(r, *counts);
      counts.reset();
      if (anchors.empty() || late()) {
        if (!late()) shortest_edit_script(r, common);
        return;
      }
      anchors = rising_chain(anchors);
    }
    if (late()) return;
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

  // Whether the budget's deadline has passed.
  bool late() const { return passed(budget_.deadline()); }

  std::span<const u128> slice_a(const Region& r) const { return a_.subspan(r.a0, r.a1 - r.a0); }
  std::span<const u128> slice_b(const Region& r) const { return b_.subspan(r.b0, r.b1 - r.b0); }
  void add(const Region& r, const std::vector<Pair>& pairs) {
    for (const auto& [i, j] : pairs) out_.emplace_back(r.a0 + i, r.b0 + j);
  }

  // How often an item occurs in a region, on each side.
  struct Count {
    std::uint32_t in_a = 0, in_b = 0;
    std::uint32_t last_b = 0;  // the item's last position in b
  };
  // The items of the region, item i of a at a[i - a_base] and item j of b at b[j - b_base]; for
  // runs of `width` items, only runs that end within the region. Part counted past the deadline.
  static SigMap<Count> count_items(const Region& r, std::span<const u128> a, std::uint32_t a_base,
                                   std::span<const u128> b, std::uint32_t b_base, std::uint32_t width,
                                   const Deadline* deadline) {
    SigMap<Count> counts(r.a1 - r.a0);
    DeadlinePoll poll(deadline);
    for (std::uint32_t i = r.a0; i + width <= r.a1; ++i) {
      if (poll.tick()) return counts;
      ++counts[a[i - a_base]].in_a;
    }
    for (std::uint32_t j = r.b0; j + width <= r.b1; ++j) {
      if (poll.tick()) return counts;
      Count& c = counts[b[j - b_base]];
      ++c.in_b;
      c.last_b = j;
    }
    return counts;
  }

  // Items unique to both sides of the region. Sets `common` to the number of pairs the region's
  // items could make at most (each item's smaller count) and `distinct` to how many different
  // items it holds.
  std::vector<Pair> unique_anchors(const Region& r, const SigMap<Count>& counts, std::uint64_t& common,
                                   std::size_t& distinct) const {
    common = 0;
    distinct = 0;
    counts.for_each([&](u128, const Count& c) {
      common += std::min(c.in_a, c.in_b);
      ++distinct;
    });
    std::vector<Pair> out;
    for (std::uint32_t i = r.a0; i < r.a1; ++i) {
      const Count* c = counts.find(a_[i]);
      if (c->in_a == 1 && c->in_b == 1) out.emplace_back(i, c->last_b);
    }
    return out;
  }

  // The occurrences of items that occur equally often on both sides (at most kMaxAnchorRepeat
  // times), paired in order.
  std::vector<Pair> repeated_anchors(const Region& r, const SigMap<Count>& counts) const {
    std::vector<Pair> out;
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

  // Where no item is unique (rows of a few codes, each repeated throughout), runs of consecutive
  // items still are: runs just long enough that the region's distinct items make several times
  // more different runs than it has places (3 rows of 729 kinds make 387 million) anchor where
  // single items cannot. The runs unique to both sides, their longest rising chain, each run's
  // items paired along it (but those an earlier run took). Costs a pass over the region per item
  // of a run; none when the budget cannot carry it.
  std::vector<Pair> window_anchors(const Region& r, std::size_t distinct, std::uint64_t common) {
    const std::uint64_t n = r.a1 - r.a0, m = r.b1 - r.b0;
    if (distinct < 2) return {};
    const std::uint32_t width = window_width(distinct, std::max(n, m));
    // A run found on both sides pairs `width` items: with fewer items in common, none is.
    if (width == 0 || common < width || !budget_.spend(std::uint64_t{width + 2} * (n + m))) return {};
    // The digest of the run starting at each place of the region, from the region's start on.
    std::vector<u128> wa(n - width + 1), wb(m - width + 1);
    const auto digest = [&](std::span<const u128> items, std::uint32_t at) {
      return cell_hash::to_u128(XXH3_128bits(items.data() + at, width * sizeof(u128)));
    };
    for (std::uint32_t i = r.a0; i + width <= r.a1; ++i) wa[i - r.a0] = digest(a_, i);
    for (std::uint32_t j = r.b0; j + width <= r.b1; ++j) wb[j - r.b0] = digest(b_, j);
    const SigMap<Count> counts = count_items(r, wa, r.a0, wb, r.b0, width, budget_.deadline());
    if (late()) return {};
    std::vector<Pair> starts;
    for (std::uint32_t i = r.a0; i + width <= r.a1; ++i) {
      const Count* c = counts.find(wa[i - r.a0]);
      if (c->in_a != 1 || c->in_b != 1) continue;
      // Equal digests are equal runs but for a collision, which must not pair unequal items.
      if (std::equal(a_.begin() + i, a_.begin() + i + width, b_.begin() + c->last_b)) starts.emplace_back(i, c->last_b);
    }
    if (starts.empty()) return {};
    std::vector<Anchor> chain;
    chain.reserve(starts.size());
    for (const auto& [i, j] : starts) chain.push_back({wa[i - r.a0], i, j});
    std::vector<Pair> out;
    for (const Anchor& x : anchor_chain::longest_increasing_chain(std::move(chain)))
      for (std::uint32_t s = 0; s < width; ++s)
        if (out.empty() || (x.old_index + s > out.back().first && x.new_index + s > out.back().second))
          out.emplace_back(x.old_index + s, x.new_index + s);
    return out;
  }

  // The shortest run length whose kinds outnumber the region's places kWindowSpread times over
  // (as if the `distinct` items fell alike); 0 past kMaxWindow items.
  static std::uint32_t window_width(std::size_t distinct, std::uint64_t places) {
    const double want = static_cast<double>(kWindowSpread) * static_cast<double>(places);
    double kinds = static_cast<double>(distinct);
    for (std::uint32_t w = 2; w <= kMaxWindow; ++w) {
      kinds *= static_cast<double>(distinct);
      if (kinds >= want) return w;
    }
    return 0;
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

  // Greedy shortest edit script with as many edits as the budget affords (the walk costs about the
  // region's length per edit); a region needing more stays unpaired. A region whose items make at
  // most `common` pairs needs at least length - 2 * common edits: when that is more than afforded
  // the walk is not begun (it would spend the budget, and memory growing with the square of the
  // distance, to find nothing: rows that all changed, say by a formula every row repeats).
  void shortest_edit_script(const Region& r, std::uint64_t common) {
    const std::uint64_t length = std::uint64_t{r.a1 - r.a0} + (r.b1 - r.b0);
    const std::uint64_t max_edits = std::min(kMaxEditDistance, budget_.left() / length);
    if (max_edits == 0 || length - 2 * std::min(common, length / 2) > max_edits) return;
    const auto pairs = assembly::lcs_pairs_by_edit_script(slice_a(r), slice_b(r), max_edits, budget_.deadline());
    const std::uint64_t edits = pairs ? length - 2 * std::uint64_t{pairs->size()} : max_edits;
    // A script found was walked twice: once to learn its length, once to keep its steps.
    const std::uint64_t walks = pairs ? 2 : 1;
    budget_.spend(std::min(budget_.left(), walks * (edits + 1) * length));
    if (pairs) add(r, *pairs);
  }

  // The items between pair k - 1 and pair k (before the first, after the last), on each side.
  struct Gap {
    std::uint32_t old_lo, old_hi, new_lo, new_hi;
    std::uint32_t olds() const { return old_hi - old_lo; }
    std::uint32_t news() const { return new_hi - new_lo; }
  };
  Gap gap(std::size_t k) const {
    const bool last = k == out_.size();
    return {k == 0 ? 0 : out_[k - 1].first + 1, last ? static_cast<std::uint32_t>(a_.size()) : out_[k].first,
            k == 0 ? 0 : out_[k - 1].second + 1, last ? static_cast<std::uint32_t>(b_.size()) : out_[k].second};
  }
  // The first gap after gap k that holds anything; out_.size() + 1 when none does.
  std::size_t next_gap(std::size_t k) const {
    std::size_t next = k + 1;
    while (next <= out_.size() && gap(next).olds() == 0 && gap(next).news() == 0) ++next;
    return next;
  }

  // Makes a gap left unpaired on one side meet the next gap, unpaired on the other side, or join
  // it when it is unpaired on the same side, when the pairs between them hold runs of equal items
  // that it can slide through: the gap of old items a[lo, hi) before pairs k .. k + L - 1 moves
  // down by L when a[lo + s] == a[hi + s] for every s < L (each pair's old item becomes the one L
  // places up), and likewise for new items.
  void slide_gaps_together() {
    if (out_.empty()) return;
    for (std::size_t k = 0; k <= out_.size();) {
      const Gap here = gap(k);
      const bool only_old = here.olds() > 0 && here.news() == 0, only_new = here.news() > 0 && here.olds() == 0;
      if (!only_old && !only_new) {
        ++k;
        continue;
      }
      // The next gap that holds anything, and the pairs k .. next - 1 between.
      const std::size_t next = next_gap(k);
      if (next > out_.size()) break;
      const Gap there = gap(next);
      const bool meets = only_old ? (there.news() > 0 && there.olds() == 0) : (there.olds() > 0 && there.news() == 0);
      const bool same_side = only_old ? (there.olds() > 0 && there.news() == 0) : (there.news() > 0 && there.olds() == 0);
      const std::size_t run = next - k;
      // Two gaps on the same side join into one (a removed block reads whole, wherever chance
      // pairs one of its items with a repeat nearby); the joined gap may then meet the next.
      if (same_side) {
        if (!slide_down(k, run, only_old)) slide_up(next, run, only_old);
        k = next;
        continue;
      }
      if (meets && !slide_down(k, run, only_old) && !slide_up(next, run, !only_old)) {
        k = next;
        continue;
      }
      k = meets ? next + 1 : next;
    }
  }

  // Where one gap leaves more items unpaired on one side than on the other and the next gap
  // the other way round, with one repeated item between them: the excess items move one at a time
  // through the repeats to the next gap (or its items up to this one), so that each gap's old and
  // new items stand together (two of many identical rows edited read as two edited rows). Each
  // move costs the run it passes, charged to the budget.
  void share_excess_between_gaps() {
    const auto excess = [&](std::size_t k) {
      const Gap g = gap(k);
      return std::int64_t{g.olds()} - std::int64_t{g.news()};
    };
    const auto all_equal = [](std::span<const u128> items, std::uint32_t lo, std::uint32_t hi) {
      for (std::uint32_t i = lo + 1; i <= hi; ++i)
        if (items[i] != items[lo]) return false;
      return true;
    };
    for (std::size_t k = 0; k < out_.size();) {
      const std::size_t next = next_gap(k);
      if (next > out_.size()) break;
      const std::int64_t here = excess(k), there = excess(next);
      if (here == 0 || there == 0 || (here > 0) == (there > 0)) {
        k = next;
        continue;
      }
      // Down: the last excess item of gap k (on its side) passes the run; up: the first excess
      // item of gap `next`, on the other side.
      const bool down_old = here > 0;
      const std::span<const u128> down_items = down_old ? a_ : b_, up_items = down_old ? b_ : a_;
      const auto down = [&](std::size_t i) -> std::uint32_t& { return down_old ? out_[i].first : out_[i].second; };
      const auto up = [&](std::size_t i) -> std::uint32_t& { return down_old ? out_[i].second : out_[i].first; };
      const std::uint64_t run = next - k;
      for (std::int64_t t = std::min(std::abs(here), std::abs(there)); t > 0; --t) {
        if (!budget_.spend(run + 1)) return;
        if (all_equal(down_items, down(k) - 1, down(next - 1))) {
          for (std::size_t i = k; i < next; ++i) --down(i);
        } else if (all_equal(up_items, up(k), up(next - 1) + 1)) {
          for (std::size_t i = k; i < next; ++i) ++up(i);
        } else {
          break;
        }
      }
      k = next;
    }
  }

  // The gap before pair k, one-sided (old items when `old_side`), moved down past the `run` pairs
  // after it, when the items it passes equal the ones it leaves.
  bool slide_down(std::size_t k, std::size_t run, bool old_side) {
    const std::span<const u128> items = old_side ? a_ : b_;
    const auto side = [&](std::size_t i) -> std::uint32_t& { return old_side ? out_[i].first : out_[i].second; };
    const std::uint32_t lo = k == 0 ? 0 : side(k - 1) + 1;
    for (std::size_t s = 0; s < run; ++s)
      if (items[lo + s] != items[side(k + s)]) return false;
    for (std::size_t s = 0; s < run; ++s) side(k + s) = static_cast<std::uint32_t>(lo + s);
    return true;
  }

  // The gap after pair k - 1 (one-sided: old items when `old_side`), moved up past the `run` pairs
  // before it.
  bool slide_up(std::size_t k, std::size_t run, bool old_side) {
    const std::span<const u128> items = old_side ? a_ : b_;
    const auto side = [&](std::size_t i) -> std::uint32_t& { return old_side ? out_[i].first : out_[i].second; };
    const std::uint32_t hi =
        k == out_.size() ? static_cast<std::uint32_t>(items.size()) : side(k);
    for (std::size_t s = 0; s < run; ++s)
      if (items[hi - 1 - s] != items[side(k - 1 - s)]) return false;
    for (std::size_t s = 0; s < run; ++s) side(k - 1 - s) = static_cast<std::uint32_t>(hi - 1 - s);
    return true;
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
