// The sheet diff driver (engine::grid_diff::diff_grids) on generated 100,000 x 10 sheet pairs,
// each against building the two grid views of the same sheets in the same run:
//   identical:       no views are built.                                   Target: <= 0.3x
//   edited:          1 % of rows with one edited cell, same size.          Target: <= 3.5x
//   inserted/deleted: 500 rows inserted and 500 deleted in runs of 50.      Target: <= 3.5x
//   runs out and in: 10 runs of 20 rows deleted, each followed 200 rows on by 20 inserted.
//                                                                           Target: <= 3.5x
//   moved:           20 blocks of 5 to 200 rows moved, nothing edited.      Target: <= 4x
//   mixed:           all of these together; its time and operation count.
// Each operation count is printed next to the number of true changes, with the preflight's
// verdict: a pair it calls dissimilar is compared position by position, so it is timed once more
// with the preflight out of the way to show the cost and the answer of the full pipeline. Also
// the peak heap of the mixed case beyond the two grids, against the grids' own heap (target:
// peak <= 4x the grids). Each time is the best of several runs (the machine is shared).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <numeric>
#include <random>
#include <vector>

#include "core/src/engine/grid_diff.hpp"
#include "core/src/engine/preflight.hpp"

#include "bench/bench_support.hpp"

// Live and peak heap bytes of this executable (pool threads included), by replacing the global
// allocator.
namespace {
std::atomic<std::size_t> g_live{0}, g_peak{0};
}  // namespace
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t live = g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {}
  return p;
}
void operator delete(void* p) noexcept {
  if (p != nullptr) g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace quorvane;
using bench::Clock;
using bench::CountingSink;
using bench::seconds_since;
using Keys = std::vector<std::int64_t>;

constexpr std::int64_t kRows = 100000;
constexpr std::uint32_t kCols = 10;

Grid grid_from_keys(const Keys& keys) { return bench::grid_from_keys(keys, kCols); }

struct Changes {
  Keys keys;
  std::uint64_t true_changes = 0;
};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::ptrdiff_t pos(std::size_t size) { return static_cast<std::ptrdiff_t>(rng_() % size); }

  void edit(Changes& c, std::int64_t count) {
    for (std::int64_t e = 0; e < count;) {
      auto& k = c.keys[static_cast<std::size_t>(pos(c.keys.size()))];
      if (k < 0) continue;
      k = -k - 1;
      ++e;
      ++c.true_changes;
    }
  }
  void insert_and_delete(Changes& c) {
    for (int run = 0; run < 10; ++run) {
      const auto at = pos(c.keys.size() - 50);
      c.keys.erase(c.keys.begin() + at, c.keys.begin() + at + 50);
    }
    for (int run = 0; run < 10; ++run) {
      const auto at = pos(c.keys.size());
      Keys block(50);
      std::iota(block.begin(), block.end(), fresh_);
      fresh_ += 50;
      c.keys.insert(c.keys.begin() + at, block.begin(), block.end());
    }
    c.true_changes += 1000;
  }
  // Runs of 20 rows deleted, each followed 200 rows on by 20 rows inserted, 9,000 rows apart.
  void delete_then_insert_runs(Changes& c) {
    constexpr std::size_t kRuns = 10, kRun = 20, kOn = 200, kApart = 9000;
    for (std::size_t run = kRuns; run-- > 0;) {
      const auto at = static_cast<std::ptrdiff_t>(5000 + run * kApart);
      Keys block(kRun);
      std::iota(block.begin(), block.end(), fresh_);
      fresh_ += kRun;
      c.keys.insert(c.keys.begin() + at + kRun + kOn, block.begin(), block.end());
      c.keys.erase(c.keys.begin() + at, c.keys.begin() + at + kRun);
    }
    c.true_changes += 2 * kRuns * kRun;
  }
  void move_blocks(Changes& c) {
    bench::move_blocks(c.keys, rng_);
    c.true_changes += 20;
  }

 private:
  std::mt19937_64 rng_;
  std::int64_t fresh_ = kRows;
};

struct Result {
  double seconds = 1e9;
  std::uint64_t ops = 0;
  std::size_t peak_beyond_start = 0;
};

