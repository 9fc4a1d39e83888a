#include "cli/src/error.hpp"

#include <gtest/gtest.h>

#include "cli/src/host_kind.hpp"

namespace quorvane::cli {
namespace {

TEST(ErrorChain, LinePrintsHeadThenCauses) {
  EXPECT_EQ(error_line(CommandError("Cannot use both --fast and --precise flags together")),
            "Error: Cannot use both --fast and --precise flags together\n");
  CommandError wrapped = CommandError::from_links({{"inner"}, {"cause"}}).context("Streaming diff failed");
  EXPECT_EQ(error_line(wrapped), "Error: Streaming diff failed: inner: cause\n");
}

TEST(ErrorChain, InternalErrorAnywhereInTheChainIsProbed) {
  EXPECT_FALSE(internal_error_exit_probe(CommandError("x")));
  EXPECT_TRUE(internal_error_exit_probe(CommandError("internal", true)));
  EXPECT_TRUE(internal_error_exit_probe(CommandError("internal", true).context("Streaming diff failed")));
  EXPECT_FALSE(internal_error_exit_probe(CommandError("sink").context("Streaming diff failed")));
}

TEST(HostKind, ByExtensionOfTheLastComponent) {
  struct Case {
    const char* path;
    std::optional<HostKind> kind;
  };
  const Case cases[] = {
      {"book.xlsx", HostKind::Workbook},
      {"Book.XLSX", HostKind::Workbook},
      {"book.tar.xlsx", HostKind::Workbook},
      {"dir/book.xlsx/", HostKind::Workbook},
      {"dir//book.xlsm/./", HostKind::Workbook},
      {"a.xltx", HostKind::Workbook},
      {"a.XLTM", HostKind::Workbook},
      {"a.xlsb", HostKind::Workbook},
      {"r.pbix", HostKind::Pbix},
      {"r.PbIt", HostKind::Pbix},
      {".xlsx", std::nullopt},
      {"book.", std::nullopt},
      {"notes.txt", std::nullopt},
      {"dir/notes", std::nullopt},
      {"x.xlsx/..", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"book.xlsx.bak", std::nullopt},
      {"a.xlsx\xc5\xbf", std::nullopt},  // only ASCII letters fold
  };
  for (const Case& c : cases) EXPECT_EQ(detect_host_kind(c.path), c.kind) << c.path;
}

}  // namespace
}  // namespace quorvane::cli
