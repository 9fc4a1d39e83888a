// What the timing benchmarks share: a monotonic stopwatch, a sink that only counts operations,
// sheets generated from row keys (so that a benchmark states its changes as edits of a key
// list), and the allocator setting under which repeated runs measure the work rather than the return
// of freed pages (fresh pages are costly on these machines).
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <malloc.h>
#include <optional>
#include <random>
#include <vector>

#include "core/src/sink.hpp"
#include "core/src/workbook.hpp"

namespace quorvane::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The fastest of several runs: the one least disturbed by the rest of a noisy machine.
inline double best_seconds(int runs, auto&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, seconds_since(t0));
  }
  return best;
}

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

// A dense sheet whose row r holds distinct numbers derived from keys[r]: equal keys give equal
// rows. A negative key k stands for row -k - 1 with its middle cell edited.
inline Grid grid_from_keys(const std::vector<std::int64_t>& keys, std::uint32_t ncols) {
  Grid g(static_cast<std::uint32_t>(keys.size()), ncols);
  g.storage = GridStorage::dense(g.nrows, ncols);
  for (std::uint32_t r = 0; r < keys.size(); ++r) {
    const std::int64_t k = keys[r] < 0 ? -keys[r] - 1 : keys[r];
    for (std::uint32_t c = 0; c < ncols; ++c) {
      double x = static_cast<double>(k * 64 + c);
      if (keys[r] < 0 && c == ncols / 2) x = -x - 0.5;
      g.insert_cell(r, c, Cell(std::nullopt, CellValue::number(x)));
    }
  }
  return g;
}

// A place in a list of `size` entries, drawn from rng.
inline std::ptrdiff_t place_in(std::mt19937_64& rng, std::size_t size) {
  return static_cast<std::ptrdiff_t>(rng() % size);
}

// 20 blocks of 5 to 200 keys moved, each cut from a place drawn at random and put at another.
inline void move_blocks(std::vector<std::int64_t>& keys, std::mt19937_64& rng) {
  for (int mv = 0; mv < 20; ++mv) {
    const auto len = static_cast<std::ptrdiff_t>(5 + rng() % 196);
    const auto at = place_in(rng, keys.size() - static_cast<std::size_t>(len));
    const std::vector<std::int64_t> block(keys.begin() + at, keys.begin() + at + len);
    keys.erase(keys.begin() + at, keys.begin() + at + len);
    const auto to = place_in(rng, keys.size());
    keys.insert(keys.begin() + to, block.begin(), block.end());
  }
}

// 1 % of the rows edited: a key drawn at random made negative (its row with one cell edited).
inline void edit_one_in_a_hundred(std::vector<std::int64_t>& keys, std::mt19937_64& rng) {
  for (std::size_t e = 0; e < keys.size() / 100; ++e) {
    std::int64_t& k = keys[static_cast<std::size_t>(place_in(rng, keys.size()))];
    if (k >= 0) k = -k - 1;
  }
}

// Keeps freed memory in one heap for reuse between runs.
inline void keep_freed_memory() {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

}  // namespace quorvane::bench
