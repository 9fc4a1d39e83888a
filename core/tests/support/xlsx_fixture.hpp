// Test support: the parts of a small workbook package, to be zipped with make_zip after a test
// adds or replaces parts. Sheet i (from 1) is "xl/worksheets/sheet{i}.xml" with sheetId i and
// relationship rId{i}; its XML is the given sheetData content inside a worksheet element.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::testing {

using PartList = std::vector<std::pair<std::string, std::string>>;

struct FixtureSheet {
  std::string name;
  std::string sheet_data;  // the content of <sheetData>, such as <row><c r="A1"><v>1</v></c></row>
};

// [Content_Types].xml, xl/workbook.xml, xl/_rels/workbook.xml.rels and one part per sheet;
// `defined_names` is placed inside <definedNames> when not empty.
PartList xlsx_parts(const std::vector<FixtureSheet>& sheets, std::string_view defined_names = "");

// sheetData content from rows written as text: cells separated by '|', each a number, a text
// (an inline string) or nothing.
std::string sheet_data_of_rows(const std::vector<std::string>& rows);

// Sets (adds or replaces) the part called `name`.
void set_part(PartList& parts, std::string name, std::string bytes);
// Removes the part called `name` if present.
void remove_part(PartList& parts, std::string_view name);

}  // namespace quorvane::testing
