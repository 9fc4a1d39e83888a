#include "ui_payload/src/lib.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <tbb/global_control.h>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/tests/support/golden.hpp"
#include "core/tests/support/memory_output.hpp"
#include "core/tests/support/package_fixtures.hpp"
#include "core/tests/support/paths.hpp"
#include "core/tests/support/xlsx_fixture.hpp"
#include "core/tests/support/zip_writer.hpp"

namespace quorvane::ui_payload {
namespace {

using testing::FixtureSheet;

std::vector<std::byte> bytes_of(const std::string& s) {
  const auto span = testing::as_bytes(s);
  return {span.begin(), span.end()};
}

// Cells of one row, from column A: "" leaves the cell out, "'x" is the text x, "=F" a formula
// without a cached value, TRUE and FALSE booleans, "#..." an error, anything else a number.
using Row = std::vector<std::string>;

std::string column_letters(std::size_t c) {
  std::string s;
  for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

std::string sheet_data(const std::vector<Row>& rows) {
  std::string xml;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::string n = std::to_string(r + 1);
    xml += "<row r=\"" + n + "\">";
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const std::string& v = rows[r][c];
      if (v.empty()) continue;
      const std::string ref = " r=\"" + column_letters(c) + n + "\"";
      if (v[0] == '\'')
        xml += "<c" + ref + " t=\"inlineStr\"><is><t>" + v.substr(1) + "</t></is></c>";
      else if (v[0] == '=')
        xml += "<c" + ref + "><f>" + v.substr(1) + "</f></c>";
      else if (v == "TRUE" || v == "FALSE")
        xml += "<c" + ref + " t=\"b\"><v>" + (v == "TRUE" ? "1" : "0") + "</v></c>";
      else if (v[0] == '#')
        xml += "<c" + ref + " t=\"e\"><v>" + v + "</v></c>";
      else
        xml += "<c" + ref + "><v>" + v + "</v></c>";
    }
    xml += "</row>";
  }
  return xml;
}

struct Book {
  std::vector<FixtureSheet> sheets;
  Book& sheet(std::string name, const std::vector<Row>& rows) {
    sheets.push_back({std::move(name), sheet_data(rows)});
    return *this;
  }
  WorkbookPackage open() const {
    // Stored: deflating a large fixture costs more than the whole comparison.
    auto pkg =
        WorkbookPackage::open(bytes_of(testing::make_zip(testing::xlsx_parts(sheets), testing::ZipMethod::Stored)));
    EXPECT_TRUE(pkg.has_value()) << pkg.error().display();
    return pkg ? std::move(*pkg) : WorkbookPackage{};
  }
};

std::string to_json(const UiPayload& payload) {
  testing::MemoryOutput out;
  output::BufferedWriter writer(out);
  EXPECT_TRUE(write_payload(writer, payload).has_value());
  EXPECT_TRUE(writer.flush().has_value());
  return out.data + "\n";
}

// Runs `f` on a thread of its own: a fresh thread has a fresh DEFAULT_SESSION, so the string
// table of the payload holds the texts of this comparison only, whatever ran before.
template <class F>
auto on_fresh_thread(F&& f) {
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    std::thread(f).join();
  } else {
    std::invoke_result_t<F> result;
    std::thread([&] { result = f(); }).join();
    return result;
  }
}

std::string expected_file(const std::string& name) {
  return (testing::source_dir() / "ui_payload" / "tests" / "data" / name).string();
}

// Compares with the stored document; with QUORVANE_UPDATE_EXPECTED=1, stores `actual` instead
// and prints what changed.
void expect_document(const std::string& name, const std::string& actual) {
  testing::expect_golden(expected_file(name), actual);
}

// Every document must come out the same however many workers the engine has.
void expect_document_at_each_thread_count(const std::string& name, const std::function<std::string()>& build) {
  for (int threads : {1, 8, 1}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    SCOPED_TRACE("threads " + std::to_string(threads));
    expect_document(name, on_fresh_thread(build));
  }
}

// Distinct rows, so that the aligner has unique anchors.
Row keyed_row(int i) { return {"'row " + std::to_string(i), std::to_string(i * 10)}; }

std::vector<Row> keyed_rows(int n) {
  std::vector<Row> rows;
  for (int i = 0; i < n; ++i) rows.push_back(keyed_row(i));
  return rows;
}

