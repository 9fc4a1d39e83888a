#include "cli/src/error.hpp"

#include <gtest/gtest.h>

#include "cli/src/host_kind.hpp"
#include "cli/src/open_host.hpp"
#include "core/src/package_errors.hpp"

namespace quorvane::cli {
namespace {

TEST(ErrorChain, LinePrintsHeadThenCauses) {
  EXPECT_EQ(error_line(CommandError("Cannot use both --fast and --precise flags together")),
            "Error: Cannot use both --fast and --precise flags together\n");
  CommandError wrapped = CommandError::from_links({{"inner"}, {"cause"}}).context("Streaming diff failed");
  EXPECT_EQ(error_line(wrapped), "Error: Streaming diff failed: inner: cause\n");
  // A hint goes on a line of its own, also after the error is wrapped.
  EXPECT_EQ(error_line(CommandError("inner").with_hint("try this").context("outer")),
            "Error: outer: inner\nHint: try this\n");
}

// A wrapper that displays its cause's own text must not print it twice; different texts, and a
// repeat that is not next to its twin, all stay.
TEST(ErrorChain, CauseRepeatingTheTextJustBeforeItIsLeftOut) {
  const std::string ctr =
      "[GWEAVE_CTR_003] not a ZIP container. Suggestion: verify the input is a ZIP-based .xlsx file.";
  EXPECT_EQ(error_line(CommandError::from_links({{ctr}, {ctr}}).context("Failed to parse old workbook: a.xlsx")),
            "Error: Failed to parse old workbook: a.xlsx: " + ctr + "\n");
  EXPECT_EQ(error_line(CommandError::from_links({{"a"}, {"a"}, {"a"}, {"b"}, {"a"}})), "Error: a: b: a\n");
  // A DataMashup error shows its own text with the part it was found in: that text prints once.
  const PackageError framing =
      PackageError::DataMashupPartError{"customXml/item1.xml", DataMashupError::FramingInvalid{}};
  EXPECT_EQ(error_line(chain_of(framing).context("Failed to parse new workbook: b.xlsx")),
            "Error: Failed to parse new workbook: b.xlsx: [GWEAVE_DM_003] invalid framing structure. Suggestion: the "
            "workbook may be corrupt. (in part 'customXml/item1.xml')\n");
}

TEST(ErrorChain, InternalErrorAnywhereInTheChainIsProbed) {
  EXPECT_FALSE(internal_error_exit_probe(CommandError("x")));
  EXPECT_TRUE(internal_error_exit_probe(CommandError("internal", true)));
  EXPECT_TRUE(internal_error_exit_probe(CommandError("internal", true).context("Streaming diff failed")));
  EXPECT_FALSE(internal_error_exit_probe(CommandError("sink").context("Streaming diff failed")));
}

// Exit code 3 needs the engine's internal error to stay recognisable under a road's context.
TEST(ErrorChain, EngineErrorsKeepWhetherTheyAreInternal) {
  const CommandError internal =
      chain_of(DiffError(DiffError::InternalError{"broken invariant"})).context("Streaming diff failed");
  EXPECT_TRUE(internal_error_exit_probe(internal));
  EXPECT_EQ(error_line(internal),
            "Error: Streaming diff failed: [GWEAVE_DIFF_004] internal error: broken invariant. Suggestion: report a "
            "bug with the input file if possible.\n");
  EXPECT_FALSE(
      internal_error_exit_probe(chain_of(DiffError(DiffError::SinkError{"x"})).context("Streaming diff failed")));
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
