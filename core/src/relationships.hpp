// Relationship parts (".rels") and part paths: reading a relationships part into a map from Id to
// Target, collecting a sheet's drawing targets, turning a workbook-relationship target into a part
// path, quoting a sheet name for a sheet-qualified defined name, and placing the errors of the XML
// pull reader as a line and a column. Relationship parts go through the pull reader, not the
// worksheet byte scanner. Texts are owned and unescaped; nothing is interned.
#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/src/package_errors.hpp"
#include "core/src/support/xml_pull.hpp"

namespace quorvane::grid_parser {

using RelationshipMap = std::unordered_map<std::string, std::string>;

// Id -> Target of every `Relationship` element (any prefix) with both; a later equal Id replaces
// the earlier.
std::expected<RelationshipMap, GridParseError> parse_relationships(std::span<const std::byte> bytes);

struct TypedRelationship {
  std::string target;
  std::string type;
};
using TypedRelationshipMap = std::unordered_map<std::string, TypedRelationship>;

// Id -> Target and Type of every `Relationship` element with all three; a later equal Id
// replaces the earlier.
std::expected<TypedRelationshipMap, GridParseError> parse_typed_relationships(std::span<const std::byte> bytes);

// Targets of the relationships whose Type contains "drawing" (case-sensitive), in document order.
std::expected<std::vector<std::string>, GridParseError> find_drawing_targets(std::span<const std::byte> bytes);

// Leading '/' dropped and "xl/" put in front unless the rest begins with it; nothing else.
std::string workbook_part_path(std::string_view target);

// 'name' with inner quotes doubled when the name holds a space or one of ! ' ( ) , ; [ ].
std::string quote_sheet_name(std::string_view name);

// GridParseError::XmlErrorAt at the reader's position: an error's own offset, or the end of the
// event just read.
GridParseError reader_error_at(std::span<const std::byte> bytes, const xml_pull::Reader& reader, std::string message);

}  // namespace quorvane::grid_parser
