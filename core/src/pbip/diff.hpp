// The comparison of two project snapshots in two layers. The document layer lists the documents
// added, removed or modified, by path, comparing content hashes and error texts. The entity layer
// looks inside each changed document: the pages, visuals, theme and bookmarks of a report and the
// tables, columns, measures and relationships of a model, each compared by the hash of its own
// text. Every order is a sorted order (paths, then entity kind and key by bytes), so the result
// never depends on the order of the snapshots' lists beyond which of two equal paths wins.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/pbip/scan.hpp"

namespace quorvane {

enum class PbipDocChange : std::uint8_t { Added = 0, Removed = 1, Modified = 2 };

// "added", "removed", "modified".
std::string_view change_name(PbipDocChange change);

// Report and Model label changed documents; Other is never produced.
enum class PbipEntityKind : std::uint8_t {
  Report = 0,
  Page = 1,
  Visual = 2,
  Theme = 3,
  Bookmark = 4,
  Model = 5,
  Table = 6,
  Column = 7,
  Measure = 8,
  Relationship = 9,
  Other = 10,
};

// The variant name in lower case: "page", "visual", ..., "relationship".
std::string_view entity_kind_name(PbipEntityKind kind);

struct PbipDocSide {
  std::string text;
  std::optional<std::string> error;
  std::optional<std::string> applied;
  std::uint64_t hash = 0;
  PbipDocKind kind = PbipDocKind::Other;
  friend bool operator==(const PbipDocSide&, const PbipDocSide&) = default;
};

struct PbipDocDiff {
  std::string path;
  std::optional<std::string> label;  // "Report" or "Model"; absent for Other
  std::optional<PbipDocSide> old_side;
  std::optional<PbipDocSide> new_side;
  PbipDocKind kind = PbipDocKind::Other;
  PbipDocChange change = PbipDocChange::Modified;
};

struct PbipEntity {
  std::string key;
  std::optional<std::string> label;  // /pages/3, table:Sales, ...
  std::string content;               // ends with a line feed
  std::uint64_t hash = 0;            // content_hash(content)
  PbipEntityKind kind = PbipEntityKind::Other;
};

struct PbipEntityDiff {
  std::string key;
  std::string path;  // of the document
  std::optional<std::string> label;
  std::optional<std::string> old_content;
  std::optional<std::string> new_content;
  PbipDocChange change = PbipDocChange::Modified;
  PbipEntityKind kind = PbipEntityKind::Other;
};

struct PbipDiff {
  std::vector<PbipDocDiff> docs;  // in path order
  // Grouped by document in path order; within a document by (kind, key).
  std::vector<PbipEntityDiff> entities;
};

using PbipEntityMap = std::map<std::pair<PbipEntityKind, std::string>, PbipEntity>;

namespace pbip::diff {

// Never fails; both snapshots are only read.
PbipDiff diff_snapshots(const PbipSnapshot& old_snapshot, const PbipSnapshot& new_snapshot);

// The entities of one side of a changed document, read as a document of `kind`. A missing side,
// one with an error or with nothing but white space gives none; of two entities with one kind and
// key the first found is kept.
PbipEntityMap extract_entities(PbipDocKind kind, const PbipDocSide* side);

// The block of the model entity whose line is lines[start], indented by `indent` bytes: that line
// and every following line up to the first non-blank one indented no deeper, joined by line feeds
// with a final one. Also gives the index of the first line after the block.
std::pair<std::string, std::size_t> tmdl_entity_block(std::span<const std::string_view> lines, std::size_t start,
                                                      std::size_t indent);

}  // namespace pbip::diff
}  // namespace quorvane
