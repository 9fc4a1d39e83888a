#include "core/src/support/text_position.hpp"

#include <cstring>

namespace quorvane::text_position {

LineColumn line_column_at(std::string_view text, std::uint64_t offset) {
  const std::size_t end = offset > text.size() ? text.size() : static_cast<std::size_t>(offset);
  LineColumn lc;
  std::size_t line_start = 0;
  const char* p = text.data();
  // An empty part's text may have no storage at all; memchr must not see that null pointer.
  while (line_start < end) {
    const void* nl = std::memchr(p + line_start, '\n', end - line_start);
    if (nl == nullptr) break;
    ++lc.line;
    line_start = static_cast<std::size_t>(static_cast<const char*>(nl) - p) + 1;
  }
  lc.column = 1 + (end - line_start);
  return lc;
}

}  // namespace quorvane::text_position
