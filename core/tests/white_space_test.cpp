/*
 * Checks the white-space helpers against reference answers: the Unicode White_Space test against
 * ICU for every code point, the two single-byte sets against each other, and the UTF-8 trimming
 * functions against hand-written cases. The trim cases include malformed sequences and expect
 * anything other than a well-formed encoding of a White_Space code point to stop trimming.
 */
#include "core/src/support/white_space.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <unicode/uchar.h>

namespace quorvane::white_space {
namespace {

TEST(WhiteSpace, UnicodePropertyMatchesIcuForEveryCodePoint) {
  // Covers all 0x110000 code points; ASSERT rather than EXPECT stops at the first mismatch instead
  // of reporting up to a million failures.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(is_unicode_white_space(c), u_isUWhiteSpace(static_cast<UChar32>(c)) != 0)
        << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(WhiteSpace, AsciiSetsDifferOnlyInFormFeed) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool xml = b == ' ' || b == '\t' || b == '\n' || b == '\r';
    EXPECT_EQ(is_xml_space(c), xml) << b;
    // Form feed, byte 12, is the only byte that is_ascii_space accepts and is_xml_space rejects.
    EXPECT_EQ(is_ascii_space(c), xml || b == '\f') << b;
  }
}

TEST(WhiteSpace, TrimStopsAtAnythingButWellFormedWhiteSpace) {
  struct Case {
    std::string text;
    std::string trimmed;
    std::string start_trimmed;
  };
  const Case cases[] = {
      {"\u2003 a b\u00A0\t", "a b", "a b\u00A0\t"},
      {"\u3000\u2028\u0085", "", ""},
      {"a\u00E9", "a\u00E9", "a\u00E9"},
      {"\u200B", "\u200B", "\u200B"},                                   // zero-width space is not White_Space
      {"\xC2", "\xC2", "\xC2"},                                         // a stray lead byte
      {" \x80", "\x80", "\x80"},                                        // a stray continuation byte
      {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},  // an overlong space
      {"\xE3\x80", "\xE3\x80", "\xE3\x80"},                             // a truncated ideographic space
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
    EXPECT_EQ(trim_start(c.text), c.start_trimmed) << c.text;
    // starts_with_white_space must be true exactly when trim_start removed at least one byte.
    EXPECT_EQ(starts_with_white_space(c.text), c.start_trimmed.size() != c.text.size()) << c.text;
  }
}

}  // namespace
}  // namespace quorvane::white_space
