/*
 * Reads JSON through a Cursor that walks a text by byte offset. Token readers skip XML white
 * space, read strings, numbers and literals, and return Status or Result values that carry a
 * JsonError with a line and column. Typed readers (records written as objects or arrays, and
 * lists) let callers pull fields into their own types through callbacks, skipping unknown members
 * with skip_value. parse builds a whole Value tree instead, using an explicit stack of open
 * containers bounded by a depth limit.
 */
#include "core/src/support/json_reader.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/src/support/ascii.hpp"
#include "core/src/support/internal_error.hpp"
#include "core/src/support/text_encoding.hpp"
#include "core/src/support/text_position.hpp"
#include "core/src/support/white_space.hpp"
#include "core/src/support/xml_text.hpp"

namespace quorvane::json_reader {
namespace {

constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string JsonError::display() const {
  return description_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

// ---------------------------------------------------------------------------------------------
// Errors.

JsonError Cursor::error_at(std::string description, std::size_t offset) const {
  // Offsets past the end are clamped, so callers may pass any offset.
  offset = std::min(offset, text_.size());
  const text_position::LineColumn lc = text_position::line_column_at(text_, offset);
  // At the end there is no byte to point at: the fault stands on the last column.
  const std::uint64_t column = offset == text_.size() ? lc.column - 1 : lc.column;
  return JsonError(std::move(description), offset, lc.line, column);
}

JsonError Cursor::eof_error(std::string_view what) const {
  return error_at("EOF while parsing " + std::string(what), text_.size());
}

// Names what stands at the cursor for a type mismatch, reading the whole token to describe it, and
// reports at the token's start. A malformed token yields its own fault instead; for example, "tru"
// gives the literal's error rather than an invalid type.
JsonError Cursor::invalid_type(std::string_view expected) {
  const int c = peek();
  const std::size_t at = pos_;
  std::string found;
  switch (c) {
    case kEnd: return eof_error("a value");
    case '"': {
      std::string s;
      if (auto r = read_string_at_quote(&s); !r) return r.error();
      found = "string \"" + s + "\"";
      break;
    }
    case 't':
      if (auto r = expect_literal("true"); !r) return r.error();
      found = "boolean `true`";
      break;
    case 'f':
      if (auto r = expect_literal("false"); !r) return r.error();
      found = "boolean `false`";
      break;
    case 'n':
      if (auto r = expect_literal("null"); !r) return r.error();
      found = "null";
      break;
    case '{': found = "map"; break;
    case '[': found = "sequence"; break;
    default: {
      // Only '-' or a digit can begin a number; any other byte is no value at all.
      if (c != '-' && !is_digit(c)) return error("expected value");
      const auto num = read_number_here();
      if (!num) return num.error();
      // A number counts as an integer only without '.', 'e' or 'E', so "1e3" is named floating
      // point.
      const bool integer = num->find_first_of(".eE") == std::string_view::npos;
      found = std::string(integer ? "integer `" : "floating point `") + std::string(*num) + "`";
    }
  }
  return error_at("invalid type: " + found + ", expected " + std::string(expected), at);
}

// ---------------------------------------------------------------------------------------------
// Tokens.

int Cursor::peek() {
  while (pos_ < text_.size() && white_space::is_xml_space(text_[pos_])) ++pos_;
  // Every reader calls this first, so a token is always looked for past XML white space.
  return current();
}

// Matches byte by byte without skipping white space and without looking at what follows, so
// "nullx" reads as null and leaves x for the next reader.
Status Cursor::expect_literal(std::string_view word) {
  for (char c : word) {
    if (pos_ >= text_.size()) return std::unexpected(eof_error("a value"));
    if (text_[pos_] != c) return std::unexpected(error("expected ident"));
    ++pos_;
  }
  return {};
}

// When the next token does not begin with n, only white space is consumed and false is returned.
Result<bool> Cursor::take_null() {
  if (peek() != 'n') return false;
  if (auto r = expect_literal("null"); !r) return std::unexpected(r.error());
  return true;
}

Result<bool> Cursor::read_bool() {
  const int c = peek();
  if (c == 't' || c == 'f') {
    if (auto r = expect_literal(c == 't' ? "true" : "false"); !r) return std::unexpected(r.error());
    return c == 't';
  }
  if (c == kEnd) return std::unexpected(eof_error("a value"));
  return std::unexpected(invalid_type("a boolean"));
}

Status Cursor::read_string(std::string& out) {
  const int c = peek();
  if (c == kEnd) return std::unexpected(eof_error("a value"));
  if (c != '"') return std::unexpected(invalid_type("a string"));
  return read_string_at_quote(&out);
}

// Fault indexes are relative to the substring, so from is added to point into the whole text.
Status Cursor::check_utf8(std::size_t from, std::size_t to) const {
  if (const auto fault = xml_text::find_utf8_fault(text_.substr(from, to - from)))
    return std::unexpected(error_at("invalid utf-8 sequence in string", from + fault->index));
  return {};
}

Status Cursor::read_string_at_quote(std::string* out) {
  ++pos_;  // '"'
  // run marks the first raw byte not yet copied; raw bytes are appended in one piece when a quote
  // or backslash ends the run.
  std::size_t run = pos_;
  bool non_ascii = false;  // in the current run of raw bytes, which then needs a UTF-8 check
  auto take_run = [&]() -> Status {
    if (non_ascii) {
      if (auto r = check_utf8(run, pos_); !r) return r;
    }
    if (out) out->append(text_.substr(run, pos_ - run));
    return {};
  };
  for (;;) {
    if (pos_ >= text_.size()) return std::unexpected(eof_error("a string"));
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      if (auto r = take_run(); !r) return r;
      ++pos_;
      return {};
    }
    // Raw bytes below 0x20 are refused; they must be written as escapes.
    if (c < 0x20) return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    if (c != '\\') {
      non_ascii = non_ascii || c >= 0x80;
      ++pos_;
      continue;
    }
    // The raw run is flushed before the escape is decoded, so the output keeps document order.
    if (auto r = take_run(); !r) return r;
    ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(eof_error("a string"));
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
        auto cp = read_hex4();
        if (!cp) return std::unexpected(cp.error());
        if (*cp >= 0xDC00 && *cp <= 0xDFFF) return std::unexpected(error("lone trailing surrogate in hex escape"));
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            if (pos_ + 1 >= text_.size()) return std::unexpected(eof_error("a string"));
            return std::unexpected(error("lone leading surrogate in hex escape"));
          }
          pos_ += 2;
          const auto low = read_hex4();
          if (!low) return std::unexpected(low.error());
          if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
          *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        if (out) text_encoding::append_utf8(*out, *cp);
        break;
      }
      // pos_ - 1 points at the escape letter itself.
      default: return std::unexpected(error_at("invalid escape", pos_ - 1));
    }
    if (simple != 0 && out) out->push_back(simple);
    run = pos_;
    non_ascii = false;
  }
}

