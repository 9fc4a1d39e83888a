// The one JSON reader: a pull cursor for strict typed reading (records in object or array form,
// lists, optional fields) and a generic value tree. Every input is untrusted: failures are
// values carrying a description and the line and column of the fault, no call recurses without
// a bound (skipping nests on the heap; the tree is read iteratively under a depth limit), and
// memory grows only with the input. Strings are checked to be UTF-8 and their escapes decoded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/support/error_chain.hpp"

namespace quorvane::json_reader {

// A fault in the text. Lines and columns count from 1 and columns count bytes; a fault at the
// end of the text stands on its last column (column 0 on an empty line).
class JsonError final : public ChainedError {
 public:
  JsonError(std::string description, std::uint64_t offset, std::uint64_t line, std::uint64_t column)
      : description_(std::move(description)), offset_(offset), line_(line), column_(column) {}
  const std::string& description() const { return description_; }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t line() const { return line_; }
  std::uint64_t column() const { return column_; }
  // "<description> at line L column C".
  std::string display() const override;
  friend bool operator==(const JsonError& a, const JsonError& b) {
    return a.description_ == b.description_ && a.offset_ == b.offset_ && a.line_ == b.line_ && a.column_ == b.column_;
  }

 private:
  std::string description_;
  std::uint64_t offset_;
  std::uint64_t line_;
  std::uint64_t column_;
};

using Status = std::expected<void, JsonError>;
template <class T>
using Result = std::expected<T, JsonError>;

// A borrowed callable, so that records and lists read their parts without allocating.
template <class Sig>
class FunctionRef;
template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>) FunctionRef(F&& f)
      : object_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* o, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
        }) {}
  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

// Reads one JSON text front to back. Whitespace (space, tab, line feed, carriage return) between
// tokens is skipped by every call. After a failure the cursor's position is unspecified.
class Cursor {
 public:
  static constexpr int kEnd = -1;

  explicit Cursor(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  std::size_t offset() const { return pos_; }
  // The next significant byte, or kEnd.
  int peek();

  // Any one value, checked for syntax and dropped. Nesting is tracked on the heap, so depth is
  // bounded by the input's size only.
  Status skip_value();
  // Reads null when it comes next.
  Result<bool> take_null();
  // Appends a string's decoded text; anything else is an invalid type expecting "a string".
  Status read_string(std::string& out);
  // The text of a number literal, checked for syntax; anything else is an invalid type
  // expecting "a number".
  Result<std::string_view> read_number();

  // Containers, walked member by member. enter_* consumes the opening bracket and tells whether
  // a member follows; next_* consumes "," (true) or the closing bracket (false). A member starts
  // with read_key, which reads the key and its colon.
  Result<bool> enter_object();
  Status read_key(std::string& key);
  Result<bool> next_member();
  Result<bool> enter_array();
  Result<bool> next_element();

  // Typed reading. A record named `name` with fields `keys` (at most 64) is an object whose
  // known keys each appear at most once (unknown keys are skipped whatever their value), or an
  // array of exactly keys.size() values in that order; read_field(i) reads the value of field i.
  // Faults are named as "struct <name>" and "struct <name> with <n> elements".
  Status read_record(std::string_view name, std::span<const std::string_view> keys,
                     FunctionRef<Status(std::size_t)> read_field);
  // An array whose elements read_element reads one at a time; anything else is an invalid type
  // expecting "a sequence".
  Status read_list(FunctionRef<Status()> read_element);
  // true or false; anything else is an invalid type expecting "a boolean".
  Result<bool> read_bool();

  // Errors at the cursor, at an offset, or at the end of the text ("EOF while parsing <what>").
  JsonError error(std::string description) const { return error_at(std::move(description), pos_); }
  JsonError error_at(std::string description, std::size_t offset) const;
  JsonError eof_error(std::string_view what) const;
  // "invalid type: <the value at the cursor>, expected <expected>", positioned at that value.
  // Strings and numbers are read to be named, so a syntax fault in them is reported instead.
  JsonError invalid_type(std::string_view expected);

 private:
  // The byte at the cursor without skipping whitespace, or kEnd.
  int current() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : kEnd; }
  Status expect_literal(std::string_view word);
  Result<std::uint32_t> read_hex4();
  Status check_utf8(std::size_t from, std::size_t to) const;
  // With out == nullptr the string is only checked.
  Status read_string_at_quote(std::string* out);
  Result<std::string_view> read_number_here();
  Status read_key_colon(std::string* key);
  Result<bool> enter_container(char open, char close, std::string_view type);
  Result<bool> next_in_container(char close, std::string_view container);
  Status read_record_members(std::span<const std::string_view> keys, FunctionRef<Status(std::size_t)> read_field);
  Status read_record_elements(std::string_view name, std::size_t count, FunctionRef<Status(std::size_t)> read_field);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string key_;  // the key being matched by read_record; reused so records allocate nothing
};

// ---------------------------------------------------------------------------------------------
// Generic value tree.

struct Value;
struct Member;

// An integer literal beyond 64 bits (but within the range of a double), kept as written.
struct BigInteger {
  std::string text;
  friend bool operator==(const BigInteger&, const BigInteger&) = default;
};

using Array = std::vector<Value>;

// Members in ascending byte order of their keys (UTF-8 order), each key once.
class Object {
 public:
  Object() = default;
  // Sorts the members by key; of repeated keys the last one given wins.
  static Object from_members(std::vector<Member> members);

  std::span<const Member> members() const;
  // Values may change in place; keys must not, or the order breaks.
  std::span<Member> members();
  // The value of a key, found by binary search; null when absent.
  const Value* find(std::string_view key) const;
  friend bool operator==(const Object&, const Object&) = default;

 private:
  std::vector<Member> members_;
};

// Numbers: a non-negative integer literal that fits 64 bits is unsigned, a negative one that
// fits is signed ("-0" reads as signed 0), a longer integer literal is a BigInteger, and every
// other number a double.
struct Value {
  using Data =
      std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, BigInteger, std::string, Array, Object>;
  Data data;

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&data);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&data);
  }
  friend bool operator==(const Value&, const Value&) = default;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline std::span<const Member> Object::members() const { return members_; }
inline std::span<Member> Object::members() { return members_; }

// Depth limits beyond this are taken as this, so that destroying or walking a tree recursively
// stays within any thread's stack.
inline constexpr std::size_t kMaxDepthCeiling = 1024;

// Reads a whole text (whitespace around the value allowed) as one value. Arrays and objects may
// nest max_depth levels; the next level fails with "recursion limit exceeded" at its bracket.
// Numbers beyond the range of a double fail with "number out of range".
Result<Value> parse(std::string_view text, std::size_t max_depth);

}  // namespace quorvane::json_reader
