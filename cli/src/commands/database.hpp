// The database-mode road of `diff --database`: one sheet of two opened workbooks compared as a
// keyed table. It picks the sheet (--sheet, else a sheet named "data", else the only sheet),
// reads the key columns from --keys or suggests them (--auto-keys), switches JSON to JSON Lines
// for a sheet of a million stored cells or more, runs the keyed diff collected or streamed and
// writes the result in the chosen format. Messages, notices and hints go to standard error, among
// them a warning for a key column that NEW holds at another letter or under another header; the
// result alone goes to standard output.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/cli.hpp"
#include "cli/src/commands/diff_output.hpp"
#include "cli/src/error.hpp"
#include "core/src/config.hpp"
#include "core/src/package.hpp"

namespace quorvane::cli::commands {

// Runs the road after both workbooks were opened; returns whether differences were found (an
// operation, or an incomplete result). The result goes out through diff_output's road; the run
// is taken by value because the road settles its format on the chosen sheet's size.
std::expected<bool, CommandError> run_database_mode_diff(const WorkbookPackage& old_pkg, const WorkbookPackage& new_pkg,
                                                         DiffRun run);

// The first sheet, in workbook order, whose Unicode lower-case name equals that of `name`; else
// "Sheet '{name}' not found. Available sheets: {the sheets' names joined by ", "}".
std::expected<const Sheet*, CommandError> resolve_database_sheet(std::span<const Sheet> sheets, std::string_view name,
                                                                 const StringPool& pool);

// "A" for 0, "Z" for 25, "AA" for 26.
std::string column_letters(std::uint32_t index);

CommandError column_out_of_range_error(std::string_view token);

// The --keys value as zero-based columns in the order given: comma-separated letter tokens,
// each trimmed of white space, none empty, none repeated (ignoring letter case), every column
// number within 32 bits.
std::expected<std::vector<std::uint32_t>, CommandError> parse_key_columns(std::string_view keys);

// After a keyed diff that fell back to spreadsheet mode, on every road (collected or streamed):
// one hint line on standard error, the fixed one with --auto-keys, else the key columns the old
// sheet suggests (nothing when none).
void print_database_fallback_hints(bool fell_back, bool auto_keys, std::string_view sheet_name,
                                   std::span<const Sheet> old_sheets);

}  // namespace quorvane::cli::commands
