// The unsigned 128-bit number that signatures and content hashes are, and its fold to 64 bits
// for table indices. The numbers are already uniform digests, so the fold needs no mixing.
#pragma once
#include <cstdint>

namespace quorvane {

using u128 = unsigned __int128;

inline std::uint64_t fold_u128(u128 h) { return static_cast<std::uint64_t>(h) ^ static_cast<std::uint64_t>(h >> 64); }

}  // namespace quorvane
