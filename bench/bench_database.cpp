// Database mode against baselines measured in the same run, each figure the best of several
// runs (the machine is shared):
// - a generated 100,000-row keyed table saved as a workbook (Id, Name and Region as shared
//   strings, Date, Amount, Qty, a Total formula of the row and a Notes column filled in a third of
//   the rows) against a copy sorted by Amount in which 1 % of the rows have a new Name, compared
//   with WorkbookPackage::diff_database_mode, against opening both packages. Target: <= 2x;
// - a 100,000-row x 10 table in memory (a header row, then unique ids in the first column)
//   against a shuffled copy in which 1 % of the rows have one edited cell, 500 rows are removed
//   and 500 added, compared with database_alignment::diff_sheet_by_keys, against building the two
//   grids' views. Target: <= 2x.
// Each prints its op count next to the true change count (they must be equal).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/src/database_alignment.hpp"
#include "core/src/engine/grid_diff.hpp"
#include "core/src/package.hpp"

#include "bench/bench_package.hpp"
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

// ---- A keyed table saved as a workbook ----

constexpr std::uint32_t kBookRows = 100000, kNames = 5000, kRegions = 12;

struct BookRow {
  std::uint32_t id = 0;
  std::uint32_t amount = 0;
  bool renamed = false;
};

std::string col_letter(std::uint32_t c) { return std::string(1, static_cast<char>('A' + c)); }

// Columns: A Id, B Name, C Region (shared strings), D Date, E Amount, F Qty, G Total = E*F of the
// row, H Notes (shared strings, every third id). Rows follow the list's order under a header.
std::vector<std::byte> keyed_workbook(const std::vector<BookRow>& rows) {
  auto parts = bench::one_sheet_package_parts("Data");
  std::string sst = "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  const char* heads[] = {"Id", "Name", "Region", "Date", "Amount", "Qty", "Total", "Notes"};
  for (const char* h : heads) sst.append("<si><t>").append(h).append("</t></si>");
  const std::uint32_t names = 8, renamed = names + kNames, regions = renamed + kNames, notes = regions + kRegions;
  for (std::uint32_t i = 0; i < kNames; ++i) sst.append("<si><t>name ").append(std::to_string(i)).append("</t></si>");
  for (std::uint32_t i = 0; i < kNames; ++i)
    sst.append("<si><t>renamed ").append(std::to_string(i)).append("</t></si>");
  for (std::uint32_t i = 0; i < kRegions; ++i)
    sst.append("<si><t>region ").append(std::to_string(i)).append("</t></si>");
  for (std::uint32_t i = 0; i < 100; ++i) sst.append("<si><t>note ").append(std::to_string(i)).append("</t></si>");
  sst += "</sst>";
  parts.emplace_back("xl/sharedStrings.xml", std::move(sst));

  std::string xml;
  xml.reserve(std::size_t{kBookRows} * 260);
  xml += "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  xml += "<sheetData><row r=\"1\">";
  for (std::uint32_t c = 0; c < 8; ++c)
    xml.append("<c r=\"").append(col_letter(c)).append("1\" t=\"s\"><v>").append(std::to_string(c)).append("</v></c>");
  xml += "</row>";
  const auto text_cell = [&](std::uint32_t c, const std::string& r, std::uint32_t id) {
    xml.append("<c r=\"")
        .append(col_letter(c))
        .append(r)
        .append("\" t=\"s\"><v>")
        .append(std::to_string(id))
        .append("</v></c>");
  };
  const auto number_cell = [&](std::uint32_t c, const std::string& r, std::uint64_t v) {
    xml.append("<c r=\"").append(col_letter(c)).append(r).append("\"><v>").append(std::to_string(v)).append("</v></c>");
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const BookRow& row = rows[i];
    const std::string r = std::to_string(i + 2);
    const std::uint32_t qty = 1 + row.id % 9;
    xml.append("<row r=\"").append(r).append("\">");
    number_cell(0, r, row.id);
    text_cell(1, r, (row.renamed ? renamed : names) + row.id % kNames);
    text_cell(2, r, regions + row.id % kRegions);
    number_cell(3, r, 40000 + row.id % 3000);
    number_cell(4, r, row.amount);
    number_cell(5, r, qty);
    xml.append("<c r=\"G").append(r).append("\"><f>E").append(r).append("*F").append(r).append("</f><v>");
    xml.append(std::to_string(std::uint64_t{row.amount} * qty)).append("</v></c>");
    if (row.id % 3 == 0) text_cell(7, r, notes + row.id % 100);
    xml += "</row>";
  }
  xml += "</sheetData></worksheet>";
  parts.emplace_back("xl/worksheets/sheet1.xml", std::move(xml));
  return bench::zip_package(parts);
}

// The sorted, edited copy against the table in id order: open both, then the keyed diff.
int package_figure() {
  std::mt19937_64 rng(11);
  std::vector<BookRow> by_id(kBookRows);
  for (std::uint32_t i = 0; i < kBookRows; ++i) by_id[i] = {i + 1, static_cast<std::uint32_t>(rng() % 1000000), false};
  std::vector<BookRow> by_amount = by_id;
  for (std::uint32_t i = 0; i < kBookRows; i += 100) by_amount[i].renamed = true;
  std::stable_sort(by_amount.begin(), by_amount.end(),
                   [](const BookRow& a, const BookRow& b) { return a.amount < b.amount; });
  const std::vector<std::byte> old_bytes = keyed_workbook(by_id), new_bytes = keyed_workbook(by_amount);
  constexpr int kRuns = 5;

  const double open_s = bench::best_seconds(kRuns, [&] {
    WorkbookPackage a = bench::open_or_exit(old_bytes);
    WorkbookPackage b = bench::open_or_exit(new_bytes);
  });
  const WorkbookPackage a = bench::open_or_exit(old_bytes), b = bench::open_or_exit(new_bytes);
  const DiffConfig config = DiffConfig::balanced();
  const std::vector<std::uint32_t> keys = {0};
  std::size_t ops = 0;
  bool complete = false;
  const double diff_s = bench::best_seconds(kRuns, [&] {
    auto report = a.diff_database_mode(b, "Data", keys, config);
    if (!report) std::exit(1);
    ops = report->ops.size();
    complete = report->complete;
  });
  const std::size_t true_changes = kBookRows / 100;
  std::printf(
      "keyed workbook of %u rows x 8 columns sorted by another column, %zu rows edited: %zu ops (complete %s)\n",
      kBookRows, true_changes, ops, complete ? "true" : "false");
  std::printf("open both packages: %.1f ms; diff_database_mode: %.1f ms; ratio %.2fx (target <= 2.0x)\n", open_s * 1e3,
              diff_s * 1e3, diff_s / open_s);
  return ops == true_changes && complete ? 0 : 1;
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
  const int package_result = package_figure();
  return ops == true_changes ? package_result : 1;
}
