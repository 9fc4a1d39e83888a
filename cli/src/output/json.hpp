// The JSON report of `--format json`: the DiffReport as one pretty document with two-space
// indentation, followed by one line feed. The document is streamed through the writer piece by
// piece (the pretty writer of the report) and never held whole.
#pragma once
#include <expected>

#include "core/src/diff.hpp"
#include "core/src/output/buffered_writer.hpp"

namespace quorvane::cli::output {

// Writes the document and its line feed, then flushes; the first write error is returned.
std::expected<void, quorvane::output::OutputError> write_json_report(quorvane::output::BufferedWriter& out,
                                                                     const DiffReport& report);

}  // namespace quorvane::cli::output
