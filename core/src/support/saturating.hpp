// Unsigned arithmetic that stops at the type's bounds instead of wrapping: counts and index
// ranges read from untrusted input must never wrap around to small values.
#pragma once
#include <concepts>
#include <cstdint>
#include <limits>

namespace quorvane::saturating {

template <std::unsigned_integral T>
constexpr T add(T a, T b) {
  return a > std::numeric_limits<T>::max() - b ? std::numeric_limits<T>::max() : a + b;
}

template <std::unsigned_integral T>
constexpr T mul(T a, T b) {
  return a != 0 && b > std::numeric_limits<T>::max() / a ? std::numeric_limits<T>::max() : a * b;
}

// Stops at 0.
template <std::unsigned_integral T>
constexpr T sub(T a, T b) {
  return a > b ? a - b : 0;
}

constexpr std::uint32_t to_u32(std::uint64_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

}  // namespace quorvane::saturating
