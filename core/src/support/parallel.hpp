// The one process-wide data-parallel pool (oneTBB, created lazily on first use and sized to the
// processors). Jobs return results in index order; nested fork-join from inside a job is safe.
// A program that must survive a thread the pool cannot start calls start_threads before its jobs.
#pragma once
#include <algorithm>
#include <cstddef>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <vector>

namespace quorvane::parallel {

// Starts every thread of the pool now, once per process. oneTBB starts its threads on demand, and
// a thread it cannot start there throws out of spawn with the task already queued on the
// caller's stack frame, where a running thread then finds it gone. Started up front, a failure
// meets only tasks that outlive it. Throws what the pool throws (std::runtime_error for a thread
// that could not start, std::bad_alloc).
void start_threads();

// Runs a and b as one fork-join pair; returns when both are done.
template <class A, class B>
void join(A&& a, B&& b) {
  tbb::parallel_invoke(std::forward<A>(a), std::forward<B>(b));
}

// Calls f(i) for every i in [0, n); each call owns its own index.
template <class F>
void for_each_index(std::size_t n, F&& f) {
  tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) { f(i); });
}

// The number of blocks for_each_block makes of [0, n).
inline std::size_t blocks_of(std::size_t n, std::size_t size) { return (n + size - 1) / size; }
// Calls f(b, first, last) for each block b of [0, n) in blocks of `size` (the last may be
// shorter): block b runs from b * size. Each call owns its own block.
template <class F>
void for_each_block(std::size_t n, std::size_t size, F&& f) {
  tbb::parallel_for(std::size_t{0}, blocks_of(n, size), [&](std::size_t b) {
    const std::size_t first = b * size;
    f(b, first, std::min(n, first + size));
  });
}

// Order-preserving indexed map: out[i] = f(i).
template <class T, class F>
std::vector<T> map_indexed(std::size_t n, F&& f) {
  std::vector<T> out(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) out[i] = f(i);
  });
  return out;
}

}  // namespace quorvane::parallel
