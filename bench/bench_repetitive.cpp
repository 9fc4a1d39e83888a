// The package diff of long sheets of few distinct rows and no ids, where only the order of rows
// tells them apart, against opening both packages in the same run:
//   yes/no 12,000 x 6:     answers Yes or No, 2 rows deleted and 2 inserted;
//   yes/no 50,000 x 6:     10 rows deleted;
//   five kinds 50,000 x 20: every row one of 5 rows, 50 rows deleted and 50 inserted;
//   thirty kinds 200,000 x 4: every row one of 30, so that nearly every window of six rows
//                          occurs once (the most work for the search of moved runs), 50 rows
//                          deleted and 50 inserted;
//   six kinds 200,000 x 4: a log of six kinds of row with 200 blocks of 20 rows moved (runs found
//                          among repeats, grown and joined: the most work for the moved blocks).
// Targets: diff <= 2x opening both, operations <= 2x the ideal count (the rows deleted and
// inserted). Prints figures; asserts nothing.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/src/addressing.hpp"
#include "core/src/package.hpp"

#include "bench/bench_package.hpp"
#include "bench/bench_support.hpp"

namespace {

using namespace quorvane;
using Rows = std::vector<std::vector<std::uint32_t>>;  // shared-string index per cell

std::vector<std::byte> package_of(const Rows& rows, const std::vector<std::string>& strings) {
  auto parts = bench::one_sheet_package_parts("Answers");
  std::string sst = "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (const std::string& s : strings) sst.append("<si><t>").append(s).append("</t></si>");
  sst += "</sst>";
  parts.emplace_back("xl/sharedStrings.xml", std::move(sst));
  std::string xml =
      "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<sheetData>";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::string row = std::to_string(r + 1);
    xml.append("<row r=\"").append(row).append("\">");
    for (std::uint32_t c = 0; c < rows[r].size(); ++c) {
      xml.append("<c r=\"");
      addressing::append_address(xml, static_cast<std::uint32_t>(r), c);
      xml.append("\" t=\"s\"><v>").append(std::to_string(rows[r][c])).append("</v></c>");
    }
    xml += "</row>";
  }
  xml += "</sheetData></worksheet>";
  parts.emplace_back("xl/worksheets/sheet1.xml", std::move(xml));
  return bench::zip_package(parts);
}

struct Case {
  const char* name;
  Rows old_rows, new_rows;
  std::vector<std::string> strings;
  std::size_t ideal;
};

// `deleted` rows removed and `inserted` rows (of the same kinds) put in, then `moved` blocks of
// kMovedBlock rows cut and put back elsewhere, at places spread over the sheet.
constexpr std::uint32_t kMovedBlock = 20;
Case make_case(const char* name, std::uint32_t nrows, std::uint32_t ncols, std::vector<std::string> strings,
               std::uint32_t kinds, std::uint32_t deleted, std::uint32_t inserted, std::uint32_t moved = 0) {
  std::mt19937 rng(nrows + ncols + kinds);
  Rows base;
  if (kinds == 0) {  // each answer on its own
    for (std::uint32_t r = 0; r < nrows; ++r) {
      std::vector<std::uint32_t> row(ncols);
      for (auto& v : row) v = rng() % 3 == 0 ? 1 : 0;
      base.push_back(row);
    }
  } else {
    Rows kind_rows(kinds, std::vector<std::uint32_t>(ncols));
    for (auto& row : kind_rows)
      for (auto& v : row) v = rng() % static_cast<std::uint32_t>(strings.size());
    for (std::uint32_t r = 0; r < nrows; ++r) base.push_back(kind_rows[rng() % kinds]);
  }
  Rows changed = base;
  for (std::uint32_t k = 0; k < deleted; ++k) changed.erase(changed.begin() + (rng() % changed.size()));
  for (std::uint32_t k = 0; k < inserted; ++k) {
    const std::vector<std::uint32_t> row = base[rng() % base.size()];
    changed.insert(changed.begin() + (rng() % changed.size()), row);
  }
  for (std::uint32_t k = 0; k < moved; ++k) {
    const std::size_t from = rng() % (changed.size() - kMovedBlock);
    Rows block(changed.begin() + static_cast<std::ptrdiff_t>(from),
               changed.begin() + static_cast<std::ptrdiff_t>(from + kMovedBlock));
    changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(from),
                  changed.begin() + static_cast<std::ptrdiff_t>(from + kMovedBlock));
    const std::size_t to = rng() % changed.size();
    changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(to), block.begin(), block.end());
  }
  return {name, std::move(base), std::move(changed), std::move(strings), std::size_t{deleted} + inserted + moved};
}

}  // namespace

int main() {
  const std::vector<Case> cases = {
      make_case("yes/no 12,000 x 6", 12000, 6, {"Yes", "No"}, 0, 2, 2),
      make_case("yes/no 50,000 x 6", 50000, 6, {"Yes", "No"}, 0, 10, 0),
      make_case("five kinds 50,000 x 20", 50000, 20, {"red", "green", "blue", "amber", "grey", "white", "black"}, 5,
                50, 50),
      make_case("thirty kinds 200,000 x 4", 200000, 4, {"red", "green", "blue", "amber", "grey", "white", "black"},
                30, 50, 50),
      make_case("six kinds 200,000 x 4", 200000, 4, {"INFO", "WARN", "ERROR", "sync", "auth", "disk"}, 6, 0, 0, 200),
  };
  const DiffConfig config = DiffConfig::balanced();
  std::printf("bench_repetitive (balanced): diff against opening both packages, operations against ideal\n");
  for (const Case& c : cases) {
    const std::vector<std::byte> old_bytes = package_of(c.old_rows, c.strings);
    const std::vector<std::byte> new_bytes = package_of(c.new_rows, c.strings);
    const WorkbookPackage a = bench::open_or_exit(old_bytes);
    const WorkbookPackage b = bench::open_or_exit(new_bytes);
    const double open_s = bench::best_seconds(3, [&] {
      WorkbookPackage a2 = bench::open_or_exit(old_bytes);
      WorkbookPackage b2 = bench::open_or_exit(new_bytes);
    });
    std::size_t ops = 0;
    bool complete = false;
    const double diff_s = bench::best_seconds(3, [&] {
      const DiffReport report = a.diff(b, config);
      ops = report.ops.size();
      complete = report.complete;
    });
    std::printf("%-24s open %8.1f ms  diff %8.1f ms  ratio %5.2fx (target <= 2)  ops %zu ideal %zu (%.2fx, target <= 2)%s\n",
                c.name, open_s * 1e3, diff_s * 1e3, diff_s / open_s, ops, c.ideal,
                static_cast<double>(ops) / static_cast<double>(c.ideal), complete ? "" : "  INCOMPLETE");
  }
  return 0;
}
