#include "cli/src/commands/diff_output.hpp"

#include <type_traits>

#include "cli/src/app.hpp"
#include "cli/src/io.hpp"
#include "cli/src/open_host.hpp"
#include "cli/src/output/git_diff.hpp"
#include "cli/src/output/text.hpp"
#include "core/src/output/json_lines.hpp"

namespace quorvane::cli::commands {

OutputFormat format_for_estimate(const DiffRun& run, std::uint64_t estimate, std::string_view counted) {
  if (run.format != OutputFormat::Json || run.force_json || run.git_diff || estimate < kLargeModeThreshold)
    return run.format;
  write_stderr("Warning: estimated " + std::to_string(estimate) + " cells" + std::string(counted) +
               "; switching to JSONL output. Use --force-json to keep JSON.\n");
  return OutputFormat::Jsonl;
}

std::expected<void, CommandError> refuse_metrics_json(const DiffRun& run) {
  if (run.metrics_json) return std::unexpected(CommandError(kMetricsJsonUnsupported));
  return {};
}

std::expected<bool, CommandError> write_finished(const DiffRun& run, FinishedResult result) {
  StdoutLock lock;
  quorvane::output::BufferedWriter out(lock);
  struct Written {
    std::expected<void, quorvane::output::OutputError> written;
    bool differences;
  };
  const Written w = std::visit(
      [&](const auto* r) -> Written {
        using R = std::remove_cvref_t<decltype(*r)>;
        if constexpr (std::is_same_v<R, DiffReport>) {
          const bool found = differences_found(r->ops.size(), r->complete);
          // --git-diff is only accepted with the text format.
          if (run.git_diff) return {output::write_git_diff(out, *r, run.old_path, run.new_path, run.verbosity), found};
          if (run.format == OutputFormat::Text)
            return {output::write_text_report(out, *r, run.old_path, run.new_path, run.verbosity,
                                              run.keyed ? &*run.keyed : nullptr),
                    found};
          return {output::write_json_report(out, *r), found};
        } else if constexpr (std::is_same_v<R, ui_payload::UiPayload>) {
          return {output::write_payload_json(out, *r), differences_found(r->report.ops.size(), r->report.complete)};
        } else {
          return {output::write_outcome_json(out, *r), differences_found(r->summary.opCount, r->summary.complete)};
        }
      },
      result);
  // A reader that left early (`| head`) is no failure: the run ends with what it found.
  if (!w.written && !stdout_reader_gone()) return std::unexpected(from_output_error(w.written.error()));
  return w.differences;
}

std::expected<bool, CommandError> stream_jsonl(const StreamedDiff& diff, std::string_view failure_context,
                                               ProgressReporter* progress, const DiffRun& run) {
  std::expected<DiffSummary, DiffError> summary;
  std::expected<void, quorvane::output::OutputError> flushed;
  {
    StdoutLock lock;
    quorvane::output::BufferedWriter out(lock);
    quorvane::output::json_lines::JsonLinesSink sink(out, "1");
    summary = diff(sink);
    // What a failed comparison streamed is still written out.
    flushed = out.flush();
  }
  // The bar line is closed on failure too, so the error line starts a line of its own.
  if (progress) progress->finish();
  // The reader left while the stream was written: the comparison stopped there, so its result is
  // as incomplete as the stream (exit code 1), and nothing more is said.
  if (stdout_reader_gone()) return true;
  if (!summary) return std::unexpected(chain_of(summary.error()).context(std::string(failure_context)));
  if (!flushed) return std::unexpected(from_output_error(flushed.error()));
  if (auto refused = refuse_metrics_json(run); !refused) return std::unexpected(std::move(refused.error()));
  print_warnings(summary->warnings);
  return differences_found(summary->op_count, summary->complete);
}

}  // namespace quorvane::cli::commands
