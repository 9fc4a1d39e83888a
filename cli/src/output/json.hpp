// The JSON documents of `diff`: the report of `--format json`, the UI payload of `--format
// payload` and the outcome envelope of `--format outcome`. Each is one pretty document with
// two-space indentation followed by one line feed, streamed through the writer piece by piece
// and never held whole. Also the envelope's records and the input paths and names it reports.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/cli.hpp"
#include "core/src/config.hpp"
#include "core/src/diff.hpp"
#include "core/src/output/buffered_writer.hpp"
#include "ui_payload/src/outcome.hpp"
#include "ui_payload/src/payload.hpp"

namespace quorvane::cli::output {

using quorvane::ui_payload::outcome::OutcomeInputs;
using quorvane::ui_payload::outcome::OutcomeSummary;

enum class OutcomeMode : std::uint8_t { Payload, Large };

// Every member is written, an absent one as null.
struct OutcomeLimits {
  std::optional<std::uint32_t> maxMemoryMb;
  std::optional<std::uint64_t> timeoutMs;
  std::optional<std::uint64_t> maxOps;
  std::optional<LimitBehavior> onLimitExceeded;
};

struct OutcomeConfig {
  std::optional<DiffPreset> preset;
  std::optional<OutcomeLimits> limits;
};

struct DiffOutcome {
  std::optional<std::string> diffId;
  OutcomeMode mode = OutcomeMode::Payload;
  std::optional<quorvane::ui_payload::UiPayload> payload;  // mode Payload only
  OutcomeSummary summary;
  std::optional<OutcomeConfig> config;
};

// The paths as typed and their final components, each byte that is not part of well-formed UTF-8
// escaped as "\u{e9}" as the text report prints it; a path without a final component (".." or
// "/") has no name.
OutcomeInputs outcome_inputs_from_paths(std::string_view old_path, std::string_view new_path);

// The envelope's configuration: the preset and the limits of the diff configuration, the
// time-out in milliseconds computed in 64 bits.
OutcomeConfig outcome_config(DiffPreset preset, const DiffConfig& config);

// The envelope of a comparison whose payload was built: mode "payload", the payload, the summary
// of its report and the configuration.
DiffOutcome payload_outcome(quorvane::ui_payload::UiPayload payload, OutcomeInputs inputs, DiffPreset preset,
                            const DiffConfig& config);
// The envelope of a streamed comparison: mode "large", no payload, the summary counted by the
// sink with the run's own warnings, count and completeness, and the configuration.
DiffOutcome large_outcome(quorvane::ui_payload::outcome::SummarySink&& sink, DiffSummary summary, OutcomeInputs inputs,
                          DiffPreset preset, const DiffConfig& config);

// Each writer writes its document and the line feed, then flushes; the first write error ends the
// document where it stands and is returned.
std::expected<void, quorvane::output::OutputError> write_json_report(quorvane::output::BufferedWriter& out,
                                                                     const DiffReport& report);
std::expected<void, quorvane::output::OutputError> write_payload_json(quorvane::output::BufferedWriter& out,
                                                                      const quorvane::ui_payload::UiPayload& payload);
std::expected<void, quorvane::output::OutputError> write_outcome_json(quorvane::output::BufferedWriter& out,
                                                                      const DiffOutcome& outcome);

}  // namespace quorvane::cli::output
