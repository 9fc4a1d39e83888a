#include "cli/src/commands/database.hpp"

#include <algorithm>
#include <limits>

#include "cli/src/app.hpp"
#include "cli/src/io.hpp"
#include "cli/src/open_host.hpp"
#include "cli/src/output/git_diff.hpp"
#include "cli/src/output/json.hpp"
#include "cli/src/output/text.hpp"
#include "core/src/addressing.hpp"
#include "core/src/database_alignment.hpp"
#include "core/src/output/json_lines.hpp"
#include "core/src/support/unicode_case.hpp"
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
    write_stderr("Warning: Could not auto-detect key columns for sheet '" + std::string(sheet_name) +
                 "'; falling back to spreadsheet mode.\n");
  } else {
    write_stderr("Auto-detected key columns: " + joined_letters(keys) + "\n");
  }
  return keys;
}

// ---- Runs ----

struct Run {
  const WorkbookPackage& old_pkg;
  const WorkbookPackage& new_pkg;
  std::string_view old_path;
  std::string_view new_path;
  OutputFormat format;
  bool git_diff;
  const DiffConfig& config;
  DiffPreset preset;
  std::uint8_t verbosity;
  const std::string& sheet_name;
  std::span<const std::uint32_t> keys;
  bool auto_keys;
  bool metrics_json;
};

std::expected<bool, CommandError> collected_run(const Run& run) {
  auto diffed = run.old_pkg.diff_database_mode(run.new_pkg, run.sheet_name, run.keys, run.config);
  if (!diffed) return std::unexpected(chain_of(diffed.error()).context("Database mode diff failed"));
  DiffReport report = std::move(*diffed);
  print_warnings(report.warnings);
  print_database_fallback_hints(report.warnings, run.auto_keys, run.sheet_name, run.old_pkg.workbook.sheets);
  if (run.metrics_json) return std::unexpected(CommandError(kMetricsJsonUnsupported));
  const bool found = differences_found(report.ops.size(), report.complete);

  StdoutLock lock;
  quorvane::output::BufferedWriter out(lock);
  std::expected<void, quorvane::output::OutputError> written;
  if (run.format == OutputFormat::Payload) {
    written = output::write_payload_json(
        out, ui_payload::build_payload_from_workbook_report(std::move(report), run.old_pkg, run.new_pkg));
  } else if (run.format == OutputFormat::Outcome) {
    written = output::write_outcome_json(
        out, output::payload_outcome(
                 ui_payload::build_payload_from_workbook_report(std::move(report), run.old_pkg, run.new_pkg),
                 output::outcome_inputs_from_paths(run.old_path, run.new_path), run.preset, run.config));
  } else if (run.format == OutputFormat::Json) {
    written = output::write_json_report(out, report);
  } else if (run.git_diff) {
    written = output::write_git_diff(out, report, run.old_path, run.new_path);
  } else {
    written = output::write_text_report(out, report, run.old_path, run.new_path, run.verbosity);
  }
  if (!written) return std::unexpected(from_output_error(written.error()));
  return found;
}

std::expected<bool, CommandError> jsonl_run(const Run& run) {
  std::expected<DiffSummary, DiffError> summary;
  {
    StdoutLock lock;
    quorvane::output::BufferedWriter out(lock);
    quorvane::output::json_lines::JsonLinesSink sink(out, "1");
    summary = run.old_pkg.diff_database_mode_streaming(run.new_pkg, run.sheet_name, run.keys, run.config, sink);
    if (!summary) {
      (void)out.flush();
      return std::unexpected(chain_of(summary.error()).context("Database mode streaming diff failed"));
    }
    if (auto flushed = out.flush(); !flushed) return std::unexpected(from_output_error(flushed.error()));
  }
  if (run.metrics_json) return std::unexpected(CommandError(kMetricsJsonUnsupported));
  print_warnings(summary->warnings);
  return differences_found(summary->op_count, summary->complete);
}

std::expected<bool, CommandError> large_outcome_run(const Run& run) {
  ui_payload::outcome::SummarySink sink;
  auto summary = run.old_pkg.diff_database_mode_streaming(run.new_pkg, run.sheet_name, run.keys, run.config, sink);
  if (!summary) return std::unexpected(chain_of(summary.error()).context("Database mode streaming diff failed"));
  if (run.metrics_json) return std::unexpected(CommandError(kMetricsJsonUnsupported));
  print_warnings(summary->warnings);
  const output::DiffOutcome envelope =
      output::large_outcome(std::move(sink), std::move(*summary),
                            output::outcome_inputs_from_paths(run.old_path, run.new_path), run.preset, run.config);
  StdoutLock lock;
  quorvane::output::BufferedWriter out(lock);
  if (auto w = output::write_outcome_json(out, envelope); !w) return std::unexpected(from_output_error(w.error()));
  return differences_found(envelope.summary.opCount, envelope.summary.complete);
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

void print_database_fallback_hints(std::span<const std::string> warnings, bool auto_keys, std::string_view sheet_name,
                                   std::span<const Sheet> old_sheets) {
  const bool fell_back = std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
    return w.find("database-mode:") != std::string::npos && w.find("falling back") != std::string::npos;
  });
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

std::expected<bool, CommandError> run_database_mode_diff(
    const WorkbookPackage& old_pkg, const WorkbookPackage& new_pkg, std::string_view old_path,
    std::string_view new_path, OutputFormat format, bool git_diff, bool force_json, const DiffConfig& config,
    DiffPreset preset, std::uint8_t verbosity, const std::optional<std::string>& sheet,
    const std::optional<std::string>& keys, bool auto_keys, bool metrics_json) {
  auto sheet_name = choose_sheet_name(old_pkg.workbook, new_pkg.workbook, sheet);
  if (!sheet_name) return std::unexpected(std::move(sheet_name.error()));

  std::uint64_t estimate = 0;
  {
    SessionBorrow borrow;
    for (const Workbook* wb : {&old_pkg.workbook, &new_pkg.workbook}) {
      auto found = resolve_database_sheet(wb->sheets, *sheet_name, borrow.pool());
      if (!found) return std::unexpected(std::move(found.error()));
      estimate = std::max(estimate, (*found)->grid.cell_count());
    }
  }
  if (format == OutputFormat::Json && !force_json && !git_diff && estimate >= kLargeModeThreshold) {
    write_stderr("Warning: estimated " + std::to_string(estimate) + " cells in sheet '" + *sheet_name +
                 "'; switching to JSONL output. Use --force-json to keep JSON.\n");
    format = OutputFormat::Jsonl;
  }

  std::vector<std::uint32_t> key_columns;
  if (keys) {
    auto parsed = parse_key_columns(*keys);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    key_columns = std::move(*parsed);
  } else if (auto_keys) {
    auto detected = auto_detect_keys(old_pkg.workbook, *sheet_name);
    if (!detected) return std::unexpected(std::move(detected.error()));
    key_columns = std::move(*detected);
  }

  const Run run{old_pkg, new_pkg,   old_path,    new_path,    format,    git_diff,    config,
                preset,  verbosity, *sheet_name, key_columns, auto_keys, metrics_json};
  if (format == OutputFormat::Jsonl) return jsonl_run(run);
  if (format == OutputFormat::Outcome && estimate >= kLargeModeThreshold) return large_outcome_run(run);
  return collected_run(run);
}

}  // namespace quorvane::cli::commands
