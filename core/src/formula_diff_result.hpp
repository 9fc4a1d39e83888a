// FormulaDiffResult: how the formula of an edited cell changed. Computed by the formula
// classification (formula.hpp) and carried by the CellEdited operation; serialised by name.
// The numeric values are fixed: they are the order of the serialised enumeration.
#pragma once
#include <cstdint>
#include <string_view>

namespace quorvane {

enum class FormulaDiffResult : std::uint8_t {
  Unknown = 0,
  Unchanged = 1,
  Added = 2,
  Removed = 3,
  FormattingOnly = 4,
  Filled = 5,
  SemanticChange = 6,
  TextChange = 7,
};

// "unknown", "unchanged", "added", "removed", "formatting_only", "filled", "semantic_change"
// or "text_change".
constexpr std::string_view formula_diff_result_name(FormulaDiffResult r) {
  switch (r) {
    case FormulaDiffResult::Unknown: return "unknown";
    case FormulaDiffResult::Unchanged: return "unchanged";
    case FormulaDiffResult::Added: return "added";
    case FormulaDiffResult::Removed: return "removed";
    case FormulaDiffResult::FormattingOnly: return "formatting_only";
    case FormulaDiffResult::Filled: return "filled";
    case FormulaDiffResult::SemanticChange: return "semantic_change";
    case FormulaDiffResult::TextChange: return "text_change";
  }
  return "unknown";
}

}  // namespace quorvane