// Reads exactly four hex digits of either case; for example, 00e9 gives 0xE9.
Result<std::uint32_t> Cursor::read_hex4() {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= text_.size()) return std::unexpected(eof_error("a string"));
    const int d = ascii::hex_digit_value(text_[pos_]);
    if (d < 0) return std::unexpected(error("invalid escape"));
    v = v * 16 + static_cast<std::uint32_t>(d);
    ++pos_;
  }
  return v;
}

Result<std::string_view> Cursor::read_number() {
  const int c = peek();
  if (c == kEnd) return std::unexpected(eof_error("a value"));
  if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type("a number"));
  return read_number_here();
}

// Scans the number grammar without converting: an optional '-', a lone 0 or a digit run, an
// optional fraction and an optional signed exponent. After a leading 0 no more digits are taken,
// so in "012" the number ends after 0 and the caller meets the rest. The returned view points into
// the text.
Result<std::string_view> Cursor::read_number_here() {
  const std::size_t start = pos_;
  auto digits = [&]() -> Status {
    if (pos_ >= text_.size()) return std::unexpected(eof_error("a value"));
    if (!is_digit(current())) return std::unexpected(error("invalid number"));
    while (is_digit(current())) ++pos_;
    return {};
  };
  if (current() == '-') ++pos_;
  // A '-' at the very end is reported as end of input, not as an invalid number.
  if (pos_ >= text_.size()) return std::unexpected(eof_error("a value"));
  if (current() == '0') {
    ++pos_;
  } else if (auto r = digits(); !r) {
    return std::unexpected(r.error());
  }
  if (current() == '.') {
    ++pos_;
    if (auto r = digits(); !r) return std::unexpected(r.error());
  }
  if (current() == 'e' || current() == 'E') {
    ++pos_;
    if (current() == '+' || current() == '-') ++pos_;
    if (auto r = digits(); !r) return std::unexpected(r.error());
  }
  return text_.substr(start, pos_ - start);
}

// ---------------------------------------------------------------------------------------------
// Containers.

