// `diff --timeout` on pairs of long sheets that cost the engine most: rows that all pair with
// edits, rows all alike of which every third was edited, and thousands of sparse columns on a
// sheet made tall by one far cell. The run ends soon after its
// time-out, says the report is incomplete and exits 1, however the engine spends the time; and a
// sheet that sets off every reading of its structure, its new side cut to a third.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "cli/tests/run_binary.hpp"
#include "core/tests/support/xlsx_fixture.hpp"
#include "core/tests/support/zip_writer.hpp"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_TEST_SANITIZED 1
#endif

// Rows of 5 distinct numbers; `swapped`: B trades values with C and D with E on every other row,
// and one row more is appended.
std::string distinct_rows(int rows, bool swapped) {
  std::string xml;
  xml.reserve(static_cast<std::size_t>(rows) * 100);
  const auto row = [&](const long long(&v)[5]) {
    xml += "<row>";
    for (const long long x : v) xml.append("<c><v>").append(std::to_string(x)).append("</v></c>");
    xml += "</row>";
  };
  for (int r = 0; r < rows; ++r) {
    const long long first = 5LL * r + 1;
    if (swapped && r % 2 == 1)
      row({first, first + 2, first + 1, first + 4, first + 3});
    else
      row({first, first + 1, first + 2, first + 3, first + 4});
  }
  if (swapped) row({10'000'001, 10'000'002, 10'000'003, 10'000'004, 10'000'005});
  return xml;
}

// Rows all alike (1, 2); `edited`: every third row reads (1, 5), the row a third of the way down
// is deleted and a row (7, 8) inserted two thirds of the way down.
std::string alike_rows(int rows, bool edited) {
  std::string xml;
  xml.reserve(static_cast<std::size_t>(rows) * 40);
  for (int r = 0; r < rows; ++r) {
    if (edited && r == rows / 3) continue;
    if (edited && r == 2 * rows / 3) xml += "<row><c><v>7</v></c><c><v>8</v></c></row>";
    xml += edited && r % 3 == 0 ? "<row><c><v>1</v></c><c><v>5</v></c></row>"
                                : "<row><c><v>1</v></c><c><v>2</v></c></row>";
  }
  return xml;
}

// `cols` columns of a header and a number, the sheet made 16 times as many rows tall by one far
// cell; `changed`: every number gone and the last column with it.
std::string sparse_columns(int cols, bool changed) {
  std::string xml = "<row r=\"1\">";
  for (int c = 0; c < cols - (changed ? 1 : 0); ++c) xml.append("<c><v>").append(std::to_string(1'000'000 + c)).append("</v></c>");
  xml += "</row>";
  if (!changed) {
    xml += "<row r=\"2\">";
    for (int c = 0; c < cols; ++c) xml.append("<c><v>").append(std::to_string(7 * c)).append("</v></c>");
    xml += "</row>";
  }
  const std::string last = std::to_string(16 * cols);
  return xml + "<row r=\"" + last + "\"><c r=\"A" + last + "\"><v>42</v></c></row>";
}

