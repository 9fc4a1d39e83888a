// The inner package of a DataMashup stream: a ZIP archive read from memory that holds
// Config/Package.xml, the main section document Formulas/Section1.m and, below Content/, the
// section documents of embedded packages (stored as plain entries or as a ZIP inside an entry).
// The block comes from the file under comparison and may hide a (nested) ZIP bomb, so every
// entry read is checked against its declared size first, and every read stops at that size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/datamashup_framing.hpp"

namespace quorvane {

class ZipContainer;

struct DataMashupLimits {
  std::uint64_t max_entries = 10000;
  std::uint64_t max_part_bytes = 104857600;
  std::uint64_t max_total_bytes = 524288000;
};

struct EmbeddedContent {
  // «Content/abc» for a package stored as plain entries, the whole entry name
  // («Content/abc.package») for one stored as a ZIP inside an entry.
  std::string name;
  std::string section_m;  // byte-order mark removed

  friend bool operator==(const EmbeddedContent&, const EmbeddedContent&) = default;
};

struct PackageParts {
  std::string package_xml;                         // as stored, a byte-order mark included
  std::string main_section;                        // byte-order mark removed; possibly not UTF-8
  std::vector<EmbeddedContent> embedded_contents;  // in archive order

  friend bool operator==(const PackageParts&, const PackageParts&) = default;
};

namespace datamashup_package {

// Fails with FramingInvalid, InnerTooManyEntries, InnerPartTooLarge or InnerTotalTooLarge. A
// Config/Package.xml that is not UTF-8 is FramingInvalid; a Formulas/Section1.m that is not is
// kept as its bytes (the section splitter refuses it).
std::expected<PackageParts, DataMashupError> parse_package_parts_with_limits(std::span<const std::byte> block,
                                                                             const DataMashupLimits& limits);

// Leading slashes and backslashes removed, remaining backslashes turned into slashes.
std::string normalize_entry_path(std::string_view name);

// All decompressed bytes of one entry (named as stored) as text; a read failure (damaged data,
// CRC-32 mismatch, more or fewer bytes than declared) or bytes that are not UTF-8 give
// FramingInvalid.
std::expected<std::string, DataMashupError> read_entry_utf8(ZipContainer& archive, std::string_view raw_name);

// Removes a leading EF BB BF from a text longer than 2 bytes.
std::string_view strip_utf8_bom(std::string_view text);

}  // namespace datamashup_package
}  // namespace quorvane
