#include "cli/src/io.hpp"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace quorvane::cli {
namespace {

// Bytes written through the lock go straight to descriptor 1, so what stdio still holds must
// leave first or the two would be printed out of order.
TEST(StdoutLock, WritesAfterWhatStdioHolds) {
  std::fflush(stdout);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int saved = ::dup(1);
  ASSERT_GE(::dup2(::fileno(file), 1), 0);
  std::fputs("stdio ", stdout);
  {
    StdoutLock lock;
    quorvane::output::BufferedWriter writer(lock);
    EXPECT_TRUE(writer.write_all("locked\n").has_value());
    EXPECT_TRUE(writer.flush().has_value());
  }
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);

  std::rewind(file);
  char buf[64] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, file);
  std::fclose(file);
  EXPECT_EQ(std::string(buf, n), "stdio locked\n");
}

}  // namespace
}  // namespace quorvane::cli
