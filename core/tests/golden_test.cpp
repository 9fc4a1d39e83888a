#include "core/tests/support/golden.hpp"

#include <gtest/gtest.h>
#include <string>

namespace quorvane::testing {
namespace {

// What a regeneration of golden files reports for each file it touches.
TEST(Golden, RegenerationReportsWhatChanged) {
  const std::string before = "line one\nline two\nline three\n";
  EXPECT_EQ(golden_change("a.txt", nullptr, "abc"), "golden a.txt: created, 3 bytes\n");
  EXPECT_EQ(golden_change("a.txt", &before, before), "");
  EXPECT_EQ(golden_change("a.txt", &before, "line one\nline 2\nline three\n"),
            "golden a.txt: 29 -> 27 bytes, first change at line 2\n  - line two\n  + line 2\n");
  EXPECT_EQ(golden_change("a.txt", &before, "line one\n"),
            "golden a.txt: 29 -> 9 bytes, first change at line 2\n  - line two\n  + \n");
}

}  // namespace
}  // namespace quorvane::testing