TEST(PayloadBuilder, WorkbooksWithRowColumnMoveEditAndRename) {
  std::vector<Row> rows_old = keyed_rows(16);
  std::vector<Row> rows_new = rows_old;
  rows_new.erase(rows_new.begin() + 2, rows_new.begin() + 4);       // two removed
  rows_new.insert(rows_new.begin() + 8, Row{"'inserted", "TRUE"});  // one inserted

  const std::vector<Row> cols_old = {
      {"'id", "'name", "'price", "'qty"}, {"1", "'apple", "0.5", "10"}, {"2", "'pear", "0.75", "4"}};
  const std::vector<Row> cols_new = {
      {"'id", "'price", "'qty", "'note"}, {"1", "0.5", "10", "'fresh"}, {"2", "0.75", "4", "'ripe"}};

  std::vector<Row> moved_old = keyed_rows(14);
  std::vector<Row> moved_new = moved_old;
  std::rotate(moved_new.begin() + 2, moved_new.begin() + 5, moved_new.begin() + 11);  // rows 2-4 go below row 10

  // Every kind of value, edited in place; 1E+21 and 1E-07 are previewed in positional notation.
  const std::vector<Row> edits_old = {{"'a\tb", "1.5", "TRUE", "=B1*2"}, {"'caf\xc3\xa9", "-0", "#DIV/0!", "1E+21"}};
  const std::vector<Row> edits_new = {{"'a\tb", "2.5", "FALSE", "=B1*3"}, {"'say \"hi\"", "-0", "#N/A", "1E-07"}};

  const std::vector<Row> same = {{"'untouched", "1"}};
  const std::vector<Row> renamed_old = {{"'a", "1"}, {"'b", "2"}};
  const std::vector<Row> renamed_new = {{"'a", "1"}, {"'b", "3"}};

  const Book old_book = Book()
                            .sheet("Rows", rows_old)
                            .sheet("Cols", cols_old)
                            .sheet("Moved", moved_old)
                            .sheet("Edits", edits_old)
                            .sheet("Same", same)
                            .sheet("Before", renamed_old);
  const Book new_book = Book()
                            .sheet("Rows", rows_new)
                            .sheet("Cols", cols_new)
                            .sheet("Moved", moved_new)
                            .sheet("Edits", edits_new)
                            .sheet("Same", same)
                            .sheet("After", renamed_new);
  expect_document_at_each_thread_count("workbooks.json", [&] {
    const WorkbookPackage a = old_book.open();
    const WorkbookPackage b = new_book.open();
    return to_json(build_payload_from_workbooks(a, b, DiffConfig::balanced()));
  });
}

TEST(PayloadBuilder, SheetOverThePreviewCaps) {
  // 60,006 cells: past the per-sheet cap, so only the edited cells and their context are
  // previewed; 10,001 rows: past the alignment cap, so the alignment is skipped.
  std::vector<Row> old_rows;
  for (int r = 0; r < 10001; ++r) {
    Row row;
    for (int c = 0; c < 6; ++c) row.push_back(std::to_string(r * 6 + c));
    old_rows.push_back(std::move(row));
  }
  std::vector<Row> new_rows = old_rows;
  new_rows[5000][2] = "-1";
  new_rows[10000][5] = "'last";  // the context is clamped at the sheet's last row and column
  const Book old_book = Book().sheet("Big", old_rows).sheet("Small", {{"1"}});
  const Book new_book = Book().sheet("Big", new_rows).sheet("Small", {{"1"}});
  expect_document_at_each_thread_count("over_caps.json", [&] {
    const WorkbookPackage a = old_book.open();
    const WorkbookPackage b = new_book.open();
    return to_json(build_payload_from_workbooks(a, b, DiffConfig::balanced()));
  });
}

std::string schema_json(const std::string& measure_expression) {
  return R"({"model":{"tables":[{"name":"Sales","columns":[{"name":"Amount","dataType":"double"}],"measures":[)"
         R"({"name":"Total","expression":")" +
         measure_expression + R"("}]}]}})";
}

PbixPackage open_pbix(const std::string& section, const std::string& query, const std::string& measure) {
  const std::string mashup = testing::make_data_mashup(section, {{query, true, false, ""}});
  auto pkg = PbixPackage::open(
      bytes_of(testing::make_zip({{"DataMashup", mashup}, {"DataModelSchema", schema_json(measure)}})));
  EXPECT_TRUE(pkg.has_value()) << pkg.error().display();
  return pkg ? std::move(*pkg) : PbixPackage{};
}

TEST(PayloadBuilder, PowerBiFilesGiveTheReportAndEmptyLists) {
  const PbixPackage a = open_pbix("section Section1;\nshared Sales = Source;\n", "Sales", "SUM(Sales[Amount])");
  const PbixPackage b =
      open_pbix("section Section1;\nshared Revenue = Source;\n", "Revenue", "SUMX(Sales, Sales[Amount] * 2)");
  expect_document_at_each_thread_count("pbix.json",
                                       [&] { return to_json(build_payload_from_pbix(a, b, DiffConfig::balanced())); });
}

