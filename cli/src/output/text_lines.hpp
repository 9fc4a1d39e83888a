// Internal to the text and unified-diff writers: the pieces of their line forms that both share,
// appended to the caller's reused buffer so that no operation allocates lines of its own. Texts
// from the file pass through append_name/append_escaped; numbers shown one-based are widened to
// 64 bits before the 1 is added.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/src/output/text.hpp"

namespace quorvane::cli::output {

void append_u64(std::string& out, std::uint64_t n);
// "{start + 1}-{start + count}"
void append_row_span(std::string& out, std::uint32_t start, std::uint32_t count);
// "{letters of start}-{letters of start + count - 1}"
void append_column_span(std::string& out, std::uint32_t start, std::uint32_t count);
// The one-based numbers of zero-based rows, joined with ", ".
void append_row_numbers(std::string& out, std::span<const std::uint32_t> rows);
// The cell values of a duplicate key, joined with ", ".
void append_key(std::string& out, Strings strings, std::span<const std::optional<CellValue>> key);
// A model property or type value: "<none>" when absent or outside the table.
void append_property_value(std::string& out, Strings strings, const std::optional<StringId>& value);
// "{from_table}[{from_column}] -> {to_table}[{to_column}]"
void append_relationship(std::string& out, Strings strings, StringId from_table, StringId from_column,
                         StringId to_table, StringId to_column);
// "steps: +{added} -{removed} ~{modified} r{reordered}"
void append_step_counts(std::string& out, std::span<const StepDiff> steps);
// "Query \"{name}\": definition changed ({kind})"
void append_query_definition_changed(std::string& out, Strings strings, const DiffOp::QueryDefinitionChanged& op);
// " moved={} inserted={} deleted={} updated={}"
void append_ast_counts(std::string& out, const AstDiffSummary& summary);

// Whether a changed cell's two values print alike while its formulas differ (a formula id
// outside the table counts as none): the edit is in the formula, so both text forms show each
// side as its formula instead, followed by the value they share (the verbose text report adds
// its formula lines under that line).
bool formula_carries_edit(Strings strings, const DiffOp::CellEdited& op);
// Whether the side holds a formula (one whose id lies in the table).
bool has_formula(Strings strings, const CellSnapshot& side);
// "={formula}" for a side with a formula, else its value.
void append_formula_or_value(std::string& out, Strings strings, const CellSnapshot& side);
// " (value {v})" with the (shared) value of the side.
void append_shared_value(std::string& out, Strings strings, const CellSnapshot& side);
// A formula kept where the edit would have rewritten it: "=B3*C3 (value 10), kept where the edit
// would have made it =B3*D3" (the values both shown when they differ).
void append_kept_formula(std::string& out, Strings strings, const DiffOp::CellEdited& op);

// How a report's sections are headed and closed: the text report's "Sheet \"{name}\":" and
// its empty line after each section, or the unified diff's hunk headers.
struct SectionForm {
  std::string_view workbook;
  std::string_view sheet_open;   // before the sheet's name
  std::string_view sheet_close;  // after it
  std::string_view power_query;
  std::string_view model;
  std::string_view after;  // written after a section's last operation
};
using AppendOpLines = void (*)(std::string& out, Strings strings, const DiffOp& op, std::uint8_t verbosity);

// Each non-empty section of the report in order (group_sections): its header line, the lines of
// each operation, then `after`. Does not flush; the first write error is returned.
std::expected<void, OutputError> write_sections(BufferedWriter& out, const DiffReport& report, const SectionForm& form,
                                                AppendOpLines append_op, std::uint8_t verbosity);

// The text report's lines of one operation, each as prefix + line + line feed. The unified diff
// uses it, with its "+ ", "- " or "~ " mark as the prefix, for the kinds whose lines agree.
void append_text_op_lines(std::string& out, std::string_view prefix, Strings strings, const DiffOp& op,
                          std::uint8_t verbosity);

}  // namespace quorvane::cli::output
