#include "core/tests/support/failing_allocator.hpp"

#include <cstdlib>
#include <new>

namespace {

// Allocations still to pass before the one that fails; negative when unarmed.
thread_local std::int64_t t_countdown = -1;
thread_local bool t_fired = false;

void* allocate(std::size_t n) {
  if (t_countdown >= 0 && t_countdown-- == 0) {
    t_fired = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace quorvane::testing {

FailOneAllocation::FailOneAllocation(std::uint64_t n) {
  t_fired = false;
  t_countdown = static_cast<std::int64_t>(n);
}
FailOneAllocation::~FailOneAllocation() { t_countdown = -1; }
bool FailOneAllocation::fired() const { return t_fired; }

}  // namespace quorvane::testing

// The replacement pairs malloc with free in every unaligned form, so sanitizers see no mismatch
// (the aligned forms stay the library's, new and delete alike).
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The standard library's temporary buffers take memory through the non-throwing forms, and their
// callers carry on without (a stable sort sorts in place): a refusal there ends nothing, so these
// forms are never the one refused.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n != 0 ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
