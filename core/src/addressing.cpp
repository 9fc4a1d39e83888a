/*
 * Writes zero-based cell positions as A1 text: column letters first, then the one-based row as
 * decimal digits.
 */
#include "core/src/addressing.hpp"

#include <charconv>

namespace quorvane::addressing {

void append_column_letters(std::string& out, std::uint64_t col) {
  char letters[14];  // 26^14 > 2^64
  int n = 0;
  std::uint64_t c = col;
  letters[n++] = static_cast<char>('A' + c % 26);
  while (c > 25) {
    // Subtracting one after dividing makes the letters bijective: column 26 gives 'A' from 26 %
    // 26, then c becomes 26 / 26 - 1 = 0, another 'A', so "AA".
    c = c / 26 - 1;
    letters[n++] = static_cast<char>('A' + c % 26);
  }
  while (n > 0) out.push_back(letters[--n]);
}

void append_address(std::string& out, std::uint32_t row, std::uint32_t col) {
  append_column_letters(out, col);
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(row) + 1);
  out.append(digits, end);
}

std::string index_to_address(std::uint32_t row, std::uint32_t col) {
  std::string out;
  append_address(out, row, col);
  return out;
}

}  // namespace quorvane::addressing
