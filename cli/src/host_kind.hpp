// The kind of an input, told by the file extension alone: workbook packages or Power BI files;
// the error for an input that is neither, a folder among them; and whether a path names nothing,
// which comes before its name is judged.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/error.hpp"

namespace quorvane::cli {

enum class HostKind : std::uint8_t { Workbook, Pbix };

// The last path component's extension, ASCII case folded: xlsx/xlsm/xltx/xltm/xlsb are
// workbooks, pbix/pbit Power BI files. No component, "..", a leading-dot-only name or any other
// extension gives no kind.
std::optional<HostKind> detect_host_kind(std::string_view path);

// The last path component that is not empty and not "."; empty when there is none.
std::string_view file_name(std::string_view path);

// "a workbook" or "a Power BI file", to name the kind an input was taken for.
std::string_view kind_text(HostKind kind);

// Whether the path names a folder (a link to one included).
bool is_folder(const std::string& path);

// The OS error when the path names nothing: no such entry, or a component that is no folder
// (ENOENT, ENOTDIR). None when something is there, or when it cannot be told (no permission).
std::optional<int> missing_path_error(const std::string& path);

// The error for an input that is no workbook or Power BI file, `head` followed by the path (the
// command's own "unsupported input extension: "), with advice on an .xls workbook (to be saved as
// .xlsx), a name without an extension, or any other extension, each listing the extensions that
// are read. A folder, whatever its name, is named as a folder instead ("{path} is a folder, not a
// workbook or a Power BI file"), with advice on the folders that are compared: Power BI project
// folders, which hold a .pbip file, through `quorvane pbip diff`.
CommandError unknown_kind_error(const std::string& path, std::string_view head);

}  // namespace quorvane::cli
