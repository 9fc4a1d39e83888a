/*
 * Runs the built binary's pbip normalize and pbip diff subcommands end to end through
 * run_quorvane, and compares standard output, standard error and the exit code exactly. The
 * normalize fixture writes one folder of inputs in SetUp: a valid and a broken PBIR, TMDL with
 * CRLF and trailing whitespace, unsupported extensions, a file that is not UTF-8, and a link to a
 * device. The diff fixture writes the shared small project as OLD, then writes it again as NEW
 * with a test's changed files laid over it, and calls diff with extra flags. In these tests a run
 * exits 0 on success, 1 when a diff lists a document with an error, and 2 when the input is
 * refused.
 */
#include <filesystem>
#include <gtest/gtest.h>

#include "cli/tests/run_binary.hpp"
#include "core/tests/support/pbip_fixture.hpp"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::ProjectFiles;
using quorvane::testing::put_file;
using quorvane::testing::small_project;
using quorvane::testing::TempDir;
using quorvane::testing::write_project;
using testing::run_quorvane;

// Keys are out of order, a line ends in CRLF and a GUID sits under "id". The balanced profile
// sorts the keys, indents by two spaces, replaces that GUID with GUID_0001 and ends with a
// newline, giving kCanonicalReport.
constexpr const char* kValidReport = "{\"b\": 1,\r\n \"a\": {\"id\": \"6f1c2a3b-0000-4000-8000-00000000aaaa\"}}";
constexpr const char* kCanonicalReport = "{\n  \"a\": {\n    \"id\": \"GUID_0001\"\n  },\n  \"b\": 1\n}\n";
// The backtick is not JSON, and the parse error points at it. "{\"a\": " is six characters, so the
// backtick is column 7. The trailing space and CRLF are what the strict text fallback strips,
// giving "{\"a\": `x`\n".
constexpr const char* kBrokenReport = "{\"a\": `x` \r\n";

class PbipNormalizeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    put_file(dir_ / "Report.PBIR", kValidReport);
    put_file(dir_ / "broken.pbir", kBrokenReport);
    // A space before the CRLF and a tab at the end of the column line, both removed by TMDL
    // lexical normalization.
    put_file(dir_ / "Sales.tmdl", "table Sales \r\n\tcolumn A\t\n");
    put_file(dir_ / "Notes.json", "{}");
    // Neither README nor Notes.TXT is accepted. README has no extension and is reported as ''.
    // Notes.TXT is reported as 'txt', while Report.PBIR is accepted, so extensions are compared
    // without regard to case.
    put_file(dir_ / "README", "x");
    put_file(dir_ / "Notes.TXT", "x");
    // A lone 0xE9 byte is not valid UTF-8, so reading the file fails before any normalization.
    put_file(dir_ / "latin1.tmdl", "table Caf\xe9\n");
    // A .tmdl name on a device that never reaches end of file; the reader must refuse it by file
    // type rather than by extension.
    fs::create_symlink("/dev/zero", dir_ / "zero.tmdl");
  }
  // The absolute path as a string, which is also the form the binary prints in headers and errors.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  TempDir dir_;
};

TEST_F(PbipNormalizeCommand, WritesTheNormalisedText) {
  const auto r = run_quorvane({"pbip", "normalize", path("Report.PBIR")});
  EXPECT_EQ(r.out, kCanonicalReport);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  // The strict profile keeps key order, spacing and the GUID; it only turns CRLF into LF and adds
  // a final newline.
  EXPECT_EQ(run_quorvane({"pbip", "normalize", path("Report.PBIR"), "--profile", "strict"}).out,
            "{\"b\": 1,\n \"a\": {\"id\": \"6f1c2a3b-0000-4000-8000-00000000aaaa\"}}\n");
  // Flags may come before the path, and the header names the profile and the one rule applied to
  // TMDL.
  const auto tmdl = run_quorvane({"pbip", "normalize", "--header", "--profile", "aggressive", path("Sales.tmdl")});
  EXPECT_EQ(tmdl.out, "# Quorvane PBIP normalize\n# Path: " + path("Sales.tmdl") +
                          "\n# Profile: aggressive\n"
                          "# Applied: TMDL: lexical normalization (line endings + trailing whitespace), "
                          "profile=aggressive\n\ntable Sales\n\tcolumn A\n");
  EXPECT_EQ(tmdl.code, 0);
}

