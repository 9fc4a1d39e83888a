/*
 * Builds the parts of a small workbook package as name/bytes pairs and edits such lists before
 * they are zipped. xlsx_parts takes the sheet number i+1 once per sheet and uses it for the
 * sheetId, the relationship id and the part name, so the workbook's r:id and the rels Target
 * always agree. sheet_data_of_rows turns pipe-separated row text into cells, getting each cell
 * reference from addressing::index_to_address.
 */
#include "core/tests/support/xlsx_fixture.hpp"

#include <algorithm>

#include "core/src/addressing.hpp"

namespace quorvane::testing {

PartList xlsx_parts(const std::vector<FixtureSheet>& sheets, std::string_view defined_names) {
  PartList parts;
  // The content-types part is an empty Types element with no Default or Override entries; a test
  // that needs them replaces it through set_part.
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
  // One loop writes both the sheet list and the relationships, so entry i gets one number n
  // everywhere: the second sheet gets sheetId 2, r:id rId2 and Target worksheets/sheet2.xml. Names
  // go into the attribute as given, so they must already be valid attribute text.
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string n = std::to_string(i + 1);
    wb += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" +
            n + ".xml\"/>";
  }
  wb += "</sheets>";
  // defined_names is raw XML placed as given; an empty view leaves the definedNames element out
  // entirely.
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

// Only the first part with a matching name is replaced, and it keeps its place in the list. An
// unknown name is appended at the end, and make_zip writes the parts in list order.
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
  // Every part with this name is removed, including duplicates; an absent name leaves the list
  // unchanged.
  std::erase_if(parts, [&](const auto& p) { return p.first == name; });
}

std::string sheet_data_of_rows(const std::vector<std::string>& rows) {
  std::string xml;
  for (std::uint32_t r = 0; r < rows.size(); ++r) {
    xml += "<row r=\"" + std::to_string(r + 1) + "\">";
    std::string_view rest = rows[r];
    // The loop has no bound and ends only after the piece that follows the last '|'. So "1||x" on
    // the first row gives cells at column indexes 0 and 2, and the empty middle piece writes
    // nothing.
    for (std::uint32_t c = 0;; ++c) {
      const std::size_t bar = rest.find('|');
      const std::string_view cell = rest.substr(0, bar);
      if (!cell.empty()) {
        const std::string ref = addressing::index_to_address(r, c);
        // A cell made only of digits, '.' and '-', such as "-1.5" or "3", is written as a <v>
        // value. Any other cell becomes an inline string inserted without escaping.
        const bool number = cell.find_first_not_of("0123456789.-") == std::string_view::npos;
        xml += number ? "<c r=\"" + ref + "\"><v>" + std::string(cell) + "</v></c>"
                      : "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + std::string(cell) + "</t></is></c>";
      }
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
    xml += "</row>";
  }
  return xml;
}

}  // namespace quorvane::testing
