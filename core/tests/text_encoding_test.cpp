#include "core/src/support/text_encoding.hpp"

#include <gtest/gtest.h>
#include <string>

namespace quorvane::text_encoding {
namespace {

// The edges of well-formed UTF-8: each lead byte's narrowed range, truncation against a bad byte,
// and the value read.
TEST(Utf8Sequence, ReadsTheShortestFormOfScalarValuesOnly) {
  using S = Utf8Sequence::Status;
  struct Case {
    std::string bytes;
    S status;
    int length;
    char32_t value;
  };
  const Case cases[] = {
      {"A", S::Valid, 1, U'A'},
      {"\xC2\x80", S::Valid, 2, 0x80},
      {"\xDF\xBF", S::Valid, 2, 0x7FF},
      {"\xE0\xA0\x80", S::Valid, 3, 0x800},
      {"\xED\x9F\xBF", S::Valid, 3, 0xD7FF},
      {"\xEF\xBF\xBD", S::Valid, 3, 0xFFFD},
      {"\xF0\x90\x80\x80", S::Valid, 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", S::Valid, 4, 0x10FFFF},
      {"\x80", S::Invalid, 1, 0},              // stray continuation byte
      {"\xC0\x80", S::Invalid, 1, 0},          // overlong two-byte form
      {"\xE0\x9F\xBF", S::Invalid, 1, 0},      // overlong three-byte form
      {"\xED\xA0\x80", S::Invalid, 1, 0},      // surrogate
      {"\xF0\x8F\xBF\xBF", S::Invalid, 1, 0},  // overlong four-byte form
      {"\xF4\x90\x80\x80", S::Invalid, 1, 0},  // past U+10FFFF
      {"\xF5\x80\x80\x80", S::Invalid, 1, 0},
      {"\xE2\x82x", S::Invalid, 2, 0},
      {"\xF0\x9F\x98x", S::Invalid, 3, 0},
      {"\xF0\x9F\x98", S::Truncated, 0, 0},
      {"\xF0x", S::Invalid, 1, 0},  // a bad byte before the end is not a truncation
  };
  for (const Case& c : cases) {
    const Utf8Sequence seq = read_utf8_sequence(c.bytes, 0);
    EXPECT_EQ(seq.status, c.status) << c.bytes;
    EXPECT_EQ(seq.length, c.length) << c.bytes;
    if (c.status == S::Valid) {
      EXPECT_EQ(seq.value, c.value) << c.bytes;
    }
    char32_t cp = 0;
    EXPECT_EQ(decode_utf8(c.bytes, 0, cp), c.status == S::Valid ? static_cast<std::size_t>(c.length) : 0u) << c.bytes;
  }
}

}  // namespace
}  // namespace quorvane::text_encoding
