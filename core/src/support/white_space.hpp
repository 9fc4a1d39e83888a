// White space in the three senses the readers use, each defined once:
// - XML white space: space, tab, line feed, carriage return (what separates XML attributes and
//   the tokens of a cell formula);
// - ASCII white space: those four and form feed, the bytes that the worksheet and shared-strings
//   scanners skip and that base64 text may hold;
// - Unicode White_Space (the character property), by which texts are trimmed at both ends.
#pragma once
#include <string_view>

namespace quorvane::white_space {

constexpr bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_ascii_space(char c) { return is_xml_space(c) || c == '\f'; }

// Whether the code point has the Unicode White_Space property.
constexpr bool is_unicode_white_space(char32_t c) {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// Unicode White_Space removed at the start, at both ends, of UTF-8 text. A byte sequence that is
// not well-formed UTF-8 counts as a character that is not white space, so trimming stops there.
std::string_view trim_start(std::string_view text);
std::string_view trim_white_space(std::string_view text);
// Whether the text begins with a White_Space character.
bool starts_with_white_space(std::string_view text);

}  // namespace quorvane::white_space
