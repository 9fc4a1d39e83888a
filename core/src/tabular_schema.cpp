/*
 * Reads a data-model schema JSON part into tables with columns, measures and relationships. It can
 * then intern the result into a TabularModel. parse_data_model_schema turns UTF-16 input into
 * UTF-8, validates it, and runs a typed read through Cursor into the Schema* records. With
 * model.tables present, convert moves those records into the public types. Otherwise the text is
 * parsed again as a generic tree and searched for measures anywhere. Each successful parse ends in
 * sort_schema, which gives a canonical order and drops adjacent duplicate measures. build_model
 * keeps whatever order its schema has.
 */
#include "core/src/tabular_schema.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <variant>

#include "core/src/support/ascii.hpp"
#include "core/src/support/json_reader.hpp"
#include "core/src/support/text_encoding.hpp"
#include "core/src/support/unicode_case.hpp"
#include "core/src/support/xml_text.hpp"

namespace quorvane::tabular_schema {
namespace {

using json_reader::Cursor;
using json_reader::Status;

// ---------------------------------------------------------------------------------------------
// Typed read. Each record reads from an object (by key) or an array (its fields in a fixed
// order, exactly that many). Every field is optional; a missing key and null both mean absent.

struct SchemaColumn {
  // Each field is absent when its key is missing or holds null.
  std::optional<std::string> name, data_type;
  std::optional<bool> is_hidden;
  std::optional<std::string> format_string, sort_by_column, summarize_by, expression;
};
struct SchemaMeasure {
  std::optional<std::string> name, expression;
};
struct SchemaTable {
  std::optional<std::string> name;
  // A list key read as [] is present but empty, unlike a missing or null key.
  std::optional<std::vector<SchemaColumn>> columns;
  std::optional<std::vector<SchemaMeasure>> measures;
};
struct SchemaRelationship {
  // convert keeps a relationship only when all four table and column ends are present.
  std::optional<std::string> from_table, from_column, to_table, to_column, cross_filtering_behavior, cardinality;
  std::optional<bool> is_active;
  std::optional<std::string> name;
};
struct SchemaModel {
  // Whether tables is present decides between convert and the tolerant measure search.
  std::optional<std::vector<SchemaTable>> tables;
  std::optional<std::vector<SchemaRelationship>> relationships;
};
struct SchemaRoot {
  std::optional<SchemaModel> model;
};

// Null means absent, as a missing key does: `read` runs only for a value that is not null.
Status unless_null(Cursor& c, json_reader::FunctionRef<Status()> read) {
  const auto null = c.take_null();
  // A failure of take_null itself is passed on; on null, out is left untouched.
  if (!null) return std::unexpected(null.error());
  return *null ? Status() : read();
}

Status read_field(Cursor& c, std::optional<std::string>& out) {
  // emplace empties any earlier value before the string is read into it.
  return unless_null(c, [&] { return c.read_string(out.emplace()); });
}

Status read_field(Cursor& c, std::optional<bool>& out) {
  return unless_null(c, [&]() -> Status {
    const auto b = c.read_bool();
    if (!b) return std::unexpected(b.error());
    out = *b;
    return {};
  });
}

// An expression text. Power BI writes a multi-line expression as an array of its lines; any
// other array is the wrong type, as for every string field.
Status read_expression(Cursor& c, std::optional<std::string>& out) {
  return unless_null(c, [&]() -> Status {
    // A plain string is read as is; only an array takes the line-joining path.
    if (c.peek() != '[') return c.read_string(out.emplace());
    // The array's start offset, so that a wrong-typed element is reported at the array.
    const std::size_t at = c.offset();
    std::string& text = out.emplace();
    auto more = c.enter_array();
    // more says whether another element follows; an error in it ends the loop and is returned
    // below.
    for (bool first = true; more && *more; first = false) {
      const int next = c.peek();
      if (next == Cursor::kEnd) return std::unexpected(c.eof_error("a value"));
      if (next != '"') return std::unexpected(c.error_at("invalid type: sequence, expected a string", at));
      // Lines are joined with '\n': ["a","b"] gives "a\nb", and [] gives a present empty string.
      if (!first) text.push_back('\n');
      if (auto r = c.read_string(text); !r) return r;
      more = c.next_element();
    }
    if (!more) return std::unexpected(more.error());
    return {};
  });
}

Status read_record(Cursor& c, SchemaColumn& col) {
  static constexpr std::string_view kKeys[] = {"name",         "dataType",    "isHidden",  "formatString",
                                               "sortByColumn", "summarizeBy", "expression"};
  // The callback gets the index of the matched key in kKeys; the default case is the last key,
  // expression.
  return c.read_record("SchemaColumn", kKeys, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return read_field(c, col.name);
      case 1: return read_field(c, col.data_type);
      case 2: return read_field(c, col.is_hidden);
      case 3: return read_field(c, col.format_string);
      case 4: return read_field(c, col.sort_by_column);
      case 5: return read_field(c, col.summarize_by);
      default: return read_expression(c, col.expression);
    }
  });
}

