// Golden files: a whole output compared with a file stored beside the tests. With
// QUORVANE_UPDATE_EXPECTED=1 in the environment the file is rewritten from the output instead,
// and every file that this changes is reported on standard output (created, or its sizes and
// first differing line), so a regeneration never passes over a change unseen.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::testing {

void expect_golden(const std::filesystem::path& path, const std::string& actual);

// What a regeneration prints for a file that held `before` (none: it did not exist) and now
// holds `after`; empty when nothing changed.
std::string golden_change(const std::filesystem::path& path, const std::string* before, std::string_view after);

}  // namespace quorvane::testing
