// Paths that tests need: the project root and the shared corpus of real-world files beside it.
#pragma once
#include <filesystem>
#include <optional>

namespace quorvane::testing {

std::filesystem::path source_dir();
// ../shared/corpus from the project root, or none when the folder is absent (a clone on its own).
std::optional<std::filesystem::path> corpus_dir();

}  // namespace quorvane::testing
