/*
 * Writes the JSON documents of the command line: the report alone, the UI payload alone, or an
 * outcome envelope holding a mode, an optional payload, a summary and a config.
 * outcome_inputs_from_paths, outcome_config, payload_outcome and large_outcome build the envelope.
 * OutcomeWriter emits it through a pretty emitter whose buffered text is drained into the writer,
 * while the nested payload writes straight to the writer. Each public write ends the document with
 * one line feed and a flush.
 */
#include "cli/src/output/json.hpp"

#include "cli/src/host_kind.hpp"
#include "core/src/output/json_emitter.hpp"
#include "core/src/output/json_pretty.hpp"
#include "core/src/support/text_encoding.hpp"

namespace quorvane::cli::output {
namespace {

using quorvane::output::BufferedWriter;
using quorvane::output::OutputError;
using quorvane::ui_payload::outcome::ChangeCounts;
using quorvane::ui_payload::outcome::SheetSummary;
using Result = std::expected<void, OutputError>;

constexpr std::string_view kIndent = "  ";

// Gives no name when the path's file name is empty or "..". Otherwise its invalid UTF-8 is escaped
// as the full paths are.
std::optional<std::string> name_of(std::string_view path) {
  const std::string_view name = file_name(path);
  if (name.empty() || name == "..") return std::nullopt;
  return text_encoding::escaping_invalid_utf8(name);
}

// The flush happens only when the closing line feed was written.
Result finish_document(BufferedWriter& out) {
  if (auto w = out.write_all("\n"); !w) return w;
  return out.flush();
}

// The nested payload writes itself to the writer; the rest goes through the document's buffer.
class OutcomeWriter : quorvane::output::json_emitter::PrettyDocument {
 public:
  // Two-space indent, starting at depth 0.
  explicit OutcomeWriter(BufferedWriter& out) : PrettyDocument(out, kIndent, 0) {}

  Result write(const DiffOutcome& o) {
    e_.begin_object();
    if (o.diffId) text_member("diffId", *o.diffId);
    // Payload mode writes "payload"; any other mode writes "large".
    text_member("mode", o.mode == OutcomeMode::Payload ? "payload" : "large");
    if (o.payload) {
      e_.key("payload");
      // Drains first: the emitter's buffered text, up to and including the key, must reach the
      // writer before write_payload writes there directly, or the payload would land ahead of its
      // key.
      if (auto r = drain(); !r) return r;
      if (auto r = quorvane::ui_payload::write_payload(out(), *o.payload, 1); !r) return r;
    }
    e_.key("summary");
    if (auto r = summary(o.summary); !r) return r;
    if (o.config) {
      e_.key("config");
      config(*o.config);
    }
    e_.end_object();
    // The last drain sends the closing brace and whatever summary and config left in the buffer.
    return drain();
  }

 private:
  Result summary(const OutcomeSummary& s) {
    e_.begin_object();
    optional_text_member("oldPath", s.oldPath);
    optional_text_member("newPath", s.newPath);
    optional_text_member("oldName", s.oldName);
    optional_text_member("newName", s.newName);
    bool_member("complete", s.complete);
    u64_member("opCount", s.opCount);
    if (!s.warnings.empty()) {
      e_.key("warnings");
      e_.begin_array();
      for (const std::string& w : s.warnings) {
        e_.element();
        e_.text(w);
        // Drains only when the buffer is full, so a long list is not held in memory whole.
        if (auto r = drain_if_full(); !r) return r;
      }
      e_.end_array();
    }
    e_.key("counts");
    // The counts object is always written, even when every count is zero.
    counts(s.counts);
    if (!s.sheets.empty()) {
      e_.key("sheets");
      e_.begin_array();
      for (const SheetSummary& sheet : s.sheets) {
        e_.element();
        e_.begin_object();
        text_member("sheetName", sheet.sheetName);
        u64_member("opCount", sheet.opCount);
        e_.key("counts");
        counts(sheet.counts);
        e_.end_object();
        if (auto r = drain_if_full(); !r) return r;
      }
      e_.end_array();
    }
    e_.end_object();
    return {};
  }

