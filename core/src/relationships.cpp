#include "core/src/relationships.hpp"

#include <optional>

#include "core/src/support/text_position.hpp"

namespace quorvane::grid_parser {

namespace {

// Walks the `Relationship` elements, handing each one's two wanted attributes to `take`.
template <class Take>
std::optional<GridParseError> for_each_relationship(std::span<const std::byte> bytes, std::string_view first,
                                                    std::string_view second, Take&& take) {
  xml_pull::Reader reader(bytes);
  for (;;) {
    const xml_pull::Event& e = reader.next();
    switch (e.kind) {
      case xml_pull::EventKind::Eof: return std::nullopt;
      case xml_pull::EventKind::Error: return reader_error_at(bytes, reader, std::string(e.text));
      case xml_pull::EventKind::Start:
      case xml_pull::EventKind::Empty: {
        if (xml_pull::local_name(e.name) != "Relationship") break;
        const std::string_view* a = nullptr;
        const std::string_view* b = nullptr;
        for (const xml_pull::Attribute& attr : e.attributes) {
          if (attr.name == first) a = &attr.value;
          if (attr.name == second) b = &attr.value;
        }
        if (a != nullptr && b != nullptr) take(*a, *b);
        break;
      }
      default: break;
    }
  }
}

}  // namespace

GridParseError reader_error_at(std::span<const std::byte> bytes, const xml_pull::Reader& reader, std::string message) {
  const xml_pull::Event& e = reader.current();
  const text_position::LineColumn lc =
      text_position::line_column_at(bytes, e.kind == xml_pull::EventKind::Error ? e.begin : e.end);
  return GridParseError::XmlErrorAt{lc.line, lc.column, std::move(message)};
}

std::expected<RelationshipMap, GridParseError> parse_relationships(std::span<const std::byte> bytes) {
  RelationshipMap map;
  auto err = for_each_relationship(bytes, "Id", "Target", [&](std::string_view id, std::string_view target) {
    map.insert_or_assign(std::string(id), std::string(target));
  });
  if (err) return std::unexpected(std::move(*err));
  return map;
}

std::expected<std::vector<std::string>, GridParseError> find_drawing_targets(std::span<const std::byte> bytes) {
  std::vector<std::string> targets;
  auto err = for_each_relationship(bytes, "Target", "Type", [&](std::string_view target, std::string_view type) {
    if (type.find("drawing") != std::string_view::npos) targets.emplace_back(target);
  });
  if (err) return std::unexpected(std::move(*err));
  return targets;
}

std::string workbook_part_path(std::string_view target) {
  while (!target.empty() && target.front() == '/') target.remove_prefix(1);
  if (target.starts_with("xl/")) return std::string(target);
  return std::string("xl/").append(target);
}

std::string quote_sheet_name(std::string_view name) {
  if (name.find_first_of(" !'(),;[]") == std::string_view::npos) return std::string(name);
  std::string out = "'";
  for (char c : name) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

}  // namespace quorvane::grid_parser
