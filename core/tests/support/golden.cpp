/*
 * Compares a whole output with a stored file or, when the update variable is set, rewrites that
 * file and prints what changed. The file is read as raw bytes so that a missing file (no value)
 * differs from an empty one. golden_change finds the first differing byte and counts the line
 * feeds before it to get the line. It then prints that line from both texts through line_at.
 */
#include "core/tests/support/golden.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <sstream>

namespace quorvane::testing {
namespace {

bool updating() {
  const char* update = std::getenv("QUORVANE_UPDATE_EXPECTED");
  // Only the exact value "1" turns updating on; "true", "yes" or "0" leave it off.
  return update != nullptr && std::string_view(update) == "1";
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.good()) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Line `index` (from 0) of text, without its line feed; empty past the end.
std::string_view line_at(std::string_view text, std::size_t index) {
  for (; index > 0; --index) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) return {};
    text.remove_prefix(lf + 1);
  }
  return text.substr(0, text.find('\n'));
}

}  // namespace

std::string golden_change(const std::filesystem::path& path, const std::string* before, std::string_view after) {
  if (before == nullptr) return "golden " + path.string() + ": created, " + std::to_string(after.size()) + " bytes\n";
  if (*before == after) return {};
  const auto [at, unused] = std::mismatch(before->begin(), before->end(), after.begin(), after.end());
  const std::size_t line = static_cast<std::size_t>(std::count(before->begin(), at, '\n'));
  std::string out = "golden " + path.string() + ": " + std::to_string(before->size()) + " -> " +
                    std::to_string(after.size()) + " bytes, first change at line " + std::to_string(line + 1) + "\n";
  out.append("  - ").append(line_at(*before, line)).append("\n");
  out.append("  + ").append(line_at(after, line)).append("\n");
  return out;
}

void expect_golden(const std::filesystem::path& path, const std::string& actual) {
  const std::optional<std::string> stored = read_file(path);
  if (updating()) {
    const std::string change = golden_change(path, stored ? &*stored : nullptr, actual);
    // An unchanged file is neither rewritten nor reported.
    if (change.empty()) return;
    std::ofstream(path, std::ios::binary) << actual;
    std::cout << change << std::flush;
    return;
  }
  ASSERT_TRUE(stored.has_value()) << "missing " << path;
  EXPECT_EQ(actual, *stored) << path.filename();
}

}  // namespace quorvane::testing
