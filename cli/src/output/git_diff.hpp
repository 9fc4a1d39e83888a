// The unified-diff form of a DiffReport, for version-control tools: a "diff --git" header with
// both paths, then one hunk per section of the text report (same grouping and order), in which
// every operation becomes lines marked "+ " (new side only), "- " (old side only) or "~ "
// (changed in place). No summary. Verbosity 2 (-v) shows each side of a changed cell that holds
// a formula as its formula and its value, as the verbose text report adds its formula lines, so
// a formula edit that changed the value is seen in review. A comparison cut short never says "No
// differences": it ends with a hunk holding the text report's INCOMPLETE status and the warnings
// that say why.
// Texts from the compared files are escaped as in the text report, so no name can forge a line.
#pragma once
#include <cstdint>
#include <expected>
#include <string_view>

#include "cli/src/output/text.hpp"

namespace quorvane::cli::output {

// The whole report; flushes the writer at the end. The first write error ends the output.
std::expected<void, OutputError> write_git_diff(BufferedWriter& out, const DiffReport& report,
                                                std::string_view old_path, std::string_view new_path,
                                                std::uint8_t verbosity = 1);
// The lines of one operation: one or two, up to six for a query definition change.
std::expected<void, OutputError> write_git_diff_ops(BufferedWriter& out, Strings strings, const DiffOp& op,
                                                    std::uint8_t verbosity = 1);

}  // namespace quorvane::cli::output