Status read_record(Cursor& c, SchemaMeasure& m) {
  static constexpr std::string_view kKeys[] = {"name", "expression"};
  return c.read_record("SchemaMeasure", kKeys, [&](std::size_t i) {
    return i == 0 ? read_field(c, m.name) : read_expression(c, m.expression);
  });
}

Status read_record(Cursor& c, SchemaRelationship& r) {
  static constexpr std::string_view kKeys[] = {
      "fromTable", "fromColumn", "toTable", "toColumn", "crossFilteringBehavior", "cardinality", "isActive", "name"};
  return c.read_record("SchemaRelationship", kKeys, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return read_field(c, r.from_table);
      case 1: return read_field(c, r.from_column);
      case 2: return read_field(c, r.to_table);
      case 3: return read_field(c, r.to_column);
      case 4: return read_field(c, r.cross_filtering_behavior);
      case 5: return read_field(c, r.cardinality);
      case 6: return read_field(c, r.is_active);
      default: return read_field(c, r.name);
    }
  });
}

// A list's elements are records; null as an element is a wrong type.
template <class T>
Status read_field(Cursor& c, std::optional<std::vector<T>>& out) {
  return unless_null(c, [&] {
    std::vector<T>& list = out.emplace();
    // Each element is read into a freshly appended record.
    return c.read_list([&] { return read_record(c, list.emplace_back()); });
  });
}

Status read_record(Cursor& c, SchemaTable& t) {
  static constexpr std::string_view kKeys[] = {"name", "columns", "measures"};
  return c.read_record("SchemaTable", kKeys, [&](std::size_t i) -> Status {
    if (i == 0) return read_field(c, t.name);
    return i == 1 ? read_field(c, t.columns) : read_field(c, t.measures);
  });
}

Status read_record(Cursor& c, SchemaModel& m) {
  static constexpr std::string_view kKeys[] = {"tables", "relationships"};
  return c.read_record("SchemaModel", kKeys, [&](std::size_t i) {
    return i == 0 ? read_field(c, m.tables) : read_field(c, m.relationships);
  });
}

json_reader::Result<SchemaRoot> read_root(Cursor& c) {
  // Empty input reports a missing value.
  if (c.peek() == Cursor::kEnd) return std::unexpected(c.eof_error("a value"));
  SchemaRoot root;
  static constexpr std::string_view kKeys[] = {"model"};
  // model is the only key, so the index is not needed.
  auto read = c.read_record("SchemaRoot", kKeys, [&](std::size_t) {
    return unless_null(c, [&] { return read_record(c, root.model.emplace()); });
  });
  if (!read) return std::unexpected(read.error());
  // Anything left after the root record is refused as trailing characters.
  if (c.peek() != Cursor::kEnd) return std::unexpected(c.error("trailing characters"));
  return root;
}