// With no --profile the header reports balanced, and the Applied line lists the PBIR rules before
// the normalized text.
TEST_F(PbipNormalizeCommand, HeaderShowsProfileAndRules) {
  const auto r = run_quorvane({"pbip", "normalize", "--header", path("Report.PBIR")});
  EXPECT_EQ(r.out, "# Quorvane PBIP normalize\n# Path: " + path("Report.PBIR") +
                       "\n# Profile: balanced\n"
                       "# Applied: PBIR: canonical JSON (sorted keys), GUID normalization: id-like keys only\n\n" +
                       kCanonicalReport);
  EXPECT_EQ(r.code, 0);
}

// When balanced normalization fails, the output is the input passed through strict text rules. The
// header carries an Error line instead of Applied, and only --fail-on-error changes standard error
// and the exit code.
TEST_F(PbipNormalizeCommand, NormalisationErrorFallsBackToStrictText) {
  const std::string header_start = "# Quorvane PBIP normalize\n# Path: " + path("broken.pbir") +
                                   "\n# Profile: balanced\n# Error: PBIR JSON parse error: ";
  // The same input is run with and without --fail-on-error; standard output must be the same both
  // times.
  for (const bool fail_on_error : {false, true}) {
    std::vector<std::string> args = {"pbip", "normalize", "--header", path("broken.pbir")};
    if (fail_on_error) args.push_back("--fail-on-error");
    const auto r = run_quorvane(args);
    EXPECT_TRUE(r.out.starts_with(header_start)) << r.out;
    // The parse message between the prefix and the position is not pinned; only its start and the
    // line and column are checked.
    EXPECT_TRUE(r.out.ends_with(" at line 1 column 7\n\n{\"a\": `x`\n")) << r.out;
    EXPECT_EQ(r.out.find("# Applied:"), std::string::npos);
    // Asked to fail, it says why; as a text conversion filter it stays silent.
    if (fail_on_error) {
      EXPECT_TRUE(r.err.starts_with("Error: Failed to normalize " + path("broken.pbir") + ": PBIR JSON parse error: "))
          << r.err;
      EXPECT_TRUE(r.err.ends_with(" at line 1 column 7\n")) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(r.code, fail_on_error ? 2 : 0);
  }
  // Without --header only the fallback text is printed, yet --fail-on-error still makes the run
  // exit 2.
  const auto plain = run_quorvane({"pbip", "normalize", path("broken.pbir"), "--fail-on-error"});
  EXPECT_EQ(plain.out, "{\"a\": `x`\n");
  EXPECT_EQ(plain.code, 2);
  // The strict profile parses no JSON, so nothing fails and --fail-on-error leaves the exit code
  // at 0.
  const auto strict =
      run_quorvane({"pbip", "normalize", path("broken.pbir"), "--profile", "strict", "--fail-on-error"});
  EXPECT_EQ(strict.out, "{\"a\": `x`\n");
  EXPECT_EQ(strict.code, 0);
}

// Each refused input must print nothing on standard output, exit 2, and begin its error line with
// the expected text.
TEST_F(PbipNormalizeCommand, Failures) {
  struct Case {
    std::string path;
    std::string error;  // the start of the error line
  };
  const Case cases[] = {
      {path("Notes.json"), "Error: Unsupported PBIP artifact extension 'json'. Expected .pbir or .tmdl.\n"},
      {path("README"), "Error: Unsupported PBIP artifact extension ''. Expected .pbir or .tmdl.\n"},
      {path("Notes.TXT"), "Error: Unsupported PBIP artifact extension 'txt'. Expected .pbir or .tmdl.\n"},
      // Missing, whatever its name.
      {path("missing.tmdl"),
       "Error: Failed to read input: " + path("missing.tmdl") + ": No such file or directory (os error 2)\n"},
      {path("missing"),
       "Error: Failed to read input: " + path("missing") + ": No such file or directory (os error 2)\n"},
      {path("latin1.tmdl"),
       "Error: Failed to read input: " + path("latin1.tmdl") + ": stream did not contain valid UTF-8"},
      // A device is refused rather than read without end.
      {path("zero.tmdl"), "Error: Failed to read input: " + path("zero.tmdl") + ": not a regular file\n"},
  };
  // The invalid UTF-8 case checks only the start of its line, so any detail after it may vary.
  for (const Case& c : cases) {
    const auto r = run_quorvane({"pbip", "normalize", c.path});
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.code, 2) << c.path;
  }
}

