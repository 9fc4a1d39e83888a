// The cell-level emitters of the grid diff against baselines measured in the same run:
//   positional: two dense 100,000 x 10 sheets, 1 % of rows with one edited cell, against the
//               build of the two grid views of the same sheets. Target: <= 1.5x.
//   row-aligned: the row-aligned emitter over an alignment with 500 inserted and 500 deleted rows
//               (in runs) and nothing edited, against the same view build. Target: <= 1x.
//   sparse:     two sparse sheets of 50,000 stored cells each whose used ranges reach row 1,000,000
//               and column 16,384 (1 % of the cells edited), against one visit of the stored cells
//               of both grids. Target: <= 3x.
// Each figure is the best of several runs (the machine is shared). Also prints the heap
// allocations per compared cell of each emitter.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "core/src/engine/grid_diff.hpp"
#include "core/src/engine/grid_primitives.hpp"

#include "bench/alloc_counter.hpp"
#include "bench/bench_support.hpp"

namespace {

using namespace quorvane;
using bench::Clock;
using bench::CountingSink;
using bench::seconds_since;

// Runs f(ctx) on a fresh context; returns the seconds, the ops and the allocations it made.
struct Run {
  double seconds = 0;
  std::uint64_t ops = 0;
  std::uint64_t allocations = 0;
};
template <class F>
Run time_emitter(const DiffConfig& config, const StringPool& pool, F&& f) {
  FormulaCache cache;
  CountingSink sink;
  std::uint64_t op_count = 0;
  std::vector<std::string> warnings;
  HardeningController controller(config);
  EmitContext ctx{pool, config, cache, sink, op_count, warnings, controller, 0};
  const std::uint64_t allocs = g_allocations;
  const auto t0 = Clock::now();
  if (!f(ctx)) std::abort();
  return {seconds_since(t0), sink.ops, g_allocations - allocs};
}

double best_view_build(const Grid& a, const Grid& b, const DiffConfig& config, int reps) {
  double best = 1e300;
  for (int i = 0; i < reps; ++i) {
    const auto t0 = Clock::now();
    auto views = engine::grid_diff::build_grid_views_in_parallel(a, b, config);
    best = std::min(best, seconds_since(t0));
    if (views.first.row_meta.size() != a.nrows) std::abort();
  }
  return best;
}

// Row key k: ten distinct numbers derived from k. Dense storage.
void fill_row(Grid& g, std::uint32_t row, std::uint64_t key) {
  for (std::uint32_t c = 0; c < g.ncols; ++c)
    g.storage.insert(row, c, Cell(std::nullopt, CellValue::number(static_cast<double>(key * 16 + c))));
}
Grid dense_grid(const std::vector<std::uint64_t>& keys, std::uint32_t ncols) {
  Grid g(static_cast<std::uint32_t>(keys.size()), ncols);
  g.storage = GridStorage::dense(g.nrows, ncols);
  for (std::uint32_t r = 0; r < keys.size(); ++r) fill_row(g, r, keys[r]);
  return g;
}

void report(const char* name, const Run& run, double baseline, const char* baseline_name, double target,
            std::uint64_t compared_cells) {
  std::printf("%s: %.2f ms, %llu ops (%s %.2f ms): ratio %.2fx (target <= %.1fx); %.4f allocations per compared cell\n",
              name, run.seconds * 1e3, static_cast<unsigned long long>(run.ops), baseline_name, baseline * 1e3,
              run.seconds / baseline, target,
              static_cast<double>(run.allocations) / static_cast<double>(compared_cells));
}

void positional_dense(const DiffConfig& config, const StringPool& pool) {
  constexpr std::uint32_t kRows = 100000, kCols = 10;
  std::vector<std::uint64_t> keys(kRows);
  for (std::uint32_t r = 0; r < kRows; ++r) keys[r] = r;
  const Grid a = dense_grid(keys, kCols);
  Grid b = a;
  std::mt19937_64 rng(1);
  for (std::uint32_t k = 0; k < kRows / 100; ++k)
    b.storage.insert(static_cast<std::uint32_t>(rng() % kRows), static_cast<std::uint32_t>(rng() % kCols),
                     Cell(std::nullopt, CellValue::number(-1.0 - k)));
  const double views = best_view_build(a, b, config, 7);
  Run best{1e300};
  for (int i = 0; i < 7; ++i) {
    const Run run = time_emitter(config, pool, [&](EmitContext& ctx) {
      return engine::grid_primitives::diff_positional(ctx, a, b).has_value();
    });
    if (run.seconds < best.seconds) best = run;
  }
  report("positional 100,000 x 10, 1 % of rows edited", best, views, "view build", 1.5, std::uint64_t{kRows} * kCols);
}

void row_aligned(const DiffConfig& config, const StringPool& pool) {
  // 100,000 old rows; 500 of them deleted and 500 new ones inserted, in runs of 50.
  constexpr std::uint32_t kRows = 100000, kCols = 10, kRun = 50, kRuns = 10;
  std::vector<std::uint64_t> old_keys, new_keys;
  alignment::AmrAlignment al;
  std::uint64_t fresh = 1u << 30;
  for (std::uint32_t r = 0; r < kRows; ++r) {
    const std::uint32_t block = r / (kRows / kRuns), offset = r % (kRows / kRuns);
    old_keys.push_back(r);
    if (offset < kRun) {  // deleted run at the start of each tenth
      al.deleted.push_back(r);
      continue;
    }
    if (offset == kRows / kRuns / 2) {  // inserted run in the middle of each tenth
      for (std::uint32_t k = 0; k < kRun; ++k) {
        al.inserted.push_back(static_cast<std::uint32_t>(new_keys.size()));
        new_keys.push_back(fresh++);
      }
    }
    al.matched.emplace_back(r, static_cast<std::uint32_t>(new_keys.size()));
    new_keys.push_back(r);
    (void)block;
  }
  const Grid a = dense_grid(old_keys, kCols), b = dense_grid(new_keys, kCols);
  const double views = best_view_build(a, b, config, 7);
  const auto [va, vb] = engine::grid_diff::build_grid_views_in_parallel(a, b, config);
  Run best{1e300};
  for (int i = 0; i < 7; ++i) {
    const Run run = time_emitter(config, pool, [&](EmitContext& ctx) {
      return engine::grid_primitives::diff_aligned_rows_chunked(ctx, va, vb, al).has_value();
    });
    if (run.seconds < best.seconds) best = run;
  }
  report("row-aligned emitter, 500 rows inserted and 500 deleted", best, views, "view build", 1.0,
         std::uint64_t{kRows} * kCols);
}

void positional_sparse(const DiffConfig& config, const StringPool& pool) {
  constexpr std::uint32_t kRows = 1000000, kCols = 16384, kCells = 50000;
  Grid a(kRows, kCols), b(kRows, kCols);
  std::mt19937_64 rng(2);
  for (std::uint32_t k = 0; k < kCells; ++k) {
    const auto r = static_cast<std::uint32_t>(k == 0 ? kRows - 1 : rng() % kRows);
    const auto c = static_cast<std::uint32_t>(k == 0 ? kCols - 1 : rng() % kCols);
    const Cell cell(std::nullopt, CellValue::number(static_cast<double>(k)));
    a.storage.insert(r, c, cell);
    b.storage.insert(r, c, k % 100 == 0 ? Cell(std::nullopt, CellValue::number(-1.0 - k)) : cell);
  }
  double visit = 1e300;
  for (int i = 0; i < 9; ++i) {
    const auto t0 = Clock::now();
    double sum = 0;
    for (const Grid* g : {&a, &b})
      g->for_each_cell([&](std::uint32_t, std::uint32_t, const Cell& c) { sum += c.has_value(); });
    visit = std::min(visit, seconds_since(t0));
    if (sum < 0) std::abort();
  }
  Run best{1e300};
  for (int i = 0; i < 9; ++i) {
    const Run run = time_emitter(config, pool, [&](EmitContext& ctx) {
      return engine::grid_primitives::diff_positional(ctx, a, b).has_value();
    });
    if (run.seconds < best.seconds) best = run;
  }
  std::printf("sparse sheets: %llu and %llu stored cells, extent %u x %u\n",
              static_cast<unsigned long long>(a.cell_count()), static_cast<unsigned long long>(b.cell_count()), kRows,
              kCols);
  report("positional, sparse sheets reaching XFD1000000", best, visit, "visit of the stored cells", 3.0,
         a.cell_count() + b.cell_count());
}

}  // namespace

int main() {
  bench::keep_freed_memory();
  const StringPool pool;
  const DiffConfig config = DiffConfig::balanced();
  positional_dense(config, pool);
  row_aligned(config, pool);
  positional_sparse(config, pool);
  return 0;
}