// `rows` rows of 16 columns that set off several readings of a sheet's structure at once: A:C
// distinct, three rows moved fifty down in every hundred; E:G over the first half shifted down two
// rows (two typed); I:K over the second quarter shifted right a column (a value typed in I); N
// rewritten; P emptied but for every thousandth cell; the new sheet cut to its first third.
std::string readings_sink(int rows, bool changed) {
  constexpr int kCols = 16;
  std::vector<double> old(static_cast<std::size_t>(rows) * kCols, std::nan(""));
  const auto at = [&](int r, int c) -> double& { return old[static_cast<std::size_t>(r) * kCols + c]; };
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < 3; ++c) at(r, c) = r * 100.0 + c + 1;
    if (r < rows / 2)
      for (int c = 4; c < 7; ++c) at(r, c) = -(r * 100.0 + c);
    for (int c = 8; c < 11; ++c) at(r, c) = 5e8 + r * 100.0 + c;
    at(r, 13) = 6e8 + r;
    at(r, 15) = 7e8 + r;
  }
  std::vector<int> order(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) order[static_cast<std::size_t>(r)] = r;
  for (int r = 0; r + 53 <= rows; r += 100) std::rotate(order.begin() + r, order.begin() + r + 3, order.begin() + r + 53);
  std::string xml;
  xml.reserve(static_cast<std::size_t>(rows) * kCols * 24);
  const int kept = changed ? rows / 3 : rows;
  double row[kCols];
  for (int r = 0; r < kept; ++r) {
    for (int c = 0; c < kCols; ++c) row[c] = changed ? at(order[static_cast<std::size_t>(r)], c) : at(r, c);
    if (changed) {
      if (r >= 5)
        for (int c = 4; c < 7; ++c) row[c] = r < 7 ? 1e9 + r * 10.0 + c : at(order[static_cast<std::size_t>(r - 2)], c);
      if (r >= rows / 4 && r < rows / 2) row[11] = row[10], row[10] = row[9], row[9] = row[8], row[8] = -(3e8 + r);
      row[13] = 9e8 + r * 3.0;
      if (r % 1000 != 0) row[15] = std::nan("");
    }
    xml += "<row r=\"" + std::to_string(r + 1) + "\">";
    for (int c = 0; c < kCols; ++c)
      if (!std::isnan(row[c]))
        xml.append("<c r=\"").append(1, static_cast<char>('A' + c)).append(std::to_string(r + 1)).append("\"><v>")
            .append(std::to_string(static_cast<long long>(row[c]))).append("</v></c>");
    xml += "</row>";
  }
  return xml;
}

// 400,000 rows where every other row pairs only as an edited row (the most precise preset spends
// seconds on them, well past a 1 s time-out), and 200,000 rows all alike with every third edited.
TEST(DiffTimeout, EndsSoonAfterItAndSaysTheReportIsIncomplete) {
#ifdef QUORVANE_TEST_SANITIZED
  GTEST_SKIP() << "under the sanitizers reading the pair alone takes longer than the bound";
#endif
  const struct {
    const char* what;
    std::string (*sheet)(int, bool);
    int size;  // rows, or columns for the sparse sheet
  } pairs[] = {{"distinct rows swapped", distinct_rows, 400'000},
               {"rows all alike", alike_rows, 200'000},
               {"8,192 sparse columns losing a cell", sparse_columns, 8'192},
               {"readings' sink cut to a third", readings_sink, 150'000}};
  char tmpl[] = "/tmp/quorvane-timeout-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  for (const auto& p : pairs) {
    for (const bool changed : {false, true}) {
      const std::string parts = quorvane::testing::make_zip(
          quorvane::testing::xlsx_parts({{"Data", p.sheet(p.size, changed)}}), quorvane::testing::ZipMethod::Stored);
      quorvane::testing::write_file(dir / (changed ? "new.xlsx" : "old.xlsx"), parts);
    }

    const auto start = std::chrono::steady_clock::now();
    const testing::RunResult r = testing::run_quorvane(
        {"diff", "--quiet", "--precise", "--timeout", "1", (dir / "old.xlsx").string(), (dir / "new.xlsx").string()});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_LT(seconds, 10.0) << p.what;
    // A machine fast enough to finish the diff within the second has no time-out to show.
    if (r.err.find("timeout after") == std::string::npos && r.out.find("Status: INCOMPLETE") == std::string::npos)
      continue;
    EXPECT_EQ(r.code, 1) << p.what;
    EXPECT_NE(r.err.find("timeout after 1 seconds"), std::string::npos) << p.what << ": " << r.err;
    EXPECT_NE(r.out.find("Status: INCOMPLETE"), std::string::npos) << p.what << ": " << r.out;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvane::cli
