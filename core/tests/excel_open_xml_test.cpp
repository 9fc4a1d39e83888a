/*
 * Tests the Open XML workbook reader end to end. Each test builds a package as a list of named
 * parts, zips it in memory and opens it through ZipContainer. It then checks the resulting sheets,
 * cells, defined names, charts, VBA modules and data-mashup item, or the exact display text of the
 * error. Most tests start from the parts xlsx_parts returns and edit them with set_part and
 * remove_part, so each case differs from a working package in one place. Texts are compared
 * through the StringPool that interned them, so each Workbook is read with the pool it is checked
 * against.
 */
#include "core/src/excel_open_xml.hpp"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

#include "core/tests/support/vba_fixture.hpp"
#include "core/tests/support/xlsx_fixture.hpp"
#include "core/tests/support/zip_writer.hpp"

namespace quorvane::excel_open_xml {
namespace {

using testing::FixtureSheet;
using testing::PartList;
using testing::remove_part;
using testing::set_part;
using testing::xlsx_parts;

// Zips the parts with the test writer and opens the archive from a byte copy of that zip, under
// the given limits. Limits are default-constructed when the caller passes none.
ZipContainer container_of(const PartList& parts, ContainerLimits limits = {}) {
  std::string zip = testing::make_zip(parts);
  // The vector copies the zip's bytes, so the local string may go away once the container is
  // opened.
  auto c = ZipContainer::open_with_limits(
      std::vector<std::byte>(reinterpret_cast<const std::byte*>(zip.data()),
                             reinterpret_cast<const std::byte*>(zip.data()) + zip.size()),
      limits);
  // ADD_FAILURE records the container error's display text without stopping the test at this
  // point.
  if (!c) ADD_FAILURE() << c.error().display();
  return std::move(*c);
}

// Keeps a workbook together with the pool its StringIds were interned into, since an id only means
// something against that pool.
struct Opened {
  StringPool pool;
  // Starts as an error so an Opened can be default-constructed; open assigns the real result.
  std::expected<Workbook, PackageError> wb = std::unexpected(PackageError::WorkbookXmlMissing{});
  // Returns "opened" on success, so a test comparing against an expected error text fails with a
  // readable value instead of a crash.
  std::string error() const { return wb ? "opened" : wb.error().display(); }
  // Copies the pool's view into a std::string so results can be compared and concatenated freely.
  std::string text(StringId id) const { return std::string(pool.resolve(id)); }
};

// The container is local and destroyed when open returns, so everything a test reads afterwards
// comes from wb and the pool alone.
std::unique_ptr<Opened> open(const PartList& parts, ContainerLimits limits = {}) {
  auto o = std::make_unique<Opened>();
  ZipContainer c = container_of(parts, limits);
  o->wb = open_workbook_from_container(c, o->pool);
  return o;
}

// Wraps base64 text in a DataMashup root with an XML declaration, the shape of the customXml items
// the mashup reader is given.
std::string mashup_item(std::string_view base64) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><DataMashup xmlns=\"http://schemas.microsoft.com/DataMashup\">" +
         std::string(base64) + "</DataMashup>";
}

// A one-row sheetData body holding the number 1 in A1, used where a sheet only needs to exist and
// hold one cell.
constexpr std::string_view kCell = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";

// The second sheet's name has a space, one defined name is sheet-scoped, one has blanks around its
// reference, and one is a prefixed empty element.
TEST(WorkbookOpener, SheetsCellsAndDefinedNames) {
  PartList parts = xlsx_parts(
      {{"Sheet1", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><f>A1&amp;\"x\"</f><v>2</v></c></row>"},
       {"Q1 Data", "<row r=\"3\"><c r=\"C3\" t=\"s\"><v>1</v></c></row>"}},
      "<definedName name=\"Total\" localSheetId=\"1\">Sheet2!$A$1</definedName>"
      "<definedName name=\"Raw\">  'A&amp;B'!$A$1\n</definedName>"
      "<x:definedName name=\"Empty\"/>");
  // Shared string 0 is "hello" and 1 is "world"; A1 of Sheet1 and C3 of the second sheet index
  // them.
  set_part(parts, "xl/sharedStrings.xml", "<sst><si><t>hello</t></si><si><t>world</t></si></sst>");
  auto o = open(parts);
  ASSERT_TRUE(o->wb) << o->error();
  const Workbook& wb = *o->wb;
  ASSERT_EQ(wb.sheets.size(), 2u);
  EXPECT_EQ(o->text(wb.sheets[0].name), "Sheet1");
  EXPECT_EQ(wb.sheets[1].sheet_id, 2u);
  EXPECT_EQ(wb.sheets[0].kind, SheetKind::Worksheet);
  // grid.get takes zero-based row then column, so (0, 0) is A1 and (0, 1) is B1.
  const Cell* a1 = wb.sheets[0].grid.get(0, 0);
  ASSERT_NE(a1, nullptr);
  // A1 is typed "s" with value 0, so its value is the id of shared string 0, "hello".
  EXPECT_EQ(o->text(a1->value()->as_id()), "hello");
  // The formula text is read with its entity decoded: "&amp;" in the part becomes "&".
  EXPECT_EQ(o->text(*wb.sheets[0].grid.get(0, 1)->formula()), "A1&\"x\"");
  // The second sheet's only row is row 3, and the grid's row count reaches that row, so nrows is
  // 3.
  EXPECT_EQ(wb.sheets[1].grid.nrows, 3u);

  ASSERT_EQ(wb.named_ranges.size(), 3u);
  // localSheetId 1 is a zero-based index into the sheet list, so the name is scoped to "Q1 Data".
  // The stored name is qualified with that sheet name quoted, since it contains a space.
  EXPECT_EQ(o->text(wb.named_ranges[0].name), "'Q1 Data'!Total");
  EXPECT_EQ(o->text(*wb.named_ranges[0].scope), "Q1 Data");
  EXPECT_EQ(o->text(wb.named_ranges[0].refers_to), "Sheet2!$A$1");
  // A defined name without localSheetId has no scope.
  EXPECT_FALSE(wb.named_ranges[1].scope);
  // The blanks and line feed around the reference are dropped and "&amp;" decoded, leaving the
  // quoted sheet name as the file means it.
  EXPECT_EQ(o->text(wb.named_ranges[1].refers_to), "'A&B'!$A$1");
  // The prefixed, self-closing definedName still yields a range, with an empty reference text.
  EXPECT_EQ(o->text(wb.named_ranges[2].name), "Empty");
  EXPECT_EQ(o->text(wb.named_ranges[2].refers_to), "");
  // Shared strings first, then defined names (scope, name, reference), then sheet names.
  EXPECT_LT(wb.named_ranges[0].name, wb.sheets[0].name);
  // Ids grow in interning order: the shared string "hello" is interned before any defined name.
  EXPECT_LT(a1->value()->as_id(), wb.named_ranges[0].name);
}

// A reference reads as the text the file means, whatever the spelling of its characters: each
// spelling of a case reads as one text, so two programs' files compare equal.
TEST(WorkbookOpener, DefinedNameReferencesAreDecoded) {
  // One meaning of a reference and the several ways a file may spell it inside the definedName
  // element.
  struct Case {
    std::string meant;
    std::vector<std::string> spellings;  // contents of the definedName element
  };
  // Spellings cover named and numeric character references, CDATA sections, comments inside the
  // text, and a numeric reference padded with leading zeros.
  const Case cases[] = {
      {"'My Data'!$A$1", {"'My Data'!$A$1", "&apos;My Data&apos;!$A$1", "&#39;My Data&#x27;!$A$1"}},
      {"'R&D'!$B$2:$B$9", {"'R&amp;D'!$B$2:$B$9", "&apos;R&#38;D&apos;!$B$2:$B$9"}},
      {"IF(A1<>\"x\",1,0)", {"IF(A1&lt;&gt;\"x\",1,0)", "IF(A1&lt;>&quot;x&quot;,1,0)",
                              "<![CDATA[IF(A1<>\"x\",1,0)]]>", "IF(A1<!-- note -->&lt;&gt;\"x\",1,0)"}},
      {"'Caf\xC3\xA9'!$A$1", {"'Caf\xC3\xA9'!$A$1", "'Caf&#233;'!$A$1", "'Caf&#xE9;'!$A$1", "'Caf&#x00000E9;'!$A$1"}},
      // Blanks around the text are dropped once it is decoded, a line feed inside it kept.
      {"SUM(A1,\nA2)", {" SUM(A1,\nA2) ", "&#32;SUM(A1,&#10;A2)&#9;", "SUM(A1,\r\nA2)"}},
  };
  // One pool serves every open here, so the reader interning the same text returns the same id
  // that intern gave for the meant text. Id equality then means text equality.
  StringPool pool;
  for (const Case& c : cases) {
    const StringId meant = pool.intern(c.meant);
    for (const std::string& spelling : c.spellings) {
      // A fresh one-sheet package per spelling, with the spelling as the only defined name's
      // content.
      ZipContainer zip =
          container_of(xlsx_parts({{"Sheet1", std::string(kCell)}},
                                  "<definedName name=\"N\">" + spelling + "</definedName>"));
      auto wb = open_workbook_from_container(zip, pool);
      ASSERT_TRUE(wb) << spelling << ": " << wb.error().display();
      ASSERT_EQ(wb->named_ranges.size(), 1u);
      // On a mismatch the message shows the spelling and the text it was actually read as.
      EXPECT_EQ(wb->named_ranges[0].refers_to, meant) << spelling << " read as " << pool.resolve(wb->named_ranges[0].refers_to);
    }
  }
  // An entity of the document's own, which no package declares, is refused as in a cell.
  PartList parts = xlsx_parts({{"Sheet1", std::string(kCell)}});
  // The internal DOCTYPE declares an entity named own, and the reference uses it; the open must
  // fail instead of expanding it.
  set_part(parts, "xl/workbook.xml",
           "<!DOCTYPE w [<!ENTITY own \"x\">]><w><sheets><sheet name=\"Sheet1\" sheetId=\"1\"/></sheets>"
           "<definedName name=\"N\">A&own;</definedName></w>");
  // The whole display text is pinned, including the line and column the XML reader reports.
  EXPECT_EQ(open(parts)->error(),
            "[GWEAVE_PKG_004] invalid XML in 'xl/workbook.xml' at line 1, column 109: Error while escaping character at "
            "range 1..6: Unrecognized escape symbol: own. Suggestion: re-save the file in Excel.");
}

// Checks how the reader finds a worksheet part: through an absolute or relative relationship
// target, or by fallback when no target is given.
TEST(WorkbookOpener, WorksheetPaths) {
  // The Type given to each worksheet relationship in the cases below.
  constexpr std::string_view rel_type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
  struct Case {
    const char* what;
    std::string sheets;  // <sheet> elements
    std::string rels;    // Relationship elements, or "-" for no relationships part
    std::string part;    // where the single populated worksheet lives
  } cases[] = {
      {"absolute target", "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>",
       "<Relationship Id=\"rId1\" Type=\"" + std::string(rel_type) + "\" Target=\"/xl/worksheets/data.xml\"/>",
       "xl/worksheets/data.xml"},
      {"relative target", "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>",
       "<Relationship Id=\"rId1\" Type=\"" + std::string(rel_type) + "\" Target=\"worksheets/data.xml\"/>",
       "xl/worksheets/data.xml"},
      {"no relationships part", "<sheet name=\"S\" sheetId=\"7\" r:id=\"rId1\"/>", "-", "xl/worksheets/sheet7.xml"},
      {"position without sheetId",
       "<sheet name=\"A\" sheetId=\"1\"/><sheet name=\"B\" sheetId=\"2\"/><sheet name=\"C\" sheetId=\"x\"/>", "",
       "xl/worksheets/sheet3.xml"},
  };
  // Each case is built from scratch, since the cases differ in the workbook part itself.
  for (const Case& c : cases) {
    PartList parts;
    // The sheetView carries a name attribute but sits outside sheets; it must not add a sheet.
    parts.emplace_back("xl/workbook.xml", "<workbook xmlns:r=\"r\"><sheets>" + c.sheets +
                                              "</sheets><sheetView name=\"not a sheet\"/></workbook>");
    // "-" leaves out the relationships part altogether, so only the fallback path can locate the
    // sheet.
    if (c.rels != "-")
      parts.emplace_back("xl/_rels/workbook.xml.rels", "<Relationships>" + c.rels + "</Relationships>");
    // Empty sheet1 and sheet2 parts exist so that, in the position case, sheets A and B resolve
    // and open; only the case's own part holds a cell.
    for (int i = 1; i <= 2; ++i) set_part(parts, "xl/worksheets/sheet" + std::to_string(i) + ".xml", "<worksheet/>");
    // set_part replaces the part if it already exists, so a case pointing at sheet1 or sheet2 gets
    // the populated version.
    set_part(parts, c.part, "<worksheet><sheetData>" + std::string(kCell) + "</sheetData></worksheet>");
    auto o = open(parts);
    ASSERT_TRUE(o->wb) << c.what << ": " << o->error();
    // The last sheet is the one each case targets; one cell shows the populated part was read, not
    // an empty fallback.
    EXPECT_EQ(o->wb->sheets.back().grid.cell_count(), 1u) << c.what;
  }
}

TEST(WorkbookOpener, NonWorksheetSheetsResolveThroughTheirOwnRelationship) {
  // The chart sheet's sheetId is 2, and sheet2.xml belongs to another worksheet: falling back to
  // it would read that sheet's cells twice. The macro and dialog sheets' fallbacks do not exist.
  PartList parts;
  // Sheet order is Data, Chart1, Macro1, Dialog1, More, with sheetIds 1, 2, 5, 6, 3.
  parts.emplace_back(
      "xl/workbook.xml",
      "<workbook xmlns:r=\"r\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
      "<sheet name=\"Chart1\" sheetId=\"2\" r:id=\"rId2\"/><sheet name=\"Macro1\" sheetId=\"5\" r:id=\"rId3\"/>"
      "<sheet name=\"Dialog1\" sheetId=\"6\" r:id=\"rId4\"/><sheet name=\"More\" sheetId=\"3\" r:id=\"rId5\"/>"
      "</sheets></workbook>");
  // The relationship Types end in worksheet, chartsheet, xlMacrosheet and dialogsheet, and the
  // expected kinds below follow these Types. Only rId5 points at sheet2.xml.
  parts.emplace_back(
      "xl/_rels/workbook.xml.rels",
      "<Relationships>"
      "<Relationship Id=\"rId1\" Type=\"http://x/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"http://x/relationships/chartsheet\" Target=\"chartsheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId3\" Type=\"http://x/2006/relationships/xlMacrosheet\" Target=\"macrosheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId4\" Type=\"http://x/relationships/dialogsheet\" Target=\"dialogsheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId5\" Type=\"http://x/relationships/worksheet\" Target=\"worksheets/sheet2.xml\"/>"
      "</Relationships>");
  // Data's part holds A1.
  parts.emplace_back("xl/worksheets/sheet1.xml",
                     "<worksheet><sheetData>" + std::string(kCell) + "</sheetData></worksheet>");
  // More's part holds B2, inside a row written without an r attribute.
  parts.emplace_back("xl/worksheets/sheet2.xml",
                     "<worksheet><sheetData><row><c r=\"B2\"><v>2</v></c></row></sheetData></worksheet>");
  // The chart sheet's part exists, while the macro and dialog sheets' targets do not, yet the open
  // must still succeed.
  parts.emplace_back("xl/chartsheets/sheet1.xml", "<chartsheet/>");
  auto o = open(parts);
  ASSERT_TRUE(o->wb) << o->error();
  const auto& sheets = o->wb->sheets;
  ASSERT_EQ(sheets.size(), 5u);
  // A dialog sheet is reported as Other.
  SheetKind kinds[] = {SheetKind::Worksheet, SheetKind::Chart, SheetKind::Macro, SheetKind::Other,
                       SheetKind::Worksheet};
  // Only the two worksheets hold cells; Chart1 reading 0 cells shows sheet2.xml was not taken as
  // its part.
  std::uint64_t cells[] = {1, 0, 0, 0, 1};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(sheets[i].kind, kinds[i]) << i;
    EXPECT_EQ(sheets[i].grid.cell_count(), cells[i]) << i;
  }
  // A chart sheet's grid is empty in height as well as in cell count.
  EXPECT_EQ(sheets[1].grid.nrows, 0u);
  EXPECT_EQ(o->text(sheets[2].name), "Macro1");
}

