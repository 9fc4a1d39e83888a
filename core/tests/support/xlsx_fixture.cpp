#include "core/tests/support/xlsx_fixture.hpp"

#include <algorithm>

namespace quorvane::testing {

PartList xlsx_parts(const std::vector<FixtureSheet>& sheets, std::string_view defined_names) {
  PartList parts;
  parts.emplace_back("[Content_Types].xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
  std::string wb =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<workbook "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
  std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string n = std::to_string(i + 1);
    wb += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" +
            n + ".xml\"/>";
  }
  wb += "</sheets>";
  if (!defined_names.empty()) wb += "<definedNames>" + std::string(defined_names) + "</definedNames>";
  wb += "</workbook>";
  rels += "</Relationships>";
  parts.emplace_back("xl/workbook.xml", wb);
  parts.emplace_back("xl/_rels/workbook.xml.rels", rels);
  for (std::size_t i = 0; i < sheets.size(); ++i)
    parts.emplace_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet "
                       "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData>" +
                           sheets[i].sheet_data + "</sheetData></worksheet>");
  return parts;
}

void set_part(PartList& parts, std::string name, std::string bytes) {
  for (auto& [n, b] : parts) {
    if (n == name) {
      b = std::move(bytes);
      return;
    }
  }
  parts.emplace_back(std::move(name), std::move(bytes));
}

void remove_part(PartList& parts, std::string_view name) {
  std::erase_if(parts, [&](const auto& p) { return p.first == name; });
}

}  // namespace quorvane::testing
