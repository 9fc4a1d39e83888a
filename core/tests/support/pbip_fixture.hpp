// A small Power BI project folder built in a temporary directory: a report document with a theme,
// pages, visuals and a bookmark, and model documents with tables, columns, measures and a
// relationship. Tests change single documents in code and compare the two folders.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quorvane::testing {

// A fresh directory under /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

// Relative path to content.
using ProjectFiles = std::map<std::string, std::string>;

ProjectFiles small_project();
// Writes every file below root, creating folders as needed.
void write_project(const std::filesystem::path& root, const ProjectFiles& files);
// Writes one file, creating its folders.
void put_file(const std::filesystem::path& path, const std::string& content);

// ../shared/pbip from the project root, or none when the folder is absent.
std::optional<std::filesystem::path> pbip_versions_dir();

}  // namespace quorvane::testing
