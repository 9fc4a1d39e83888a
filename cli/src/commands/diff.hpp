// The diff command: option checks in a fixed order (before any file is touched), the kind of
// each input by its extension, one DiffConfig from the chosen preset and the limit options, the
// opening of OLD then NEW, and the one road that compares and writes: collected text, unified
// diff or JSON; JSON Lines (chosen, or switched to for workbook pairs of a million cells or
// more); the UI payload; the outcome envelope; or the database road. Every road exits with 1
// when its result holds an operation or is incomplete, else 0.
#pragma once
#include <cstdint>
#include <expected>
#include <span>

#include "cli/src/cli.hpp"
#include "cli/src/commands/diff_output.hpp"
#include "cli/src/error.hpp"
#include "cli/src/host_kind.hpp"
#include "core/src/config.hpp"
#include "core/src/workbook.hpp"

namespace quorvane::cli::commands {

CommandResult run_diff(const DiffArgs& args, bool verbose);

// The option checks; the first that fails gives its error. On success the inputs' common kind.
std::expected<HostKind, CommandError> check_diff_args(const DiffArgs& args);

// --fast, else --precise, else --preset, else balanced.
DiffPreset chosen_preset(const DiffArgs& args);
// The preset's configuration with the three limits copied from the options.
DiffConfig diff_config(const DiffArgs& args, DiffPreset preset);
// 0 with --quiet (even with --verbose), 2 with --verbose, else 1.
std::uint8_t text_verbosity(const DiffArgs& args, bool verbose);
// The run every road is handed: the options as parsed, with the preset, configuration and
// verbosity above.
DiffRun describe_run(const DiffArgs& args, bool verbose);

// Stored cells of both workbooks, a sheet that exists on both sides (same Unicode lower-case name
// and kind) counted once at its larger size. Borrows DEFAULT_SESSION to read the names.
std::uint64_t estimate_cell_count(std::span<const Sheet> old_sheets, std::span<const Sheet> new_sheets);

}  // namespace quorvane::cli::commands
