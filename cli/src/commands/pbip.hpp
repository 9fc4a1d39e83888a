// The two commands for Power BI project folders under version control. `normalize` prints the
// normalised text of one .pbir or .tmdl file (a text conversion filter for diffs); `diff` scans
// two project folders and prints the changed documents and, inside them, the changed pages,
// visuals, themes, bookmarks, tables, columns, measures and relationships, as text or Markdown.
// Each writes its report to standard output in one locked write and leaves errors to the caller.
// `diff` warns on standard error about a folder without a single project document, which would
// otherwise read as an unchanged project.
#pragma once
#include "cli/src/cli.hpp"
#include "cli/src/error.hpp"

namespace quorvane::cli::commands {

// 0; with fail_on_error, a normalisation error fails the command (exit code 2) after the text is
// written.
CommandResult run_pbip_normalize(const PbipNormalizeArgs& args);
// 1 when a changed document carries an error text on either side, else 0.
CommandResult run_pbip_diff(const PbipDiffArgs& args);

}  // namespace quorvane::cli::commands
