/*
 * Tests the XML text helpers: decoding entity and character references into UTF-8, extracting
 * character data (CDATA kept verbatim, nested markup dropped), validating UTF-8 and replacing bad
 * bytes, and parsing unsigned integers and decimal doubles. Each case table is run through its
 * function. A success is compared with the expected output and a failure with its error message,
 * with the input streamed after each failed expectation to name the case. The decimal parser is
 * also compared, on seeded random texts, with std::from_chars.
 */
#include "core/src/support/xml_text.hpp"

#include <charconv>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>

namespace quorvane::xml_text {
namespace {

TEST(Unescape, ResolvesAndRefusesReferences) {
  struct Case {
    std::string in;
    std::string out;  // the result, or the refusal text
    bool ok;
  };
  // Ranges count bytes from the start of the input, end exclusive: in "a&#0;" the '&' is at 1 and
  // the byte after ';' at 5, giving 1..5. For "x &amp", with no ';', the range runs to the end of
  // the text. Refusals for bad digits, overlong numbers and invalid codepoints carry no range
  // prefix. "&#;", with no digits, refuses as a decimal conversion.
  const Case cases[] = {
      {"A &amp; B", "A & B", true},
      {"&lt;&gt;&apos;&quot;", "<>'\"", true},
      {"caf&#233; caf&#xE9;", "caf\xC3\xA9 caf\xC3\xA9", true},
      {"&#x1F600;&#1114111;", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", true},
      {"_x000D_ stays", "_x000D_ stays", true},
      {"a&#0;", "Error while escaping character at range 1..5: Null character entity not allowed", false},
      {"&#x000;", "Error while escaping character at range 0..7: Null character entity not allowed", false},
      {"x&nbsp;", "Error while escaping character at range 1..7: Unrecognized escape symbol: nbsp", false},
      {"x &amp", "Error while escaping character at range 2..6: Cannot find ';' after '&'", false},
      {"&#xZ1;", "'Z' is not a valid hexadecimal character", false},
      {"&#1a;", "'a' is not a valid decimal character", false},
      {"&#12345678;", "Cannot convert decimal to utf8", false},
      {"&#x1234567;", "Cannot convert hexadecimal to utf8", false},
      {"&#;", "Cannot convert decimal to utf8", false},
      {"&#xD800;", "'55296' is not a valid codepoint", false},
      {"&#1114112;", "'1114112' is not a valid codepoint", false},
      // Leading zeros, however many, are no digits of the value.
      {"&#x0000038;&#0000000056;&#x00001F600;", "88\xF0\x9F\x98\x80", true},
      {"&#x" + std::string(1'000'000, '0') + "41;", "A", true},
      {"&#00000000;", "Error while escaping character at range 0..11: Null character entity not allowed", false},
      {"&#x000110000;", "'1114112' is not a valid codepoint", false},
      {"&#00001114112;", "'1114112' is not a valid codepoint", false},
      // Too many digits past the zeros; summed in 32 bits these would wrap round to 'A'.
      {"&#x00100000041;", "Cannot convert hexadecimal to utf8", false},
      {"&#04294967361;", "Cannot convert decimal to utf8", false},
  };
  for (const auto& c : cases) {
    std::string out;
    auto r = unescape_append(c.in, out);
    EXPECT_EQ(r.has_value(), c.ok) << c.in;
    // On failure only the message is compared; whatever was appended to out is not checked.
    EXPECT_EQ(r ? out : r.error().message(), c.out) << c.in;
  }
}

TEST(Unescape, CharDataTakesCdataAsItStands) {
  std::string out;
  // CDATA contents are copied as they stand, so "&amp;<b>" survives, while the "&amp;" outside
  // becomes "&". The empty CDATA adds nothing.
  ASSERT_TRUE(append_char_data("a<![CDATA[&amp;<b>]]>c&amp;<![CDATA[]]>", out));
  EXPECT_EQ(out, "a&amp;<b>c&");
  out.clear();
  // Ranges count from the start of the whole text, across CDATA sections.
  auto r = append_char_data("<![CDATA[xy]]>&bad;", out);
  ASSERT_FALSE(r);
  // "<![CDATA[xy]]>" is 14 bytes, so "&bad;" spans 14..19 of the whole text.
  EXPECT_EQ(r.error().message(), "Error while escaping character at range 14..19: Unrecognized escape symbol: bad");
}

// Content a parser found well formed: the markup of nested elements, comments and processing
// instructions is dropped, the text inside nested elements kept.
TEST(Unescape, CharDataDropsNestedMarkup) {
  // A '>' inside a quoted attribute does not end the tag. The "\r\n" outside CDATA comes out as
  // "\n".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a<b x='>' y=\"&gt;\">&amp;b</b>c", "a&bc"},
      {"a<!-- <b>&bogus; -->b<?pi &bogus; ?>c<e/>d", "abcd"},
      {"a<![CDATA[<!-- kept -->]]>\r\nb", "a<!-- kept -->\nb"},
      {"&lt;b&gt;", "<b>"},
  };
  for (const auto& [raw, want] : cases) {
    std::string out;
    ASSERT_TRUE(append_char_data(raw, out)) << raw;
    EXPECT_EQ(out, want) << raw;
  }
}

// Per these cases, the reported length is the lead byte plus the valid continuation bytes before
// the break ("\xE2\x82x" gives 2). An overlong lead or an encoded surrogate counts as 1 byte. A
// sequence cut off by the end of the text is reported as incomplete instead.
TEST(Utf8, DescribesTheFirstInvalidSequence) {
  struct Case {
    std::string in;
    std::string error;  // empty when valid
  };
  const Case cases[] = {
      {"plain ascii text, longer than eight bytes", ""},
      {"h\xC3\xA9llo \xF0\x9F\x98\x80", ""},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"0123456789\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 10"},
      {"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"x\xC3", "incomplete utf-8 byte sequence from index 1"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_error(c.in).value_or(""), c.error) << c.in;
  // Each invalid or truncated sequence becomes one U+FFFD (EF BF BD), including "\xE2\x82" at the
  // end.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b\xE2\x82"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(Numbers, UnsignedIntegersCarryTheirFailureDescriptions) {
  // A leading '+' is accepted, but '-' is not, and neither is a lone '+'.
  EXPECT_EQ(parse_u64("+2").value(), 2u);
  EXPECT_EQ(parse_u64("18446744073709551615").value(), UINT64_MAX);
  // 18446744073709551616 is UINT64_MAX + 1.
  EXPECT_EQ(parse_u64("18446744073709551616").error().message(), "number too large to fit in target type");
  EXPECT_EQ(parse_u64("2a").error().message(), "invalid digit found in string");
  EXPECT_EQ(parse_u64("+").error().message(), "invalid digit found in string");
  EXPECT_EQ(parse_u64("-1").error().message(), "invalid digit found in string");
  EXPECT_EQ(parse_u64("").error().message(), "cannot parse integer from empty string");
}

TEST(Numbers, DecimalFloatsAreCorrectlyRoundedAndSaturate) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* in;
    double want;
  };
  // Overflow saturates to infinity and underflow to zero, while 1e-310 stays as a subnormal.
  // 9007199254740993 is 2^53 + 1, which rounds to even, to 2^53.
  const Case ok[] = {
      {"1.5E3", 1500},
      {"1.", 1},
      {"+2.5e-1", 0.25},
      {"0.1", 0.1},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0.0},
      {"1e-310", 1e-310},
      {"12345678901234567890123", 1.2345678901234568e22},
      {"0.000001e-320", 0},
      {"9007199254740993", 9007199254740992.0},
  };
  for (const auto& c : ok) {
    auto v = parse_decimal_f64(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(*v, c.want) << c.in;
  }
  EXPECT_TRUE(std::signbit(*parse_decimal_f64("-0")));
  // A digit must come first, an exponent needs digits, and no special values, hex forms, commas or
  // trailing spaces are accepted.
  for (const char* bad : {"", "-", ".5", "1e", "1e+", "1.2.3", "inf", "nan", "0x1p3", "1,5", "1 "}) {
    EXPECT_FALSE(parse_decimal_f64(bad)) << bad;
  }
}

// The exact shortcut for short mantissas and small exponents must agree with full parsing.
TEST(Numbers, DecimalShortcutAgreesWithFullParsing) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // A value below 10^17 is shifted right by 0 to 59 bits, giving mantissas of 1 to 17 digits.
    // The dot is inserted after at least one digit and may fall at the end ("12."). Exponents
    // range over -30..29.
    std::string s = std::to_string(rng() % 100000000000000000ull >> (rng() % 60));
    if (rng() % 2) s.insert(1 + rng() % s.size(), 1, '.');
    if (rng() % 2) {
      s += 'e';
      s += std::to_string(static_cast<int>(rng() % 60) - 30);
    }
    double want = 0;
    // from_chars gives the correctly rounded double that parse_decimal_f64 must match exactly.
    std::from_chars(s.data(), s.data() + s.size(), want);
    const auto got = parse_decimal_f64(s);
    ASSERT_TRUE(got) << s;
    EXPECT_EQ(*got, want) << s;
  }
}

}  // namespace
}  // namespace quorvane::xml_text
