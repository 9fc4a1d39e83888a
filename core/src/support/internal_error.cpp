/*
 * Prints the message to standard error with an "internal error:" prefix, then aborts.
 */
#include "core/src/support/internal_error.hpp"

#include <cstdio>
#include <cstdlib>

namespace quorvane {

void internal_error(std::string_view what) {
  std::fprintf(stderr, "internal error: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace quorvane
