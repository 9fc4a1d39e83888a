// What the timing benchmarks share: a monotonic stopwatch, a sink that only counts operations,
// and the allocator setting under which repeated runs measure the work rather than the return
// of freed pages (fresh pages are costly on these machines).
#pragma once
#include <chrono>
#include <cstdint>
#include <malloc.h>

#include "core/src/sink.hpp"

namespace quorvane::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

class CountingSink final : public DiffSink {
 public:
  std::uint64_t ops = 0;
  std::expected<void, DiffError> begin(std::span<const std::string>) override { return {}; }
  std::expected<void, DiffError> emit(DiffOp) override {
    ++ops;
    return {};
  }
  std::expected<void, DiffError> finish() override { return {}; }
};

// Keeps freed memory in one heap for reuse between runs.
inline void keep_freed_memory() {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

}  // namespace quorvane::bench
