// The unsigned 128-bit number that signatures and content hashes are. Tables index them through
// seeded_hash, never by their plain bits: an input can choose them.
#pragma once
#include <cstdint>

namespace quorvane {

using u128 = unsigned __int128;

}  // namespace quorvane
