// Positions spread over a list with no period, for checks that read a sample of a long list.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quorvane::sampling {

// Every position below `count` when there are at most `limit`, otherwise `limit` of them spread
// over the list by a Weyl sequence (the fraction of i times the golden ratio), which has no
// period: items that alternate (a swap on every other row) are seen on both hands, whatever the
// list's length. f(position) for each; stops when f returns false.
template <class F>
void for_each_sampled(std::size_t count, std::uint64_t limit, F&& f) {
  if (count <= limit) {
    for (std::size_t k = 0; k < count; ++k)
      if (!f(k)) return;
    return;
  }
  for (std::uint64_t i = 0; i < limit; ++i) {
    const std::uint64_t u = (i * 0x9E3779B97F4A7C15ull) >> 32;
    if (!f(static_cast<std::size_t>((u * count) >> 32))) return;
  }
}

}  // namespace quorvane::sampling
