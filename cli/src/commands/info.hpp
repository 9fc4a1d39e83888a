// The info command: the file name of one workbook or Power BI file, a workbook's sheets with
// their kinds and, with --queries, the Power Query queries of its DataMashup with their load
// settings and groups.
#pragma once
#include "cli.hpp"
#include "error.hpp"

namespace quorvane::cli::commands {

CommandResult run_info(const InfoArgs& args);

}  // namespace quorvane::cli::commands
