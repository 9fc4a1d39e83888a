#include "cli/src/app.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/tests/support/failing_allocator.hpp"
#include "core/tests/support/paths.hpp"

namespace quorvane::cli {
namespace {

struct InProcessRun {
  int code = -1;
  bool allocation_failed = false;
  std::string err;
};

// Runs the command line in this process with allocation number n on this thread refused.
InProcessRun run_failing_allocation(std::vector<std::string> args, std::uint64_t n) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  InProcessRun result;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  {
    quorvane::testing::FailOneAllocation fail(n);
    result.code = run(static_cast<int>(argv.size()), argv.data());
    result.allocation_failed = fail.fired();
  }
  (void)::testing::internal::GetCapturedStdout();
  result.err = ::testing::internal::GetCapturedStderr();
  return result;
}

// Memory running out at any point of a command, from parsing the arguments to writing the report,
// ends it with one error line and exit code 2 (not an abort, and not the internal-fault code 3).
TEST(App, OutOfMemoryAnywhereIsAnErrorWithExitCodeTwo) {
  const std::string old_path = (quorvane::testing::source_dir() / "examples/sales_old.xlsx").string();
  const std::string new_path = (quorvane::testing::source_dir() / "examples/sales_new.xlsx").string();
  for (const char* format : {"text", "json"}) {
    bool ran_clean = false;
    int failures = 0;
    // Every early allocation, then a widening sample of the later ones.
    for (std::uint64_t n = 0; !ran_clean && n < 100000000; n += n < 64 ? 1 : n / 8) {
      const InProcessRun r = run_failing_allocation({"quorvane", "diff", "--format", format, old_path, new_path}, n);
      if (!r.allocation_failed) {
        EXPECT_EQ(r.code, 1) << format;
        ran_clean = true;
        break;
      }
      ++failures;
      EXPECT_EQ(r.code, 2) << format << ", allocation " << n;
      EXPECT_TRUE(r.err.ends_with("Error: out of memory\n")) << format << ", allocation " << n << ": " << r.err;
    }
    EXPECT_TRUE(ran_clean) << format;
    EXPECT_GT(failures, 64) << format;
  }
}

}  // namespace
}  // namespace quorvane::cli
