// A sort of a long list that polls a deadline as it goes: std::sort over pieces of kPieceItems
// items, then the pieces merged pairwise, the deadline read before each piece and each merge. The
// order is std::sort's for lists whose equal items cannot be told apart (the only lists it is
// for); past the deadline the list is left part sorted, holding the same items.
#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/src/support/deadline.hpp"

namespace quorvane::polled_sort {

// Items sorted, or merged, between two readings of the clock: a millisecond or so of work.
inline constexpr std::size_t kPieceItems = std::size_t{1} << 16;

// False when the deadline passed before the list was sorted whole.
template <class T, class Less>
bool sort(std::vector<T>& items, Less less, const Deadline* deadline) {
  const std::size_t n = items.size();
  if (deadline == nullptr || n <= kPieceItems) {
    std::sort(items.begin(), items.end(), less);
    return true;
  }
  const auto at = [&](std::size_t k) { return items.begin() + static_cast<std::ptrdiff_t>(std::min(k, n)); };
  for (std::size_t lo = 0; lo < n; lo += kPieceItems) {
    if (deadline->passed()) return false;
    std::sort(at(lo), at(lo + kPieceItems), less);
  }
  for (std::size_t width = kPieceItems; width < n; width *= 2)
    for (std::size_t lo = 0; lo + width < n; lo += 2 * width) {
      if (deadline->passed()) return false;
      std::inplace_merge(at(lo), at(lo + width), at(lo + 2 * width), less);
    }
  return true;
}

template <class T>
bool sort(std::vector<T>& items, const Deadline* deadline) {
  return sort(items, std::less<>{}, deadline);
}

}  // namespace quorvane::polled_sort