// Each case is a broken package and the exact display text its open must give.
TEST(WorkbookOpener, Errors) {
  // The base has two sheets, so there is a second worksheet part to remove or overfill.
  const PartList base = xlsx_parts({{"Sheet1", std::string(kCell)}, {"Sheet2", std::string(kCell)}});
  struct Case {
    const char* what;
    PartList parts;
    std::string expected;
    ContainerLimits limits = {};
  };
  std::vector<Case> cases;
  // A copy of base with one part added or replaced; base itself stays untouched for later cases.
  auto with = [&](std::string name, std::string bytes) {
    PartList p = base;
    set_part(p, std::move(name), std::move(bytes));
    return p;
  };
  // A copy of base with one part removed.
  auto without = [&](std::string_view name) {
    PartList p = base;
    remove_part(p, name);
    return p;
  };
  {
    // With no workbook part the error names the missing part.
    PartList p = without("xl/workbook.xml");
    cases.push_back(
        {"no workbook", p,
         "[GWEAVE_PKG_003] missing required part: xl/workbook.xml. Suggestion: the workbook may be corrupt; "
         "re-save the file in Excel."});
    // Adding a workbook.bin to the same parts makes the error name the binary format instead of
    // the missing XML part.
    p.emplace_back("xl/workbook.bin", "binary");
    cases.push_back({"xlsb", p,
                     "[GWEAVE_PKG_009] unsupported format: XLSB detected (xl/workbook.bin present): a binary "
                     "workbook, which is not read. Suggestion: open it in Excel, save it as .xlsx (or .xlsm to keep "
                     "its macros) and compare that copy."});
  }
  // A worksheet the workbook's relationships name must exist; its absence is an error, not an
  // empty sheet.
  cases.push_back({"missing worksheet", without("xl/worksheets/sheet2.xml"),
                   "[GWEAVE_PKG_003] missing required part: xl/worksheets/sheet2.xml. Suggestion: the workbook may be "
                   "corrupt; re-save the file in Excel."});
  cases.push_back({"malformed workbook", with("xl/workbook.xml", "<workbook>\n<sheets></workbook>"),
                   "[GWEAVE_PKG_004] invalid XML in 'xl/workbook.xml' at line 2, column 11: mismatched tag. "
                   "Suggestion: re-save the file in Excel."});
  // A definedName without a name attribute is refused with the element's position.
  cases.push_back(
      {"definedName without name",
       with("xl/workbook.xml", "<workbook><definedNames>\n<definedName>A1</definedName></definedNames></workbook>"),
       "[GWEAVE_PKG_004] invalid XML in 'xl/workbook.xml' at line 2, column 14: definedName missing "
       "required 'name' attribute. Suggestion: re-save the file in Excel."});
  // With one sheet, localSheetId 1 is past the last zero-based index, so the name is refused and
  // the sheet count is shown.
  cases.push_back(
      {"localSheetId out of bounds",
       with("xl/workbook.xml",
            "<workbook><sheets><sheet name=\"S\" sheetId=\"1\"/></sheets><definedNames><definedName name=\"T\" "
            "localSheetId=\"1\">x</definedName></definedNames></workbook>"),
       "[GWEAVE_PKG_004] invalid XML in 'xl/workbook.xml' at line 1, column 110: definedName localSheetId 1 "
       "out of bounds (sheets=1). Suggestion: re-save the file in Excel."});
  // The cell sits directly under sheetData, without a row, and indexes shared string 4 while the
  // base has no such string.
  cases.push_back({"shared string out of bounds",
                   with("xl/worksheets/sheet1.xml",
                        "<worksheet><sheetData><c r=\"A1\" t=\"s\"><v>4</v></c></sheetData></worksheet>"),
                   "[GWEAVE_PKG_009] unsupported format: shared string index 4 out of bounds while parsing "
                   "xl/worksheets/sheet1.xml. Suggestion: verify the workbook is a standard .xlsx saved by Excel."});
  // A cell or row past the worksheet grid is no spreadsheet's.
  for (const auto& [xml, address] :
       {std::pair<std::string, std::string>{"<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>", "XFE1"},
        {"<row r=\"1048577\"><c r=\"A1048577\"><v>1</v></c></row>", "row 1048577"},
        {"<c r=\"A1048577\"><v>1</v></c>", "A1048577"}}) {
    cases.push_back({"past the grid",
                     with("xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + xml + "</sheetData></worksheet>"),
                     "[GWEAVE_PKG_009] unsupported format: invalid cell address '" + address +
                         "' in xl/worksheets/sheet1.xml. Suggestion: verify the workbook is a standard .xlsx saved by "
                         "Excel."});
  }
  // A relationships part cut off inside an element reports "no element found" at its end, column
  // 30.
  cases.push_back(
      {"malformed workbook rels", with("xl/_rels/workbook.xml.rels", "<Relationships><Relationship>"),
       "[GWEAVE_PKG_004] invalid XML in 'xl/_rels/workbook.xml.rels' at line 1, column 30: no element found. "
       "Suggestion: re-save the file in Excel."});
  // The second ContainerLimits field is the per-part size limit, 200 bytes here, so a 300-byte
  // shared strings part is refused by the container itself.
  cases.push_back({"shared strings over the part limit", with("xl/sharedStrings.xml", std::string(300, ' ')),
                   "[GWEAVE_CTR_006] part 'xl/sharedStrings.xml' is too large: 300 bytes (limit: 200 bytes). "
                   "Suggestion: the file may be a ZIP bomb; the limits are fixed, so a genuine file this large cannot "
                   "be compared (split its data into smaller files).",
                   ContainerLimits{100, 200, 100000}});
  {
    // The part is 11 + 1000 + 12 = 1023 bytes against an 800-byte limit. Unlike shared strings,
    // this error is wrapped in a failed-to-read-part error naming the worksheet.
    PartList p = with("xl/worksheets/sheet2.xml", "<worksheet>" + std::string(1000, ' ') + "</worksheet>");
    cases.push_back({"worksheet over the part limit", p,
                     "[GWEAVE_PKG_008] failed to read part 'xl/worksheets/sheet2.xml': [GWEAVE_CTR_006] part "
                     "'xl/worksheets/sheet2.xml' is too large: 1023 bytes (limit: 800 bytes). Suggestion: the file "
                     "may be a ZIP bomb; the limits are fixed, so a genuine file this large cannot be compared (split "
                     "its data into smaller files).",
                     ContainerLimits{100, 800, 100000}});
  }
  {
    PartList p = with("xl/worksheets/_rels/sheet1.xml.rels", "<Relationships>\n<Relationship Id='a' Id='b'/>");
    // The case stores a copy of p, so the edits that follow do not change this case.
    cases.push_back({"malformed sheet relationships", p,
                     "[GWEAVE_PKG_004] invalid XML in 'xl/worksheets/_rels/sheet1.xml.rels' at line 2, column 22: "
                     "duplicate attribute. Suggestion: re-save the file in Excel."});
    // From here each step repairs the previous fault and breaks the next part in the chain: sheet
    // relationships, then the drawing, then the drawing's relationships.
    set_part(p, "xl/worksheets/_rels/sheet1.xml.rels",
             "<Relationships><Relationship Id='d' Type='x/drawing' Target='../drawings/d.xml'/></Relationships>");
    // The chart element is not closed, so the closing wsDr tag mismatches at column 25.
    set_part(p, "xl/drawings/d.xml", "<wsDr><chart r:id='c'></wsDr>");
    cases.push_back({"malformed drawing", p,
                     "[GWEAVE_PKG_004] invalid XML in 'xl/drawings/d.xml' at line 1, column 25: mismatched tag. "
                     "Suggestion: re-save the file in Excel."});
    set_part(p, "xl/drawings/d.xml", "<wsDr><chart r:id='c'/></wsDr>");
    set_part(p, "xl/drawings/_rels/d.xml.rels", "<Relationships>\n\n<x>");
    cases.push_back({"malformed drawing relationships", p,
                     "[GWEAVE_PKG_004] invalid XML in 'xl/drawings/_rels/d.xml.rels' at line 3, column 4: no element "
                     "found. Suggestion: re-save the file in Excel."});
  }
  // Each case opens with its own limits, defaulting to ContainerLimits{} where the case gives
  // none.
  for (const Case& c : cases) EXPECT_EQ(open(c.parts, c.limits)->error(), c.expected) << c.what;
}

// A part cut short (a crashed writer, an interrupted copy) is refused with the invalid-XML error
// naming it, whichever part it is and wherever the cut falls, and never reads as a smaller sheet
// or string table. The styles part is not read, so its cut changes nothing.
TEST(WorkbookOpener, CutPartsAreInvalidXml) {
  // Sheet1 holds two shared-string cells and Sheet2 one number, so a shortened string table or
  // sheet would show in the counts.
  PartList base = xlsx_parts(
      {{"Sheet1",
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row><row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c></row>"},
       {"Sheet2", ""}});
  // Sheet2 links a drawing, which makes the drawing, its relationships and the chart part of what
  // is read.
  set_part(base, "xl/worksheets/sheet2.xml",
           "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData><drawing r:id=\"d\"/>"
           "</worksheet>");
  // The trailing line feed makes the "root not closed" cut end before the closing sst tag, not
  // inside the line feed.
  set_part(base, "xl/sharedStrings.xml", "<sst count=\"2\"><si><t>a</t></si><si><t>b</t></si></sst>\n");
  set_part(base, "xl/styles.xml", "<styleSheet><fonts><font/></fonts><cellXfs><xf/></cellXfs></styleSheet>");
  // Besides the drawing, the sheet has a hyperlink relationship.
  set_part(base, "xl/worksheets/_rels/sheet2.xml.rels",
           "<Relationships><Relationship Id=\"d\" Type=\"x/drawing\" Target=\"../drawings/d.xml\"/>"
           "<Relationship Id=\"h\" Type=\"x/hyperlink\" Target=\"http://h\"/></Relationships>");
  // The chart element is nested inside another element, and a second element follows it.
  set_part(base, "xl/drawings/d.xml", "<wsDr><a><chart r:id=\"c\"/></a><b/></wsDr>");
  // The drawing's relationships name chart c and an unused target e.
  set_part(base, "xl/drawings/_rels/d.xml.rels",
           "<Relationships><Relationship Id=\"c\" Target=\"../charts/c.xml\"/><Relationship Id=\"e\" "
           "Target=\"e\"/></Relationships>");
  set_part(base, "xl/charts/c.xml", "<chartSpace><barChart/><f>S!A1</f></chartSpace>");
  // A mashup item is added so that a cut customXml part can be checked through the mashup reader.
  set_part(base, "customXml/item1.xml", mashup_item("AAAAAAAAAAAAAAAAAAAAAAAAAAA="));
  // Returns the workbook's error if opening fails, else the mashup reader's error, else a summary
  // of sheets, first-sheet cells and charts.
  const auto outcome = [](const PartList& parts) -> std::string {
    auto o = open(parts);
    if (!o->wb) return o->error();
    // The mashup reader is given its own container built from the same parts.
    ZipContainer zc = container_of(parts);
    if (auto dm = open_data_mashup_from_container(zc); !dm) return dm.error().display();
    return "opened, " + std::to_string(o->wb->sheets.size()) + " sheets, " +
           std::to_string(o->wb->sheets[0].grid.cell_count()) + " cells, " + std::to_string(o->wb->charts.size()) +
           " chart";
  };
  const std::string whole = outcome(base);
  // The uncut package must open fully, or every comparison below would be against a failure.
  ASSERT_EQ(whole, "opened, 2 sheets, 2 cells, 1 chart");

  // A part to cut, and the text that closes the first complete element inside its root.
  struct Part {
    std::string name;
    std::string element_end;  // the end of a complete element inside the root
  };
  // "?>" for the mashup item ends its XML declaration; for the styles part the end of fonts is
  // used.
  const Part parts[] = {
      {"xl/worksheets/sheet1.xml", "</row>"},
      {"xl/sharedStrings.xml", "</si>"},
      {"xl/workbook.xml", "/>"},
      {"xl/_rels/workbook.xml.rels", "/>"},
      {"xl/worksheets/_rels/sheet2.xml.rels", "/>"},
      {"xl/drawings/d.xml", "</a>"},
      {"xl/drawings/_rels/d.xml.rels", "/>"},
      {"xl/charts/c.xml", "/>"},
      {"customXml/item1.xml", "?>"},
      {"xl/styles.xml", "</fonts>"},
  };
  for (const Part& part : parts) {
    const auto it = std::ranges::find(base, part.name, &PartList::value_type::first);
    ASSERT_NE(it, base.end()) << part.name;
    const std::string& bytes = it->second;
    // The index just past the first match. For "<wsDr><a><chart r:id=\"c\"/></a><b/></wsDr>" the
    // first "</a>" starts at 26, so after_element is 30 and the "inside a tag" cut keeps 32
    // characters, ending in "<b".
    const std::size_t after_element = bytes.find(part.element_end) + part.element_end.size();
    // Four cuts: nothing at all, just after the first complete element, just before the last
    // closing tag, and two characters into the next tag.
    const std::pair<const char*, std::string> cuts[] = {
        {"empty", ""},
        {"after an element", bytes.substr(0, after_element)},
        {"root not closed", bytes.substr(0, bytes.rfind("</"))},
        {"inside a tag", bytes.substr(0, after_element + 2)},
    };
    // Each cut replaces one part of a fresh copy of base, so exactly one part is damaged at a
    // time.
    for (const auto& [how, cut] : cuts) {
      PartList p = base;
      set_part(p, part.name, cut);
      const std::string got = outcome(p);
      // The styles part is not read, so any cut of it leaves the outcome as for the whole package.
      if (part.name == "xl/styles.xml") {
        EXPECT_EQ(got, whole) << part.name << ", " << how;
      } else if (part.name.starts_with("customXml/")) {
        // The query part's own reader names its faults with its own codes.
        EXPECT_TRUE(got.starts_with("[GWEAVE_DM_00") && got.ends_with("(in part '" + part.name + "')"))
            << part.name << ", " << how << ": " << got;
      } else if (part.name.starts_with("xl/worksheets/sheet") || part.name == "xl/sharedStrings.xml") {
        // For worksheets and shared strings only the error code, part and "at line" are pinned,
        // not the position.
        EXPECT_TRUE(got.starts_with("[GWEAVE_PKG_004] invalid XML in '" + part.name + "' at line "))
            << part.name << ", " << how << ": " << got;
      } else {
        // The other parts' reader places a cut where the text ends.
        const std::size_t line_start = cut.rfind('\n') == std::string::npos ? 0 : cut.rfind('\n') + 1;
        const std::string at = "[GWEAVE_PKG_004] invalid XML in '" + part.name + "' at line " +
                               std::to_string(1 + std::ranges::count(cut, '\n')) + ", column " +
                               std::to_string(cut.size() - line_start + 1) + ": ";
        EXPECT_TRUE(got.starts_with(at)) << part.name << ", " << how << ": " << got;
      }
    }
  }
}

// A cell's text as the file means it, whether it is a shared string, an inline string or the
// text result of a formula: characters escaped as "_xHHHH_" decoded (malformed escapes and an
// escaped underscore read as written), line ends as an XML reader sees them, white space kept.
TEST(WorkbookOpener, CellTextsAsTheFileMeansThem) {
  // How a text is written in the part and the text it must read as.
  struct Case {
    std::string xml;  // the text as written in the part
    std::string text;
  };
  // Covers "_xHHHH_" escapes in both letter cases, surrogate pairs combined into one character, an
  // escaped NUL, escaped underscores, malformed escapes read as written, and references versus
  // literal carriage returns.
  const Case cases[] = {
      {"ABC_x000D_\r\nDEF", "ABC\r\nDEF"},
      {"a_x0009_b_x000a__x000A_", "a\tb\n\n"},
      {"_x00e9__x00E9_", "\xC3\xA9\xC3\xA9"},
      {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},
      {"_x0000_", std::string(1, '\0')},
      // Escaped underscores keep what follows them as written.
      {"_x005F_x000D_", "_x000D_"},
      {"_x005F_x0000__x005F_x0000_", "_x0000__x0000_"},
      {"__x005F_x0000__", "__x0000__"},
      {"_x005F_", "_"},
      // Not escapes: too short, no hexadecimal digits, a capital X, a lone surrogate.
      {"_ _x _x0 _x00 _x000 _x0000", "_ _x _x0 _x00 _x000 _x0000"},
      {"_x000G_ _X0000_ _x00D_", "_x000G_ _X0000_ _x00D_"},
      {"_xD83D_ _xDE00_", "_xD83D_ _xDE00_"},
      // An escape written with a reference is still an escape; a reference to a carriage return
      // is one, while a carriage return written as it is ends a line.
      {"&#95;x000D_", "\r"},
      {"a&#13;\nb&#xD;", "a\r\nb\r"},
      {"a\r\nb\rc\n\rd", "a\nb\nc\n\nd"},
      {"<![CDATA[x\r\ny]]>", "x\ny"},
      {" ", " "},
      {"\t \n", "\t \n"},
      {"", ""},
  };
  // Case i becomes shared string i and row i + 1, which holds the same text three times: as a
  // shared string in A, an inline string in B and a text formula result in C.
  std::string sst = "<sst>", rows;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string r = std::to_string(i + 1), xml = cases[i].xml;
    // Only the shared string and the formula value carry xml:space="preserve"; the inline string
    // does not, yet its white-space cases expect the same text.
    sst += "<si><t xml:space=\"preserve\">" + xml + "</t></si>";
    rows += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>" + std::to_string(i) + "</v></c><c r=\"B" + r +
            "\" t=\"inlineStr\"><is><t>" + xml + "</t></is></c><c r=\"C" + r + "\" t=\"str\"><f>T(D" + r +
            ")</f><v xml:space=\"preserve\">" + xml + "</v></c></row>";
  }
  // One sheet named Texts holds every case's row.
  PartList parts = xlsx_parts({{"Texts", rows}});
  set_part(parts, "xl/sharedStrings.xml", sst + "</sst>");
  auto o = open(parts);
  ASSERT_TRUE(o->wb) << o->error();
  const Grid& grid = o->wb->sheets[0].grid;
  // Case i is grid row i, and columns 0, 1 and 2 are the three ways of writing its text.
  for (std::uint32_t i = 0; i < std::size(cases); ++i) {
    for (std::uint32_t col = 0; col < 3; ++col) {
      SCOPED_TRACE(::testing::Message() << "case " << i << " column " << col);
      const Cell* cell = grid.get(i, col);
      ASSERT_NE(cell, nullptr);
      // Every case, even the empty text, must read as a text value, never as no value.
      ASSERT_TRUE(cell->value() && cell->value()->is_text());
      EXPECT_EQ(o->text(cell->value()->as_id()), cases[i].text);
    }
  }
}

// An element written empty reads as the same element written without content: a text result
// holds the empty text either way, and a value of any other type holds nothing either way. A
// text result of white space only is that white space.
TEST(WorkbookOpener, EmptyAndBlankValuesAsWritten) {
  // A cell written in one way and what it must read as.
  struct Case {
    std::string cell;  // the cell A1, its address left out
    std::string want;  // its value ("none", a text in quotes, a number) and " f" for a formula
  };
  // A text-typed result keeps white space and reads empty as the empty text, with or without an
  // explicit formula. An untyped, shared-string, boolean or error cell whose value is empty or
  // blank has no value, and so has an untyped cell with a second, empty v element.
  const Case cases[] = {
      {"<c t=\"str\"><f>IF(1,\" \")</f><v xml:space=\"preserve\"> </v></c>", "\" \" f"},
      {"<c t=\"str\"><f>A2</f><v> </v></c>", "\" \" f"},
      {"<c t=\"str\"><f>A2</f><v>\t</v></c>", "\"\t\" f"},
      {"<c t=\"str\"><f>A2</f><v></v></c>", "\"\" f"},
      {"<c t=\"str\"><f>A2</f><v/></c>", "\"\" f"},
      {"<c t=\"str\"><v/></c>", "\"\""},
      {"<c><f>A2</f><v></v></c>", "none f"},
      {"<c><f>A2</f><v/></c>", "none f"},
      {"<c><v>1</v><v/></c>", "none"},
      {"<c><v> </v></c>", "none"},
      {"<c t=\"s\"><v></v></c>", "none"},
      {"<c t=\"b\"><v/></c>", "none"},
      {"<c t=\"e\"><v></v></c>", "none"},
  };
  // Each case is opened as its own one-sheet workbook.
  for (const Case& c : cases) {
    std::string cell = c.cell;
    // Index 2 is just after "<c", so the address lands as the cell's first attribute.
    cell.insert(2, " r=\"A1\"");
    // A2 holds the number 0, giving the formulas' reference a real cell and the sheet a second
    // row.
    auto o = open(xlsx_parts({{"S", "<row r=\"1\">" + cell + "</row><row r=\"2\"><c r=\"A2\"><v>0</v></c></row>"}}));
    ASSERT_TRUE(o->wb) << o->error();
    const Cell* a1 = o->wb->sheets[0].grid.get(0, 0);
    // Stays "none" when A1 is absent or has no value; any value neither text nor number reads as
    // "other".
    std::string got = "none";
    if (a1 != nullptr && a1->value()) {
      const CellValue v = *a1->value();
      // Numbers print with std::to_string, six decimals, although no case here expects one.
      got = v.is_text() ? "\"" + o->text(v.as_id()) + "\"" : v.is_number() ? std::to_string(v.as_number()) : "other";
    }
    // " f" is appended whenever A1 has a formula, whatever its value.
    if (a1 != nullptr && a1->formula()) got += " f";
    EXPECT_EQ(got, c.want) << c.cell;
  }
}

TEST(WorkbookOpener, ChartsThroughDrawings) {
  // The first series' text formula is blank, and the value formula is written with entities;
  // lineChart comes before barChart.
  constexpr std::string_view chart_xml =
      "<c:chartSpace xmlns:c=\"c\"><c:chart><c:plotArea><c:lineChart><c:ser><c:tx><c:f>  </c:f></c:tx>"
      "<c:val><c:numRef><c:f>&apos;Sheet1&apos;!$B$2:$B$9</c:f></c:numRef></c:val></c:ser></c:lineChart><c:barChart/>"
      "</c:plotArea></c:chart></c:chartSpace>";
  // Two sheets: the first gets a drawing through a drawing element, the second only through
  // relationships.
  PartList parts = xlsx_parts({{"Sheet1", std::string(kCell)}, {"Sheet2", std::string(kCell)}});
  // Sheet1 names its drawing; Sheet2 has two drawing relationships and no drawing element.
  set_part(parts, "xl/worksheets/sheet1.xml",
           "<worksheet xmlns:r=\"r\"><sheetData/><drawing r:id=\"rId2\"/><drawing r:id=\"rId2\"/></worksheet>");
  // Both drawing elements in Sheet1 name rId2, the one drawing relationship Sheet1 has.
  set_part(parts, "xl/worksheets/_rels/sheet1.xml.rels",
           "<Relationships><Relationship Id=\"rId2\" Type=\"http://x/drawing\" Target=\"../drawings/drawing1.xml\"/>"
           "</Relationships>");
  // Sheet2 lists two drawings, one by a relative and one by an absolute target, plus a VML
  // drawing.
  set_part(
      parts, "xl/worksheets/_rels/sheet2.xml.rels",
      "<Relationships><Relationship Id=\"rId1\" Type=\"http://x/drawing\" Target=\"../drawings/drawing2.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"http://x/vmlDrawing\" Target=\"../drawings/vml.vml\"/>"
      "<Relationship Id=\"rId3\" Type=\"http://x/drawing\" Target=\"/xl/drawings/drawing3.xml\"/></Relationships>");
  // Wraps a drawing body in a root declaring the drawing, relationship and chart namespaces.
  auto drawing = [](std::string body) {
    return "<xdr:wsDr xmlns:xdr=\"x\" xmlns:r=\"r\" xmlns:c=\"c\">" + body + "</xdr:wsDr>";
  };
  // drawing1 names the shape "Sales Chart" and references charts rId1, rId2 and rId9; the last has
  // no relationship.
  set_part(parts, "xl/drawings/drawing1.xml",
           drawing("<xdr:cNvPr id=\"2\" name=\"Sales Chart\"/><c:chart r:id=\"rId1\"/><c:chart r:id=\"rId2\"/>"
                   "<c:chart r:id=\"rId9\"/>"));
  // rId1 leads to chart1 and rId2 to chart3.
  set_part(parts, "xl/drawings/_rels/drawing1.xml.rels",
           "<Relationships><Relationship Id=\"rId1\" Type=\"t\" Target=\"../charts/chart1.xml\"/>"
           "<Relationship Id=\"rId2\" Type=\"t\" Target=\"../charts/chart3.xml\"/></Relationships>");
  // drawing2 reaches chart1 again.
  set_part(parts, "xl/drawings/drawing2.xml", drawing("<c:chart r:id=\"rId1\"/>"));
  set_part(parts, "xl/drawings/_rels/drawing2.xml.rels",
           "<Relationships><Relationship Id=\"rId1\" Type=\"t\" Target=\"../charts/chart1.xml\"/></Relationships>");
  set_part(parts, "xl/drawings/drawing3.xml", drawing("<c:chart r:id=\"rId1\"/>"));  // its relationships are absent
  // chart1 is the full chart; chart3 has a formula but no chart-type element.
  set_part(parts, "xl/charts/chart1.xml", std::string(chart_xml));
  set_part(parts, "xl/charts/chart3.xml", "<c:chartSpace xmlns:c=\"c\"><c:f>A</c:f></c:chartSpace>");
  auto o = open(parts);
  ASSERT_TRUE(o->wb) << o->error();
  const auto& charts = o->wb->charts;
  // Three charts: chart1 and chart3 from drawing1 and chart1 again from drawing2. Sheet1's
  // repeated drawing element does not add charts, rId9 adds none, and drawing3, whose
  // relationships are absent, adds none.
  ASSERT_EQ(charts.size(), 3u);
  // The shape name becomes the first chart's name, while chart3 gets its part's file name without
  // extension.
  EXPECT_EQ(o->text(charts[0].name), "Sales Chart");
  // The type is the lineChart element found first, and the first formula skips the blank one and
  // is entity-decoded.
  EXPECT_EQ(o->text(charts[0].chart_type), "lineChart");
  EXPECT_EQ(o->text(*charts[0].first_formula), "'Sheet1'!$B$2:$B$9");  // decoded
  EXPECT_EQ(o->text(charts[0].sheet), "Sheet1");
  EXPECT_EQ(charts[0].sheet_id, 1u);
  EXPECT_EQ(o->text(charts[1].name), "chart3");
  // chart3 has no chart-type element, so its type reads "unknown".
  EXPECT_EQ(o->text(charts[1].chart_type), "unknown");
  EXPECT_EQ(o->text(charts[2].name), "chart1");
  EXPECT_EQ(o->text(charts[2].sheet), "Sheet2");
  // The same chart part reached from two drawings gives equal hashes and equal interned type ids.
  EXPECT_EQ(charts[2].content_hash, charts[0].content_hash);
  EXPECT_EQ(charts[2].chart_type, charts[0].chart_type);

  // One changed byte, even white space, changes the hash.
  set_part(parts, "xl/charts/chart1.xml", std::string(chart_xml).replace(chart_xml.find("  "), 2, " \t"));
  auto changed = open(parts);
  ASSERT_TRUE(changed->wb);
  EXPECT_NE(changed->wb->charts[0].content_hash, charts[0].content_hash);

  // A chart part without its closing tag makes the whole workbook open fail, reported with the
  // chart part's name.
  set_part(parts, "xl/charts/chart3.xml", "<c:chartSpace>");
  auto bad = open(parts);
  // rfind with position 0 equal to 0 is a starts-with check, leaving the column-15 message text
  // free.
  EXPECT_EQ(bad->error().rfind("[GWEAVE_PKG_004] invalid XML in 'xl/charts/chart3.xml' at line 1, column 15: ", 0), 0u)
      << bad->error();
}

// A chart's layout hash reads all of its part but its reference texts, the values it cached from
// the cells they read, and the numbers that link its axes (drawn afresh on every save).
TEST(WorkbookOpener, ChartLayoutLeavesOutReferencesCachesAndAxisNumbers) {
  // Builds a chart whose title, series reference, cached point and axis id numbers can each be
  // varied alone; the same axis id appears in the chart and in the value axis.
  const auto chart = [](std::string_view title, std::string_view ref, std::string_view cached, std::string_view axis) {
    return "<c:chartSpace xmlns:c=\"c\"><c:title>" + std::string(title) +
           "</c:title><c:lineChart><c:ser><c:val><c:numRef><c:f>" + std::string(ref) +
           "</c:f><c:numCache><c:ptCount val=\"2\"/>" + std::string(cached) +
           "</c:numCache></c:numRef></c:val></c:ser><c:axId val=\"" + std::string(axis) +
           "\"/></c:lineChart><c:valAx><c:axId val=\"" + std::string(axis) + "\"/></c:valAx></c:chartSpace>";
  };
  StringPool pool;
  // Reads a chart part directly, without a package; a failed read is recorded before the result is
  // dereferenced.
  const auto read = [&](const std::string& xml) {
    // std::as_bytes views the string's characters as bytes without copying them.
    auto info = excel_open_xml::read_chart_part(std::as_bytes(std::span(xml.data(), xml.size())), pool);
    EXPECT_TRUE(info.has_value());
    return *info;
  };
  const auto base = read(chart("Sales", "S!$B$2:$B$9", "<c:pt><c:v>1</c:v></c:pt>", "111"));
  // The series reference is collected as the chart's one formula, kept as written.
  ASSERT_EQ(base.formulas.size(), 1u);
  EXPECT_EQ(base.formulas[0], "S!$B$2:$B$9");
  // Reference, cached value and axis number all differ from base, but the title does not.
  const auto rewritten = read(chart("Sales", "S!$B$2:$B$8", "<c:pt><c:v>7</c:v></c:pt>", "987"));
  // The content hash covers every byte, so these changes show in it.
  EXPECT_NE(rewritten.content_hash, base.content_hash);
  // The layout hash leaves out references, caches and axis numbers, so it matches base.
  EXPECT_EQ(rewritten.layout_hash, base.layout_hash);
  // A different title is part of the layout, so the layout hash changes.
  EXPECT_NE(read(chart("Costs", "S!$B$2:$B$9", "<c:pt><c:v>1</c:v></c:pt>", "111")).layout_hash, base.layout_hash);
  // Axes numbered the other way round are still told apart by how they link.
  const std::string crossed = "<c:chartSpace xmlns:c=\"c\"><c:axId val=\"1\"/><c:axId val=\"2\"/><c:crossAx val=\"2\"/>"
                              "</c:chartSpace>";
  const std::string swapped = "<c:chartSpace xmlns:c=\"c\"><c:axId val=\"1\"/><c:axId val=\"2\"/><c:crossAx val=\"1\"/>"
                              "</c:chartSpace>";
  // The layout hash keeps how axes link, not their numbers, so these two still differ.
  EXPECT_NE(read(crossed).layout_hash, read(swapped).layout_hash);
}

// Every cell of every sheet as text, to compare two workbooks read into pools of their own.
std::vector<std::string> describe_sheets(const Opened& o) {
  // Each sheet gives a header line "name RxC" and then one line per cell, "row,col" with its
  // formula and typed value.
  std::vector<std::string> out;
  for (const Sheet& sheet : o.wb->sheets) {
    out.push_back(o.text(sheet.name) + " " + std::to_string(sheet.grid.nrows) + "x" + std::to_string(sheet.grid.ncols));
    // Where this sheet's cell lines start, so only they are sorted, after its header.
    const std::size_t first_cell = out.size();
    // Cells are sorted afterwards, so the order for_each_cell visits them in does not matter.
    sheet.grid.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
      std::string line = std::to_string(r) + "," + std::to_string(c);
      if (auto f = cell.formula()) line += " f:" + o.text(*f);
      if (auto v = cell.value()) {
        // Each value kind gets its own tag, so a number and a text with the same characters never
        // compare equal.
        if (v->kind() == CellValue::Kind::Number) {
          line += " n:" + std::to_string(v->as_number());
        } else if (v->kind() == CellValue::Kind::Bool) {
          line += v->as_bool() ? " b:1" : " b:0";
        } else if (v->kind() == CellValue::Kind::Text) {
          line += " s:" + o.text(v->as_id());
        }
      }
      out.push_back(std::move(line));
    });
    // Sorting the text lines orders cells as strings: "0,10" comes before "0,2".
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first_cell), out.end());
  }
  return out;
}

