/*
 * Runs the diff command by checking options and input kinds before any file is opened, building
 * one DiffRun, opening OLD then NEW, starting the worker threads, and then handing off to the
 * database road or to one road chosen by the output format. A Road bundles the run, both opened
 * hosts and an optional progress reporter, and every road reads its inputs through it. The roads
 * compare (collected, streamed or as a payload), close the progress bar before warnings reach
 * standard error, and finish through diff_output. exit_code then turns "differences found" into
 * exit code 1, else 0. For workbook pairs, the cell estimate decides both the JSON to JSON Lines
 * switch and whether the outcome road only counts.
 */
#include "cli/src/commands/diff.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "cli/src/app.hpp"
#include "cli/src/commands/database.hpp"
#include "cli/src/commands/diff_output.hpp"
#include "cli/src/io.hpp"
#include "cli/src/open_host.hpp"
#include "cli/src/output/json.hpp"
#include "cli/src/progress.hpp"
#include "core/src/string_pool.hpp"
#include "core/src/support/parallel.hpp"
#include "core/src/support/unicode_case.hpp"
#include "ui_payload/src/lib.hpp"
#include "ui_payload/src/outcome.hpp"

namespace quorvane::cli::commands {
namespace {

using quorvane::ui_payload::UiPayload;
namespace outcome = quorvane::ui_payload::outcome;

// Everything a road needs once the inputs are open.
struct Road {
  // These are references to locals of run_diff, so a Road is only valid for the single road call
  // made there.
  const DiffRun& run;
  const OpenedHost& old_host;
  const OpenedHost& new_host;
  ProgressReporter* progress;  // none without --progress

