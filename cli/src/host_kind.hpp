// The kind of an input, told by the file extension alone: workbook packages or Power BI files.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::cli {

enum class HostKind : std::uint8_t { Workbook, Pbix };

// The last path component's extension, ASCII case folded: xlsx/xlsm/xltx/xltm/xlsb are
// workbooks, pbix/pbit Power BI files. No component, "..", a leading-dot-only name or any other
// extension gives no kind.
std::optional<HostKind> detect_host_kind(std::string_view path);

// The last path component that is not empty and not "."; empty when there is none.
std::string_view file_name(std::string_view path);

}  // namespace quorvane::cli
