/*
 * Tests how ZipContainer opens archives from bytes or files under ContainerLimits, finds entries
 * by exact name and then by ASCII case, and reads entry data. Each read is checked against a
 * per-part size, a running total, the declared size, the CRC and the encryption flag. Small
 * helpers turn each open or read into "opened", "read" or the full error text, so expectations
 * compare whole messages, codes and suggestions included. total_read accumulates across reads on
 * one container, so the order of reads within a test matters.
 */
#include "core/src/container.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "core/tests/support/zip_writer.hpp"

namespace quorvane {
namespace {

using testing::make_zip;
using testing::ZipMethod;

// Copies the string into an owned byte vector, the input form open_with_limits takes.
std::vector<std::byte> bytes_of(std::string_view s) {
  auto b = testing::as_bytes(s);
  return {b.begin(), b.end()};
}
// Views the read bytes as characters, so an entry's content compares directly with a string.
std::string text_of(const std::vector<std::byte>& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Records a test failure with the error text when the archive does not open.
ZipContainer open_ok(std::string_view zip, ContainerLimits limits = {}) {
  auto c = ZipContainer::open_with_limits(bytes_of(zip), limits);
  if (!c) ADD_FAILURE() << c.error().display();
  return std::move(*c);
}

// Returns "opened" on success, otherwise the displayed error.
std::string open_error(std::string_view zip, ContainerLimits limits = {}) {
  auto c = ZipContainer::open_with_limits(bytes_of(zip), limits);
  return c ? "opened" : c.error().display();
}

// Returns "read" on success, otherwise the displayed error.
std::string read_error(ZipContainer& c, std::string_view name) {
  auto r = c.read_file_checked(name);
  return r ? "read" : r.error().display();
}

TEST(ZipContainer, ReadsStoredAndDeflatedPartsByExactName) {
  std::string big(100000, 'x');
  std::string zip = testing::make_zip_mixed({{"a.xml", "<a/>", ZipMethod::Stored},
                                             {"dir/b.bin", big, ZipMethod::Deflate},
                                             {"empty", "", ZipMethod::Deflate}});
  ZipContainer c = open_ok(zip);
  EXPECT_EQ(c.entry_names(), (std::vector<std::string>{"a.xml", "dir/b.bin", "empty"}));
  EXPECT_EQ(text_of(*c.read_file_checked("a.xml")), "<a/>");
  EXPECT_EQ(text_of(*c.read_file_checked("dir/b.bin")), big);
  EXPECT_EQ(text_of(*c.read_file_checked("empty")), "");
  // Counts the uncompressed bytes of successful reads: 4 + 100000 + 0.
  EXPECT_EQ(c.total_read(), 4u + big.size());
  ASSERT_TRUE(c.entry("dir/b.bin"));
  EXPECT_EQ(c.entry("dir/b.bin")->uncompressed_size, big.size());

  // A leading slash and a backslash are not normalized away, so these names miss just as an absent
  // one does.
  for (std::string_view missing : {"/a.xml", "dir\\b.bin", "nope"})
    EXPECT_EQ(read_error(c, missing), std::string("[GWEAVE_CTR_002] file not found in archive: ")
                                          .append(missing)
                                          .append(". Suggestion: the file may be corrupt or incomplete."));
  // Failed lookups add nothing to the total.
  EXPECT_EQ(c.total_read(), 4u + big.size());
}

// Without an exact match a name finds the one entry equal to it ignoring ASCII case; when two
// entries are, neither is found, and the error names the part as it was asked for.
TEST(ZipContainer, NamesInAnotherCase) {
  ZipContainer c = open_ok(make_zip({{"xl/SharedStrings.xml", "ss"},
                                     {"xl/workbook.xml", "lower"},
                                     {"xl/Workbook.xml", "upper"},
                                     {"Dup.xml", "one"},
                                     {"dup.XML", "two"},
                                     {"\xC3\x89t\xC3\xA9.xml", "accented"}}));
  EXPECT_EQ(text_of(*c.read_file_checked("xl/sharedStrings.xml")), "ss");
  EXPECT_EQ(text_of(*c.read_file_checked("XL/SHAREDSTRINGS.XML")), "ss");
  // Case folding is only a fallback: an exact name match is tried first.
  EXPECT_EQ(text_of(*c.read_file_checked("xl/Workbook.xml")), "upper");  // an exact match wins
  EXPECT_EQ(text_of(*c.read_file_checked("xl/workbook.xml")), "lower");
  EXPECT_TRUE(c.contains("XL/sharedstrings.xml"));
  ASSERT_TRUE(c.entry("xl/sharedstrings.xml"));
  // A lookup by folded name returns the entry under its stored spelling.
  EXPECT_EQ(c.entry("xl/sharedstrings.xml")->name, "xl/SharedStrings.xml");
  EXPECT_TRUE(c.locate_entry_data("XL/SharedStrings.xml"));

  // The first two names each fold to two entries and are therefore ambiguous. The third differs
  // from a stored name only outside ASCII, where no folding happens.
  for (std::string_view missing : {"xl/WORKBOOK.xml", "dup.xml", "\xC3\xA9t\xC3\xA9.xml"}) {
    EXPECT_FALSE(c.contains(missing)) << missing;
    EXPECT_FALSE(c.entry(missing)) << missing;
    EXPECT_EQ(read_error(c, missing), std::string("[GWEAVE_CTR_002] file not found in archive: ")
                                          .append(missing)
                                          .append(". Suggestion: the file may be corrupt or incomplete."));
  }
}

TEST(ZipContainer, EntryLimitIsInclusive) {
  std::vector<std::pair<std::string, std::string>> parts;
  for (int i = 0; i < 10000; ++i) parts.emplace_back(std::to_string(i), "");
  // Exactly 10000 entries still opens, so the default entry limit is inclusive.
  EXPECT_EQ(open_error(make_zip(parts, ZipMethod::Stored)), "opened");
  parts.emplace_back("one-more", "");
  EXPECT_EQ(open_error(make_zip(parts, ZipMethod::Stored)),
            "[GWEAVE_CTR_005] archive has too many entries: 10001 (limit: 10000). Suggestion: the file may be a ZIP "
            "bomb; the limits are fixed, so a genuine file this large cannot be compared (split its data into smaller "
            "files).");
}

TEST(ZipContainer, ClaimedEntryCountIsRefusedBeforeIndexing) {
  // One real entry, but the end record claims 65534 of them.
  std::string zip = make_zip({{"a", "x"}});
  // Finds the end record by searching backward from the end of the archive.
  std::size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(eocd, std::string::npos);
  // Bytes 8 to 11 of the end record hold the two 16-bit little-endian entry counts; each is set to
  // 0xFFFE, which is 65534. The error must come from this claim alone, since only one entry
  // exists.
  zip[eocd + 8] = zip[eocd + 10] = static_cast<char>(0xFE);
  zip[eocd + 9] = zip[eocd + 11] = static_cast<char>(0xFF);
  EXPECT_NE(open_error(zip).find("[GWEAVE_CTR_005] archive has too many entries: 65534 (limit: 10000)"),
            std::string::npos);
}

TEST(ZipContainer, PerPartAndTotalLimits) {
  std::string zip = make_zip({{"a100", std::string(100, 'a')},
                              {"b101", std::string(101, 'b')},
                              {"c50", std::string(50, 'c')},
                              {"d150", std::string(150, 'd')},
                              {"zero", ""}});
  // Judging by the messages below, the second and third values act as a 100-byte per-part limit
  // and a 250-byte total limit.
  ZipContainer c = open_ok(zip, ContainerLimits{10, 100, 250});
  EXPECT_EQ(read_error(c, "b101"),
            "[GWEAVE_CTR_006] part 'b101' is too large: 101 bytes (limit: 100 bytes). Suggestion: the file may be a "
            "ZIP bomb; the limits are fixed, so a genuine file this large cannot be compared (split its data into "
            "smaller files).");
  // A part refused for its size adds nothing to the total.
  EXPECT_EQ(c.total_read(), 0u);
  EXPECT_EQ(read_error(c, "a100"), "read");
  EXPECT_EQ(read_error(c, "a100"), "read");  // a second read counts again
  EXPECT_EQ(c.total_read(), 200u);
  // 200 + 150 passes the total, while the smaller part after it still fits exactly.
  ContainerLimits roomy{10, 1000, 250};
  ZipContainer d = open_ok(zip, roomy);
  EXPECT_EQ(read_error(d, "a100"), "read");
  // 100 + 150 reaches 250 exactly, which is still allowed.
  EXPECT_EQ(read_error(d, "d150"), "read");
  EXPECT_EQ(d.total_read(), 250u);
  // 250 + 50 would pass the total, so the read is refused.
  EXPECT_EQ(read_error(d, "c50"),
            "[GWEAVE_CTR_007] total uncompressed size exceeds limit: would exceed 250 bytes. Suggestion: the file may "
            "be a ZIP bomb; the limits are fixed, so a genuine file this large cannot be compared (split its data "
            "into smaller files).");
  // A zero-byte part still fits when the total sits at the limit.
  EXPECT_EQ(read_error(d, "zero"), "read");
  // The check is per call, in call order: the larger part fails, a smaller one after it fits.
  ZipContainer e = open_ok(zip, roomy);
  EXPECT_EQ(read_error(e, "a100"), "read");
  EXPECT_EQ(read_error(e, "c50"), "read");
  // 150 + 150 would reach 300, which is over the limit.
  EXPECT_NE(read_error(e, "d150"), "read");
  // 150 + 50 = 200 still fits after the refused read.
  EXPECT_EQ(read_error(e, "c50"), "read");
  EXPECT_EQ(e.total_read(), 200u);
}

// Bytes that are no archive, and an archive cut short, which its first bytes tell as damaged.
TEST(ZipContainer, NotAnArchive) {
  std::string zip = make_zip({{"a", "hello"}});
  std::string not_zip = "[GWEAVE_CTR_003] not a ZIP container. Suggestion: verify the input is a ZIP-based .xlsx file.";
  std::string damaged =
      "[GWEAVE_CTR_003] damaged ZIP container: the file begins as a ZIP archive but cannot be read as one. "
      "Suggestion: it may be cut short (an unfinished download or copy); copy or download it again.";
  // These never begin like an archive, so they are reported as not being one.
  for (std::string_view bad : {std::string_view(""), std::string_view("just some text, not an archive at all"),
                               std::string_view("PK"), std::string_view("PK\x03\x05 and then some text")})
    EXPECT_EQ(open_error(bad), not_zip) << bad;
  // These begin like an archive but are truncated, so they are reported as damaged.
  for (std::string_view bad :
       {std::string_view("PK\x05\x06"), std::string_view(zip).substr(0, 21),
        std::string_view(zip).substr(0, zip.size() - 1), std::string_view(zip).substr(0, zip.size() / 2)})
    EXPECT_EQ(open_error(bad), damaged) << bad.size();
  // A compound file (how encrypted workbooks are stored) is not an archive either.
  std::string cfb("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  // Padded to 4096 bytes, so length alone does not decide the outcome.
  cfb.resize(4096, '\0');
  EXPECT_EQ(open_error(cfb), not_zip);
}

TEST(ZipContainer, EntriesWhoseDataLiesAreReadErrors) {
  std::string payload(1 << 20, '\0');  // inflates a thousandfold
  struct Case {
    const char* what;
    std::string zip;
    const char* reason;
  };
  std::vector<Case> cases;
  {
    std::string z = make_zip({{"bomb.xml", payload}});
    // Declares 1000 bytes while the data inflates to a megabyte, so the read must stop at the
    // declared size.
    testing::patch_declared_size(z, "bomb.xml", 1000);
    cases.push_back({"declared small, inflates huge", z, "data inflates to more bytes than declared"});
  }
  {
    std::string z = make_zip({{"bomb.xml", "short"}});
    // Declares 50 bytes for 5 of data.
    testing::patch_declared_size(z, "bomb.xml", 50);
    cases.push_back({"declared larger than produced", z, "data inflates to fewer bytes than declared"});
  }
  {
    std::string z = make_zip({{"bomb.xml", "stored!"}}, ZipMethod::Stored);
    // A stored entry has no inflate step, so only the CRC check can catch this altered byte.
    z[z.find("stored!")] = 'S';
    cases.push_back({"crc", z, "CRC-32 mismatch"});
  }
  {
    std::string z = make_zip({{"bomb.xml", "secret"}});
    testing::patch_encrypted_flag(z, "bomb.xml");
    cases.push_back({"encrypted", z, "encrypted entries are not supported"});
  }
  // Every case still opens; the fault surfaces only when the entry is read. It appears as a
  // ZipRead error with its own reason, and nothing is added to the total.
  for (const Case& c : cases) {
    ZipContainer zc = open_ok(c.zip);
    auto r = zc.read_file_checked("bomb.xml");
    ASSERT_FALSE(r) << c.what;
    ASSERT_TRUE(r.error().is<ContainerError::ZipRead>()) << c.what << ": " << r.error().display();
    EXPECT_EQ(r.error().get_if<ContainerError::ZipRead>()->reason, c.reason) << c.what;
    EXPECT_EQ(r.error().display().rfind("[GWEAVE_CTR_002] failed to read ZIP entry 'bomb.xml': ", 0), 0u);
    EXPECT_EQ(zc.total_read(), 0u);
  }
}

TEST(ZipContainer, OpensFiles) {
  // A path that cannot be opened yields an Io error that carries an underlying cause.
  auto missing = ZipContainer::open_file_with_limits("/nonexistent/dir/book.xlsx", {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<ContainerError::Io>());
  EXPECT_NE(missing.error().cause(), nullptr);

  // The process id in the name keeps concurrent test runs from sharing the file.
  auto path = std::filesystem::temp_directory_path() / ("container_test_" + std::to_string(::getpid()) + ".zip");
  std::string zip = make_zip({{"a.xml", std::string(5000, 'a')}, {"b", "bb"}});
  testing::write_file(path, zip);
  auto c = ZipContainer::open_file_with_limits(path, {});
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ(text_of(*c->read_file_checked("a.xml")), std::string(5000, 'a'));
  EXPECT_EQ(text_of(*c->read_file_checked("b")), "bb");
  // Cut short: a damaged archive, as from memory.
  for (std::string_view bad : {std::string_view(zip).substr(0, 10), std::string_view(zip).substr(0, zip.size() - 3)}) {
    testing::write_file(path, bad);
    auto b = ZipContainer::open_file_with_limits(path, {});
    ASSERT_FALSE(b);
    // A truncated file on disk gives the same damaged error as truncated bytes in memory:
    // NotZipContainer with its flag set.
    EXPECT_EQ(b.error(), ContainerError(ContainerError::NotZipContainer{true})) << b.error().display();
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace quorvane
