/*
 * Tests for the relationship XML parser. parse_relationships maps Id to Target,
 * parse_typed_relationships also keeps Type, and find_drawing_targets selects targets by type. The
 * string helpers workbook_part_path and quote_sheet_name are tested alongside.
 */
#include "core/src/relationships.hpp"

#include <gtest/gtest.h>

#include "core/tests/support/zip_writer.hpp"

namespace quorvane::grid_parser {
namespace {

using quorvane::testing::as_bytes;

// One fixture covers the edge cases: a repeated Id, an entity in a target, an entry without a
// Target, a prefixed element name, an explicit closing tag, and a type that only contains
// "drawing".
constexpr std::string_view kRels =
    "<?xml version=\"1.0\"?>\n<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://x/relationships/drawing\" Target=\"../drawings/drawing1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://x/relationships/vmlDrawing\" Target=\"../drawings/vml1.vml\"/>"
    "<Relationship Id=\"rId3\" Type=\"http://x/relationships/chart\" Target=\"a.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"http://x/relationships/chart\" Target=\"b&amp;c.xml\"/>"
    "<Relationship Id=\"rId4\" Type=\"http://x/relationships/drawing\"/>"
    "<p:Relationship Id=\"rId5\" Type=\"drawing\" Target=\"prefixed.xml\"/>"
    "<Relationship Id=\"rId6\" Type=\"my-drawing-thing\" Target=\"other.xml\"></Relationship>"
    "</Relationships>";

TEST(Relationships, MapsIdsToTargetsLaterWins) {
  // rId3's second entry replaces the first, &amp; is decoded, rId4 has no Target and is dropped,
  // and the prefixed element still counts.
  auto map = parse_relationships(as_bytes(kRels));
  ASSERT_TRUE(map) << map.error().display();
  EXPECT_EQ(*map, (RelationshipMap{{"rId1", "../drawings/drawing1.xml"},
                                   {"rId2", "../drawings/vml1.vml"},
                                   {"rId3", "b&c.xml"},
                                   {"rId5", "prefixed.xml"},
                                   {"rId6", "other.xml"}}));
}

TEST(Relationships, TypedMapKeepsOnlyRelationshipsWithAllThree) {
  auto map = parse_typed_relationships(as_bytes(kRels));
  ASSERT_TRUE(map) << map.error().display();
  EXPECT_EQ(map->size(), 5u);
  EXPECT_FALSE(map->contains("rId4"));
  EXPECT_EQ(map->at("rId3").target, "b&c.xml");
  EXPECT_EQ(map->at("rId5").type, "drawing");
  // A repeated attribute on one element is an XML error, not a later-wins case.
  auto duplicate = parse_typed_relationships(as_bytes("<Relationships><Relationship Id=\"a\" Id=\"b\"/>"));
  ASSERT_FALSE(duplicate);
  EXPECT_TRUE(duplicate.error().is<GridParseError::XmlErrorAt>());
}

TEST(Relationships, DrawingTargetsBySubstringOfType) {
  auto targets = find_drawing_targets(as_bytes(kRels));
  ASSERT_TRUE(targets);
  // The vmlDrawing and chart types are not matched, rId4 lacks a target, and the results keep
  // document order.
  EXPECT_EQ(*targets, (std::vector<std::string>{"../drawings/drawing1.xml", "prefixed.xml", "other.xml"}));
}

TEST(Relationships, ErrorsArePositioned) {
  struct Case {
    std::string_view xml;
    std::uint64_t line, column;
  } cases[] = {
      {"<Relationships>\n  <Relationship Id=\"a&b\" Target=\"x\"/></Relationships>", 2, 24},
      {"<Relationships>\n<Relationship Id=\"a\" Id=\"b\" Target=\"x\"/></Relationships>", 2, 22},
      {"<Relationships>", 1, 16},
  };
  // Columns are 1-based. Column 22 of the second case is the "I" of the repeated Id, and the
  // unclosed root in the third case is reported at column 16, one past its 15 characters.
  for (const Case& c : cases) {
    auto map = parse_relationships(as_bytes(c.xml));
    ASSERT_FALSE(map) << c.xml;
    const auto* at = map.error().get_if<GridParseError::XmlErrorAt>();
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->line, c.line) << c.xml << ": " << at->message;
    EXPECT_EQ(at->column, c.column) << c.xml << ": " << at->message;
    EXPECT_FALSE(at->message.empty());
  }
  EXPECT_TRUE(parse_relationships(as_bytes("<Relationships/>"))->empty());
}

TEST(Relationships, WorkbookPartPath) {
  // Leading slashes are stripped and a path already starting with "xl/" is kept. Anything else
  // gets "xl/" in front: the match is case-sensitive, so "XL/a.xml" is prefixed, and ".." is not
  // resolved.
  std::pair<std::string_view, std::string_view> cases[] = {
      {"/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"//xl/a.xml", "xl/a.xml"},
      {"XL/a.xml", "xl/XL/a.xml"},
      {"../a.xml", "xl/../a.xml"},
      {"", "xl/"},
      {"xl/", "xl/"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(workbook_part_path(in), out) << in;
}

TEST(Relationships, QuoteSheetName) {
  // Names of letters, digits and hyphens stay bare, even with a leading digit or non-ASCII
  // letters. A space, comma, bracket or apostrophe brings quotes, with each apostrophe doubled, so
  // a lone "'" becomes four. The empty name stays empty.
  std::pair<std::string_view, std::string_view> cases[] = {
      {"My Sheet", "'My Sheet'"},
      {"O'Brien", "'O''Brien'"},
      {"Sheet1", "Sheet1"},
      {"Data-2024", "Data-2024"},
      {"a,b", "'a,b'"},
      {"[x]", "'[x]'"},
      {"'", "''''"},
      {"R\xC3\xA9sum\xC3\xA9", "R\xC3\xA9sum\xC3\xA9"},
      {"", ""},
      {"1A", "1A"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(quote_sheet_name(in), out) << in;
}

}  // namespace
}  // namespace quorvane::grid_parser
