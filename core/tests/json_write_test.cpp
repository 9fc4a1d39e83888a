/*
 * Pins the compact JSON writer byte for byte and ties the indented writer to it. op_cases pairs at
 * least one DiffOp of every kind with its expected compact record. One test checks compact output
 * against those records and that every kind index appears. Another reformats each record with
 * to_pretty and requires the indented writer to produce the same text. Further tests fix number
 * text in both forms, non-finite handling, string escaping, cell-address letters, the small append
 * helpers, and ByteBuffer growth and move.
 */
#include "core/src/output/json_write.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/src/output/json_pretty.hpp"

namespace quorvane {
namespace {

namespace json_write = output::json_write;
using D = DiffOp;
using P = StepParamsSnapshot;
// A typed empty 64-bit optional, used for the nested-join hash; inside params the writer prints it
// as null.
constexpr std::optional<std::uint64_t> kNone64 = std::nullopt;

// Test-side reformatter of compact JSON into the pretty layout (two-space indent). It is an
// independent second statement of the layout rules, so agreement with the pretty writer on every
// operation kind checks that writer against the compact goldens.
std::string to_pretty(std::string_view compact, unsigned depth = 0) {
  // newline starts a fresh line indented to the current depth at two spaces per level, the same
  // indent the tests pass to the indented writer.
  std::string out;
  auto newline = [&] {
    out.push_back('\n');
    for (unsigned i = 0; i < depth; ++i) out += "  ";
  };
  // Inside a string every byte is copied unchanged, so braces, commas and colons within text never
  // affect the layout.
  bool in_string = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out.push_back(c);
      // The byte after a backslash is copied at once, so an escaped quote cannot end the string.
      if (c == '\\') {
        out.push_back(compact[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out.push_back(c);
        break;
      case '{':
      case '[':
        out.push_back(c);
        // An opener followed directly by a closer stays on one line as {} or [] and leaves depth
        // unchanged, matching how empty lists such as right_rows print.
        if (compact[i + 1] == '}' || compact[i + 1] == ']') {
          out.push_back(compact[++i]);
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        // Depth drops before the newline, so the closer lines up with the line that holds its
        // opener.
        --depth;
        newline();
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      // Only the key separator gains a space; compact input has no other spacing to rewrite.
      case ':': out += ": "; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Builds a StepSnapshot. The signature defaults to absent, which the writer leaves out of the step
// object.
StepSnapshot snap(StringId name, std::uint32_t index, StepKind kind, std::vector<StringId> refs,
                  std::optional<P> params, std::optional<std::uint64_t> sig = std::nullopt) {
  return StepSnapshot{name, index, kind, std::move(refs), std::move(params), sig};
}
// Wraps column ids in the known variant, written as kind known with a values array.
ColumnList known_cols(std::vector<StringId> v) { return ColumnList{ColumnList::Known{std::move(v)}}; }

// Every step-diff, step-change, parameter and list variant once, with the line each one writes.
struct DetailFixture {
  // The detail and the compact JSON it must produce, built side by side so the two stay in step.
  QuerySemanticDetail detail;
  std::string json;
};

DetailFixture full_detail() {
  // At step level, an empty source_refs list and an absent signature are left out. Absent values
  // inside params, such as function_name_hash, arity and join_kind_hash, print as null.
  // SourceRefsChanged with an empty second list writes only removed, and ParamsChanged writes only
  // its kind. Unknown lists and names print their hash under kind unknown.
  std::vector<std::pair<StepDiff, std::string>> steps = {
      {StepDiff{StepDiff::StepAdded{snap(30, 0, StepKind::TableSelectRows, {}, P{P::TableSelectRows{77}})}},
       R"({"kind":"step_added","step":{"name":30,"index":0,"step_type":"table_select_rows",)"
       R"("params":{"kind":"table_select_rows","predicate_hash":77}}})"},
      {StepDiff{
           StepDiff::StepRemoved{snap(31, 1, StepKind::Other, {30}, P{P::Other{std::nullopt, std::nullopt, 5}}, 99)}},
       R"({"kind":"step_removed","step":{"name":31,"index":1,"step_type":"other","source_refs":[30],)"
       R"("params":{"kind":"other","function_name_hash":null,"arity":null,"expr_hash":5},"signature":99}})"},
      {StepDiff{StepDiff::StepReordered{32, 2, 3}},
       R"({"kind":"step_reordered","name":32,"from_index":2,"to_index":3})"},
      {StepDiff{StepDiff::StepModified{
           snap(33, 4, StepKind::TableRemoveColumns, {}, P{P::TableRemoveColumns{known_cols({34, 35})}}),
           snap(33, 4, StepKind::TableRenameColumns, {},
                P{P::TableRenameColumns{RenameList{RenameList::Known{{ColumnRename{34, 36}}}}}}),
           {StepChange{StepChange::Renamed{33, 37}}, StepChange{StepChange::SourceRefsChanged{{30}, {}}},
            StepChange{StepChange::ParamsChanged{}}}}},
       R"({"kind":"step_modified","before":{"name":33,"index":4,"step_type":"table_remove_columns",)"
       R"("params":{"kind":"table_remove_columns","columns":{"kind":"known","values":[34,35]}}},)"
       R"("after":{"name":33,"index":4,"step_type":"table_rename_columns",)"
       R"("params":{"kind":"table_rename_columns","renames":{"kind":"known","pairs":[{"from":34,"to":36}]}}},)"
       R"("changes":[{"kind":"renamed","from":33,"to":37},{"kind":"source_refs_changed","removed":[30]},)"
       R"({"kind":"params_changed"}]})"},
      {StepDiff{StepDiff::StepModified{
           snap(38, 5, StepKind::TableNestedJoin, {},
                P{P::TableNestedJoin{ColumnList{ColumnList::Unknown{7}}, known_cols({}),
                                     NewColumnName{NewColumnName::Known{39}}, kNone64}}),
           snap(38, 5, StepKind::TableJoin, {}, P{P::TableJoin{known_cols({34}), known_cols({35}), 8}}),
           {}}},
       R"({"kind":"step_modified","before":{"name":38,"index":5,"step_type":"table_nested_join",)"
       R"("params":{"kind":"table_nested_join","left_keys":{"kind":"unknown","hash":7},)"
       R"("right_keys":{"kind":"known","values":[]},"new_column":{"kind":"known","value":39},"join_kind_hash":null}},)"
       R"("after":{"name":38,"index":5,"step_type":"table_join","params":{"kind":"table_join",)"
       R"("left_keys":{"kind":"known","values":[34]},"right_keys":{"kind":"known","values":[35]},"join_kind_hash":8}}})"},
      {StepDiff{StepDiff::StepAdded{
           snap(40, 6, StepKind::TableTransformColumnTypes, {},
                P{P::TableTransformColumnTypes{TypeChangeList{TypeChangeList::Known{{ColumnTypeChange{34, 11}}}}}})}},
       R"({"kind":"step_added","step":{"name":40,"index":6,"step_type":"table_transform_column_types",)"
       R"("params":{"kind":"table_transform_column_types","transforms":{"kind":"known",)"
       R"("changes":[{"column":34,"ty_hash":11}]}}}})"},
      {StepDiff{StepDiff::StepRemoved{snap(41, 7, StepKind::TableRenameColumns, {},
                                           P{P::TableRenameColumns{RenameList{RenameList::Unknown{12}}}})}},
       R"({"kind":"step_removed","step":{"name":41,"index":7,"step_type":"table_rename_columns",)"
       R"("params":{"kind":"table_rename_columns","renames":{"kind":"unknown","hash":12}}}})"},
      {StepDiff{
           StepDiff::StepRemoved{snap(42, 8, StepKind::TableTransformColumnTypes, {},
                                      P{P::TableTransformColumnTypes{TypeChangeList{TypeChangeList::Unknown{13}}}})}},
       R"({"kind":"step_removed","step":{"name":42,"index":8,"step_type":"table_transform_column_types",)"
       R"("params":{"kind":"table_transform_column_types","transforms":{"kind":"unknown","hash":13}}}})"},
      {StepDiff{StepDiff::StepAdded{snap(
           43, 9, StepKind::TableNestedJoin, {},
           P{P::TableNestedJoin{known_cols({34}), known_cols({35}), NewColumnName{NewColumnName::Unknown{14}}, 15}})}},
       R"({"kind":"step_added","step":{"name":43,"index":9,"step_type":"table_nested_join",)"
       R"("params":{"kind":"table_nested_join","left_keys":{"kind":"known","values":[34]},)"
       R"("right_keys":{"kind":"known","values":[35]},"new_column":{"kind":"unknown","hash":14},"join_kind_hash":15}}})"},
  };
  DetailFixture f;
  // The expected text opens the step_diffs array here; the loop fills it and ast_summary closes
  // the object afterwards.
  f.json = R"({"step_diffs":[)";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    f.detail.step_diffs.push_back(steps[i].first);
    // Records are joined by single commas with no spaces, as in compact output.
    if (i > 0) f.json += ",";
    f.json += steps[i].second;
  }
  // One move hint is given so that move_hints appears; the small_exact summary in op_cases has
  // none, and its record has no move_hints key.
  f.detail.ast_summary = AstDiffSummary{AstDiffMode::LargeHeuristic, 10, 12, 2, 0, 1, 1, {AstMoveHint{55, 3, 5, 2}}};
  f.json += R"(],"ast_summary":{"mode":"large_heuristic","node_count_old":10,"node_count_new":12,"inserted":2,)"
            R"("deleted":0,"updated":1,"moved":1,"move_hints":[{"subtree_hash":55,"from_preorder":3,"to_preorder":5,)"
            R"("subtree_size":2}]}})";
  return f;
}

struct OpCase {
  DiffOp op;
  std::string compact;
};

// Several kinds appear more than once so that optional fields are seen both present and absent.
std::vector<OpCase> op_cases() {
  // All 128 bits set: the signature prints as 32 lowercase f digits inside a quoted string.
  const u128 max128 = ~u128{0};
  // Distinct halves show the order: the hash text gives the high 64 bits first, 0123456789abcdef,
  // then the low, fedcba9876543210. Zero-padding to 32 digits shows in RowSignature{1}.
  const u128 mixed = (u128{0x0123456789abcdefULL} << 64) | 0xfedcba9876543210ULL;
  const DetailFixture detail = full_detail();
  // An absent signature, block hash, data type or model property value is left out, while absent
  // query metadata values and cell formulas print as null. Key cells print null when absent, Blank
  // as a bare string, and others as one-key objects. Address {2, 1} is row 2, column 1, written
  // B3. Trailing empty members of CellEdited, NamedRangeChanged and ChartChanged write nothing,
  // and an empty QuerySemanticDetail writes {}.
  return {
      {D::SheetAdded{3}, R"({"kind":"SheetAdded","sheet":3})"},
      {D::SheetRemoved{4}, R"({"kind":"SheetRemoved","sheet":4})"},
      {D::SheetRenamed{5, 6, 5}, R"({"kind":"SheetRenamed","sheet":5,"from":6,"to":5})"},
      {D::RowAdded{1, 0, std::nullopt}, R"({"kind":"RowAdded","sheet":1,"row_idx":0})"},
      {D::RowAdded{1, 7, RowSignature{1}},
       R"({"kind":"RowAdded","sheet":1,"row_idx":7,"row_signature":{"hash":"00000000000000000000000000000001"}})"},
      {D::RowRemoved{1, 2, RowSignature{max128}},
       R"({"kind":"RowRemoved","sheet":1,"row_idx":2,"row_signature":{"hash":"ffffffffffffffffffffffffffffffff"}})"},
      {D::DuplicateKeyCluster{2,
                              {CellValue::number(1.5), std::nullopt, CellValue::text(3), CellValue::boolean(true),
                               CellValue::boolean(false), CellValue::error(4), CellValue::blank()},
                              {1, 4},
                              {}},
       R"({"kind":"DuplicateKeyCluster","sheet":2,"key":[{"Number":1.5},null,{"Text":3},{"Bool":true},)"
       R"({"Bool":false},{"Error":4},"Blank"],"left_rows":[1,4],"right_rows":[]})"},
      {D::RowReplaced{1, 9}, R"({"kind":"RowReplaced","sheet":1,"row_idx":9})"},
      {D::ColumnAdded{1, 3, std::nullopt}, R"({"kind":"ColumnAdded","sheet":1,"col_idx":3})"},
      {D::ColumnRemoved{1, 4, ColSignature{mixed}},
       R"({"kind":"ColumnRemoved","sheet":1,"col_idx":4,"col_signature":{"hash":"0123456789abcdeffedcba9876543210"}})"},
      {D::BlockMovedRows{1, 10, 3, 20, std::nullopt},
       R"({"kind":"BlockMovedRows","sheet":1,"src_start_row":10,"row_count":3,"dst_start_row":20})"},
      {D::BlockMovedRows{1, 10, 3, 20, 18446744073709551615ULL},
       R"({"kind":"BlockMovedRows","sheet":1,"src_start_row":10,"row_count":3,"dst_start_row":20,)"
       R"("block_hash":18446744073709551615})"},
      {D::BlockMovedColumns{1, 2, 2, 5, 42},
       R"({"kind":"BlockMovedColumns","sheet":1,"src_start_col":2,"col_count":2,"dst_start_col":5,"block_hash":42})"},
      {D::BlockMovedRect{1, 1, 2, 3, 4, 5, 6, std::nullopt},
       R"({"kind":"BlockMovedRect","sheet":1,"src_start_row":1,"src_row_count":2,"src_start_col":3,)"
       R"("src_col_count":4,"dst_start_row":5,"dst_start_col":6})"},
      {D::RectReplaced{1, 0, 4, 0, 2},
       R"({"kind":"RectReplaced","sheet":1,"start_row":0,"row_count":4,"start_col":0,"col_count":2})"},
      {D::CellEdited{1,
                     {2, 1},
                     {{2, 1}, CellValue::number(1.5), std::nullopt},
                     {{2, 1}, CellValue::blank(), 4},
                     FormulaDiffResult::Added, {}},
       R"({"kind":"CellEdited","sheet":1,"addr":"B3","from":{"addr":"B3","value":{"Number":1.5},"formula":null},)"
       R"("to":{"addr":"B3","value":"Blank","formula":4},"formula_diff":"added"})"},
      {D::CellEdited{
           1, {0, 0}, {{0, 0}, std::nullopt, 2}, {{0, 0}, CellValue::text(3), 2}, FormulaDiffResult::SemanticChange, {}},
       R"({"kind":"CellEdited","sheet":1,"addr":"A1","from":{"addr":"A1","value":null,"formula":2},)"
       R"("to":{"addr":"A1","value":{"Text":3},"formula":2},"formula_diff":"semantic_change"})"},
      {D::VbaModuleAdded{7}, R"({"kind":"VbaModuleAdded","name":7})"},
      {D::VbaModuleRemoved{7}, R"({"kind":"VbaModuleRemoved","name":7})"},
      {D::VbaModuleChanged{7}, R"({"kind":"VbaModuleChanged","name":7})"},
      {D::NamedRangeAdded{8}, R"({"kind":"NamedRangeAdded","name":8})"},
      {D::NamedRangeRemoved{8}, R"({"kind":"NamedRangeRemoved","name":8})"},
      {D::NamedRangeChanged{8, 9, 10, {}}, R"({"kind":"NamedRangeChanged","name":8,"old_ref":9,"new_ref":10})"},
      {D::ChartAdded{1, 11}, R"({"kind":"ChartAdded","sheet":1,"name":11})"},
      {D::ChartRemoved{1, 11}, R"({"kind":"ChartRemoved","sheet":1,"name":11})"},
      {D::ChartChanged{1, 11, {}, {}}, R"({"kind":"ChartChanged","sheet":1,"name":11})"},
      {D::QueryAdded{12}, R"({"kind":"QueryAdded","name":12})"},
      {D::QueryRemoved{12}, R"({"kind":"QueryRemoved","name":12})"},
      {D::QueryRenamed{12, 13}, R"({"kind":"QueryRenamed","from":12,"to":13})"},
      {D::QueryDefinitionChanged{12, QueryChangeKind::Semantic, 1, 2, std::nullopt},
       R"({"kind":"QueryDefinitionChanged","name":12,"change_kind":"semantic","old_hash":1,"new_hash":2})"},
      {D::QueryDefinitionChanged{12, QueryChangeKind::FormattingOnly, 1, 2, QuerySemanticDetail{}},
       R"({"kind":"QueryDefinitionChanged","name":12,"change_kind":"formatting_only","old_hash":1,"new_hash":2,)"
       R"("semantic_detail":{}})"},
      {D::QueryDefinitionChanged{
           12, QueryChangeKind::Renamed, 3, 4,
           QuerySemanticDetail{{}, AstDiffSummary{AstDiffMode::SmallExact, 1, 2, 3, 4, 5, 6, {}}}},
       R"({"kind":"QueryDefinitionChanged","name":12,"change_kind":"renamed","old_hash":3,"new_hash":4,)"
       R"("semantic_detail":{"ast_summary":{"mode":"small_exact","node_count_old":1,"node_count_new":2,)"
       R"("inserted":3,"deleted":4,"updated":5,"moved":6}}})"},
      {D::QueryDefinitionChanged{12, QueryChangeKind::Semantic, 5, 6, detail.detail},
       R"({"kind":"QueryDefinitionChanged","name":12,"change_kind":"semantic","old_hash":5,"new_hash":6,)"
       R"("semantic_detail":)" +
           detail.json + "}"},
      {D::QueryMetadataChanged{5, QueryMetadataField::GroupPath, std::nullopt, 9},
       R"({"kind":"QueryMetadataChanged","name":5,"field":"GroupPath","old":null,"new":9})"},
      {D::QueryMetadataChanged{5, QueryMetadataField::LoadToSheet, std::nullopt, std::nullopt},
       R"({"kind":"QueryMetadataChanged","name":5,"field":"LoadToSheet","old":null,"new":null})"},
      {D::QueryMetadataChanged{5, QueryMetadataField::ConnectionOnly, 1, 2},
       R"({"kind":"QueryMetadataChanged","name":5,"field":"ConnectionOnly","old":1,"new":2})"},
      {D::TableAdded{14}, R"({"kind":"TableAdded","name":14})"},
      {D::TableRemoved{14}, R"({"kind":"TableRemoved","name":14})"},
      {D::ModelColumnAdded{14, 15, std::nullopt}, R"({"kind":"ModelColumnAdded","table":14,"name":15})"},
      {D::ModelColumnAdded{14, 15, 16}, R"({"kind":"ModelColumnAdded","table":14,"name":15,"data_type":16})"},
      {D::ModelColumnRemoved{14, 15}, R"({"kind":"ModelColumnRemoved","table":14,"name":15})"},
      {D::ModelColumnTypeChanged{14, 15, 16, std::nullopt},
       R"({"kind":"ModelColumnTypeChanged","table":14,"name":15,"old_type":16})"},
      {D::ModelColumnPropertyChanged{14, 15, ModelColumnProperty::FormatString, std::nullopt, 17},
       R"({"kind":"ModelColumnPropertyChanged","table":14,"name":15,"field":"format_string","new":17})"},
      {D::ModelColumnPropertyChanged{14, 15, ModelColumnProperty::SummarizeBy, std::nullopt, std::nullopt},
       R"({"kind":"ModelColumnPropertyChanged","table":14,"name":15,"field":"summarize_by"})"},
      {D::CalculatedColumnDefinitionChanged{14, 15, ModelChangeKind::Unknown, 3, 4},
       R"({"kind":"CalculatedColumnDefinitionChanged","table":14,"name":15,"change_kind":"unknown",)"
       R"("old_hash":3,"new_hash":4})"},
      {D::RelationshipAdded{14, 15, 18, 19},
       R"({"kind":"RelationshipAdded","from_table":14,"from_column":15,"to_table":18,"to_column":19})"},
      {D::RelationshipRemoved{14, 15, 18, 19},
       R"({"kind":"RelationshipRemoved","from_table":14,"from_column":15,"to_table":18,"to_column":19})"},
      {D::RelationshipPropertyChanged{14, 15, 18, 19, RelationshipProperty::IsActive, std::nullopt, std::nullopt},
       R"({"kind":"RelationshipPropertyChanged","from_table":14,"from_column":15,"to_table":18,"to_column":19,)"
       R"("field":"is_active"})"},
      {D::RelationshipPropertyChanged{14, 15, 18, 19, RelationshipProperty::CrossFilteringBehavior, 20, 21},
       R"({"kind":"RelationshipPropertyChanged","from_table":14,"from_column":15,"to_table":18,"to_column":19,)"
       R"("field":"cross_filtering_behavior","old":20,"new":21})"},
      {D::MeasureAdded{22}, R"({"kind":"MeasureAdded","name":22})"},
      {D::MeasureRemoved{22}, R"({"kind":"MeasureRemoved","name":22})"},
      {D::MeasureDefinitionChanged{22, ModelChangeKind::FormattingOnly, 5, 6},
       R"({"kind":"MeasureDefinitionChanged","name":22,"change_kind":"formatting_only","old_hash":5,"new_hash":6})"},
  };
}

TEST(JsonWrite, GoldenRecordPerOperationKind) {
  // Collects the kind_index of every case, so the count check below fails when any DiffOp kind has
  // no case here.
  std::set<std::size_t> kinds;
  for (const OpCase& c : op_cases()) {
    kinds.insert(c.op.kind_index());
    output::ByteBuffer buf;
    ASSERT_TRUE(json_write::write_op(buf, c.op).has_value());
    EXPECT_EQ(buf.view(), c.compact);
  }
  EXPECT_EQ(kinds.size(), DiffOp::kKindCount);
}

TEST(JsonPretty, OperationLayoutPerKindMatchesCompactRecord) {
  for (const OpCase& c : op_cases()) {
    output::ByteBuffer buf;
    // Depth 0 means no outer indent, the same starting point to_pretty uses by default.
    output::json_pretty::write_op(buf, c.op, "  ", 0);
    EXPECT_EQ(buf.view(), to_pretty(c.compact)) << c.compact;
  }
}

TEST(JsonPretty, CellEditedAtItsDepthInsideOps) {
  const DiffOp op = D::CellEdited{1,
                                  {2, 1},
                                  {{2, 1}, CellValue::number(1.5), std::nullopt},
                                  {{2, 1}, CellValue::blank(), 4},
                                  FormulaDiffResult::Added, {}};
  output::ByteBuffer buf;
  // At depth 2 the opening brace gets no indent, since the caller has already placed it after a
  // key or comma. Members get three levels, six spaces, and the closing brace two levels, four
  // spaces.
  output::json_pretty::write_op(buf, op, "  ", 2);
  EXPECT_EQ(buf.view(), R"({
      "kind": "CellEdited",
      "sheet": 1,
      "addr": "B3",
      "from": {
        "addr": "B3",
        "value": {
          "Number": 1.5
        },
        "formula": null
      },
      "to": {
        "addr": "B3",
        "value": "Blank",
        "formula": 4
      },
      "formula_diff": "added"
    })");
}

TEST(JsonWrite, NumberTextInBothForms) {
  struct Case {
    double x;
    std::string_view compact;
    std::string_view pretty;
  };
  // Integral values keep a .0 suffix. Fixed notation holds through 1.5e15 and 123456789012345.67
  // and switches to an exponent at 1e16; small values stay fixed down to 1e-5 and switch at 1e-6.
  // The indented form adds + to positive exponents only. -0.0 keeps its sign, and
  // 0.30000000000000004 keeps the digits needed to read back.
  const Case cases[] = {
      {1.0, "1.0", "1.0"},
      {0.1, "0.1", "0.1"},
      {3.0, "3.0", "3.0"},
      {120.0, "120.0", "120.0"},
      {100000.0, "100000.0", "100000.0"},
      {12.34, "12.34", "12.34"},
      {-2.5, "-2.5", "-2.5"},
      {0.0, "0.0", "0.0"},
      {-0.0, "-0.0", "-0.0"},
      {1e15, "1000000000000000.0", "1000000000000000.0"},
      {1.5e15, "1500000000000000.0", "1500000000000000.0"},
      {123456789012345.67, "123456789012345.67", "123456789012345.67"},
      {1e16, "1e16", "1e+16"},
      {1e21, "1e21", "1e+21"},
      {1.5e300, "1.5e300", "1.5e+300"},
      {-1.5e300, "-1.5e300", "-1.5e+300"},
      {0.001, "0.001", "0.001"},
      {1e-5, "0.00001", "0.00001"},
      {1.5e-5, "0.000015", "0.000015"},
      {1e-6, "1e-6", "1e-6"},
      {1.5e-7, "1.5e-7", "1.5e-7"},
      {5e-324, "5e-324", "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308", "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004", "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    output::ByteBuffer compact, pretty;
    ASSERT_TRUE(json_write::write_cell_value(compact, CellValue::number(c.x)).has_value());
    EXPECT_EQ(compact.view(), "{\"Number\":" + std::string(c.compact) + "}") << c.x;
    output::json_pretty::write_cell_value(pretty, CellValue::number(c.x), "  ", 0);
    // The indented cell value at depth 0 spans three lines, with its single member indented two
    // spaces.
    EXPECT_EQ(pretty.view(), "{\n  \"Number\": " + std::string(c.pretty) + "\n}") << c.x;
  }
}

// Random bit patterns cover every exponent range; each text must read back to the same value.
TEST(JsonWrite, NumberTextReadsBackExactly) {
  // The fixed seed makes the 200000 draws the same on every run.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    // Reinterpreting random bits reaches subnormals and extreme exponents as often as ordinary
    // values.
    const double x = std::bit_cast<double>(rng());
    // Non-finite patterns are skipped; compact output rejects them, as a later test shows.
    if (!std::isfinite(x)) continue;
    // Both exponent-sign modes must read back; Always differs only by the + on positive exponents.
    for (auto sign : {json_write::ExponentSign::NegativeOnly, json_write::ExponentSign::Always}) {
      output::ByteBuffer buf;
      json_write::write_number(buf, x, sign);
      double back = 0;
      // The parse must end exactly at the buffer's end, so any trailing character fails;
      // from_chars accepts the + exponent sign that Always writes.
      const auto [end, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), back);
      ASSERT_TRUE(ec == std::errc() && end == buf.data() + buf.size()) << buf.view();
      // Comparing bit patterns rather than values tells -0.0 from 0.0.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(x)) << buf.view();
    }
  }
}

TEST(JsonWrite, NonFiniteNumberFailsCompactAndIsNullInPretty) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Infinity on the new side, negative infinity on the old side and NaN inside a key all fail the
  // same way, so the check reaches numbers wherever they sit in an operation.
  const DiffOp ops[] = {
      D::CellEdited{1,
                    {0, 0},
                    {{0, 0}, CellValue::number(1), std::nullopt},
                    {{0, 0}, CellValue::number(inf), std::nullopt},
                    FormulaDiffResult::Unknown, {}},
      D::CellEdited{1,
                    {0, 0},
                    {{0, 0}, CellValue::number(-inf), std::nullopt},
                    {{0, 0}, CellValue::blank(), std::nullopt},
                    FormulaDiffResult::Unknown, {}},
      D::DuplicateKeyCluster{1, {CellValue::text(1), CellValue::number(nan)}, {0}, {1}},
  };
  for (const DiffOp& op : ops) {
    output::ByteBuffer buf;
    auto r = json_write::write_op(buf, op);
    ASSERT_FALSE(r.has_value());
    // The failure is classed as invalid input, not as an output failure.
    EXPECT_EQ(r.error().kind, output::OutputError::Kind::InvalidInput);
    EXPECT_EQ(r.error().display(), "non-finite numbers are not supported in JSON output");
  }
  output::ByteBuffer pretty;
  // The indented writer prints the same NaN as null instead of failing.
  output::json_pretty::write_cell_value(pretty, CellValue::number(nan), "  ", 0);
  EXPECT_EQ(pretty.view(), "{\n  \"Number\": null\n}");
  output::ByteBuffer cell;
  // The rejection also holds for a single cell value, not only inside write_op.
  EXPECT_FALSE(json_write::write_cell_value(cell, CellValue::number(inf)).has_value());
}

TEST(JsonWrite, EscapesControlBytesQuotesAndBackslashOnly) {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"x\x7f/y", "\"x\x7f/y\""},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
      {"tab\tend", R"("tab\tend")"},
  };
  for (const Case& c : cases) {
    output::ByteBuffer buf;
    json_write::write_escaped_str(buf, c.text);
    EXPECT_EQ(buf.view(), c.json);
  }
}

TEST(JsonWrite, CellAddressesAndPrimitives) {
  struct Case {
    std::uint32_t row, col;
    std::string_view text;
  };
  // Rows print one-based and columns as letters counted from zero, so column 27 is AB and row 9
  // prints as 10. Column 702 is AAA because the 26 one-letter and 676 two-letter names come first.
  // Row 1048575 with column 16383 gives XFD1048576.
  const Case cases[] = {
      {0, 0, R"("A1")"},
      {9, 27, R"("AB10")"},
      {0, 702, R"("AAA1")"},
      {1048575, 16383, R"("XFD1048576")"},
      {4294967294u, 4294967295u, R"("MWLQKWV4294967295")"},
      {4294967295u, 0, R"("A4294967295")"},  // the row number saturates instead of wrapping to 0
  };
  for (const Case& c : cases) {
    output::ByteBuffer buf;
    json_write::write_cell_address(buf, c.row, c.col);
    EXPECT_EQ(buf.view(), c.text);
  }

  output::ByteBuffer buf;  // appends, never clears
  buf.push_back('[');
  json_write::write_u64(buf, 0);
  json_write::write_comma(buf);
  json_write::write_u64(buf, 18446744073709551615ULL);
  json_write::write_comma(buf);
  const std::uint32_t values[] = {1, 2};
  json_write::write_u32_array(buf, values);
  json_write::write_comma(buf);
  json_write::write_u32_array(buf, {});
  json_write::write_comma(buf);
  // write_key writes the quoted key and its colon; write_formula_diff then adds the lowercase name
  // as a string.
  json_write::write_key(buf, "k");
  json_write::write_formula_diff(buf, FormulaDiffResult::TextChange);
  // The helpers add no separators of their own; every comma here comes from write_comma.
  EXPECT_EQ(buf.view(), R"([0,18446744073709551615,[1,2],[],"k":"text_change")");
}

TEST(ByteBuffer, KeepsBytesAcrossGrowthAndStaysUsableAfterMove) {
  output::ByteBuffer a;
  std::string expected;
  // Four bytes per pass over 1000 passes gives 4000 bytes, checked for content and order after
  // whatever growth the buffer needs.
  for (int i = 0; i < 1000; ++i) {
    a.append("abc");
    a.push_back(static_cast<char>('0' + i % 10));
    expected += "abc" + std::string(1, static_cast<char>('0' + i % 10));
  }
  EXPECT_EQ(a.view(), expected);
  output::ByteBuffer b = std::move(a);
  EXPECT_EQ(b.view(), expected);
  a.append("x");  // a moved-from buffer is empty and usable
  EXPECT_EQ(a.view(), "x");
  b.clear();
  EXPECT_TRUE(b.empty());
}

}  // namespace
}  // namespace quorvane
