// Reading the framing of a DataMashup stream: finding the base64 text of the DataMashup element in
// a customXml item (UTF-8, or UTF-16 told by a byte-order mark or its XML declaration), decoding
// it, and splitting the binary stream into its four length-prefixed blocks. Also DataMashupError,
// the one error type of all DataMashup reading: a closed set of variants, each with a coded
// display text and no cause. The package layer carries it inside PackageError unchanged.
// All functions are pure.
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

#include "core/src/support/error_chain.hpp"

namespace quorvane {

class DataMashupError final : public ChainedError {
 public:
  struct Base64Invalid {
    friend bool operator==(const Base64Invalid&, const Base64Invalid&) = default;
  };
  struct UnsupportedVersion {
    std::uint32_t version = 0;
    friend bool operator==(const UnsupportedVersion&, const UnsupportedVersion&) = default;
  };
  struct FramingInvalid {
    friend bool operator==(const FramingInvalid&, const FramingInvalid&) = default;
  };
  struct XmlError {
    std::string message;
    friend bool operator==(const XmlError&, const XmlError&) = default;
  };
  struct InvalidHeader {
    std::string message;
    friend bool operator==(const InvalidHeader&, const InvalidHeader&) = default;
  };
  struct InnerPartTooLarge {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t limit = 0;
    friend bool operator==(const InnerPartTooLarge&, const InnerPartTooLarge&) = default;
  };
  struct InnerTooManyEntries {
    std::uint64_t entries = 0;
    std::uint64_t max_entries = 0;
    friend bool operator==(const InnerTooManyEntries&, const InnerTooManyEntries&) = default;
  };
  struct InnerTotalTooLarge {
    std::uint64_t limit = 0;
    friend bool operator==(const InnerTotalTooLarge&, const InnerTotalTooLarge&) = default;
  };
  // Alternatives in variant order: index() is the variant's number.
  using Variant = std::variant<Base64Invalid, UnsupportedVersion, FramingInvalid, XmlError, InvalidHeader,
                               InnerPartTooLarge, InnerTooManyEntries, InnerTotalTooLarge>;

  template <class V>
  requires std::is_constructible_v<Variant, V&&> DataMashupError(V&& v) : v_(std::forward<V>(v)) {}

  const Variant& variant() const { return v_; }
  std::size_t index() const { return v_.index(); }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  std::string display() const override;
  friend bool operator==(const DataMashupError& a, const DataMashupError& b) { return a.v_ == b.v_; }

 private:
  Variant v_;
};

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
