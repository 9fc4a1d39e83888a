/*
 * Checks how comparison outcomes are summarised. ChangeCounts sorts each operation kind into one
 * of the added, removed, modified and moved counters, which stop at their maximum.
 * summarize_report totals a whole report and groups sheet operations by sheet name, sorted by the
 * name's bytes, with ids outside the string table shown as "<unknown>". SummarySink reaches the
 * same summary from a stream: begin takes the string table, emit takes each operation, then
 * finish, and into_summary takes the op count and warnings from the stream's own DiffSummary.
 */
#include "ui_payload/src/outcome.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

#include "core/src/package.hpp"

#include "core/tests/support/xlsx_fixture.hpp"
#include "core/tests/support/zip_writer.hpp"

namespace quorvane::ui_payload::outcome {
namespace {

// The largest counter value, used to check that counters saturate.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Arguments follow counter order: added, removed, modified, moved.
ChangeCounts counts(std::uint64_t a, std::uint64_t r, std::uint64_t m, std::uint64_t v) { return {a, r, m, v}; }

TEST(ChangeCounts, EveryKindRaisesItsCounter) {
  // One op of each kind in kind order, with the counter it raises: a(dded), r(emoved),
  // m(odified), v (moved).
  const std::vector<std::pair<DiffOp, char>> table = {
      {DiffOp::SheetAdded{}, 'a'},
      {DiffOp::SheetRemoved{}, 'r'},
      {DiffOp::SheetRenamed{}, 'm'},
      {DiffOp::RowAdded{}, 'a'},
      {DiffOp::RowRemoved{}, 'r'},
      {DiffOp::DuplicateKeyCluster{}, 'm'},
      {DiffOp::RowReplaced{}, 'm'},
      {DiffOp::ColumnAdded{}, 'a'},
      {DiffOp::ColumnRemoved{}, 'r'},
      {DiffOp::BlockMovedRows{}, 'v'},
      {DiffOp::BlockMovedColumns{}, 'v'},
      {DiffOp::BlockMovedRect{}, 'v'},
      {DiffOp::RectReplaced{}, 'm'},
      {DiffOp::CellEdited{}, 'm'},
      {DiffOp::VbaModuleAdded{}, 'a'},
      {DiffOp::VbaModuleRemoved{}, 'r'},
      {DiffOp::VbaModuleChanged{}, 'm'},
      {DiffOp::NamedRangeAdded{}, 'a'},
      {DiffOp::NamedRangeRemoved{}, 'r'},
      {DiffOp::NamedRangeChanged{}, 'm'},
      {DiffOp::ChartAdded{}, 'a'},
      {DiffOp::ChartRemoved{}, 'r'},
      {DiffOp::ChartChanged{}, 'm'},
      {DiffOp::QueryAdded{}, 'a'},
      {DiffOp::QueryRemoved{}, 'r'},
      {DiffOp::QueryRenamed{}, 'm'},
      {DiffOp::QueryDefinitionChanged{}, 'm'},
      {DiffOp::QueryMetadataChanged{0, QueryMetadataField::LoadToModel, {}, {}}, 'm'},
      {DiffOp::TableAdded{}, 'a'},
      {DiffOp::TableRemoved{}, 'r'},
      {DiffOp::ModelColumnAdded{}, 'a'},
      {DiffOp::ModelColumnRemoved{}, 'r'},
      {DiffOp::ModelColumnTypeChanged{}, 'm'},
      {DiffOp::ModelColumnPropertyChanged{}, 'm'},
      {DiffOp::CalculatedColumnDefinitionChanged{}, 'm'},
      {DiffOp::RelationshipAdded{}, 'a'},
      {DiffOp::RelationshipRemoved{}, 'r'},
      {DiffOp::RelationshipPropertyChanged{}, 'm'},
      {DiffOp::MeasureAdded{}, 'a'},
      {DiffOp::MeasureRemoved{}, 'r'},
      {DiffOp::MeasureDefinitionChanged{}, 'm'},
      // The metadata change of one field is an addition, whatever its values.
      {DiffOp::QueryMetadataChanged{0, QueryMetadataField::LoadToSheet, 1, 2}, 'a'},
      {DiffOp::QueryMetadataChanged{0, QueryMetadataField::GroupPath, 1, 2}, 'm'},
      {DiffOp::QueryMetadataChanged{0, QueryMetadataField::ConnectionOnly, {}, {}}, 'm'},
  };
  // The first kKindCount entries must follow kind_index order, so a new kind without a row is
  // caught. The later rows are further cases of the metadata change.
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& [op, which] = table[i];
    if (i < DiffOp::kKindCount) {
      ASSERT_EQ(op.kind_index(), i) << "the table must list the kinds in order";
    }
    ChangeCounts c;
    c.add_op(op);
    // For example, RowRemoved expects counts(0, 1, 0, 0).
    const ChangeCounts expected = which == 'a'   ? counts(1, 0, 0, 0)
                                  : which == 'r' ? counts(0, 1, 0, 0)
                                  : which == 'm' ? counts(0, 0, 1, 0)
                                                 : counts(0, 0, 0, 1);
    EXPECT_EQ(c, expected) << op.kind_name();
  }
}

// Adding to a counter already at the maximum must leave it there rather than wrap to zero.
TEST(ChangeCounts, CountersStayAtTheTop) {
  ChangeCounts c = counts(kMax, kMax, kMax, kMax);
  for (const DiffOp& op : {DiffOp(DiffOp::RowAdded{}), DiffOp(DiffOp::RowRemoved{}), DiffOp(DiffOp::CellEdited{}),
                           DiffOp(DiffOp::BlockMovedRows{})})
    c.add_op(op);
  EXPECT_EQ(c, counts(kMax, kMax, kMax, kMax));
}

// Sheet ids: 1 "a", 2 "B", 3 "Sheet10", 4 "Sheet1", 5 "Old"; 6 is outside the table.
DiffReport mixed_report() {
  DiffReport r;
  // Id 1 is "a", and the table has six entries, so id 6 has no text.
  r.strings = {"", "a", "B", "Sheet10", "Sheet1", "Old"};
  // Totals: RowAdded, ChartAdded and QueryAdded give 3 added; ColumnRemoved and RowRemoved give 2
  // removed; CellEdited and SheetRenamed give 2 modified; BlockMovedRect gives 1 moved.
  r.ops = {
      DiffOp::RowAdded{1, 0, {}},
      DiffOp::BlockMovedRect{2, 0, 1, 0, 1, 5, 5, {}},
      DiffOp::CellEdited{3, {0, 0}, {}, {}, FormulaDiffResult::Unknown, {}},
      DiffOp::SheetRenamed{4, 5, 4},
      DiffOp::ChartAdded{1, 2},
      DiffOp::ColumnRemoved{6, 2, {}},
      DiffOp::RowRemoved{1, 4, {}},
      DiffOp::QueryAdded{1},
  };
  r.add_warning("w1");
  return r;
}

// Old path, new path and old name are given; no new name.
OutcomeInputs inputs() { return {"old.xlsx", "dir/new.xlsx", "old.xlsx", std::nullopt}; }

TEST(SummarizeReport, CountsOverallAndPerSheetSortedByNameBytes) {
  const DiffReport report = mixed_report();
  const OutcomeSummary s = summarize_report(report, inputs());
  EXPECT_EQ(s.oldPath, "old.xlsx");
  EXPECT_EQ(s.newPath, "dir/new.xlsx");
  EXPECT_EQ(s.oldName, "old.xlsx");
  EXPECT_EQ(s.newName, std::nullopt);
  // Expected false here, where the report has one warning. The empty report below, with none, is
  // complete.
  EXPECT_FALSE(s.complete);
  EXPECT_EQ(s.opCount, 8u);
  EXPECT_EQ(s.warnings, std::vector<std::string>{"w1"});
  EXPECT_EQ(s.counts, counts(3, 2, 2, 1));
  // "<unknown>" (0x3C) < "B" < "Sheet1" < "Sheet10" < "a". The rename counts under its new name
  // only; the chart and the query reach no sheet.
  const std::vector<SheetSummary> expected = {
      {"<unknown>", 1, counts(0, 1, 0, 0)}, {"B", 1, counts(0, 0, 0, 1)}, {"Sheet1", 1, counts(0, 0, 1, 0)},
      {"Sheet10", 1, counts(0, 0, 1, 0)},   {"a", 2, counts(1, 1, 0, 0)},
  };
  EXPECT_EQ(s.sheets, expected);
}

TEST(SummarizeReport, EmptyComparison) {
  // Default inputs leave every path and name unset.
  const OutcomeSummary s = summarize_report(DiffReport{}, {});
  EXPECT_TRUE(s.complete);
  EXPECT_EQ(s.opCount, 0u);
  EXPECT_EQ(s.counts, ChangeCounts{});
  EXPECT_TRUE(s.sheets.empty());
  EXPECT_TRUE(s.warnings.empty());
  EXPECT_FALSE(s.oldPath.has_value());
}

TEST(SummarySink, MatchesTheReportSummaryButTakesTheStreamsOwnCountAndWarnings) {
  const DiffReport report = mixed_report();
  SummarySink sink;
  // The first table is deliberately stale; its entries must not reach the summary.
  ASSERT_TRUE(sink.begin(std::vector<std::string>{"", "stale"}).has_value());
  ASSERT_TRUE(sink.begin(report.strings).has_value());  // a second begin replaces the table
  for (const DiffOp& op : report.ops) ASSERT_TRUE(sink.emit(op).has_value());
  ASSERT_TRUE(sink.finish().has_value());

  DiffSummary streamed;
  streamed.op_count = 42;  // not the number of emits: the stream's own figure is reported
  streamed.add_warning("from the stream");
  // into_summary is called on an rvalue, so the sink is not reused afterwards.
  const OutcomeSummary s = std::move(sink).into_summary(streamed, inputs());

  // Only the op count and warnings are replaced, so every other field must match the collected
  // summary.
  OutcomeSummary expected = summarize_report(report, inputs());
  expected.opCount = 42;
  expected.warnings = {"from the stream"};
  EXPECT_EQ(s, expected);
}

TEST(SummarySink, OperationsBeforeBeginResolveToUnknownInIdOrder) {
  SummarySink sink;
  // No begin was called, so no id resolves: 7 and 3 both become "<unknown>".
  ASSERT_TRUE(sink.emit(DiffOp::RowAdded{7, 0, {}}).has_value());
  ASSERT_TRUE(sink.emit(DiffOp::CellEdited{3, {0, 0}, {}, {}, FormulaDiffResult::Unknown, {}}).has_value());
  ASSERT_TRUE(sink.emit(DiffOp::CellEdited{3, {0, 1}, {}, {}, FormulaDiffResult::Unknown, {}}).has_value());
  const OutcomeSummary s = std::move(sink).into_summary(DiffSummary{}, {});
  // Equal names keep the order of their ids, so the output is the same on every run.
  const std::vector<SheetSummary> expected = {{"<unknown>", 2, counts(0, 0, 2, 0)},
                                              {"<unknown>", 1, counts(1, 0, 0, 0)}};
  EXPECT_EQ(s.sheets, expected);
  EXPECT_EQ(s.counts, counts(1, 0, 2, 0));
}

// A streaming package diff into the summary sink summarises like the collected report.
TEST(SummarySink, StreamedPackageDiffSummarisesLikeTheReport) {
  // Builds a two-sheet workbook where only Data's A1 value and the defined name's reference vary;
  // Extra is the same in every call.
  const auto open = [](const std::string& a1, const std::string& defined) {
    const std::string rows =
        "<row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"B2\"><v>3</v></c></row>"
        "<row r=\"3\"><c r=\"A3\"><v>4</v></c><c r=\"B3\"><v>5</v></c></row>";
    const auto parts = testing::xlsx_parts(
        {{"Data", "<row r=\"1\"><c r=\"A1\"><v>" + a1 + "</v></c><c r=\"B1\"><v>9</v></c></row>" + rows},
         {"Extra", rows}},
        "<definedName name=\"Total\">" + defined + "</definedName>");
    const std::string zip = testing::make_zip(parts);
    const auto bytes = testing::as_bytes(zip);
    auto pkg = WorkbookPackage::open(std::vector<std::byte>(bytes.begin(), bytes.end()));
    EXPECT_TRUE(pkg.has_value());
    return std::move(*pkg);
  };
  const WorkbookPackage a = open("1", "Data!$A$1");
  const WorkbookPackage b = open("100", "Data!$A$2");

  // The same pair is diffed twice, once collected and once streamed into the sink, and the two
  // summaries must match.
  const OutcomeSummary collected = summarize_report(a.diff(b, DiffConfig::balanced()), {});
  SummarySink sink;
  auto streamed = a.diff_streaming(b, DiffConfig::balanced(), sink);
  ASSERT_TRUE(streamed.has_value());
  EXPECT_EQ(std::move(sink).into_summary(*streamed, {}), collected);
  // A1 changes from 1 to 100 and the defined name moves from A1 to A2: two modifications. Only the
  // cell edit is listed under Data, since the named range reaches no sheet.
  EXPECT_EQ(collected.opCount, 2u);
  EXPECT_EQ(collected.counts, counts(0, 0, 2, 0));
  EXPECT_EQ(collected.sheets, (std::vector<SheetSummary>{{"Data", 1, counts(0, 0, 1, 0)}}));
}

}  // namespace
}  // namespace quorvane::ui_payload::outcome
