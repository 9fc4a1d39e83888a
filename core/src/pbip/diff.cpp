/*
 * Compares two project snapshots by path and, inside each changed document, by entity.
 * diff_snapshots indexes each snapshot's documents by path, walks both indexes together with
 * merge_by_key and, for each document whose hash or error differs, records a PbipDocDiff and calls
 * diff_entities. That extracts both sides into maps keyed by kind and key, reading reports as JSON
 * and models as indented lines, and walks those maps the same way, keeping entities that are new,
 * gone or differ in hash. Both walks run in key order, so entity diffs come out grouped by
 * document in path order.
 */
#include "core/src/pbip/diff.hpp"

#include <algorithm>
#include <initializer_list>

#include "core/src/support/json_reader.hpp"
#include "core/src/support/text_lines.hpp"
#include "core/src/support/white_space.hpp"

namespace quorvane {

std::string_view change_name(PbipDocChange change) {
  switch (change) {
    case PbipDocChange::Added: return "added";
    case PbipDocChange::Removed: return "removed";
    case PbipDocChange::Modified: return "modified";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "modified";
}

std::string_view entity_kind_name(PbipEntityKind kind) {
  switch (kind) {
    case PbipEntityKind::Report: return "report";
    case PbipEntityKind::Page: return "page";
    case PbipEntityKind::Visual: return "visual";
    case PbipEntityKind::Theme: return "theme";
    case PbipEntityKind::Bookmark: return "bookmark";
    case PbipEntityKind::Model: return "model";
    case PbipEntityKind::Table: return "table";
    case PbipEntityKind::Column: return "column";
    case PbipEntityKind::Measure: return "measure";
    case PbipEntityKind::Relationship: return "relationship";
    case PbipEntityKind::Other: return "other";
  }
  return "other";
}

namespace pbip::diff {
namespace {

using json_reader::Value;
using white_space::trim_white_space;

void add_entity(PbipEntityMap& map, PbipEntityKind kind, std::string key, std::string label, std::string content) {
  PbipEntity entity;
  // The hash is taken before content is moved into the entity; reversing these two lines would
  // hash an emptied string.
  entity.hash = content_hash(content);
  entity.content = std::move(content);
  entity.label = std::move(label);
  entity.kind = kind;
  // Copied because the original key is moved into the map key below.
  entity.key = key;
  // try_emplace leaves an existing entry untouched, so of two entities with one kind and key the
  // first added wins and the later is discarded, content and all.
  map.try_emplace({kind, std::move(key)}, std::move(entity));
}

// ---------------------------------------------------------------------------------------------
// Report documents.

struct ReportMember {
  std::string_view member;
  PbipEntityKind kind;
  std::initializer_list<std::string_view> key_members;
  std::string_view default_key;
};

std::string entity_key(const Value& element, std::initializer_list<std::string_view> key_members,
                       std::string_view default_key) {
  // Returns the first key member present as a string; a member holding a number or object is
  // skipped, not converted. A non-object element, or one with none of the members, gets
  // default_key, so every visual lacking title, name and id is keyed "visual" and only the first
  // is kept.
  if (const auto* object = element.get_if<json_reader::Object>()) {
    for (std::string_view name : key_members) {
      const Value* v = object->find(name);
      if (v == nullptr) continue;
      if (const auto* s = v->get_if<std::string>()) return *s;
    }
  }
  return std::string(default_key);
}

std::string entity_content(const Value& value) {
  std::string content = normalize::canonical_json(value);
  content.push_back('\n');
  return content;
}

void extract_report_entities(std::string_view text, PbipEntityMap& map) {
  const auto tree = json_reader::parse(text, normalize::kMaxJsonDepth);
  // Text that does not parse, or whose top level is not an object, yields no report entities
  // rather than an error.
  if (!tree) return;
  const auto* top = tree->get_if<json_reader::Object>();
  if (top == nullptr) return;
  static const ReportMember kArrays[] = {
      {"pages", PbipEntityKind::Page, {"displayName", "name"}, "page"},
      {"visuals", PbipEntityKind::Visual, {"title", "name", "id"}, "visual"},
      {"bookmarks", PbipEntityKind::Bookmark, {"displayName", "name"}, "bookmark"},
  };
  auto extract_array = [&](const ReportMember& m) {
    const Value* v = top->find(m.member);
    const auto* elements = v != nullptr ? v->get_if<json_reader::Array>() : nullptr;
    if (elements == nullptr) return;
    for (std::size_t i = 0; i < elements->size(); ++i) {
      const Value& element = (*elements)[i];
      // The label records position, the key the name: the fourth page gets label "/pages/3" while
      // its key comes from displayName or name.
      std::string label = "/";
      label.append(m.member).append("/").append(std::to_string(i));
      add_entity(map, m.kind, entity_key(element, m.key_members, m.default_key), std::move(label),
                 entity_content(element));
    }
  };
  extract_array(kArrays[0]);
  extract_array(kArrays[1]);
  // The theme may be any JSON value; one that is not an object gets the key "theme".
  if (const Value* theme = top->find("theme")) {
    add_entity(map, PbipEntityKind::Theme, entity_key(*theme, {"name"}, "theme"), "/theme", entity_content(*theme));
  }
  extract_array(kArrays[2]);
}

// ---------------------------------------------------------------------------------------------
// Model documents.

// Lines split at LF, a CR before the LF dropped, no empty line after a final LF.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  text_lines::Lines reader(text);
  for (std::string_view line; reader.next(line);) lines.push_back(line);
  return lines;
}

// A line without its leading white space and the number of bytes removed; the text is empty
// when the line holds nothing but white space.
struct LineStart {
  std::string_view text;
  std::size_t indent = 0;
};

LineStart line_start(std::string_view line) {
  const std::string_view trimmed = trim_white_space(line);
  if (trimmed.empty()) return {};
  // The difference relies on trim_white_space returning a view inside line; it counts leading
  // white-space bytes, a tab as one.
  const auto indent = static_cast<std::size_t>(trimmed.data() - line.data());
  return {line.substr(indent), indent};
}

// The name after a keyword and one space, trimmed; empty when the line is not that keyword's.
std::string_view keyword_name(std::string_view t, std::string_view keyword_and_space) {
  // "table Sales" gives "Sales"; a line that is the keyword alone leaves an empty name, which
  // callers treat as no match.
  if (!t.starts_with(keyword_and_space)) return {};
  return trim_white_space(t.substr(keyword_and_space.size()));
}

struct CurrentTable {
  std::string name;
  std::size_t indent = 0;
};

// Where a block of lines ends: the first later line that holds more than white space and is
// indented no deeper than `indent`, or the number of lines.
std::size_t block_end(std::span<const std::string_view> lines, std::size_t start, std::size_t indent) {
  std::size_t end = start + 1;
  while (end < lines.size()) {
    const LineStart s = line_start(lines[end]);
    // Blank and deeper lines stay in the block, including blanks before the next entity: for
    // "table A", "\tcolumn x", "", "table B" with start 0 and indent 0 the end is 3.
    if (!s.text.empty() && s.indent <= indent) break;
    ++end;
  }
  return std::min(end, lines.size());
}

std::string join_block(std::span<const std::string_view> lines, std::size_t start, std::size_t end) {
  std::string block;
  for (std::size_t i = start; i < end; ++i) {
    if (i > start) block.push_back('\n');
    block += lines[i];
  }
  // The lines carry no line feed of their own, so the joined text gets one at its end.
  if (block.empty() || block.back() != '\n') block.push_back('\n');
  return block;
}

// A model entity found, its block not yet copied.
struct FoundEntity {
  PbipEntityKind kind;
  std::string key;
  std::string label;
  std::size_t start;
  std::size_t end;
};

// Each table's block holds every deeper line, so tables nested ever deeper would make the blocks
// add up to the square of the document's size. Real documents stay near twice their size; one
// whose blocks would exceed this many times its size is compared as a whole document only.
constexpr std::size_t kMaxBlockBytesPerTextByte = 8;

void extract_model_entities(std::string_view text, PbipEntityMap& map) {
  const std::vector<std::string_view> lines = split_lines(text);
  std::vector<FoundEntity> found;
  std::size_t block_bytes = 0;
  auto add = [&](PbipEntityKind kind, std::string key, std::string label, std::size_t start, std::size_t end) {
    // Each line counts one extra byte for the line feed join_block will add, so the total matches
    // the copied size before anything is copied.
    for (std::size_t j = start; j < end; ++j) block_bytes += lines[j].size() + 1;
    found.push_back(FoundEntity{kind, std::move(key), std::move(label), start, end});
  };
  // A 1000-byte document may have blocks totalling 8000 bytes; once the running total passes that,
  // the loop stops.
  const std::size_t budget = kMaxBlockBytesPerTextByte * text.size();

  std::optional<CurrentTable> table;
  std::size_t i = 0;
  while (i < lines.size() && block_bytes <= budget) {
    const LineStart start = line_start(lines[i]);
    const std::string_view t = start.text;
    if (t.empty()) {
      ++i;
      continue;
    }
    // A line at or above the current table's indent ends that table, so later measures and columns
    // are no longer qualified by it; a new table line replaces it just below.
    if (table && start.indent <= table->indent && !t.starts_with("table ")) table.reset();
    if (const std::string_view name = keyword_name(t, "table "); !name.empty()) {
      table = CurrentTable{std::string(name), start.indent};
      // The table's block spans its columns and measures, so a changed column also changes the
      // table's hash and both are reported.
      add(PbipEntityKind::Table, std::string(name), "table:" + std::string(name), i, block_end(lines, i, start.indent));
      // The table's own columns and measures follow inside its block.
      ++i;
      continue;
    }
    struct Keyword {
      std::string_view word;
      PbipEntityKind kind;
      bool qualified;  // keyed under the current table
    };
    static constexpr Keyword kKeywords[] = {
        {"measure ", PbipEntityKind::Measure, true},
        {"column ", PbipEntityKind::Column, true},
        {"relationship ", PbipEntityKind::Relationship, false},
    };
    // Measure, column and relationship lines jump to their block end, so keyword lines nested
    // inside them are not entities; any other line advances by one.
    std::size_t next = i + 1;
    for (const Keyword& k : kKeywords) {
      const std::string_view name = keyword_name(t, k.word);
      if (name.empty()) continue;
      next = block_end(lines, i, start.indent);
      // Inside table Sales, "measure Total" gets key "Sales.Total" and label "measure:Total"; a
      // relationship, or a column outside any table, is keyed by its bare name.
      std::string key = k.qualified && table ? table->name + "." + std::string(name) : std::string(name);
      std::string label = std::string(k.word.substr(0, k.word.size() - 1)) + ":" + std::string(name);
      add(k.kind, std::move(key), std::move(label), i, next);
      break;
    }
    i = next;
  }
  // Over budget nothing is added, so the document is compared only as a whole and no block is ever
  // copied.
  if (block_bytes > budget) return;
  for (FoundEntity& f : found) {
    add_entity(map, f.kind, std::move(f.key), std::move(f.label), join_block(lines, f.start, f.end));
  }
}

// Walks two ordered maps side by side in key order, calling visit(old, new) with a null pointer
// for the side that lacks the key.
template <class Map, class Visit>
void merge_by_key(const Map& old_map, const Map& new_map, Visit visit) {
  auto o = old_map.begin();
  auto n = new_map.begin();
  while (o != old_map.end() || n != new_map.end()) {
    // Relies on both maps being ordered by operator< on the same key type, as std::map with its
    // default comparator is; equal keys are visited together once.
    if (n == new_map.end() || (o != old_map.end() && o->first < n->first)) {
      visit(&o->second, nullptr);
      ++o;
    } else if (o == old_map.end() || n->first < o->first) {
      visit(nullptr, &n->second);
      ++n;
    } else {
      visit(&o->second, &n->second);
      ++o;
      ++n;
    }
  }
}

// The kind a changed document is compared as.
PbipDocKind common_kind(PbipDocKind a, PbipDocKind b) {
  // A report against a model falls to Other, which extract_entities reads as having no entities;
  // Other against a known kind takes the known kind.
  if (a == b) return a;
  if (a == PbipDocKind::Other) return b;
  if (b == PbipDocKind::Other) return a;
  return PbipDocKind::Other;
}

std::optional<std::string> doc_label(PbipDocKind kind) {
  switch (kind) {
    case PbipDocKind::Pbir: return "Report";
    case PbipDocKind::Tmdl: return "Model";
    case PbipDocKind::Other: return std::nullopt;
  }
  return std::nullopt;
}

PbipDocSide side_of(const PbipDocument& doc) {
  return PbipDocSide{doc.text, doc.error, doc.applied, doc.hash, doc.kind};
}

void diff_entities(const PbipDocDiff& doc, std::vector<PbipEntityDiff>& out) {
  // Both sides are read as the common kind, even when one side alone was another kind.
  const PbipEntityMap old_entities = extract_entities(doc.kind, doc.old_side ? &*doc.old_side : nullptr);
  const PbipEntityMap new_entities = extract_entities(doc.kind, doc.new_side ? &*doc.new_side : nullptr);
  auto emit = [&](const PbipEntity* o, const PbipEntity* n) {
    const PbipEntity& any = n != nullptr ? *n : *o;
    PbipEntityDiff d;
    d.key = any.key;
    d.path = doc.path;
    // The label comes from the new side when it has one, else from the old side.
    d.label = n != nullptr && n->label ? n->label : o != nullptr ? o->label : std::nullopt;
    if (o != nullptr) d.old_content = o->content;
    if (n != nullptr) d.new_content = n->content;
    d.change = o == nullptr ? PbipDocChange::Added : n == nullptr ? PbipDocChange::Removed : PbipDocChange::Modified;
    d.kind = any.kind;
    out.push_back(std::move(d));
  };
  merge_by_key(old_entities, new_entities, [&](const PbipEntity* o, const PbipEntity* n) {
    // Entities are compared by hash alone; equal hashes count as unchanged.
    if (o == nullptr || n == nullptr || o->hash != n->hash) emit(o, n);
  });
}

}  // namespace

PbipEntityMap extract_entities(PbipDocKind kind, const PbipDocSide* side) {
  PbipEntityMap map;
  if (side == nullptr || side->error || trim_white_space(side->text).empty()) return map;
  if (kind == PbipDocKind::Pbir) extract_report_entities(side->text, map);
  if (kind == PbipDocKind::Tmdl) extract_model_entities(side->text, map);
  return map;
}

std::pair<std::string, std::size_t> tmdl_entity_block(std::span<const std::string_view> lines, std::size_t start,
                                                      std::size_t indent) {
  const std::size_t end = block_end(lines, start, indent);
  return {join_block(lines, start, end), end};
}

PbipDiff diff_snapshots(const PbipSnapshot& old_snapshot, const PbipSnapshot& new_snapshot) {
  // Of two documents with one path, the later in the list is used.
  auto index = [](const PbipSnapshot& s) {
    std::map<std::string_view, const PbipDocument*> by_path;
    // Later documents overwrite earlier ones with the same path. The string_view keys point at the
    // documents' own path strings, which outlive these maps within this call.
    for (const PbipDocument& d : s.documents) by_path[d.path] = &d;
    return by_path;
  };
  const auto old_docs = index(old_snapshot);
  const auto new_docs = index(new_snapshot);

  PbipDiff result;
  auto visit = [&](const PbipDocument* o, const PbipDocument* n) {
    // A document is unchanged only when both hash and error match; identical text whose error
    // appeared or vanished is still reported as modified.
    if (o != nullptr && n != nullptr && o->hash == n->hash && o->error == n->error) return;
    PbipDocDiff doc;
    doc.path = n != nullptr ? n->path : o->path;
    doc.kind = o == nullptr ? n->kind : n == nullptr ? o->kind : common_kind(o->kind, n->kind);
    doc.change = o == nullptr ? PbipDocChange::Added : n == nullptr ? PbipDocChange::Removed : PbipDocChange::Modified;
    doc.label = doc_label(doc.kind);
    if (o != nullptr) doc.old_side = side_of(*o);
    if (n != nullptr) doc.new_side = side_of(*n);
    // Entity diffs are appended as each document is visited, so they stay in the same path order
    // as docs.
    diff_entities(doc, result.entities);
    result.docs.push_back(std::move(doc));
  };
  // merge_by_key hands out pointers to the map values, which are themselves document pointers,
  // hence the extra dereference.
  merge_by_key(old_docs, new_docs, [&](const PbipDocument* const* o, const PbipDocument* const* n) {
    visit(o != nullptr ? *o : nullptr, n != nullptr ? *n : nullptr);
  });
  return result;
}

}  // namespace pbip::diff
}  // namespace quorvane
