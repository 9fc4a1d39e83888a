// The readable text report of a DiffReport (header, one section per area of the workbook, one or
// more lines per operation, summary block) and the line helpers the unified-diff report shares
// with it: id resolution, column letters, range text, cell values, query step lines and the
// grouping of operations into sections.
//
// Every text that comes from a compared file (names, values, formulas, references) is printed
// with its control characters escaped, so a crafted file can neither reach the user's terminal
// nor forge report lines: each written line holds no control character and is valid UTF-8.
// Displayed row numbers and range ends are computed in 64 bits and never wrap.
#pragma once
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/terminal_text.hpp"
#include "core/src/diff.hpp"
#include "core/src/output/buffered_writer.hpp"

namespace quorvane::cli::output {

using Strings = std::span<const std::string>;
using quorvane::output::BufferedWriter;
using quorvane::output::OutputError;

// ---- Texts from a file ----

// Every text from a file is escaped as the command line escapes every text it prints.
using terminal_text::append_escaped;
using terminal_text::append_quoted_escaped;
// The table's text for id, or "<unknown>" when the id lies outside the table, escaped.
void append_name(std::string& out, Strings strings, StringId id);
// The same for a text printed between double quotes (names of sheets, queries, tables and the
// like): backslash and double quote are escaped too, as JSON writes them, so a name holding a
// quote reads unambiguously.
void append_quoted_name(std::string& out, Strings strings, StringId id);

// ---- Positions (zero-based in, one-based out) ----

// "{A1 of start}:{A1 of last}", the last cell being start + count - 1 on each axis; a zero count
// at index 0 saturates at index 0. Never shortened: one cell at B2 gives "B2:B2".
void append_range(std::string& out, std::uint32_t row, std::uint32_t column, std::uint32_t row_count,
                  std::uint32_t column_count);

// ---- Values and words ----

// "<empty>" (no value), "<blank>", a number, a text in double quotes with backslash and double
// quote escaped as well, "TRUE"/"FALSE", or an error text unquoted ("#ERROR" for an id outside
// the table). A number prints as a spreadsheet shows it, rounded to 15 significant digits as
// numbers are compared (so two numbers print alike exactly when they are equal), in its shortest
// text: plain decimal from 1e-7 up to 1e21 ("42", "0.3", "0.333333333333333",
// "123456789012346"), exponent form outside ("1.5E-17", "1E+308"); at most 24 characters. Both
// zeros print "0"; the others that are not finite "NaN", "inf" and "-inf".
std::string format_cell_value(Strings strings, const std::optional<CellValue>& value);
void append_cell_value(std::string& out, Strings strings, const std::optional<CellValue>& value);

std::string_view query_change_kind_word(QueryChangeKind v);
std::string_view model_change_kind_word(ModelChangeKind v);
std::string_view query_metadata_field_word(QueryMetadataField v);
std::string_view step_kind_word(StepKind v);

// ---- Query steps ----

struct StepCounts {
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  std::uint64_t modified = 0;
  std::uint64_t reordered = 0;
};
StepCounts count_steps(std::span<const StepDiff> steps);
// "+ {name} ({kind})", "- ...", "r {name} {from} -> {to}" or "~ {name} ({kind}) [changes]".
void append_step_line(std::string& out, Strings strings, const StepDiff& step);

// ---- Sections ----

// The operations of a report by section, each list in report order; they point into the report.
// Sheet sections are keyed by the sheet's name text (unescaped, "<unknown>" for an id outside
// the table) in byte order, so two ids with equal texts share a section.
struct ReportSections {
  std::vector<const DiffOp*> workbook;  // VBA modules and defined names
  std::map<std::string_view, std::vector<const DiffOp*>> sheets;
  std::vector<const DiffOp*> power_query;
  std::vector<const DiffOp*> model;
};
ReportSections group_sections(const DiffReport& report);

// ---- The report ----

// The lines of one operation, without line feeds; verbosity 2 adds the verbose detail lines.
std::vector<std::string> write_text_ops(Strings strings, const DiffOp& op, std::uint8_t verbosity);

// The final component of a path (trailing separators and "." ignored), or the whole path when
// there is none or it is "..".
std::string_view display_name(std::string_view path);

// What a database-mode run compared, named in the report's header: the sheet (its name in the
// old workbook) and the key columns as given (zero-based).
struct KeyedRunHeader {
  std::string sheet;
  std::vector<std::uint32_t> keys;
};

// The whole report; verbosity 0 writes the summary block alone. A database-mode run adds a line
// naming its sheet and keys under the "Comparing:" line, and says when it compared the sheet as a
// spreadsheet instead. Flushes the writer at the end; the first write error ends the report and
// is returned.
std::expected<void, OutputError> write_text_report(BufferedWriter& out, const DiffReport& report,
                                                   std::string_view old_path, std::string_view new_path,
                                                   std::uint8_t verbosity, const KeyedRunHeader* keyed = nullptr);
// What the status line says of an incomplete comparison (a time-out, the operation limit, the
// memory budget, a warning); the unified diff ends with it too, so no output of such a comparison
// reads as whole.
inline constexpr std::string_view kIncompleteStatus = "Status: INCOMPLETE (some changes may be missing)";

// "---", "Summary:", the total, the counter lines that are not zero (each operation counted on
// exactly one: sheets, rows, columns, block moves, cells, VBA modules, named ranges, charts,
// queries, the model), and the status line; an incomplete report's status is followed by its
// warnings, which say why. Does not flush.
std::expected<void, OutputError> write_text_summary(BufferedWriter& out, const DiffReport& report);

}  // namespace quorvane::cli::output
