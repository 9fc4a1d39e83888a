/*
 * Builds Power BI project folders on disk for tests. TempDir owns a scratch folder made by mkdtemp
 * and deletes it on destruction. small_project describes a project as a map from relative path to
 * content, and write_project and put_file write it out, aborting the process on a failed write.
 * pbip_versions_dir finds optional before and after folders beside the project root.
 */
#include "core/tests/support/pbip_fixture.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/tests/support/paths.hpp"

namespace quorvane::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp overwrites the trailing XXXXXX in place, so the template must be a writable array.
  char tmpl[] = "/tmp/quorvane-pbip-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Folders made unreadable by a test must become removable again.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Folders are made accessible to the owner again before removal; symlinked folders are left
    // alone so nothing outside the tree changes, and errors go to ec so the destructor never
    // throws.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, ec);
  }
  fs::remove_all(path_, ec);
}

void put_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // A failed open also leaves the stream failed, so this catches a path that cannot be opened as
  // well as a short write.
  if (!out) {
    std::fprintf(stderr, "put_file: cannot write %s\n", path.c_str());
    std::abort();
  }
}

void write_project(const fs::path& root, const ProjectFiles& files) {
  // std::map iterates in path order, so files are written in that order.
  for (const auto& [relative, content] : files) put_file(root / relative, content);
}

ProjectFiles small_project() {
  ProjectFiles files;
  files["Sales.Report/report.pbir"] = R"({
  "version": "1.0",
  "id": "6f1c2a3b-0000-4000-8000-00000000aaaa",
  "theme": {"name": "Corporate", "colors": ["#112233", "#445566"]},
  "pages": [
    {"name": "p1", "displayName": "Overview", "title": "Sales overview", "ordinal": 0},
    {"name": "p2", "displayName": "Details", "title": "Sales details", "ordinal": 1}
  ],
  "visuals": [
    {"id": "v1", "title": "Revenue", "type": "card", "pageId": "0b7e9c1d-1111-4111-8111-00000000bbbb"},
    {"id": "v2", "type": "table", "width": 320.5}
  ],
  "bookmarks": [{"displayName": "Default view", "state": {"filters": []}}]
}
)";
  // This document uses CRLF line endings and the others use LF.
  files["Sales.Report/definition.pbir"] =
      "{\r\n  \"version\": \"4.0\",\r\n  \"datasetReference\": {\"byPath\": {\"path\": "
      "\"../Sales.SemanticModel\"}}\r\n}\r\n";
  files["Sales.SemanticModel/definition/model.tmdl"] =
      "model Model\n\tculture: en-US\n\nref table Sales\nref table Customer\n";
  files["Sales.SemanticModel/definition/tables/Sales.tmdl"] =
      "table Sales\n"
      "\tlineageTag: 11111111-2222-4333-8444-555555555555\n"
      "\n"
      "\tmeasure Total = SUM(Sales[Amount])\n"
      "\t\tformatString: 0.00\n"
      "\n"
      "\tcolumn Amount\n"
      "\t\tdataType: double\n"
      "\t\tsummarizeBy: sum\n"
      "\n"
      "\tcolumn CustomerKey\n"
      "\t\tdataType: int64\n";
  files["Sales.SemanticModel/definition/tables/Customer.tmdl"] =
      "table Customer\n"
      "\n"
      "\tcolumn CustomerKey\n"
      "\t\tdataType: int64\n"
      "\n"
      "\tcolumn Name\n"
      "\t\tdataType: string\n";
  files["Sales.SemanticModel/definition/relationships.tmdl"] =
      "relationship r1\n"
      "\tfromColumn: Sales.CustomerKey\n"
      "\ttoColumn: Customer.CustomerKey\n";
  // Neither scanned: an ignored folder and a file of another kind.
  files["Sales.SemanticModel/.pbi/cache.tmdl"] = "table Cache\n";
  files["Sales.Report/notes.txt"] = "not a project document\n";
  return files;
}

std::optional<fs::path> pbip_versions_dir() {
  const fs::path dir = source_dir().parent_path() / "shared" / "pbip";
  std::error_code ec;
  // Both before and after must be folders; otherwise the result is none.
  if (fs::is_directory(dir / "before", ec) && fs::is_directory(dir / "after", ec)) return dir;
  return std::nullopt;
}

}  // namespace quorvane::testing
