// A1 text of zero-based cell positions: bijective base-26 column letters, then the one-based row.
// Also the one reader of column letters, for the sheet parser, the formula parser and the
// command line's key columns.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/support/ascii.hpp"

namespace quorvane {

struct CellAddress {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  friend bool operator==(const CellAddress&, const CellAddress&) = default;
  friend auto operator<=>(const CellAddress&, const CellAddress&) = default;
};

namespace addressing {

std::string index_to_address(std::uint32_t row, std::uint32_t col);
// Appends the address to out without a temporary; for writers on hot paths.
void append_address(std::string& out, std::uint32_t row, std::uint32_t col);
// Column letters alone ("A", "AA", ...). Takes 64 bits so that a range end past the last 32-bit
// column still has letters.
void append_column_letters(std::string& out, std::uint64_t col);

// The run of column letters (either case) at the start of a text, as a one-based column number:
// "A" is 1, "Z" 26, "AA" 27. Reading stops at the first non-letter, or before the letter that
// would take the number past max_number (callers differ: a 32-bit column index, or the three
// letters a formula reference may have), which sets too_large.
struct ColumnLetters {
  std::uint64_t number = 0;  // 0 when no letter was read
  std::size_t length = 0;    // letters read
  bool too_large = false;
};
// Inline: the sheet parser reads the address of every cell through it.
inline ColumnLetters read_column_letters(std::string_view text, std::uint64_t max_number) {
  ColumnLetters r;
  for (const char ch : text) {
    const char c = ascii::to_upper(ch);
    if (c < 'A' || c > 'Z') break;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - 'A' + 1);
    if (digit > max_number || r.number > (max_number - digit) / 26) {
      r.too_large = true;
      break;
    }
    r.number = r.number * 26 + digit;
    ++r.length;
  }
  return r;
}

}  // namespace addressing
}  // namespace quorvane
