// The unsigned 128-bit number that signatures and content hashes are, and its fold to 64 bits.
// An input can choose these numbers: tables index them through seeded_hash, never by the fold.
#pragma once
#include <cstdint>

namespace quorvane {

using u128 = unsigned __int128;

inline std::uint64_t fold_u128(u128 h) { return static_cast<std::uint64_t>(h) ^ static_cast<std::uint64_t>(h >> 64); }

}  // namespace quorvane
