#include "cli/src/host_kind.hpp"

#include <string>

#include "core/src/support/ascii.hpp"

namespace quorvane::cli {

std::string_view file_name(std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.find_last_of('/');
    std::string_view comp = slash == std::string_view::npos ? path : path.substr(slash + 1);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    if (!comp.empty() && comp != ".") return comp;
  }
  return {};
}

std::optional<HostKind> detect_host_kind(std::string_view path) {
  const std::string_view name = file_name(path);
  if (name.empty() || name == "..") return std::nullopt;
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string ext = ascii::lowered(name.substr(dot + 1));
  if (ext == "xlsx" || ext == "xlsm" || ext == "xltx" || ext == "xltm" || ext == "xlsb") return HostKind::Workbook;
  if (ext == "pbix" || ext == "pbit") return HostKind::Pbix;
  return std::nullopt;
}

}  // namespace quorvane::cli
