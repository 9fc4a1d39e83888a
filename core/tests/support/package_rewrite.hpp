// Test support: real packages changed in code. A package is read into its parts, one change is
// made (a query renamed inside its DataMashup, a cell's value edited, a chart part dropped, a
// measure's expression changed) and the parts are zipped again, so that a test can check that a
// diff reports exactly that change. Each change returns none when the package offers nothing to
// change that way.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/tests/support/zip_writer.hpp"

namespace quorvane::testing {

// Every entry of the archive in its order; none when it is no readable ZIP archive.
std::optional<std::vector<ZipPart>> read_parts(const std::filesystem::path& path);

struct RenamedQuery {
  std::string from;  // "Section1/Name"
  std::string to;
};

// Renames a top-level query that no other text of its section mentions (so nothing else changes),
// in its section document and in the metadata paths, in the DataMashup entry of a Power BI file or
// the customXml item of a workbook.
std::optional<RenamedQuery> rename_a_query(std::vector<ZipPart>& parts);

struct EditedCell {
  std::string part;       // the worksheet part
  std::string address;    // A1 form, as the cell's r attribute gives it
  std::uint32_t row = 0;  // zero-based
  std::uint32_t col = 0;
};

// Adds 1 to the first plain number cell (no type, no formula) of the first worksheet part that has one.
std::optional<EditedCell> edit_a_cell(std::vector<ZipPart>& parts);

// Drops the first chart part (xl/charts/chartN.xml); the drawing that pointed at it stays.
std::optional<std::string> remove_a_chart(std::vector<ZipPart>& parts);

// Prefixes "1 + " to the first measure expression of a UTF-16LE DataModelSchema; returns the
// measure's name.
std::optional<std::string> change_a_measure(std::vector<ZipPart>& parts);

}  // namespace quorvane::testing