// Some writers bind the spreadsheet and relationship namespaces to a prefix: such a workbook
// reads as its unprefixed twin does.
TEST(WorkbookOpener, PrefixedElementsReadAsUnprefixed) {
  // Builds the same workbook with every spreadsheet and relationship element under a prefix, or
  // under none when prefix is empty.
  auto parts_with = [](std::string_view prefix) {
    // Puts the prefix in place of "{p}" and the namespace declaration attribute in place of
    // "{ns}": "xmlns" for no prefix, else for prefix "x:" it is "xmlns:x".
    auto fill = [&](std::string text) {
      for (std::size_t at; (at = text.find("{p}")) != std::string::npos;) text.replace(at, 3, prefix);
      const std::string ns = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix.substr(0, prefix.size() - 1));
      for (std::size_t at; (at = text.find("{ns}")) != std::string::npos;) text.replace(at, 4, ns);
      return text;
    };
    // The Relationship element's opening; Id and Target are appended per sheet.
    const std::string rel = "<{p}Relationship Type=\"http://x/relationships/worksheet\" ";
    PartList parts;
    // The second sheet element is written with an explicit end tag instead of self-closing.
    parts.emplace_back("xl/workbook.xml",
                       fill("<{p}workbook {ns}=\"main\" xmlns:r=\"r\"><{p}sheets>"
                            "<{p}sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
                            "<{p}sheet name=\"More\" sheetId=\"2\" r:id=\"rId2\"></{p}sheet></{p}sheets>"
                            "<{p}definedNames><{p}definedName name=\"N\">Data!$A$1</{p}definedName></{p}definedNames>"
                            "</{p}workbook>"));
    parts.emplace_back("xl/_rels/workbook.xml.rels",
                       fill("<{p}Relationships {ns}=\"rels\">" + rel + "Id=\"rId1\" Target=\"worksheets/a.xml\"/>" +
                            rel + "Id=\"rId2\" Target=\"worksheets/b.xml\"/></{p}Relationships>"));
    // The second shared string is split into two runs, "be" and "ta", read as the one text "beta".
    parts.emplace_back("xl/sharedStrings.xml",
                       fill("<{p}sst {ns}=\"main\"><{p}si><{p}t>alpha</{p}t></{p}si>"
                            "<{p}si><{p}r><{p}t>be</{p}t></{p}r><{p}r><{p}t>ta</{p}t></{p}r></{p}si></{p}sst>"));
    // The dimension A1:D4 makes the grid 4x4 although its cells reach only C3.
    parts.emplace_back(
        "xl/worksheets/a.xml",
        fill("<{p}worksheet {ns}=\"main\"><{p}dimension ref=\"A1:D4\"/><{p}sheetData>"
             "<{p}row r=\"1\"><{p}c r=\"A1\" t=\"s\"><{p}v>0</{p}v></{p}c><{p}c r=\"B1\" t=\"s\"><{p}v>1</{p}v></{p}c>"
             "<{p}c r=\"C1\"><{p}f>1+1</{p}f><{p}v>2</{p}v></{p}c></{p}row>"
             "<{p}row r=\"3\"><{p}c r=\"A3\" t=\"inlineStr\"><{p}is><{p}t>inline</{p}t></{p}is></{p}c>"
             "<{p}c r=\"B3\" t=\"b\"><{p}v>1</{p}v></{p}c></{p}row></{p}sheetData></{p}worksheet>"));
    // The row and cells carry no r attribute, so their places follow their order: 0,0 and 0,1,
    // giving "More 1x2".
    parts.emplace_back("xl/worksheets/b.xml",
                       fill("<{p}worksheet {ns}=\"main\"><{p}sheetData><{p}row><{p}c><{p}v>5</{p}v></{p}c>"
                            "<{p}c t=\"s\"><{p}v>0</{p}v></{p}c></{p}row></{p}sheetData></{p}worksheet>"));
    return parts;
  };
  auto plain = open(parts_with(""));
  ASSERT_TRUE(plain->wb) << plain->error();
  // Numbers show with six decimals from std::to_string.
  EXPECT_EQ(describe_sheets(*plain),
            (std::vector<std::string>{"Data 4x4", "0,0 s:alpha", "0,1 s:beta", "0,2 f:1+1 n:2.000000", "2,0 s:inline",
                                      "2,1 b:1", "More 1x2", "0,0 n:5.000000", "0,1 s:alpha"}));
  ASSERT_EQ(plain->wb->named_ranges.size(), 1u);
  auto prefixed = open(parts_with("x:"));
  ASSERT_TRUE(prefixed->wb) << prefixed->error();
  // Compared as texts, since each workbook was read into a pool of its own.
  EXPECT_EQ(describe_sheets(*prefixed), describe_sheets(*plain));
  ASSERT_EQ(prefixed->wb->named_ranges.size(), 1u);
  EXPECT_EQ(prefixed->text(prefixed->wb->named_ranges[0].refers_to), "Data!$A$1");
}

