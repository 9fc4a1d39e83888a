/*
 * Checks the UI payload builder end to end: small xlsx workbooks and pbix packages are assembled
 * in memory from row descriptions, compared, and the JSON written for each payload is matched
 * against stored documents. Row and sheet_data turn rows into sheet XML, Book zips the sheets into
 * a package, to_json serialises a payload, and on_fresh_thread runs each build on a new thread so
 * its string table holds only that comparison's texts. Golden comparisons are repeated at several
 * engine thread counts. Other tests check the snapshot budget and a report with no sheet
 * operations. They also check that a preview's alignments plus the report's operations rebuild the
 * new grid exactly, through preview_pairing and rebuild_from_preview.
 */
#include "ui_payload/src/lib.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <tbb/global_control.h>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/src/engine/grid_primitives.hpp"

#include "core/tests/support/golden.hpp"
#include "core/tests/support/memory_output.hpp"
#include "core/tests/support/package_fixtures.hpp"
#include "core/tests/support/paths.hpp"
#include "core/tests/support/rebuild.hpp"
#include "core/tests/support/xlsx_fixture.hpp"
#include "core/tests/support/zip_writer.hpp"

namespace quorvane::ui_payload {
namespace {

using testing::FixtureSheet;

// Copies the string's bytes into a vector the caller owns, the form the package open calls take.
std::vector<std::byte> bytes_of(const std::string& s) {
  const auto span = testing::as_bytes(s);
  return {span.begin(), span.end()};
}

// Cells of one row, from column A: "" leaves the cell out, "'x" is the text x, "=F" a formula
// without a cached value, TRUE and FALSE booleans, "#..." an error, anything else a number.
using Row = std::vector<std::string>;

// Turns a zero-based column index into spreadsheet letters, in base 26 with digits 1 to 26 and no
// zero digit: 0 gives A, 25 gives Z, 26 gives AA, 701 gives ZZ.
std::string column_letters(std::size_t c) {
  std::string s;
  // The pre-increment makes the index one-based, and subtracting 1 before each modulo and division
  // keeps Z from carrying. For c=26: c becomes 27, 26%26 puts A, c=26/26=1, then 0%26 puts A in
  // front, giving AA.
  for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

// Builds the sheetData rows for a sheet, numbering rows from 1 and keeping each value's column
// even when earlier cells are left out. Values are copied into the XML unchanged, so a fixture
// value is its own XML text.
std::string sheet_data(const std::vector<Row>& rows) {
  std::string xml;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::string n = std::to_string(r + 1);
    xml += "<row r=\"" + n + "\">";
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const std::string& v = rows[r][c];
      if (v.empty()) continue;
      // For row index 1 and column 2 the reference is r="C2".
      const std::string ref = " r=\"" + column_letters(c) + n + "\"";
      // The prefix tests run in this order, so a quoted "'#x" stays text and "=TRUE" stays a
      // formula. An error keeps its '#' in the stored value.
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

// Collects named sheets in the order given; sheet returns the book itself so calls can be chained.
struct Book {
  std::vector<FixtureSheet> sheets;
  Book& sheet(std::string name, const std::vector<Row>& rows) {
    sheets.push_back({std::move(name), sheet_data(rows)});
    return *this;
  }
  // On a failed open, the expectation records a failure and an empty package is returned, so the
  // test keeps going and reports its other mismatches.
  WorkbookPackage open() const {
    // Stored: deflating a large fixture costs more than the whole comparison.
    auto pkg =
        WorkbookPackage::open(bytes_of(testing::make_zip(testing::xlsx_parts(sheets), testing::ZipMethod::Stored)));
    // The streamed message is evaluated only when the expectation fails, so error() is read only
    // when there is one.
    EXPECT_TRUE(pkg.has_value()) << pkg.error().display();
    return pkg ? std::move(*pkg) : WorkbookPackage{};
  }
};

// Writes the payload into memory and returns the text with a trailing newline added. The flush
// pushes whatever the buffered writer still holds into out before its data is read.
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
  // A callable returning void is simply run and joined. Otherwise its result type must be
  // default-constructible, because the result is assigned from inside the thread.
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    std::thread(f).join();
  } else {
    std::invoke_result_t<F> result;
    // The lambda captures result by reference; join completes before result is returned, so the
    // value is set by then.
    std::thread([&] { result = f(); }).join();
    return result;
  }
}

// Stored documents live under ui_payload/tests/data of the source tree.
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
  // Runs single-threaded, then with 8 workers, then single-threaded again, each time against the
  // same stored document. Each global_control object limits parallelism only for its own
  // iteration.
  for (int threads : {1, 8, 1}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    SCOPED_TRACE("threads " + std::to_string(threads));
    expect_document(name, on_fresh_thread(build));
  }
}

// Distinct rows, so that the aligner has unique anchors.
Row keyed_row(int i) { return {"'row " + std::to_string(i), std::to_string(i * 10)}; }

// Row i holds the text "row i" and the number i*10, so rows 0 to n-1 are all different.
std::vector<Row> keyed_rows(int n) {
  std::vector<Row> rows;
  for (int i = 0; i < n; ++i) rows.push_back(keyed_row(i));
  return rows;
}

TEST(PayloadBuilder, WorkbooksWithRowColumnMoveEditAndRename) {
  std::vector<Row> rows_old = keyed_rows(16);
  std::vector<Row> rows_new = rows_old;
  // Removes the rows keyed 2 and 3; the row keyed 4 now sits at index 2.
  rows_new.erase(rows_new.begin() + 2, rows_new.begin() + 4);       // two removed
  // Index 8 of the shortened list, so the new row sits before the row keyed 10.
  rows_new.insert(rows_new.begin() + 8, Row{"'inserted", "TRUE"});  // one inserted

  // Between the two versions the name column is dropped and a note column is added at the end,
  // with the remaining columns shifting left.
  const std::vector<Row> cols_old = {
      {"'id", "'name", "'price", "'qty"}, {"1", "'apple", "0.5", "10"}, {"2", "'pear", "0.75", "4"}};
  const std::vector<Row> cols_new = {
      {"'id", "'price", "'qty", "'note"}, {"1", "0.5", "10", "'fresh"}, {"2", "0.75", "4", "'ripe"}};

  std::vector<Row> moved_old = keyed_rows(14);
  std::vector<Row> moved_new = moved_old;
  // rotate makes index 5 the first of [2, 11), giving the order 0, 1, 5, 6, 7, 8, 9, 10, 2, 3, 4,
  // 11, 12, 13.
  std::rotate(moved_new.begin() + 2, moved_new.begin() + 5, moved_new.begin() + 11);  // rows 2-4 go below row 10

  // Every kind of value, edited in place; 1E+21 and 1E-07 are previewed in positional notation.
  const std::vector<Row> edits_old = {{"'a\tb", "1.5", "TRUE", "=B1*2"}, {"'caf\xc3\xa9", "-0", "#DIV/0!", "1E+21"}};
  const std::vector<Row> edits_new = {{"'a\tb", "2.5", "FALSE", "=B1*3"}, {"'say \"hi\"", "-0", "#N/A", "1E-07"}};

  // "Same" matches on both sides. "Before" and "After" sit in the same place with one value
  // changed between them.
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
  // The packages are opened inside the callable, so the sheet names are interned in the fresh
  // thread's session along with everything else.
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
    // Cell values are r*6+c, so every cell differs; row 5000 column 2 held 30002 before it becomes
    // -1.
    for (int c = 0; c < 6; ++c) row.push_back(std::to_string(r * 6 + c));
    old_rows.push_back(std::move(row));
  }
  std::vector<Row> new_rows = old_rows;
  new_rows[5000][2] = "-1";
  new_rows[10000][5] = "'last";  // the context is clamped at the sheet's last row and column
  // A small unchanged sheet sits beside the big one in both books.
  const Book old_book = Book().sheet("Big", old_rows).sheet("Small", {{"1"}});
  const Book new_book = Book().sheet("Big", new_rows).sheet("Small", {{"1"}});
  expect_document_at_each_thread_count("over_caps.json", [&] {
    const WorkbookPackage a = old_book.open();
    const WorkbookPackage b = new_book.open();
    return to_json(build_payload_from_workbooks(a, b, DiffConfig::balanced()));
  });
}

