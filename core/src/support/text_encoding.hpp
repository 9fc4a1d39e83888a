// UTF-16 to UTF-8 conversion for parts that Office and Power BI write as UTF-16 (customXml items,
// DataModelSchema). Strict: unpaired surrogates and odd lengths are refused.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quorvane::text_encoding {

enum class ByteOrder : std::uint8_t { Little, Big };

// The UTF-8 form of UTF-16 code units in the given order, or none when the input is not
// well-formed UTF-16 (odd length, unpaired surrogate).
std::optional<std::string> utf16_to_utf8(std::span<const std::byte> bytes, ByteOrder order);

void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace quorvane::text_encoding
