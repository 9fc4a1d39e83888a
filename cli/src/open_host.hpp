// Opening one input file for a command, with the command line's wording of failures: the file
// that cannot be opened, the workbook or the Power BI file that cannot be parsed, each naming the
// input's role ("old", "new" or "input") and path, followed by the package error's causes. A file
// that is no ZIP archive gets a hint naming what its first bytes show instead: nothing (an empty
// file), an OLE compound file (password-protected, encrypted or legacy binary), a damaged ZIP
// archive, or something else.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "cli/src/error.hpp"
#include "cli/src/host_kind.hpp"
#include "core/src/package.hpp"

namespace quorvane::cli {

using OpenedHost = std::variant<WorkbookPackage, PbixPackage>;

std::expected<OpenedHost, CommandError> open_host(const std::string& path, HostKind kind, std::string_view role);

// The error chain of a coded error: its display text, then each cause's.
CommandError chain_of(const ChainedError& error);
// The engine's error, marked when it is the internal error (which changes the exit code).
CommandError chain_of(const DiffError& error);

}  // namespace quorvane::cli
