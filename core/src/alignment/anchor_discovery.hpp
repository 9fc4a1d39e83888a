// Anchors: pairs of one old and one new item that the aligner trusts to correspond because a
// signature, or a window of k consecutive signatures, occurs exactly once on each side. Every
// discovery is linear in the items (plus k per window) and deterministic: lists come out in the
// order of the new items.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/alignment/records.hpp"

namespace quorvane::alignment {

struct Anchor {
  u128 signature = 0;  // for a window anchor, the window's hash
  std::uint32_t old_index = 0;
  std::uint32_t new_index = 0;
  friend bool operator==(const Anchor&, const Anchor&) = default;
};

}  // namespace quorvane::alignment

namespace quorvane::alignment::anchor_discovery {

// Pairs items whose sheet-wide class is Unique on both sides (only the given items take part).
std::vector<Anchor> discover_unique_anchors(std::span<const Item> old_items, std::span<const Item> new_items);

// Pairs informative items whose signature occurs once among the informative items of each side.
std::vector<Anchor> discover_gap_unique_anchors(std::span<const Item> old_items, std::span<const Item> new_items);

// Pairs the first items of windows of k informative items whose hash occurs once on each side.
// Nothing unless 1 <= k <= both lengths.
std::vector<Anchor> discover_window_anchors(std::span<const Item> old_items, std::span<const Item> new_items,
                                            std::uint32_t k);

// Order-sensitive fold of the signatures of one window into 128 bits.
u128 window_hash(std::span<const Item> window);

}  // namespace quorvane::alignment::anchor_discovery
