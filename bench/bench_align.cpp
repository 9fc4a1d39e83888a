// Row alignment against the cost of building the two grid views of the same sheets.
//   realistic:   200,000 rows x 10 columns; 1 % of rows edited, 500 rows inserted and 500 deleted
//                in runs, 20 blocks of 5 to 200 rows moved. Target: alignment <= 2x view build.
//   detectors:   each block-move detector against the view build of its sheets.
//   adversarial: short blocks repeated on the old side, each block once on the new side, laid
//                out so the move search gathers its full cap of candidate pairs. Prints the time
//                of the search and of the whole alignment, and the sizes of the assignments.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include "core/src/alignment/anchor_chain.hpp"
#include "core/src/alignment/assembly.hpp"
#include "core/src/alignment/move_extraction.hpp"
#include "core/src/config.hpp"
#include "core/src/engine/grid_diff.hpp"
#include "core/src/rect_block_move.hpp"
#include "core/src/workbook.hpp"

#include "bench/bench_support.hpp"

namespace {

using namespace quorvane;
using bench::Clock;
using bench::edit_one_in_a_hundred;
using bench::grid_from_keys;
using bench::move_blocks;
using bench::seconds_since;

struct Timing {
  double views = 1e9;
  double align = 1e9;
};

Timing time_pair(const Grid& old_grid, const Grid& new_grid, const DiffConfig& config, int reps,
                 std::optional<alignment::AmrRowAlignment>* out) {
  Timing t;
  for (int rep = 0; rep < reps; ++rep) {
    auto t0 = Clock::now();
    auto views = engine::grid_diff::build_grid_views_in_parallel(old_grid, new_grid, config);
    t.views = std::min(t.views, seconds_since(t0));
    t0 = Clock::now();
    *out = alignment::assembly::align_rows_amr_with_signatures_from_views(views.first, views.second, config);
    t.align = std::min(t.align, seconds_since(t0));
  }
  return t;
}

void realistic(const DiffConfig& config) {
  std::mt19937_64 rng(2024);
  const std::int64_t n = 200000;
  std::vector<std::int64_t> old_keys(n);
  std::iota(old_keys.begin(), old_keys.end(), 0);
  std::vector<std::int64_t> keys = old_keys;
  std::int64_t fresh = n;
  auto pos = [&](std::size_t size) { return static_cast<std::ptrdiff_t>(rng() % size); };
  // 500 rows deleted and 500 inserted, in runs of 50.
  for (int run = 0; run < 10; ++run) {
    const auto at = pos(keys.size() - 50);
    keys.erase(keys.begin() + at, keys.begin() + at + 50);
  }
  for (int run = 0; run < 10; ++run) {
    const auto at = pos(keys.size());
    std::vector<std::int64_t> block(50);
    std::iota(block.begin(), block.end(), fresh);
    fresh += 50;
    keys.insert(keys.begin() + at, block.begin(), block.end());
  }
  move_blocks(keys, rng);
  edit_one_in_a_hundred(keys, rng);
  const Grid old_grid = grid_from_keys(old_keys, 10);
  const Grid new_grid = grid_from_keys(keys, 10);

  std::optional<alignment::AmrRowAlignment> result;
  const Timing t = time_pair(old_grid, new_grid, config, 5, &result);
  std::printf("realistic: %u x %u -> %u rows\n", old_grid.nrows, old_grid.ncols, new_grid.nrows);
  std::printf("  view build (both views)  %8.1f ms  (baseline 1.00)\n", t.views * 1e3);
  std::printf("  row alignment            %8.1f ms  ratio %.2f  (target <= 2.00)\n", t.align * 1e3, t.align / t.views);
  if (result) {
    std::printf("  matched %zu, inserted %zu, deleted %zu, moves %zu\n", result->matched.size(),
                result->inserted.size(), result->deleted.size(), result->moves.size());
  }
  // The search finds the moved blocks; gap assembly honours only those whose two ends lie in one
  // gap, so blocks moved across anchors come out as deleted and inserted rows.
  auto views = engine::grid_diff::build_grid_views_in_parallel(old_grid, new_grid, config);
  const auto chain = alignment::anchor_chain::longest_increasing_chain(
      alignment::anchor_discovery::discover_unique_anchors(views.first.row_meta, views.second.row_meta));
  alignment::move_extraction::MoveSearchStats stats;
  const auto found = alignment::move_extraction::select_block_moves(views.first.row_meta, views.second.row_meta, chain,
                                                                    config, &stats);
  std::printf("  move search: %zu pairs, %zu candidates, matrix side %zu, %zu blocks found\n", stats.pairs,
              stats.candidates, stats.matrix_side, found.size());
}

void adversarial(const DiffConfig& config) {
  // Block b is the three rows X_b C Y_b; C is one row shared by every block (Common), so a pair
  // of X_b and Y_b proposes a block of three rows that scores 1.0. The old side holds every block
  // five times (X_b and Y_b stay Rare, so nothing anchors them), the new side once: ten pairs per
  // block, five sources competing for each destination. A row found only on the old side closes
  // each block's copies, so that no candidate runs on into the next block.
  const std::int64_t copies = 5;
  const std::int64_t blocks = 1200;  // more than the pair cap admits
  const std::int64_t common_key = 10'000'000;
  const std::int64_t separator_key = 20'000'000;
  std::vector<std::int64_t> old_keys, new_keys;
  for (std::int64_t b = 0; b < blocks; ++b) {
    for (std::int64_t c = 0; c < copies; ++c) {
      old_keys.insert(old_keys.end(), {2 * b, common_key, 2 * b + 1});
    }
    old_keys.push_back(separator_key + b);
    new_keys.insert(new_keys.end(), {2 * b, common_key, 2 * b + 1});
  }
  const Grid old_grid = grid_from_keys(old_keys, 4);
  const Grid new_grid = grid_from_keys(new_keys, 4);
  auto views = engine::grid_diff::build_grid_views_in_parallel(old_grid, new_grid, config);
  const auto& a = views.first.row_meta;
  const auto& b = views.second.row_meta;

  const auto chain =
      alignment::anchor_chain::longest_increasing_chain(alignment::anchor_discovery::discover_unique_anchors(a, b));
  alignment::move_extraction::MoveSearchStats stats;
  auto t0 = Clock::now();
  const auto moves = alignment::move_extraction::select_block_moves(a, b, chain, config, &stats);
  const double search = seconds_since(t0);
  t0 = Clock::now();
  const auto result = alignment::assembly::align_rows_amr_with_signatures_from_views(views.first, views.second, config);
  const double align = seconds_since(t0);

  std::printf("adversarial: %zu -> %zu rows\n", a.size(), b.size());
  std::printf(
      "  candidate pairs %zu (cap %u), candidates %zu, accepted %zu, %zu groups solved apart, largest "
      "matrix side %zu\n",
      stats.pairs, config.move_max_block_rows, stats.candidates, stats.accepted, stats.components, stats.matrix_side);
  std::printf("  move search              %8.1f ms, %zu moves\n", search * 1e3, moves.size());
  std::printf("  row alignment            %8.1f ms%s\n", align * 1e3, align > 10.0 ? "  (over 10 s)" : "");
  if (result) std::printf("  matched %zu, moves %zu\n", result->matched.size(), result->moves.size());
}

}  // namespace