// A model schema with one table Sales, one column Amount and one measure Total. The expression is
// spliced in verbatim, so it must not contain a double quote.
std::string schema_json(const std::string& measure_expression) {
  return R"({"model":{"tables":[{"name":"Sales","columns":[{"name":"Amount","dataType":"double"}],"measures":[)"
         R"({"name":"Total","expression":")" +
         measure_expression + R"("}]}]}})";
}

// Builds a pbix from a DataMashup holding the given section text and one query entry, plus the
// model schema. Like Book::open, it returns an empty package after recording a failure.
PbixPackage open_pbix(const std::string& section, const std::string& query, const std::string& measure) {
  const std::string mashup = testing::make_data_mashup(section, {{query, true, false, ""}});
  auto pkg = PbixPackage::open(
      bytes_of(testing::make_zip({{"DataMashup", mashup}, {"DataModelSchema", schema_json(measure)}})));
  EXPECT_TRUE(pkg.has_value()) << pkg.error().display();
  return pkg ? std::move(*pkg) : PbixPackage{};
}

// The query is renamed from Sales to Revenue and the measure's expression changes, with nothing
// else in the packages.
TEST(PayloadBuilder, PowerBiFilesGiveTheReportAndEmptyLists) {
  const PbixPackage a = open_pbix("section Section1;\nshared Sales = Source;\n", "Sales", "SUM(Sales[Amount])");
  const PbixPackage b =
      open_pbix("section Section1;\nshared Revenue = Source;\n", "Revenue", "SUMX(Sales, Sales[Amount] * 2)");
  expect_document_at_each_thread_count("pbix.json",
                                       [&] { return to_json(build_payload_from_pbix(a, b, DiffConfig::balanced())); });
}

