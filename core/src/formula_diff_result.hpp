// How a cell's formula changed between the two sides of an edit, as the grid diff classifies it.
// The values are serialised by name in every output form.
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