class PbipDiffCommand : public ::testing::Test {
 protected:
  // Writes the small project as OLD and the project with the changes as NEW.
  void write(const ProjectFiles& changes) {
    // OLD is the unchanged small project on every call; only NEW gets the changes.
    write_project(old_dir_.path(), small_project());
    ProjectFiles files = small_project();
    // A change replaces the file at an existing relative path or adds a new one. Removing a file
    // is done by the test after write returns.
    for (const auto& [p, content] : changes) files[p] = content;
    write_project(new_dir_.path(), files);
  }
  // Flags are appended after the two folders, so diff also accepts options after its operands.
  testing::RunResult diff(std::vector<std::string> flags = {}) {
    std::vector<std::string> args = {"pbip", "diff", old_dir_.path().string(), new_dir_.path().string()};
    args.insert(args.end(), flags.begin(), flags.end());
    return run_quorvane(args);
  }
  // The first four lines of every text report; the profile is balanced unless a test passes
  // another.
  std::string heading(std::string_view profile = "balanced") const {
    return "PBIP Diff\nOld: " + old_dir_.path().string() + "\nNew: " + new_dir_.path().string() +
           "\nProfile: " + std::string(profile) + "\n";
  }
  // Only the first match is replaced. `from` must occur in the report: find would return npos and
  // replace would then throw std::out_of_range.
  static std::string report_with(std::string_view from, std::string_view to) {
    std::string text = small_project().at("Sales.Report/report.pbir");
    text.replace(text.find(from), from.size(), to);
    return text;
  }

  TempDir old_dir_;
  TempDir new_dir_;
};