// Counts callbacks and ignores the stage text and fraction.
class CountingProgress final : public ProgressCallback {
 public:
  int calls = 0;
  void on_progress(std::string_view, float) override { ++calls; }
};

// Both sheets are identical on each side. Only the defined name's reference differs, B1 against
// B2, so the only operation is a named range change.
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
    // The JSON is produced inside the thread, because the string table belongs to that thread's
    // session.
    return std::tuple(to_json(p), to_json(q), progress.calls);
  });
  EXPECT_EQ(plain, with_progress);
  EXPECT_GT(progress_calls, 0);
  // With no interest rectangles, the written document leaves the key out entirely.
  EXPECT_EQ(plain.find("interest_rects"), std::string::npos);
}

// Sheets of `cells` numbers each, 200 to a row, named in the calling thread's DEFAULT_SESSION pool.
WorkbookPackage filled_workbook(StringPool& pool, const std::vector<std::pair<std::string, std::uint32_t>>& sheets) {
  WorkbookPackage pkg;
  for (const auto& [name, cells] : sheets) {
    Sheet sheet;
    sheet.name = pool.intern(name);
    // Grid size is ceil(cells/200) rows by at most 200 columns: 50,000 cells give 250 by 200, and
    // 5 give 1 by 5.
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
      // The borrowed pool is the thread's session pool, so the names interned here are the ones
      // the payload builder resolves.
      SessionBorrow borrow;
      StringPool& pool = borrow.pool();
      // The old side's four sheets spend the whole budget of 200,000 cells.
      a = filled_workbook(pool, {{"A", 50000}, {"B", 50000}, {"C", 50000}, {"D", 50000}, {"Quiet", 5}});
      b = filled_workbook(pool, {{"A", 10}});
      // The removals of B, C and D and the row added in A touch all four big old sheets; Quiet is
      // never named by an operation.
      for (const char* name : {"B", "C", "D"}) report.ops.push_back(DiffOp::SheetRemoved{pool.intern(name)});
      report.ops.push_back(DiffOp::RowAdded{pool.intern("A"), 0, std::nullopt});
      // The report's string table is copied only after every name is interned, so each id used in
      // the operations has its text.
      report.strings.assign(pool.strings().begin(), pool.strings().end());
    }
    const UiPayload p = build_payload_from_workbook_report(std::move(report), a, b);
    ASSERT_EQ(p.sheets.old.sheets.size(), 4u);  // "Quiet" is not touched
    for (const SheetSnapshot& s : p.sheets.old.sheets) {
      EXPECT_EQ(s.included_cells, 50000u) << s.name;
      EXPECT_FALSE(s.note.has_value()) << s.name;
    }
    ASSERT_EQ(p.sheets.new_.sheets.size(), 1u);
    // The old side's 4 × 50,000 cells have used up the budget, so the new side's sheet A gets no
    // cells.
    const SheetSnapshot& late = p.sheets.new_.sheets[0];
    EXPECT_TRUE(late.cells.empty());
    EXPECT_TRUE(late.truncated);
    EXPECT_EQ(late.note, "Preview limited: snapshot budget reached.");
    EXPECT_EQ(p.report.ops.size(), 4u);
  });
}

