// A1 text of zero-based cell positions: bijective base-26 column letters, then the one-based row.
#pragma once
#include <cstdint>
#include <string>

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

}  // namespace addressing
}  // namespace quorvane