// Empty strings count as absent.
std::optional<std::string> non_empty(std::optional<std::string> s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

// The caller has checked that model.tables is present; strings are moved out of model.
TabularSchema convert(SchemaModel& model) {
  TabularSchema out;
  for (SchemaTable& t : *model.tables) {
    // A table with no or an empty name is not listed, yet its measures are kept under their bare
    // names.
    const bool named = t.name && !t.name->empty();
    if (named) {
      TableSchema table;
      table.name = *t.name;
      if (t.columns) {
        for (SchemaColumn& c : *t.columns) {
          // Columns need a name, though an empty one is kept; empty optional texts become absent.
          if (!c.name) continue;
          table.columns.push_back(
              ColumnSchema{std::move(*c.name), non_empty(std::move(c.data_type)), non_empty(std::move(c.format_string)),
                           non_empty(std::move(c.sort_by_column)), non_empty(std::move(c.summarize_by)),
                           non_empty(std::move(c.expression)), c.is_hidden});
        }
      }
      out.tables.push_back(std::move(table));
    }
    if (t.measures) {
      for (SchemaMeasure& m : *t.measures) {
        if (!m.name) continue;
        // Example: table "Sales" and measure "Total" give "Sales/Total"; a missing expression
        // becomes the empty string.
        std::string name = named ? *t.name + "/" + *m.name : std::move(*m.name);
        out.measures.push_back(MeasureSchema{std::move(name), m.expression.value_or("")});
      }
    }
  }
  if (model.relationships) {
    for (SchemaRelationship& r : *model.relationships) {
      // A relationship missing any of its four ends is dropped; empty ends are kept.
      if (!r.from_table || !r.from_column || !r.to_table || !r.to_column) continue;
      out.relationships.push_back(
          RelationshipSchema{std::move(*r.from_table), std::move(*r.from_column), std::move(*r.to_table),
                             std::move(*r.to_column), non_empty(std::move(r.cross_filtering_behavior)),
                             non_empty(std::move(r.cardinality)), r.is_active, non_empty(std::move(r.name))});
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Fallback road: a generic tree, searched for measures anywhere in it.

// Deeper documents are refused; the measure search below recurses once per level.
constexpr std::size_t kTolerantDepth = 128;

using json_reader::Value;

// The member's string, or null when the key is missing or holds another type.
const std::string* string_member(const json_reader::Object& obj, std::string_view key) {
  const Value* v = obj.find(key);
  return v ? v->get_if<std::string>() : nullptr;
}

// A measure's expression: a string, or an array of strings as its lines; else none.
std::string expression_text(const Value* v) {
  if (v == nullptr) return {};
  if (const auto* s = v->get_if<std::string>()) return *s;
  const auto* lines = v->get_if<json_reader::Array>();
  if (lines == nullptr) return {};
  std::string text;
  // One line that is not a string makes the whole expression empty.
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const auto* line = (*lines)[i].get_if<std::string>();
    if (line == nullptr) return {};
    if (i > 0) text.push_back('\n');
    text += *line;
  }
  return text;
}

// Measures anywhere in the tree; an object's "name" string becomes the prefix of the measures
// found in it and below it. Depth is bounded by the tree's depth limit.
void collect_measures_deep(const Value& value, const std::string& prefix, TabularSchema& schema) {
  if (const auto* arr = value.get_if<json_reader::Array>()) {
    // Array elements inherit the current prefix unchanged.
    for (const Value& v : *arr) collect_measures_deep(v, prefix, schema);
    return;
  }
  const auto* obj = value.get_if<json_reader::Object>();
  if (obj == nullptr) return;
  const std::string* own_name = string_member(*obj, "name");
  // An object's own "name" string, even an empty one, replaces the inherited prefix; an empty
  // prefix leaves measure names bare.
  const std::string& own_prefix = own_name ? *own_name : prefix;
  if (const Value* measures = obj->find("measures")) {
    if (const auto* list = measures->get_if<json_reader::Array>()) {
      for (const Value& m : *list) {
        const auto* mobj = m.get_if<json_reader::Object>();
        // Elements that are not objects, or that lack a string name, are skipped.
        if (mobj == nullptr) continue;
        const std::string* name = string_member(*mobj, "name");
        if (name == nullptr) continue;
        schema.measures.push_back(MeasureSchema{own_prefix.empty() ? *name : own_prefix + "/" + *name,
                                                expression_text(mobj->find("expression"))});
      }
    }
  }
  // Every member is searched, the measures list included, so measures nested in any object are
  // found under that object's name.
  for (const json_reader::Member& member : obj->members()) collect_measures_deep(member.value, own_prefix, schema);
}

json_reader::Result<TabularSchema> read_schema_tolerant(std::string_view text) {
  // The tree parse refuses nesting deeper than kTolerantDepth, which bounds the recursion below.
  const auto root = json_reader::parse(text, kTolerantDepth);
  if (!root) return std::unexpected(root.error());
  TabularSchema schema;
  // Only measures are collected; the result has no tables or relationships.
  collect_measures_deep(*root, std::string(), schema);
  return schema;
}

PackageError unsupported(std::string message) { return PackageError::UnsupportedFormat{std::move(message)}; }

PackageError json_parse_error(const json_reader::JsonError& e) {
  return unsupported("DataModelSchema JSON parse error: " + e.display());
}

// ---------------------------------------------------------------------------------------------
// Canonical order.

std::string lower(std::string_view s) { return unicode_case::lowered(s); }

int cmp_bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  // Normalises compare to -1, 0 or 1.
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int cmp_keyed(const std::string& la, std::string_view a, const std::string& lb, std::string_view b) {
  // Lowered keys decide first, and equal ones fall back to raw bytes so the order is total: "A"
  // sorts before "a".
  const int c = cmp_bytes(la, lb);
  return c != 0 ? c : cmp_bytes(a, b);
}

// Sorts items stably by the name order of key(item), lowering each key once.
template <class T, class Key>
void sort_by_name(std::vector<T>& items, Key key) {
  if (items.size() < 2) return;
  std::vector<std::string> lowered;
  lowered.reserve(items.size());
  // Each key is lowered once up front rather than twice per comparison.
  for (const T& item : items) lowered.push_back(lower(key(item)));
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorting indices leaves items in place while the comparator reads them; stability matters only
  // for byte-identical names.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return cmp_keyed(lowered[a], key(items[a]), lowered[b], key(items[b])) < 0;
  });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  // Items are then moved into their sorted positions.
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

// Absent sorts as the empty string, so absent and "" compare equal.
std::string_view opt_text(const std::optional<std::string>& s) { return s ? std::string_view(*s) : std::string_view(); }

// Absent ranks below false, false below true.
int active_rank(const std::optional<bool>& b) { return b ? (*b ? 2 : 1) : 0; }

}  // namespace

// Lowers both names on every call, unlike sort_by_name.
int cmp_name_ci(std::string_view a, std::string_view b) { return cmp_keyed(lower(a), a, lower(b), b); }

bool cmp_relationship(const RelationshipSchema& a, const RelationshipSchema& b) {
  const std::string_view fa[] = {a.from_table,
                                 a.from_column,
                                 a.to_table,
                                 a.to_column,
                                 opt_text(a.cross_filtering_behavior),
                                 opt_text(a.cardinality),
                                 opt_text(a.name)};
  const std::string_view fb[] = {b.from_table,
                                 b.from_column,
                                 b.to_table,
                                 b.to_column,
                                 opt_text(b.cross_filtering_behavior),
                                 opt_text(b.cardinality),
                                 opt_text(b.name)};
  // The seven texts compare in this order, each in name order; the first difference decides.
  for (std::size_t i = 0; i < std::size(fa); ++i) {
    const int c = cmp_name_ci(fa[i], fb[i]);
    if (c != 0) return c < 0;
  }
  // is_active settles the remaining ties; equal ranks give false, as a strict order needs.
  return active_rank(a.is_active) < active_rank(b.is_active);
}

void sort_schema(TabularSchema& schema) {
  // Sorting first puts identical names next to each other for the pass below.
  sort_by_name(schema.measures, [](const MeasureSchema& m) -> std::string_view { return m.name; });
  if (!schema.measures.empty()) {
    std::vector<MeasureSchema> kept;
    kept.reserve(schema.measures.size());
    for (MeasureSchema& m : schema.measures) {
      // A measure is dropped only when it matches the last kept one in name and expression. A:x,
      // A:x keeps one, but A:x, A:y, A:x keeps all three.
      if (!kept.empty() && kept.back().name == m.name && kept.back().expression == m.expression) continue;
      kept.push_back(std::move(m));
    }
    schema.measures = std::move(kept);
  }
  sort_by_name(schema.tables, [](const TableSchema& t) -> std::string_view { return t.name; });
  for (TableSchema& t : schema.tables)
    sort_by_name(t.columns, [](const ColumnSchema& c) -> std::string_view { return c.name; });
  // stable_sort keeps input order among relationships the comparator finds equal.
  std::stable_sort(schema.relationships.begin(), schema.relationships.end(), cmp_relationship);
}

namespace {

bool has_utf16_mark(std::span<const std::byte> b) {
  if (b.size() < 2) return false;
  const unsigned b0 = std::to_integer<unsigned>(b[0]), b1 = std::to_integer<unsigned>(b[1]);
  return (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF);
}

// The byte order of a UTF-16 part: told by its mark, or, without one, by a first code unit that
// is ASCII (every JSON document starts with an ASCII character). None for UTF-8.
std::optional<text_encoding::ByteOrder> utf16_order(std::span<const std::byte> b) {
  if (b.size() < 2) return std::nullopt;
  const unsigned b0 = std::to_integer<unsigned>(b[0]), b1 = std::to_integer<unsigned>(b[1]);
  if (b0 == 0xFF && b1 == 0xFE) return text_encoding::ByteOrder::Little;
  if (b0 == 0xFE && b1 == 0xFF) return text_encoding::ByteOrder::Big;
  // Without a mark, a nonzero ASCII byte followed by 0 is little-endian, and 0 followed by ASCII
  // is big-endian. '{' as 7B 00 is little-endian; UTF-8 "{\"" (7B 22) has no zero and gives none.
  if (b0 != 0 && b0 < 0x80 && b1 == 0) return text_encoding::ByteOrder::Little;
  if (b0 == 0 && b1 != 0 && b1 < 0x80) return text_encoding::ByteOrder::Big;
  return std::nullopt;
}

}  // namespace

std::expected<TabularSchema, PackageError> parse_data_model_schema(std::span<const std::byte> bytes) {
  // Power BI Desktop writes this part as UTF-16LE (with or without a byte order mark); read such
  // a part through its UTF-8 form, or no real file's model could be read.
  std::string decoded;
  if (const auto order = utf16_order(bytes)) {
    // The mark, if any, is skipped before conversion.
    auto text = text_encoding::utf16_to_utf8(bytes.subspan(has_utf16_mark(bytes) ? 2 : 0), *order);
    if (!text) return std::unexpected(unsupported("DataModelSchema is not UTF-8: invalid utf-16 sequence"));
    decoded = std::move(*text);
    // bytes now views decoded, which lives until the function returns.
    bytes = std::as_bytes(std::span(decoded.data(), decoded.size()));
  }
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Validation runs before stripping the UTF-8 mark, which is itself valid UTF-8 and is removed
  // next.
  if (auto bad = xml_text::utf8_error(text))
    return std::unexpected(unsupported("DataModelSchema is not UTF-8: " + *bad));
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  Cursor cursor(text);
  // A type mismatch in the typed read fails the whole parse; the tolerant road is never tried for
  // it.
  auto root = read_root(cursor);
  if (!root) return std::unexpected(json_parse_error(root.error()));
  TabularSchema schema;
  // Without a model, with a null model or without tables, the text is parsed again as a tree.
  if (root->model && root->model->tables) {
    schema = convert(*root->model);
  } else {
    auto tolerant = read_schema_tolerant(text);
    if (!tolerant) return std::unexpected(json_parse_error(tolerant.error()));
    schema = std::move(*tolerant);
  }
  sort_schema(schema);
  return schema;
}

// ---------------------------------------------------------------------------------------------
// Interned model.

namespace {

std::optional<StringId> intern_opt(StringPool& pool, const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return pool.intern(*text);
}

}  // namespace

// Interns names and present optional texts into pool in the schema's order. Absent optional texts
// stay absent, while a measure's expression is always interned, even when empty.
TabularModel build_model(const TabularSchema& schema, StringPool& pool) {
  TabularModel model;
  model.tables.reserve(schema.tables.size());
  for (const TableSchema& t : schema.tables) {
    ModelTable& table = model.tables.emplace_back();
    table.name = pool.intern(t.name);
    table.columns.reserve(t.columns.size());
    for (const ColumnSchema& c : t.columns) {
      ModelColumn& column = table.columns.emplace_back();
      column.name = pool.intern(c.name);
      column.data_type = intern_opt(pool, c.data_type);
      column.format_string = intern_opt(pool, c.format_string);
      column.sort_by_column = intern_opt(pool, c.sort_by_column);
      column.summarize_by = intern_opt(pool, c.summarize_by);
      column.expression = intern_opt(pool, c.expression);
      column.is_hidden = c.is_hidden;
    }
  }
  model.relationships.reserve(schema.relationships.size());
  for (const RelationshipSchema& r : schema.relationships) {
    ModelRelationship& rel = model.relationships.emplace_back();
    rel.from_table = pool.intern(r.from_table);
    rel.from_column = pool.intern(r.from_column);
    rel.to_table = pool.intern(r.to_table);
    rel.to_column = pool.intern(r.to_column);
    rel.cross_filtering_behavior = intern_opt(pool, r.cross_filtering_behavior);
    rel.cardinality = intern_opt(pool, r.cardinality);
    rel.name = intern_opt(pool, r.name);
    rel.is_active = r.is_active;
  }
  model.measures.reserve(schema.measures.size());
  for (const MeasureSchema& m : schema.measures) {
    ModelMeasure& measure = model.measures.emplace_back();
    measure.name = pool.intern(m.name);
    measure.expression = pool.intern(m.expression);
  }
  return model;
}

}  // namespace quorvane::tabular_schema