// A header row of texts over rows of numbers, `cols` wide.
std::vector<Row> table(int rows, int cols) {
  std::vector<Row> t;
  for (int r = 0; r < rows; ++r) {
    Row row;
    for (int c = 0; c < cols; ++c) row.push_back(r == 0 ? "'h" + std::to_string(c) : std::to_string(r * 10 + c));
    t.push_back(std::move(row));
  }
  return t;
}

// Grows the row list and the chosen row as needed. Padding cells are "", which sheet_data leaves
// out.
std::vector<Row> with_cell(std::vector<Row> rows, std::size_t r, std::size_t c, std::string v) {
  if (rows.size() <= r) rows.resize(r + 1);
  if (rows[r].size() <= c) rows[r].resize(c + 1);
  rows[r][c] = std::move(v);
  return rows;
}

// Marks a line with no partner on the other side.
constexpr std::uint32_t kNoLine = UINT32_MAX;

// Where each line of one axis goes by the preview: new -> old and old -> new (kNoLine for an
// inserted or deleted line), or what is wrong: an index without a place, or with two.
std::string preview_pairing(const std::vector<AlignmentEntry>& entries, const std::vector<AlignmentMove>& moves,
                            std::string_view axis, std::uint32_t old_count, std::uint32_t new_count,
                            std::vector<std::uint32_t>& new_to_old, std::vector<std::uint32_t>& old_to_new) {
  // old_placed and new_placed count how often each index is named, to catch an index placed twice
  // or never.
  std::vector<int> old_placed(old_count), new_placed(new_count);
  new_to_old.assign(new_count, kNoLine);
  old_to_new.assign(old_count, kNoLine);
  for (const AlignmentEntry& e : entries) {
    std::optional<std::uint32_t> old = e.old;
    // A move destination names only its new index. The old index is derived from the move's
    // offset: a move with src_start 2 and dst_start 8 maps new 9 to old 3.
    if (e.kind == AlignmentKind::MoveDst) {
      const auto m =
          std::find_if(moves.begin(), moves.end(), [&](const AlignmentMove& m) { return m.id == e.move_id; });
      // The move must exist, lie on this axis, and the entry must carry a new index.
      if (m == moves.end() || m->axis != axis || !e.new_) return std::string(axis) + " destination of an unknown move";
      old = m->src_start + (*e.new_ - m->dst_start);
    }
    // Only an explicitly named old index is counted, and the postfix increment flags its second
    // use.
    if (e.old && (*e.old >= old_count || old_placed[*e.old]++ > 0))
      return std::string(axis) + " old " + std::to_string(*e.old) + " placed twice or outside the sheet";
    if (e.new_ && (*e.new_ >= new_count || new_placed[*e.new_]++ > 0))
      return std::string(axis) + " new " + std::to_string(*e.new_) + " placed twice or outside the sheet";
    // A derived old index was not counted above, so it is bounds-checked here before the two maps
    // are filled.
    if (old && e.new_ && *old < old_count) {
      new_to_old[*e.new_] = *old;
      old_to_new[*old] = *e.new_;
    }
  }
  // Every index on each side must be placed once; the first unplaced one is reported, and "" means
  // the pairing is complete.
  for (std::uint32_t i = 0; i < old_count; ++i)
    if (old_placed[i] == 0) return std::string(axis) + " old " + std::to_string(i) + " has no place";
  for (std::uint32_t i = 0; i < new_count; ++i)
    if (new_placed[i] == 0) return std::string(axis) + " new " + std::to_string(i) + " has no place";
  return "";
}