Result<bool> Cursor::enter_container(char open, char close, std::string_view type) {
  // Returns true when the container has content to read, and false after consuming an empty {} or
  // [] whole.
  const int c = peek();
  if (c == kEnd) return std::unexpected(eof_error("a value"));
  if (c != open) return std::unexpected(invalid_type(type));
  ++pos_;
  if (peek() != close) return true;
  ++pos_;
  return false;
}

Result<bool> Cursor::enter_object() { return enter_container('{', '}', "a map"); }
Result<bool> Cursor::enter_array() { return enter_container('[', ']', "a sequence"); }

Status Cursor::read_key(std::string& key) { return read_key_colon(&key); }

// key may be null, as in skip_value, to check a key without keeping it.
Status Cursor::read_key_colon(std::string* key) {
  const int c = peek();
  if (c == kEnd) return std::unexpected(eof_error("an object"));
  if (c != '"') return std::unexpected(error("key must be a string"));
  if (auto r = read_string_at_quote(key); !r) return r;
  const int d = peek();
  if (d == kEnd) return std::unexpected(eof_error("an object"));
  if (d != ':') return std::unexpected(error("expected `:`"));
  ++pos_;
  return {};
}

// Called after a member or element. It returns true when a comma leads to another one and false
// after consuming close. A comma followed directly by close is refused.
Result<bool> Cursor::next_in_container(char close, std::string_view container) {
  const int d = peek();
  if (d == kEnd) return std::unexpected(eof_error(container));
  if (d == close) {
    ++pos_;
    return false;
  }
  if (d != ',') return std::unexpected(error(std::string("expected `,` or `") + close + "`"));
  ++pos_;
  if (peek() == close) return std::unexpected(error("trailing comma"));
  return true;
}

Result<bool> Cursor::next_member() { return next_in_container('}', "an object"); }
Result<bool> Cursor::next_element() { return next_in_container(']', "a list"); }

