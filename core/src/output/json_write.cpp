/*
 * Appends JSON text to a ByteBuffer: scalar writers, and compact record writers that drive
 * op_layout through a CompactEmitter. Scalar writers reserve their worst-case length with ensure,
 * then commit only the bytes they used. Record writers report InvalidInput when the emitter met
 * NaN or infinity.
 */
#include "core/src/output/json_write.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/src/output/op_layout.hpp"

namespace quorvane::output::json_write {

namespace {

// Per byte: 0 to copy it, 'u' for a \u00XX escape, else the letter after the backslash.
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> t{};
  for (int i = 0; i < 0x20; ++i) t[i] = 'u';
  t[0x08] = 'b';
  t[0x09] = 't';
  t[0x0A] = 'n';
  t[0x0C] = 'f';
  t[0x0D] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

constexpr char kHex[] = "0123456789abcdef";

OutputError non_finite() { return OutputError{OutputError::Kind::InvalidInput, std::string(kNonFiniteMessage)}; }

}  // namespace

// The key is copied without escaping, so it must need none. The three extra bytes hold both quotes
// and the colon.
void write_key(ByteBuffer& buf, std::string_view key) {
  char* p = buf.ensure(key.size() + 3);
  p[0] = '"';
  std::memcpy(p + 1, key.data(), key.size());
  p[key.size() + 1] = '"';
  p[key.size() + 2] = ':';
  buf.commit(key.size() + 3);
}

void write_raw_str(ByteBuffer& buf, std::string_view text) {
  char* p = buf.ensure(text.size() + 2);
  p[0] = '"';
  std::memcpy(p + 1, text.data(), text.size());
  p[text.size() + 1] = '"';
  buf.commit(text.size() + 2);
}

// run marks the start of the stretch of bytes that need no escape; that stretch is appended in one
// piece when an escaped byte or the end is reached. Bytes from 0x80 up pass through unchanged.
void write_escaped_str(ByteBuffer& buf, std::string_view text) {
  buf.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const char esc = kEscapes[c];
    if (esc == 0) continue;
    buf.append(text.data() + run, i - run);
    run = i + 1;
    if (esc == 'u') {
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      buf.append(u, 6);
    } else {
      const char e[2] = {'\\', esc};
      buf.append(e, 2);
    }
  }
  buf.append(text.data() + run, text.size() - run);
  buf.push_back('"');
}

void write_u64(ByteBuffer& buf, std::uint64_t n) {
  // Twenty bytes hold the largest 64-bit value, so to_chars always has room.
  char* p = buf.ensure(20);
  auto [end, ec] = std::to_chars(p, p + 20, n);
  buf.commit(static_cast<std::size_t>(end - p));
}

void write_comma(ByteBuffer& buf) { buf.push_back(','); }

void write_u32_array(ByteBuffer& buf, std::span<const std::uint32_t> values) {
  buf.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) buf.push_back(',');
    write_u64(buf, values[i]);
  }
  buf.push_back(']');
}

void write_cell_address(ByteBuffer& buf, std::uint32_t row, std::uint32_t col) {
  // Quote, at most 7 letters, at most 10 digits, quote.
  char text[20];
  char* p = text + sizeof text;
  *--p = '"';
  // Rows print one-based. The largest row is kept as is, because adding one would wrap it to zero.
  const std::uint32_t row_number = row == 0xFFFFFFFFu ? row : row + 1;
  std::uint32_t r = row_number;
  do {
    *--p = static_cast<char>('0' + r % 10);
    r /= 10;
  } while (r != 0);
  std::uint32_t c = col;
  *--p = static_cast<char>('A' + c % 26);
  while (c > 25) {
    c = c / 26 - 1;
    *--p = static_cast<char>('A' + c % 26);
  }
  *--p = '"';
  buf.append(p, static_cast<std::size_t>(text + sizeof text - p));
}

void write_u128_hex(ByteBuffer& buf, u128 value) {
  // Thirty-two lowercase hex digits are filled from the last one back, so the value is zero-padded
  // with its most significant digit first.
  char* text = buf.ensure(34);
  text[0] = '"';
  for (int i = 32; i >= 1; --i) {
    text[i] = kHex[static_cast<unsigned>(value & 0xF)];
    value >>= 4;
  }
  text[33] = '"';
  buf.commit(34);
}

void write_signature(ByteBuffer& buf, u128 value) {
  buf.append("{\"hash\":", 8);
  write_u128_hex(buf, value);
  buf.push_back('}');
}