// NEW rebuilt from OLD through a shown preview: a paired line brings OLD's cells, a line the
// report adds brings NEW's, any other inserted line starts empty (the sheet grew there); then the
// report's moved rectangles, replaced rows and rectangles and cell edits apply. An OLD cell on a
// deleted line that no operation removes or moves away is lost. "" when the rebuild is NEW.
std::string rebuild_from_preview(const Grid& old_grid, const Grid& new_grid, const SheetAlignment& a,
                                 std::span<const DiffOp> ops) {
  std::vector<std::uint32_t> row_old, row_new, col_old, col_new;
  if (auto e = preview_pairing(a.rows, a.moves, "row", old_grid.nrows, new_grid.nrows, row_old, row_new); !e.empty())
    return e;
  if (auto e = preview_pairing(a.cols, a.moves, "col", old_grid.ncols, new_grid.ncols, col_old, col_new); !e.empty())
    return e;
  // Collects the line indices the report adds or removes and the moved rectangles, for the checks
  // and overrides below.
  std::set<std::uint32_t> rows_added, rows_removed, cols_added, cols_removed;
  std::vector<DiffOp::BlockMovedRect> rects;
  for (const DiffOp& op : ops) {
    if (const auto* x = op.get_if<DiffOp::RowAdded>()) rows_added.insert(x->row_idx);
    if (const auto* x = op.get_if<DiffOp::RowRemoved>()) rows_removed.insert(x->row_idx);
    if (const auto* x = op.get_if<DiffOp::ColumnAdded>()) cols_added.insert(x->col_idx);
    if (const auto* x = op.get_if<DiffOp::ColumnRemoved>()) cols_removed.insert(x->col_idx);
    if (const auto* x = op.get_if<DiffOp::BlockMovedRect>()) rects.push_back(*x);
  }
  // The unsigned subtraction wraps for an index before the start, so one comparison checks both
  // bounds. With start 8 and count 3, row 7 gives 4294967295 and fails, while row 10 gives 2 and
  // passes.
  const auto in_source = [&](std::uint32_t r, std::uint32_t c) {
    return std::any_of(rects.begin(), rects.end(), [&](const DiffOp::BlockMovedRect& m) {
      return r - m.src_start_row < m.src_row_count && c - m.src_start_col < m.src_col_count;
    });
  };
  std::string lost;
  // An old cell counts as dropped when its row or column has no place in the new grid and the
  // report does not remove that line. Such a cell is lost unless a moved rectangle takes it; only
  // the first loss is reported.
  old_grid.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    const bool dropped =
        (row_new[r] == kNoLine && !rows_removed.contains(r)) || (col_new[c] == kNoLine && !cols_removed.contains(c));
    if (lost.empty() && !cell.is_empty() && dropped && !in_source(r, c))
      lost = "old cell " + std::to_string(r) + "," + std::to_string(c) + " lost";
  });
  if (!lost.empty()) return lost;

  // A null pointer stands for an empty cell.
  std::vector<std::vector<const Cell*>> out(new_grid.nrows, std::vector<const Cell*>(new_grid.ncols));
  for (std::uint32_t r = 0; r < new_grid.nrows; ++r)
    for (std::uint32_t c = 0; c < new_grid.ncols; ++c) {
      // Lines the report adds take NEW's cells and paired lines take OLD's. An unpaired inserted
      // line stays empty.
      if (rows_added.contains(r) || cols_added.contains(c))
        out[r][c] = new_grid.get(r, c);
      else if (row_old[r] != kNoLine && col_old[c] != kNoLine)
        out[r][c] = old_grid.get(row_old[r], col_old[c]);
    }
  // All move sources are cleared before any destination is written, so one rectangle's source
  // cannot wipe another's freshly written destination.
  for (const auto& m : rects)
    for (std::uint32_t i = 0; i < m.src_row_count; ++i)
      for (std::uint32_t j = 0; j < m.src_col_count; ++j) {
        // at() rejects a rectangle reaching past OLD's lines; a source line with no place in NEW
        // needs no clearing.
        const std::uint32_t r = row_new.at(m.src_start_row + i), c = col_new.at(m.src_start_col + j);
        if (r != kNoLine && c != kNoLine) out[r][c] = nullptr;
      }
  for (const auto& m : rects)
    for (std::uint32_t i = 0; i < m.src_row_count; ++i)
      for (std::uint32_t j = 0; j < m.src_col_count; ++j)
        out.at(m.dst_start_row + i).at(m.dst_start_col + j) = old_grid.get(m.src_start_row + i, m.src_start_col + j);
  // Replaced rows, rectangles and edited cells apply last and take NEW's cells, overriding
  // everything written before.
  for (const DiffOp& op : ops) {
    if (const auto* x = op.get_if<DiffOp::RowReplaced>())
      for (std::uint32_t c = 0; c < new_grid.ncols; ++c) out.at(x->row_idx)[c] = new_grid.get(x->row_idx, c);
    if (const auto* x = op.get_if<DiffOp::RectReplaced>())
      for (std::uint32_t r = x->start_row; r < x->start_row + x->row_count; ++r)
        for (std::uint32_t c = x->start_col; c < x->start_col + x->col_count; ++c) out.at(r).at(c) = new_grid.get(r, c);
    if (const auto* x = op.get_if<DiffOp::CellEdited>())
      out.at(x->addr.row).at(x->addr.col) = new_grid.get(x->addr.row, x->addr.col);
  }
  // The first position whose content differs from NEW is reported.
  for (std::uint32_t r = 0; r < new_grid.nrows; ++r)
    for (std::uint32_t c = 0; c < new_grid.ncols; ++c)
      if (!engine::grid_primitives::cells_content_equal(out[r][c], new_grid.get(r, c)))
        return "rebuild differs from NEW at " + std::to_string(r) + "," + std::to_string(c);
  return "";
}

