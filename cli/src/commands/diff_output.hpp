// One `diff` run as every road sees it (DiffRun: the parsed choices) and the one road from a
// result to standard output: the switch of JSON to JSON Lines for large inputs, the refusal of
// --metrics-json, the dispatch of a finished result to the writer the run chose, and the JSON
// Lines stream. The ordinary and the database-mode comparisons both end here, so a format is
// written, and an output failure reported, in one place.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/src/cli.hpp"
#include "cli/src/error.hpp"
#include "cli/src/output/json.hpp"
#include "cli/src/output/text.hpp"
#include "cli/src/progress.hpp"
#include "core/src/config.hpp"
#include "core/src/diff.hpp"
#include "core/src/sink.hpp"
#include "ui_payload/src/lib.hpp"

namespace quorvane::cli::commands {

struct DiffRun {
  std::string old_path;  // as typed
  std::string new_path;
  OutputFormat format = OutputFormat::Text;
  bool git_diff = false;
  bool force_json = false;
  DiffPreset preset = DiffPreset::Balanced;
  DiffConfig config = DiffConfig::balanced();  // the preset's, with the limit options
  std::uint8_t verbosity = 1;                  // the text report's: 0 quiet, 1, 2 verbose
  bool metrics_json = false;                   // --metrics-json was given
  bool progress = false;
  // Database mode only: the option values as typed.
  std::optional<std::string> sheet;
  std::optional<std::string> keys;
  bool auto_keys = false;
  // Set by the database road once it knows them: the sheet and keys the text report names.
  std::optional<output::KeyedRunHeader> keyed;
};

// The format actually written: JSON becomes JSON Lines for an estimate of kLargeModeThreshold
// cells or more, unless --force-json; the switch is announced on standard error, the counted
// cells described by `counted` (empty, or e.g. " in sheet 'Data'").
OutputFormat format_for_estimate(const DiffRun& run, std::uint64_t estimate, std::string_view counted);

// This build collects no performance metrics: every road that meets --metrics-json fails with
// kMetricsJsonUnsupported after its comparison, at the point the road fixes.
std::expected<void, CommandError> refuse_metrics_json(const DiffRun& run);

// A finished result: a collected report (written as the unified diff, the text report or JSON,
// as the run chose), a UI payload, or an outcome envelope.
using FinishedResult = std::variant<const DiffReport*, const ui_payload::UiPayload*, const output::DiffOutcome*>;

// Writes the result to standard output; true when it holds an operation or is incomplete, also
// when the reader of standard output left before all of it was written.
std::expected<bool, CommandError> write_finished(const DiffRun& run, FinishedResult result);

// Streams a comparison as JSON Lines into standard output, held locked behind its buffer for the
// whole run, so no grid operation is kept in memory (the header line carries the whole string
// table; operations computed before the grid follow the grid's). A failed comparison leaves what was written on
// standard output and fails with `failure_context` over the engine's error; then the progress bar (if any) is closed,
// --metrics-json refused and the warnings printed. True when the stream held an operation or
// the result is incomplete; true, quietly, when the reader of standard output left early.
using StreamedDiff = std::function<std::expected<DiffSummary, DiffError>(DiffSink&)>;
std::expected<bool, CommandError> stream_jsonl(const StreamedDiff& diff, std::string_view failure_context,
                                               ProgressReporter* progress, const DiffRun& run);

}  // namespace quorvane::cli::commands
