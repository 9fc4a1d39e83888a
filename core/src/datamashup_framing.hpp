// Reading the framing of a DataMashup stream: finding the base64 text of the DataMashup element in
// a customXml item (UTF-8, or UTF-16 told by a byte-order mark or its XML declaration), decoding
// it, and splitting the binary stream into its four length-prefixed blocks. All functions are
// pure; every failure is a DataMashupError.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/datamashup_error.hpp"

namespace quorvane {

// The stream split into its blocks, each an owned copy.
struct RawDataMashup {
  std::uint32_t version = 0;
  std::vector<std::byte> package_parts;
  std::vector<std::byte> permissions;
  std::vector<std::byte> metadata;
  std::vector<std::byte> permission_bindings;
  friend bool operator==(const RawDataMashup&, const RawDataMashup&) = default;
};

namespace datamashup_framing {

enum class ByteOrder : std::uint8_t { Little, Big };

// The text (references resolved) of the item's one element whose local name is DataMashup; none
// when there is no such element. A second or nested one, or an unclosed one, is FramingInvalid;
// malformed XML is XmlError.
std::expected<std::optional<std::string>, DataMashupError> read_datamashup_text(std::span<const std::byte> item);

// Standard base64 with strict padding, after removing tab, LF, FF, CR and space.
std::expected<std::vector<std::byte>, DataMashupError> decode_datamashup_base64(std::string_view text);

// Version 0, then four blocks each preceded by its little-endian 32-bit length, and nothing after.
std::expected<RawDataMashup, DataMashupError> parse_data_mashup(std::span<const std::byte> stream);

// The item decoded as UTF-16 when it starts with "<?" in that byte order and declares
// encoding="utf-16" (any ASCII case, either quote); none otherwise.
std::expected<std::optional<std::string>, DataMashupError> sniff_utf16_declaration(std::span<const std::byte> item,
                                                                                   ByteOrder order);
// Strict UTF-16 to UTF-8, optionally skipping a two-byte mark.
std::expected<std::string, DataMashupError> decode_utf16_xml(std::span<const std::byte> item, ByteOrder order,
                                                             bool skip_mark);
// Copies `length` bytes at `cursor` and advances it; FramingInvalid when they do not fit.
std::expected<std::vector<std::byte>, DataMashupError> read_length_prefixed(std::span<const std::byte> stream,
                                                                            std::size_t& cursor, std::uint64_t length);

}  // namespace datamashup_framing

}  // namespace quorvane
