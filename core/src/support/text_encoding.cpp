/*
 * Turns text between encodings: it encodes code points as UTF-8, converts UTF-16 code units to
 * UTF-8, and decodes one strict UTF-8 sequence at a time. read_utf8_sequence is the one decoder,
 * and both the escaping writer and decode_utf8 depend on its status and length. Bytes that fail to
 * decode are written as hexadecimal escapes, so any byte string can be printed as text.
 */
#include "core/src/support/text_encoding.hpp"

#include <charconv>

namespace quorvane::text_encoding {

void append_hex_escape(std::string& out, std::uint32_t value) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, 16);
  out += "\\u{";
  out.append(buf, r.ptr);
  out += '}';
}

void append_escaping_invalid_utf8(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII bytes are copied without calling the decoder.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    const Utf8Sequence seq = read_utf8_sequence(bytes, i);
    if (seq.status == Utf8Sequence::Status::Valid) {
      out.append(bytes.substr(i, seq.length));
      i += seq.length;
    } else {
      append_hex_escape(out, static_cast<unsigned char>(bytes[i++]));
    }
  }
}

std::string escaping_invalid_utf8(std::string_view bytes) {
  std::string out;
  // The output is never shorter than the input.
  out.reserve(bytes.size());
  append_escaping_invalid_utf8(out, bytes);
  return out;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  // For example, U+00E9 takes the two-byte branch: 0xC0|(0xE9>>6) gives C3, and 0x80|(0xE9&0x3F)
  // gives A9.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::optional<std::string> utf16_to_utf8(std::span<const std::byte> bytes, ByteOrder order) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  auto unit = [&](std::size_t i) -> std::uint32_t {
    const auto a = std::to_integer<std::uint32_t>(bytes[i]), b = std::to_integer<std::uint32_t>(bytes[i + 1]);
    return order == ByteOrder::Little ? (a | b << 8) : (a << 8 | b);
  };
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const std::uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate needs a following unit whose second byte is at i+3; without one, the
      // input is refused.
      if (i + 3 >= bytes.size()) return std::nullopt;
      const std::uint32_t lo = unit(i + 2);
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      // For example, D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = U+1F600.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

Utf8Sequence read_utf8_sequence(std::string_view s, std::size_t i) {
  using Status = Utf8Sequence::Status;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {Status::Valid, 1, lead};
  // The lead byte fixes the count of continuation bytes and the range of the first of them; the
  // narrowed ranges after E0, ED, F0 and F4 refuse overlong forms, surrogates and values past
  // U+10FFFF before their value is ever built.
  std::uint8_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value = 0;
  // C0 and C1 could only start overlong forms, so they fall through to Invalid along with
  // continuation bytes and F5 to FF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0Fu;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07u;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {Status::Invalid, 1, 0};
  }
  for (std::uint8_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end of s reports length 0, unlike Invalid.
    if (i + k >= s.size()) return {Status::Truncated, 0, 0};
    const unsigned char c = byte(i + k);
    const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    // k counts the lead byte and the continuation bytes accepted before the faulty one.
    if (!ok) return {Status::Invalid, k, 0};
    value = (value << 6) | (c & 0x3Fu);
  }
  return {Status::Valid, static_cast<std::uint8_t>(need + 1), value};
}

std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  const Utf8Sequence seq = read_utf8_sequence(s, i);
  if (seq.status != Utf8Sequence::Status::Valid) return 0;
  cp = seq.value;
  return seq.length;
}

}  // namespace quorvane::text_encoding
