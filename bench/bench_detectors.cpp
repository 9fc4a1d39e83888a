// Times each block-move detector on a 200,000 x 10 sheet pair against building the two grid views
// of the same sheets: one moved row block, one moved column block, one moved rectangle.
#include <chrono>
#include <cstdio>
#include <functional>

#include "column_alignment.hpp"
#include "engine/grid_diff.hpp"
#include "rect_block_move.hpp"
#include "row_alignment.hpp"

using namespace quorvane;

namespace {

constexpr std::uint32_t kRows = 200000, kCols = 10;

// Every cell holds r * 16 + c, and c stays below 10, so no two cells, rows or columns are equal;
// for example row 2, column 3 holds 35.
Grid make_sheet() {
  Grid g(kRows, kCols);
  g.storage = GridStorage::dense(kRows, kCols);
  for (std::uint32_t r = 0; r < kRows; ++r)
    for (std::uint32_t c = 0; c < kCols; ++c) g.insert_cell(r, c, Cell(std::nullopt, CellValue::number(r * 16.0 + c)));
  return g;
}

// Times a single call on the steady clock; unlike the other benches here, there is no best of
// several runs.
double seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(const char* name, const Grid& a, const Grid& b,
            const std::function<bool(const GridView&, const GridView&)>& detect) {
  const DiffConfig cfg = DiffConfig::balanced();
  // The views are built inside the timed lambda, so they are kept in an optional and filled there;
  // the detector then runs on that same pair, and the ratio is the detector's time over the
  // build's.
  std::optional<std::pair<GridView, GridView>> views;
  const double build = seconds([&] { views.emplace(engine::grid_diff::build_grid_views_in_parallel(a, b, cfg)); });
  bool found = false;
  const double t = seconds([&] { found = detect(views->first, views->second); });
  std::printf("%-18s detector %8.2f ms  view build %8.2f ms  ratio %.2fx  found=%s\n", name, t * 1e3, build * 1e3,
              t / build, found ? "yes" : "no");
}

}  // namespace

int main() {
  const DiffConfig cfg = DiffConfig::balanced();
  const Grid base = make_sheet();

  Grid rows_moved(kRows, kCols);  // rows 1000..1099 moved to 150000
  rows_moved.storage = GridStorage::dense(kRows, kCols);
  // `out` is the row being written; it lags `r` by 100 once the skipped rows 1000..1099 are
  // passed, so it reaches 150000 at r = 150100.
  for (std::uint32_t r = 0, out = 0; r < kRows; ++r) {
    if (r >= 1000 && r < 1100) continue;
    // At that point the 100 saved rows are written first and `out` moves on by 100, so this test
    // holds only once and the sheet keeps kRows rows.
    if (out == 150000)
      for (std::uint32_t k = 1000; k < 1100; ++k, ++out)
        for (std::uint32_t c = 0; c < kCols; ++c) rows_moved.insert_cell(out, c, *base.get(k, c));
    for (std::uint32_t c = 0; c < kCols; ++c) rows_moved.insert_cell(out, c, *base.get(r, c));
    ++out;
  }
  report("row block move", base, rows_moved, [&](const GridView& a, const GridView& b) {
    return row_alignment::detect_exact_row_block_move_from_views(a, b, cfg).has_value();
  });

  Grid cols_moved(kRows, kCols);  // columns 1..2 moved to the end
  cols_moved.storage = GridStorage::dense(kRows, kCols);
  // New column c takes old column order[c], so old columns 1 and 2 land at 8 and 9.
  const std::uint32_t order[kCols] = {0, 3, 4, 5, 6, 7, 8, 9, 1, 2};
  for (std::uint32_t r = 0; r < kRows; ++r)
    for (std::uint32_t c = 0; c < kCols; ++c) cols_moved.insert_cell(r, c, *base.get(r, order[c]));
  report("column block move", base, cols_moved, [&](const GridView& a, const GridView& b) {
    return column_alignment::detect_exact_column_block_move_from_views(a, b, cfg).has_value();
  });

  Grid rect_moved(kRows, kCols);  // a 50 x 3 block cut from (100, 1) and pasted at (90000, 6)
  rect_moved.storage = GridStorage::dense(kRows, kCols);
  for (std::uint32_t r = 0; r < kRows; ++r)
    for (std::uint32_t c = 0; c < kCols; ++c) rect_moved.insert_cell(r, c, *base.get(r, c));
  // The pasted values are read from `base`, so blanking the source cells in the same loop cannot
  // disturb them; the cells at rows 90000..90049, columns 6..8 lose their own values.
  for (std::uint32_t i = 0; i < 50; ++i)
    for (std::uint32_t j = 0; j < 3; ++j) {
      rect_moved.insert_cell(90000 + i, 6 + j, *base.get(100 + i, 1 + j));
      rect_moved.insert_cell(100 + i, 1 + j, Cell());
    }
  report("rectangle move", base, rect_moved, [&](const GridView& a, const GridView& b) {
    return rect_block_move::detect_exact_rect_block_move_from_views(a, b, cfg).has_value();
  });
  // The result of each detector is only printed; the exit code is always 0.
  return 0;
}