// The report as the engine gives notes typed past a sheet's data: a cell edit for each NEW cell
// beyond OLD's rows or columns, and no line operation.
DiffReport typed_cells_report(const WorkbookPackage& old_pkg, const WorkbookPackage& new_pkg) {
  // The borrow gives the calling thread's session pool, where the sheet names were interned when
  // the packages were opened.
  SessionBorrow borrow;
  const Grid& old_grid = old_pkg.workbook.sheets.at(0).grid;
  const Sheet& sheet = new_pkg.workbook.sheets.at(0);
  DiffReport report;
  sheet.grid.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    // Cells inside OLD's bounds are left alone; only cells in rows or columns OLD lacks become
    // edits.
    if (r < old_grid.nrows && c < old_grid.ncols) return;
    // Each edit has no value or formula on the old side and the NEW cell's value and formula on
    // the new side.
    report.ops.push_back(DiffOp::CellEdited{
        sheet.name, {r, c}, {{r, c}, std::nullopt, std::nullopt}, {{r, c}, cell.value(), cell.formula()}, {}, {}});
  });
  report.strings.assign(borrow.pool().strings().begin(), borrow.pool().strings().end());
  return report;
}

// D9:E11 of OLD cut and pasted at D2:E4 with no line operation: the sheet shrank around what the
// rectangle took away.
DiffReport pasted_back_report(const WorkbookPackage&, const WorkbookPackage& new_pkg) {
  // The report carries the thread's strings, so the sheet id in the move resolves.
  SessionBorrow borrow;
  DiffReport report;
  report.ops.push_back(DiffOp::BlockMovedRect{new_pkg.workbook.sheets.at(0).name, 8, 3, 3, 2, 1, 3, std::nullopt});
  report.strings.assign(borrow.pool().strings().begin(), borrow.pool().strings().end());
  return report;
}

