// The one escaping of printed texts, and its use in every message that names a path: file names
// holding an escape sequence, a tab, a carriage return, a line feed or a C1 control, given to
// every command and met in every message, never reach the terminal as they stand.
#include "cli/src/terminal_text.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cli/src/error.hpp"
#include "cli/src/open_host.hpp"
#include "cli/tests/run_binary.hpp"
#include "core/src/package_errors.hpp"
#include "core/tests/support/paths.hpp"
#include "core/tests/support/zip_writer.hpp"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using testing::run_quorvane_with;
using testing::RunOptions;
using testing::RunResult;

TEST(TerminalText, EscapesControlCharactersAndBytesOutsideUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain caf\xc3\xa9 \xe2\x86\x92", "plain caf\xc3\xa9 \xe2\x86\x92"},
      {"a\tb\rc\nd", "a\\tb\\rc\\nd"},
      {std::string("\x1b[31m\x00\x7f", 7), "\\u{1b}[31m\\u{00}\\u{7f}"},
      {"csi\xc2\x9b nel\xc2\x85", "csi\\u{9b} nel\\u{85}"},
      {"latin1 caf\xe9, overlong \xc0\x8a", "latin1 caf\\u{e9}, overlong \\u{c0}\\u{8a}"},
      {"back\\slash \"quoted\"", "back\\slash \"quoted\""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(terminal_text::escaped(text), want) << text;
  std::string quoted;
  terminal_text::append_quoted_escaped(quoted, "a\\b \"c\"\n");
  EXPECT_EQ(quoted, "a\\\\b \\\"c\\\"\\n");
  std::string lines;
  terminal_text::append_escaped_lines(lines, "one\x1b\ntwo\t\n");
  EXPECT_EQ(lines, "one\\u{1b}\ntwo\\t\n");
}

// The error line escapes every text, a path in a context as much as a name in a cause; only the
// coded text whose advice stands on a line of its own keeps its line break.
TEST(TerminalText, ErrorLinesEscapeEveryText) {
  const CommandError error = CommandError::from_links({{"missing part xl/a\nb\xc2\x9b.xml"}})
                                 .context("Failed to parse old workbook: a\x1b[31m.xlsx")
                                 .with_hint("b\r.xlsx is a file");
  EXPECT_EQ(error_line(error),
            "Error: Failed to parse old workbook: a\\u{1b}[31m.xlsx: missing part xl/a\\nb\\u{9b}.xml\n"
            "Hint: b\\r.xlsx is a file\n");
  const CommandError own =
      chain_of(PackageError(PackageError::NoDataMashupUseTabularModel{})).context("Failed to parse x\n.pbix");
  const std::string line = error_line(own);
  EXPECT_TRUE(line.starts_with("Error: Failed to parse x\\n.pbix: [GWEAVE_PKG_010] PBIX/PBIT does not contain "
                               "DataMashup.\nSuggestion: "))
      << line;
}

// Every message that prints a path, for file names holding each kind of control character.
TEST(TerminalText, FileNamesAreEscapedInEveryMessage) {
  char tmpl[] = "/tmp/quorvane-names-XXXXXX";
  const fs::path dir(mkdtemp(tmpl));
  const RunOptions here{{}, testing::StdoutMode::File, dir.string(), false};
  const fs::path example = quorvane::testing::source_dir() / "examples";
  struct Control {
    std::string raw, shown;
  };
  const Control controls[] = {
      {"\x1b[31m", "\\u{1b}[31m"}, {"\t", "\\t"}, {"\r", "\\r"}, {"\n", "\\n"}, {"\xc2\x9b", "\\u{9b}"}};
  for (const Control& c : controls) {
    // name("book", ".xlsx") is the file name as written; shown("book", ".xlsx") as printed.
    const auto name = [&](const std::string& stem, const std::string& ext) { return stem + c.raw + "x" + ext; };
    const auto shown = [&](const std::string& stem, const std::string& ext) { return stem + c.shown + "x" + ext; };
    fs::copy_file(example / "sales_old.xlsx", dir / name("book", ".xlsx"), fs::copy_options::overwrite_existing);
    fs::copy_file(example / "sales_new.xlsx", dir / name("edited", ".xlsx"), fs::copy_options::overwrite_existing);
    quorvane::testing::write_file(dir / name("text", ".xlsx"), "just some text");
    quorvane::testing::write_file(dir / name("model", ".tmdl"), "table Sales\n");
    fs::create_directories(dir / name("old", ""));
    quorvane::testing::write_file(dir / name("old", "") / name("doc", ".tmdl"), "table A\n");
    fs::create_directories(dir / name("new", ""));
    quorvane::testing::write_file(dir / name("new", "") / name("doc", ".tmdl"), "table B\n");
    fs::create_directories(dir / name("empty", ""));

    const struct {
      std::vector<std::string> args;
      std::vector<std::string> names;  // what the output shows (all of it, both streams)
    } runs[] = {
        {{"diff", name("gone", ".xlsx"), name("book", ".xlsx")}, {shown("gone", ".xlsx")}},          // not found
        {{"diff", name("book", ".xlsx"), name("text", ".xlsx")}, {shown("text", ".xlsx")}},          // not a workbook
        {{"diff", name("notes", ".txt"), name("book", ".xlsx")}, {shown("notes", ".txt")}},          // extension
        {{"diff", name("book", ".xlsx"), name("empty", "")}, {shown("empty", "")}},                  // a folder
        {{"diff", name("book", ".xlsx"), name("edited", ".xlsx")}, {shown("book", ".xlsx")}},        // Comparing:
        {{"diff", "--git-diff", name("book", ".xlsx"), name("edited", ".xlsx")}, {shown("edited", ".xlsx")}},
        {{"diff", name("book", ".xlsx"), name("edited", ".xlsx"), name("extra", "")}, {shown("extra", "")}},
        {{"info", name("book", ".xlsx")}, {shown("book", ".xlsx")}},
        {{"info", name("text", ".xlsx")}, {shown("text", ".xlsx")}},
        {{"info", name("notes", ".txt")}, {shown("notes", ".txt")}},
        {{"pbip", "diff", name("old", ""), name("new", "")}, {shown("old", ""), shown("doc", ".tmdl")}},
        {{"pbip", "diff", "--markdown", name("old", ""), name("new", "")}, {shown("new", ""), shown("doc", ".tmdl")}},
        {{"pbip", "diff", name("empty", ""), name("empty", "")}, {shown("empty", "")}},  // the warning
        {{"pbip", "diff", name("text", ".xlsx"), name("empty", "")}, {shown("text", ".xlsx")}},
        {{"pbip", "normalize", name("gone", ".tmdl")}, {shown("gone", ".tmdl")}},
        {{"pbip", "normalize", "--header", name("model", ".tmdl")}, {shown("model", ".tmdl")}},
    };
    for (const auto& run : runs) {
      const RunResult r = run_quorvane_with(run.args, here);
      const std::string all = r.out + r.err;
      SCOPED_TRACE(terminal_text::escaped(run.args.back()) + " in " + terminal_text::escaped(all));
      EXPECT_EQ(all.find(c.raw + "x"), std::string::npos);
      for (const std::string& s : run.names) EXPECT_NE(all.find(s), std::string::npos) << s;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvane::cli
