// Table indices for keys an input can choose. A cell's content hash is an invertible mix of its
// value and a text hash can be made to collide outright, so a table indexed by their plain bits
// can be flooded: keys that share their low bits make every insertion probe past all the others.
// Mixing each key with a seed drawn once per process leaves no input in control of the index.
// Nothing a user sees may depend on the seed: tables indexed this way are looked up, counted or
// iterated in an order of their own (insertion, sorted), never in table order.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/src/support/u128.hpp"

namespace quorvane::seeded_hash {

struct Seeds {
  std::uint64_t a, b;
};
// Drawn from std::random_device on first use.
const Seeds& seeds();

// A keyed hash of a 128-bit key: both halves hidden by a seed before one full multiply, then an
// avalanche so that every bit of the product reaches the low bits a table uses.
inline std::uint64_t of(u128 key) {
  const Seeds& s = seeds();
  const std::uint64_t lo = static_cast<std::uint64_t>(key) ^ s.a;
  const std::uint64_t hi = static_cast<std::uint64_t>(key >> 64) ^ s.b;
  std::uint64_t h = __builtin_bswap64(lo) + hi + fold_u128(u128{lo} * hi);
  h ^= h >> 37;
  h *= 0x165667919E3779F9ull;
  return h ^ (h >> 32);
}
inline std::uint64_t of(std::uint64_t key) { return of(u128{key}); }

// A keyed hash of a text (for indices of texts; the bytes, not a weak digest of them).
std::uint64_t of_text(std::string_view text);

// The std::unordered_map hasher of 64-bit keys an input can choose (128-bit ones: SignatureHash).
struct Hash {
  std::size_t operator()(std::uint64_t key) const { return static_cast<std::size_t>(of(key)); }
};

}  // namespace quorvane::seeded_hash
