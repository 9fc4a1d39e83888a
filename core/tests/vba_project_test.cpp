/*
 * Exercises the VBA project reader on compound files built by the fixture. Project::open parses
 * the directory and the module list, module_source returns a module's raw code-page bytes, and
 * decode_code_page turns those bytes into UTF-8. decompress is also tested on its own, against a
 * worked example, a round trip through the fixture's literal compressor, and malformed headers.
 * The last two tests either damage a good file's header and allocation tables through get32 and
 * set32, or make 1200 modules share one stream. In each case they expect the failure to come back
 * as an error value, not a hang, an overread or unbounded work.
 */
#include "core/src/vba_project.hpp"

#include <gtest/gtest.h>

#include "core/tests/support/vba_fixture.hpp"
#include "core/tests/support/zip_writer.hpp"

namespace quorvane::vba_project {
namespace {

using quorvane::testing::as_bytes;
using quorvane::testing::make_vba_project;

// Reads a little-endian 32-bit value at byte offset at, taking the highest byte into the
// accumulator first: bytes 01 02 03 04 give 0x04030201. There is no bounds check, so at+4 must not
// pass the end of s.
std::uint32_t get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
// Writes v back in the same little-endian order, as the inverse of get32; at+4 must not pass the
// end of s.
void set32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

TEST(VbaProject, ModulesInOrderWithKindsAndSources) {
  std::string big(9000, 'x');  // larger than the mini-stream cutoff: read from regular sectors
  std::string bin = make_vba_project({{"Module1", true, "Sub A()\r\n  MsgBox \"caf\xE9\"\r\nEnd Sub\r\n"},
                                      {"ThisWorkbook", false, "Attribute VB_Name = \"ThisWorkbook\"\r\n"},
                                      {"Big", true, big}});
  auto p = Project::open(as_bytes(bin));
  ASSERT_TRUE(p) << p.error();
  // No code page is passed to the fixture here, yet 1252 is expected, the page the next test names
  // explicitly.
  EXPECT_EQ(p->code_page(), 1252);
  ASSERT_EQ(p->modules().size(), 3u);
  EXPECT_EQ(p->modules()[0].name, "Module1");
  EXPECT_TRUE(p->modules()[0].procedural);
  EXPECT_EQ(p->modules()[1].name, "ThisWorkbook");
  EXPECT_FALSE(p->modules()[1].procedural);
  auto src = p->module_source("Module1");
  ASSERT_TRUE(src) << src.error();
  // module_source hands back undecoded bytes; only decode_code_page turns the single byte 0xE9
  // into the two-byte UTF-8 sequence C3 A9.
  EXPECT_EQ(decode_code_page(*src, p->code_page()), "Sub A()\r\n  MsgBox \"caf\xC3\xA9\"\r\nEnd Sub\r\n");
  auto big_src = p->module_source("Big");
  ASSERT_TRUE(big_src) << big_src.error();
  // The large module is plain ASCII, so its raw bytes are compared without decoding.
  EXPECT_EQ(*big_src, big);
  // A name missing from the module list yields an error, not an empty source.
  EXPECT_FALSE(p->module_source("Nope"));
}

TEST(VbaProject, ModuleNamesAreDecodedFromTheCodePage) {
  auto p = Project::open(as_bytes(make_vba_project({{"M\xF3"
                                                     "dulo",
                                                     true, "x"}},
                                                   1252)));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->modules()[0].name,
            "M\xC3\xB3"
            "dulo");
}

TEST(VbaProject, Decompression) {
  // The worked example of the compression format: literals and copy tokens of several widths.
  const unsigned char compressed[] = {0x01, 0x2F, 0xB0, 0x00, 0x23, 0x61, 0x61, 0x61, 0x62, 0x63, 0x64, 0x65, 0x82,
                                      0x66, 0x00, 0x70, 0x61, 0x67, 0x68, 0x69, 0x6A, 0x01, 0x38, 0x08, 0x61, 0x6B,
                                      0x6C, 0x00, 0x30, 0x6D, 0x6E, 0x6F, 0x70, 0x06, 0x71, 0x02, 0x70, 0x04, 0x10,
                                      0x72, 0x73, 0x74, 0x75, 0x76, 0x10, 0x77, 0x78, 0x79, 0x7A, 0x00, 0x3C};
  auto out = decompress(std::as_bytes(std::span(compressed)));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "#aaabcdefaaaaghijaaaaaklaaamnopqaaaaaaaaaaaarstuvwxyzaaa");

  std::string long_text;
  for (int i = 0; i < 3000; ++i) long_text += static_cast<char>('a' + i % 26);
  long_text += long_text;  // two chunks: a raw one and a literal one
  // 3000 letters doubled give 6000 bytes; per the comment above they form two chunks, one raw and
  // one literal, and both must come back unchanged.
  EXPECT_EQ(decompress(as_bytes(testing::compress_literal(long_text))), long_text);

