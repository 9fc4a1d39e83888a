// The JSON Lines road of `diff`: the comparison streams into a JsonLinesSink over standard
// output, held locked behind an 8192-byte buffer for the whole run, so no grid operation is kept
// in memory. The header line carries the whole string table; the object and query operations,
// computed before the grid, follow the grid's. Warnings go to standard error after the stream.
#pragma once
#include <expected>

#include "cli/src/error.hpp"
#include "cli/src/open_host.hpp"
#include "cli/src/progress.hpp"
#include "core/src/config.hpp"

namespace quorvane::cli::commands {

// True when the stream held an operation or the result is incomplete. Both inputs are of one
// kind. A failed stream leaves what it wrote on standard output and fails with "Streaming diff
// failed" over the engine's error; --metrics-json fails after a whole stream.
std::expected<bool, CommandError> stream_jsonl_diff(const OpenedHost& old_host, const OpenedHost& new_host,
                                                    const DiffConfig& config, ProgressReporter* progress,
                                                    bool metrics_json_given);

}  // namespace quorvane::cli::commands