Result time_diff(const Grid& a, const Grid& b, const DiffConfig& config, const StringPool& pool, StringId sheet,
                 int reps) {
  Result r;
  for (int rep = 0; rep < reps; ++rep) {
    FormulaCache cache;
    CountingSink sink;
    std::uint64_t op_count = 0;
    std::vector<std::string> warnings;
    HardeningController controller(config);
    const std::size_t start = g_live;
    g_peak = g_live.load();
    const auto t0 = Clock::now();
    if (!engine::grid_diff::diff_grids(sheet, a, b, config, pool, sink, op_count, warnings, cache, controller))
      std::abort();
    r.seconds = std::min(r.seconds, seconds_since(t0));
    r.ops = sink.ops;
    r.peak_beyond_start = g_peak - start;
  }
  return r;
}

void report_peak(const char* label, const Result& r, std::size_t one_grid) {
  const double grids = 2.0 * static_cast<double>(one_grid);
  std::printf("  peak heap %s: %.1f MB beyond the two grids of %.1f MB, %.2fx the grids in all (target <= 4x)\n", label,
              static_cast<double>(r.peak_beyond_start) / 1048576.0, grids / 1048576.0,
              (grids + static_cast<double>(r.peak_beyond_start)) / grids);
}

double time_views(const Grid& a, const Grid& b, const DiffConfig& config, int reps) {
  double best = 1e9;
  for (int rep = 0; rep < reps; ++rep) {
    const auto t0 = Clock::now();
    auto views = engine::grid_diff::build_grid_views_in_parallel(a, b, config);
    best = std::min(best, seconds_since(t0));
  }
  return best;
}

}  // namespace

int main() {
  bench::keep_freed_memory();
  const DiffConfig config = DiffConfig::balanced();
  StringPool pool;
  const StringId sheet = pool.intern("Sheet1");
  Keys base(kRows);
  std::iota(base.begin(), base.end(), 0);

  Generator gen(2024);
  Changes identical{base, 0}, edited{base, 0}, structural{base, 0}, runs{base, 0}, moved{base, 0}, mixed{base, 0};
  gen.edit(edited, kRows / 100);
  gen.insert_and_delete(structural);
  gen.move_blocks(moved);
  gen.insert_and_delete(mixed);
  gen.move_blocks(mixed);
  gen.edit(mixed, kRows / 100);
  gen.delete_then_insert_runs(runs);

  const std::size_t before_grids = g_live;
  const Grid old_grid = grid_from_keys(base);
  const std::size_t one_grid = g_live - before_grids;
  const int reps = 7;

  std::printf("sheet diff: %lld x %u sheets, balanced preset, best of %d runs\n", static_cast<long long>(kRows), kCols,
              reps);
  struct Case {
    const char* name;
    const Changes* changes;
    double target;
  };
  const Case cases[] = {
      {"identical", &identical, 0.3},
      {"1 % of rows edited", &edited, 3.5},
      {"500 rows inserted, 500 deleted", &structural, 3.5},
      {"20 rows out, 20 in 200 on, x10", &runs, 3.5},
      {"20 blocks moved", &moved, 4.0},
      {"all together", &mixed, 0.0},
  };
  for (const Case& c : cases) {
    const Grid new_grid = grid_from_keys(c.changes->keys);
    const double views = time_views(old_grid, new_grid, config, reps);
    const Result r = time_diff(old_grid, new_grid, config, pool, sheet, reps);
    std::printf("%-32s diff %8.1f ms  views %7.1f ms  ratio %5.2fx", c.name, r.seconds * 1e3, views * 1e3,
                r.seconds / views);
    if (c.target > 0) std::printf(" (target <= %.1fx)", c.target);
    std::printf("  ops %llu, true changes %llu\n", static_cast<unsigned long long>(r.ops),
                static_cast<unsigned long long>(c.changes->true_changes));
    const PreflightDecision preflight = engine::preflight::preflight_decision_from_grids(old_grid, new_grid, config);
    if (std::holds_alternative<PreflightDecision::Dissimilar>(preflight.decision)) {
      DiffConfig full = config;
      full.preflight_min_rows = UINT32_MAX;
      const Result f = time_diff(old_grid, new_grid, full, pool, sheet, reps);
      std::printf("  the preflight calls it dissimilar; without it: diff %8.1f ms  ratio %5.2fx  ops %llu\n",
                  f.seconds * 1e3, f.seconds / views, static_cast<unsigned long long>(f.ops));
      if (c.changes == &mixed) report_peak("without the preflight", f, one_grid);
    }
    if (c.changes == &mixed) report_peak("as run", r, one_grid);
  }
  return 0;
}
