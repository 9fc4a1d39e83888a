#include "core/src/support/white_space.hpp"

#include <cstddef>
#include <cstdint>

#include "core/src/support/text_encoding.hpp"

namespace quorvane::white_space {
namespace {

constexpr char32_t kIllFormed = 0xFFFFFFFF;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The code point at the start of s and its length in bytes; kIllFormed (length 1) for a sequence
// that is not well-formed.
char32_t decode_front(std::string_view s, std::size_t& length) {
  char32_t cp = kIllFormed;
  length = text_encoding::decode_utf8(s, 0, cp);
  if (length == 0) {
    length = 1;
    return kIllFormed;
  }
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
