/*
 * Turns the raw blocks of a data mashup into structured form and then into a list of queries.
 * build_data_mashup_with_decryptor parses the package parts under size caps, reads the permissions
 * XML, checks the permission bindings by decrypting them and comparing SHA-256 digests, and parses
 * the metadata XML into one QueryMetadata per Formula item. build_queries and
 * build_embedded_queries run on that result: they parse section members and join each one to its
 * metadata by section and formula name. When two queries share a name, the list keeps the first
 * one's position and the last one's content.
 */
#include "core/src/datamashup.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <openssl/evp.h>
#include <unordered_map>
#include <utility>

#include "core/src/support/ascii.hpp"
#include "core/src/support/white_space.hpp"
#include "core/src/support/xml_pull.hpp"
#include "core/src/support/xml_text.hpp"

namespace quorvane::datamashup {
namespace {

using white_space::is_xml_space;
using white_space::trim_white_space;

// A view over the same bytes with no copy, so it is only valid while the span's storage lives.
std::string_view as_text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

template <class Bytes>
std::span<const std::byte> byte_span(const Bytes& v) {
  // Reinterprets any contiguous container as bytes, so the span's size is the element count times
  // the element size.
  return std::as_bytes(std::span(v.data(), v.size()));
}

std::uint32_t read_u32_le(std::span<const std::byte> b, std::size_t at) {
  // Little-endian, so bytes 0x10 0x00 0x00 0x00 read as 16; the caller must ensure that at + 3
  // lies inside b.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Out of line: GCC 12 warns falsely about the error variant when this is inlined everywhere.
[[gnu::noinline]] std::unexpected<DataMashupError> xml_error(std::string message) {
  return std::unexpected<DataMashupError>(DataMashupError::XmlError{std::move(message)});
}

// ---------------------------------------------------------------------------------------------
// Metadata

// Where the XML of a Metadata block lies: the whole block when it starts like XML, otherwise
// the length-prefixed payload.
std::expected<std::span<const std::byte>, DataMashupError> locate_metadata_xml(std::span<const std::byte> block) {
  // If the first non-whitespace byte starts '<' or one of the three listed prefixes, the whole
  // block is the XML. Otherwise the block has an 8-byte header: the u32 at 0 is a count of bytes
  // to skip and the u32 at 4 is the payload length.
  const std::string_view text = as_text(block);
  const std::size_t first = text.find_first_not_of("\t\n\f\r ");
  if (first != std::string_view::npos) {
    const std::string_view from = text.substr(first);
    if (from.starts_with('<') || from.starts_with("\xEF\xBB\xBF") || from.starts_with("\xFF\xFE") ||
        from.starts_with("\xFE\xFF")) {
      return block;
    }
  }
  // This is also reached by an all-whitespace block, because first is npos.
  if (block.size() < 8) return xml_error("metadata XML not found");
  // Computed in 64 bits so that adding two u32 values cannot wrap. For example, header values 4
  // and 10 put the payload at bytes 12 to 22, which needs a block of at least 22 bytes.
  const std::uint64_t offset = 8 + static_cast<std::uint64_t>(read_u32_le(block, 0));
  const std::uint64_t length = read_u32_le(block, 4);
  if (offset + length > block.size()) {
    return std::unexpected(DataMashupError::InvalidHeader{"metadata length prefix invalid"});
  }
  return block.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

std::expected<std::string, DataMashupError> percent_decode(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out.push_back(path[i]);
      continue;
    }
    // A '%' needs two characters after it: "%2" at the end fails (i + 2 equals the size), while
    // "%20" at the end passes.
    if (i + 2 >= path.size()) {
      return xml_error("invalid percent-encoding in ItemPath");
    }
    const int hi = ascii::hex_digit_value(path[i + 1]);
    const int lo = ascii::hex_digit_value(path[i + 2]);
    if (hi < 0 || lo < 0) return xml_error("invalid percent-encoding in ItemPath");
    // "My%20Query" becomes "My Query". The decoded bytes are not checked here; formula_metadata
    // checks them for UTF-8 afterwards.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// The first entry of one of the given types whose value reads as a boolean.
bool first_bool_setting(const std::vector<MetadataEntry>& entries, std::initializer_list<std::string_view> types) {
  // Types match case-insensitively, and the order of the entries decides, not the order of the
  // types. An entry whose value does not parse is skipped rather than read as false; with no
  // parseable entry the result is false.
  for (const auto& e : entries) {
    if (!std::ranges::any_of(types, [&](std::string_view t) { return ascii::iequals(e.entry_type, t); })) continue;
    if (auto b = parse_bool_value(e.value)) return *b;
  }
  return false;
}

std::optional<std::string> group_setting(const std::vector<MetadataEntry>& entries) {
  // The first entry of any of the three group types decides the result, even when its value is
  // blank, which gives none without searching further.
  for (const auto& e : entries) {
    if (!ascii::iequals(e.entry_type, "querygroup") && !ascii::iequals(e.entry_type, "querygrouppath") &&
        !ascii::iequals(e.entry_type, "querygroupid")) {
      continue;
    }
    std::string_view v = trim_white_space(e.value);
    // One leading 's' or 'S' is dropped after trimming, so " sAbc" gives "Abc"; the rest is not
    // trimmed again.
    if (v.starts_with('s') || v.starts_with('S')) v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    return std::string(v);
  }
  return std::nullopt;
}

std::expected<QueryMetadata, DataMashupError> formula_metadata(const std::optional<std::string>& path,
                                                               const std::vector<MetadataEntry>& entries) {
  if (!path) return xml_error("Formula item missing ItemPath");
  auto decoded = percent_decode(*path);
  if (!decoded) return std::unexpected(decoded.error());
  if (xml_text::utf8_error(*decoded)) return xml_error("invalid UTF-8 in ItemPath");
  // The split is at the first slash, so "Section1/A/B" gives section "Section1" and formula "A/B".
  // A missing slash or a leading slash is an error.
  const std::size_t slash = decoded->find('/');
  if (slash == std::string::npos || slash == 0) return xml_error("invalid ItemPath in metadata");

  QueryMetadata m;
  m.section_name = decoded->substr(0, slash);
  m.formula_name = decoded->substr(slash + 1);
  m.item_path = std::move(*decoded);
  m.group_path = group_setting(entries);
  m.load_to_sheet = first_bool_setting(entries, {"loadenabled", "fillenabled"});
  // Power BI Desktop marks a query loaded into its model with "LoadedToAnalysisServices".
  m.load_to_model = first_bool_setting(
      entries, {"loadtodatamodel", "addedtodatamodel", "filltodatamodelenabled", "loadedtoanalysisservices"});
  // A query that loads neither to a sheet nor to the model counts as connection-only.
  m.connection_only = !m.load_to_sheet && !m.load_to_model;
  return m;
}

// ---------------------------------------------------------------------------------------------
// Permission bindings

constexpr std::string_view kBindingsEntropy = "DataExplorer Package Components";

std::array<unsigned char, 32> sha256(std::span<const std::byte> data) {
  std::array<unsigned char, 32> md{};
  unsigned int len = 0;
  // On failure, or an unexpected digest length, the digest becomes all zeros.
  if (EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_sha256(), nullptr) != 1 || len != md.size()) {
    md.fill(0);  // never matches a real digest, so the bindings read as Invalid
  }
  return md;
}

PermissionBindingsStatus check_bindings(const RawDataMashup& raw, PermissionBindingsDecryptor& decryptor) {
  const auto block = byte_span(raw.permission_bindings);
  // The checks run in order: an empty block is Absent, a single zero byte is Blank, then
  // decryption with the fixed entropy string.
  if (block.empty()) return PermissionBindingsStatus::Absent;
  if (block.size() == 1 && block[0] == std::byte{0}) return PermissionBindingsStatus::Blank;

  const auto entropy = std::as_bytes(std::span(kBindingsEntropy.data(), kBindingsEntropy.size()));
  const auto plain = decryptor.decrypt(block, entropy);
  if (!plain) return PermissionBindingsStatus::Undecryptable;

  // Two length-prefixed SHA-256 digests: of the Package Parts block, then of the Permissions block.
  const std::span<const std::byte> p(*plain);
  // The plaintext must be exactly 4 + 32 + 4 + 32 = 72 bytes: a length of 32 at 0 with its digest
  // at 4 to 36, then a length of 32 at 36 with its digest at 40 to 72. Both digests must match for
  // Verified.
  if (p.size() != 72 || read_u32_le(p, 0) != 32 || read_u32_le(p, 36) != 32) return PermissionBindingsStatus::Invalid;
  const auto parts_digest = sha256(byte_span(raw.package_parts));
  const auto permissions_digest = sha256(byte_span(raw.permissions));
  const bool match = std::memcmp(p.data() + 4, parts_digest.data(), 32) == 0 &&
                     std::memcmp(p.data() + 40, permissions_digest.data(), 32) == 0;
  return match ? PermissionBindingsStatus::Verified : PermissionBindingsStatus::Invalid;
}

// Used when no metadata item names a member; every other field keeps its default.
QueryMetadata default_metadata(std::string item_path, std::string section_name, std::string formula_name) {
  QueryMetadata m;
  m.item_path = std::move(item_path);
  m.section_name = std::move(section_name);
  m.formula_name = std::move(formula_name);
  return m;
}

// Appends q, or replaces in place an earlier query of the same name: first position, last content.
void add_query(std::vector<Query>& list, std::unordered_map<std::string, std::size_t>& index, Query q) {
  // try_emplace records the current size only for a new name. Adding A, B, then A' gives [A', B].
  auto [it, inserted] = index.try_emplace(q.name, list.size());
  if (inserted) {
    list.push_back(std::move(q));
  } else {
    list[it->second] = std::move(q);
  }
}

}  // namespace

std::optional<bool> parse_bool_value(std::string_view text) {
  // Input is trimmed, one leading 'l' or 'L' is dropped, and the comparison ignores case: " LTrue"
  // gives true, "l0" gives false, and "2" gives none.
  std::string_view t = trim_white_space(text);
  if (t.starts_with('l') || t.starts_with('L')) t.remove_prefix(1);
  const std::string lower = ascii::lowered(t);
  if (lower == "1" || lower == "yes" || lower == "true") return true;
  if (lower == "0" || lower == "no" || lower == "false") return false;
  return std::nullopt;
}

std::expected<std::optional<MetadataEntry>, DataMashupError> parse_entry_attributes(std::string_view tag) {
  auto malformed = [] { return (xml_error("malformed attribute list in Entry tag")); };
  std::size_t i = 0;
  // Scans the raw tag text: it skips '<' and the element name, then reads name="value" pairs until
  // '/' or '>'. A missing '=', a missing quote, an unclosed quote, or the end of the text before
  // '/' or '>' makes the tag malformed.
  if (tag.empty() || tag[0] != '<') return malformed();
  ++i;
  while (i < tag.size() && !is_xml_space(tag[i]) && tag[i] != '/' && tag[i] != '>') ++i;

  std::optional<std::string> type;
  std::optional<std::string> value;
  for (;;) {
    while (i < tag.size() && is_xml_space(tag[i])) ++i;
    if (i >= tag.size()) return malformed();
    if (tag[i] == '/' || tag[i] == '>') break;
    const std::size_t name_begin = i;
    while (i < tag.size() && !is_xml_space(tag[i]) && tag[i] != '=' && tag[i] != '/' && tag[i] != '>') ++i;
    const std::string_view name = tag.substr(name_begin, i - name_begin);
    while (i < tag.size() && is_xml_space(tag[i])) ++i;
    if (name.empty() || i >= tag.size() || tag[i] != '=') return malformed();
    ++i;
    while (i < tag.size() && is_xml_space(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return malformed();
    const char quote = tag[i++];
    // The value runs to the matching quote, so it may hold '>' or the other kind of quote.
    const std::size_t close = tag.find(quote, i);
    if (close == std::string_view::npos) return malformed();
    const std::string_view raw = tag.substr(i, close - i);
    i = close + 1;

    const std::string_view local = xml_pull::local_name(name);
    // Attributes are matched by local name, so a namespace prefix is accepted. Attributes other
    // than Type and Value are skipped without UTF-8 checking or unescaping.
    if (local != "Type" && local != "Value") continue;
    if (auto err = xml_text::utf8_error(raw)) return xml_error(std::move(*err));
    // Decoded, as the reader decodes every other attribute: a group named R&D is written R&amp;D.
    std::string decoded;
    if (auto r = xml_text::unescape_append(raw, decoded); !r) return xml_error(r.error().message());
    (local == "Type" ? type : value) = std::move(decoded);
  }
  // A tag lacking either attribute yields no entry rather than an error. A repeated attribute
  // keeps its last value.
  if (!type || !value) return std::optional<MetadataEntry>{};
  return std::optional<MetadataEntry>{MetadataEntry{std::move(*type), std::move(*value)}};
}

std::expected<std::vector<QueryMetadata>, DataMashupError> parse_metadata(std::span<const std::byte> block) {
  std::vector<QueryMetadata> out;
  // An empty block and an empty payload both give an empty list. Any located but non-UTF-8
  // payload, or any reader error, fails the whole parse.
  if (block.empty()) return out;
  auto located = locate_metadata_xml(block);
  if (!located) return std::unexpected(located.error());
  std::string_view xml = as_text(*located);
  if (xml_text::utf8_error(xml)) return xml_error("metadata is not valid UTF-8");
  if (xml.starts_with("\xEF\xBB\xBF")) xml.remove_prefix(3);
  if (xml.empty()) return out;  // a zero-length payload holds no items

  std::vector<std::string_view> open;  // local names of the open elements; views into xml
  std::optional<std::string> item_type;
  std::optional<std::string> item_path;
  std::vector<MetadataEntry> entries;

  xml_pull::Reader reader(xml, xml_pull::Options{.force_utf8 = true});
  for (;;) {
    const xml_pull::Event& e = reader.next();
    switch (e.kind) {
      case xml_pull::EventKind::Start:
      case xml_pull::EventKind::Empty: {
        const std::string_view local = xml_pull::local_name(e.name);
        const bool start = e.kind == xml_pull::EventKind::Start;
        // An Item start clears the type, the path and the entries gathered for the previous item.
        if (local == "Item" && start) {
          item_type.reset();
          item_path.reset();
          entries.clear();
        } else if (local == "Entry") {
          // Entry is parsed both as a start tag and as an empty tag, from the raw tag text.
          auto entry = parse_entry_attributes(reader.slice(e.begin, e.end));
          if (!entry) return std::unexpected(entry.error());
          if (*entry) entries.push_back(std::move(**entry));
        }
        if (start) {
          // The event's name view dies with the next event; keep a view into the input instead.
          const std::string_view tag = reader.slice(e.begin, e.end);
          // The slice holds the same characters as local, so the later equality checks against
          // "ItemType", "ItemPath" and end names work on it.
          const std::size_t at = tag.find(local);
          open.push_back(at == std::string_view::npos ? std::string_view{} : tag.substr(at, local.size()));
        }
        break;
      }
      case xml_pull::EventKind::Text:
      case xml_pull::EventKind::CData:
        if (!open.empty()) {
          // Text is credited only to the innermost open element, so nested text under other
          // elements is ignored.
          if (open.back() == "ItemType") item_type = std::string(trim_white_space(e.text));
          if (open.back() == "ItemPath") item_path = std::string(trim_white_space(e.text));
        }
        break;
      case xml_pull::EventKind::End: {
        const std::string_view local = xml_pull::local_name(e.name);
        // Only items whose type is exactly "Formula" produce metadata; other item types are
        // dropped.
        if (local == "Item" && item_type == "Formula") {
          auto m = formula_metadata(item_path, entries);
          if (!m) return std::unexpected(m.error());
          out.push_back(std::move(*m));
        }
        // The stack is popped only when the end name matches the innermost open element.
        if (!open.empty() && open.back() == local) open.pop_back();
        break;
      }
      case xml_pull::EventKind::Eof: return out;
      case xml_pull::EventKind::Error: return xml_error(std::string(e.text));
    }
  }
}

Permissions parse_permissions(std::span<const std::byte> block) {
  // Never fails: an empty block, invalid UTF-8 or a reader error gives the defaults, discarding
  // anything read before the error.
  const Permissions defaults;
  std::string_view text = as_text(block);
  if (text.empty() || xml_text::utf8_error(text)) return defaults;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  Permissions p;
  std::string current;
  xml_pull::Reader reader(text, xml_pull::Options{.force_utf8 = true});
  for (;;) {
    const xml_pull::Event& e = reader.next();
    switch (e.kind) {
      // current names the most recent start element and is cleared by any end, so only direct text
      // of the three elements counts. A value that does not parse leaves the default.
      case xml_pull::EventKind::Start: current = xml_pull::local_name(e.name); break;
      case xml_pull::EventKind::End: current.clear(); break;
      case xml_pull::EventKind::Text:
      case xml_pull::EventKind::CData:
        if (current == "FirewallEnabled") {
          if (auto b = parse_bool_value(e.text)) p.firewall_enabled = *b;
        } else if (current == "CanEvaluateFuturePackages") {
          if (auto b = parse_bool_value(e.text)) p.can_evaluate_future_packages = *b;
        } else if (current == "WorkbookGroupType") {
          const std::string_view v = trim_white_space(e.text);
          if (!v.empty()) p.workbook_group_type = std::string(v);
        }
        break;
      case xml_pull::EventKind::Empty: break;
      case xml_pull::EventKind::Eof: return p;
      case xml_pull::EventKind::Error: return defaults;
    }
  }
}

std::expected<DataMashup, DataMashupError> build_data_mashup_with_decryptor(const RawDataMashup& raw,
                                                                            PermissionBindingsDecryptor& decryptor) {
  // The caps limit the entry count, the size of one part and the total size. Errors in the package
  // parts abort before anything else is read.
  auto parts = datamashup_package::parse_package_parts_with_limits(
      byte_span(raw.package_parts),
      DataMashupLimits{.max_entries = 10000, .max_part_bytes = 104857600, .max_total_bytes = 524288000});
  if (!parts) return std::unexpected(parts.error());

  Permissions permissions = parse_permissions(byte_span(raw.permissions));
  const PermissionBindingsStatus status = check_bindings(raw, decryptor);
  // Permissions are reset to their defaults only when the bindings are Invalid or Undecryptable;
  // Absent and Blank keep the parsed values.
  if (status == PermissionBindingsStatus::Invalid || status == PermissionBindingsStatus::Undecryptable) {
    permissions = Permissions{};
  }

  // A metadata error aborts the whole build, unlike a permissions error.
  auto metadata = parse_metadata(byte_span(raw.metadata));
  if (!metadata) return std::unexpected(metadata.error());

  DataMashup dm;
  dm.package_parts = std::move(*parts);
  dm.metadata = std::move(*metadata);
  const auto bindings = byte_span(raw.permission_bindings);
  // The raw bindings bytes are copied unchanged, whatever their status.
  dm.permission_bindings.assign(bindings.begin(), bindings.end());
  dm.permissions = std::move(permissions);
  dm.version = raw.version;
  dm.permission_bindings_status = status;
  return dm;
}

std::expected<std::vector<Query>, SectionParseError> build_queries(const DataMashup& dm) {
  auto members = m_section::parse_section_members(dm.package_parts.main_section);
  if (!members) return std::unexpected(members.error());

  // Keys are views into dm.metadata, so dm must outlive this map. A later metadata item with the
  // same section and formula replaces an earlier one.
  std::map<std::pair<std::string_view, std::string_view>, const QueryMetadata*> by_path;
  for (const auto& m : dm.metadata) by_path[{m.section_name, m.formula_name}] = &m;

  std::vector<Query> out;
  std::unordered_map<std::string, std::size_t> index;
  out.reserve(members->size());
  for (auto& member : *members) {
    Query q;
    q.name = member.section_name + "/" + member.member_name;
    // The lookup must run before member_name is moved out below.
    const auto it = by_path.find({member.section_name, member.member_name});
    // Without metadata, the item path is the query name and all flags keep their defaults.
    q.metadata = it != by_path.end() ? *it->second : default_metadata(q.name, member.section_name, member.member_name);
    q.section_member = std::move(member.member_name);
    q.expression_m = std::move(member.expression_m);
    add_query(out, index, std::move(q));
  }
  return out;
}

std::vector<Query> build_embedded_queries(const DataMashup& dm) {
  std::vector<Query> out;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& content : dm.package_parts.embedded_contents) {
    // Contents whose section does not parse are skipped silently, not reported.
    auto members = m_section::parse_section_members(content.section_m);
    if (!members) continue;
    for (auto& member : *members) {
      // Names take the form "Embedded/<content>/<section>/<member>", and the prefix serves as the
      // metadata's section name.
      const std::string prefix = "Embedded/" + content.name + "/" + member.section_name;
      Query q;
      q.name = prefix + "/" + member.member_name;
      q.metadata = default_metadata(q.name, prefix, member.member_name);
      q.section_member = std::move(member.member_name);
      q.expression_m = std::move(member.expression_m);
      add_query(out, index, std::move(q));
    }
  }
  return out;
}

}  // namespace quorvane::datamashup