  void counts(const ChangeCounts& c) {
    e_.begin_object();
    u64_member("added", c.added);
    u64_member("removed", c.removed);
    u64_member("modified", c.modified);
    u64_member("moved", c.moved);
    e_.end_object();
  }

  void config(const OutcomeConfig& c) {
    e_.begin_object();
    if (c.preset) text_member("preset", preset_name(*c.preset));
    if (c.limits) {
      e_.key("limits");
      e_.begin_object();
      nullable_u64_member("maxMemoryMb", c.limits->maxMemoryMb);
      nullable_u64_member("timeoutMs", c.limits->timeoutMs);
      nullable_u64_member("maxOps", c.limits->maxOps);
      // The key is always present: onLimitExceeded is null when unset.
      e_.key("onLimitExceeded");
      if (c.limits->onLimitExceeded)
        e_.text(limit_behavior_name(*c.limits->onLimitExceeded));
      else
        e_.null();
      e_.end_object();
    }
    e_.end_object();
  }

  void optional_text_member(std::string_view key, const std::optional<std::string>& value) {
    if (value) text_member(key, *value);
  }

  // Bound once to the base's emitter, which every member writes through.
  quorvane::output::json_emitter::PrettyEmitter& e_ = e();
};

}  // namespace

OutcomeInputs outcome_inputs_from_paths(std::string_view old_path, std::string_view new_path) {
  // JSON holds text: the bytes of a path that are not UTF-8 are escaped as every other output
  // escapes them ("\u{e9}"), so the path reads as the text report's and no two paths read alike.
  return OutcomeInputs{text_encoding::escaping_invalid_utf8(old_path), text_encoding::escaping_invalid_utf8(new_path),
                       name_of(old_path), name_of(new_path)};
}

OutcomeConfig outcome_config(DiffPreset preset, const DiffConfig& config) {
  OutcomeLimits limits;
  limits.maxMemoryMb = config.max_memory_mb;
  // Seconds become milliseconds (30 gives 30000), widened to 64 bits before multiplying; with no
  // timeout set, timeoutMs stays unset.
  if (config.timeout_secs) limits.timeoutMs = std::uint64_t{*config.timeout_secs} * 1000;
  limits.maxOps = config.max_ops;
  limits.onLimitExceeded = config.on_limit_exceeded;
  return OutcomeConfig{preset, limits};
}

DiffOutcome payload_outcome(quorvane::ui_payload::UiPayload payload, OutcomeInputs inputs, DiffPreset preset,
                            const DiffConfig& config) {
  DiffOutcome envelope;
  envelope.mode = OutcomeMode::Payload;
  // The summary is taken from the payload's report before the payload is moved into the envelope;
  // the reverse order would read a moved-from payload.
  envelope.summary = quorvane::ui_payload::outcome::summarize_report(payload.report, std::move(inputs));
  envelope.payload = std::move(payload);
  envelope.config = outcome_config(preset, config);
  return envelope;
}

DiffOutcome large_outcome(quorvane::ui_payload::outcome::SummarySink&& sink, DiffSummary summary, OutcomeInputs inputs,
                          DiffPreset preset, const DiffConfig& config) {
  DiffOutcome envelope;
  envelope.mode = OutcomeMode::Large;
  // Large mode carries no payload: the summary comes from the sink, which is consumed here.
  envelope.summary = std::move(sink).into_summary(std::move(summary), std::move(inputs));
  envelope.config = outcome_config(preset, config);
  return envelope;
}

Result write_json_report(BufferedWriter& out, const DiffReport& report) {
  if (auto w = quorvane::output::json_pretty::write_report(out, report, kIndent); !w) return w;
  return finish_document(out);
}

Result write_payload_json(BufferedWriter& out, const quorvane::ui_payload::UiPayload& payload) {
  if (auto w = quorvane::ui_payload::write_payload(out, payload); !w) return w;
  return finish_document(out);
}

Result write_outcome_json(BufferedWriter& out, const DiffOutcome& outcome) {
  // The envelope's writes can fail part way; the closing line feed is written only after all of
  // them succeeded.
  if (auto w = OutcomeWriter(out).write(outcome); !w) return w;
  return finish_document(out);
}

}  // namespace quorvane::cli::output
