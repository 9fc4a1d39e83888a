#include "core/src/tabular_schema.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <numeric>
#include <variant>

#include "core/src/support/text_encoding.hpp"
#include "core/src/support/unicode_case.hpp"
#include "core/src/support/xml_text.hpp"

namespace quorvane::tabular_schema {
namespace {

// ---------------------------------------------------------------------------------------------
// JSON lexing shared by the typed and the generic read. Faults unwind to the entry point as a
// ParseFault (internal to this file) carrying the description and the byte offset.

struct ParseFault {
  std::string description;
  std::size_t offset;
  bool at_end;  // the fault is the end of the text, reported at the last column
};

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  std::size_t pos() const { return pos_; }
  void step() { ++pos_; }
  bool at_end() const { return pos_ >= text_.size(); }
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[pos_]); }
  void skip_ws() {
    while (!at_end()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }
  // Next significant byte, or -1 at the end.
  int peek_ws() {
    skip_ws();
    return peek();
  }

  [[noreturn]] void fail(std::string description) const { fail_at(std::move(description), pos_); }
  [[noreturn]] void fail_at(std::string description, std::size_t offset) const {
    throw ParseFault{std::move(description), offset, offset >= text_.size()};
  }
  [[noreturn]] void fail_eof(const char* what) const {
    throw ParseFault{std::string("EOF while parsing ") + what, text_.size(), true};
  }

  void expect_literal(std::string_view word) {
    for (char c : word) {
      if (at_end()) fail_eof("a value");
      if (text_[pos_] != c) fail("expected ident");
      ++pos_;
    }
  }

  // Reads a string whose opening quote is at pos(); with out == nullptr it only checks it.
  void read_string(std::string* out) {
    ++pos_;
    std::size_t run = pos_;
    for (;;) {
      if (at_end()) fail_eof("a string");
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        if (out) out->append(text_.substr(run, pos_ - run));
        ++pos_;
        return;
      }
      if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        ++pos_;
        continue;
      }
      if (out) out->append(text_.substr(run, pos_ - run));
      ++pos_;
      if (at_end()) fail_eof("a string");
      const char e = text_[pos_++];
      char simple = 0;
      switch (e) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case '/': simple = '/'; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        case 'u': {
          std::uint32_t cp = read_hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
              if (pos_ + 1 >= text_.size()) fail_eof("a string");
              fail("lone leading surrogate in hex escape");
            }
            pos_ += 2;
            const std::uint32_t low = read_hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          if (out) text_encoding::append_utf8(*out, cp);
          break;
        }
        default: fail_at("invalid escape", pos_ - 1);
      }
      if (simple != 0 && out) out->push_back(simple);
      run = pos_;
    }
  }

  // Checks a number at pos() and returns its text.
  std::string_view read_number() {
    const std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (at_end()) fail_eof("a value");
    if (peek() == '0') {
      ++pos_;
    } else if (is_digit(peek())) {
      while (is_digit(peek())) ++pos_;
    } else {
      fail("invalid number");
    }
    if (peek() == '.') {
      ++pos_;
      if (at_end()) fail_eof("a value");
      if (!is_digit(peek())) fail("invalid number");
      while (is_digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (at_end()) fail_eof("a value");
      if (!is_digit(peek())) fail("invalid number");
      while (is_digit(peek())) ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }

  // Checks any value's syntax without building it. Nesting is tracked on the heap, so depth is
  // bounded by the input's size only, never by the call stack.
  void skip_value() {
    std::vector<char> open;  // '[' or '{'
    for (;;) {
      // A value is expected here.
      int c = peek_ws();
      if (c == -1) fail_eof("a value");
      bool opened = false;
      switch (c) {
        case '{':
          ++pos_;
          if (peek_ws() == '}') {
            ++pos_;
          } else {
            open.push_back('{');
            read_key_colon();
            opened = true;
          }
          break;
        case '[':
          ++pos_;
          if (peek_ws() == ']') {
            ++pos_;
          } else {
            open.push_back('[');
            opened = true;
          }
          break;
        case '"': read_string(nullptr); break;
        case 't': expect_literal("true"); break;
        case 'f': expect_literal("false"); break;
        case 'n': expect_literal("null"); break;
        default:
          if (c == '-' || is_digit(c)) {
            read_number();
          } else {
            fail("expected value");
          }
      }
      if (opened) continue;
      // After a value: close containers or move to the next element.
      for (;;) {
        if (open.empty()) return;
        const int d = peek_ws();
        const char kind = open.back();
        if (d == -1) fail_eof(kind == '{' ? "an object" : "a list");
        if (d == ',') {
          ++pos_;
          const int e = peek_ws();
          if ((kind == '{' && e == '}') || (kind == '[' && e == ']')) fail("trailing comma");
          if (kind == '{') read_key_colon();
          break;
        }
        if ((kind == '{' && d == '}') || (kind == '[' && d == ']')) {
          ++pos_;
          open.pop_back();
          continue;
        }
        fail(kind == '{' ? "expected `,` or `}`" : "expected `,` or `]`");
      }
    }
  }

  // An object key and its colon, at the start of a member.
  void read_key_colon(std::string* key = nullptr) {
    const int c = peek_ws();
    if (c == -1) fail_eof("an object");
    if (c != '"') fail("key must be a string");
    read_string(key);
    const int d = peek_ws();
    if (d == -1) fail_eof("an object");
    if (d != ':') fail("expected `:`");
    ++pos_;
  }

  // The description of the value at pos() for an "invalid type" message; consumes the value.
  std::string describe_value() {
    const int c = peek();
    switch (c) {
      case '"': {
        std::string s;
        read_string(&s);
        return "string \"" + s + "\"";
      }
      case 't': expect_literal("true"); return "boolean `true`";
      case 'f': expect_literal("false"); return "boolean `false`";
      case 'n': expect_literal("null"); return "null";
      case '{': return "map";
      case '[': return "sequence";
      default:
        if (c == '-' || is_digit(c)) {
          const std::string_view num = read_number();
          const bool integer = num.find_first_of(".eE") == std::string_view::npos;
          return std::string(integer ? "integer `" : "floating point `") + std::string(num) + "`";
        }
        fail("expected value");
    }
  }

  [[noreturn]] void fail_type(const std::string& expected) {
    const std::size_t at = pos_;
    const std::string found = describe_value();
    fail_at("invalid type: " + found + ", expected " + expected, at);
  }

  static bool is_digit(int c) { return c >= '0' && c <= '9'; }

 private:
  std::uint32_t read_hex4() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) fail_eof("a string");
      const char h = text_[pos_];
      int d = -1;
      if (h >= '0' && h <= '9') d = h - '0';
      if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
      if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
      if (d < 0) fail("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(d);
      ++pos_;
    }
    return v;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Typed read. Each record reads from an object (by key) or an array (its fields in a fixed
// order, exactly that many). Every field is optional; a missing key and null both mean absent.

struct SchemaColumn {
  std::optional<std::string> name, data_type;
  std::optional<bool> is_hidden;
  std::optional<std::string> format_string, sort_by_column, summarize_by, expression;
};
struct SchemaMeasure {
  std::optional<std::string> name, expression;
};
struct SchemaTable {
  std::optional<std::string> name;
  std::optional<std::vector<SchemaColumn>> columns;
  std::optional<std::vector<SchemaMeasure>> measures;
};
struct SchemaRelationship {
  std::optional<std::string> from_table, from_column, to_table, to_column, cross_filtering_behavior, cardinality;
  std::optional<bool> is_active;
  std::optional<std::string> name;
};
struct SchemaModel {
  std::optional<std::vector<SchemaTable>> tables;
  std::optional<std::vector<SchemaRelationship>> relationships;
};
struct SchemaRoot {
  std::optional<SchemaModel> model;
};

class TypedReader {
 public:
  explicit TypedReader(Lexer& lex) : lex_(lex) {}

  SchemaRoot root();

 private:
  template <class T>
  T record();

  // Reads a record at the current position; field(i) reads the value of the i-th key of keys.
  template <std::size_t N, class F>
  void read_record(const char* name, const std::array<std::string_view, N>& keys, F&& field) {
    const std::string expected = std::string("struct ") + name;
    const int c = lex_.peek_ws();
    if (c == '{') return read_map(keys, field);
    if (c == '[') return read_seq(expected, N, field);
    if (c == -1) lex_.fail_eof("a value");
    lex_.fail_type(expected);
  }

  template <std::size_t N, class F>
  void read_map(const std::array<std::string_view, N>& keys, F& field) {
    lex_.step();  // '{'
    std::array<bool, N> seen{};
    if (lex_.peek_ws() == '}') return lex_.step();
    std::string key;
    for (;;) {
      key.clear();
      lex_.read_key_colon(&key);
      const std::size_t idx = std::find(keys.begin(), keys.end(), key) - keys.begin();
      if (idx < N) {
        if (seen[idx]) lex_.fail("duplicate field `" + key + "`");
        seen[idx] = true;
        lex_.skip_ws();
        field(idx);
      } else {
        lex_.skip_value();
      }
      const int c = lex_.peek_ws();
      if (c == -1) lex_.fail_eof("an object");
      if (c == '}') return lex_.step();
      if (c != ',') lex_.fail("expected `,` or `}`");
      lex_.step();
      if (lex_.peek_ws() == '}') lex_.fail("trailing comma");
    }
  }

  template <class F>
  void read_seq(const std::string& expected, std::size_t n, F& field) {
    lex_.step();  // '['
    for (std::size_t i = 0; i < n; ++i) {
      int c = lex_.peek_ws();
      if (i > 0 && c != ']') {
        if (c == -1) lex_.fail_eof("a list");
        if (c != ',') lex_.fail("expected `,` or `]`");
        lex_.step();
        c = lex_.peek_ws();
        if (c == ']') lex_.fail("trailing comma");
      }
      if (c == ']') {
        lex_.fail("invalid length " + std::to_string(i) + ", expected " + expected + " with " + std::to_string(n) +
                  (n == 1 ? " element" : " elements"));
      }
      if (c == -1) lex_.fail_eof("a value");
      field(i);
    }
    const int c = lex_.peek_ws();
    if (c == ']') return lex_.step();
    if (c == -1) lex_.fail_eof("a list");
    if (c == ',') {
      lex_.step();
      if (lex_.peek_ws() == ']') lex_.fail("trailing comma");
    }
    lex_.fail("trailing characters");
  }

  bool take_null() {
    if (lex_.peek_ws() != 'n') return false;
    lex_.expect_literal("null");
    return true;
  }

  template <class T>
  std::optional<T> opt_record() {
    if (take_null()) return std::nullopt;
    return record<T>();
  }

  std::optional<std::string> opt_string() {
    if (take_null()) return std::nullopt;
    const int c = lex_.peek();
    if (c == -1) lex_.fail_eof("a value");
    if (c != '"') lex_.fail_type("a string");
    std::string s;
    lex_.read_string(&s);
    return s;
  }

  std::optional<bool> opt_bool() {
    if (take_null()) return std::nullopt;
    const int c = lex_.peek();
    if (c == 't') {
      lex_.expect_literal("true");
      return true;
    }
    if (c == 'f') {
      lex_.expect_literal("false");
      return false;
    }
    if (c == -1) lex_.fail_eof("a value");
    lex_.fail_type("a boolean");
  }

  // A list's elements are records; null as an element is a wrong type.
  template <class T>
  std::optional<std::vector<T>> opt_list() {
    if (take_null()) return std::nullopt;
    const int c = lex_.peek();
    if (c == -1) lex_.fail_eof("a value");
    if (c != '[') lex_.fail_type("a sequence");
    lex_.step();
    std::vector<T> out;
    if (lex_.peek_ws() == ']') {
      lex_.step();
      return out;
    }
    for (;;) {
      if (lex_.peek_ws() == -1) lex_.fail_eof("a value");
      out.push_back(record<T>());
      const int d = lex_.peek_ws();
      if (d == -1) lex_.fail_eof("a list");
      if (d == ']') {
        lex_.step();
        return out;
      }
      if (d != ',') lex_.fail("expected `,` or `]`");
      lex_.step();
      if (lex_.peek_ws() == ']') lex_.fail("trailing comma");
    }
  }

  Lexer& lex_;
};

template <>
SchemaColumn TypedReader::record<SchemaColumn>() {
  SchemaColumn c;
  static constexpr std::array<std::string_view, 7> kKeys = {"name",         "dataType",    "isHidden",  "formatString",
                                                            "sortByColumn", "summarizeBy", "expression"};
  read_record("SchemaColumn", kKeys, [&](std::size_t i) {
    switch (i) {
      case 0: c.name = opt_string(); break;
      case 1: c.data_type = opt_string(); break;
      case 2: c.is_hidden = opt_bool(); break;
      case 3: c.format_string = opt_string(); break;
      case 4: c.sort_by_column = opt_string(); break;
      case 5: c.summarize_by = opt_string(); break;
      default: c.expression = opt_string(); break;
    }
  });
  return c;
}

template <>
SchemaMeasure TypedReader::record<SchemaMeasure>() {
  SchemaMeasure m;
  static constexpr std::array<std::string_view, 2> kKeys = {"name", "expression"};
  read_record("SchemaMeasure", kKeys, [&](std::size_t i) {
    if (i == 0)
      m.name = opt_string();
    else
      m.expression = opt_string();
  });
  return m;
}

template <>
SchemaRelationship TypedReader::record<SchemaRelationship>() {
  SchemaRelationship r;
  static constexpr std::array<std::string_view, 8> kKeys = {
      "fromTable", "fromColumn", "toTable", "toColumn", "crossFilteringBehavior", "cardinality", "isActive", "name"};
  read_record("SchemaRelationship", kKeys, [&](std::size_t i) {
    switch (i) {
      case 0: r.from_table = opt_string(); break;
      case 1: r.from_column = opt_string(); break;
      case 2: r.to_table = opt_string(); break;
      case 3: r.to_column = opt_string(); break;
      case 4: r.cross_filtering_behavior = opt_string(); break;
      case 5: r.cardinality = opt_string(); break;
      case 6: r.is_active = opt_bool(); break;
      default: r.name = opt_string(); break;
    }
  });
  return r;
}

template <>
SchemaTable TypedReader::record<SchemaTable>() {
  SchemaTable t;
  static constexpr std::array<std::string_view, 3> kKeys = {"name", "columns", "measures"};
  read_record("SchemaTable", kKeys, [&](std::size_t i) {
    if (i == 0)
      t.name = opt_string();
    else if (i == 1)
      t.columns = opt_list<SchemaColumn>();
    else
      t.measures = opt_list<SchemaMeasure>();
  });
  return t;
}

template <>
SchemaModel TypedReader::record<SchemaModel>() {
  SchemaModel m;
  static constexpr std::array<std::string_view, 2> kKeys = {"tables", "relationships"};
  read_record("SchemaModel", kKeys, [&](std::size_t i) {
    if (i == 0)
      m.tables = opt_list<SchemaTable>();
    else
      m.relationships = opt_list<SchemaRelationship>();
  });
  return m;
}

template <>
SchemaRoot TypedReader::record<SchemaRoot>() {
  SchemaRoot r;
  static constexpr std::array<std::string_view, 1> kKeys = {"model"};
  read_record("SchemaRoot", kKeys, [&](std::size_t) { r.model = opt_record<SchemaModel>(); });
  return r;
}

SchemaRoot TypedReader::root() {
  if (lex_.peek_ws() == -1) lex_.fail_eof("a value");
  SchemaRoot r = record<SchemaRoot>();
  if (lex_.peek_ws() != -1) lex_.fail("trailing characters");
  return r;
}

std::optional<std::string> non_empty(std::optional<std::string> s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

TabularSchema convert(SchemaModel& model) {
  TabularSchema out;
  for (SchemaTable& t : *model.tables) {
    const bool named = t.name && !t.name->empty();
    if (named) {
      TableSchema table;
      table.name = *t.name;
      if (t.columns) {
        for (SchemaColumn& c : *t.columns) {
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
        std::string name = named ? *t.name + "/" + *m.name : std::move(*m.name);
        out.measures.push_back(MeasureSchema{std::move(name), m.expression.value_or("")});
      }
    }
  }
  if (model.relationships) {
    for (SchemaRelationship& r : *model.relationships) {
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
// Generic read for the fallback road: a value tree whose objects keep their keys sorted (the
// last of repeated keys wins), at most 128 levels deep, numbers that fit a 64-bit float.

struct Value {
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;
  std::variant<std::monostate, bool, double, std::string, Array, Object> v;
};

constexpr int kMaxDepth = 128;

class TreeReader {
 public:
  explicit TreeReader(Lexer& lex) : lex_(lex) {}

  Value root() {
    Value v = value(kMaxDepth);
    if (lex_.peek_ws() != -1) lex_.fail("trailing characters");
    return v;
  }

 private:
  Value value(int depth_left) {
    const int c = lex_.peek_ws();
    Value out;
    switch (c) {
      case -1: lex_.fail_eof("a value");
      case 'n': lex_.expect_literal("null"); return out;
      case 't':
        lex_.expect_literal("true");
        out.v = true;
        return out;
      case 'f':
        lex_.expect_literal("false");
        out.v = false;
        return out;
      case '"': {
        std::string s;
        lex_.read_string(&s);
        out.v = std::move(s);
        return out;
      }
      case '[': {
        if (depth_left == 0) lex_.fail("recursion limit exceeded");
        lex_.step();
        Value::Array arr;
        if (lex_.peek_ws() == ']') {
          lex_.step();
        } else {
          for (;;) {
            arr.push_back(value(depth_left - 1));
            const int d = lex_.peek_ws();
            if (d == -1) lex_.fail_eof("a list");
            if (d == ']') {
              lex_.step();
              break;
            }
            if (d != ',') lex_.fail("expected `,` or `]`");
            lex_.step();
            if (lex_.peek_ws() == ']') lex_.fail("trailing comma");
          }
        }
        out.v = std::move(arr);
        return out;
      }
      case '{': {
        if (depth_left == 0) lex_.fail("recursion limit exceeded");
        lex_.step();
        Value::Object obj;
        if (lex_.peek_ws() == '}') {
          lex_.step();
        } else {
          for (;;) {
            std::string key;
            lex_.read_key_colon(&key);
            obj.insert_or_assign(std::move(key), value(depth_left - 1));
            const int d = lex_.peek_ws();
            if (d == -1) lex_.fail_eof("an object");
            if (d == '}') {
              lex_.step();
              break;
            }
            if (d != ',') lex_.fail("expected `,` or `}`");
            lex_.step();
            if (lex_.peek_ws() == '}') lex_.fail("trailing comma");
          }
        }
        out.v = std::move(obj);
        return out;
      }
      default:
        if (c == '-' || Lexer::is_digit(c)) {
          const std::size_t at = lex_.pos();
          const std::string num(lex_.read_number());
          errno = 0;
          const double d = std::strtod(num.c_str(), nullptr);
          // Underflow reads as zero; only a magnitude beyond the largest double is refused.
          if (errno == ERANGE && (d == HUGE_VAL || d == -HUGE_VAL)) lex_.fail_at("number out of range", at);
          out.v = d;
          return out;
        }
        lex_.fail("expected value");
    }
  }

  Lexer& lex_;
};

const std::string* string_member(const Value::Object& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end()) return nullptr;
  return std::get_if<std::string>(&it->second.v);
}

// Measures anywhere in the tree; an object's "name" string becomes the prefix of the measures
// found in it and below it. Depth is bounded by the tree reader's limit.
void collect_measures_deep(const Value& value, const std::string& prefix, TabularSchema& schema) {
  if (const auto* arr = std::get_if<Value::Array>(&value.v)) {
    for (const Value& v : *arr) collect_measures_deep(v, prefix, schema);
    return;
  }
  const auto* obj = std::get_if<Value::Object>(&value.v);
  if (obj == nullptr) return;
  const std::string* own_name = string_member(*obj, "name");
  const std::string& own_prefix = own_name ? *own_name : prefix;
  if (auto it = obj->find("measures"); it != obj->end()) {
    if (const auto* list = std::get_if<Value::Array>(&it->second.v)) {
      for (const Value& m : *list) {
        const auto* mobj = std::get_if<Value::Object>(&m.v);
        if (mobj == nullptr) continue;
        const std::string* name = string_member(*mobj, "name");
        if (name == nullptr) continue;
        const std::string* expr = string_member(*mobj, "expression");
        schema.measures.push_back(
            MeasureSchema{own_prefix.empty() ? *name : own_prefix + "/" + *name, expr ? *expr : std::string()});
      }
    }
  }
  for (const auto& [key, member] : *obj) collect_measures_deep(member, own_prefix, schema);
}

TabularSchema read_schema_tolerant(Lexer& lex) {
  TreeReader reader(lex);
  const Value root = reader.root();
  TabularSchema schema;
  collect_measures_deep(root, std::string(), schema);
  return schema;
}

PackageError unsupported(std::string message) { return PackageError::UnsupportedFormat{std::move(message)}; }

std::string position_text(std::string_view text, const ParseFault& fault) {
  const std::size_t offset = std::min(fault.offset, text.size());
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
  const std::size_t line_start = text.substr(0, offset).rfind('\n');
  const std::size_t from = line_start == std::string_view::npos ? 0 : line_start + 1;
  const std::size_t column = offset - from + (fault.at_end ? 0 : 1);
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---------------------------------------------------------------------------------------------
// Canonical order.

int cmp_bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int cmp_keyed(const std::string& la, std::string_view a, const std::string& lb, std::string_view b) {
  const int c = cmp_bytes(la, lb);
  return c != 0 ? c : cmp_bytes(a, b);
}

// Sorts items stably by the name order of key(item), lowering each key once.
template <class T, class Key>
void sort_by_name(std::vector<T>& items, Key key) {
  if (items.size() < 2) return;
  std::vector<std::string> lowered;
  lowered.reserve(items.size());
  for (const T& item : items) lowered.push_back(unicode_case::lowered(key(item)));
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return cmp_keyed(lowered[a], key(items[a]), lowered[b], key(items[b])) < 0;
  });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

std::string_view opt_text(const std::optional<std::string>& s) { return s ? std::string_view(*s) : std::string_view(); }

int active_rank(const std::optional<bool>& b) { return b ? (*b ? 2 : 1) : 0; }

}  // namespace

int cmp_name_ci(std::string_view a, std::string_view b) {
  return cmp_keyed(unicode_case::lowered(a), a, unicode_case::lowered(b), b);
}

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
  for (std::size_t i = 0; i < std::size(fa); ++i) {
    const int c = cmp_name_ci(fa[i], fb[i]);
    if (c != 0) return c < 0;
  }
  return active_rank(a.is_active) < active_rank(b.is_active);
}

void sort_schema(TabularSchema& schema) {
  sort_by_name(schema.measures, [](const MeasureSchema& m) -> std::string_view { return m.name; });
  if (!schema.measures.empty()) {
    std::vector<MeasureSchema> kept;
    kept.reserve(schema.measures.size());
    for (MeasureSchema& m : schema.measures) {
      if (!kept.empty() && kept.back().name == m.name && kept.back().expression == m.expression) continue;
      kept.push_back(std::move(m));
    }
    schema.measures = std::move(kept);
  }
  sort_by_name(schema.tables, [](const TableSchema& t) -> std::string_view { return t.name; });
  for (TableSchema& t : schema.tables)
    sort_by_name(t.columns, [](const ColumnSchema& c) -> std::string_view { return c.name; });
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
    auto text = text_encoding::utf16_to_utf8(bytes.subspan(has_utf16_mark(bytes) ? 2 : 0), *order);
    if (!text) return std::unexpected(unsupported("DataModelSchema is not UTF-8: invalid utf-16 sequence"));
    decoded = std::move(*text);
    bytes = std::as_bytes(std::span(decoded.data(), decoded.size()));
  }
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto bad = xml_text::utf8_error(text))
    return std::unexpected(unsupported("DataModelSchema is not UTF-8: " + *bad));
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  TabularSchema schema;
  try {
    Lexer lex(text);
    SchemaRoot root = TypedReader(lex).root();
    if (root.model && root.model->tables) {
      schema = convert(*root.model);
    } else {
      Lexer again(text);
      schema = read_schema_tolerant(again);
    }
  } catch (const ParseFault& fault) {
    return std::unexpected(
        unsupported("DataModelSchema JSON parse error: " + fault.description + position_text(text, fault)));
  }
  sort_schema(schema);
  return schema;
}

}  // namespace quorvane::tabular_schema