// Part names compare without regard to ASCII case: the parts a workbook's relationships name are
// found however the package writes their names.
TEST(WorkbookOpener, PartNamesInAnotherCase) {
  // A1 refers to shared string 0, which lives in a part whose name differs in case.
  PartList parts = xlsx_parts({{"Data", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"}});
  // The shared strings part is written with a capital S.
  set_part(parts, "xl/SharedStrings.xml", "<sst><si><t>hello</t></si></sst>");
  // Renames the base's workbook, its relationships and the worksheet into other cases, and gives
  // the worksheet a drawing.
  for (auto& [name, bytes] : parts) {
    if (name == "xl/workbook.xml") name = "XL/Workbook.xml";
    if (name == "xl/_rels/workbook.xml.rels") name = "xl/_RELS/workbook.xml.rels";
    if (name == "xl/worksheets/sheet1.xml") {
      name = "xl/Worksheets/Sheet1.xml";
      bytes =
          "<worksheet xmlns:r=\"r\"><sheetData><row><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>"
          "<drawing r:id=\"rId1\"/></worksheet>";
    }
  }
  // The sheet's relationships part name is uppercase while the other names keep their own case.
  set_part(parts, "xl/worksheets/_rels/SHEET1.xml.rels",
           "<Relationships><Relationship Id=\"rId1\" Type=\"http://x/drawing\" Target=\"../drawings/drawing1.xml\"/>"
           "</Relationships>");
  set_part(parts, "xl/Drawings/Drawing1.xml", "<wsDr xmlns:r=\"r\"><chart r:id=\"rId1\"/></wsDr>");
  // Only the extension of the drawing's relationships part is uppercase.
  set_part(parts, "xl/drawings/_rels/drawing1.XML.rels",
           "<Relationships><Relationship Id=\"rId1\" Type=\"t\" Target=\"../charts/chart1.xml\"/></Relationships>");
  set_part(parts, "xl/charts/Chart1.xml", "<chartSpace><barChart/></chartSpace>");
  auto o = open(parts);
  ASSERT_TRUE(o->wb) << o->error();
  ASSERT_EQ(o->wb->sheets.size(), 1u);
  // The shared string is found despite the case of its part name.
  EXPECT_EQ(o->text(o->wb->sheets[0].grid.get(0, 0)->value()->as_id()), "hello");
  ASSERT_EQ(o->wb->charts.size(), 1u);
  // The chart was reached through the relationships, drawing and chart parts, each found in
  // another case.
  EXPECT_EQ(o->text(o->wb->charts[0].chart_type), "barChart");

  // Two names that differ from the one asked for only in case are ambiguous: neither is read.
  set_part(parts, "xl/sharedstrings.XML", "<sst><si><t>other</t></si></sst>");
  // With two shared strings parts matching without regard to case, neither is read, so index 0 is
  // out of bounds.
  EXPECT_EQ(open(parts)->error(),
            "[GWEAVE_PKG_009] unsupported format: shared string index 0 out of bounds while parsing "
            "xl/worksheets/sheet1.xml. Suggestion: verify the workbook is a standard .xlsx saved by Excel.");
}

TEST(WorkbookOpener, PartPathHelpers) {
  // A part's relationships live in a _rels folder beside it, named after the part plus ".rels".
  EXPECT_EQ(rels_path_for("xl/worksheets/sheet1.xml"), "xl/worksheets/_rels/sheet1.xml.rels");
  // A leading slash is dropped.
  EXPECT_EQ(rels_path_for("/workbook.xml"), "_rels/workbook.xml.rels");
  // Source part, relationship target, and resolved part name. An absolute target is trimmed,
  // doubled slashes and "." segments are removed, and ".." never climbs above the package root.
  std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"xl/worksheets/sheet1.xml", "../drawings/drawing1.xml", "xl/drawings/drawing1.xml"},
      {"xl/drawings/drawing1.xml", "../charts/chart1.xml", "xl/charts/chart1.xml"},
      {"xl/drawings/drawing1.xml", " /xl/charts//./chart2.xml ", "xl/charts/chart2.xml"},
      {"xl/drawings/drawing1.xml", "xl/charts/c.xml", "xl/charts/c.xml"},
      {"top.xml", "../../a.xml", "a.xml"},
  };
  // Each case is checked on its own, with the target shown on failure.
  for (auto [source, target, out] : cases) EXPECT_EQ(resolve_relationship_target(source, target), out) << target;
}

TEST(WorkbookOpener, OpenTimingLine) {
  // Only "1" and "true" in any letter case switch timing on; surrounding blanks or other words
  // leave it off.
  std::pair<const char*, bool> values[] = {{"1", true},   {"true", true},   {"TRUE", true}, {"tRuE", true},
                                           {" 1", false}, {"true ", false}, {"yes", false}, {"on", false}};
  for (auto [v, on] : values) {
    // setenv with overwrite 1 replaces the value from the previous iteration.
    setenv("GRIDWEAVE_PROFILE_OPEN", v, 1);
    EXPECT_EQ(open_timing_enabled(), on) << v;
  }
  // Switches timing on for the open whose output is captured below.
  setenv("GRIDWEAVE_PROFILE_OPEN", "1", 1);
  ::testing::internal::CaptureStdout();
  auto o = open(xlsx_parts({{"Sheet1", std::string(kCell)}}));
  std::string out = ::testing::internal::GetCapturedStdout();
  // The variable is removed before any assertion can end the test early, so later tests start
  // without it.
  unsetenv("GRIDWEAVE_PROFILE_OPEN");
  ASSERT_TRUE(o->wb);
  // The timing line must begin the captured output.
  EXPECT_EQ(out.rfind("PERF_OPEN_WORKBOOK total_ms=", 0), 0u) << out;
  EXPECT_NE(out.find(" sheets=1 charts=0 shared_strings_read_ms="), std::string::npos) << out;
  EXPECT_NE(out.find(" drawing_rels_bytes=0 chart_xml_bytes=0\n"), std::string::npos) << out;
  // The output holds exactly 28 '=' characters, pinning how many key=value fields the line has.
  EXPECT_EQ(std::count(out.begin(), out.end(), '='), 28);
}

// Reads VBA modules from a package without a project, with one, and with a part that does not
// parse.
TEST(VbaModules, ReadFromTheProject) {
  PartList parts = xlsx_parts({{"Sheet1", ""}});
  StringPool pool;
  {
    // Without xl/vbaProject.bin the read succeeds and holds no module list.
    ZipContainer c = container_of(parts);
    auto none = open_vba_modules_from_container(c, pool);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
  // Two modules built by the test helper; Module1's code holds the single byte 0xE9.
  set_part(parts, "xl/vbaProject.bin",
           testing::make_vba_project({{"Module1", true, "Sub A()\r\nMsgBox \"\xE9\"\r\nEnd Sub\r\n"},
                                      {"ThisWorkbook", false, "Attribute VB_Name = \"ThisWorkbook\"\r\n"}}));
  {
    ZipContainer c = container_of(parts);
    auto mods = open_vba_modules_from_container(c, pool);
    ASSERT_TRUE(mods) << mods.error().display();
    ASSERT_TRUE(*mods);
    ASSERT_EQ((*mods)->size(), 2u);
    EXPECT_EQ(pool.resolve((**mods)[0].name), "Module1");
    EXPECT_EQ((**mods)[0].kind, 0);
    // The byte 0xE9 reads back as the two-byte UTF-8 sequence C3 A9, so module code is converted
    // to UTF-8.
    EXPECT_EQ((**mods)[0].code, "Sub A()\r\nMsgBox \"\xC3\xA9\"\r\nEnd Sub\r\n");
    EXPECT_EQ(pool.resolve((**mods)[1].name), "ThisWorkbook");
    // The two modules, built with different flags, read with kind 0 and kind 3.
    EXPECT_EQ((**mods)[1].kind, 3);
  }
  // A part that is not a compound file makes the read fail with an error naming that part.
  set_part(parts, "xl/vbaProject.bin", "not a compound file at all");
  ZipContainer c = container_of(parts);
  auto bad = open_vba_modules_from_container(c, pool);
  ASSERT_FALSE(bad);
  // Only the start of the error is pinned; what follows depends on the project parser's message.
  EXPECT_EQ(bad.error().display().rfind("[GWEAVE_PKG_009] unsupported format: failed to parse xl/vbaProject.bin: ", 0),
            0u);
}

TEST(DataMashupPart, FoundFramedAndWrapped) {
  // Twenty zero bytes: version 0 and four empty blocks.
  const std::string empty_stream = "AAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  // Parts added to a one-sheet package and what the mashup reader must report.
  struct Case {
    const char* what;
    // Only customXml/item1.xml and item2.xml hold the stream in any case; the other parts must be
    // passed over.
    PartList items;
    std::string expected;  // "found", "none" or the error text
  } cases[] = {
      {"one item holds it",
       {{"customXml/item1.xml", mashup_item(empty_stream)},
        {"customXml/item2.xml", "<other/>"},
        {"customXml/itemProps1.xml", "<ds:datastoreItem xmlns:ds=\"d\"/>"}},
       "found"},
      {"no customXml", {}, "none"},
      {"not candidates",
       {{"customXml/Item1.xml", mashup_item("!!")}, {"customXml/item1.XML", mashup_item("!!")}},
       "none"},
      {"bad base64",
       {{"customXml/item1.xml", mashup_item("QUJ")}},
       "[GWEAVE_DM_001] base64 decoding failed. Suggestion: the workbook may be corrupt; re-save the file in Excel. "
       "(in part 'customXml/item1.xml')"},
      {"two items hold one",
       {{"customXml/item1.xml", mashup_item(empty_stream)}, {"customXml/item2.xml", mashup_item(empty_stream)}},
       "[GWEAVE_DM_003] invalid framing structure. Suggestion: the workbook may be corrupt. (in part "
       "'customXml/item2.xml')"},
  };
  // Each case starts from a fresh one-sheet package.
  for (const Case& c : cases) {
    PartList parts = xlsx_parts({{"Sheet1", ""}});
    for (const auto& [n, b] : c.items) set_part(parts, n, b);
    ZipContainer zc = container_of(parts);
    auto r = open_data_mashup_from_container(zc);
    // A failure shows its error text; a success is "found" when the optional holds a value and
    // "none" when empty.
    std::string got = !r ? r.error().display() : *r ? "found" : "none";
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace quorvane::excel_open_xml
