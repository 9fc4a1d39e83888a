// Counts heap allocations of the benchmark executable that includes it (once, in one file), by
// replacing the global allocator with a malloc-backed counting one.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <new>

inline std::uint64_t g_allocations = 0;

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
