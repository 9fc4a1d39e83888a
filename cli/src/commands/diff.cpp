#include "cli/src/commands/diff.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "cli/src/app.hpp"
#include "cli/src/commands/database.hpp"
#include "cli/src/commands/jsonl.hpp"
#include "cli/src/io.hpp"
#include "cli/src/open_host.hpp"
#include "cli/src/output/git_diff.hpp"
#include "cli/src/output/json.hpp"
#include "cli/src/output/text.hpp"
#include "cli/src/progress.hpp"
#include "core/src/string_pool.hpp"
#include "core/src/support/unicode_case.hpp"
#include "ui_payload/src/lib.hpp"
#include "ui_payload/src/outcome.hpp"

namespace quorvane::cli::commands {
namespace {

using quorvane::output::BufferedWriter;
using quorvane::ui_payload::UiPayload;
namespace outcome = quorvane::ui_payload::outcome;

// Everything a road needs once the inputs are open.
struct Road {
  const DiffArgs& args;
  const OpenedHost& old_host;
  const OpenedHost& new_host;
  const DiffConfig& config;
  DiffPreset preset;
  std::uint8_t verbosity;
  ProgressReporter* progress;  // none without --progress

  bool workbooks() const { return std::holds_alternative<WorkbookPackage>(old_host); }
  const WorkbookPackage& old_workbook() const { return std::get<WorkbookPackage>(old_host); }
  const WorkbookPackage& new_workbook() const { return std::get<WorkbookPackage>(new_host); }
  const PbixPackage& old_pbix() const { return std::get<PbixPackage>(old_host); }
  const PbixPackage& new_pbix() const { return std::get<PbixPackage>(new_host); }
  void end_progress() const {
    if (progress) progress->finish();
  }
};

std::uint8_t exit_code(bool differences) { return differences ? 1 : 0; }
bool has_differences(const DiffReport& report) { return differences_found(report.ops.size(), report.complete); }

DiffReport collect_report(const Road& road) {
  if (!road.workbooks()) return road.old_pbix().diff(road.new_pbix(), road.config);
  if (road.progress) return road.old_workbook().diff_with_progress(road.new_workbook(), road.config, *road.progress);
  return road.old_workbook().diff(road.new_workbook(), road.config);
}

// Text (plain or unified diff) or JSON, from a collected report.
CommandResult collecting_road(const Road& road) {
  const DiffReport report = collect_report(road);
  road.end_progress();
  print_warnings(report.warnings);
  if (road.args.metrics_json) return std::unexpected(CommandError(kMetricsJsonUnsupported));
  StdoutLock lock;
  BufferedWriter writer(lock);
  std::expected<void, quorvane::output::OutputError> written;
  if (road.args.git_diff)
    written = output::write_git_diff(writer, report, road.args.old_path, road.args.new_path);
  else if (road.args.format == OutputFormat::Text)
    written = output::write_text_report(writer, report, road.args.old_path, road.args.new_path, road.verbosity);
  else
    written = output::write_json_report(writer, report);
  if (!written) return std::unexpected(from_output_error(written.error()));
  return exit_code(has_differences(report));
}

// The one call site of the payload builders.
std::expected<UiPayload, CommandError> build_payload(const Road& road) {
  if (!road.workbooks()) return ui_payload::build_payload_from_pbix(road.old_pbix(), road.new_pbix(), road.config);
  if (road.progress)
    return ui_payload::build_payload_from_workbooks_with_progress(road.old_workbook(), road.new_workbook(), road.config,
                                                                  *road.progress);
  return ui_payload::build_payload_from_workbooks(road.old_workbook(), road.new_workbook(), road.config);
}

CommandResult payload_road(const Road& road) {
  auto built = build_payload(road);
  road.end_progress();
  if (!built) return std::unexpected(std::move(built.error()));
  const UiPayload& payload = *built;
  print_warnings(payload.report.warnings);
  if (road.args.metrics_json) return std::unexpected(CommandError(kMetricsJsonUnsupported));
  StdoutLock lock;
  BufferedWriter writer(lock);
  if (auto written = output::write_payload_json(writer, payload); !written)
    return std::unexpected(from_output_error(written.error()));
  return exit_code(has_differences(payload.report));
}

// A workbook pair of a million cells or more is only counted (mode "large"); any other pair gets
// its payload. --metrics-json plays no part here.
CommandResult outcome_road(const Road& road, bool large) {
  output::OutcomeInputs inputs = output::outcome_inputs_from_paths(road.args.old_path, road.args.new_path);
  output::DiffOutcome envelope;
  if (road.workbooks() && large) {
    outcome::SummarySink sink;
    auto summary = road.progress ? road.old_workbook().diff_streaming_with_progress(road.new_workbook(), road.config,
                                                                                    sink, *road.progress)
                                 : road.old_workbook().diff_streaming(road.new_workbook(), road.config, sink);
    road.end_progress();
    if (!summary) return std::unexpected(chain_of(summary.error()).context("Streaming diff failed"));
    envelope = output::large_outcome(std::move(sink), std::move(*summary), std::move(inputs), road.preset, road.config);
  } else {
    auto built = build_payload(road);
    // Power BI payloads report no progress, so there is no bar line to end.
    if (road.workbooks()) road.end_progress();
    if (!built) return std::unexpected(std::move(built.error()));
    envelope = output::payload_outcome(std::move(*built), std::move(inputs), road.preset, road.config);
  }
  print_warnings(envelope.summary.warnings);
  StdoutLock lock;
  BufferedWriter writer(lock);
  if (auto written = output::write_outcome_json(writer, envelope); !written)
    return std::unexpected(from_output_error(written.error()));
  return exit_code(differences_found(envelope.summary.opCount, envelope.summary.complete));
}

// The one call site of the database road.
CommandResult database_road(const Road& road) {
  const DiffArgs& a = road.args;
  auto found = run_database_mode_diff(road.old_workbook(), road.new_workbook(), a.old_path, a.new_path, a.format,
                                      a.git_diff, a.force_json, road.config, road.preset, road.verbosity, a.sheet,
                                      a.keys, a.auto_keys, a.metrics_json.has_value());
  if (!found) return std::unexpected(std::move(found.error()));
  return exit_code(*found);
}

}  // namespace

CommandError unsupported_extension_error(std::string_view path) {
  return CommandError("unsupported input extension: " + std::string(path));
}

std::expected<HostKind, CommandError> check_diff_args(const DiffArgs& a) {
  const auto fail = [](const char* text) { return std::unexpected(CommandError(text)); };
  if (a.fast && a.precise) return fail("Cannot use both --fast and --precise flags together");
  if ((a.fast || a.precise) && a.preset) return fail("Cannot combine --preset with --fast or --precise");
  if (a.git_diff && a.format != OutputFormat::Text)
    return fail("Cannot use --git-diff with --format json/jsonl/payload/outcome");
  const auto old_kind = detect_host_kind(a.old_path);
  if (!old_kind) return std::unexpected(unsupported_extension_error(a.old_path));
  const auto new_kind = detect_host_kind(a.new_path);
  if (!new_kind) return std::unexpected(unsupported_extension_error(a.new_path));
  if (*old_kind != *new_kind) return fail("input host types must match");
  const bool keyed_options = a.sheet.has_value() || a.keys.has_value() || a.auto_keys;
  if (*old_kind == HostKind::Pbix) {
    if (a.database || keyed_options) return fail("database mode and sheet/key options are not supported for PBIX/PBIT");
  } else if (a.database) {
    if (!a.keys && !a.auto_keys) return fail("Database mode requires either --keys or --auto-keys");
    if (a.keys && a.auto_keys) return fail("Cannot use both --keys and --auto-keys together");
  } else if (keyed_options) {
    return fail("--sheet, --keys, and --auto-keys require --database flag");
  }
  return *old_kind;
}

DiffPreset chosen_preset(const DiffArgs& args) {
  if (args.fast) return DiffPreset::Fastest;
  if (args.precise) return DiffPreset::MostPrecise;
  return args.preset.value_or(DiffPreset::Balanced);
}

DiffConfig diff_config(const DiffArgs& args, DiffPreset preset) {
  DiffConfig config = preset == DiffPreset::Fastest       ? DiffConfig::fastest()
                      : preset == DiffPreset::MostPrecise ? DiffConfig::most_precise()
                                                          : DiffConfig::balanced();
  config.max_ops = args.max_ops;
  config.max_memory_mb = args.max_memory;
  config.timeout_secs = args.timeout;
  return config;
}

std::uint8_t text_verbosity(const DiffArgs& args, bool verbose) {
  if (args.quiet) return 0;
  return verbose ? 2 : 1;
}

std::uint64_t estimate_cell_count(std::span<const Sheet> old_sheets, std::span<const Sheet> new_sheets) {
  std::map<std::pair<std::string, SheetKind>, std::uint64_t> largest;
  SessionBorrow borrow;
  for (std::span<const Sheet> sheets : {old_sheets, new_sheets}) {
    for (const Sheet& sheet : sheets) {
      std::uint64_t& kept = largest[{unicode_case::lowered(borrow.pool().resolve(sheet.name)), sheet.kind}];
      kept = std::max(kept, sheet.grid.cell_count());
    }
  }
  std::uint64_t total = 0;
  for (const auto& [key, cells] : largest) total += cells;
  return total;
}

CommandResult run_diff(const DiffArgs& args, bool verbose) {
  const auto kind = check_diff_args(args);
  if (!kind) return std::unexpected(std::move(kind.error()));
  const DiffPreset preset = chosen_preset(args);
  const DiffConfig config = diff_config(args, preset);
  const std::uint8_t verbosity = text_verbosity(args, verbose);

  auto old_host = open_host(args.old_path, *kind, "old");
  if (!old_host) return std::unexpected(std::move(old_host.error()));
  auto new_host = open_host(args.new_path, *kind, "new");
  if (!new_host) return std::unexpected(std::move(new_host.error()));

  if (args.database) return database_road(Road{args, *old_host, *new_host, config, preset, verbosity, nullptr});

  OutputFormat format = args.format;
  bool large = false;
  if (*kind == HostKind::Workbook) {
    const std::uint64_t estimate = estimate_cell_count(std::get<WorkbookPackage>(*old_host).workbook.sheets,
                                                       std::get<WorkbookPackage>(*new_host).workbook.sheets);
    large = estimate >= kLargeModeThreshold;
    if (large && format == OutputFormat::Json && !args.force_json && !args.git_diff) {
      format = OutputFormat::Jsonl;
      write_stderr("Warning: estimated " + std::to_string(estimate) +
                   " cells; switching to JSONL output. Use --force-json to keep JSON.\n");
    }
  }
  std::optional<ProgressReporter> progress;
  if (args.progress) progress.emplace();
  const Road road{args, *old_host, *new_host, config, preset, verbosity, progress ? &*progress : nullptr};

  switch (format) {
    case OutputFormat::Text:
    case OutputFormat::Json: return collecting_road(road);
    case OutputFormat::Jsonl: {
      auto differences = stream_jsonl_diff(*old_host, *new_host, config, road.progress, args.metrics_json.has_value());
      if (!differences) return std::unexpected(std::move(differences.error()));
      return exit_code(*differences);
    }
    case OutputFormat::Payload: return payload_road(road);
    case OutputFormat::Outcome: return outcome_road(road, large);
  }
  return collecting_road(road);
}

}  // namespace quorvane::cli::commands
