// Line and column of a byte offset in a text, for positioned error messages of every reader
// (worksheet scanner, relationship parts, JSON). Both count from 1; columns count bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane::text_position {

struct LineColumn {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
};

// An offset past the end is the end. Linear in the offset: meant for the one error of a parse.
LineColumn line_column_at(std::string_view text, std::uint64_t offset);
inline LineColumn line_column_at(std::span<const std::byte> bytes, std::uint64_t offset) {
  return line_column_at(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), offset);
}

}  // namespace quorvane::text_position
