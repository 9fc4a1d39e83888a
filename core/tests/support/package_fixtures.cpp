/*
 * Builds spreadsheet package contents in memory for tests. workbook_parts lists the parts of a
 * minimal workbook with one worksheet per name, and workbook_parts_with_mashup adds a customXml
 * part. That part holds a base64 stream from make_data_mashup, which frames a make_zip package, a
 * permission XML and a metadata XML with one item per query. Each framed block is preceded by its
 * length as a little-endian 32-bit word. Names, groups and the section text are inserted as given.
 */
#include "core/tests/support/package_fixtures.hpp"

#include <cstdint>

namespace quorvane::testing {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
  // Lowest byte first: 258 becomes the bytes 02 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string base64_encode(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // The loop takes only whole groups of three bytes; empty input yields an empty string.
  for (; i + 2 < bytes.size(); i += 3) {
    // Each char is cast to an unsigned byte before shifting, so a byte with its top bit set cannot
    // sign-extend into the other bits.
    const std::uint32_t v = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                            (static_cast<std::uint8_t>(bytes[i + 1]) << 8) | static_cast<std::uint8_t>(bytes[i + 2]);
    // Four 6-bit groups from the top down: "Man" gives 0x4D616E and the text "TWFu".
    for (int k = 3; k >= 0; --k) out.push_back(kAlphabet[(v >> (6 * k)) & 63]);
  }
  // rest is 0, 1 or 2. One leftover byte "M" gives "TQ==", and two bytes "Ma" give "TWE=".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string make_data_mashup(const std::string& section, const std::vector<FixtureQuery>& queries) {
  const std::string inner = make_zip({
      {"[Content_Types].xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?><Types/>"},
      {"Config/Package.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?><Package><Version>2.0.0.0</Version></Package>"},
      {"Formulas/Section1.m", section},
  });
  const std::string permissions =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><PermissionList><FirewallEnabled>true</FirewallEnabled>"
      "</PermissionList>";
  std::string metadata = "<?xml version=\"1.0\" encoding=\"utf-8\"?><LocalPackageMetadataFile><Items>";
  for (const FixtureQuery& q : queries) {
    metadata += "<Item><ItemLocation><ItemType>Formula</ItemType><ItemPath>Section1/" + q.name +
                "</ItemPath></ItemLocation><StableEntries>";
    // Each of the two load flags is written as 1 or 0 after the fixed value prefix.
    metadata += std::string("<Entry Type=\"FillEnabled\" Value=\"l") + (q.load_to_sheet ? "1" : "0") + "\"/>";
    metadata +=
        std::string("<Entry Type=\"FillToDataModelEnabled\" Value=\"l") + (q.load_to_model ? "1" : "0") + "\"/>";
    // Queries with no group get no group entry at all.
    if (!q.group.empty()) metadata += "<Entry Type=\"QueryGroupPath\" Value=\"s" + q.group + "\"/>";
    metadata += "</StableEntries></Item>";
  }
  metadata += "</Items></LocalPackageMetadataFile>";

  std::string stream;
  // Layout: a zero word, then length and bytes for each of the three blocks in order, then a
  // closing zero word.
  put_u32(stream, 0);
  // The cast makes all three pointers const std::string*, which the braced list needs to deduce
  // one element type.
  for (const std::string* block : {&inner, &permissions, static_cast<const std::string*>(&metadata)}) {
    put_u32(stream, static_cast<std::uint32_t>(block->size()));
    stream += *block;
  }
  put_u32(stream, 0);  // no permission bindings
  return stream;
}

// Sheets are numbered from 1 in name order: name i + 1 gets sheetN.xml, sheetId N, relationship
// rIdN and a single cell A1 holding N, so names {"A", "B"} give sheet2.xml with A1 = 2. The root
// relationship rId1 lives in its own part, so it does not clash with the workbook's rId1.
std::vector<ZipPart> workbook_parts(const std::vector<std::string>& sheet_names) {
  std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
  std::string sheets, rels;
  std::vector<ZipPart> worksheets;
  for (std::size_t i = 0; i < sheet_names.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    types += "<Override PartName=\"/xl/worksheets/sheet" + n +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    sheets += "<sheet name=\"" + sheet_names[i] + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" +
            n + ".xml\"/>";
    worksheets.push_back({"xl/worksheets/sheet" + n + ".xml",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                          "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                          "<sheetData><row r=\"1\"><c r=\"A1\"><v>" +
                              n + "</v></c></row></sheetData></worksheet>"});
  }
  types += "</Types>";
  // The fixed parts come first, and the worksheets are appended after them in name order.
  std::vector<ZipPart> parts = {
      {"[Content_Types].xml", types},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
       "Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>" +
           sheets + "</sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           rels + "</Relationships>"},
  };
  parts.insert(parts.end(), worksheets.begin(), worksheets.end());
  return parts;
}

std::vector<ZipPart> workbook_parts_with_mashup(const std::vector<std::string>& sheet_names,
                                                const std::string& stream) {
  std::vector<ZipPart> parts = workbook_parts(sheet_names);
  // The content types get no override for this part; only their default for the xml extension
  // covers it.
  parts.push_back({"customXml/item1.xml",
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?><DataMashup "
                   "xmlns=\"http://schemas.microsoft.com/DataMashup\">" +
                       base64_encode(stream) + "</DataMashup>"});
  return parts;
}

}  // namespace quorvane::testing
