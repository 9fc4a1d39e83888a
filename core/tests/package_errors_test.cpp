/*
 * Tests the display texts, cause chains, deduplicated printed chains, variant indices and copy
 * semantics of the package error types. Each test builds errors directly from their variant
 * structs and compares the results with exact expected strings. A wording change in any error
 * message therefore needs the matching string here updated too. The cause tests walk each error
 * through its cause() links, and the printing tests check that chain_text and chain_displays leave
 * out texts a wrapper already shows.
 */
#include "core/src/package_errors.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/src/datamashup_framing.hpp"

namespace quorvane {
namespace {

// Walks from the error itself through cause() until a null link, collecting each link's display()
// text. Index 0 is always the error passed in, so the result is never empty.
std::vector<std::string> chain_texts(const ChainedError& e) {
  std::vector<std::string> out;
  for (const ChainedError* p = &e; p != nullptr; p = p->cause()) out.push_back(p->display());
  return out;
}

// The limits are fixed, so the advice never asks to raise them.
const std::string kBomb =
    "Suggestion: the file may be a ZIP bomb; the limits are fixed, so a genuine file this large cannot be compared "
    "(split its data into smaller files).";
// Advice for limits hit inside the queries' nested package (DataMashupError Inner* variants).
// Unlike kBomb, it has no hint to split the data.
const std::string kNestedBomb =
    "Suggestion: the queries' package may be a nested ZIP bomb; the limits are fixed, so a genuine one this large "
    "cannot be compared.";

// One expectation: got is an already rendered display() text and want is the exact text it must
// equal.
struct DisplayCase {
  std::string got;
  std::string want;
};

// Compares every pair and names the failing case by its position, since the braced lists below
// give cases no other label.
void expect_displays(const std::vector<DisplayCase>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

// The TooManyEntries, PartTooLarge and TotalTooLarge texts print the numbers in the order they
// were given, then share the kBomb advice.
TEST(ContainerError, DisplaysEveryVariant) {
  using E = ContainerError;
  expect_displays({
      {E(E::Io{IoFailure("No such file or directory")}).display(),
       "[GWEAVE_CTR_001] I/O error: No such file or directory. Suggestion: check the file path and permissions."},
      {E(E::Zip{"bad header"}).display(),
       "[GWEAVE_CTR_002] ZIP error: bad header. Suggestion: verify the file is a valid .xlsx and not corrupt."},
      {E(E::NotZipContainer{}).display(),
       "[GWEAVE_CTR_003] not a ZIP container. Suggestion: verify the input is a ZIP-based .xlsx file."},
      {E(E::NotZipContainer{true}).display(),
       "[GWEAVE_CTR_003] damaged ZIP container: the file begins as a ZIP archive but cannot be read as one. "
       "Suggestion: it may be cut short (an unfinished download or copy); copy or download it again."},
      {E(E::NotOpcPackage{}).display(),
       "[GWEAVE_CTR_004] not an OPC package (missing [Content_Types].xml). Suggestion: verify the file is a valid "
       ".xlsx workbook."},
      {E(E::TooManyEntries{10001, 10000}).display(),
       "[GWEAVE_CTR_005] archive has too many entries: 10001 (limit: 10000). " + kBomb},
      {E(E::PartTooLarge{"xl/worksheets/sheet1.xml", 104857601, 104857600}).display(),
       "[GWEAVE_CTR_006] part 'xl/worksheets/sheet1.xml' is too large: 104857601 bytes (limit: 104857600 bytes). " +
           kBomb},
      {E(E::TotalTooLarge{524288000}).display(),
       "[GWEAVE_CTR_007] total uncompressed size exceeds limit: would exceed 524288000 bytes. " + kBomb},
      {E(E::ZipRead{"xl/workbook.xml", "CRC mismatch"}).display(),
       "[GWEAVE_CTR_002] failed to read ZIP entry 'xl/workbook.xml': CRC mismatch. Suggestion: the file may be "
       "corrupt or truncated."},
      {E(E::FileNotFound{"xl/styles.xml"}).display(),
       "[GWEAVE_CTR_002] file not found in archive: xl/styles.xml. Suggestion: the file may be corrupt or "
       "incomplete."},
  });
}

// XmlErrorAt adds a line and a column to the same GRID_001 code and advice that XmlError uses.
TEST(GridParseError, DisplaysEveryVariant) {
  using E = GridParseError;
  expect_displays({
      {E(E::XmlError{"oops"}).display(),
       "[GWEAVE_GRID_001] XML parse error: oops. Suggestion: re-save the file in Excel or verify it is valid XML."},
      {E(E::XmlErrorAt{3, 6, "cell missing address"}).display(),
       "[GWEAVE_GRID_001] XML parse error at line 3, column 6: cell missing address. Suggestion: re-save the file in "
       "Excel or verify it is valid XML."},
      {E(E::InvalidAddress{"A0"}).display(),
       "[GWEAVE_GRID_002] invalid cell address: A0. Suggestion: the workbook may be corrupt."},
      {E(E::SharedStringOutOfBounds{99}).display(),
       "[GWEAVE_GRID_003] shared string index 99 out of bounds. Suggestion: the workbook may be corrupt."},
  });
}

TEST(PackageError, DisplaysEveryVariant) {
  using P = PackageError;
  // A wrapped ContainerError, GridParseError or DataMashupError displays exactly as the bare error
  // does, with no code or advice of the wrapper's own.
  const std::string not_zip =
      "[GWEAVE_CTR_003] not a ZIP container. Suggestion: verify the input is a ZIP-based .xlsx file.";
  // Reused below to show that DataMashupPartError only appends a part clause to this text.
  const std::string framing = "[GWEAVE_DM_003] invalid framing structure. Suggestion: the workbook may be corrupt.";
  expect_displays({
      {P(ContainerError(ContainerError::NotZipContainer{})).display(), not_zip},
      {P(GridParseError(GridParseError::InvalidAddress{"1A"})).display(),
       "[GWEAVE_GRID_002] invalid cell address: 1A. Suggestion: the workbook may be corrupt."},
      {P(DataMashupError(DataMashupError::FramingInvalid{})).display(), framing},
      {P(P::WorkbookXmlMissing{}).display(),
       "[GWEAVE_PKG_003] workbook.xml missing or unreadable. Suggestion: re-save the file in Excel or verify it is a "
       "valid .xlsx."},
      {P(P::WorksheetXmlMissing{"Sheet1"}).display(),
       "[GWEAVE_PKG_003] worksheet XML missing for sheet Sheet1. Suggestion: re-save the file in Excel or verify it "
       "is a valid .xlsx."},
      {P(P::SerializationError{"x"}).display(),
       "[GWEAVE_PKG_009] serialization error: x. Suggestion: verify the workbook is a standard .xlsx saved by Excel."},
      {P(P::NotAZip{"short"}).display(),
       "[GWEAVE_PKG_001] not a valid ZIP file: short. Suggestion: verify the input is a ZIP-based file and not "
       "corrupt."},
      {P(P::NoDataMashupUseTabularModel{}).display(),
       "[GWEAVE_PKG_010] PBIX/PBIT does not contain DataMashup.\nSuggestion: if this is an enhanced-metadata PBIX, "
       "export as PBIT to expose DataModelSchema. If this is a legacy PBIX, ensure DataMashup is present."},
      {P(P::MissingPart{"xl/workbook.xml"}).display(),
       "[GWEAVE_PKG_003] missing required part: xl/workbook.xml. Suggestion: the workbook may be corrupt; re-save "
       "the file in Excel."},
      {P(P::InvalidXml{"xl/sharedStrings.xml", 0, 0, "bad"}).display(),
       "[GWEAVE_PKG_004] invalid XML in 'xl/sharedStrings.xml' at line 0, column 0: bad. Suggestion: re-save the "
       "file in Excel."},
      // A binary workbook gets advice of its own, not the advice for a damaged .xlsx.
      {P(P::UnsupportedFormat{"XLSB detected (xl/workbook.bin present); convert to .xlsx/.xlsm"}).display(),
       "[GWEAVE_PKG_009] unsupported format: XLSB detected (xl/workbook.bin present): a binary workbook, which is "
       "not read. Suggestion: open it in Excel, save it as .xlsx (or .xlsm to keep its macros) and compare that "
       "copy."},
      {P(P::UnsupportedFormat{"failed to parse xl/vbaProject.bin: short"}).display(),
       "[GWEAVE_PKG_009] unsupported format: failed to parse xl/vbaProject.bin: short. Suggestion: verify the "
       "workbook is a standard .xlsx saved by Excel."},
      {P(P::DataMashupPartError{"customXml/item1.xml", DataMashupError::FramingInvalid{}}).display(),
       framing + " (in part 'customXml/item1.xml')"},
      {P::with_path("book.xlsx", P::with_path("inner", P::MissingPart{"a"})).display(),
       "[book.xlsx] [inner] [GWEAVE_PKG_003] missing required part: a. Suggestion: the workbook may be corrupt; "
       "re-save the file in Excel."},
  });
}

// ReadPartFailed stores the container text as a plain string, so no second suggestion is added and
// no cause link is kept.
TEST(PackageError, ReadPartFailedHoldsTheContainerTextWithoutAdviceOfItsOwn) {
  const ContainerError inner(ContainerError::PartTooLarge{"xl/worksheets/sheet1.xml", 104857601, 104857600});
  const PackageError e(PackageError::ReadPartFailed{"xl/worksheets/sheet1.xml", inner.display()});
  EXPECT_EQ(e.display(), "[GWEAVE_PKG_008] failed to read part 'xl/worksheets/sheet1.xml': " + inner.display());
  // The container error was flattened into text, so the chain ends at this error.
  EXPECT_EQ(e.cause(), nullptr);
}

// Chain length depends on how many error objects are nested, not on how many texts differ.
TEST(PackageError, CausesWalkAsAChain) {
  // Implicit conversion wraps the container error: the chain is the wrapper, then the
  // ContainerError, and both show the same text.
  const PackageError not_zip = ContainerError(ContainerError::NotZipContainer{});
  ASSERT_EQ(chain_texts(not_zip).size(), 2u);
  EXPECT_EQ(chain_texts(not_zip)[0], chain_texts(not_zip)[1]);  // the wrapper shows its cause's text

  // Three links: wrapper, ContainerError, then the IoFailure, whose own display is just its
  // message, "denied".
  const PackageError io = ContainerError(ContainerError::Io{IoFailure("denied")});
  EXPECT_EQ(chain_texts(io).back(), "denied");
  EXPECT_EQ(chain_texts(io).size(), 3u);

  // Path wrapper, then the part error, then the bare DataMashupError, whose text has no part
  // clause.
  const PackageError nested = PackageError::with_path(
      "old.xlsx", PackageError::DataMashupPartError{"customXml/item1.xml", DataMashupError::Base64Invalid{}});
  const auto texts = chain_texts(nested);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[2], DataMashupError(DataMashupError::Base64Invalid{}).display());

  // Variants holding no inner error, and a bare GridParseError, form chains of one link.
  EXPECT_EQ(chain_texts(PackageError(PackageError::MissingPart{"x"})).size(), 1u);
  EXPECT_EQ(chain_texts(GridParseError(GridParseError::SharedStringOutOfBounds{1})).size(), 1u);
}

// Printed, a chain shows each text once: a cause whose text its wrapper already holds (in full, or
// with a part clause or a path around it) is left out.
TEST(PackageError, PrintedChainsShowEachTextOnce) {
  using P = PackageError;
  // Expected texts come from display() so these cases follow any wording change in the messages.
  const std::string framing = DataMashupError(DataMashupError::FramingInvalid{}).display();
  const std::string denied = ContainerError(ContainerError::Io{IoFailure("denied")}).display();
  // Pairs an error with the single text expected to survive deduplication of its chain.
  const struct {
    PackageError error;
    std::string text;
  } cases[] = {
      {P::DataMashupPartError{"customXml/item1.xml", DataMashupError::FramingInvalid{}},
       framing + " (in part 'customXml/item1.xml')"},
      {ContainerError(ContainerError::Io{IoFailure("denied")}), denied},
      {P::with_path("old.xlsx", P::MissingPart{"a"}), P::with_path("old.xlsx", P::MissingPart{"a"}).display()},
  };
  // In each case every cause's text is already inside its wrapper's text, so exactly one text
  // remains and chain_text equals it.
  for (const auto& c : cases) {
    EXPECT_EQ(chain_text(c.error), c.text);
    EXPECT_EQ(chain_displays(c.error), std::vector<std::string>{c.text});
  }
  // Nested wrappers too: the path, the package and the container error, and the failure inside it.
  const P wrapped = P::with_path("p", ContainerError(ContainerError::Io{IoFailure("denied")}));
  // Four links (path, package, container, I/O failure) collapse to the outermost text, since each
  // wrapper contains its cause's text.
  EXPECT_EQ(chain_displays(wrapped), std::vector<std::string>{"[p] " + denied});
}

// index() exposes which alternative holds the error; the three conversions map to alternatives 0,
// 1 and 2.
TEST(PackageError, ConversionsPickTheWrappingVariant) {
  EXPECT_EQ(PackageError(ContainerError(ContainerError::NotOpcPackage{})).index(), 0u);
  EXPECT_EQ(PackageError(GridParseError(GridParseError::XmlError{"x"})).index(), 1u);
  EXPECT_EQ(PackageError(DataMashupError(DataMashupError::FramingInvalid{})).index(), 2u);
  // with_path yields alternative 13 no matter which error it wraps.
  EXPECT_EQ(PackageError::with_path("p", PackageError::WorkbookXmlMissing{}).index(), 13u);
  // Copies are deep enough to compare equal and independent of the original's lifetime.
  PackageError copy = PackageError::WorkbookXmlMissing{};
  {
    // original is destroyed at the end of this block, so the checks below only pass if copy holds
    // its own data, nested error included.
    const PackageError original = PackageError::with_path("p", GridParseError(GridParseError::XmlError{"x"}));
    copy = original;
  }
  EXPECT_EQ(copy, PackageError::with_path("p", GridParseError(GridParseError::XmlError{"x"})));
  // Equality also compares the path, so the same inner error under another path is unequal.
  EXPECT_NE(copy, PackageError::with_path("q", GridParseError(GridParseError::XmlError{"x"})));
}

// The codes do not follow variant order: InvalidHeader sits at index 4 yet shows DM_006, and
// InnerPartTooLarge at index 5 shows DM_005.
TEST(DataMashupError, DisplaysEveryVariantWithoutCause) {
  using E = DataMashupError;
  // Listed in variant order, because the loop checks each case's index() against its position. A
  // new variant must be inserted at its own position.
  const std::vector<std::pair<E, std::string>> cases = {
      {E::Base64Invalid{},
       "[GWEAVE_DM_001] base64 decoding failed. Suggestion: the workbook may be corrupt; re-save the file in Excel."},
      {E::UnsupportedVersion{1},
       "[GWEAVE_DM_002] unsupported DataMashup version: 1. Suggestion: re-save the file in Excel and compare that "
       "copy."},
      {E::FramingInvalid{}, "[GWEAVE_DM_003] invalid framing structure. Suggestion: the workbook may be corrupt."},
      {E::XmlError{"invalid UTF-16 XML"},
       "[GWEAVE_DM_004] XML parse error: invalid UTF-16 XML. Suggestion: re-save the file in Excel."},
      {E::InvalidHeader{"short"}, "[GWEAVE_DM_006] invalid header: short. Suggestion: the workbook may be corrupt."},
      {E::InnerPartTooLarge{"Formulas/Section1.m", 104857601, 104857600},
       "[GWEAVE_DM_005] inner package part too large: 'Formulas/Section1.m' (104857601 bytes, limit 104857600 "
       "bytes). " +
           kNestedBomb},
      {E::InnerTooManyEntries{10001, 10000},
       "[GWEAVE_DM_007] inner package has too many entries: 10001 (limit: 10000). " + kNestedBomb},
      {E::InnerTotalTooLarge{524288000},
       "[GWEAVE_DM_008] inner package total uncompressed size exceeds limit: would exceed 524288000 bytes. " +
           kNestedBomb},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].first.index(), i);
    EXPECT_EQ(cases[i].first.display(), cases[i].second);
    // No DataMashupError variant wraps another error, so each one ends its chain.
    EXPECT_EQ(cases[i].first.cause(), nullptr);
  }
}

}  // namespace
}  // namespace quorvane
