// The two commands for Power BI project folders under version control. `normalize` prints the
// normalised text of one .pbir or .tmdl file (a text conversion filter for diffs); `diff` scans
// two project folders and prints the changed documents and, inside them, the changed pages,
// visuals, themes, bookmarks, tables, columns, measures and relationships, as text or Markdown.
// Each writes only to standard output, in one locked write, and never to standard error.
#pragma once
#include "cli/src/cli.hpp"
#include "cli/src/error.hpp"

namespace quorvane::cli::commands {

// 0, or 2 after a normalisation error when fail_on_error is set.
CommandResult run_pbip_normalize(const PbipNormalizeArgs& args);
// 1 when a changed document carries an error text on either side, else 0.
CommandResult run_pbip_diff(const PbipDiffArgs& args);

}  // namespace quorvane::cli::commands
