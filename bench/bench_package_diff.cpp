// The package diff of a generated 1,000,000-cell workbook (100,000 rows x 10 columns: numbers,
// shared strings, a formula column) against a copy with 1 % of its rows edited, in one run:
// - the collecting WorkbookPackage::diff against opening both packages (target ratio <= 1);
// - the heap the streaming entry point holds at its peak, into a counting sink, against the heap
//   of the two opened packages (target <= 1.2x), with the collecting diff's peak for comparison.
// Heap bytes are counted by a replaced global allocator. Prints figures; asserts nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/src/grid_view.hpp"
#include "core/src/package.hpp"

#include "bench/bench_package.hpp"
#include "bench/bench_support.hpp"
#include "bench/heap_tracker.hpp"

namespace {

using namespace quorvane;

constexpr std::uint32_t kRows = 100000;
constexpr std::uint32_t kCols = 10;
constexpr std::uint32_t kStrings = 5000;
constexpr std::uint32_t kEditEvery = 100;  // 1 % of the rows

std::string column_letter(std::uint32_t c) { return std::string(1, static_cast<char>('A' + c)); }

// Columns: A the row's number, B and F shared strings, J a formula over A and C, the rest numbers.
// With `edited`, column D of every hundredth row holds another number.
std::vector<std::byte> generated_workbook(bool edited) {
  auto parts = bench::one_sheet_package_parts("Data");
  std::string sst = "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (std::uint32_t i = 0; i < kStrings; ++i)
    sst.append("<si><t>label ").append(std::to_string(i)).append("</t></si>");
  sst += "</sst>";
  parts.emplace_back("xl/sharedStrings.xml", std::move(sst));

  std::string xml;
  xml.reserve(std::size_t{kRows} * kCols * 30);
  xml +=
      "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<sheetData>";
  for (std::uint32_t r = 1; r <= kRows; ++r) {
    const std::string row = std::to_string(r);
    xml.append("<row r=\"").append(row).append("\">");
    for (std::uint32_t c = 0; c < kCols; ++c) {
      xml.append("<c r=\"").append(column_letter(c)).append(row).append("\"");
      if (c == 1 || c == 5) {
        xml.append(" t=\"s\"><v>").append(std::to_string((r * 13 + c) % kStrings)).append("</v></c>");
      } else if (c == 9) {
        xml.append("><f>A").append(row).append("+C").append(row).append("</f><v>");
        xml.append(std::to_string(r + r * 3)).append("</v></c>");
      } else {
        std::uint64_t v = std::uint64_t{r} * (c + 1);
        if (edited && c == 3 && r % kEditEvery == 0) v += 7;
        xml.append("><v>").append(std::to_string(v)).append("</v></c>");
      }
    }
    xml += "</row>";
  }
  xml += "</sheetData></worksheet>";
  parts.emplace_back("xl/worksheets/sheet1.xml", std::move(xml));
  return bench::zip_package(parts);
}

double mib(std::int64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

}  // namespace

int main() {
  bench::keep_freed_memory();
  const std::vector<std::byte> old_bytes = generated_workbook(false);
  const std::vector<std::byte> new_bytes = generated_workbook(true);
  const DiffConfig config = DiffConfig::balanced();
  constexpr int kRuns = 3;

  // Heap held by the two packages and the texts they interned into the session's pool (measured
  // first, while the pool is empty).
  const std::int64_t before_open = g_live.load();
  const WorkbookPackage a = bench::open_or_exit(old_bytes);
  const WorkbookPackage b = bench::open_or_exit(new_bytes);
  const std::int64_t packages = g_live.load() - before_open;

  const double open_s = bench::best_seconds(kRuns, [&] {
    WorkbookPackage a2 = bench::open_or_exit(old_bytes);
    WorkbookPackage b2 = bench::open_or_exit(new_bytes);
  });

  std::size_t ops = 0;
  bool complete = false;
  const double diff_s = bench::best_seconds(kRuns, [&] {
    const DiffReport report = a.diff(b, config);
    ops = report.ops.size();
    complete = report.complete;
  });

  g_peak.store(g_live.load());
  const std::int64_t base = g_live.load();
  { const DiffReport report = a.diff(b, config); }
  const std::int64_t collect_extra = g_peak.load() - base;

  g_peak.store(g_live.load());
  bench::CountingSink sink;
  auto summary = a.diff_streaming(b, config, sink);
  if (!summary) {
    std::fprintf(stderr, "%s\n", summary.error().display().c_str());
    return 1;
  }
  const std::int64_t stream_extra = g_peak.load() - base;

  // The engine's two grid views of the sheet pair, which any diff of it holds at once.
  std::size_t views = 0;
  {
    const GridView old_view = GridView::from_grid_with_config(a.workbook.sheets.at(0).grid, config);
    const GridView new_view = GridView::from_grid_with_config(b.workbook.sheets.at(0).grid, config);
    views = old_view.heap_bytes() + new_view.heap_bytes();
  }

  std::printf("bench_package_diff: %u rows x %u cols, %u rows edited; %zu ops (complete %s), %llu streamed\n", kRows,
              kCols, kRows / kEditEvery, ops, complete ? "true" : "false", static_cast<unsigned long long>(sink.ops));
  std::printf("open both packages:          %9.1f ms (best of %d)\n", open_s * 1e3, kRuns);
  std::printf("WorkbookPackage::diff:       %9.1f ms (best of %d)\n", diff_s * 1e3, kRuns);
  std::printf("ratio diff / open:           %9.2f (target <= 1)\n", diff_s / open_s);
  std::printf("heap of the two packages:    %9.1f MiB\n", mib(packages));
  std::printf("collecting diff, peak extra: %9.1f MiB\n", mib(collect_extra));
  std::printf("streaming diff, peak extra:  %9.1f MiB\n", mib(stream_extra));
  std::printf("  of which the grid views:   %9.1f MiB\n", mib(static_cast<std::int64_t>(views)));
  std::printf("streaming peak / packages:   %9.2f (target <= 1.2)\n",
              static_cast<double>(packages + stream_extra) / static_cast<double>(packages));
  return 0;
}