class CountingProgress final : public ProgressCallback {
 public:
  int calls = 0;
  void on_progress(std::string_view, float) override { ++calls; }
};

TEST(PayloadBuilder, ReportWithoutSheetOperationsPreviewsNothing) {
  const std::vector<Row> sheet = {{"'x", "1"}, {"'y", "2"}};
  const auto book = [&](const char* reference) {
    testing::PartList parts =
        testing::xlsx_parts({{"S", sheet_data(sheet)}, {"T", sheet_data(sheet)}},
                            std::string("<definedName name=\"Total\">") + reference + "</definedName>");
    auto pkg = WorkbookPackage::open(bytes_of(testing::make_zip(parts)));
    EXPECT_TRUE(pkg.has_value());
    return pkg ? std::move(*pkg) : WorkbookPackage{};
  };
  const auto [plain, with_progress, progress_calls] = on_fresh_thread([&] {
    const WorkbookPackage a = book("S!$B$1");
    const WorkbookPackage b = book("S!$B$2");
    const UiPayload p = build_payload_from_workbooks(a, b, DiffConfig::balanced());
    EXPECT_EQ(p.report.ops.size(), 1u);
    EXPECT_TRUE(p.report.ops.at(0).get_if<DiffOp::NamedRangeChanged>() != nullptr);
    EXPECT_TRUE(p.sheets.old.sheets.empty());
    EXPECT_TRUE(p.sheets.new_.sheets.empty());
    EXPECT_TRUE(p.alignments.empty());
    EXPECT_TRUE(p.interest_rects.empty());

    // The progress form is the same comparison; the callback hears it.
    CountingProgress progress;
    const UiPayload q = build_payload_from_workbooks_with_progress(a, b, DiffConfig::balanced(), progress);
    return std::tuple(to_json(p), to_json(q), progress.calls);
  });
  EXPECT_EQ(plain, with_progress);
  EXPECT_GT(progress_calls, 0);
  EXPECT_EQ(plain.find("interest_rects"), std::string::npos);
}

// Sheets of `cells` numbers each, 200 to a row, named in the calling thread's DEFAULT_SESSION pool.
WorkbookPackage filled_workbook(StringPool& pool, const std::vector<std::pair<std::string, std::uint32_t>>& sheets) {
  WorkbookPackage pkg;
  for (const auto& [name, cells] : sheets) {
    Sheet sheet;
    sheet.name = pool.intern(name);
    sheet.grid = Grid((cells + 199) / 200, std::min<std::uint32_t>(cells, 200));
    for (std::uint32_t i = 0; i < cells; ++i)
      sheet.grid.insert_cell(i / 200, i % 200, Cell(std::nullopt, CellValue::number(i)));
    pkg.workbook.sheets.push_back(std::move(sheet));
  }
  return pkg;
}

TEST(PayloadBuilder, OneBudgetServesTheOldWorkbookFirst) {
  on_fresh_thread([] {
    WorkbookPackage a, b;
    DiffReport report;
    {
      SessionBorrow borrow;
      StringPool& pool = borrow.pool();
      // The old side's four sheets spend the whole budget of 200,000 cells.
      a = filled_workbook(pool, {{"A", 50000}, {"B", 50000}, {"C", 50000}, {"D", 50000}, {"Quiet", 5}});
      b = filled_workbook(pool, {{"A", 10}});
      for (const char* name : {"B", "C", "D"}) report.ops.push_back(DiffOp::SheetRemoved{pool.intern(name)});
      report.ops.push_back(DiffOp::RowAdded{pool.intern("A"), 0, std::nullopt});
      report.strings.assign(pool.strings().begin(), pool.strings().end());
    }
    const UiPayload p = build_payload_from_workbook_report(std::move(report), a, b);
    ASSERT_EQ(p.sheets.old.sheets.size(), 4u);  // "Quiet" is not touched
    for (const SheetSnapshot& s : p.sheets.old.sheets) {
      EXPECT_EQ(s.included_cells, 50000u) << s.name;
      EXPECT_FALSE(s.note.has_value()) << s.name;
    }
    ASSERT_EQ(p.sheets.new_.sheets.size(), 1u);
    const SheetSnapshot& late = p.sheets.new_.sheets[0];
    EXPECT_TRUE(late.cells.empty());
    EXPECT_TRUE(late.truncated);
    EXPECT_EQ(late.note, "Preview limited: snapshot budget reached.");
    EXPECT_EQ(p.report.ops.size(), 4u);
  });
}

}  // namespace
}  // namespace quorvane::ui_payload
