/*
 * Checks the git-style text form of a diff. write_git_diff_ops turns one DiffOp into lines that
 * start with "+", "-" or "~". write_git_diff puts a whole DiffReport under a diff --git header,
 * groups its ops into "@@ ... @@" hunks, and ends an incomplete report with its status and
 * warnings. Every name an op prints is looked up by StringId in a string table (kStrings or
 * report.strings) whose entry 0 is the empty string. The helpers run a BufferedWriter over a
 * MemoryOutput and return the exact bytes that reached it.
 */
#include "cli/src/output/git_diff.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

#include "core/tests/support/memory_output.hpp"

namespace quorvane::cli::output {
namespace {

using quorvane::testing::MemoryOutput;
using D = DiffOp;

// The largest 32-bit index shows that indexes are made one-based or turned into letters without
// wrapping: row kMax prints as 4294967296, and a two-column block moved to kMax prints as columns
// MWLQKWV-MWLQKWW.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
constexpr StringId kOutside = 999;

// Each id is its position in kStrings, from kData at 1 for "Data" to kStep at 12 for "Step";
// position 0, the empty string, has no name and is used directly as CellValue::text(0).
enum : StringId { kData = 1, kOld, kNew, kSales, kOrders, kRef, kHello, kCustomers, kId, kInt64, kBoth, kStep };
const std::vector<std::string> kStrings = {"",      "Data",      "Old", "New",   "Sales", "Orders", "=$A$1",
                                           "hello", "Customers", "Id",  "Int64", "Both",  "Step"};

// Renders one op at the default verbosity; the explicit flush moves what the BufferedWriter still
// holds into out before its bytes are read.
std::string op_lines(const DiffOp& op, const std::vector<std::string>& strings = kStrings) {
  MemoryOutput out;
  BufferedWriter writer(out);
  EXPECT_TRUE(write_git_diff_ops(writer, strings, op).has_value());
  EXPECT_TRUE(writer.flush().has_value());
  return out.data;
}

// No flush here, so the exact-text expectations rely on write_git_diff flushing before it returns.
std::string git_diff(const DiffReport& report, std::string_view old_path, std::string_view new_path) {
  MemoryOutput out;
  BufferedWriter writer(out);
  EXPECT_TRUE(write_git_diff(writer, report, old_path, new_path).has_value());
  return out.data;
}

// A cell side with the given value and optional formula string id; the first member is left
// default.
CellSnapshot snap(std::optional<CellValue> value, std::optional<StringId> formula = std::nullopt) {
  return CellSnapshot{{}, value, formula};
}

TEST(GitDiffOps, EveryKind) {
  struct Case {
    DiffOp op;
    std::string lines;
  };
  // Zero-based indexes print one-based: RowAdded 3 prints Row 4, ColumnAdded 26 prints AA, and
  // BlockMovedRows{kData, 4, 3, 10, 255} prints rows 5-7 going to rows 11-13.
  // BlockMovedRect{kData, 1, 2, 1, 3, 10, 0, 7} takes two rows from row index 1 and three columns
  // from column index 1 (B2:D3) and moves them to A11:C12. When the destination equals the source,
  // it prints one "stayed in place" line. The duplicate-key line counts row entries, so {2, 9}
  // gives left_rows=2, and an absent key part prints <empty>.
  const Case cases[] = {
      {D::SheetAdded{kData}, "+ Sheet \"Data\": ADDED\n"},
      {D::SheetRemoved{kData}, "- Sheet \"Data\": REMOVED\n"},
      {D::SheetRenamed{kNew, kOld, kNew}, "~ Sheet renamed: \"Old\" -> \"New\"\n"},
      {D::RowAdded{kData, 3, std::nullopt}, "+ Row 4: ADDED\n"},
      {D::RowRemoved{kData, kMax, std::nullopt}, "- Row 4294967296: REMOVED\n"},
      {D::DuplicateKeyCluster{kData, {CellValue::text(kHello), std::nullopt}, {2, 9}, {}},
       "~ Duplicate key cluster: key=[\"hello\", <empty>] left_rows=2 right_rows=0\n"},
      {D::RowReplaced{kData, 0}, "~ Row 1: REPLACED\n"},
      {D::ColumnAdded{kData, 26, std::nullopt}, "+ Column AA: ADDED\n"},
      {D::ColumnRemoved{kData, 0, std::nullopt}, "- Column A: REMOVED\n"},
      {D::BlockMovedRows{kData, 4, 3, 10, 255}, "- Block: rows 5-7 (moved)\n+ Block: rows 11-13 (moved)\n"},
      {D::BlockMovedColumns{kData, 0, 2, kMax, std::nullopt},
       "- Block: columns A-B (moved)\n+ Block: columns MWLQKWV-MWLQKWW (moved)\n"},
      {D::BlockMovedRect{kData, 1, 2, 1, 3, 10, 0, 7}, "- Block: B2:D3 (moved)\n+ Block: A11:C12 (moved)\n"},
      {D::BlockMovedRect{kData, 11, 9, 0, 1, 11, 0, 7}, "~ Block: A12:A20 (stayed in place)\n"},
      {D::RectReplaced{kData, 0, 2, 0, 2}, "~ Rect replaced: A1:B2\n"},
      {D::CellEdited{
           kData, {1, 1}, snap(CellValue::text(kHello), kRef), snap(CellValue::number(5)), FormulaDiffResult::Removed, {}},
       "- Cell B2: \"hello\"\n+ Cell B2: 5\n"},
      // Values that print alike: the formulas carry the edit.
      {D::CellEdited{kData,
                     {1, 1},
                     snap(CellValue::text(0), kRef),
                     snap(CellValue::text(0), kHello),
                     FormulaDiffResult::TextChange, {}},
       "- Cell B2: ==$A$1 (value \"\")\n+ Cell B2: =hello (value \"\")\n"},
      {D::CellEdited{
           kData, {1, 1}, snap(CellValue::number(5)), snap(CellValue::number(5), kHello), FormulaDiffResult::Added, {}},
       "- Cell B2: 5 (value 5)\n+ Cell B2: =hello (value 5)\n"},
      // A formula kept where the edit would have rewritten it: what it would have read.
      {D::CellEdited{kData,
                     {2, 4},
                     snap(CellValue::number(10), kRef),
                     snap(CellValue::number(10), kRef),
                     FormulaDiffResult::SemanticChange,
                     "$B$1"},
       "- Cell E3: ==$A$1 (value 10)\n+ Cell E3: ==$A$1 (value 10), kept where the edit would have made it =$B$1\n"},
      {D::VbaModuleAdded{kSales}, "+ VBA module \"Sales\": ADDED\n"},
      {D::VbaModuleRemoved{kSales}, "- VBA module \"Sales\": REMOVED\n"},
      {D::VbaModuleChanged{kSales}, "~ VBA module \"Sales\": CHANGED\n"},
      {D::NamedRangeAdded{kSales}, "+ Named range \"Sales\": ADDED\n"},
      {D::NamedRangeRemoved{kSales}, "- Named range \"Sales\": REMOVED\n"},
      {D::NamedRangeChanged{kSales, kRef, kOutside, {}},
       "- Named range \"Sales\": =$A$1\n+ Named range \"Sales\": <unknown>\n"},
      // Kept as it was, the two sides would read alike: the new one says what the edit would have
      // made it.
      {D::NamedRangeChanged{kSales, kRef, kRef, "=$A$2"},
       "- Named range \"Sales\": =$A$1\n+ Named range \"Sales\": =$A$1, kept where the edit would have made it "
       "=$A$2\n"},
      {D::ChartAdded{kData, kSales}, "+ Chart \"Sales\": ADDED\n"},
      {D::ChartRemoved{kData, kSales}, "- Chart \"Sales\": REMOVED\n"},
      {D::ChartChanged{kData, kSales, {}, {}}, "~ Chart \"Sales\": CHANGED\n"},
      {D::QueryAdded{kSales}, "+ Query \"Sales\": ADDED\n"},
      {D::QueryRemoved{kSales}, "- Query \"Sales\": REMOVED\n"},
      {D::QueryRenamed{kSales, kOrders}, "- Query \"Sales\"\n+ Query \"Orders\" (renamed)\n"},
      {D::QueryDefinitionChanged{kSales, QueryChangeKind::Renamed, 1, 2, std::nullopt},
       "~ Query \"Sales\": definition changed (renamed)\n"},
      {D::QueryMetadataChanged{kSales, QueryMetadataField::ConnectionOnly, std::nullopt, kOutside},
       "- Query \"Sales\".connection_only: <none>\n+ Query \"Sales\".connection_only: <unknown>\n"},
      {D::TableAdded{kCustomers}, "+ Table \"Customers\": ADDED\n"},
      {D::TableRemoved{kCustomers}, "- Table \"Customers\": REMOVED\n"},
      {D::ModelColumnAdded{kCustomers, kId, kInt64}, "+ Column \"Customers.Id\": ADDED (type=Int64)\n"},
      {D::ModelColumnAdded{kCustomers, kId, kOutside}, "+ Column \"Customers.Id\": ADDED\n"},
      {D::ModelColumnAdded{kCustomers, kId, std::nullopt}, "+ Column \"Customers.Id\": ADDED\n"},
      {D::ModelColumnRemoved{kCustomers, kId}, "- Column \"Customers.Id\": REMOVED\n"},
      {D::ModelColumnTypeChanged{kCustomers, kId, std::nullopt, kInt64},
       "- Column \"Customers.Id\": type: <none>\n+ Column \"Customers.Id\": type: Int64\n"},
      {D::ModelColumnPropertyChanged{kCustomers, kId, ModelColumnProperty::Hidden, kOutside, kBoth},
       "- Column \"Customers.Id\": hidden: <none>\n+ Column \"Customers.Id\": hidden: Both\n"},
      {D::CalculatedColumnDefinitionChanged{kCustomers, kId, ModelChangeKind::FormattingOnly, 1, 2},
       "~ Calculated column \"Customers.Id\": definition changed (formatting only)\n"},
      {D::RelationshipAdded{kOrders, kId, kCustomers, kId}, "+ Relationship Orders[Id] -> Customers[Id]: ADDED\n"},
      {D::RelationshipRemoved{kOrders, kId, kCustomers, kId}, "- Relationship Orders[Id] -> Customers[Id]: REMOVED\n"},
      {D::RelationshipPropertyChanged{kOrders, kId, kCustomers, kId, RelationshipProperty::IsActive, kOld, kNew},
       "- Relationship Orders[Id] -> Customers[Id]: is_active: Old\n"
       "+ Relationship Orders[Id] -> Customers[Id]: is_active: New\n"},
      {D::MeasureAdded{kSales}, "+ Measure \"Sales\": ADDED\n"},
      {D::MeasureRemoved{kSales}, "- Measure \"Sales\": REMOVED\n"},
      {D::MeasureDefinitionChanged{kSales, ModelChangeKind::Unknown, 1, 2},
       "~ Measure \"Sales\": definition changed (unknown)\n"},
  };
  // One flag per DiffOp kind, set from each case by kind_index; the loop below fails for any kind
  // left without a case, so a new kind needs a row in the table above.
  std::vector<bool> kinds_seen(DiffOp::kKindCount);
  for (const Case& c : cases) {
    kinds_seen[c.op.kind_index()] = true;
    EXPECT_EQ(op_lines(c.op), c.lines) << c.op.kind_name();
  }
  for (std::size_t k = 0; k < DiffOp::kKindCount; ++k) EXPECT_TRUE(kinds_seen[k]) << DiffOp::kind_name(k);
}

// With -v each side of a changed cell that holds a formula shows it, so a formula edit that moved
// the value is seen; without, only where the values read alike. Other kinds do not change.
TEST(GitDiffOps, VerboseShowsTheFormulasOfAChangedCell) {
  // Entries 2 and 3 hold the old and new formula texts; the zero-based cell {12, 5} prints as F13.
  const std::vector<std::string> strings = {"", "Data", "SUM(F2:F11)", "SUM(F2:F10)"};
  const auto edited = [](CellSnapshot from, CellSnapshot to) {
    return D::CellEdited{1, {12, 5}, from, to, FormulaDiffResult::TextChange, {}};
  };
  const auto lines = [&](const DiffOp& op, std::uint8_t verbosity) {
    MemoryOutput out;
    BufferedWriter writer(out);
    EXPECT_TRUE(write_git_diff_ops(writer, strings, op, verbosity).has_value());
    EXPECT_TRUE(writer.flush().has_value());
    return out.data;
  };
  const struct {
    const char* what;
    DiffOp op;
    std::string plain;
    std::string verbose;
  } cases[] = {
      {"range shrunk, value changed", edited(snap(CellValue::number(1840), 2), snap(CellValue::number(1705), 3)),
       "- Cell F13: 1840\n+ Cell F13: 1705\n",
       "- Cell F13: =SUM(F2:F11) (value 1840)\n+ Cell F13: =SUM(F2:F10) (value 1705)\n"},
      {"a value typed over a formula", edited(snap(CellValue::number(1840), 2), snap(CellValue::number(1705))),
       "- Cell F13: 1840\n+ Cell F13: 1705\n", "- Cell F13: =SUM(F2:F11) (value 1840)\n+ Cell F13: 1705\n"},
      {"the same formula, another value", edited(snap(CellValue::number(1840), 2), snap(CellValue::number(1705), 2)),
       "- Cell F13: 1840\n+ Cell F13: 1705\n",
       "- Cell F13: =SUM(F2:F11) (value 1840)\n+ Cell F13: =SUM(F2:F11) (value 1705)\n"},
      {"a formula id outside the table is none",
       edited(snap(CellValue::number(1840), kOutside), snap(CellValue::number(1705))),
       "- Cell F13: 1840\n+ Cell F13: 1705\n", "- Cell F13: 1840\n+ Cell F13: 1705\n"},
      {"values alike: the formulas either way",
       edited(snap(CellValue::number(1705), 2), snap(CellValue::number(1705), 3)),
       "- Cell F13: =SUM(F2:F11) (value 1705)\n+ Cell F13: =SUM(F2:F10) (value 1705)\n",
       "- Cell F13: =SUM(F2:F11) (value 1705)\n+ Cell F13: =SUM(F2:F10) (value 1705)\n"},
      {"another kind", D::RowAdded{1, 3, std::nullopt}, "+ Row 4: ADDED\n", "+ Row 4: ADDED\n"},
  };
  // Verbosity 0 and 1 give the same plain text, and only 2 adds the formulas. There are two
  // exceptions. When both values print alike, the formulas show at every level. A formula id
  // outside the table prints as no formula at every level.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lines(c.op, 0), c.plain);
    EXPECT_EQ(lines(c.op, 1), c.plain);
    EXPECT_EQ(lines(c.op, 2), c.verbose);
  }
}

// A semantic query change prints a steps summary, at most three step lines and then "... (1 more)"
// for the rest. The AST counts appear only when there are no steps, although the first call passes
// them too.
TEST(GitDiffOps, QueryDetailShowsThreeStepsOrTheAstCounts) {
  std::vector<StepDiff> steps;
  // Four reorders, each printed as "r Step i -> i+1" and counted as r in the steps line.
  for (std::uint32_t i = 0; i < 4; ++i) steps.push_back({StepDiff::StepReordered{kStep, i, i + 1}});
  const AstDiffSummary ast{AstDiffMode::SmallExact, 3, 4, 1, 2, 3, 4, {{9, 1, 2, 3}}};
  const auto changed = [](std::vector<StepDiff> s, std::optional<AstDiffSummary> a) {
    return D::QueryDefinitionChanged{kSales, QueryChangeKind::Semantic, 1, 2, QuerySemanticDetail{s, a}};
  };
  const std::string head = "~ Query \"Sales\": definition changed (semantic change)\n";
  const std::string three = "~   steps: +0 -0 ~0 r3\n~   r Step 0 -> 1\n~   r Step 1 -> 2\n~   r Step 2 -> 3\n";
  EXPECT_EQ(op_lines(changed({steps.begin(), steps.begin() + 3}, ast)), head + three);
  EXPECT_EQ(op_lines(changed(steps, std::nullopt)),
            head +
                "~   steps: +0 -0 ~0 r4\n~   r Step 0 -> 1\n~   r Step 1 -> 2\n~   r Step 2 -> 3\n"
                "~   ... (1 more)\n");
  EXPECT_EQ(op_lines(changed({}, ast)), head + "~   ast: moved=4 inserted=1 deleted=2 updated=3\n");
}

// The sheet hunk comes before the Power Query hunk although the rename is first in report.ops; the
// paths go into the header with a/ and b/ prefixes.
TEST(GitDiff, RowInsertedAndQueryRenamed) {
  DiffReport report;
  report.strings = {"", "Data", "Section1/Sales", "Section1/Revenue"};
  report.ops = {D::QueryRenamed{2, 3}, D::RowAdded{1, 3, std::nullopt}};
  EXPECT_EQ(git_diff(report, "old/book.xlsx", "new/book.xlsx"),
            "diff --git a/old/book.xlsx b/new/book.xlsx\n"
            "--- a/old/book.xlsx\n"
            "+++ b/new/book.xlsx\n"
            "@@ Sheet \"Data\" @@\n"
            "+ Row 4: ADDED\n"
            "@@ Power Query @@\n"
            "- Query \"Section1/Sales\"\n"
            "+ Query \"Section1/Revenue\" (renamed)\n");
}

// The ops are given out of order, but the hunks come as Workbook, then each sheet, then Power
// Query, then Model. The sheet hunks run "B" (id 2) before "b" (id 1), which is neither op order
// nor id order. ChartChanged{1, 4} joins the hunk of sheet 1, "b", after that sheet's own op.
TEST(GitDiff, EveryHunkInOrder) {
  DiffReport report;
  report.strings = {"", "b", "B", "T", "N"};
  report.ops = {D::MeasureAdded{3},    D::QueryRemoved{3}, D::SheetRemoved{1},
                D::NamedRangeAdded{4}, D::SheetAdded{2},   D::ChartChanged{1, 4, {}, {}}};
  EXPECT_EQ(git_diff(report, "a.xlsx", "b.xlsx"),
            "diff --git a/a.xlsx b/b.xlsx\n--- a/a.xlsx\n+++ b/b.xlsx\n"
            "@@ Workbook @@\n+ Named range \"N\": ADDED\n"
            "@@ Sheet \"B\" @@\n+ Sheet \"B\": ADDED\n"
            "@@ Sheet \"b\" @@\n- Sheet \"b\": REMOVED\n~ Chart \"N\": CHANGED\n"
            "@@ Power Query @@\n- Query \"T\": REMOVED\n"
            "@@ Model @@\n+ Measure \"T\": ADDED\n");
}

// A comparison cut short never says "No differences": it ends with the status and the warnings
// that say why, escaped as every text of the report is.
TEST(GitDiff, IncompleteReportEndsWithItsStatusAndWhy) {
  const std::string head = "diff --git a/x/old.xlsx b/../new.xlsx\n--- a/x/old.xlsx\n+++ b/../new.xlsx\n";
  DiffReport report;
  // An empty, complete report still prints one hunk line, @@ No differences @@.
  EXPECT_EQ(git_diff(report, "x/old.xlsx", "../new.xlsx"), head + "@@ No differences @@\n");
  // Once the report holds this warning, the no-differences line goes. The status line and one line
  // per warning, each starting with a backslash and a space, come in its place.
  report.add_warning("timeout after 0 seconds; diff aborted early; results may be incomplete");
  const std::string status = "@@ Status: INCOMPLETE (some changes may be missing) @@\n";
  EXPECT_EQ(git_diff(report, "x/old.xlsx", "../new.xlsx"),
            head + status + "\\ timeout after 0 seconds; diff aborted early; results may be incomplete\n");

  report.strings = {"", "S"};
  report.ops = {D::SheetAdded{1}};
  // The warning's line break prints as \n, so its @@ Model @@ stays inside the warning line; the
  // status and warnings come after every hunk.
  report.add_warning("query \"Q\n@@ Model @@\" not parsed");
  EXPECT_EQ(git_diff(report, "x/old.xlsx", "../new.xlsx"),
            head + "@@ Sheet \"S\" @@\n+ Sheet \"S\": ADDED\n" + status +
                "\\ timeout after 0 seconds; diff aborted early; results may be incomplete\n"
                "\\ query \"Q\\n@@ Model @@\" not parsed\n");
}

// A name with a line break cannot start a line of its own, nor can a path; a double quote inside
// a quoted name cannot end it early.
TEST(GitDiff, NamesAndPathsCannotForgeLines) {
  DiffReport report;
  // A sheet name that holds whole lines, and a query name with a carriage return and byte 0x1b.
  report.strings = {"", "S\n@@ Model @@\n+ Table \"X\": ADDED", "Q\r\x1b[2K"};
  report.ops = {D::SheetAdded{1}, D::QueryAdded{2}};
  EXPECT_EQ(git_diff(report, "a\n+++ b/evil.xlsx", "b.xlsx"),
            "diff --git a/a\\n+++ b/evil.xlsx b/b.xlsx\n--- a/a\\n+++ b/evil.xlsx\n+++ b/b.xlsx\n"
            "@@ Sheet \"S\\n@@ Model @@\\n+ Table \\\"X\\\": ADDED\" @@\n"
            "+ Sheet \"S\\n@@ Model @@\\n+ Table \\\"X\\\": ADDED\": ADDED\n"
            "@@ Power Query @@\n"
            "+ Query \"Q\\r\\u{1b}[2K\": ADDED\n");
}

TEST(GitDiff, FirstWriteErrorIsReturned) {
  DiffReport report;
  MemoryOutput out;
  // Writes fail from call 1 on; even an empty report must write its header, and that failure comes
  // back from write_git_diff, displayed as "Broken pipe".
  out.fail_from_call = 1;
  BufferedWriter writer(out);
  const auto written = write_git_diff(writer, report, "a.xlsx", "b.xlsx");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().display(), "Broken pipe");
}

}  // namespace
}  // namespace quorvane::cli::output