// Each block-move detector on a 200,000 x 10 sheet pair against building the two views of the
// same sheets: one moved row block, one moved column block, one moved rectangle.
namespace detectors {

constexpr std::uint32_t kRows = 200000, kCols = 10;

Grid make_sheet() {
  Grid g(kRows, kCols);
  g.storage = GridStorage::dense(kRows, kCols);
  for (std::uint32_t r = 0; r < kRows; ++r)
    for (std::uint32_t c = 0; c < kCols; ++c) g.insert_cell(r, c, Cell(std::nullopt, CellValue::number(r * 16.0 + c)));
  return g;
}

double detector_seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(const char* name, const Grid& a, const Grid& b,
            const std::function<bool(const GridView&, const GridView&)>& detect) {
  const DiffConfig cfg = DiffConfig::balanced();
  std::optional<std::pair<GridView, GridView>> views;
  const double build =
      detector_seconds([&] { views.emplace(engine::grid_diff::build_grid_views_in_parallel(a, b, cfg)); });
  bool found = false;
  const double t = detector_seconds([&] { found = detect(views->first, views->second); });
  std::printf("%-18s detector %8.2f ms  view build %8.2f ms  ratio %.2fx  found=%s\n", name, t * 1e3, build * 1e3,
              t / build, found ? "yes" : "no");
}

void run() {
  const DiffConfig cfg = DiffConfig::balanced();
  const Grid base = make_sheet();

  Grid rect_moved(kRows, kCols);  // a 50 x 3 block cut from (100, 1) and pasted at (90000, 6)
  rect_moved.storage = GridStorage::dense(kRows, kCols);
  for (std::uint32_t r = 0; r < kRows; ++r)
    for (std::uint32_t c = 0; c < kCols; ++c) rect_moved.insert_cell(r, c, *base.get(r, c));
  for (std::uint32_t i = 0; i < 50; ++i)
    for (std::uint32_t j = 0; j < 3; ++j) {
      rect_moved.insert_cell(90000 + i, 6 + j, *base.get(100 + i, 1 + j));
      rect_moved.insert_cell(100 + i, 1 + j, Cell());
    }
  report("rectangle move", base, rect_moved, [&](const GridView& a, const GridView& b) {
    return rect_block_move::detect_exact_rect_block_move_from_views(a, b, cfg).has_value();
  });
}

}  // namespace detectors

int main() {
  const DiffConfig config = DiffConfig::balanced();
  realistic(config);
  detectors::run();
  adversarial(config);
  return 0;
}
