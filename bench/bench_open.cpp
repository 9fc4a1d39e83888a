// Opening a 1,000,000-cell workbook (100,000 rows x 10 columns, shared strings and a column of
// 100,000 formulas, Deflate-compressed) against a baseline that only inflates all of its parts
// through the same container, plus the process's peak resident memory. Twice: the formulas
// written one by one, and filled down as one shared formula, whose other cells each get the
// first cell's formula moved to them. Prints figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "core/src/container.hpp"
#include "core/src/excel_open_xml.hpp"
#include "core/src/string_pool.hpp"

#include "bench/bench_package.hpp"

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRows = 100000;
constexpr std::uint32_t kCols = 10;
constexpr std::uint32_t kDistinctStrings = 5000;

// Maps a column index to one letter from 'A'. This covers only indexes below 26; here c < 10 gives
// A to J.
std::string column_name(std::uint32_t c) { return std::string(1, static_cast<char>('A' + c)); }

// A shared-string table of 5,000 entries, "item text i", with count equal to uniqueCount.
std::string shared_strings_xml() {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
      std::to_string(kDistinctStrings) + "\" uniqueCount=\"" + std::to_string(kDistinctStrings) + "\">";
  for (std::uint32_t i = 0; i < kDistinctStrings; ++i) s += "<si><t>item text " + std::to_string(i) + "</t></si>";
  return s + "</sst>";
}

// Columns: A row number, B/D/H shared strings, C/E/G/I numbers, F booleans, J a formula (one
// shared group when `shared`).
std::string sheet_xml(bool shared) {
  std::string s;
  // Reserves about 32 bytes per cell up front, so the roughly multi-megabyte string is not regrown
  // many times.
  s.reserve(static_cast<std::size_t>(kRows) * kCols * 32);
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
       "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><dimension ref=\"A1:J" +
       std::to_string(kRows) + "\"/><sheetData>";
  for (std::uint32_t r = 1; r <= kRows; ++r) {
    std::string row = std::to_string(r);
    s += "<row r=\"" + row + "\">";
    for (std::uint32_t c = 0; c < kCols; ++c) {
      std::string ref = column_name(c) + row;
      switch (c) {
        case 0: s += "<c r=\"" + ref + "\"><v>" + row + "</v></c>"; break;
        case 1:
        case 3:
        case 7:
          // The index (r × 7 + c) % 5000 always falls inside the shared-string table.
          s += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string((r * 7 + c) % kDistinctStrings) + "</v></c>";
          break;
        case 5: s += "<c r=\"" + ref + "\" t=\"b\"><v>" + std::to_string(r % 2) + "</v></c>"; break;
        case 9:
          if (!shared) {
            s += "<c r=\"" + ref + "\"><f>A" + row + "*2+C" + row + "</f><v>" + std::to_string(r * 2) + "</v></c>";
          } else if (r == 1) {
            s += "<c r=\"J1\"><f t=\"shared\" ref=\"J1:J" + std::to_string(kRows) + "\" si=\"0\">A1*2+C1</f><v>2</v></c>";
          } else {
            s += "<c r=\"" + ref + "\"><f t=\"shared\" si=\"0\"/><v>" + std::to_string(r * 2) + "</v></c>";
          }
          break;
        default:
          s += "<c r=\"" + ref + "\"><v>" + std::to_string(r * (c + 1)) + "." + std::to_string(c) + "5</v></c>";
          break;
      }
    }
    s += "</row>";
  }
  return s + "</sheetData></worksheet>";
}

std::vector<std::byte> make_package(bool shared) {
  // The shared helper supplies the workbook parts for one sheet named "Data". The shared strings
  // and the generated sheet are then added before zipping.
  auto parts = bench::one_sheet_package_parts("Data");
  parts.emplace_back("xl/sharedStrings.xml", shared_strings_xml());
  parts.emplace_back("xl/worksheets/sheet1.xml", sheet_xml(shared));
  return bench::zip_package(parts);
}

ZipContainer open_container(const std::vector<std::byte>& package) {
  // Uses default limits. On error it prints the message and exits the whole process instead of
  // returning.
  auto c = ZipContainer::open_with_limits(package, ContainerLimits{});
  if (!c) {
    std::fprintf(stderr, "%s\n", c.error().display().c_str());
    std::exit(1);
  }
  return std::move(*c);
}

double best_ms(int runs, auto&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

struct Figures {
  double inflate_ms = 0, open_ms = 0;
  std::uint64_t cells = 0, inflated = 0, formulas = 0;
  std::size_t archive = 0;
};

Figures measure(bool shared) {
  const std::vector<std::byte> package = make_package(shared);
  // The package is built once per mode. Each timed run opens a new container, so opening the
  // archive counts in both the baseline and the open time.
  constexpr int kRuns = 3;
  Figures f;
  f.archive = package.size();
  f.inflate_ms = best_ms(kRuns, [&] {
    ZipContainer c = open_container(package);
    f.inflated = 0;
    // The baseline inflates every entry, not only the sheet. inflated is reset on each run, so it
    // holds the bytes of one pass.
    for (const std::string& name : c.entry_names()) {
      auto bytes = c.read_file_checked(name);
      if (!bytes) std::abort();
      f.inflated += bytes->size();
    }
  });
  f.open_ms = best_ms(kRuns, [&] {
    ZipContainer c = open_container(package);
    StringPool pool;
    auto wb = excel_open_xml::open_workbook_from_container(c, pool);
    if (!wb) {
      std::fprintf(stderr, "%s\n", wb.error().display().c_str());
      std::exit(1);
    }
    // at(0) throws if the workbook has no sheet.
    const Grid& g = wb->sheets.at(0).grid;
    f.cells = g.cell_count();
    f.formulas = 0;
    // Counts the cells that have a formula. In shared mode this shows how many of the 100,000 rows
    // got a formula derived from J1.
    g.for_each_cell([&](std::uint32_t, std::uint32_t, const Cell& cell) { f.formulas += cell.has_formula(); });
  });
  return f;
}

}  // namespace

int main() {
  for (const bool shared : {false, true}) {
    const Figures f = measure(shared);
    std::printf("bench_open: %u rows x %u cols, %llu cells read (%llu formulas, %s); archive %zu bytes, %llu bytes "
                "inflated\n",
                kRows, kCols, static_cast<unsigned long long>(f.cells), static_cast<unsigned long long>(f.formulas),
                shared ? "one shared group" : "written one by one", f.archive,
                static_cast<unsigned long long>(f.inflated));
    std::printf("inflate-only baseline:        %9.1f ms (best of 3)\n", f.inflate_ms);
    std::printf("open_workbook_from_container: %9.1f ms (best of 3)\n", f.open_ms);
    std::printf("ratio open / inflate-only:    %9.2f (target <= 4)\n", f.open_ms / f.inflate_ms);
  }
  rusage usage{};
  // ru_maxrss is the peak for the whole process, including both packages being generated. Linux
  // reports it in kilobytes, so dividing by 1024 gives MB.
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory:         %9.1f MB (target <= 200)\n", usage.ru_maxrss / 1024.0);
  return 0;
}
