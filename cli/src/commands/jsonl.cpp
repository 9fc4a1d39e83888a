/*
 * Streams a diff of two opened inputs as JSON Lines to standard output. The standard output lock
 * is held for the whole run, a BufferedWriter sits on it, and the JsonLinesSink writes through
 * that writer. Power BI pairs go through stream_pbix; workbook pairs use the package's streaming
 * diff, with the progress variant chosen only when a reporter is given. After the comparison the
 * buffer is flushed, the progress bar closed, and the summary turned into the differences flag.
 */
#include "cli/src/commands/jsonl.hpp"

#include <variant>

#include "cli/src/io.hpp"
#include "core/src/output/json_lines.hpp"

namespace quorvane::cli::commands {
namespace {

// Brackets the one package diff with progress 0 and 1 for the phase m_diff, so a bar still runs
// from empty to full.
std::expected<DiffSummary, DiffError> stream_pbix(const PbixPackage& old_pkg, const PbixPackage& new_pkg,
                                                  const DiffConfig& config, DiffSink& sink,
                                                  ProgressReporter* progress) {
  // A Power BI comparison has no engine phases; its one phase is reported around it.
  if (progress) progress->on_progress("m_diff", 0.0f);
  auto summary = old_pkg.diff_streaming(new_pkg, config, sink);
  if (progress) progress->on_progress("m_diff", 1.0f);
  return summary;
}

}  // namespace

std::expected<bool, CommandError> stream_jsonl_diff(const OpenedHost& old_host, const OpenedHost& new_host,
                                                    const DiffConfig& config, ProgressReporter* progress,
                                                    bool metrics_json_given) {
  // Declared in this order so they are destroyed in reverse: the sink first, then the writer, then
  // the lock.
  StdoutLock lock;
  quorvane::output::BufferedWriter writer(lock);
  quorvane::output::json_lines::JsonLinesSink sink(writer, "1");

  std::expected<DiffSummary, DiffError> summary;
  // The old input's kind picks the road; the new input must be the same kind, or std::get throws.
  if (const auto* old_pbix = std::get_if<PbixPackage>(&old_host)) {
    summary = stream_pbix(*old_pbix, std::get<PbixPackage>(new_host), config, sink, progress);
  } else {
    const auto& old_wb = std::get<WorkbookPackage>(old_host);
    const auto& new_wb = std::get<WorkbookPackage>(new_host);
    summary = progress ? old_wb.diff_streaming_with_progress(new_wb, config, sink, *progress)
                       : old_wb.diff_streaming(new_wb, config, sink);
  }
  // The bar line is closed on failure too, so the error line starts a line of its own.
  if (!summary) {
    if (progress) progress->finish();
    return std::unexpected(chain_of(summary.error()).context("Streaming diff failed"));
  }
  // A flush happens only after a successful comparison; its failure becomes a standard output
  // write error.
  if (auto flushed = writer.flush(); !flushed) {
    if (progress) progress->finish();
    return std::unexpected(from_output_error(flushed.error()));
  }
  if (progress) progress->finish();
  // Checked only after the stream is flushed, so the JSON Lines output is whole even though the
  // command then fails.
  if (metrics_json_given) return std::unexpected(CommandError(kMetricsJsonUnsupported));
  print_warnings(summary->warnings);
  // Warnings are printed only when the stream succeeded.
  return differences_found(summary->op_count, summary->complete);
}

}  // namespace quorvane::cli::commands
