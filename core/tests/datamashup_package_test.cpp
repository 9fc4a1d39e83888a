/*
 * Tests how the inner ZIP package of a DataMashup becomes PackageParts: the package XML, the main
 * section document, and embedded contents taken from Content entries. Entry names are normalised
 * before lookup, and a case-insensitive match is used only when no name matches exactly.
 * DataMashupLimits caps the entry count, each part's size and the total bytes read, including
 * those of nested archives. Each case builds an archive with make_zip and compares the result, or
 * the exact DataMashupError, through the read helper.
 */
#include "core/src/datamashup_package.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/tests/support/zip_writer.hpp"

namespace quorvane {
namespace {

using testing::as_bytes;
using testing::make_zip;
using Parts = std::vector<std::pair<std::string, std::string>>;

// The smallest section document used here, with one shared member; it is 31 bytes long, which the
// total-size test relies on.
const std::string kSection = "section Section1;\nshared Q = 1;";

// Default-constructed limits leave the library's own defaults in force, so only the limit tests
// pass explicit values.
std::expected<PackageParts, DataMashupError> read(const std::string& zip, DataMashupLimits limits = {}) {
  return datamashup_package::parse_package_parts_with_limits(as_bytes(zip), limits);
}

// Returns the embedded content names in the order the parser produced them.
std::vector<std::string> content_names(const PackageParts& p) {
  std::vector<std::string> out;
  for (const auto& c : p.embedded_contents) out.push_back(c.name);
  return out;
}

TEST(InnerPackage, NormalisedNamesAndByteOrderMarks) {
  // Backslashes become slashes and any run of leading separators is dropped.
  EXPECT_EQ(datamashup_package::normalize_entry_path("\\/\\Config\\Package.xml"), "Config/Package.xml");
  auto r = read(make_zip(Parts{{"/Config/Package.xml", "\xEF\xBB\xBF<P/>"},
                               {"Formulas/", ""},
                               {"\\\\Formulas\\Section1.m", "\xEF\xBB\xBF" + kSection}}));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // The package XML keeps its UTF-8 byte-order mark, while the main section has it stripped. The
  // "Formulas/" directory entry does not disturb the lookup.
  EXPECT_EQ(r->package_xml, "\xEF\xBB\xBF<P/>");
  EXPECT_EQ(r->main_section, kSection);
}

// Part names compare without regard to ASCII case when no name matches exactly; two names that
// both match that way are ambiguous, and the part counts as absent.
TEST(InnerPackage, PartNamesInAnotherCase) {
  auto r = read(make_zip(Parts{{"config/PACKAGE.xml", "<P/>"}, {"\\formulas\\section1.M", kSection}}));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->package_xml, "<P/>");
  EXPECT_EQ(r->main_section, kSection);

  // An exact-case name wins over one that matches only without regard to case.
  r = read(make_zip(Parts{
      {"Config/Package.xml", "<P/>"}, {"formulas/section1.m", "section Lower;"}, {"Formulas/Section1.m", kSection}}));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->main_section, kSection);

  const DataMashupError framing = DataMashupError::FramingInvalid{};
  // Two names that each match only without regard to case leave the main section absent, which is
  // a framing error.
  r = read(make_zip(
      Parts{{"Config/Package.xml", "<P/>"}, {"formulas/section1.m", kSection}, {"FORMULAS/Section1.m", kSection}}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), framing);

  // The same case-insensitive lookup applies to the section document inside a nested package.
  const std::string nested = make_zip(Parts{{"formulas/SECTION1.m", "section Nested;"}});
  r = read(make_zip(
      Parts{{"Config/Package.xml", "<P/>"}, {"Formulas/Section1.m", kSection}, {"Content/n.package", nested}}));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->embedded_contents.size(), 1u);
  EXPECT_EQ(r->embedded_contents[0].section_m, "section Nested;");
}

