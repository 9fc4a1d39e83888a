// Large buffers: touching fresh memory costs a page fault per 4 KiB page, which for the tens of
// megabytes of an inflated worksheet or a dense grid costs more than the work done in them. Asking
// the kernel for transparent huge pages on such a buffer, before it is first written, cuts that
// cost by the factor of the page sizes. Advice only: nothing depends on it being taken.
#pragma once
#include <cstddef>
#include <vector>

namespace quorvane::memory {

// Advises huge pages for the 2 MiB-aligned interior of [data, data + bytes) when it is large.
void advise_huge_pages(const void* data, std::size_t bytes);

// Reserves room for n elements (advising huge pages when large) and then sizes the vector to n.
template <class T, class A>
void resize_fresh(std::vector<T, A>& v, std::size_t n) {
  if (v.capacity() < n) {
    v.reserve(n);
    advise_huge_pages(v.data(), v.capacity() * sizeof(T));
  }
  v.resize(n);
}

}  // namespace quorvane::memory
