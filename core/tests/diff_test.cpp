/*
 * Checks the report types of a diff. DiffReport and DiffSummary start complete, DiffReport at
 * version "1", and any warning clears that flag. Each DiffError variant gives a coded display text
 * ending in a suggestion, and a field-by-field debug text. The name functions of the op
 * enumerations give the serialised name of every declared value, and VecSink keeps only the
 * emitted ops, in order.
 */
#include "core/src/diff.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/src/sink.hpp"

namespace quorvane {
namespace {

// A second warning checks that the flag stays cleared rather than toggling back, and the warnings
// keep the order they were added in.
TEST(DiffReport, AddingAWarningAlwaysClearsComplete) {
  DiffReport report;
  EXPECT_EQ(report.version, "1");
  EXPECT_TRUE(report.complete);
  report.add_warning("first");
  EXPECT_FALSE(report.complete);
  report.add_warning("second");
  EXPECT_FALSE(report.complete);
  EXPECT_EQ(report.warnings, (std::vector<std::string>{"first", "second"}));

  DiffSummary summary;
  EXPECT_TRUE(summary.complete);
  summary.add_warning("w");
  EXPECT_FALSE(summary.complete);
  EXPECT_EQ(summary.warnings, std::vector<std::string>{"w"});
}

TEST(DiffError, DisplayAndDebugTexts) {
  struct Case {
    DiffError error;
    std::string display;
    std::string debug;
  };
  // The two SheetNotFound cases pin how the list renders. An empty list leaves nothing after
  // "Available sheets: " in the display and prints [] in the debug text. A quote inside a name
  // stays bare in the display but is escaped with a backslash in the debug text.
  const Case cases[] = {
      {DiffError::LimitsExceeded{3, 600000, 20, 500000, 16384},
       "[GWEAVE_DIFF_001] alignment limits exceeded for sheet '3': rows=600000, cols=20 (limits: rows=500000, "
       "cols=16384). Suggestion: increase `max_align_rows`/`max_align_cols` or change `on_limit_exceeded`.",
       "LimitsExceeded { sheet: StringId(3), rows: 600000, cols: 20, max_rows: 500000, max_cols: 16384 }"},
      {DiffError::SinkError{"Broken pipe"},
       "[GWEAVE_DIFF_002] sink error: Broken pipe. Suggestion: check the output destination and retry.",
       R"(SinkError { message: "Broken pipe" })"},
      {DiffError::SheetNotFound{"Data", {}},
       "[GWEAVE_DIFF_003] sheet 'Data' not found. Available sheets: . Suggestion: check the sheet name and casing.",
       R"(SheetNotFound { requested: "Data", available: [] })"},
      {DiffError::SheetNotFound{"Data", {"Sheet1", "Other \"x\""}},
       "[GWEAVE_DIFF_003] sheet 'Data' not found. Available sheets: Sheet1, Other \"x\". Suggestion: check the sheet "
       "name and casing.",
       R"(SheetNotFound { requested: "Data", available: ["Sheet1", "Other \"x\""] })"},
      {DiffError::InternalError{"bad state"},
       "[GWEAVE_DIFF_004] internal error: bad state. Suggestion: report a bug with the input file if possible.",
       R"(InternalError { message: "bad state" })"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(DiffOp, EnumerationNamesAsSerialised) {
  using V = std::vector<std::string_view>;
  // Every value from the first to `last`, so the lists below cover their enumerations as declared.
  auto names = [](auto fn, auto last) {
    V out;
    // Each integer from 0 to `last` inclusive is cast to the enumeration, which assumes the
    // enumerators count up from 0 without gaps; for FormulaDiffResult, TextChange casts to 7 and
    // eight names come out.
    for (int i = 0; i <= static_cast<int>(last); ++i) out.push_back(fn(i));
    return out;
  };
  EXPECT_EQ(
      names([](int i) { return formula_diff_result_name(static_cast<FormulaDiffResult>(i)); },
            FormulaDiffResult::TextChange),
      (V{"unknown", "unchanged", "added", "removed", "formatting_only", "filled", "semantic_change", "text_change"}));
  EXPECT_EQ(
      names([](int i) { return query_change_kind_name(static_cast<QueryChangeKind>(i)); }, QueryChangeKind::Renamed),
      (V{"semantic", "formatting_only", "renamed"}));
  EXPECT_EQ(
      names([](int i) { return model_change_kind_name(static_cast<ModelChangeKind>(i)); }, ModelChangeKind::Unknown),
      (V{"semantic", "formatting_only", "unknown"}));
  EXPECT_EQ(names([](int i) { return query_metadata_field_name(static_cast<QueryMetadataField>(i)); },
                  QueryMetadataField::ConnectionOnly),
            (V{"LoadToSheet", "LoadToModel", "GroupPath", "ConnectionOnly"}));
  EXPECT_EQ(names([](int i) { return model_column_property_name(static_cast<ModelColumnProperty>(i)); },
                  ModelColumnProperty::SummarizeBy),
            (V{"hidden", "format_string", "sort_by", "summarize_by"}));
  EXPECT_EQ(names([](int i) { return relationship_property_name(static_cast<RelationshipProperty>(i)); },
                  RelationshipProperty::IsActive),
            (V{"cross_filtering_behavior", "cardinality", "is_active"}));
  // StepKind passes the integer kStepKindCount - 1 as its last value, so the seven expected names
  // hold only while kStepKindCount is 7.
  EXPECT_EQ(names([](int i) { return step_kind_name(static_cast<StepKind>(i)); }, kStepKindCount - 1),
            (V{"table_select_rows", "table_remove_columns", "table_rename_columns", "table_transform_column_types",
               "table_nested_join", "table_join", "other"}));
  EXPECT_EQ(names([](int i) { return ast_diff_mode_name(static_cast<AstDiffMode>(i)); }, AstDiffMode::LargeHeuristic),
            (V{"small_exact", "large_heuristic"}));
  // The debug name keeps the enumerator's own casing, unlike the snake_case serialised names
  // above.
  EXPECT_EQ(ast_diff_mode_debug_name(AstDiffMode::LargeHeuristic), "LargeHeuristic");
}

TEST(VecSink, CollectsOperationsInEmissionOrder) {
  VecSink sink;
  const std::vector<std::string> strings = {"", "a"};
  // Each sink call is asserted, so a failing begin ends the test before any emit.
  ASSERT_TRUE(sink.begin(strings).has_value());
  ASSERT_TRUE(sink.emit(DiffOp::SheetAdded{1}).has_value());
  ASSERT_TRUE(sink.emit(DiffOp::RowReplaced{1, 4}).has_value());
  ASSERT_TRUE(sink.finish().has_value());
  // begin and finish store no ops; only the two emitted ops are collected, in emission order.
  ASSERT_EQ(sink.ops.size(), 2u);
  EXPECT_EQ(sink.ops[0], DiffOp(DiffOp::SheetAdded{1}));
  EXPECT_EQ(sink.ops[1].kind_name(), "RowReplaced");
  // RowReplaced reports kind index 6, so reordering the op kinds changes this number.
  EXPECT_EQ(sink.ops[1].kind_index(), 6u);
}

}  // namespace
}  // namespace quorvane
