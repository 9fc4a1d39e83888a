/*
 * Tests the DataMashup framing layer in three steps. It finds the DataMashup element's text in an
 * XML item, in UTF-8 or UTF-16 with either byte order. It decodes that text from base64. It splits
 * the decoded stream into a version and four length-prefixed blocks. The helpers text_result,
 * utf16 and frame build inputs or flatten results into strings, so each case is a single
 * comparison. Errors are checked both by their variant index and by their display text.
 */
#include "core/src/datamashup_framing.hpp"

#include <gtest/gtest.h>

#include "core/tests/support/zip_writer.hpp"

namespace quorvane::datamashup_framing {
namespace {

using quorvane::testing::as_bytes;

// Flattens the three outcomes of read_datamashup_text into one string: an error gives its variant
// index and display text, a found element gives "text " plus its content, and no element gives
// "none".
std::string text_result(std::string_view item) {
  auto r = read_datamashup_text(as_bytes(item));
  if (!r) return "error " + std::to_string(r.error().index()) + ": " + r.error().display();
  return *r ? "text " + **r : "none";
}

// Widens each ASCII character into a two-byte code unit in the given order, with an optional
// byte-order mark first. For example, "<a" little-endian with the mark becomes FF FE 3C 00 61 00.
std::string utf16(std::string_view ascii, ByteOrder order, bool mark) {
  std::string out;
  if (mark) out += order == ByteOrder::Little ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : ascii) {
    if (order == ByteOrder::Little) {
      out += c;
      out += '\0';
    } else {
      out += '\0';
      out += c;
    }
  }
  return out;
}

// Rules shown by these cases: the element matches by local name whatever its prefix is, and the
// name must match exactly. Comments are dropped, while CDATA, character references and child
// element text are joined in order. A second DataMashup element, one nested inside another, or an
// unclosed element all give error variant 2.
TEST(DataMashupFraming, FindsTheElementText) {
  struct Case {
    std::string_view item;
    std::string_view expected;
  } cases[] = {
      {"<root xmlns:dm=\"u\"><dm:DataMashup xmlns=\"x\">QUJD</dm:DataMashup></root>", "text QUJD"},
      {"<a:b:DataMashup>X</a:b:DataMashup>", "text X"},
      {"<root><other>QUJD</other></root>", "none"},
      {"<DataMashup/>", "none"},
      {"<DataMashupX>A</DataMashupX>", "none"},
      {"<DataMashup>QU<!--x-->JD</DataMashup>", "text QUJD"},
      {"<DataMashup>QU<![CDATA[J]]>D</DataMashup>", "text QUJD"},
      {"<DataMashup>&#65;<i>B</i></DataMashup>", "text AB"},
      {"<r><DataMashup>A</DataMashup><DataMashup>B</DataMashup></r>",
       "error 2: [GWEAVE_DM_003] invalid framing structure. Suggestion: the workbook may be corrupt."},
      {"<DataMashup><DataMashup>B</DataMashup></DataMashup>",
       "error 2: [GWEAVE_DM_003] invalid framing structure. Suggestion: the workbook may be corrupt."},
      {"<r><DataMashup>A",
       "error 2: [GWEAVE_DM_003] invalid framing structure. Suggestion: the workbook may be corrupt."},
  };
  for (const Case& c : cases) EXPECT_EQ(text_result(c.item), c.expected) << c.item;
  // An undefined entity is a parse error, variant 3. Its message carries parser detail, so only
  // its prefix and suffix are checked.
  std::string bad = text_result("<DataMashup>&bogus;</DataMashup>");
  EXPECT_EQ(bad.rfind("error 3: [GWEAVE_DM_004] XML parse error: ", 0), 0u) << bad;
  EXPECT_NE(bad.find(". Suggestion: re-save the file in Excel."), std::string::npos);
}

// The encoding declaration is accepted with or without a byte-order mark, in either byte order, in
// either quote style and in either letter case.
TEST(DataMashupFraming, Utf16Items) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-16\"?><DataMashup>QUJD</DataMashup>";
  const std::string upper = "<?xml version='1.0' encoding='UTF-16'?><DataMashup>QUJD</DataMashup>";
  for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    EXPECT_EQ(text_result(utf16(xml, order, true)), "text QUJD");
    EXPECT_EQ(text_result(utf16(xml, order, false)), "text QUJD");
    EXPECT_EQ(text_result(utf16(upper, order, false)), "text QUJD");
  }

  // After the FF FE mark only one byte remains, an odd length that cannot form whole UTF-16 code
  // units.
  EXPECT_EQ(
      text_result(std::string("\xFF\xFE<", 3)),
      "error 3: [GWEAVE_DM_004] XML parse error: invalid UTF-16 byte length. Suggestion: re-save the file in Excel.");
  // The little-endian unit 0xD800 is a high surrogate followed by '<' instead of a low surrogate,
  // so the text is not valid UTF-16.
  EXPECT_EQ(text_result(std::string("\xFF\xFE\x00\xD8<\0", 6)),
            "error 3: [GWEAVE_DM_004] XML parse error: invalid UTF-16 XML. Suggestion: re-save the file in Excel.");
  // A declaration with no encoding attribute is sniffed without error, but it is not reported as a
  // UTF-16 declaration.
  auto sniffed = sniff_utf16_declaration(as_bytes(utf16("<?xml?><a/>", ByteOrder::Little, false)), ByteOrder::Little);
  ASSERT_TRUE(sniffed);
  EXPECT_FALSE(*sniffed);
}