// Walks over one value of any shape with an explicit stack instead of recursion. It uses the same
// readers as real reading, so a skipped value passes the same syntax checks.
Status Cursor::skip_value() {
  std::vector<bool> open;  // true for an object, false for an array
  for (;;) {
    // A value is expected here.
    const int c = peek();
    if (c == kEnd) return std::unexpected(eof_error("a value"));
    if (c == '{' || c == '[') {
      const bool object = c == '{';
      const auto more = object ? enter_object() : enter_array();
      if (!more) return std::unexpected(more.error());
      if (*more) {
        open.push_back(object);
        if (object) {
          if (auto r = read_key_colon(nullptr); !r) return r;
        }
        continue;
      }
    } else if (c == '"') {
      if (auto r = read_string_at_quote(nullptr); !r) return r;
    } else if (c == 't' || c == 'f' || c == 'n') {
      if (auto r = expect_literal(c == 't' ? "true" : c == 'f' ? "false" : "null"); !r) return r;
    } else if (c == '-' || is_digit(c)) {
      if (auto r = read_number_here(); !r) return std::unexpected(r.error());
    } else {
      return std::unexpected(error("expected value"));
    }
    // After a value: close containers or move to the next member.
    for (;;) {
      // One value may finish several containers; the 1 in [[1]] closes both arrays before
      // returning.
      if (open.empty()) return {};
      const bool object = open.back();
      const auto more = object ? next_member() : next_element();
      if (!more) return std::unexpected(more.error());
      if (*more) {
        if (object) {
          if (auto r = read_key_colon(nullptr); !r) return r;
        }
        break;
      }
      open.pop_back();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Typed reading.

Status Cursor::read_record(std::string_view name, std::span<const std::string_view> keys,
                           FunctionRef<Status(std::size_t)> read_field) {
  // A record may be written as an object keyed by field names or as an array of its fields in key
  // order.
  const int c = peek();
  if (c == '{') return read_record_members(keys, read_field);
  if (c == '[') return read_record_elements(name, keys.size(), read_field);
  if (c == kEnd) return std::unexpected(eof_error("a value"));
  return std::unexpected(invalid_type("struct " + std::string(name)));
}

Status Cursor::read_record_members(std::span<const std::string_view> keys,
                                   FunctionRef<Status(std::size_t)> read_field) {
  // seen is a 64-bit mask with one bit per key index, so at most 64 keys fit.
  if (keys.size() > 64) internal_error("json_reader: a record has more than 64 fields");
  ++pos_;  // '{'
  std::uint64_t seen = 0;
  if (peek() == '}') {
    ++pos_;
    return {};
  }
  for (;;) {
    key_.clear();
    if (auto r = read_key_colon(&key_); !r) return r;
    // idx equals keys.size() for an unknown key, whose value is skipped.
    const std::size_t idx = static_cast<std::size_t>(std::find(keys.begin(), keys.end(), key_) - keys.begin());
    if (idx < keys.size()) {
      const std::uint64_t bit = std::uint64_t{1} << idx;
      // A known key given twice is refused. Fields that are never given are not checked here.
      if (seen & bit) return std::unexpected(error("duplicate field `" + key_ + "`"));
      seen |= bit;
      // Skips white space so the callback starts at the value's first byte.
      peek();
      if (auto r = read_field(idx); !r) return r;
    } else if (auto r = skip_value(); !r) {
      return r;
    }
    const auto more = next_member();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
  }
}

Status Cursor::read_record_elements(std::string_view name, std::size_t count,
                                    FunctionRef<Status(std::size_t)> read_field) {
  ++pos_;  // '['
  for (std::size_t i = 0; i < count; ++i) {
    int c = peek();
    // The comma check is skipped for the first field and when the array already ends, so a short
    // array reaches the length error below.
    if (i > 0 && c != ']') {
      if (c == kEnd) return std::unexpected(eof_error("a list"));
      if (c != ',') return std::unexpected(error("expected `,` or `]`"));
      ++pos_;
      c = peek();
      if (c == ']') return std::unexpected(error("trailing comma"));
    }
    if (c == ']') {
      // With count 2, "[1]" stops at i = 1 and reports "invalid length 1, expected struct NAME
      // with 2 elements".
      return std::unexpected(error("invalid length " + std::to_string(i) + ", expected struct " + std::string(name) +
                                   " with " + std::to_string(count) + (count == 1 ? " element" : " elements")));
    }
    if (c == kEnd) return std::unexpected(eof_error("a value"));
    if (auto r = read_field(i); !r) return r;
  }
  const int c = peek();
  if (c == ']') {
    ++pos_;
    return {};
  }
  if (c == kEnd) return std::unexpected(eof_error("a list"));
  // A surplus element is refused as trailing characters, but a comma directly before ']' is
  // reported as a trailing comma.
  if (c == ',') {
    ++pos_;
    if (peek() == ']') return std::unexpected(error("trailing comma"));
  }
  return std::unexpected(error("trailing characters"));
}

// Calls read_element once per element and never for an empty list.
Status Cursor::read_list(FunctionRef<Status()> read_element) {
  const auto more = enter_array();
  if (!more) return std::unexpected(more.error());
  if (!*more) return {};
  for (;;) {
    if (peek() == kEnd) return std::unexpected(eof_error("a value"));
    if (auto r = read_element(); !r) return r;
    const auto next = next_element();
    if (!next) return std::unexpected(next.error());
    if (!*next) return {};
  }
}

// ---------------------------------------------------------------------------------------------
// Value tree.

Object Object::from_members(std::vector<Member> members) {
  // The stable sort keeps equal keys in document order, so the last duplicate wins. For example,
  // b:1, a:2, b:3 becomes a:2, b:3.
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  // Equal keys are adjacent in their document order: keep the last of each run.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (kept > 0 && members[kept - 1].key == members[i].key) {
      members[kept - 1] = std::move(members[i]);
    } else {
      if (kept != i) members[kept] = std::move(members[i]);
      ++kept;
    }
  }
  members.resize(kept);
  Object out;
  out.members_ = std::move(members);
  return out;
}

const Value* Object::find(std::string_view key) const {
  // Members are sorted and unique after from_members, so a binary search finds the only member
  // with this key.
  const auto it = std::lower_bound(members_.begin(), members_.end(), key,
                                   [](const Member& m, std::string_view k) { return m.key < k; });
  return it != members_.end() && it->key == key ? &it->value : nullptr;
}

namespace {

// A number literal as a value: 64-bit integers where they fit, otherwise exact integer text or a
// double; nothing beyond the range of a double.
Result<Value> number_value(const Cursor& cursor, std::string_view num, std::size_t at) {
  auto out_of_range = [&] { return std::unexpected(cursor.error_at("number out of range", at)); };
  Value v;
  // Without '.', 'e' or 'E' the literal is an integer. A non-negative value that fits 64 bits is
  // stored unsigned.
  if (num.find_first_of(".eE") == std::string_view::npos) {
    const bool negative = num.front() == '-';
    if (const auto magnitude = xml_text::parse_u64(negative ? num.substr(1) : num)) {
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (!negative) {
        v.data = *magnitude;
        return v;
      }
      // -2^63 has no positive int64 counterpart, so it is set directly; -9223372036854775808 gives
      // the int64 minimum.
      if (*magnitude <= kMinMagnitude) {
        v.data = *magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                             : -static_cast<std::int64_t>(*magnitude);
        return v;
      }
    }
    // An integer beyond 64 bits keeps its exact text as a BigInteger, but only while a double can
    // hold its magnitude. For example, 18446744073709551616 is kept as text, while a literal that
    // converts to infinity is refused.
    const auto d = xml_text::parse_decimal_f64(num);
    if (!d || std::isinf(*d)) return out_of_range();
    v.data = BigInteger{std::string(num)};
    return v;
  }
  // Underflow reads as zero; only a magnitude beyond the largest double is refused.
  const auto d = xml_text::parse_decimal_f64(num);
  if (!d || std::isinf(*d)) return out_of_range();
  v.data = *d;
  return v;
}

// A scalar at the cursor, or a fault.
Result<Value> scalar_value(Cursor& cursor) {
  Value v;
  const int c = cursor.peek();
  if (c == Cursor::kEnd) return std::unexpected(cursor.eof_error("a value"));
  if (c == '"') {
    std::string s;
    if (auto r = cursor.read_string(s); !r) return std::unexpected(r.error());
    v.data = std::move(s);
    return v;
  }
  if (c == 'n' || c == 't' || c == 'f') {
    // After take_null succeeds, the default Value is returned as the null.
    if (c == 'n') {
      if (auto r = cursor.take_null(); !r) return std::unexpected(r.error());
      return v;
    }
    const auto b = cursor.read_bool();
    if (!b) return std::unexpected(b.error());
    v.data = *b;
    return v;
  }
  if (c == '-' || is_digit(c)) {
    const std::size_t at = cursor.offset();
    const auto num = cursor.read_number();
    if (!num) return std::unexpected(num.error());
    return number_value(cursor, *num, at);
  }
  return std::unexpected(cursor.error("expected value"));
}

// An array or object being read.
struct Frame {
  // Selects whether finished children are collected in members or in elements.
  bool object;
  Array elements;
  std::vector<Member> members;
  std::string key;  // of the member whose value is being read
};

}  // namespace

// Reads the whole text as one Value without recursion. Each pass reads one value, then places it
// in the innermost open container and closes every container it completes.
Result<Value> parse(std::string_view text, std::size_t max_depth) {
  // The caller's limit is capped by kMaxDepthCeiling.
  max_depth = std::min(max_depth, kMaxDepthCeiling);
  Cursor cursor(text);
  std::vector<Frame> open;
  for (;;) {
    Value value;
    const int c = cursor.peek();
    if (c == '{' || c == '[') {
      // open.size() counts the containers already open. With max_depth 1, the inner '[' of "[[1]]"
      // is refused.
      if (open.size() >= max_depth) return std::unexpected(cursor.error("recursion limit exceeded"));
      const bool object = c == '{';
      const auto more = object ? cursor.enter_object() : cursor.enter_array();
      if (!more) return std::unexpected(more.error());
      if (*more) {
        open.push_back(Frame{object, {}, {}, {}});
        if (object) {
          if (auto r = cursor.read_key(open.back().key); !r) return std::unexpected(r.error());
        }
        continue;
      }
      // An empty container is complete at once and is placed like a scalar.
      if (object) {
        value.data = Object();
      } else {
        value.data = Array();
      }
    } else {
      auto scalar = scalar_value(cursor);
      if (!scalar) return scalar;
      value = std::move(*scalar);
    }
    // Place the value; close every container it completes.
    for (;;) {
      if (open.empty()) {
        // Only white space may follow the top-level value.
        if (cursor.peek() != Cursor::kEnd) return std::unexpected(cursor.error("trailing characters"));
        return value;
      }
      Frame& frame = open.back();
      Result<bool> more;
      if (frame.object) {
        // The key is moved into the member, so it is cleared before the next key is read into it.
        frame.members.push_back(Member{std::move(frame.key), std::move(value)});
        more = cursor.next_member();
        if (more && *more) {
          frame.key.clear();
          if (auto r = cursor.read_key(frame.key); !r) return std::unexpected(r.error());
        }
      } else {
        frame.elements.push_back(std::move(value));
        more = cursor.next_element();
      }
      if (!more) return std::unexpected(more.error());
      // Another member or element follows, so the outer loop reads the next value.
      if (*more) break;
      if (frame.object) {
        // from_members sorts the members and keeps the last of any duplicate keys.
        value.data = Object::from_members(std::move(frame.members));
      } else {
        value.data = std::move(frame.elements);
      }
      open.pop_back();
    }
  }
}

}  // namespace quorvane::json_reader
