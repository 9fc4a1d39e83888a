// UTF-16 to UTF-8 conversion for parts that Office and Power BI write as UTF-16 (customXml items,
// DataModelSchema), the UTF-8 encoder and the one strict UTF-8 decoder of single scalar values.
// Strict: unpaired surrogates, odd lengths and ill-formed UTF-8 are refused.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::text_encoding {

enum class ByteOrder : std::uint8_t { Little, Big };

// The UTF-8 form of UTF-16 code units in the given order, or none when the input is not
// well-formed UTF-16 (odd length, unpaired surrogate).
std::optional<std::string> utf16_to_utf8(std::span<const std::byte> bytes, ByteOrder order);

void append_utf8(std::string& out, std::uint32_t code_point);

// "\u{" and the value in lower-case hexadecimal without leading zeros, then "}".
void append_hex_escape(std::string& out, std::uint32_t value);

// bytes as they are, except that each byte outside well-formed UTF-8 is written as its
// append_hex_escape ("\u{e9}"): a path, which is any bytes, printed as text.
void append_escaping_invalid_utf8(std::string& out, std::string_view bytes);
std::string escaping_invalid_utf8(std::string_view bytes);

// The UTF-8 sequence starting at s[i] (i < s.size()). Only the shortest form of a scalar value
// is well formed: stray continuation bytes, overlong forms, surrogates and values past U+10FFFF
// are not. For an ill-formed sequence, length counts the bytes of its longest well-formed
// prefix (at least the lead byte); a sequence cut off by the end of s is Truncated instead.
struct Utf8Sequence {
  enum class Status : std::uint8_t { Valid, Invalid, Truncated };
  Status status = Status::Invalid;
  std::uint8_t length = 0;  // Valid: bytes of the sequence; Invalid: bytes before the fault
  char32_t value = 0;       // Valid only
};
Utf8Sequence read_utf8_sequence(std::string_view s, std::size_t i);

// Decodes the scalar value at s[i] (i < s.size()) into cp; returns its byte length, or 0 when the
// sequence there is not well formed (read_utf8_sequence).
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp);

}  // namespace quorvane::text_encoding