TEST(InnerPackage, RequiredPartsAndFailures) {
  const DataMashupError framing = DataMashupError::FramingInvalid{};
  // Input that is not a ZIP, a missing Package.xml, and a Package.xml that is not UTF-8 all give
  // FramingInvalid.
  EXPECT_EQ(read("not a zip").error(), framing);
  EXPECT_EQ(read(make_zip(Parts{{"Formulas/Section1.m", kSection}})).error(), framing);
  EXPECT_EQ(read(make_zip(Parts{{"Config/Package.xml", "\xFF"}, {"Formulas/Section1.m", kSection}})).error(), framing);
  // A section document that is not UTF-8 is kept as it is: the splitter refuses it later, so that
  // a stray byte in one query does not make the whole file unreadable.
  const auto latin1 =
      read(make_zip(Parts{{"Config/Package.xml", "<P/>"}, {"Formulas/Section1.m", "\xEF\xBB\xBF\xE9"}}));
  ASSERT_TRUE(latin1.has_value()) << latin1.error().display();
  EXPECT_EQ(latin1->main_section, "\xE9");

  // A section document whose data does not match its declared size or CRC cannot be read.
  std::string lying = make_zip(Parts{{"Config/Package.xml", "<P/>"}, {"Formulas/Section1.m", kSection}});
  // The declared size of 5 is far below the 31 bytes stored, so the read fails instead of
  // returning a short section.
  ASSERT_TRUE(testing::patch_declared_size(lying, "Formulas/Section1.m", 5));
  EXPECT_EQ(read(lying).error(), framing);
  std::string damaged = testing::make_zip_mixed(
      std::vector<testing::ZipPart>{{"Config/Package.xml", "<P/>", testing::ZipMethod::Stored},
                                    {"Formulas/Section1.m", kSection, testing::ZipMethod::Stored}});
  // Stored entries keep their text verbatim in the archive, so changing one byte alters the data
  // without changing its declared size.
  damaged[damaged.find("shared")] = 'S';
  EXPECT_EQ(read(damaged).error(), framing);
}

// Rules shown by these cases: only entries under the exact "Content/" prefix count. A directory's
// name is its path without /Formulas/Section1.m. Of two entries that normalise to one path, the
// first is used. A .package entry is read as a nested ZIP. A package or directory whose chosen
// section is not UTF-8, or an entry that is not a ZIP, is skipped without failing the read.
TEST(InnerPackage, EmbeddedContents) {
  const std::string nested_a = make_zip(Parts{{"Formulas/Section1.m", "section A;"}});
  const std::string nested_two =
      make_zip(Parts{{"Formulas/Section1.m", "section First;"}, {"/Formulas/Section1.m", "section Second;"}});
  const std::string nested_bad_first =
      make_zip(Parts{{"Formulas/Section1.m", "\xFF"}, {"/Formulas/Section1.m", "section Valid;"}});
  auto r = read(make_zip(Parts{
      {"Config/Package.xml", "<P/>"},
      {"Formulas/Section1.m", kSection},
      {"Content/A/Formulas/Section1.m", "\xEF\xBB\xBFsection One;"},
      {"/Content/A/Formulas/Section1.m", "section Two;"},
      {"content/x/Formulas/Section1.m", "section Lower;"},
      {"Content/n1.package", nested_a},
      {"Content/n2.package", nested_a},
      {"Content/two.package", nested_two},
      {"Content/bad.package", nested_bad_first},
      {"Content/readme.txt", "not a zip"},
      {"Content/B/Formulas/Section1.m", "\xFF"},
  }));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(content_names(*r),
            (std::vector<std::string>{"Content/A", "Content/n1.package", "Content/n2.package", "Content/two.package"}));
  // "section One;" shows that the first of the two duplicates won and that its byte-order mark was
  // removed.
  EXPECT_EQ(r->embedded_contents[0].section_m, "section One;");
  EXPECT_EQ(r->embedded_contents[1].section_m, "section A;");
  EXPECT_EQ(r->embedded_contents[3].section_m, "section First;");
}

// With max_entries 4, exactly four entries pass and a fifth gives InnerTooManyEntries{5, 4}.
TEST(InnerPackage, EntryCountLimit) {
  Parts parts{{"Config/Package.xml", "<P/>"}, {"Formulas/Section1.m", kSection}, {"x", ""}, {"y", ""}};
  EXPECT_TRUE(read(make_zip(parts), {.max_entries = 4}).has_value());
  parts.emplace_back("z", "");
  EXPECT_EQ(read(make_zip(parts), {.max_entries = 4}).error(),
            DataMashupError(DataMashupError::InnerTooManyEntries{5, 4}));

  const std::string crowded = make_zip(Parts{{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}, {"e", ""}});
  auto nested =
      read(make_zip(Parts{{"Config/Package.xml", "<P/>"}, {"Formulas/Section1.m", kSection}, {"Content/c", crowded}}),
           {.max_entries = 4});
  // The five-entry nested archive fails on its own count of 5, even though the outer archive holds
  // only 3 entries.
  EXPECT_EQ(nested.error(), DataMashupError(DataMashupError::InnerTooManyEntries{5, 4}));
}