// With no differences there is no Entity rollup section, the Changed documents list is empty and
// the run exits 0.
TEST_F(PbipDiffCommand, IdenticalFolders) {
  write({});
  const auto r = diff();
  EXPECT_EQ(r.out, heading() + "Docs: added=0 removed=0 modified=0\n\nChanged documents:\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
}

// A changed title counts the report as one modified document and one modified page. With
// --docs-only the rollup section is omitted and everything else stays the same.
TEST_F(PbipDiffCommand, PageTitleChange) {
  write({{"Sales.Report/report.pbir", report_with("Sales overview", "Sales at a glance")}});
  const auto r = diff();
  EXPECT_EQ(r.out, heading() +
                       "Docs: added=0 removed=0 modified=1\n\n"
                       "Entity rollup:\n  - page: +0 -0 ~1\n\n"
                       "Changed documents:\n- Sales.Report/report.pbir (pbir, modified)\n");
  EXPECT_EQ(r.code, 0);
  const auto docs_only = diff({"--docs-only"});
  EXPECT_EQ(docs_only.out, heading() +
                               "Docs: added=0 removed=0 modified=1\n\n"
                               "Changed documents:\n- Sales.Report/report.pbir (pbir, modified)\n");
  EXPECT_EQ(docs_only.code, 0);
}

TEST_F(PbipDiffCommand, ReportsInTextAndMarkdown) {
  std::string sales = small_project().at("Sales.SemanticModel/definition/tables/Sales.tmdl");
  sales += "\n\tcolumn Discount\n";
  // The new report no longer parses, so every entity it had in OLD counts as removed: 2 pages, 2
  // visuals, 1 bookmark and 1 theme. A new column in Sales.tmdl counts as a modified table, and
  // Store.tmdl adds a table.
  write({{"Sales.Report/report.pbir", "{\"pages\": [`oops`]}"},
         {"Sales.SemanticModel/definition/tables/Sales.tmdl", sales},
         {"Sales.SemanticModel/definition/tables/Store.tmdl", "table Store\n"}});
  // Deleting this file from NEW makes it a removed document and removes its one relationship.
  fs::remove(new_dir_ / "Sales.SemanticModel/definition/relationships.tmdl");

  // Docs: added=1 (Store.tmdl), removed=1 (relationships.tmdl) and modified=2 (report.pbir and
  // Sales.tmdl). The rollup kinds are listed in alphabetical order.
  const auto text = diff({"--profile", "aggressive"});
  const std::string new_error_start = "  New error: PBIR JSON parse error: ";
  EXPECT_TRUE(text.out.starts_with(heading("aggressive") +
                                   "Docs: added=1 removed=1 modified=2\n\n"
                                   "Entity rollup:\n"
                                   "  - bookmark: +0 -1 ~0\n"
                                   "  - column: +1 -0 ~0\n"
                                   "  - page: +0 -2 ~0\n"
                                   "  - relationship: +0 -1 ~0\n"
                                   "  - table: +1 -0 ~1\n"
                                   "  - theme: +0 -1 ~0\n"
                                   "  - visual: +0 -2 ~0\n\n"
                                   "Changed documents:\n"
                                   "- Sales.Report/report.pbir (pbir, modified)\n" +
                                   new_error_start))
      << text.out;
  // Changed documents are listed in path order, with the failing report first.
  EXPECT_TRUE(
      text.out.ends_with("\n- Sales.SemanticModel/definition/relationships.tmdl (tmdl, removed)\n"
                         "- Sales.SemanticModel/definition/tables/Sales.tmdl (tmdl, modified)\n"
                         "- Sales.SemanticModel/definition/tables/Store.tmdl (tmdl, added)\n"))
      << text.out;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.code, 1) << "a changed document with an error";

  // Flags apply to one call only, so this run uses the balanced profile again. In Markdown each
  // document has an Entities line, and the rollup comes after the documents.
  const auto md = diff({"--markdown"});
  const std::string error_line_start = "  New error: `PBIR JSON parse error: ";
  const std::string md_start = "# PBIP Diff\n\n- Old: `" + old_dir_.path().string() + "`\n- New: `" +
                               new_dir_.path().string() +
                               "`\n- Profile: `balanced`\n\n"
                               "## Document changes (added/removed/modified)\n\n"
                               "- added: 1\n- removed: 1\n- modified: 2\n\n"
                               "## Changed documents\n\n"
                               "- `Sales.Report/report.pbir` (pbir, modified)\n" +
                               error_line_start;
  EXPECT_TRUE(md.out.starts_with(md_start)) << md.out;
  EXPECT_TRUE(
      md.out.ends_with("  Entities: bookmark: +0 -1 ~0; page: +0 -2 ~0; theme: +0 -1 ~0; visual: +0 -2 ~0\n"
                       "- `Sales.SemanticModel/definition/relationships.tmdl` (tmdl, removed)\n"
                       "  Entities: relationship: +0 -1 ~0\n"
                       "- `Sales.SemanticModel/definition/tables/Sales.tmdl` (tmdl, modified)\n"
                       "  Entities: column: +1 -0 ~0; table: +0 -0 ~1\n"
                       "- `Sales.SemanticModel/definition/tables/Store.tmdl` (tmdl, added)\n"
                       "  Entities: table: +1 -0 ~0\n\n"
                       "## Entity rollup\n\n"
                       "- bookmark: +0 -1 ~0\n- column: +1 -0 ~0\n- page: +0 -2 ~0\n- relationship: +0 -1 ~0\n"
                       "- table: +1 -0 ~1\n- theme: +0 -1 ~0\n- visual: +0 -2 ~0\n"))
      << md.out;
  EXPECT_EQ(md.code, 1);

  // --docs-only drops both the per-document Entities lines and the rollup, but the error still
  // makes the run exit 1.
  const auto md_docs = diff({"--markdown", "--docs-only"});
  EXPECT_EQ(md_docs.out.find("Entities:"), std::string::npos);
  EXPECT_EQ(md_docs.out.find("## Entity rollup"), std::string::npos);
  EXPECT_TRUE(md_docs.out.ends_with("- `Sales.SemanticModel/definition/tables/Store.tmdl` (tmdl, added)\n"));
  EXPECT_EQ(md_docs.code, 1);
}

// A file present only in OLD is listed as removed even though it cannot be read, and its read
// error is shown as an Old error. "table " is six bytes, so the bad byte is at index 6.
TEST_F(PbipDiffCommand, ErrorsOnTheOldSideAreShownToo) {
  write({});
  put_file(old_dir_ / "bad.tmdl", "table \xff\n");
  const auto r = diff();
  EXPECT_EQ(r.out, heading() +
                       "Docs: added=0 removed=1 modified=0\n\nChanged documents:\n- bad.tmdl (tmdl, removed)\n" +
                       "  Old error: Failed to read \"" + (old_dir_ / "bad.tmdl").string() +
                       "\" as UTF-8 text: stream did not contain valid UTF-8 (invalid utf-8 sequence of 1 bytes "
                       "from index 6)\n");
  EXPECT_EQ(r.code, 1);
}

