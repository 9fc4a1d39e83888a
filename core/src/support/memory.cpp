/*
 * Advises transparent huge pages, through madvise, for the whole 2 MiB pages inside a buffer; the
 * advice's result is ignored.
 */
#include "core/src/support/memory.hpp"

#include <cstdint>
#include <sys/mman.h>

namespace quorvane::memory {

void advise_huge_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  // Null buffers and those under 4 MiB get no advice.
  if (data == nullptr || bytes < 2 * kHuge) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // The start rounds up and the end rounds down: begin 1 MiB with 5 MiB of bytes gives [2 MiB, 6
  // MiB).
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
  if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace quorvane::memory
