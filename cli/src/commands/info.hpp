// The info command: the file name of one workbook or Power BI file, a workbook's sheets with
// their kinds and, with --queries, the Power Query queries of its DataMashup with their load
// settings and groups. It compares nothing; the listing is its whole output.
#pragma once
#include <optional>
#include <string>

#include "cli/src/cli.hpp"
#include "cli/src/error.hpp"
#include "core/src/datamashup.hpp"

namespace quorvane::cli::commands {

CommandResult run_info(const InfoArgs& args);

// The query block: an empty line, then "Power Query: none" or the top-level and embedded lists.
void print_power_query_info(std::string& out, const DataMashup* mashup);
// One line "  - {name}  [{loads}]  [group={group}]".
void print_query_list(std::string& out, const Query& query);

}  // namespace quorvane::cli::commands
