#include "cli/src/commands/database.hpp"

#include <algorithm>
#include <limits>

#include "cli/src/app.hpp"
#include "cli/src/io.hpp"
#include "cli/src/open_host.hpp"
#include "cli/src/output/json.hpp"
#include "cli/src/output/text.hpp"
#include "cli/src/terminal_text.hpp"
#include "core/src/addressing.hpp"
#include "core/src/database_alignment.hpp"
#include "core/src/engine/database_tables.hpp"
#include "core/src/support/white_space.hpp"
#include "ui_payload/src/lib.hpp"
#include "ui_payload/src/outcome.hpp"

namespace quorvane::cli::commands {
namespace {

std::string sheet_name_text(const Sheet& sheet) {
  SessionBorrow borrow;
  return std::string(borrow.pool().resolve(sheet.name));
}

// --sheet as typed; else "Data" when either workbook has a sheet of that name in any case; else
// the old sheet's name when each workbook has exactly one sheet.
std::expected<std::string, CommandError> choose_sheet_name(const Workbook& old_wb, const Workbook& new_wb,
                                                           const std::optional<std::string>& sheet) {
  if (sheet) return *sheet;
  if (package::has_sheet_named_data(old_wb.sheets) || package::has_sheet_named_data(new_wb.sheets)) return "Data";
  if (old_wb.sheets.size() == 1 && new_wb.sheets.size() == 1) return sheet_name_text(old_wb.sheets.front());
  return std::unexpected(CommandError("Multiple sheets found; please specify --sheet"));
}

std::vector<std::uint32_t> suggest_keys(const Sheet& sheet) {
  SessionBorrow borrow;
  return database_alignment::suggest_key_columns(sheet.grid, borrow.pool().strings());
}

std::string joined_letters(std::span<const std::uint32_t> columns) {
  std::string out;
  for (const std::uint32_t c : columns) {
    if (!out.empty()) out += ',';
    out += column_letters(c);
  }
  return out;
}

// The suggested key columns of the old sheet, announced on standard error; an empty suggestion
// leaves the list empty, which the keyed diff answers with its no-key-columns fall-back.
std::expected<std::vector<std::uint32_t>, CommandError> auto_detect_keys(const Workbook& old_wb,
                                                                         std::string_view sheet_name) {
  std::expected<const Sheet*, CommandError> sheet = [&] {
    SessionBorrow borrow;
    return resolve_database_sheet(old_wb.sheets, sheet_name, borrow.pool());
  }();
  if (!sheet) return std::unexpected(std::move(sheet.error()));
  std::vector<std::uint32_t> keys = suggest_keys(**sheet);
  if (keys.empty()) {
    write_stderr("Warning: Could not auto-detect key columns for sheet '" + terminal_text::escaped(sheet_name) +
                 "'; falling back to spreadsheet mode.\n");
  } else {
    write_stderr("Auto-detected key columns: " + joined_letters(keys) + "\n");
  }
  return keys;
}

// The text of a header cell: a text as the text report quotes it, any other value as it prints;
// none for a cell without a value.
std::optional<std::string> header_text(const Grid& grid, std::uint32_t row, std::uint32_t col,
                                       std::span<const std::string> strings) {
  const Cell* cell = grid.get(row, col);
  if (cell == nullptr || !cell->has_value()) return std::nullopt;
  return output::format_cell_value(strings, cell->value());
}

// Whether the text of a header is a key value of a row below it in NEW's key column: the first
// key row is then a row of data (a table without a header), which may differ between the sides.
bool is_key_value_below(const Grid& grid, std::span<const std::uint32_t> rows, std::uint32_t col, const Cell& header) {
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const Cell* cell = grid.get(rows[i], col);
    if (cell != nullptr && cell->value() == header.value()) return true;
  }
  return false;
}

// The keyed diff takes each key column of OLD to NEW's column of the same header, or else to the
// same letter. A warning for a key column it takes elsewhere than the user may think: to another
// letter (found by its header), or to the same letter holding another header (a header renamed,
// perhaps with a column inserted before it, which would pair every row with nothing).
void warn_about_moved_key_columns(const Sheet& old_sheet, const Sheet& new_sheet, std::span<const std::uint32_t> keys) {
  const Grid& old_grid = old_sheet.grid;
  const Grid& new_grid = new_sheet.grid;
  // Keys the diff cannot use make it fall back to spreadsheet mode, with a warning of its own.
  if (keys.empty() || std::any_of(keys.begin(), keys.end(), [&](std::uint32_t k) { return k >= old_grid.ncols; }))
    return;
  const std::optional<TableScope> scope = engine::database_tables::build_table_scope(old_grid, new_grid, keys);
  if (!scope || scope->old_rows.empty() || scope->new_rows.empty()) return;
  SessionBorrow borrow;
  const std::span<const std::string> strings = borrow.pool().strings();
  const std::uint32_t old_header = scope->old_rows.front();
  const std::uint32_t new_header = scope->new_rows.front();
  for (std::size_t i = 0; i < keys.size() && i < scope->new_key_columns.size(); ++i) {
    const std::uint32_t old_col = keys[i];
    const std::uint32_t new_col = scope->new_key_columns[i];
    if (old_col >= old_grid.ncols || new_col >= new_grid.ncols) continue;  // the diff falls back and says so
    const auto old_text = header_text(old_grid, old_header, old_col, strings);
    const auto new_text = header_text(new_grid, new_header, new_col, strings);
    if (!old_text || !new_text) continue;
    if (new_col != old_col) {
      write_stderr("Warning: key column " + column_letters(old_col) + " (" + *old_text + ") of OLD is column " +
                   column_letters(new_col) + " in NEW, found by its header\n");
    } else if (*old_text != *new_text &&
               !is_key_value_below(new_grid, scope->new_rows, new_col, *old_grid.get(old_header, old_col))) {
      write_stderr("Warning: key column " + column_letters(old_col) + " is headed " + *old_text + " in OLD but " +
                   *new_text + " in NEW, and NEW's rows are keyed by that column\n");
    }
  }
}

// ---- Runs ----

// The run's choices with what the road settled: the sheet, the key columns and the format.
struct Run {
  const WorkbookPackage& old_pkg;
  const WorkbookPackage& new_pkg;
  const DiffRun& run;
  const std::string& sheet_name;
  std::span<const std::uint32_t> keys;
};

std::expected<bool, CommandError> collected_run(const Run& r) {
  const DiffRun& run = r.run;
  auto diffed = r.old_pkg.diff_database_mode(r.new_pkg, r.sheet_name, r.keys, run.config);
  if (!diffed) return std::unexpected(chain_of(diffed.error()).context("Database mode diff failed"));
  DiffReport report = std::move(*diffed);
  print_warnings(report.warnings);
  print_database_fallback_hints(report.spreadsheet_fallback, run.auto_keys, r.sheet_name, r.old_pkg.workbook.sheets);
  if (auto refused = refuse_metrics_json(run); !refused) return std::unexpected(std::move(refused.error()));
  if (run.format == OutputFormat::Payload) {
    const ui_payload::UiPayload payload =
        ui_payload::build_payload_from_workbook_report(std::move(report), r.old_pkg, r.new_pkg);
    return write_finished(run, &payload);
  }
  if (run.format == OutputFormat::Outcome) {
    const output::DiffOutcome envelope =
        output::payload_outcome(ui_payload::build_payload_from_workbook_report(std::move(report), r.old_pkg, r.new_pkg),
                                output::outcome_inputs_from_paths(run.old_path, run.new_path), run.preset, run.config);
    return write_finished(run, &envelope);
  }
  return write_finished(run, &report);
}

std::expected<bool, CommandError> jsonl_run(const Run& r) {
  bool fell_back = false;
  const StreamedDiff diff = [&](DiffSink& sink) {
    auto summary = r.old_pkg.diff_database_mode_streaming(r.new_pkg, r.sheet_name, r.keys, r.run.config, sink);
    fell_back = summary && database_alignment::warns_of_spreadsheet_fallback(summary->warnings);
    return summary;
  };
  auto found = stream_jsonl(diff, "Database mode streaming diff failed", nullptr, r.run);
  // After the warnings, as on the collecting road; nothing more is said to a reader that left.
  if (found && !stdout_reader_gone())
    print_database_fallback_hints(fell_back, r.run.auto_keys, r.sheet_name, r.old_pkg.workbook.sheets);
  return found;
}

std::expected<bool, CommandError> large_outcome_run(const Run& r) {
  const DiffRun& run = r.run;
  ui_payload::outcome::SummarySink sink;
  auto summary = r.old_pkg.diff_database_mode_streaming(r.new_pkg, r.sheet_name, r.keys, run.config, sink);
  if (!summary) return std::unexpected(chain_of(summary.error()).context("Database mode streaming diff failed"));
  if (auto refused = refuse_metrics_json(run); !refused) return std::unexpected(std::move(refused.error()));
  print_warnings(summary->warnings);
  print_database_fallback_hints(database_alignment::warns_of_spreadsheet_fallback(summary->warnings), run.auto_keys,
                                r.sheet_name, r.old_pkg.workbook.sheets);
  const output::DiffOutcome envelope =
      output::large_outcome(std::move(sink), std::move(*summary),
                            output::outcome_inputs_from_paths(run.old_path, run.new_path), run.preset, run.config);
  return write_finished(run, &envelope);
}

}  // namespace