TEST(InnerPackage, SizeLimitsUseDeclaredSizes) {
  const std::string ten = "section S;";  // 10 bytes
  // Each part may take at most 10 bytes and all parts together at most 24 bytes, judged by the
  // sizes the archive declares.
  const DataMashupLimits limits{.max_entries = 100, .max_part_bytes = 10, .max_total_bytes = 24};
  auto exact =
      read(make_zip(Parts{{"Config/Package.xml", "1234"}, {"Formulas/Section1.m", ten}, {"Content/r", "1234567890"}}),
           limits);
  EXPECT_TRUE(exact.has_value());  // 4 + 10 + 10 = 24, every part at most 10

  // An 11-byte section exceeds the 10-byte part limit; the error names the part and gives its size
  // and the limit.
  EXPECT_EQ(read(make_zip(Parts{{"Config/Package.xml", "1234"}, {"Formulas/Section1.m", ten + " "}}), limits).error(),
            DataMashupError(DataMashupError::InnerPartTooLarge{"Formulas/Section1.m", 11, 10}));
  // An entry that is not a ZIP archive is skipped, but its size counts.
  EXPECT_EQ(
      read(make_zip(Parts{{"Config/Package.xml", "12345"}, {"Formulas/Section1.m", ten}, {"Content/r", "1234567890"}}),
           limits)
          .error(),
      DataMashupError(DataMashupError::InnerTotalTooLarge{24}));
  // Entries that no rule reads are not counted.
  EXPECT_TRUE(read(make_zip(Parts{
                       {"Config/Package.xml", "1234"}, {"Formulas/Section1.m", ten}, {"other", std::string(99, 'x')}}),
                   limits)
                  .has_value());
  // A lying declared size does not get more bytes through: the read stops at it and fails.
  std::string lying = make_zip(Parts{{"Config/Package.xml", "1234"},
                                     {"Formulas/Section1.m", ten},
                                     {"Content/A/Formulas/Section1.m", std::string(50, ' ')}});
  // The entry declares 3 bytes but holds 50. The read stops at 3 and fails, so that content is
  // dropped while the package as a whole still reads.
  ASSERT_TRUE(testing::patch_declared_size(lying, "Content/A/Formulas/Section1.m", 3));
  auto capped = read(lying, limits);
  ASSERT_TRUE(capped.has_value());
  EXPECT_TRUE(capped->embedded_contents.empty());
}

// Each nested package costs its archive size plus the 200 bytes of its own section document.
TEST(InnerPackage, NestedSectionDocumentsCountTowardTheTotal) {
  const std::string nested =
      make_zip(Parts{{"Formulas/Section1.m", "section N;" + std::string(190, ' ')}});  // 200 bytes
  const std::uint64_t outer = nested.size();
  const std::uint64_t base = 4 + kSection.size();
  // Three nested packages fit; a fourth outer archive fits too, but its section document does not.
  const DataMashupLimits limits{
      .max_entries = 100, .max_part_bytes = 1000, .max_total_bytes = base + 3 * (outer + 200) + outer + 100};
  Parts parts{{"Config/Package.xml", "<P/>"}, {"Formulas/Section1.m", kSection}};
  for (int i = 0; i < 3; ++i) parts.emplace_back("Content/p" + std::to_string(i) + ".package", nested);
  auto fits = read(make_zip(parts), limits);
  ASSERT_TRUE(fits.has_value()) << fits.error().display();
  EXPECT_EQ(fits->embedded_contents.size(), 3u);
  parts.emplace_back("Content/last.package", nested);
  EXPECT_EQ(read(make_zip(parts), limits).error(),
            DataMashupError(DataMashupError::InnerTotalTooLarge{limits.max_total_bytes}));

  const std::string big = make_zip(Parts{{"Formulas/Section1.m", std::string(1001, ' ')}});
  // The 1001-byte nested section exceeds max_part_bytes of 1000. Its reported name joins the
  // normalised outer name "Content/abc.package" with the inner path.
  EXPECT_EQ(
      read(make_zip(Parts{
               {"Config/Package.xml", "<P/>"}, {"Formulas/Section1.m", kSection}, {"/Content\\abc.package", big}}),
           limits)
          .error(),
      DataMashupError(DataMashupError::InnerPartTooLarge{"Content/abc.package/Formulas/Section1.m", 1001, 1000}));
}

}  // namespace
}  // namespace quorvane
