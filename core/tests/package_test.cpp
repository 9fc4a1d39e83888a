/*
 * Tests opening PBIX and workbook packages from ZIP bytes built in memory by the fixture helpers.
 * Each test checks either the parsed parts or the exact displayed error text. Each case builds a
 * ZIP, passes its bytes to PbixPackage::open or WorkbookPackage::open, and inspects the result.
 * The two error helpers turn a success into "opened" and a failure into its display string, so
 * cases compare as plain strings. The last test checks the PBIX marker test on a bare container
 * and the environment switch read by open_profile_enabled, and it unsets the variable afterwards.
 */
#include "core/src/package.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/tests/support/package_fixtures.hpp"

namespace quorvane {
namespace {

using testing::make_data_mashup;
using testing::make_zip;
using testing::make_zip_mixed;
using testing::workbook_parts;
using testing::workbook_parts_with_mashup;
using testing::ZipPart;

// The open calls are given a byte vector, so the span that testing::as_bytes gives over s is
// copied element by element into an owned vector.
std::vector<std::byte> bytes_of(const std::string& s) {
  const auto span = testing::as_bytes(s);
  return {span.begin(), span.end()};
}

// Returns "opened" on success, so a case that expected an error fails with a readable mismatch
// instead of reading error() from a result that holds a value.
std::string open_pbix_error(const std::string& zip) {
  auto pkg = PbixPackage::open(bytes_of(zip));
  if (pkg) return "opened";
  return pkg.error().display();
}

// Workbook counterpart of open_pbix_error, with the same "opened" result on success.
std::string open_workbook_error(const std::string& zip) {
  auto pkg = WorkbookPackage::open(bytes_of(zip));
  if (pkg) return "opened";
  return pkg.error().display();
}

// A minimal model with one table T holding one measure M; the reader names measures as
// table/measure, so the tests expect "T/M".
const char* kSchema = R"({"model":{"tables":[{"name":"T","measures":[{"name":"M","expression":"1"}]}]}})";

TEST(PackageOpen, PbixRoads) {
  const std::string mashup = make_data_mashup("section Section1;\nshared Q = 1;\n", {{"Q", true, false, ""}});

  // A model beside the queries is read too; when only the model is unreadable the file still
  // opens and keeps the error for the diff's warning.
  auto both = PbixPackage::open(bytes_of(make_zip({{"DataMashup", mashup}, {"DataModelSchema", kSchema}})));
  ASSERT_TRUE(both.has_value()) << both.error().display();
  EXPECT_TRUE(both->data_mashup.has_value());
  ASSERT_TRUE(both->data_model_schema.has_value());
  // at(0) makes an empty measure list fail the test instead of reading out of range.
  EXPECT_EQ(both->data_model_schema->measures.at(0).name, "T/M");
  EXPECT_FALSE(both->data_model_schema_error.has_value());

  auto broken = PbixPackage::open(bytes_of(make_zip({{"DataMashup", mashup}, {"DataModelSchema", "not json"}})));
  ASSERT_TRUE(broken.has_value()) << broken.error().display();
  EXPECT_TRUE(broken->data_mashup.has_value());
  EXPECT_FALSE(broken->data_model_schema.has_value());
  ASSERT_TRUE(broken->data_model_schema_error.has_value());
  // Only the prefix is pinned, because the rest of the message is the JSON parser's own text.
  EXPECT_TRUE(
      broken->data_model_schema_error->display().starts_with("[GWEAVE_PKG_009] unsupported format: "
                                                             "DataModelSchema JSON parse error: "));

  // Without DataMashup, a readable DataModelSchema alone is enough to open the file, and
  // data_mashup stays empty.
  auto schema_only = PbixPackage::open(bytes_of(make_zip({{"DataModelSchema", kSchema}})));
  ASSERT_TRUE(schema_only.has_value()) << schema_only.error().display();
  EXPECT_FALSE(schema_only->data_mashup.has_value());
  ASSERT_TRUE(schema_only->data_model_schema.has_value());
  EXPECT_EQ(schema_only->data_model_schema->measures.at(0).name, "T/M");
}

// Each case pairs a ZIP that must fail to open as PBIX with its full displayed error, so code,
// message and suggestion are all pinned.
TEST(PackageOpen, PbixFailures) {
  struct Case {
    std::string zip;
    std::string error;
  };
  const std::string pkg009 =
      "[GWEAVE_PKG_009] unsupported format: missing DataMashup at ZIP root. Suggestion: verify "
      "the workbook is a standard .xlsx saved by Excel.";
  const std::string pkg010 =
      "[GWEAVE_PKG_010] PBIX/PBIT does not contain DataMashup.\nSuggestion: if this is an enhanced-metadata PBIX, "
      "export as PBIT to expose DataModelSchema. If this is a legacy PBIX, ensure DataMashup is present.";
  // A 64-byte DataMashup whose declared size is then patched to one byte past the limit named in
  // the expected message, so the size check fires on the header without a large buffer.
  std::string too_large = make_zip({{"DataMashup", std::string(64, '\0')}});
  ASSERT_TRUE(testing::patch_declared_size(too_large, "DataMashup", 104857601));
  // Cases in order: no known part, a lower-case name, a leading slash, an archive with no entries,
  // a 19-byte DataMashup too short for its framing, a DataModelSchema byte that is not UTF-8, an
  // oversized declared part, and bytes that are not a ZIP at all.
  const Case cases[] = {
      {make_zip({{"Report/Layout", "{}"}}), pkg010},
      {make_zip({{"report/layout", "{}"}}), pkg010},        // part names compare ignoring ASCII case
      {make_zip({{"/DataModelSchema", kSchema}}), pkg009},  // but a leading "/" is not dropped
      {std::string("PK\x05\x06", 4) + std::string(18, '\0'), pkg009},
      {make_zip({{"DataMashup", std::string(19, '\0')}}),
       "[GWEAVE_DM_003] invalid framing structure. Suggestion: the workbook may be corrupt."},
      {make_zip({{"DataModelSchema", "\xFF"}}),
       "[GWEAVE_PKG_009] unsupported format: DataModelSchema is not UTF-8: invalid utf-8 sequence of 1 bytes from "
       "index 0. Suggestion: verify the workbook is a standard .xlsx saved by Excel."},
      {too_large,
       "[GWEAVE_CTR_006] part 'DataMashup' is too large: 104857601 bytes (limit: 104857600 bytes). Suggestion: the "
       "file may be a ZIP bomb; the limits are fixed, so a genuine file this large cannot be compared (split its "
       "data into smaller files)."},
      {"plain text", "[GWEAVE_CTR_003] not a ZIP container. Suggestion: verify the input is a ZIP-based .xlsx file."},
  };
  // EXPECT rather than ASSERT, so every case is checked and reported in one run.
  for (const Case& c : cases) EXPECT_EQ(open_pbix_error(c.zip), c.error);
}

// A missing, oversized or encrypted [Content_Types].xml each stops a workbook from opening, each
// with its own error.
TEST(PackageOpen, WorkbookOpcCheck) {
  const std::string ctr004 =
      "[GWEAVE_CTR_004] not an OPC package (missing [Content_Types].xml). Suggestion: verify "
      "the file is a valid .xlsx workbook.";
  std::vector<ZipPart> parts = workbook_parts({"Data"});
  // Dropping the first part removes [Content_Types].xml, which relies on workbook_parts listing it
  // first.
  std::vector<ZipPart> without_types(parts.begin() + 1, parts.end());
  EXPECT_EQ(open_workbook_error(make_zip_mixed(without_types)), ctr004);
  // An archive with no entries reports the same CTR_004 rather than a different error.
  EXPECT_EQ(open_workbook_error(std::string("PK\x05\x06", 4) + std::string(18, '\0')), ctr004);

  std::string big_types = make_zip_mixed(parts);
  // The size limit and its message apply to [Content_Types].xml just as they do to DataMashup.
  ASSERT_TRUE(testing::patch_declared_size(big_types, "[Content_Types].xml", 104857601));
  EXPECT_EQ(open_workbook_error(big_types),
            "[GWEAVE_CTR_006] part '[Content_Types].xml' is too large: 104857601 bytes (limit: 104857600 bytes). "
            "Suggestion: the file may be a ZIP bomb; the limits are fixed, so a genuine file this large cannot be "
            "compared (split its data into smaller files).");

  std::string encrypted = make_zip_mixed(parts);
  // Only the CTR_002 prefix is checked; the rest of the message comes from the ZIP reader.
  ASSERT_TRUE(testing::patch_encrypted_flag(encrypted, "[Content_Types].xml"));
  EXPECT_TRUE(open_workbook_error(encrypted).starts_with("[GWEAVE_CTR_002] ZIP error: "))
      << open_workbook_error(encrypted);
}

// A workbook without a DataMashup part opens with its sheets but with no queries and no VBA
// modules.
TEST(PackageOpen, WorkbookWithAndWithoutQueries) {
  auto plain = WorkbookPackage::open(bytes_of(make_zip_mixed(workbook_parts({"Data", "Summary"}))));
  ASSERT_TRUE(plain.has_value()) << plain.error().display();
  EXPECT_EQ(plain->workbook.sheets.size(), 2u);
  EXPECT_FALSE(plain->data_mashup.has_value());
  EXPECT_FALSE(plain->vba_modules.has_value());

  const std::string mashup = make_data_mashup("section Section1;\nshared Q = 1;\n", {{"Q", true, false, ""}});
  auto with = WorkbookPackage::open(bytes_of(make_zip_mixed(workbook_parts_with_mashup({"Data"}, mashup))));
  ASSERT_TRUE(with.has_value()) << with.error().display();
  ASSERT_TRUE(with->data_mashup.has_value());
  // One metadata entry, matching the single query Q passed to make_data_mashup.
  EXPECT_EQ(with->data_mashup->metadata.size(), 1u);

  // A byte that is not UTF-8 in a query's text leaves the file readable; only its queries are not.
  const std::string latin1 = make_data_mashup("section Section1;\nshared Q = \"caf\xE9\";\n", {{"Q", true, false, ""}});
  auto odd = WorkbookPackage::open(bytes_of(make_zip_mixed(workbook_parts_with_mashup({"Data"}, latin1))));
  ASSERT_TRUE(odd.has_value()) << odd.error().display();
  ASSERT_TRUE(odd->data_mashup.has_value());
  // The bad byte only surfaces when build_queries parses the section text, as InvalidUtf8.
  EXPECT_EQ(datamashup::build_queries(*odd->data_mashup).error(), SectionParseError::InvalidUtf8);
}

// Readers place their errors by line and column in the part's text; an empty part has no text
// storage at all, which the position lookup must take as line 1, column 1.
TEST(PackageOpen, EmptyPartsFailWithPositionedErrors) {
  // The fuzzer's minimised input: a Power BI file with one empty DataModelSchema, named in lower case.
  EXPECT_EQ(open_pbix_error(make_zip({{"datamodelschema", ""}})),
            "[GWEAVE_PKG_009] unsupported format: DataModelSchema JSON parse error: EOF while parsing a value at "
            "line 1 column 0. Suggestion: verify the workbook is a standard .xlsx saved by Excel.");

  struct Case {
    std::string part;
    std::string error;
  };
  const Case cases[] = {
      {"xl/_rels/workbook.xml.rels",
       "[GWEAVE_PKG_004] invalid XML in 'xl/_rels/workbook.xml.rels' at line 1, column 1: no element found. "
       "Suggestion: re-save the file in Excel."},
      {"xl/worksheets/_rels/sheet1.xml.rels",
       "[GWEAVE_PKG_004] invalid XML in 'xl/worksheets/_rels/sheet1.xml.rels' at line 1, column 1: no element found. "
       "Suggestion: re-save the file in Excel."},
  };
  // Each case swaps one fixture part for an empty part of the same name, erasing the original
  // first so the name appears only once.
  for (const Case& c : cases) {
    std::vector<ZipPart> parts = workbook_parts({"Data"});
    std::erase_if(parts, [&](const ZipPart& p) { return p.name == c.part; });
    parts.push_back({c.part, ""});
    EXPECT_EQ(open_workbook_error(make_zip_mixed(parts)), c.error) << c.part;
  }
}

// A DiagramLayout part is enough for looks_like_pbix to mark a container, even beside an unrelated
// part.
TEST(PackageOpen, MarkersAndProfileSwitch) {
  auto container =
      ZipContainer::open_with_limits(bytes_of(make_zip({{"DiagramLayout", ""}, {"x", ""}})), kPackageLimits);
  ASSERT_TRUE(container.has_value());
  EXPECT_TRUE(package::looks_like_pbix(*container));

  struct Case {
    const char* value;  // nullptr: unset
    bool enabled;
  };
  // Only "1" and "true" in any letter case enable the switch; surrounding spaces, other words,
  // empty values and a non-UTF-8 byte do not.
  const Case cases[] = {{nullptr, false}, {"1", true},    {"true", true}, {"TrUe", true}, {" true", false},
                        {"true ", false}, {"yes", false}, {"0", false},   {"", false},    {"\xFF", false}};
  for (const Case& c : cases) {
    if (c.value) {
      // The overwrite flag 1 replaces any value left over from the previous case.
      setenv("GRIDWEAVE_PROFILE_OPEN", c.value, 1);
    } else {
      unsetenv("GRIDWEAVE_PROFILE_OPEN");
    }
    EXPECT_EQ(package::open_profile_enabled(), c.enabled) << (c.value ? c.value : "(unset)");
  }
  // Unset at the end so that later tests in the same process do not see the last value.
  unsetenv("GRIDWEAVE_PROFILE_OPEN");
}

}  // namespace
}  // namespace quorvane
