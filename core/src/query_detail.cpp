/*
 * Maps step kinds and expression-diff modes to the fixed names the writers emit, with a snake_case
 * serialised name and a CamelCase debug name for each mode.
 */
#include "core/src/query_detail.hpp"

namespace quorvane {

std::string_view step_kind_name(StepKind v) {
  switch (v) {
    case StepKind::TableSelectRows: return "table_select_rows";
    case StepKind::TableRemoveColumns: return "table_remove_columns";
    case StepKind::TableRenameColumns: return "table_rename_columns";
    case StepKind::TableTransformColumnTypes: return "table_transform_column_types";
    case StepKind::TableNestedJoin: return "table_nested_join";
    case StepKind::TableJoin: return "table_join";
    case StepKind::Other: return "other";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from a stray byte;
  // it falls back to the name of Other.
  return "other";
}

std::string_view ast_diff_mode_name(AstDiffMode v) {
  return v == AstDiffMode::LargeHeuristic ? "large_heuristic" : "small_exact";
}

std::string_view ast_diff_mode_debug_name(AstDiffMode v) {
  return v == AstDiffMode::LargeHeuristic ? "LargeHeuristic" : "SmallExact";
}

}  // namespace quorvane
