// A small deterministic source of choices for generated test inputs (splitmix64): the same seed
// draws the same sheet on every machine.
#pragma once
#include <cstdint>

namespace quorvane::testing {

struct Draw {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t below(std::uint64_t n) { return static_cast<std::uint32_t>(next() % n); }
};

}  // namespace quorvane::testing
