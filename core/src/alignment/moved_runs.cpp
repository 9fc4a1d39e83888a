#include "core/src/alignment/moved_runs.hpp"

#include <algorithm>

#include "core/src/alignment/anchor_chain.hpp"
#include "core/src/support/sampling.hpp"
#include "core/src/support/sig_map.hpp"

namespace quorvane::alignment::moved_runs {

namespace {

// One digest per window of w items, by position; equal windows give equal digests (and the
// caller checks the items of any two it pairs).
std::vector<u128> windows(std::span<const u128> items, std::uint32_t w) {
  std::vector<u128> out;
  if (items.size() < w) return out;
  out.resize(items.size() - w + 1);
  constexpr u128 kMul = (u128{0x9e3779b97f4a7c15ull} << 64) | 0xc2b2ae3d27d4eb4full;
  for (std::size_t i = 0; i < out.size(); ++i) {
    u128 h = 0;
    for (std::uint32_t k = 0; k < w; ++k) h = (h ^ items[i + k]) * kMul;
    out[i] = h;
  }
  return out;
}

bool same_window(std::span<const u128> a, std::uint32_t i, std::span<const u128> b, std::uint32_t j, std::uint32_t w) {
  return std::equal(a.begin() + i, a.begin() + i + w, b.begin() + j);
}

// Of a sample of kShareSample windows (sampling::for_each_sampled), counted over all of them: the
// share that occurs once, and how many distinct windows the sample holds.
struct WindowStats {
  double once = 0.0;
  std::size_t distinct = 0;
};
WindowStats window_stats(std::span<const u128> windows) {
  constexpr std::size_t kShareSample = 4096;
  std::vector<u128> sample;
  sampling::for_each_sampled(windows.size(), kShareSample,
                             [&](std::size_t k) { return sample.push_back(windows[k]), true; });
  if (sample.empty()) return {};
  SigMap<std::uint32_t> count(sample.size());
  for (const u128 h : sample) count[h] = 0;
  for (const u128 h : windows)
    if (std::uint32_t* c = count.find(h)) ++*c;
  WindowStats stats;
  std::size_t once = 0;
  for (const u128 h : sample) once += *count.find(h) == 1;
  stats.once = static_cast<double>(once) / static_cast<double>(sample.size());
  std::sort(sample.begin(), sample.end());
  stats.distinct = static_cast<std::size_t>(std::unique(sample.begin(), sample.end()) - sample.begin());
  return stats;
}

// Whether the old side's items repeat enough for runs to be found only this way: of a sample of
// them, at least one in kRepeatShare equals another. Where items are nearly all distinct, the
// common subsequence and the unique items left over find every moved run already.
bool items_repeat(std::span<const u128> a) {
  constexpr std::size_t kSample = 1024, kRepeatShare = 20;
  std::vector<u128> sample;
  sampling::for_each_sampled(a.size(), kSample, [&](std::size_t k) { return sample.push_back(a[k]), true; });
  std::sort(sample.begin(), sample.end());
  std::size_t repeated = 0;
  for (std::size_t k = 1; k < sample.size(); ++k) repeated += sample[k] == sample[k - 1];
  return repeated * kRepeatShare >= sample.size();
}

}  // namespace

Found find(std::span<const u128> a, std::span<const u128> b, WorkBudget& budget) {
  if (a.size() < kWindow + kMinWindows - 1 || b.size() < kWindow + kMinWindows - 1) return {};
  if (!items_repeat(a)) return {};
  // Each pass over both lists is charged up front; the deadline is read between the passes and
  // every few thousand items within the counting, and past it nothing is found.
  const Deadline* deadline = budget.deadline();
  // The shortest window (growing by half) whose windows mostly occur once on the old side; no
  // longer once growing it gains nothing: no more windows occur once and no more distinct ones
  // are seen (a list of one item repeated gains nothing at any length, while one of two kinds of
  // item has hardly a window that occurs once until the window is long, but more distinct ones at
  // each length).
  std::uint32_t w = kWindow;
  std::vector<u128> wa = windows(a, w);
  if (!budget.spend(std::uint64_t{w} * 2 * (a.size() + b.size()))) return {};
  for (WindowStats stats = window_stats(wa); stats.once < kMinOnceShare && w < kMaxWindow;) {
    const std::uint32_t longer = std::min(kMaxWindow, w + w / 2);
    if (a.size() < longer + kMinWindows - 1 || b.size() < longer + kMinWindows - 1) break;
    if (!budget.spend(std::uint64_t{longer} * 2 * (a.size() + b.size()))) return {};
    if (passed(deadline)) return {};
    std::vector<u128> wider = windows(a, longer);
    const WindowStats wider_stats = window_stats(wider);
    if (wider_stats.once <= stats.once && wider_stats.distinct <= stats.distinct) break;
    w = longer, wa = std::move(wider), stats = wider_stats;
  }
  if (passed(deadline)) return {};
  const std::vector<u128> wb = windows(b, w);
  struct Count {
    std::uint32_t in_a = 0, in_b = 0, at_a = 0, at_b = 0;
  };
  SigMap<Count> counts(wa.size() + wb.size());
  DeadlinePoll poll(deadline);
  for (std::uint32_t i = 0; i < wa.size(); ++i) {
    if (poll.tick()) return {};
    Count& c = counts[wa[i]];
    ++c.in_a;
    c.at_a = i;
  }
  for (std::uint32_t j = 0; j < wb.size(); ++j) {
    if (poll.tick()) return {};
    if (Count* c = counts.find(wb[j])) {
      ++c->in_b;
      c->at_b = j;
    }
  }
  std::vector<Anchor> once;
  for (std::uint32_t i = 0; i < wa.size(); ++i) {
    if (poll.tick()) return {};
    const Count& c = *counts.find(wa[i]);
    if (c.in_a == 1 && c.in_b == 1 && same_window(a, i, b, c.at_b, w)) once.push_back({wa[i], i, c.at_b});
  }
  if (once.empty() || passed(deadline)) return {};
  const std::vector<Anchor> chain = anchor_chain::longest_increasing_chain(once);
  if (passed(deadline)) return {};
  Found found;
  std::vector<char> on_chain(wa.size(), 0);
  // Items the chain's windows cover stay in order: a run's end item that equals its neighbour by
  // chance does not move with the run. Where two windows of the chain overlap at different
  // offsets, the items of the later one past the last pair taken pair.
  std::vector<char> kept_a(a.size(), 0), kept_b(b.size(), 0);
  for (const Anchor& x : chain) {
    on_chain[x.old_index] = 1;
    std::fill_n(kept_a.begin() + x.old_index, w, 1);
    std::fill_n(kept_b.begin() + x.new_index, w, 1);
    for (std::uint32_t k = 0; k < w; ++k) {
      const std::uint32_t i = x.old_index + k, j = x.new_index + k;
      if (found.kept.empty() || (i > found.kept.back().first && j > found.kept.back().second))
        found.kept.emplace_back(i, j);
    }
  }

  // Off-chain windows continuing one another on both sides, grown into runs of items. A run grown
  // forward over windows that lie wholly in it covers them at its own offset (each occurs once on
  // each side), so they start no run of their own; growing back stops at the start of the run
  // before, where a run of another offset overlaps that one and only one of the two is kept.
  // Growing so walks each item a bounded number of times, however many runs share an offset.
  std::vector<BlockMove> runs;
  std::sort(once.begin(), once.end(), [](const Anchor& x, const Anchor& y) { return x.old_index < y.old_index; });
  std::uint32_t floor = 0;  // where the last run made starts, on the old side
  for (std::size_t k = 0; k < once.size();) {
    if (on_chain[once[k].old_index]) {
      ++k;
      continue;
    }
    std::size_t e = k + 1;
    while (e < once.size() && !on_chain[once[e].old_index] && once[e].old_index == once[e - 1].old_index + 1 &&
           once[e].new_index == once[e - 1].new_index + 1)
      ++e;
    if (e - k >= kMinWindows) {
      BlockMove r{once[k].old_index, once[k].new_index, static_cast<std::uint32_t>(e - k - 1 + w)};
      while (r.len > 0 && (kept_a[r.src_start] || kept_b[r.dst_start])) ++r.src_start, ++r.dst_start, --r.len;
      while (r.len > 0 && (kept_a[r.src_start + r.len - 1] || kept_b[r.dst_start + r.len - 1])) --r.len;
      if (r.len < w) {
        k = e;
        continue;
      }
      const auto free = [&](std::uint32_t i, std::uint32_t j) { return a[i] == b[j] && !kept_a[i] && !kept_b[j]; };
      while (r.src_start > floor && r.dst_start > 0 && free(r.src_start - 1, r.dst_start - 1))
        --r.src_start, --r.dst_start, ++r.len;
      while (r.src_start + r.len < a.size() && r.dst_start + r.len < b.size() &&
             free(r.src_start + r.len, r.dst_start + r.len))
        ++r.len;
      runs.push_back(r);
      floor = r.src_start;
      const std::uint64_t end = std::uint64_t{r.src_start} + r.len;
      while (e < once.size() && once[e].old_index + std::uint64_t{w} <= end) ++e;
    }
    k = e;
  }
  // The longest first; one that overlaps a run already taken on either side is dropped.
  std::sort(runs.begin(), runs.end(),
            [](const BlockMove& x, const BlockMove& y) { return x.len != y.len ? x.len > y.len : x < y; });
  std::vector<char> used_a(a.size(), 0), used_b(b.size(), 0);
  std::vector<BlockMove>& out = found.runs;
  for (const BlockMove& r : runs) {
    const auto free = [](const std::vector<char>& used, std::uint32_t from, std::uint32_t len) {
      return std::none_of(used.begin() + from, used.begin() + from + len, [](char u) { return u != 0; });
    };
    if (!free(used_a, r.src_start, r.len) || !free(used_b, r.dst_start, r.len)) continue;
    std::fill(used_a.begin() + r.src_start, used_a.begin() + r.src_start + r.len, 1);
    std::fill(used_b.begin() + r.dst_start, used_b.begin() + r.dst_start + r.len, 1);
    out.push_back(r);
  }
  std::sort(out.begin(), out.end());
  return found;
}

}  // namespace quorvane::alignment::moved_runs
