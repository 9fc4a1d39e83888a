#include "core/src/datamashup_package.hpp"

#include <limits>
#include <utility>

#include "core/src/container.hpp"
#include "core/src/support/ascii.hpp"
#include "core/src/support/xml_text.hpp"

namespace quorvane::datamashup_package {
namespace {

constexpr std::string_view kPackageXml = "Config/Package.xml";
constexpr std::string_view kSection = "Formulas/Section1.m";
constexpr std::string_view kSectionSuffix = "/Formulas/Section1.m";
constexpr std::string_view kContent = "Content/";

DataMashupError framing_invalid() { return DataMashupError::FramingInvalid{}; }

bool is_folder(std::string_view raw_name) {
  return !raw_name.empty() && (raw_name.back() == '/' || raw_name.back() == '\\');
}

// The entry (its name as stored) that holds the part `wanted`: the first whose normalised name is
// exactly that, else the one whose normalised name equals it ignoring ASCII letter case, as part
// names compare. Two differently written names that both qualify are ambiguous: none.
std::optional<std::string> find_part(const std::vector<std::string>& names, std::string_view wanted) {
  const std::string* folded_match = nullptr;
  std::string folded_name;
  bool ambiguous = false;
  for (const std::string& raw : names) {
    if (is_folder(raw)) continue;
    std::string name = normalize_entry_path(raw);
    if (name == wanted) return raw;
    if (!ascii::iequals(name, wanted)) continue;
    if (folded_match == nullptr) {
      folded_match = &raw;
      folded_name = std::move(name);
    } else if (name != folded_name) {
      ambiguous = true;
    }
  }
  if (folded_match == nullptr || ambiguous) return std::nullopt;
  return *folded_match;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Opens an archive held in memory. The container's own total limit is lifted: the running
// total of the inner package is kept here, by the rules of the caller's DataMashupLimits.
std::expected<ZipContainer, DataMashupError> open_archive(std::vector<std::byte> bytes,
                                                          const DataMashupLimits& limits) {
  auto archive = ZipContainer::open_with_limits(
      std::move(bytes), ContainerLimits{.max_entries = limits.max_entries,
                                        .max_part_uncompressed_bytes = limits.max_part_bytes,
                                        .max_total_uncompressed_bytes = std::numeric_limits<std::uint64_t>::max()});
  if (archive) return std::move(*archive);
  if (const auto* many = archive.error().get_if<ContainerError::TooManyEntries>()) {
    return std::unexpected(DataMashupError::InnerTooManyEntries{many->entries, many->max_entries});
  }
  return std::unexpected(framing_invalid());
}

std::uint64_t declared_size(const ZipContainer& archive, std::string_view raw_name) {
  const auto info = archive.entry(raw_name);
  return info ? info->uncompressed_size : 0;
}

std::string to_text(std::vector<std::byte> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Reads one entry whole; nothing when it cannot be read or is not UTF-8.
std::optional<std::string> read_utf8_or_nothing(ZipContainer& archive, std::string_view raw_name) {
  auto text = read_entry_utf8(archive, raw_name);
  if (!text) return std::nullopt;
  return std::move(*text);
}

class PartsReader {
 public:
  explicit PartsReader(const DataMashupLimits& limits) : limits_(limits) {}

  std::expected<PackageParts, DataMashupError> read(std::span<const std::byte> block) {
    auto archive = open_archive(std::vector<std::byte>(block.begin(), block.end()), limits_);
    if (!archive) return std::unexpected(archive.error());
    // The names are copied: reading an entry must not invalidate what we iterate.
    const std::vector<std::string> names = archive->entry_names();
    package_xml_entry_ = find_part(names, kPackageXml);
    main_section_entry_ = find_part(names, kSection);
    for (const std::string& raw : names) {
      if (is_folder(raw)) continue;
      const std::string name = normalize_entry_path(raw);
      if (auto r = visit_entry(*archive, raw, name); !r) return std::unexpected(r.error());
    }
    if (!have_package_xml_ || !have_main_section_) return std::unexpected(framing_invalid());
    return std::move(parts_);
  }

 private:
  // Checks one entry's declared size against the limits and adds it to the running total.
  std::expected<void, DataMashupError> count(std::string_view path, std::uint64_t size) {
    if (size > limits_.max_part_bytes) {
      return std::unexpected(DataMashupError::InnerPartTooLarge{std::string(path), size, limits_.max_part_bytes});
    }
    const std::uint64_t total = saturating_add(total_, size);
    if (total > limits_.max_total_bytes) {
      return std::unexpected(DataMashupError::InnerTotalTooLarge{limits_.max_total_bytes});
    }
    total_ = total;
    return {};
  }

  std::expected<void, DataMashupError> visit_entry(ZipContainer& archive, const std::string& raw,
                                                   const std::string& name) {
    if (!have_package_xml_ && raw == package_xml_entry_) {
      if (auto c = count(name, declared_size(archive, raw)); !c) return c;
      auto text = read_entry_utf8(archive, raw);
      if (!text) return std::unexpected(text.error());
      parts_.package_xml = std::move(*text);
      have_package_xml_ = true;
    } else if (!have_main_section_ && raw == main_section_entry_) {
      if (auto c = count(name, declared_size(archive, raw)); !c) return c;
      // Kept even when it is not UTF-8: the section splitter refuses it then, and the comparison
      // warns that the queries were not compared instead of failing the whole file.
      auto bytes = archive.read_file_checked(raw);
      if (!bytes) return std::unexpected(framing_invalid());
      parts_.main_section = std::string(strip_utf8_bom(to_text(std::move(*bytes))));
      have_main_section_ = true;
    } else if (name.size() >= 8 && name.starts_with(kContent)) {
      if (auto c = count(name, declared_size(archive, raw)); !c) return c;
      auto bytes = archive.read_file_checked(raw);
      if (!bytes) return {};  // unreadable content is skipped; its size stays counted
      if (name.size() >= 20 && name.ends_with(kSectionSuffix)) {
        add_flat_content(name.substr(0, name.size() - kSectionSuffix.size()), to_text(std::move(*bytes)));
      } else {
        return add_nested_content(name, std::move(*bytes));
      }
    }
    return {};
  }

  void add_flat_content(std::string content_name, std::string text) {
    for (const auto& c : parts_.embedded_contents) {
      if (c.name == content_name) return;
    }
    if (xml_text::utf8_error(text)) return;
    parts_.embedded_contents.push_back(EmbeddedContent{std::move(content_name), std::string(strip_utf8_bom(text))});
  }

  // An embedded package stored as a ZIP inside a Content/ entry: only its first
  // Formulas/Section1.m is taken. That section document is counted into the running total like
  // any other entry, so many small nested archives cannot together pass the total limit.
  std::expected<void, DataMashupError> add_nested_content(const std::string& outer_name, std::vector<std::byte> bytes) {
    auto inner = open_archive(std::move(bytes), limits_);
    if (!inner) {
      if (inner.error().is<DataMashupError::InnerTooManyEntries>()) return std::unexpected(inner.error());
      return {};
    }
    const auto section = find_part(inner->entry_names(), kSection);
    if (!section) return {};
    const std::string path = outer_name + "/" + std::string(kSection);
    if (auto c = count(path, declared_size(*inner, *section)); !c) return c;
    if (auto text = read_utf8_or_nothing(*inner, *section)) {
      parts_.embedded_contents.push_back(EmbeddedContent{outer_name, std::string(strip_utf8_bom(*text))});
    }
    return {};
  }

  const DataMashupLimits& limits_;
  std::uint64_t total_ = 0;
  PackageParts parts_;
  std::optional<std::string> package_xml_entry_;
  std::optional<std::string> main_section_entry_;
  bool have_package_xml_ = false;
  bool have_main_section_ = false;
};

}  // namespace

std::string normalize_entry_path(std::string_view name) {
  while (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.remove_prefix(1);
  std::string out(name);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string_view strip_utf8_bom(std::string_view text) {
  if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

std::expected<std::string, DataMashupError> read_entry_utf8(ZipContainer& archive, std::string_view raw_name) {
  auto bytes = archive.read_file_checked(raw_name);
  if (!bytes) return std::unexpected(framing_invalid());
  std::string text = to_text(std::move(*bytes));
  if (xml_text::utf8_error(text)) return std::unexpected(framing_invalid());
  return text;
}

std::expected<PackageParts, DataMashupError> parse_package_parts_with_limits(std::span<const std::byte> block,
                                                                             const DataMashupLimits& limits) {
  return PartsReader(limits).read(block);
}

}  // namespace quorvane::datamashup_package