  struct Bad {
    const char* what;
    std::string bytes;
  } bad[] = {
      {"signature", std::string("\x02\x00\xB0\x00\x61", 5)},
      {"chunk signature", std::string("\x01\x02\x00\x00\x61", 5)},
      {"copy token at chunk start", std::string("\x01\x02\xB0\x01\x00\x20", 6)},
      {"copy before chunk start", std::string("\x01\x03\xB0\x02\x61\x00\x20", 7)},
      {"truncated header", std::string("\x01\x02", 2)},
      {"empty", ""},
  };
  // Each malformed input is tagged with what it breaks, so a failure names the check that let it
  // through.
  for (const Bad& b : bad) EXPECT_FALSE(decompress(as_bytes(b.bytes))) << b.what;
  // The output cap holds whatever the input claims.
  EXPECT_FALSE(decompress(as_bytes(testing::compress_literal(long_text)), 5000));
}

TEST(VbaProject, CodePages) {
  struct Case {
    std::uint16_t cp;
    std::string_view in;
    std::optional<std::string_view> out;
  } cases[] = {
      {1252, "caf\xE9", "caf\xC3\xA9"},
      {932, "\x82\xA0", "\xE3\x81\x82"},
      {65001,
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {10000, "\x8E", "\xC3\xA9"},
      {20127, "A", "A"},
      {28591, "\xE9", "\xC3\xA9"},
      {1200, std::string_view("A\0", 2), "A"},
      {12345, "x", std::nullopt},
  };
  // An unknown page yields nullopt rather than a guess; 65001 replaces an invalid byte with
  // U+FFFD, and 1200 reads two bytes per character.
  for (const Case& c : cases) EXPECT_EQ(decode_code_page(c.in, c.cp), c.out) << c.cp;
}

TEST(VbaProject, BrokenCompoundFilesFailWithoutLoopingOrOverreading) {
  const std::string good = make_vba_project({{"Module1", true, "Sub A()\r\nEnd Sub\r\n"}});
  // Offsets 48 and 60 of the 512-byte header hold the first directory sector and the first mini
  // FAT sector, as the variable names say; both are sector numbers, not byte offsets.
  const std::size_t dir_start = get32(good, 48);
  const std::size_t minifat_start = get32(good, 60);
  // The header fills bytes 0 to 511, so sector k starts at 512*(k+1). With the FAT in sector 0,
  // FAT entry k sits at 512+4k: entry 3 is at byte 524.
  auto fat_entry = [](std::size_t sector) { return 512 + 4 * sector; };  // first FAT sector is sector 0

  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"not a compound file", std::string(1024, 'x')});
  cases.push_back({"truncated", good.substr(0, good.size() / 2)});
  cases.push_back({"header only", good.substr(0, 512)});
  {
    std::string b = good;
    // Pointing the directory's first sector at itself makes its chain endless unless the reader
    // notices the repeat.
    set32(b, fat_entry(dir_start), static_cast<std::uint32_t>(dir_start));  // directory chain loops on itself
    cases.push_back({"cyclic directory chain", b});
  }
  {
    std::string b = good;
    // Byte offset of the mini FAT's first sector, by the same 512*(k+1) rule.
    std::size_t minifat_at = (minifat_start + 1) * 512;
    // 128 four-byte entries fill the whole 512-byte sector; entry i holding i makes every mini
    // sector its own successor.
    for (std::size_t i = 0; i < 128; ++i) set32(b, minifat_at + 4 * i, static_cast<std::uint32_t>(i));
    cases.push_back({"cyclic mini chains", b});
  }
  {
    std::string b = good;
    set32(b, 44, 0xFFFFFFF0u);  // claims billions of FAT sectors
    cases.push_back({"FAT sector count", b});
  }
  {
    std::string b = good;
    // A shift of 20 would mean sectors of 1,048,576 bytes, far past the file's size.
    set32(b, 30, 20);  // sector shift
    cases.push_back({"sector size", b});
  }
  // Either open fails with a readable message, or it succeeds and every module read must fail; a
  // crash or a hang fails the test.
  for (const Case& c : cases) {
    auto p = Project::open(as_bytes(c.bytes));
    if (!p) {
      EXPECT_FALSE(p.error().display().empty()) << c.what;
      continue;
    }
    // Damage that spares the dir stream shows up when a module is read.
    for (const Module& m : p->modules()) EXPECT_FALSE(p->module_source(m)) << c.what;
  }
}

TEST(VbaProject, ModulesSharingAStreamCannotMultiplyTheWork) {
  std::string source;
  while (source.size() < 60000) source += "Debug.Print 1234567890\r\n";
  std::vector<testing::VbaFixtureModule> modules;
  // Every module names the same stream, "Shared". Its source is 2500 lines of 24 bytes, exactly
  // 60000 bytes, so reading it once per module would mean 72 million bytes.
  for (int i = 0; i < 1200; ++i) modules.push_back({std::to_string(i), true, source, "Shared"});
  auto p = Project::open(as_bytes(make_vba_project(modules)));
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->modules().size(), 1200u);
  // The first read succeeds, but below the count of successful reads must stay under 1200 and the
  // last read must fail: repeated reads of the shared stream are cut off by a limit on total work.
  EXPECT_TRUE(p->module_source(p->modules().front()));
  std::size_t read = 0;
  for (const Module& m : p->modules()) read += p->module_source(m).has_value();
  EXPECT_LT(read, 1200u);
  EXPECT_FALSE(p->module_source(p->modules().back()));
}

}  // namespace
}  // namespace quorvane::vba_project
