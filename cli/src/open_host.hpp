// Opening one input file for a command, with the command line's wording of failures: the file
// that cannot be opened, the workbook or the Power BI file that cannot be parsed, each naming the
// input's role ("old", "new" or "input") and path, followed by the package error's causes. A file
// that is no ZIP archive gets a hint naming what its first bytes show instead: nothing (an empty
// file), an OLE compound file (password-protected, encrypted or legacy binary), or something
// else; a damaged ZIP archive is named so by the container's own line. Before that, the input's
// kind by its extension, which names a path that does not exist as missing rather than as
// misnamed.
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

// The kind of an input by its extension, told before it is opened. A path that names nothing
// fails as opening it would ("Failed to open {role} file: {path}: ..."), whatever its name, so a
// missing file is not taken for a misnamed one; a folder, or a file of no kind, fails with
// unknown_kind_error(path, head).
std::expected<HostKind, CommandError> input_kind(const std::string& path, std::string_view role, std::string_view head);

// The error chain of a coded error: its display text, then each cause's.
CommandError chain_of(const ChainedError& error);
// The engine's error, marked when it is the internal error (which changes the exit code).
CommandError chain_of(const DiffError& error);

}  // namespace quorvane::cli
