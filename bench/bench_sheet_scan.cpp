// Shared strings + worksheet into a Grid, against a memchr pass for '<' over the same bytes.
// Generates in memory a worksheet of 100,000 rows x 10 columns (shared-string indices, numbers,
// a formula column, some inline strings) and its shared strings part; prints throughput, ns per
// cell, the ratio to the baseline, heap allocations per cell and the grid's bytes per stored cell.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/src/addressing.hpp"
#include "core/src/grid_parser.hpp"

#include "bench/alloc_counter.hpp"

namespace {}  // namespace

namespace {

using namespace quorvane;

constexpr std::uint32_t kRows = 100000;
constexpr std::uint32_t kCols = 10;
constexpr std::uint32_t kSharedStrings = 5000;

std::string make_shared_strings() {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"http://schemas."
      "openxmlformats.org/spreadsheetml/2006/main\" count=\"500000\" uniqueCount=\"5000\">";
  for (std::uint32_t i = 0; i < kSharedStrings; ++i) {
    out += "<si><t>";
    out += i % 50 == 0 ? "R&amp;D item " : "Item number ";
    out += std::to_string(i);
    out += "</t></si>";
  }
  out += "</sst>";
  return out;
}

std::string make_sheet() {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"http://schemas."
      "openxmlformats.org/spreadsheetml/2006/main\"><dimension ref=\"A1:J100000\"/><sheetData>";
  std::string addr;
  for (std::uint32_t r = 0; r < kRows; ++r) {
    out += "<row r=\"" + std::to_string(r + 1) + "\" spans=\"1:10\">";
    for (std::uint32_t c = 0; c < kCols; ++c) {
      addr.clear();
      addressing::append_address(addr, r, c);
      out += "<c r=\"" + addr + "\"";
      switch (c) {
        case 0:
        case 1:
        case 2: out += " t=\"s\"><v>" + std::to_string((r * 7 + c * 13) % kSharedStrings) + "</v></c>"; break;
        case 3:
        case 4: out += " s=\"1\"><v>" + std::to_string(r * 3 + c) + "</v></c>"; break;
        case 5:
        case 6: out += "><v>" + std::to_string(r) + "." + std::to_string((r * 31 + c) % 1000) + "</v></c>"; break;
        case 7:
          out += "><f>SUM(D" + std::to_string(r + 1) + ":G" + std::to_string(r + 1) + ")</f><v>" +
                 std::to_string(r * 4) + ".5</v></c>";
          break;
        case 8:
          if (r % 10 == 0) {
            out += " t=\"inlineStr\"><is><t>note " + std::to_string(r) + "</t></is></c>";
          } else {
            out += " t=\"b\"><v>" + std::to_string(r % 2) + "</v></c>";
          }
          break;
        default: out += "><v>-" + std::to_string(r) + "E-3</v></c>"; break;
      }
    }
    out += "</row>";
  }
  out += "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\"/></worksheet>";
  return out;
}

std::size_t memchr_pass(const std::string& bytes) {
  std::size_t count = 0;
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    const void* hit = std::memchr(p, '<', static_cast<std::size_t>(end - p));
    if (hit == nullptr) break;
    ++count;
    p = static_cast<const char*>(hit) + 1;
  }
  return count;
}

// Thread CPU time: the machine may be shared, and time spent waiting for a core is not the
// code's. Page faults are counted, as they are the code's own.
double thread_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class F>
double best_seconds(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const double t0 = thread_seconds();
    f();
    best = std::min(best, thread_seconds() - t0);
  }
  return best;
}

}  // namespace

int main() {
  const std::string sst = make_shared_strings();
  const std::string sheet = make_sheet();
  const double mb = static_cast<double>(sst.size() + sheet.size()) / 1e6;
  const double cells = static_cast<double>(kRows) * kCols;

  volatile std::size_t sink = 0;
  std::size_t allocations = 0;
  double bytes_per_cell = 0;
  bool dense = false;
  std::uint64_t stored = 0;
  // Reading is timed; setting up and dropping the pool and the grid are not.
  auto scan_once = [&] {
    auto pool = std::make_unique<StringPool>();
    std::optional<grid_parser::ParsedSheet> kept;
    const double t0 = thread_seconds();
    const std::size_t before = g_allocations;
    auto ids = grid_parser::parse_shared_strings(sst, *pool);
    if (!ids) std::abort();
    auto parsed = grid_parser::parse_sheet_xml(sheet, *ids, *pool, false);
    if (!parsed) std::abort();
    const double seconds = thread_seconds() - t0;
    allocations = g_allocations - before;
    kept = std::move(*parsed);
    const Grid& g = kept->grid;
    stored = g.cell_count();
    dense = g.storage.is_dense();
    if (dense) bytes_per_cell = static_cast<double>(g.storage.dense().cells.capacity() * sizeof(Cell)) / stored;
    return seconds;
  };
  // Baseline and scan alternate so that both see the same machine load; the best of each counts.
  double base = 1e300, scan = 1e300;
  for (int i = 0; i < 9; ++i) {
    base = std::min(base, best_seconds(1, [&] { sink = sink + memchr_pass(sst) + memchr_pass(sheet); }));
    scan = std::min(scan, scan_once());
  }

  std::printf("bench_sheet_scan: %.1f MB (worksheet %.1f MB, shared strings %.2f MB), %.0f cells\n", mb,
              sheet.size() / 1e6, sst.size() / 1e6, cells);
  std::printf("  memchr '<' baseline : %8.1f MB/s  %6.1f ns/cell\n", mb / base, base * 1e9 / cells);
  std::printf("  scan into Grid      : %8.1f MB/s  %6.1f ns/cell\n", mb / scan, scan * 1e9 / cells);
  std::printf("  ratio scan/baseline : %.2fx (target <= 5x)\n", scan / base);
  std::printf("  heap allocations    : %zu (%.3f per cell; interned texts and buffers only)\n", allocations,
              static_cast<double>(allocations) / cells);
  std::printf("  grid storage        : %s, %llu stored cells, %.1f bytes per stored cell (target <= 32)\n",
              dense ? "dense" : "sparse", static_cast<unsigned long long>(stored), bytes_per_cell);
  return 0;
}