std::expected<const Sheet*, CommandError> resolve_database_sheet(std::span<const Sheet> sheets, std::string_view name,
                                                                 const StringPool& pool) {
  if (const Sheet* found = package::find_sheet_case_insensitive(sheets, name, pool)) return found;
  std::string available;
  for (const Sheet& s : sheets) {
    if (!available.empty()) available += ", ";
    available += pool.resolve(s.name);
  }
  return std::unexpected(CommandError("Sheet '" + std::string(name) + "' not found. Available sheets: " + available));
}

std::string column_letters(std::uint32_t index) {
  std::string out;
  addressing::append_column_letters(out, index);
  return out;
}

CommandError column_out_of_range_error(std::string_view token) {
  return CommandError("Column '" + std::string(token) + "' is out of range");
}

std::expected<std::vector<std::uint32_t>, CommandError> parse_key_columns(std::string_view keys) {
  std::vector<std::uint32_t> columns;
  std::string_view rest = keys;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view token = white_space::trim_white_space(rest.substr(0, comma));
    if (token.empty())
      return std::unexpected(CommandError("Invalid --keys: empty column token in '" + std::string(keys) + "'"));
    // The first offending character decides the error: a letter past the last column, or any
    // other character.
    const addressing::ColumnLetters letters =
        addressing::read_column_letters(token, std::numeric_limits<std::uint32_t>::max());
    if (letters.too_large) return std::unexpected(column_out_of_range_error(token));
    if (letters.length != token.size())
      return std::unexpected(CommandError("Invalid --keys: '" + std::string(token) +
                                          "' is not a valid column letter (must be letters only, e.g. A, B, AA)"));
    const auto index = static_cast<std::uint32_t>(letters.number - 1);
    if (std::find(columns.begin(), columns.end(), index) != columns.end())
      return std::unexpected(CommandError("Invalid --keys: duplicate column '" + std::string(token) + "'"));
    columns.push_back(index);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return columns;
}

