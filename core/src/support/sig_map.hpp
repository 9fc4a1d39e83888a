// SigMap: an open-addressing hash map keyed by 128-bit signatures and content hashes. Keys can be
// chosen by an input (content hashes are invertible mixes of cell values), so the table is indexed
// by a seeded hash of the key (seeded_hash::of), never by its plain bits; collisions probe
// linearly. Entries are stored in insertion order apart from the table, which holds their indices
// at most half full: no allocation per entry, and iteration follows insertion, never the seed.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/src/support/seeded_hash.hpp"
#include "core/src/support/u128.hpp"

namespace quorvane {

template <class V>
class SigMap {
 public:
  SigMap() = default;
  explicit SigMap(std::size_t expected) { reserve(expected); }

  // No reference to a value moves before `expected` entries are held.
  void reserve(std::size_t expected) {
    entries_.reserve(expected);
    const std::size_t want = std::bit_ceil(std::max<std::size_t>(16, expected * 2));
    if (want > table_.size()) rehash(want);
  }

  V& operator[](u128 key) {
    if ((entries_.size() + 1) * 2 > table_.size()) rehash(std::max<std::size_t>(16, table_.size() * 2));
    const std::uint64_t h = seeded_hash::of(key);
    Slot& s = probe(key, h);
    if (s.index == 0) {
      entries_.push_back({key, V{}});
      s = Slot{static_cast<std::uint32_t>(entries_.size()), tag_of(h)};
    }
    return entries_[s.index - 1].second;
  }
  const V* find(u128 key) const { return const_cast<SigMap*>(this)->find(key); }
  V* find(u128 key) {
    if (table_.empty()) return nullptr;
    const Slot& s = probe(key, seeded_hash::of(key));
    return s.index != 0 ? &entries_[s.index - 1].second : nullptr;
  }
  bool contains(u128 key) const { return find(key) != nullptr; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // f(key, value) for every entry, in order of insertion.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [key, value] : entries_) f(key, value);
  }

  // Slots stepped past, over every insertion, look-up and rehash so far: a measure of how well
  // the keys spread (with spread keys, about one per entry inserted or looked up).
  std::uint64_t probe_steps() const { return probe_steps_; }

 private:
  // index: 1 + the entry's place in entries_, 0 for an empty slot. tag: high bits of the seeded
  // hash, so that most slots of other keys are passed without reading their entry.
  struct Slot {
    std::uint32_t index = 0;
    std::uint32_t tag = 0;
  };
  static std::uint32_t tag_of(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }

  Slot& probe(u128 key, std::uint64_t h) {
    const std::size_t mask = table_.size() - 1;
    const std::uint32_t tag = tag_of(h);
    std::size_t i = static_cast<std::size_t>(h) & mask;
    while (table_[i].index != 0 && (table_[i].tag != tag || entries_[table_[i].index - 1].first != key)) {
      i = (i + 1) & mask;
      ++probe_steps_;
    }
    return table_[i];
  }
  void rehash(std::size_t capacity) {
    table_.assign(capacity, Slot{});
    const std::size_t mask = capacity - 1;
    for (std::uint32_t k = 0; k < entries_.size(); ++k) {
      const std::uint64_t h = seeded_hash::of(entries_[k].first);
      std::size_t i = static_cast<std::size_t>(h) & mask;
      while (table_[i].index != 0) {
        i = (i + 1) & mask;
        ++probe_steps_;
      }
      table_[i] = Slot{k + 1, tag_of(h)};
    }
  }

  std::vector<std::pair<u128, V>> entries_;
  std::vector<Slot> table_;
  mutable std::uint64_t probe_steps_ = 0;
};

}  // namespace quorvane
