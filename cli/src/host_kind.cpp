/*
 * Judges inputs by path text and file system state. file_name and extension work on the text
 * alone, while is_folder and missing_path_error ask stat. unknown_kind_error combines both to
 * build the error and hint for an input of no known kind, checking for a folder before looking at
 * the name.
 */
#include "cli/src/host_kind.hpp"

#include <cerrno>
#include <dirent.h>
#include <string>
#include <sys/stat.h>

#include "core/src/support/ascii.hpp"

namespace quorvane::cli {

// Drops trailing empty and "." components: "a/b/." and "a/b/" both give "b", "./" gives empty, and
// "a/.." gives "..".
std::string_view file_name(std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.find_last_of('/');
    std::string_view comp = slash == std::string_view::npos ? path : path.substr(slash + 1);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    if (!comp.empty() && comp != ".") return comp;
  }
  return {};
}

namespace {

// The text after the last "." of the last component, when that "." is not the component's first
// character; none for "..", and none when there is no component.
std::optional<std::string_view> extension(std::string_view path) {
  const std::string_view name = file_name(path);
  if (name.empty() || name == "..") return std::nullopt;
  const std::size_t dot = name.find_last_of('.');
  // dot == 0 rejects a name like .pbix. "a.b.xlsx" gives xlsx, and "name." gives an empty
  // extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

std::optional<HostKind> detect_host_kind(std::string_view path) {
  const auto ext_text = extension(path);
  if (!ext_text) return std::nullopt;
  const std::string ext = ascii::lowered(*ext_text);
  if (ext == "xlsx" || ext == "xlsm" || ext == "xltx" || ext == "xltm" || ext == "xlsb") return HostKind::Workbook;
  if (ext == "pbix" || ext == "pbit") return HostKind::Pbix;
  return std::nullopt;
}

std::string_view kind_text(HostKind kind) { return kind == HostKind::Workbook ? "a workbook" : "a Power BI file"; }

bool is_folder(const std::string& path) {
  // stat follows links, so a link to a folder counts; any stat failure reads as not a folder.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<int> missing_path_error(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return std::nullopt;
  // errno is read straight after stat, before another call can change it. Errors such as EACCES
  // leave the question open and give none.
  const int error = errno;
  if (error != ENOENT && error != ENOTDIR) return std::nullopt;
  return error;
}

namespace {

// Whether the folder holds a .pbip file (any letter case) among its own entries: the file that
// marks a Power BI project's folder.
bool holds_pbip_file(const std::string& folder) {
  // Only the folder's own entries are read, and a folder that cannot be opened counts as holding
  // none. The entries "." and ".." give no extension.
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    const auto ext = extension(entry->d_name);
    if (ext && ascii::lowered(*ext) == "pbip") {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::string folder_hint(const std::string& path) {
  constexpr std::string_view kCommand = "`quorvane pbip diff OLD_FOLDER NEW_FOLDER`";
  if (holds_pbip_file(path))
    return path + " is a Power BI project folder (it holds a .pbip file): compare two of them with " +
           std::string(kCommand);
  return path + " is no Power BI project folder either (it holds no .pbip file); the folders quorvane compares are " +
         "project folders, with " + std::string(kCommand);
}

std::string extension_hint(std::string_view path) {
  constexpr std::string_view kKinds =
      "an input's kind is told by its extension: .xlsx, .xlsm, .xltx or .xltm for a workbook, .pbix or .pbit for a "
      "Power BI file";
  const auto ext = extension(path);
  // A name ending in a dot has an empty extension and is treated as having none.
  if (!ext || ext->empty()) return std::string(path) + " has no file extension; " + std::string(kKinds);
  if (ascii::lowered(*ext) == "xls")
    return std::string(path) + " is a legacy .xls workbook, which quorvane does not read: save it as .xlsx; " +
           std::string(kKinds);
  return std::string(kKinds);
}

}  // namespace

CommandError unknown_kind_error(const std::string& path, std::string_view head) {
  // The folder test comes first, so a folder named like a workbook, such as x.xlsx, is still
  // reported as a folder.
  if (is_folder(path))
    return CommandError(path + " is a folder, not a workbook or a Power BI file").with_hint(folder_hint(path));
  return CommandError(std::string(head) + path).with_hint(extension_hint(path));
}

}  // namespace quorvane::cli