// The document name keeps its backtick inside the code span. The path inside the error text shows
// it as an apostrophe, so that text's own backtick span stays closed.
TEST_F(PbipDiffCommand, MarkdownErrorsLoseTheirBackticks) {
  write({});
  put_file(new_dir_ / "we`ird.tmdl", "table \xff\n");
  // The path as it appears inside the error text, with the backtick replaced by an apostrophe.
  std::string shown_path = (new_dir_ / "we'ird.tmdl").string();
  const auto r = diff({"--markdown"});
  EXPECT_NE(r.out.find("- `we`ird.tmdl` (tmdl, added)\n  New error: `Failed to read \"" + shown_path +
                       "\" as UTF-8 text: stream did not contain valid UTF-8 (invalid utf-8 sequence of 1 bytes from "
                       "index 6)`\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.code, 1);
}

// Each operand that is not a folder gets its own clause in one Hint line, OLD first, joined by ";
// ". A .pbix file gets a pointer to the top-level diff command.
TEST_F(PbipDiffCommand, BothOperandsMustBeFolders) {
  write({});
  put_file(new_dir_ / "file.tmdl", "table A\n");
  // A link inside OLD that points at NEW, used by the last check.
  fs::create_directory_symlink(new_dir_.path(), old_dir_ / "link");
  put_file(new_dir_ / "Sales.pbix", "x");
  const std::string error = "Error: PBIP diff requires both OLD and NEW to be folders.\nHint: ";
  const std::string file = (new_dir_ / "file.tmdl").string(), missing = (new_dir_ / "missing").string(),
                    pbix = (new_dir_ / "Sales.pbix").string();
  const struct {
    std::string old_path, new_path, hint;
  } cases[] = {
      {old_dir_.path().string(), file, "NEW " + file + " is a file"},
      {missing, old_dir_.path().string(), "OLD " + missing + " does not exist"},
      {pbix, missing,
       "OLD " + pbix + " is a file (Power BI files compare with `quorvane diff OLD NEW`); NEW " + missing +
           " does not exist"},
  };
  for (const auto& c : cases) {
    const auto r = run_quorvane({"pbip", "diff", c.old_path, c.new_path});
    EXPECT_EQ(r.err, error + c.hint + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.code, 2);
  }
  // A link to a folder is a folder.
  const auto linked = run_quorvane({"pbip", "diff", (old_dir_ / "link").string(), new_dir_.path().string()});
  // The link resolves to NEW, so NEW is compared with itself and the run exits 0 even though NEW
  // holds stray files.
  EXPECT_EQ(linked.code, 0) << linked.err;
}

// Uses a pair of real project versions when the shared folder exists, and skips otherwise.
TEST(PbipDiffRealProject, MeasureTableShowsInBothLayers) {
  const auto dir = quorvane::testing::pbip_versions_dir();
  if (!dir) GTEST_SKIP() << "../shared/pbip is absent";
  const auto r = run_quorvane({"pbip", "diff", "--markdown", (*dir / "before").string(), (*dir / "after").string()});
  EXPECT_EQ(r.code, 0) << r.err;
  // A new measure table shows in both layers: as an added document, and as an added measure and an
  // added table in its Entities line.
  EXPECT_NE(r.out.find("- `src/Model01.SemanticModel/definition/tables/_Measures.tmdl` (tmdl, added)\n"
                       "  Entities: measure: +1 -0 ~0; table: +1 -0 ~0\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("- `src/Model01.SemanticModel/definition/tables/Sales.tmdl` (tmdl, modified)\n"),
            std::string::npos);
  // A folder compared with itself must report zero changes and exit 0.
  const auto same = run_quorvane({"pbip", "diff", (*dir / "after").string(), (*dir / "after").string()});
  EXPECT_TRUE(same.out.ends_with("Docs: added=0 removed=0 modified=0\n\nChanged documents:\n")) << same.out;
  EXPECT_EQ(same.code, 0);
}

}  // namespace
}  // namespace quorvane::cli
