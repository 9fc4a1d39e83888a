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

// Decodes the scalar value at s[i] (i < s.size()) into cp; returns its byte length, or 0 when the
// bytes there are no shortest-form UTF-8 sequence of a scalar value (stray or truncated bytes,
// overlong forms, surrogates, values past U+10FFFF).
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp);

}  // namespace quorvane::text_encoding
