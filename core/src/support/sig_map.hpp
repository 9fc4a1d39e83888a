// SigMap: an open-addressing hash map keyed by 128-bit signatures (already uniform digests, so
// the low bits of their fold index the table directly; collisions probe linearly). Flat storage,
// no allocation per entry, at most half full, and an iteration order fixed by the keys and the
// order of their insertion, never by a random seed.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/src/support/u128.hpp"

namespace quorvane {

template <class V>
class SigMap {
 public:
  SigMap() = default;
  explicit SigMap(std::size_t expected) { reserve(expected); }

  void reserve(std::size_t expected) {
    const std::size_t want = std::bit_ceil(std::max<std::size_t>(16, expected * 2));
    if (want > slots_.size()) rehash(want);
  }

  V& operator[](u128 key) {
    if ((size_ + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
    Slot& s = probe(key);
    if (!s.used) {
      s.used = true;
      s.key = key;
      s.value = V{};
      ++size_;
    }
    return s.value;
  }
  const V* find(u128 key) const { return const_cast<SigMap*>(this)->find(key); }
  V* find(u128 key) {
    if (slots_.empty()) return nullptr;
    Slot& s = probe(key);
    return s.used ? &s.value : nullptr;
  }
  bool contains(u128 key) const { return find(key) != nullptr; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // f(key, value) for every entry, in table order.
  template <class F>
  void for_each(F&& f) const {
    for (const Slot& s : slots_)
      if (s.used) f(s.key, s.value);
  }

 private:
  struct Slot {
    u128 key = 0;
    V value{};
    bool used = false;
  };

  Slot& probe(u128 key) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(fold_u128(key)) & mask;
    while (slots_[i].used && slots_[i].key != key) i = (i + 1) & mask;
    return slots_[i];
  }
  void rehash(std::size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    for (Slot& s : old)
      if (s.used) probe(s.key) = std::move(s);
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace quorvane