// Space, CR, LF, tab and form feed are skipped anywhere in the text, while vertical tab is
// rejected. Empty or whitespace-only input decodes to zero bytes. Padding must close the final
// four-character group.
TEST(DataMashupFraming, Base64) {
  auto ok = [](std::string_view text) {
    auto r = decode_datamashup_base64(text);
    return r ? std::string(reinterpret_cast<const char*>(r->data()), r->size()) : std::string("<error>");
  };
  EXPECT_EQ(ok("QUJD"), "ABC");
  EXPECT_EQ(ok("  QU\r\n  JD\r\n\tQQ==\f"), "ABCA");
  EXPECT_EQ(ok("QUI="), "AB");
  EXPECT_EQ(ok(""), "");
  EXPECT_EQ(ok(" \r\n"), "");
  // The rejected inputs are: a vertical tab; a length that is not a multiple of four ("QUI"); too
  // little or too much padding; non-zero unused bits before the padding ("QR=="); padding followed
  // by more data; and a character outside the alphabet.
  for (std::string_view bad : {"QU\vJD", "QUI", "QQ=", "QQ===", "Q===", "QR==", "QUJ=QUJD", "QU=D", "QUJ*"})
    EXPECT_EQ(ok(bad), "<error>") << bad;
  EXPECT_EQ(decode_datamashup_base64("QUI").error().display(),
            "[GWEAVE_DM_001] base64 decoding failed. Suggestion: the workbook may be corrupt; re-save the file in "
            "Excel.");
}

// Writes the version and then each block as a 32-bit little-endian length followed by its bytes,
// with an optional trailer after the last block. For example, frame(0, {"a"}) gives 00 00 00 00 01
// 00 00 00 61.
std::string frame(std::uint32_t version, std::initializer_list<std::string> blocks, std::string trailer = "") {
  std::string s;
  auto put = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(version);
  for (const std::string& b : blocks) {
    put(static_cast<std::uint32_t>(b.size()));
    s += b;
  }
  return s + trailer;
}

TEST(DataMashupFraming, Framing) {
  // The four blocks come back in stream order as package parts, permissions, metadata and
  // permission bindings.
  auto raw = parse_data_mashup(as_bytes(frame(0, {"PK", "<Permissions/>", "meta", "bind"})));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->version, 0u);
  auto text = [](const std::vector<std::byte>& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  };
  EXPECT_EQ(text(raw->package_parts), "PK");
  EXPECT_EQ(text(raw->permissions), "<Permissions/>");
  EXPECT_EQ(text(raw->metadata), "meta");
  EXPECT_EQ(text(raw->permission_bindings), "bind");
  // Twenty zero bytes are the smallest valid stream: version 0 and four empty blocks.
  auto empty = parse_data_mashup(as_bytes(std::string(20, '\0')));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->package_parts.empty() && empty->permission_bindings.empty());

  // Bytes 4 to 7 hold the first block's length and bytes 16 to 19 hold the fourth block's length.
  // Setting either one to 0xFFFFFFFF must fail as bad framing rather than read past the end.
  std::string huge_len = frame(0, {"", "", "", ""});
  huge_len[4] = huge_len[5] = huge_len[6] = huge_len[7] = '\xFF';
  std::string huge_last = frame(0, {"", "", "", ""});
  huge_last[16] = huge_last[17] = huge_last[18] = huge_last[19] = '\xFF';
  struct Case {
    std::string stream;
    std::size_t variant;
  } cases[] = {
      {std::string(19, '\x01'), 2},
      {frame(1, {"", "", "", ""}), 1},
      {frame(0, {"a", "b", "c", "d"}, "x"), 2},
      {frame(0, {"a", "b", "c", "d"}).substr(0, 23), 2},
      {huge_len, 2},
      {huge_last, 2},
  };
  // Variant 1 means an unsupported version and variant 2 means bad framing. A 19-byte stream is
  // shorter than the 20-byte minimum. A trailing byte is an error. Cutting the 24-byte stream to
  // 23 bytes truncates the last block.
  for (const Case& c : cases) {
    auto r = parse_data_mashup(as_bytes(c.stream));
    ASSERT_FALSE(r) << c.stream.size();
    EXPECT_EQ(r.error().index(), c.variant) << r.error().display();
  }
  EXPECT_EQ(parse_data_mashup(as_bytes(frame(1, {"", "", "", ""}))).error().display(),
            "[GWEAVE_DM_002] unsupported DataMashup version: 1. Suggestion: re-save the file in Excel and compare "
            "that copy.");
}

}  // namespace
}  // namespace quorvane::datamashup_framing
