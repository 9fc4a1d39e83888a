#include "core/src/alignment/anchor_discovery.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/src/support/sig_map.hpp"

namespace quorvane::alignment::anchor_discovery {

namespace {

using SigCounts = std::unordered_map<u128, std::uint32_t, SignatureHash>;

void count_informative(std::span<const Item> items, SigCounts& counts) {
  counts.reserve(items.size());
  for (const Item& it : items) {
    if (is_informative(it)) ++counts[it.signature.hash];
  }
}

struct WindowStat {
  std::uint32_t count = 0;
  std::uint32_t start = 0;  // index of the first item of the first window with this hash
};
using WindowStats = std::unordered_map<u128, WindowStat, SignatureHash>;

// Calls f(hash, start index) for every window of k informative items, in order.
template <class F>
void for_each_window(std::span<const Item> items, std::uint32_t k, F&& f) {
  const std::size_t n = items.size();
  // Length of the run of informative items ending at the current position lets every window
  // test its k items in O(1).
  std::size_t run = 0;
  for (std::size_t end = 0; end < n; ++end) {
    run = is_informative(items[end]) ? run + 1 : 0;
    if (run >= k) {
      const std::size_t u = end + 1 - k;
      f(window_hash(items.subspan(u, k)), items[u].row_idx);
    }
  }
}

}  // namespace

std::vector<Anchor> discover_unique_anchors(std::span<const Item> old_items, std::span<const Item> new_items) {
  // A flat map: this runs over every row of both sheets, and node maps cost an allocation each.
  SigMap<std::uint32_t> old_unique(old_items.size());
  for (const Item& it : old_items) {
    if (it.frequency_class != FrequencyClass::Unique || old_unique.contains(it.signature.hash)) continue;
    old_unique[it.signature.hash] = it.row_idx;
  }
  std::vector<Anchor> anchors;
  for (const Item& it : new_items) {
    if (it.frequency_class != FrequencyClass::Unique) continue;
    if (const std::uint32_t* found = old_unique.find(it.signature.hash))
      anchors.push_back({it.signature.hash, *found, it.row_idx});
  }
  return anchors;
}

std::vector<Anchor> discover_gap_unique_anchors(std::span<const Item> old_items, std::span<const Item> new_items) {
  SigCounts old_counts, new_counts;
  count_informative(old_items, old_counts);
  count_informative(new_items, new_counts);
  std::unordered_map<u128, std::uint32_t, SignatureHash> old_index;
  for (const Item& it : old_items) {
    if (is_informative(it) && old_counts[it.signature.hash] == 1) old_index.emplace(it.signature.hash, it.row_idx);
  }
  std::vector<Anchor> anchors;
  for (const Item& it : new_items) {
    if (!is_informative(it) || new_counts[it.signature.hash] != 1) continue;
    auto found = old_index.find(it.signature.hash);
    if (found != old_index.end()) anchors.push_back({it.signature.hash, found->second, it.row_idx});
  }
  return anchors;
}

u128 window_hash(std::span<const Item> window) {
  constexpr u128 kPrime = 0x1000000001b3ull;
  constexpr std::uint64_t kMix = 0x517cc1b727220a95ull;
  u128 h = 0x9e3779b185ebca87ull;
  for (std::size_t p = 0; p < window.size(); ++p) {
    const u128 s = window[p].signature.hash ^ u128 { kMix } ^ u128 { 2 * static_cast<std::uint64_t>(p) };
    h = h * kPrime + s;
    h ^= h >> 33;
    h = (h << 7) | (h >> 121);
  }
  return h;
}

std::vector<Anchor> discover_window_anchors(std::span<const Item> old_items, std::span<const Item> new_items,
                                            std::uint32_t k) {
  if (k == 0 || k > old_items.size() || k > new_items.size()) return {};
  WindowStats old_stats, new_stats;
  old_stats.reserve(old_items.size());
  new_stats.reserve(new_items.size());
  auto record = [](WindowStats& stats) {
    return [&stats](u128 h, std::uint32_t start) {
      auto [it, fresh] = stats.try_emplace(h, WindowStat{0, start});
      ++it->second.count;
    };
  };
  for_each_window(old_items, k, record(old_stats));
  for_each_window(new_items, k, record(new_stats));
  // Emitted in new-window order so that the list never depends on the maps' iteration order.
  std::vector<Anchor> anchors;
  for_each_window(new_items, k, [&](u128 h, std::uint32_t start) {
    const WindowStat& ns = new_stats.find(h)->second;
    if (ns.count != 1 || ns.start != start) return;
    auto os = old_stats.find(h);
    if (os != old_stats.end() && os->second.count == 1) anchors.push_back({h, os->second.start, start});
  });
  return anchors;
}

}  // namespace quorvane::alignment::anchor_discovery
