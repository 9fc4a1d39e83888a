// The keyed comparison of database mode against a baseline measured in the same run: a
// 100,000-row x 10 table (a header row, then unique ids in the first column) against a shuffled
// copy in which 1 % of the rows have one edited cell, 500 rows are removed and 500 added, compared
// with database_alignment::diff_sheet_by_keys, against building the two grids' views.
// Target: <= 2x. Prints the op count next to the true change count (they must be equal). Each
// figure is the best of several runs (the machine is shared).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "core/src/database_alignment.hpp"
#include "core/src/engine/grid_diff.hpp"

#include "bench/bench_support.hpp"

namespace {

using namespace quorvane;
using bench::Clock;
using bench::seconds_since;

constexpr std::uint32_t kRows = 100000, kCols = 10, kEdited = kRows / 100, kRemoved = 500, kAdded = 500;

Cell number(double x) { return Cell(std::nullopt, CellValue::number(x)); }

// One table row per id; the value of column c of id k is k * 16 + c, unless edited.
struct TableRow {
  std::uint64_t id = 0;
  bool edited = false;
};

Grid table_grid(StringPool& pool, const std::vector<TableRow>& rows) {
  const auto nrows = static_cast<std::uint32_t>(rows.size() + 1);
  Grid g(nrows, kCols);
  g.storage = GridStorage::dense(nrows, kCols);
  for (std::uint32_t c = 0; c < kCols; ++c)
    g.storage.insert(
        0, c,
        Cell(std::nullopt,
             CellValue::text(pool.intern(c == 0 ? std::string("ID") : std::string(1, static_cast<char>('A' + c))))));
  for (std::uint32_t r = 1; r < nrows; ++r) {
    const TableRow& row = rows[r - 1];
    g.storage.insert(r, 0, number(static_cast<double>(row.id)));
    for (std::uint32_t c = 1; c < kCols; ++c)
      g.storage.insert(r, c, number(row.edited && c == 5 ? -1.0 : static_cast<double>(row.id * 16 + c)));
  }
  return g;
}

}  // namespace

int main() {
  bench::keep_freed_memory();

  StringPool pool;
  const StringId sheet = pool.intern("Data");
  std::mt19937_64 rng(7);
  std::vector<TableRow> old_rows(kRows);
  for (std::uint32_t i = 0; i < kRows; ++i) old_rows[i].id = i + 1;
  // The new table: the old rows shuffled, the first 500 of the shuffle removed, the next 1,000
  // edited, and 500 rows with fresh ids added.
  std::vector<TableRow> new_rows = old_rows;
  std::shuffle(new_rows.begin(), new_rows.end(), rng);
  new_rows.erase(new_rows.begin(), new_rows.begin() + kRemoved);
  for (std::uint32_t i = 0; i < kEdited; ++i) new_rows[i].edited = true;
  for (std::uint32_t i = 0; i < kAdded; ++i) new_rows.push_back({kRows + 1 + i, false});
  std::shuffle(new_rows.begin(), new_rows.end(), rng);
  const Grid a = table_grid(pool, old_rows), b = table_grid(pool, new_rows);
  const std::uint64_t true_changes = kEdited + kRemoved + kAdded;

  const DiffConfig config = DiffConfig::balanced();
  double views = 1e300;
  for (int i = 0; i < 7; ++i) {
    const auto t0 = Clock::now();
    auto built = engine::grid_diff::build_grid_views_in_parallel(a, b, config);
    views = std::min(views, seconds_since(t0));
    if (built.first.row_meta.size() != a.nrows) return 1;
  }

  double keyed = 1e300;
  std::uint64_t ops = 0;
  for (int i = 0; i < 7; ++i) {
    FormulaCache cache;
    bench::CountingSink sink;
    std::uint64_t op_count = 0;
    std::vector<std::string> warnings;
    HardeningController controller(config);
    EmitContext ctx{pool, config, cache, sink, op_count, warnings, controller, sheet};
    const std::vector<std::uint32_t> keys = {0};
    const auto t0 = Clock::now();
    const auto outcome = database_alignment::diff_sheet_by_keys(ctx, a, b, keys);
    keyed = std::min(keyed, seconds_since(t0));
    if (!outcome || *outcome != KeyedSheetOutcome::Compared || !warnings.empty()) return 1;
    ops = sink.ops;
  }

  std::printf("keyed diff of a %u x %u table against a shuffled copy: %.2f ms, %llu ops (true changes %llu)\n", kRows,
              kCols, keyed * 1e3, static_cast<unsigned long long>(ops), static_cast<unsigned long long>(true_changes));
  std::printf("view build of the two grids: %.2f ms; ratio %.2fx (target <= 2.0x)\n", views * 1e3, keyed / views);
  return ops == true_changes ? 0 : 1;
}