TEST(PayloadBuilder, SheetGrownOrShrunkPastTheOtherSideIsPreviewed) {
  // The table is 6 rows by 5 columns, A1:E6.
  const std::vector<Row> cut_from = table(6, 5);
  std::vector<Row> pasted_below = cut_from;  // D2:E4 cut and pasted at D9:E11
  // Copies rows 1 to 3, columns 3 and 4, down 7 rows to rows 8 to 10 and blanks the originals, so
  // the new sheet is 11 rows by 5 columns.
  for (std::size_t r = 1; r <= 3; ++r)
    for (std::size_t c = 3; c <= 4; ++c) {
      pasted_below = with_cell(pasted_below, r + 7, c, cut_from[r][c]);
      pasted_below[r][c] = "";
    }
  const std::vector<Row> plain = table(5, 3);
  // The note sits at row index 6, two rows below the last table row, index 4.
  const std::vector<Row> note_below = with_cell(plain, 6, 0, "'note");
  const std::vector<Row> note_right = with_cell(plain, 2, 4, "'note");
  struct Case {
    const char* what;
    std::vector<Row> old_rows, new_rows;
    DiffReport (*report)(const WorkbookPackage&, const WorkbookPackage&);  // null: the engine's
    std::uint32_t new_rows_count, new_cols_count;
  };
  // The expected NEW sizes guard the fixtures: 11×5 and 6×5 for the cut and paste, 7×3 for a note
  // below, and 5×5 for a note to the right.
  const Case cases[] = {
      {"cut and pasted below the table", cut_from, pasted_below, nullptr, 11, 5},
      {"cut from below the table and pasted back", pasted_below, cut_from, pasted_back_report, 6, 5},
      {"note two rows below, by the engine", plain, note_below, nullptr, 7, 3},
      {"note two rows below, as a typed cell", plain, note_below, typed_cells_report, 7, 3},
      {"note two columns to the right, by the engine", plain, note_right, nullptr, 5, 5},
      {"note two columns to the right, as a typed cell", plain, note_right, typed_cells_report, 5, 5},
  };
  for (const Case& c : cases) {
    on_fresh_thread([&] {
      SCOPED_TRACE(c.what);  // traces are per thread
      const WorkbookPackage a = Book().sheet("S", c.old_rows).open();
      const WorkbookPackage b = Book().sheet("S", c.new_rows).open();
      // Without a report function, the engine compares the packages itself. Otherwise the
      // handcrafted report feeds the payload builder.
      const UiPayload p = c.report ? build_payload_from_workbook_report(c.report(a, b), a, b)
                                   : build_payload_from_workbooks(a, b, DiffConfig::balanced());
      const Grid& old_grid = a.workbook.sheets.at(0).grid;
      const Grid& new_grid = b.workbook.sheets.at(0).grid;
      ASSERT_EQ(new_grid.nrows, c.new_rows_count);
      ASSERT_EQ(new_grid.ncols, c.new_cols_count);
      // The report itself is exact, so the preview is checked against a true account.
      EXPECT_EQ(testing::check_rebuild(old_grid, new_grid, p.report.ops), "");
      // The one sheet must have a single alignment that was not skipped, or there would be no
      // preview to rebuild from.
      ASSERT_EQ(p.alignments.size(), 1u);
      const SheetAlignment& al = p.alignments[0];
      ASSERT_FALSE(al.skipped) << al.skip_reason.value_or("");
      EXPECT_EQ(rebuild_from_preview(old_grid, new_grid, al, p.report.ops), "");
    });
  }
}

}  // namespace
}  // namespace quorvane::ui_payload
