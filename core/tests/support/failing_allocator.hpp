// A global operator new that can be told to fail once on the calling thread, so tests can reach
// the paths that meet std::bad_alloc. Linking the test support library replaces the allocator of
// the whole test binary with this malloc-backed one; unarmed, it only passes requests on.
#pragma once
#include <cstdint>

namespace quorvane::testing {

// While alive, the allocation numbered `n` (counting from 0) made on this thread through
// operator new throws std::bad_alloc; the ones before and after it succeed.
class FailOneAllocation {
 public:
  explicit FailOneAllocation(std::uint64_t n);
  ~FailOneAllocation();
  FailOneAllocation(const FailOneAllocation&) = delete;
  FailOneAllocation& operator=(const FailOneAllocation&) = delete;

  // True once the chosen allocation was refused.
  bool fired() const;
};

}  // namespace quorvane::testing