void print_database_fallback_hints(bool fell_back, bool auto_keys, std::string_view sheet_name,
                                   std::span<const Sheet> old_sheets) {
  if (!fell_back) return;
  if (auto_keys) {
    write_stderr("Hint: specify --keys to force database mode when auto-detection is ambiguous.\n");
    return;
  }
  const Sheet* sheet = nullptr;
  {
    SessionBorrow borrow;
    auto found = resolve_database_sheet(old_sheets, sheet_name, borrow.pool());
    if (!found) return;
    sheet = *found;
  }
  const std::vector<std::uint32_t> keys = suggest_keys(*sheet);
  if (!keys.empty()) write_stderr("Hint: try --keys=" + joined_letters(keys) + " for unique key columns\n");
}

std::expected<bool, CommandError> run_database_mode_diff(const WorkbookPackage& old_pkg, const WorkbookPackage& new_pkg,
                                                         DiffRun run) {
  auto sheet_name = choose_sheet_name(old_pkg.workbook, new_pkg.workbook, run.sheet);
  if (!sheet_name) return std::unexpected(std::move(sheet_name.error()));

  std::uint64_t estimate = 0;
  std::string old_sheet_name;
  const Sheet* sheets[2] = {};  // old, new
  {
    SessionBorrow borrow;
    const Workbook* workbooks[2] = {&old_pkg.workbook, &new_pkg.workbook};
    for (int side = 0; side < 2; ++side) {
      auto found = resolve_database_sheet(workbooks[side]->sheets, *sheet_name, borrow.pool());
      if (!found) return std::unexpected(std::move(found.error()));
      estimate = std::max(estimate, (*found)->grid.cell_count());
      sheets[side] = *found;
    }
    old_sheet_name = borrow.pool().resolve(sheets[0]->name);
  }
  run.format = format_for_estimate(run, estimate, " in sheet '" + terminal_text::escaped(*sheet_name) + "'");

  std::vector<std::uint32_t> key_columns;
  if (run.keys) {
    auto parsed = parse_key_columns(*run.keys);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    key_columns = std::move(*parsed);
  } else if (run.auto_keys) {
    auto detected = auto_detect_keys(old_pkg.workbook, *sheet_name);
    if (!detected) return std::unexpected(std::move(detected.error()));
    key_columns = std::move(*detected);
  }

  warn_about_moved_key_columns(*sheets[0], *sheets[1], key_columns);

  run.keyed = output::KeyedRunHeader{std::move(old_sheet_name), key_columns};
  const Run r{old_pkg, new_pkg, run, *sheet_name, key_columns};
  if (run.format == OutputFormat::Jsonl) return jsonl_run(r);
  if (run.format == OutputFormat::Outcome && estimate >= kLargeModeThreshold) return large_outcome_run(r);
  return collected_run(r);
}

}  // namespace quorvane::cli::commands
