#include "core/src/support/white_space.hpp"

#include <cstddef>
#include <cstdint>

namespace quorvane::white_space {
namespace {

constexpr char32_t kIllFormed = 0xFFFFFFFF;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The code point at the start of s and its length in bytes; kIllFormed (length 1) for a sequence
// that is not well-formed: a stray byte, a truncated sequence, an overlong form, a surrogate or a
// value past U+10FFFF.
char32_t decode_front(std::string_view s, std::size_t& length) {
  length = 1;
  const auto lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x80) return lead;
  std::size_t n;
  char32_t cp;
  char32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, cp = lead & 0x1Fu, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, cp = lead & 0x0Fu, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, cp = lead & 0x07u, min = 0x10000;
  } else {
    return kIllFormed;
  }
  if (s.size() < n) return kIllFormed;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!is_continuation(b)) return kIllFormed;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kIllFormed;
  length = n;
  return cp;
}

// The length of the White_Space character that ends s, or 0.
std::size_t trailing_white_space(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t start = s.size() - 1;
  for (int back = 0; back < 3 && start > 0 && is_continuation(static_cast<unsigned char>(s[start])); ++back) --start;
  std::size_t length;
  const char32_t cp = decode_front(s.substr(start), length);
  if (start + length != s.size() || !is_unicode_white_space(cp)) return 0;
  return length;
}

}  // namespace

std::string_view trim_start(std::string_view text) {
  std::size_t length;
  while (!text.empty() && is_unicode_white_space(decode_front(text, length))) text.remove_prefix(length);
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_start(text);
  while (const std::size_t n = trailing_white_space(text)) text.remove_suffix(n);
  return text;
}

bool starts_with_white_space(std::string_view text) {
  std::size_t length;
  return !text.empty() && is_unicode_white_space(decode_front(text, length));
}

}  // namespace quorvane::white_space
