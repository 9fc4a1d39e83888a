// The kind of an input, told by the file extension alone: workbook packages or Power BI files.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Advice for an input that has no kind: the path names a folder (project folders have a command
// of their own), an .xls workbook (to be saved as .xlsx), a name without an extension, or any
// other extension; all but the folder list the extensions that are read.
std::string unknown_kind_hint(std::string_view path);

}  // namespace quorvane::cli
