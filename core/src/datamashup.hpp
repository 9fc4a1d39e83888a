// The Power Query content of one package, assembled from the four raw blocks of a DataMashup
// stream: the inner package (section documents), the permissions, the permission-bindings check
// and the per-query metadata; and the query lists built from it. Unreadable permissions and
// bindings that cannot be verified fall back to default permissions and a status, never to an
// error. Everything runs on the caller's thread; results are owned values.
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
#include "core/src/datamashup_package.hpp"
#include "core/src/m_section.hpp"

namespace quorvane {

// The load settings of one query, from a Formula item of the Metadata block.
struct QueryMetadata {
  std::string item_path;     // trimmed and percent-decoded
  std::string section_name;  // before the first "/" of item_path, never empty
  std::string formula_name;  // everything after it
  std::optional<std::string> group_path;
  bool load_to_sheet = false;
  bool load_to_model = false;
  bool connection_only = true;  // neither load flag set

  friend bool operator==(const QueryMetadata&, const QueryMetadata&) = default;
};

// One Entry element: its Type and Value attributes as written (entities not resolved).
struct MetadataEntry {
  std::string entry_type;
  std::string value;

  friend bool operator==(const MetadataEntry&, const MetadataEntry&) = default;
};

struct Permissions {
  bool can_evaluate_future_packages = false;
  bool firewall_enabled = true;
  std::optional<std::string> workbook_group_type;

  friend bool operator==(const Permissions&, const Permissions&) = default;
};

enum class PermissionBindingsStatus : std::uint8_t {
  Absent = 0,         // the block is empty
  Blank = 1,          // the block is one byte 0x00
  Verified = 2,       // decrypted, and both digests match
  Invalid = 3,        // decrypted, but the layout or a digest is wrong
  Undecryptable = 4,  // the decryptor gave nothing
};

// How a host decrypts the Permission Bindings block (a platform data-protection service).
// Called at most once per assembly, on the caller's thread; not kept.
class PermissionBindingsDecryptor {
 public:
  virtual ~PermissionBindingsDecryptor() = default;
  virtual std::optional<std::vector<std::byte>> decrypt(std::span<const std::byte> ciphertext,
                                                        std::span<const std::byte> entropy) = 0;
};

// Decrypts nothing: every non-trivial bindings block ends Undecryptable.
class NoopPermissionDecryptor final : public PermissionBindingsDecryptor {
 public:
  std::optional<std::vector<std::byte>> decrypt(std::span<const std::byte>, std::span<const std::byte>) override {
    return std::nullopt;
  }
};

struct DataMashup {
  PackageParts package_parts;
  std::vector<QueryMetadata> metadata;
  std::vector<std::byte> permission_bindings;
  Permissions permissions;
  std::uint32_t version = 0;
  PermissionBindingsStatus permission_bindings_status = PermissionBindingsStatus::Absent;
};

struct Query {
  // "Section1/Name" for the main section document, "Embedded/<content>/<section>/<member>" for
  // an embedded one.
  std::string name;
  std::string section_member;
  std::string expression_m;
  QueryMetadata metadata;

  friend bool operator==(const Query&, const Query&) = default;
};

namespace datamashup {

// Fails only with the error of the inner package or of the metadata.
std::expected<DataMashup, DataMashupError> build_data_mashup_with_decryptor(const RawDataMashup& raw,
                                                                            PermissionBindingsDecryptor& decryptor);

// One QueryMetadata per Formula item, in the order the items end in the document.
std::expected<std::vector<QueryMetadata>, DataMashupError> parse_metadata(std::span<const std::byte> block);

// Given the raw text of an Entry start or empty-element tag («<Entry Type="x" Value="y"/>»):
// the entry with its two values decoded (entity and character references replaced), nothing when
// Type or Value is missing, or XmlError.
std::expected<std::optional<MetadataEntry>, DataMashupError> parse_entry_attributes(std::string_view raw_tag);

// "1", "yes", "true" / "0", "no", "false" in any ASCII case, after trimming and dropping one
// leading "l" or "L" (typed values such as "l1"); anything else gives nothing.
std::optional<bool> parse_bool_value(std::string_view text);

// The Permissions block as read; defaults for an empty, non-UTF-8 or malformed block.
Permissions parse_permissions(std::span<const std::byte> block);

// The queries of the main section document, each with its metadata (or the default one).
std::expected<std::vector<Query>, SectionParseError> build_queries(const DataMashup& dm);
// The queries of the embedded section documents; a content that cannot be split is skipped.
std::vector<Query> build_embedded_queries(const DataMashup& dm);

}  // namespace datamashup
}  // namespace quorvane
