// The structure emitters of the JSON forms: begin and end of objects and arrays, keys, element
// separators and scalar writers, over a caller's ByteBuffer. CompactEmitter writes no whitespace
// (JSON Lines); PrettyEmitter writes a line per member with an indent unit per level, and can
// start at any depth so that one pretty document can be nested in another. Record writers drive
// either through the same calls, which keeps the two forms' member order identical.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/output/buffered_writer.hpp"
#include "core/src/output/byte_buffer.hpp"
#include "core/src/output/json_write.hpp"

namespace quorvane::output::json_emitter {

// Tracks, per open container, whether a member was written yet. Records nest at most about ten
// levels, far below the 64 the mask holds.
class SeparatorState {
 protected:
  bool take_first() {
    const std::uint64_t bit = std::uint64_t{1} << depth_;
    const bool first = (first_bits_ & bit) != 0;
    first_bits_ &= ~bit;
    return first;
  }
  void open() {
    ++depth_;
    first_bits_ |= std::uint64_t{1} << depth_;
  }
  // True when the closing container had no member.
  bool close() {
    const bool empty = (first_bits_ & (std::uint64_t{1} << depth_)) != 0;
    --depth_;
    return empty;
  }
  unsigned depth_ = 0;
  std::uint64_t first_bits_ = 0;
};

class CompactEmitter : SeparatorState {
 public:
  explicit CompactEmitter(ByteBuffer& buf) : buf_(buf) {}

  void begin_object() {
    buf_.push_back('{');
    open();
  }
  void end_object() {
    close();
    buf_.push_back('}');
  }
  void begin_array() {
    buf_.push_back('[');
    open();
  }
  void end_array() {
    close();
    buf_.push_back(']');
  }
  void key(std::string_view k) {
    if (!take_first()) buf_.push_back(',');
    json_write::write_key(buf_, k);
  }
  void element() {
    if (!take_first()) buf_.push_back(',');
  }

  void u64(std::uint64_t n) { json_write::write_u64(buf_, n); }
  void raw_str(std::string_view s) { json_write::write_raw_str(buf_, s); }
  void null() { buf_.append("null"); }
  void boolean(bool b) { buf_.append(b ? "true" : "false"); }
  void hex128(u128 v) { json_write::write_u128_hex(buf_, v); }
  void address(std::uint32_t row, std::uint32_t col) { json_write::write_cell_address(buf_, row, col); }
  void number(double x) {
    if (!std::isfinite(x)) {
      failed_ = true;
      return;
    }
    json_write::write_number(buf_, x, json_write::ExponentSign::NegativeOnly);
  }
  bool failed() const { return failed_; }

 private:
  ByteBuffer& buf_;
  bool failed_ = false;
};

// Writes with line feeds and `indent` repeated once per level; `base_depth` is the number of
// containers already open around the first value written.
class PrettyEmitter : SeparatorState {
 public:
  PrettyEmitter(ByteBuffer& buf, std::string_view indent, unsigned base_depth)
      : buf_(buf), indent_(indent), base_(base_depth) {}

  void begin_object() {
    buf_.push_back('{');
    open();
  }
  void end_object() {
    if (!close()) newline_at(depth_);
    buf_.push_back('}');
  }
  void begin_array() {
    buf_.push_back('[');
    open();
  }
  void end_array() {
    if (!close()) newline_at(depth_);
    buf_.push_back(']');
  }
  // Keys are fixed ASCII names without bytes that need escaping.
  void key(std::string_view k) {
    element();
    json_write::write_raw_str(buf_, k);
    buf_.append(": ", 2);
  }
  void element() {
    if (!take_first()) buf_.push_back(',');
    newline_at(depth_);
  }

  void u64(std::uint64_t n) { json_write::write_u64(buf_, n); }
  void raw_str(std::string_view s) { json_write::write_escaped_str(buf_, s); }
  // Any text, escaped as JSON requires.
  void text(std::string_view s) { json_write::write_escaped_str(buf_, s); }
  void null() { buf_.append("null"); }
  void boolean(bool b) { buf_.append(b ? "true" : "false"); }
  void hex128(u128 v) { json_write::write_u128_hex(buf_, v); }
  void address(std::uint32_t row, std::uint32_t col) { json_write::write_cell_address(buf_, row, col); }
  // The report has no failure for a non-finite number: it is written as null.
  void number(double x) {
    if (!std::isfinite(x)) {
      null();
      return;
    }
    json_write::write_number(buf_, x, json_write::ExponentSign::Always);
  }
  bool failed() const { return false; }

 private:
  void newline_at(unsigned depth) {
    const unsigned levels = base_ + depth;
    char* p = buf_.ensure(1 + levels * indent_.size());
    *p++ = '\n';
    for (unsigned i = 0; i < levels; ++i, p += indent_.size()) std::memcpy(p, indent_.data(), indent_.size());
    buf_.commit(1 + levels * indent_.size());
  }
  ByteBuffer& buf_;
  std::string_view indent_;
  unsigned base_;
};

// A pretty document streamed through a BufferedWriter. Records are emitted into a scratch buffer
// that goes to the writer once it passes the writer's capacity (drain_if_full, called between
// records) and before a nested document writes itself to the writer (drain), so the buffer holds
// at most one record past that mark, never the document.
class PrettyDocument {
 public:
  using Result = std::expected<void, OutputError>;

  PrettyDocument(BufferedWriter& out, std::string_view indent, unsigned base_depth)
      : out_(out), e_(buf_, indent, base_depth) {}
  PrettyDocument(const PrettyDocument&) = delete;
  PrettyDocument& operator=(const PrettyDocument&) = delete;

  PrettyEmitter& e() { return e_; }
  BufferedWriter& out() { return out_; }

  void text_member(std::string_view key, std::string_view value) {
    e_.key(key);
    e_.text(value);
  }
  void nullable_text_member(std::string_view key, const std::optional<std::string>& value) {
    e_.key(key);
    if (value)
      e_.text(*value);
    else
      e_.null();
  }
  void u64_member(std::string_view key, std::uint64_t value) {
    e_.key(key);
    e_.u64(value);
  }
  template <class T>
  void nullable_u64_member(std::string_view key, const std::optional<T>& value) {
    e_.key(key);
    if (value)
      e_.u64(*value);
    else
      e_.null();
  }
  void bool_member(std::string_view key, bool value) {
    e_.key(key);
    e_.boolean(value);
  }

  Result drain_if_full() { return buf_.size() >= BufferedWriter::kCapacity ? drain() : Result{}; }
  Result drain() {
    auto r = out_.write_all(buf_.view());
    buf_.clear();
    return r;
  }

 private:
  BufferedWriter& out_;
  ByteBuffer buf_;
  PrettyEmitter e_;
};

}  // namespace quorvane::output::json_emitter
