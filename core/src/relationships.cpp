/*
 * Reads relationship parts with the XML pull reader: one shared walk finds every element whose
 * local name is Relationship, whatever its prefix, picks out the requested attributes by exact
 * name and hands their values to a callback, which builds an Id map, a typed map or a list of
 * drawing targets. The walk stops at the first reader error and reports it as a line and column.
 * Two string helpers turn a relationship target into a workbook part path and quote a sheet name.
 */
#include "core/src/relationships.hpp"

#include <array>
#include <optional>

#include "core/src/support/text_position.hpp"

namespace quorvane::grid_parser {

namespace {

// Walks the `Relationship` elements, handing the values of the wanted attributes, in the order
// asked for, to `take` for each element that has them all.
template <std::size_t N, class Take>
std::optional<GridParseError> for_each_relationship(std::span<const std::byte> bytes,
                                                    const std::array<std::string_view, N>& wanted, Take&& take) {
  xml_pull::Reader reader(bytes);
  for (;;) {
    const xml_pull::Event& e = reader.next();
    switch (e.kind) {
      case xml_pull::EventKind::Eof: return std::nullopt;
      // Any reader error aborts the walk; the callback has already seen earlier elements, but each
      // public function drops its partial result and returns only the error.
      case xml_pull::EventKind::Error: return reader_error_at(bytes, reader, std::string(e.text));
      case xml_pull::EventKind::Start:
      case xml_pull::EventKind::Empty: {
        if (xml_pull::local_name(e.name) != "Relationship") break;
        std::array<std::string_view, N> values;
        std::size_t found = 0;
        for (const xml_pull::Attribute& attr : e.attributes) {
          // Attribute names are compared whole, prefix included, so each value lands in the slot
          // of the name asked for, whatever order the element writes its attributes in.
          for (std::size_t k = 0; k < N; ++k) {
            if (attr.name == wanted[k]) {
              values[k] = attr.value;
              ++found;
            }
          }
        }
        // The reader refuses an attribute written twice, so each wanted name counted once.
        if (found == N) take(values);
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
  auto err = for_each_relationship(bytes, std::array<std::string_view, 2>{"Id", "Target"},
                                   [&](const auto& v) { map.insert_or_assign(std::string(v[0]), std::string(v[1])); });
  if (err) return std::unexpected(std::move(*err));
  return map;
}

std::expected<std::vector<std::string>, GridParseError> find_drawing_targets(std::span<const std::byte> bytes) {
  std::vector<std::string> targets;
  auto err = for_each_relationship(bytes, std::array<std::string_view, 2>{"Target", "Type"}, [&](const auto& v) {
    if (v[1].find("drawing") != std::string_view::npos) targets.emplace_back(v[0]);
  });
  if (err) return std::unexpected(std::move(*err));
  return targets;
}

std::expected<TypedRelationshipMap, GridParseError> parse_typed_relationships(std::span<const std::byte> bytes) {
  TypedRelationshipMap map;
  auto err = for_each_relationship(bytes, std::array<std::string_view, 3>{"Id", "Target", "Type"}, [&](const auto& v) {
    map.insert_or_assign(std::string(v[0]), TypedRelationship{std::string(v[1]), std::string(v[2])});
  });
  if (err) return std::unexpected(std::move(*err));
  return map;
}

std::string workbook_part_path(std::string_view target) {
  while (!target.empty() && target.front() == '/') target.remove_prefix(1);
  if (target.starts_with("xl/")) return std::string(target);
  return std::string("xl/").append(target);
}

std::string quote_sheet_name(std::string_view name) {
  // A name with none of these characters, such as Sheet1, comes back bare; "Q1 Plan" becomes 'Q1
  // Plan' and "Bob's" becomes 'Bob''s'.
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
