// Builds the old and new grid views of a dense 100,000 x 10 sheet pair and of a sparse
// 400,000 x 50 pair at 5 % fill (numbers, texts, formulas) and prints: ns per stored cell with
// the whole pool and with the pool limited to one thread, their ratio, and the bytes the views
// hold per stored cell (their lists' capacities) and the peak heap growth during a build.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <random>
#include <string>
#include <tbb/global_control.h>

#include "core/src/engine/grid_diff.hpp"

#include "bench/heap_tracker.hpp"

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;

struct Pair {
  Grid old_grid, new_grid;
};

Cell make_cell(std::mt19937_64& rng, const std::vector<StringId>& texts, const std::vector<StringId>& formulas) {
  const auto pick = rng() % 10;
  if (pick < 5) return Cell(std::nullopt, CellValue::number(static_cast<double>(rng() % 1000000) / 100));
  if (pick < 8) return Cell(std::nullopt, CellValue::text(texts[rng() % texts.size()]));
  return Cell(formulas[rng() % formulas.size()], CellValue::number(static_cast<double>(rng() % 1000)));
}

// New differs from old in about one cell in a hundred.
Pair make_pair(std::uint32_t nrows, std::uint32_t ncols, unsigned fill_percent, bool dense, StringPool& pool) {
  std::vector<StringId> texts, formulas;
  for (int i = 0; i < 5000; ++i) texts.push_back(pool.intern("text " + std::to_string(i)));
  for (int i = 0; i < 500; ++i) formulas.push_back(pool.intern("SUM(A1:A" + std::to_string(i + 2) + ")"));
  Pair p{Grid(nrows, ncols), Grid(nrows, ncols)};
  if (dense) {
    p.old_grid.storage = GridStorage::dense(nrows, ncols);
    p.new_grid.storage = GridStorage::dense(nrows, ncols);
  }
  std::mt19937_64 rng(42);
  for (std::uint32_t r = 0; r < nrows; ++r) {
    for (std::uint32_t c = 0; c < ncols; ++c) {
      if (rng() % 100 >= fill_percent) continue;
      const Cell cell = make_cell(rng, texts, formulas);
      p.old_grid.storage.insert(r, c, cell);
      p.new_grid.storage.insert(r, c, rng() % 100 == 0 ? make_cell(rng, texts, formulas) : cell);
    }
  }
  return p;
}

double ns_per_cell_once(const Pair& p, const DiffConfig& cfg) {
  const double cells = static_cast<double>(p.old_grid.cell_count() + p.new_grid.cell_count());
  const auto t0 = Clock::now();
  auto views = engine::grid_diff::build_grid_views_in_parallel(p.old_grid, p.new_grid, cfg);
  const auto t1 = Clock::now();
  if (views.first.row_meta.size() != p.old_grid.nrows) std::abort();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / cells;
}

void run(const char* name, const Pair& p) {
  const DiffConfig cfg = DiffConfig::balanced();
  const std::uint64_t cells = p.old_grid.cell_count() + p.new_grid.cell_count();
  std::printf("%s: %u x %u, %llu stored cells in the two grids\n", name, p.old_grid.nrows, p.old_grid.ncols,
              static_cast<unsigned long long>(cells));

  // Memory first, on a quiet heap: what the two views hold, and how far the heap rose while
  // they were built.
  {
    const std::int64_t before = g_live.load();
    g_peak.store(before);
    auto views = engine::grid_diff::build_grid_views_in_parallel(p.old_grid, p.new_grid, cfg);
    const double held = static_cast<double>(views.first.heap_bytes() + views.second.heap_bytes());
    const double peak = static_cast<double>(g_peak.load() - before);
    std::printf("%s views hold: %.1f bytes per stored cell\n", name, held / static_cast<double>(cells));
    std::printf("%s peak heap during the build: %.1f bytes per stored cell\n", name, peak / static_cast<double>(cells));
  }

  // The two modes take turns and each keeps its best run: the machine is shared, and the
  // least disturbed run is the fairest figure for both.
  double parallel = 1e300, one_thread = 1e300;
  for (int i = 0; i < 9; ++i) {
    parallel = std::min(parallel, ns_per_cell_once(p, cfg));
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    one_thread = std::min(one_thread, ns_per_cell_once(p, cfg));
  }
  std::printf("%s build_grid_views_in_parallel: %.1f ns per stored cell\n", name, parallel);
  std::printf("%s same, pool limited to one thread: %.1f ns per stored cell\n", name, one_thread);
  std::printf("%s speed-up of the pool over one thread: %.2fx\n", name, one_thread / parallel);
}

}  // namespace

int main() {
  // Keep freed memory in one heap for reuse, so that both modes measure the build itself and
  // not how the allocator happens to return pages between runs (fresh pages are costly here).
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  StringPool pool;
  {
    const Pair dense = make_pair(100000, 10, 100, true, pool);
    run("dense", dense);
  }
  {
    const Pair sparse = make_pair(400000, 50, 5, false, pool);
    run("sparse", sparse);
  }
  return 0;
}