void write_number(ByteBuffer& buf, double x, ExponentSign sign) {
  if (x == 0.0) {
    buf.append(std::signbit(x) ? "-0.0" : "0.0");
    return;
  }
  // Shortest round-trip digits in scientific form: d[.ddd]e(+|-)XX.
  char sci[32];
  // The magnitude is formatted and the sign is written later. The shortest round-trip form has at
  // most 17 digits, which fit in digits.
  auto [sci_end, ec] = std::to_chars(sci, sci + sizeof sci, std::fabs(x), std::chars_format::scientific);
  char digits[20];
  int n = 0;
  const char* p = sci;
  for (; p < sci_end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  ++p;  // 'e'
  const bool neg_exp = *p == '-';
  ++p;  // sign
  int exp = 0;
  // The exponent is rebuilt from its text: 1.2345e+03 gives digits 12345, n = 5, exp = 3.
  for (; p < sci_end; ++p) exp = exp * 10 + (*p - '0');
  if (neg_exp) exp = -exp;

  // Forty bytes cover the longest form: a negative value with exponent -5 and 17 digits takes 24
  // bytes.
  char* const out = buf.ensure(40);
  char* o = out;
  if (x < 0) *o++ = '-';
  if (exp >= -5 && exp <= 15) {
    // An integral value gets trailing zeros and .0, so 1e+02 becomes 100.0.
    if (exp >= n - 1) {
      std::memcpy(o, digits, static_cast<std::size_t>(n));
      o += n;
      for (int i = 0; i < exp - (n - 1); ++i) *o++ = '0';
      *o++ = '.';
      *o++ = '0';
    } else if (exp >= 0) {
      // The point falls inside the digits: 12345 with exp 3 gives 1234.5.
      std::memcpy(o, digits, static_cast<std::size_t>(exp + 1));
      o += exp + 1;
      *o++ = '.';
      std::memcpy(o, digits + exp + 1, static_cast<std::size_t>(n - exp - 1));
      o += n - exp - 1;
    } else {
      *o++ = '0';
      *o++ = '.';
      // Below one, -exp - 1 zeros follow "0.", so 1.2e-04 becomes 0.00012.
      for (int i = 0; i < -exp - 1; ++i) *o++ = '0';
      std::memcpy(o, digits, static_cast<std::size_t>(n));
      o += n;
    }
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, static_cast<std::size_t>(n - 1));
      o += n - 1;
    }
    *o++ = 'e';
    if (exp < 0)
      *o++ = '-';
    else if (sign == ExponentSign::Always)
      *o++ = '+';
    auto [exp_end, ec2] = std::to_chars(o, out + 40, exp < 0 ? -exp : exp);
    o = exp_end;
  }
  buf.commit(static_cast<std::size_t>(o - out));
}

std::expected<void, OutputError> write_cell_value(ByteBuffer& buf, const CellValue& value) {
  json_emitter::CompactEmitter e(buf);
  layout::cell_value(e, value);
  // The emitter only records a non-finite number, so the check comes after the whole value was
  // laid out.
  if (e.failed()) return std::unexpected(non_finite());
  return {};
}

std::expected<void, OutputError> write_cell_snapshot(ByteBuffer& buf, const CellSnapshot& snapshot) {
  json_emitter::CompactEmitter e(buf);
  layout::cell_snapshot(e, snapshot);
  if (e.failed()) return std::unexpected(non_finite());
  return {};
}

void write_formula_diff(ByteBuffer& buf, FormulaDiffResult value) {
  write_raw_str(buf, formula_diff_result_name(value));
}

void write_column_list(ByteBuffer& buf, const ColumnList& list) {
  json_emitter::CompactEmitter e(buf);
  layout::column_list(e, list);
}

void write_step_snapshot(ByteBuffer& buf, const StepSnapshot& step) {
  json_emitter::CompactEmitter e(buf);
  layout::step_snapshot(e, step);
}

void write_semantic_detail(ByteBuffer& buf, const QuerySemanticDetail& detail) {
  json_emitter::CompactEmitter e(buf);
  layout::semantic_detail(e, detail);
}

std::expected<void, OutputError> write_op(ByteBuffer& buf, const DiffOp& op) {
  json_emitter::CompactEmitter e(buf);
  layout::op(e, op);
  if (e.failed()) return std::unexpected(non_finite());
  return {};
}

}  // namespace quorvane::output::json_write
