/*
 * Resolves test paths from the build-defined QUORVANE_SOURCE_DIR; an absent corpus folder gives
 * none rather than failing.
 */
#include "core/tests/support/paths.hpp"

namespace quorvane::testing {

std::filesystem::path source_dir() { return QUORVANE_SOURCE_DIR; }

std::optional<std::filesystem::path> corpus_dir() {
  auto dir = source_dir().parent_path() / "shared" / "corpus";
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return dir;
  return std::nullopt;
}

}  // namespace quorvane::testing