  // check_diff_args makes both hosts the same kind, so the old side alone tells which accessor
  // pair matches; the other pair's std::get would throw std::bad_variant_access.
  bool workbooks() const { return std::holds_alternative<WorkbookPackage>(old_host); }
  const WorkbookPackage& old_workbook() const { return std::get<WorkbookPackage>(old_host); }
  const WorkbookPackage& new_workbook() const { return std::get<WorkbookPackage>(new_host); }
  const PbixPackage& old_pbix() const { return std::get<PbixPackage>(old_host); }
  const PbixPackage& new_pbix() const { return std::get<PbixPackage>(new_host); }
  void end_progress() const {
    if (progress) progress->finish();
  }
};

// An error passes through unchanged; true (an operation found, or an incomplete result) gives 1,
// false gives 0.
CommandResult exit_code(std::expected<bool, CommandError> differences) {
  if (!differences) return std::unexpected(std::move(differences.error()));
  return *differences ? 1 : 0;
}

DiffReport collect_report(const Road& road) {
  const DiffConfig& config = road.run.config;
  // A Power BI comparison takes no reporter here, so --progress draws nothing on this path.
  if (!road.workbooks()) return road.old_pbix().diff(road.new_pbix(), config);
  if (road.progress) return road.old_workbook().diff_with_progress(road.new_workbook(), config, *road.progress);
  return road.old_workbook().diff(road.new_workbook(), config);
}

// Text (plain or unified diff) or JSON, from a collected report.
CommandResult collecting_road(const Road& road) {
  const DiffReport report = collect_report(road);
  // The bar line is closed before warnings are printed, so each warning starts a line of its own.
  road.end_progress();
  print_warnings(report.warnings);
  // --metrics-json is refused only after the comparison and its warnings, so in that case nothing
  // reaches standard output.
  if (auto refused = refuse_metrics_json(road.run); !refused) return std::unexpected(std::move(refused.error()));
  return exit_code(write_finished(road.run, &report));
}

// The one call site of the payload builders.
std::expected<UiPayload, CommandError> build_payload(const Road& road) {
  const DiffConfig& config = road.run.config;
  if (!road.workbooks()) return ui_payload::build_payload_from_pbix(road.old_pbix(), road.new_pbix(), config);
  if (road.progress)
    return ui_payload::build_payload_from_workbooks_with_progress(road.old_workbook(), road.new_workbook(), config,
                                                                  *road.progress);
  return ui_payload::build_payload_from_workbooks(road.old_workbook(), road.new_workbook(), config);
}

CommandResult payload_road(const Road& road) {
  auto built = build_payload(road);
  road.end_progress();
  if (!built) return std::unexpected(std::move(built.error()));
  const UiPayload& payload = *built;
  print_warnings(payload.report.warnings);
  if (auto refused = refuse_metrics_json(road.run); !refused) return std::unexpected(std::move(refused.error()));
  return exit_code(write_finished(road.run, &payload));
}

// A workbook pair of a million cells or more is only counted (mode "large"); any other pair gets
// its payload. --metrics-json plays no part here.
CommandResult outcome_road(const Road& road, bool large) {
  const DiffRun& run = road.run;
  output::OutcomeInputs inputs = output::outcome_inputs_from_paths(run.old_path, run.new_path);
  output::DiffOutcome envelope;
  // large is only ever set for workbook pairs, so a Power BI pair always takes the payload branch.
  if (road.workbooks() && large) {
    outcome::SummarySink sink;
    // Streaming into the summary sink keeps the operations out of a collected report;
    // large_outcome then builds the envelope from the sink and the returned summary.
    auto summary = road.progress ? road.old_workbook().diff_streaming_with_progress(road.new_workbook(), run.config,
                                                                                    sink, *road.progress)
                                 : road.old_workbook().diff_streaming(road.new_workbook(), run.config, sink);
    road.end_progress();
    // The engine's error chain is kept, with "Streaming diff failed" as its outer context.
    if (!summary) return std::unexpected(chain_of(summary.error()).context("Streaming diff failed"));
    envelope = output::large_outcome(std::move(sink), std::move(*summary), std::move(inputs), run.preset, run.config);
  } else {
    auto built = build_payload(road);
    // Power BI payloads report no progress, so there is no bar line to end.
    if (road.workbooks()) road.end_progress();
    if (!built) return std::unexpected(std::move(built.error()));
    envelope = output::payload_outcome(std::move(*built), std::move(inputs), run.preset, run.config);
  }
  print_warnings(envelope.summary.warnings);
  return exit_code(write_finished(run, &envelope));
}

CommandResult jsonl_road(const Road& road) {
  const DiffConfig& config = road.run.config;
  // stream_jsonl calls this while it holds standard output, so the sink writes each operation as
  // it is produced.
  const StreamedDiff diff = [&](DiffSink& sink) -> std::expected<DiffSummary, DiffError> {
    if (!road.workbooks()) {
      // A Power BI comparison has no engine phases; its one phase is reported around it.
      if (road.progress) road.progress->on_progress("m_diff", 0.0f);
      auto summary = road.old_pbix().diff_streaming(road.new_pbix(), config, sink);
      // This is only reached after diff_streaming returns, so the 1.0 report comes on failure as
      // well, before the result is handed back.
      if (road.progress) road.progress->on_progress("m_diff", 1.0f);
      return summary;
    }
    return road.progress
               ? road.old_workbook().diff_streaming_with_progress(road.new_workbook(), config, sink, *road.progress)
               : road.old_workbook().diff_streaming(road.new_workbook(), config, sink);
  };
  return exit_code(stream_jsonl(diff, "Streaming diff failed", road.progress, road.run));
}

}  // namespace

std::expected<HostKind, CommandError> check_diff_args(const DiffArgs& a) {
  // The checks run in this order and the first one to fail is returned, so a flag conflict is
  // reported before an input's extension is looked at.
  const auto fail = [](const char* text) { return std::unexpected(CommandError(text)); };
  if (a.fast && a.precise) return fail("Cannot use both --fast and --precise flags together");
  if ((a.fast || a.precise) && a.preset) return fail("Cannot combine --preset with --fast or --precise");
  if (a.git_diff && a.format != OutputFormat::Text)
    return fail("Cannot use --git-diff with --format json/jsonl/payload/outcome");
  constexpr std::string_view kUnknownKind = "unsupported input extension: ";
  const auto old_kind = input_kind(a.old_path, "old", kUnknownKind);
  if (!old_kind) return std::unexpected(old_kind.error());
  const auto new_kind = input_kind(a.new_path, "new", kUnknownKind);
  if (!new_kind) return std::unexpected(new_kind.error());
  // For example, a workbook against a .pbix fails here, and the hint names both paths with their
  // kinds.
  if (*old_kind != *new_kind) {
    return std::unexpected(CommandError("input host types must match")
                               .with_hint(a.old_path + " is " + std::string(kind_text(*old_kind)) + " and " +
                                          a.new_path + " " + std::string(kind_text(*new_kind)) +
                                          "; compare two workbooks or two Power BI files"));
  }
  // Any of --sheet, --keys or --auto-keys counts; these options are only valid with --database on
  // workbooks.
  const bool keyed_options = a.sheet.has_value() || a.keys.has_value() || a.auto_keys;
  if (*old_kind == HostKind::Pbix) {
    if (a.database || keyed_options) return fail("database mode and sheet/key options are not supported for PBIX/PBIT");
  } else if (a.database) {
    // Database mode needs exactly one key source: neither fails here, and both fail on the next
    // line.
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
  // Any preset that is neither Fastest nor MostPrecise gets the balanced configuration.
  DiffConfig config = preset == DiffPreset::Fastest       ? DiffConfig::fastest()
                      : preset == DiffPreset::MostPrecise ? DiffConfig::most_precise()
                                                          : DiffConfig::balanced();
  // The three limits replace whatever the preset set, whether or not the options were given.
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
  // For example, old "Data" with 10 cells, new "data" with 15 and new "Other" with 5 give 15 + 5 =
  // 20. Two sheets of one workbook that share a lowered name and kind also count once.
  std::map<std::pair<std::string, SheetKind>, std::uint64_t> largest;
  // The borrowed session's string pool resolves each sheet's name id to text.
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

DiffRun describe_run(const DiffArgs& args, bool verbose) {
  DiffRun run;
  run.old_path = args.old_path;
  run.new_path = args.new_path;
  run.format = args.format;
  run.git_diff = args.git_diff;
  run.force_json = args.force_json;
  run.preset = chosen_preset(args);
  run.config = diff_config(args, run.preset);
  run.verbosity = text_verbosity(args, verbose);
  run.metrics_json = args.metrics_json.has_value();
  run.progress = args.progress;
  run.sheet = args.sheet;
  run.keys = args.keys;
  run.auto_keys = args.auto_keys;
  return run;
}

CommandResult run_diff(const DiffArgs& args, bool verbose) {
  const auto kind = check_diff_args(args);
  if (!kind) return std::unexpected(std::move(kind.error()));
  DiffRun run = describe_run(args, verbose);

  // OLD is opened first; if it fails, NEW is never opened.
  auto old_host = open_host(run.old_path, *kind, "old");
  if (!old_host) return std::unexpected(std::move(old_host.error()));
  auto new_host = open_host(run.new_path, *kind, "new");
  if (!new_host) return std::unexpected(std::move(new_host.error()));
  // A thread the comparison cannot have must fail here, before any job holds tasks.
  parallel::start_threads();

  // The std::get calls cannot fail here, because check_diff_args rejects --database for Power BI
  // inputs. The run is moved because the database road settles the format on its sheet's size.
  if (args.database)
    return exit_code(run_database_mode_diff(std::get<WorkbookPackage>(*old_host), std::get<WorkbookPackage>(*new_host),
                                            std::move(run)));

  bool large = false;
  if (*kind == HostKind::Workbook) {
    // The estimate is computed for every workbook run, but only the outcome road reads large,
    // while format_for_estimate uses it to switch JSON to JSON Lines.
    const std::uint64_t estimate = estimate_cell_count(std::get<WorkbookPackage>(*old_host).workbook.sheets,
                                                       std::get<WorkbookPackage>(*new_host).workbook.sheets);
    large = estimate >= kLargeModeThreshold;
    // An empty `counted` makes the notice read "estimated N cells; switching to JSONL output…".
    run.format = format_for_estimate(run, estimate, "");
  }
  // The reporter lives until run_diff returns, which outlasts the road that uses it.
  std::optional<ProgressReporter> progress;
  if (run.progress) progress.emplace();
  const Road road{run, *old_host, *new_host, progress ? &*progress : nullptr};

  switch (run.format) {
    case OutputFormat::Text:
    case OutputFormat::Json: return collecting_road(road);
    case OutputFormat::Jsonl: return jsonl_road(road);
    case OutputFormat::Payload: return payload_road(road);
    case OutputFormat::Outcome: return outcome_road(road, large);
  }
  // This is reached only for a format value that none of the cases above names.
  return collecting_road(road);
}

}  // namespace quorvane::cli::commands
