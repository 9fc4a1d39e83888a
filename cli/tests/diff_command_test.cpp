// The diff command as users meet it: the built binary on real comparisons (the example
// workbooks, Power BI files and workbooks built in code, corpus files changed in code), every road
// compared whole with an expected file under cli/tests/data/, the option checks with their exact
// texts, the exit codes and the messages on standard error.
//
// QUORVANE_UPDATE_EXPECTED=1 rewrites the expected files from the current output and prints
// what changed (review the changes before committing them).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "cli/src/commands/diff.hpp"
#include "core/src/string_pool.hpp"

#include "cli/tests/run_binary.hpp"
#include "core/tests/support/golden.hpp"
#include "core/tests/support/package_fixtures.hpp"
#include "core/tests/support/package_rewrite.hpp"
#include "core/tests/support/paths.hpp"
#include "core/tests/support/xlsx_fixture.hpp"
#include "core/tests/support/zip_writer.hpp"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::make_data_mashup;
using quorvane::testing::make_zip;
using quorvane::testing::write_file;
using testing::run_quorvane;
using testing::run_quorvane_with;
using testing::RunOptions;
using testing::RunResult;
using Args = std::vector<std::string>;

const std::string kOld = "examples/sales_old.xlsx";
const std::string kNew = "examples/sales_new.xlsx";

// Compares a whole output with its expected file.
void expect_file(const std::string& actual, const std::string& name) {
  quorvane::testing::expect_golden(quorvane::testing::source_dir() / "cli/tests/data" / name, actual);
}

std::string example(const std::string& relative) { return (quorvane::testing::source_dir() / relative).string(); }

// A finished run: its output matches the file, its standard error `err`, the exit code given.
void expect_run(const Args& args, const std::string& expected_file, int code, const RunOptions& options = {},
                const std::string& err = "") {
  const RunResult r = run_quorvane_with(args, options);
  SCOPED_TRACE(expected_file);
  EXPECT_EQ(r.code, code);
  EXPECT_EQ(r.err, err);
  expect_file(r.out, expected_file);
}

Args diff_args(std::initializer_list<std::string> extra, const std::string& old_path = kOld,
               const std::string& new_path = kNew) {
  Args args{"diff", old_path, new_path};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Every byte below 0x20 but the line feed, DEL, and the C1 controls (U+0080 to U+009F) in UTF-8.
// A shared pair's report on each preset, with the Summary block a complete report of these lines
// ends with.
struct PairRun {
  const char* preset;
  RunResult result;
};
std::vector<PairRun> run_pair_on_presets(const fs::path& dir) {
  std::vector<PairRun> runs;
  for (const char* preset : {"--fast", "--preset=balanced", "--precise"})
    runs.push_back({preset, run_quorvane({"diff", preset, (dir / "old.xlsx").string(), (dir / "new.xlsx").string()})});
  return runs;
}
std::string complete_summary(const std::vector<std::string>& lines) {
  std::string want = "---\nSummary:\n";
  for (const std::string& line : lines) want += line + "\n";
  return want + "  Status: complete\n";
}

bool has_raw_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f)
      return true;
  }
  return false;
}

// Input files made in code, in one folder for the whole suite.
class DiffCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/quorvane-diff-XXXXXX";
    dir_ = new fs::path(mkdtemp(tmpl));
    write_file(path("not_zip.xlsx"), "just some text");
    write_file(path("not_zip.pbit"), "just some text");
    write_file(path("empty.pbix"), "");
    // Files named as no input is, for the extension checks.
    fs::create_directories(path("dir"));
    for (const char* name : {"notes.txt", "new.XLS", "dir/.xlsx", "book.", "dir/Book"}) write_file(path(name), "");
    // A file encrypted under a sensitivity label is a compound file, not a ZIP archive.
    write_file(path("encrypted.pbix"), std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + std::string(504, '\0'));
    // A cell past the worksheet grid: a few hundred bytes that would read as a million rows.
    write_file(
        path("past_grid.xlsx"),
        make_zip(quorvane::testing::xlsx_parts({{"Data", "<row r=\"1\"><c r=\"A1048577\"><v>1</v></c></row>"}})));

    // Texts from a file that hold control characters: a sheet name with a line feed and a C1
    // control, cell texts with a tab and a C1 control, a defined name's reference with a line feed.
    using quorvane::testing::FixtureSheet;
    const auto cells = [](const std::string& a1, const std::string& b1) {
      return "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + a1 +
             "</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>" + b1 + "</t></is></c></row>";
    };
    write_file(path("escapes_old.xlsx"),
               make_zip(quorvane::testing::xlsx_parts(
                   {{"Data", cells("plain", "x")}, {"Gone&#10;+ Sheet &quot;Forged&quot;: ADDED", ""}},
                   "<definedName name=\"Ref\">Data!$A$1</definedName>")));
    write_file(path("escapes_new.xlsx"), make_zip(quorvane::testing::xlsx_parts(
                                             {{"Data", cells("tab&#9;here",
                                                             "csi\xc2\x9b"
                                                             "31m")},
                                              {"Bell\xc2\x85", ""}},
                                             "<definedName name=\"Ref\">Data!$A$1\n@@ Model @@</definedName>")));

    // Power BI templates: queries (one name carrying an escape sequence) and a model (a measure
    // name with one).
    const std::string evil_query = "#\"Evil\x1b[31mname\"";
    write_file(path("model_old.pbit"),
               make_zip({{"DataMashup", make_data_mashup("section Section1;\nshared Sales = 1;\nshared " + evil_query +
                                                             " = 2;\nshared Gone = 3;\n",
                                                         {{"Sales", true, false, ""}})},
                         {"DataModelSchema", schema("SUM(Sales[Amount])", "1")}}));
    write_file(path("model_new.pbit"),
               make_zip({{"DataMashup", make_data_mashup("section Section1;\nshared Sales = 1 + 1;\nshared " +
                                                             evil_query + " = 20;\nshared Added = 4;\n",
                                                         {{"Sales", true, true, ""}})},
                         {"DataModelSchema", schema("SUMX(Sales, Sales[Amount])", "2")}}));

    // A small table whose sheet says it spans the whole grid, against the same table saying A1:D5;
    // and the table with one value typed at row 600,000, past the sheet size that is aligned.
    const auto small_table = [](std::string_view dimension, std::string_view far_row) {
      std::string rows = quorvane::testing::sheet_data_of_rows({"h0|h1|h2|h3", "1|2|3|4", "5|6|7|8", "9|10|11|12"});
      rows += far_row;
      quorvane::testing::PartList parts = quorvane::testing::xlsx_parts({{"S", rows}});
      std::string xml =
          "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
          (dimension.empty() ? std::string() : "<dimension ref=\"" + std::string(dimension) + "\"/>") + "<sheetData>" +
          rows + "</sheetData></worksheet>";
      quorvane::testing::set_part(parts, "xl/worksheets/sheet1.xml", std::move(xml));
      return make_zip(parts);
    };
    write_file(path("table_a1d4.xlsx"), small_table("A1:D4", ""));
    write_file(path("table_whole_sheet.xlsx"), small_table("A1:XFD1048576", ""));
    write_file(path("table_far_row.xlsx"),
               small_table("", "<row r=\"600000\"><c r=\"A600000\" t=\"inlineStr\"><is><t>x</t></is></c></row>"));

    // A keyed table and a later version: rows re-ordered, one edited, one removed, one added, one
    // key carried twice.
    const auto table = [](const std::vector<std::string>& rows) {
      return make_zip(quorvane::testing::xlsx_parts({{"Orders", quorvane::testing::sheet_data_of_rows(rows)}}));
    };
    write_file(path("orders_old.xlsx"),
               table({"ID|Name|Qty", "1|apple|5", "2|pear|6", "3|plum|7", "4|fig|8", "5|kiwi|9", "6|lime|10"}));
    write_file(path("orders_new.xlsx"), table({"ID|Name|Qty", "6|lime|10", "3|plum|70", "1|apple|5", "5|kiwi|9",
                                               "7|date|11", "2|pear|6", "2|pear|60"}));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  static std::string path(const std::string& name) { return (*dir_ / name).string(); }
  static RunOptions in_dir() { return RunOptions{{}, testing::StdoutMode::File, dir_->string(), false}; }

  // Two measures; the second one's name holds an escape sequence.
  static std::string schema(const std::string& revenue, const std::string& other) {
    return R"({"model":{"tables":[{"name":"Sales","columns":[{"name":"Amount","dataType":"double"}],"measures":[)"
           R"({"name":"Revenue","expression":")" +
           revenue + R"("},{"name":"Total\u001b[2J","expression":")" + other + R"("}]}]}})";
  }

  static fs::path* dir_;
};
fs::path* DiffCommand::dir_ = nullptr;

// Each failed check: its text alone (then a hint where one helps), exit 2, nothing on standard
// output. The inputs are missing or empty files, so a check that opened one would fail
// differently.
TEST_F(DiffCommand, ChecksRunInOrderBeforeAnyFileIsOpened) {
  struct Case {
    Args args;
    std::string error;
    std::string hint = {};
  };
  const std::string kinds =
      "an input's kind is told by its extension: .xlsx, .xlsm, .xltx or .xltm for a workbook, .pbix or .pbit for a "
      "Power BI file";
  const std::string no_extension = " has no file extension; " + kinds;
  const std::string folder = dir_->string();
  const auto not_project = [](const std::string& path) {
    return path +
           " is no Power BI project folder either (it holds no .pbip file); the folders quorvane compares are project "
           "folders, with `quorvane pbip diff OLD_FOLDER NEW_FOLDER`";
  };
  const Case cases[] = {
      {{"--fast", "--precise", "--preset", "balanced", "a.xlsx", "b.xlsx"},
       "Cannot use both --fast and --precise flags together"},
      {{"--precise", "--preset", "fastest", "a.xlsx", "b.xlsx"}, "Cannot combine --preset with --fast or --precise"},
      {{"--fast", "--preset", "fastest", "a.txt", "b.xlsx"}, "Cannot combine --preset with --fast or --precise"},
      {{"--git-diff", "--format", "json", "a.txt", "b.xlsx"},
       "Cannot use --git-diff with --format json/jsonl/payload/outcome"},
      {{"--git-diff", "--format", "outcome", "a.xlsx", "b.xlsx"},
       "Cannot use --git-diff with --format json/jsonl/payload/outcome"},
      {{"notes.txt", "new.xlsx"}, "unsupported input extension: notes.txt", kinds},
      {{"old.xlsx", "new.XLS"},
       "unsupported input extension: new.XLS",
       "new.XLS is a legacy .xls workbook, which quorvane does not read: save it as .xlsx; " + kinds},
      {{"old.xlsx", "dir/.xlsx"}, "unsupported input extension: dir/.xlsx", "dir/.xlsx" + no_extension},
      {{"old.xlsx", "book."}, "unsupported input extension: book.", "book." + no_extension},
      {{"dir/Book", "new.xlsx"}, "unsupported input extension: dir/Book", "dir/Book" + no_extension},
      {{folder, "new.xlsx"}, folder + " is a folder, not a workbook or a Power BI file", not_project(folder)},
      {{"old.xlsx", folder}, folder + " is a folder, not a workbook or a Power BI file", not_project(folder)},
      {{"old.xlsx", "new.pbix"},
       "input host types must match",
       "old.xlsx is a workbook and new.pbix a Power BI file; compare two workbooks or two Power BI files"},
      {{"old.pbit", "new.XLSX"},
       "input host types must match",
       "old.pbit is a Power BI file and new.XLSX a workbook; compare two workbooks or two Power BI files"},
      {{"--auto-keys", "a.pbix", "b.pbix"}, "database mode and sheet/key options are not supported for PBIX/PBIT"},
      {{"--database", "--keys", "A", "a.pbix", "b.pbit"},
       "database mode and sheet/key options are not supported for PBIX/PBIT"},
      {{"--sheet", "", "a.pbix", "b.pbix"}, "database mode and sheet/key options are not supported for PBIX/PBIT"},
      {{"--database", "a.xlsx", "b.xlsx"}, "Database mode requires either --keys or --auto-keys"},
      {{"--database", "--sheet", "Data", "a.xlsx", "b.xlsx"}, "Database mode requires either --keys or --auto-keys"},
      {{"--database", "--keys", "A", "--auto-keys", "a.xlsx", "b.xlsx"},
       "Cannot use both --keys and --auto-keys together"},
      {{"--keys", "A", "a.xlsx", "b.xlsx"}, "--sheet, --keys, and --auto-keys require --database flag"},
      {{"--sheet", "Data", "a.xlsx", "b.xlsx"}, "--sheet, --keys, and --auto-keys require --database flag"},
  };
  for (const Case& c : cases) {
    Args args{"diff"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_quorvane_with(args, in_dir());
    EXPECT_EQ(r.err, "Error: " + c.error + "\n" + (c.hint.empty() ? "" : "Hint: " + c.hint + "\n")) << c.error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.code, 2);
  }
}

// A path that names nothing is missing, whatever its name. An input that is not a ZIP archive
// gets the container's coded line, and under it a hint that names what the file is instead, in
// the words of its kind.
TEST_F(DiffCommand, InputsThatCannotBeOpened) {
  const std::string ctr003 =
      "[GWEAVE_CTR_003] not a ZIP container. Suggestion: verify the input is a ZIP-based .xlsx file.";
  const std::string text_workbook =
      "Hint: the file is neither a ZIP package nor an OLE compound file (a password-protected or .xls workbook): "
      "it may be a text file, or another format under a workbook's extension\n";
  const std::string encrypted_pbix =
      "Hint: the file is an OLE compound file (it begins D0 CF 11 E0), not a ZIP archive as Power BI files (.pbix, "
      ".pbit) are: a Power BI file encrypted by a sensitivity label is stored that way; save a copy without an "
      "encrypting label and compare that\n";
  const std::string empty = "Hint: the file is empty (0 bytes)\n";
  const std::string text_pbix =
      "Hint: the file is neither a ZIP archive, as Power BI files (.pbix, .pbit) are, nor an OLE compound file (an "
      "encrypted one): it may be another format under a Power BI file's extension\n";
  const struct {
    Args args;
    std::string error;
    std::string hint = {};
  } cases[] = {
      {{"diff", path("missing.xlsx"), kNew},
       "Failed to open old file: " + path("missing.xlsx") + ": No such file or directory (os error 2)"},
      {{"diff", kOld, path("missing.xlsx")},
       "Failed to open new file: " + path("missing.xlsx") + ": No such file or directory (os error 2)"},
      {{"diff", path("missing"), kNew},
       "Failed to open old file: " + path("missing") + ": No such file or directory (os error 2)"},
      {{"diff", kOld, path("missing.xls")},
       "Failed to open new file: " + path("missing.xls") + ": No such file or directory (os error 2)"},
      {{"diff", path("notes.txt/"), kNew},
       "Failed to open old file: " + path("notes.txt/") + ": Not a directory (os error 20)"},
      // The container error that the package error wraps is printed once.
      {{"diff", kOld, path("not_zip.xlsx")},
       "Failed to parse new workbook: " + path("not_zip.xlsx") + ": " + ctr003,
       text_workbook},
      {{"diff", path("encrypted.pbix"), path("empty.pbix")},
       "Failed to parse old PBIX/PBIT: " + path("encrypted.pbix") + ": " + ctr003,
       encrypted_pbix},
      {{"diff", path("empty.pbix"), path("encrypted.pbix")},
       "Failed to parse old PBIX/PBIT: " + path("empty.pbix") + ": " + ctr003,
       empty},
      {{"diff", kOld, path("past_grid.xlsx")},
       "Failed to parse new workbook: " + path("past_grid.xlsx") +
           ": [GWEAVE_PKG_009] unsupported format: invalid cell address 'A1048577' in xl/worksheets/sheet1.xml. "
           "Suggestion: verify the workbook is a standard .xlsx saved by Excel."},
      {{"info", path("not_zip.pbit")},
       "Failed to parse input PBIX/PBIT: " + path("not_zip.pbit") + ": " + ctr003,
       text_pbix},
  };
  for (const auto& c : cases) {
    const RunResult r = run_quorvane(c.args);
    EXPECT_EQ(r.err, "Error: " + c.error + "\n" + c.hint);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.code, 2);
  }
}

// A folder where a workbook or a Power BI file is expected is named as a folder, whatever its
// name, and the hint says which folders are compared: project folders, which hold a .pbip file.
TEST_F(DiffCommand, FoldersAreNamedAsFolders) {
  fs::create_directories(path("Sales project/Sales.Report"));
  write_file(path("Sales project/Sales.PBIP"), "{}");
  fs::create_directories(path("folder.xlsx"));
  const std::string project = path("Sales project"), named_as_book = path("folder.xlsx");
  const std::string is_folder = " is a folder, not a workbook or a Power BI file\n";
  const std::string compare_projects =
      " is a Power BI project folder (it holds a .pbip file): compare two of them with `quorvane pbip diff "
      "OLD_FOLDER NEW_FOLDER`\n";
  const std::string no_project =
      " is no Power BI project folder either (it holds no .pbip file); the folders quorvane compares are project "
      "folders, with `quorvane pbip diff OLD_FOLDER NEW_FOLDER`\n";
  const struct {
    Args args;
    std::string err;
  } cases[] = {
      {{"diff", project, example(kNew)}, "Error: " + project + is_folder + "Hint: " + project + compare_projects},
      {{"diff", "--format", "json", example(kOld), project},
       "Error: " + project + is_folder + "Hint: " + project + compare_projects},
      {{"diff", example(kOld), named_as_book}, "Error: " + named_as_book + is_folder + "Hint: " + named_as_book + no_project},
      {{"info", project}, "Error: " + project + is_folder + "Hint: " + project + compare_projects},
      {{"info", named_as_book}, "Error: " + named_as_book + is_folder + "Hint: " + named_as_book + no_project},
  };
  for (const auto& c : cases) {
    const RunResult r = run_quorvane(c.args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.code, 2);
  }
  // The project folder is what pbip diff compares.
  EXPECT_EQ(run_quorvane({"pbip", "diff", project, project}).code, 0);
}

TEST_F(DiffCommand, ExampleWorkbooksOnEveryCollectingRoad) {
  expect_run(diff_args({}), "sales.txt", 1);
  expect_run(diff_args({"-v"}), "sales_verbose.txt", 1);
  expect_run({"-v", "diff", kOld, kNew, "--format", "text"}, "sales_verbose.txt", 1);
  expect_run(diff_args({"--quiet"}), "sales_quiet.txt", 1);
  expect_run(diff_args({"-q", "-v"}), "sales_quiet.txt", 1);
  expect_run(diff_args({"--git-diff"}), "sales.gitdiff", 1);
  expect_run(diff_args({"--format", "json"}), "sales.json", 1);
  expect_run(diff_args({"--format=json", "--force-json"}), "sales.json", 1);
  // The fastest preset compares queries by their text alone: no step detail.
  expect_run(diff_args({"--fast"}), "sales_fast.txt", 1);
  expect_run(diff_args({"--preset", "fastest"}), "sales_fast.txt", 1);
  expect_run(diff_args({"--precise"}), "sales.txt", 1);
}

TEST_F(DiffCommand, ExampleWorkbooksAsPayloadAndOutcome) {
  expect_run(diff_args({"--format", "payload"}), "sales.payload.json", 1);
  expect_run(diff_args({"--format", "outcome"}), "sales.outcome.json", 1);
  // The outcome of a small pair carries the payload of the same comparison.
  const RunResult payload = run_quorvane(diff_args({"--format", "payload"}));
  const RunResult outcome = run_quorvane(diff_args({"--format", "outcome"}));
  const auto dedented = [](const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
      i = text.find_first_not_of(' ', i);
      const std::size_t end = text.find('\n', i);
      out += text.substr(i, end - i + 1);
      i = end + 1;
    }
    return out;
  };
  std::string inner = dedented(payload.out);
  inner.pop_back();
  EXPECT_NE(dedented(outcome.out).find("\"payload\": " + inner + ",\n"), std::string::npos);
}

// --database hands the opened workbooks to the keyed road: every output format, keys given or
// suggested.
TEST_F(DiffCommand, DatabaseModeOnEveryRoad) {
  const RunOptions here = in_dir();
  const auto keyed = [](std::initializer_list<std::string> extra) {
    Args args{"diff", "orders_old.xlsx", "orders_new.xlsx", "--database"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  expect_run(keyed({"--keys", "A"}), "orders.txt", 1, here);
  expect_run(keyed({"--auto-keys"}), "orders.txt", 1, here, "Auto-detected key columns: A\n");
  expect_run(keyed({"--keys", "A", "--git-diff"}), "orders.gitdiff", 1, here);
  expect_run(keyed({"--keys", "A", "--format", "json"}), "orders.json", 1, here);
  expect_run(keyed({"--keys", "A", "--format", "jsonl"}), "orders.jsonl", 1, here);
  expect_run(keyed({"--keys", "A", "--format", "payload"}), "orders.payload.json", 1, here);
  expect_run(keyed({"--keys", "A", "--format", "outcome"}), "orders.outcome.json", 1, here);
  expect_run({"diff", "orders_old.xlsx", "orders_old.xlsx", "--database", "--keys", "A", "--format", "json"},
             "orders_same.json", 0, here);
  const RunResult missing = run_quorvane_with(keyed({"--keys", "A", "--sheet", "Nope"}), here);
  EXPECT_EQ(missing.err, "Error: Sheet 'Nope' not found. Available sheets: Orders\n");
  EXPECT_EQ(missing.code, 2);
}

TEST_F(DiffCommand, ExampleWorkbooksAsJsonLines) {
  expect_run(diff_args({"--format", "jsonl"}), "sales.jsonl", 1);
  // Progress goes to standard error only; the stream is the same.
  const RunResult r = run_quorvane(diff_args({"--format", "jsonl", "--progress"}));
  EXPECT_EQ(r.code, 1);
  expect_file(r.out, "sales.jsonl");
  EXPECT_TRUE(r.err.starts_with("Progress: parse 0%\n")) << r.err;
  EXPECT_TRUE(r.err.find("Progress: cell_diff 100%\n") != std::string::npos) << r.err;
}

TEST_F(DiffCommand, IdenticalInputsExitZero) {
  const struct {
    Args args;
    std::string out;
  } cases[] = {
      {diff_args({}, kOld, kOld),
       "Comparing: sales_old.xlsx -> sales_old.xlsx\n\nNo differences found.\n---\nSummary:\n  Total changes: 0\n"
       "  Status: complete\n"},
      {diff_args({"--git-diff"}, kOld, kOld),
       "diff --git a/" + kOld + " b/" + kOld + "\n--- a/" + kOld + "\n+++ b/" + kOld + "\n@@ No differences @@\n"},
      {diff_args({"--quiet"}, kOld, kOld), "---\nSummary:\n  Total changes: 0\n  Status: complete\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = run_quorvane(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
  }
  // JSON Lines: the header line alone.
  const RunResult jsonl = run_quorvane(diff_args({"--format", "jsonl"}, kOld, kOld));
  EXPECT_EQ(jsonl.code, 0);
  EXPECT_TRUE(jsonl.out.starts_with("{\"kind\":\"Header\",\"version\":\"1\",\"strings\":[\"\","));
  EXPECT_EQ(std::count(jsonl.out.begin(), jsonl.out.end(), '\n'), 1);
}

// A sheet's lines end at its last cell: a dimension alone makes none, and a row typed past the
// sheet size that is aligned is that one row, however many empty rows stand before it.
TEST_F(DiffCommand, EmptyLinesPastTheLastCellAreNoChange) {
  const struct {
    std::string old_file, new_file;
    std::string lines;
    int code;
  } cases[] = {
      {"table_a1d4.xlsx", "table_whole_sheet.xlsx", "No differences found.\n", 0},
      {"table_whole_sheet.xlsx", "table_a1d4.xlsx", "No differences found.\n", 0},
      {"table_a1d4.xlsx", "table_far_row.xlsx", "Sheet \"S\":\n  Row 600000: ADDED\n\n", 1},
      {"table_far_row.xlsx", "table_a1d4.xlsx", "Sheet \"S\":\n  Row 600000: REMOVED\n\n", 1},
  };
  for (const auto& c : cases) {
    const RunResult r = run_quorvane({"diff", path(c.old_file), path(c.new_file)});
    SCOPED_TRACE(c.old_file + " -> " + c.new_file);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\n\n" + c.lines + "---\n"), std::string::npos) << r.out;
  }
}

// A limit that stops the comparison: the warning on standard error before the report, an
// incomplete report that says why under its status, exit 1.
TEST_F(DiffCommand, IncompleteResultWarnsAndExitsOne) {
  const RunResult r = run_quorvane(diff_args({"--max-ops", "1", "--quiet"}));
  EXPECT_EQ(r.code, 1);
  const std::string warning = "Warning: op limit reached (1 ops); diff stopped early; results may be incomplete\n";
  EXPECT_EQ(r.err, warning);
  EXPECT_TRUE(r.out.ends_with("  Status: INCOMPLETE (some changes may be missing)\n  " + warning)) << r.out;
  const RunResult identical = run_quorvane(diff_args({"--max-ops", "0", "--quiet"}, kOld, kOld));
  EXPECT_EQ(identical.code, 0);
  EXPECT_EQ(identical.err, "");
}

// Stopped by the time-out before its first difference, the text report says so instead of
// "No differences found." (a warning alone keeps that line: see CorpusDiff).
TEST_F(DiffCommand, EmptyResultOfAStoppedComparisonSaysItStopped) {
  const RunResult r = run_quorvane({"diff", "--timeout", "0", path("orders_old.xlsx"), path("orders_new.xlsx")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Warning: timeout after 0 seconds; diff aborted early; results may be incomplete\n");
  EXPECT_NE(r.out.find("\n\nNothing found before the comparison stopped.\n---\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("  Status: INCOMPLETE (some changes may be missing)\n  " + r.err)) << r.out;
}

// A comparison cut short, by a time-out or the operation limit, never reads as complete in the
// unified diff: no "No differences", and a last hunk with the status and the warning that says
// why. Within one operation the limit keeps the first and marks the rest as missing.
TEST_F(DiffCommand, GitDiffOfAComparisonCutShortSaysSo) {
  const std::string head = "diff --git a/" + path("orders_old.xlsx") + " b/" + path("orders_new.xlsx") + "\n--- a/" +
                           path("orders_old.xlsx") + "\n+++ b/" + path("orders_new.xlsx") + "\n";
  const std::string status = "@@ Status: INCOMPLETE (some changes may be missing) @@\n";
  const struct {
    Args limit;
    std::size_t op_lines;  // one operation writes one or two lines
    std::string why;
  } cases[] = {
      {{"--timeout", "0"}, 0, "timeout after 0 seconds; diff aborted early; results may be incomplete"},
      {{"--max-ops", "1"}, 2, "op limit reached (1 ops); diff stopped early; results may be incomplete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit[0]);
    Args args{"diff", "--git-diff"};
    args.insert(args.end(), c.limit.begin(), c.limit.end());
    args.insert(args.end(), {path("orders_old.xlsx"), path("orders_new.xlsx")});
    const RunResult r = run_quorvane(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Warning: " + c.why + "\n");
    const std::string tail = status + "\\ " + c.why + "\n";
    ASSERT_TRUE(r.out.starts_with(head) && r.out.ends_with(tail)) << r.out;
    const std::string hunks = r.out.substr(head.size(), r.out.size() - head.size() - tail.size());
    if (c.op_lines == 0) {
      EXPECT_EQ(hunks, "");
    } else {
      EXPECT_TRUE(hunks.starts_with("@@ Sheet \"Orders\" @@\n")) << hunks;
      const auto lines = std::ranges::count(hunks, '\n');
      EXPECT_TRUE(lines >= 2 && lines <= 3) << hunks;
    }
  }
}

// A worksheet part cut right after a row, in a sound ZIP archive: the part's invalid-XML error,
// not a sheet with its lower half removed.
TEST_F(DiffCommand, WorksheetCutAfterARowIsAnError) {
  const fs::path pair = quorvane::testing::source_dir().parent_path() / "shared/cases/pairs/worksheet_cut_after_a_row";
  if (!fs::is_directory(pair)) GTEST_SKIP() << "no shared cases";
  for (const bool cut_is_new : {true, false}) {
    const std::string cut = (pair / "new.xlsx").string(), whole = (pair / "old.xlsx").string();
    const RunResult r = run_quorvane(cut_is_new ? Args{"diff", whole, cut} : Args{"diff", "--git-diff", cut, whole});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: Failed to parse " + std::string(cut_is_new ? "new" : "old") + " workbook: " +
                                  cut + ": [GWEAVE_PKG_004] invalid XML in 'xl/worksheets/sheet1.xml' at line "))
        << r.err;
  }
}

// Edits made in a spreadsheet program: a formula, name or chart the spreadsheet rewrote (in its own
// sheet or from another) is no edit, one it would have rewritten but that was re-pointed is, a
// column edited throughout stays that column, a line deleted is told removed, a cell cleared at
// the sheet's end is that cell's edit, and rows sorted and edited are moved. Each pair's summary
// lines on every preset.
TEST_F(DiffCommand, EditsMadeInASpreadsheetProgramAreToldAsMade) {
  const fs::path pairs = quorvane::testing::source_dir().parent_path() / "shared/cases/pairs";
  if (!fs::is_directory(pairs)) GTEST_SKIP() << "no shared cases";
  const struct {
    const char* pair;
    std::vector<std::string> summary;  // the lines after "Total changes", before the status
  } cases[] = {
      {"column_inserted_before_total", {"  Total changes: 1", "  Column changes: 1"}},
      {"column_deleted_before_total", {"  Total changes: 1", "  Column changes: 1"}},
      {"column_inserted_inside_formula", {"  Total changes: 1", "  Column changes: 1"}},
      {"sheet_renamed_with_references", {"  Total changes: 1", "  Sheet changes: 1"}},
      // The names that read the sheet are written with &apos; around its new name.
      {"sheet_renamed_to_name_with_space", {"  Total changes: 1", "  Sheet changes: 1"}},
      {"column_inserted_and_column_edited", {"  Total changes: 41", "  Column changes: 1", "  Cell edits: 40"}},
      {"headerless_column_raised", {"  Total changes: 30", "  Cell edits: 30"}},
      {"sort_with_column_edited", {"  Total changes: 98", "  Block moves: 32", "  Cell edits: 66"}},
      {"summary_reads_data_column_inserted", {"  Total changes: 1", "  Column changes: 1"}},
      {"summary_reads_data_row_inserted", {"  Total changes: 1", "  Row changes: 1"}},
      {"name_range_row_deleted_inside", {"  Total changes: 4", "  Row changes: 1", "  Cell edits: 3"}},
      {"chart_series_row_deleted", {"  Total changes: 1", "  Row changes: 1"}},
      {"formula_repointed_at_inserted_row", {"  Total changes: 2", "  Row changes: 1", "  Cell edits: 1"}},
      {"row_deleted_blank_row_inserted", {"  Total changes: 2", "  Row changes: 2"}},
      {"blank_column_inserted_column_deleted", {"  Total changes: 23", "  Column changes: 2", "  Cell edits: 21"}},
      {"headerless_running_total_deleted", {"  Total changes: 1", "  Column changes: 1"}},
      {"last_cell_cleared", {"  Total changes: 1", "  Cell edits: 1"}},
      {"note_cleared_alone_in_its_column", {"  Total changes: 1", "  Cell edits: 1"}},
      {"sort_600_rows_with_prices_edited", {"  Total changes: 1722", "  Block moves: 521", "  Cell edits: 1201"}},
      // Pairs of earlier edits whose reports hold, kept so.
      {"price_column_raised", {"  Total changes: 60", "  Cell edits: 60"}},
      {"two_columns_edited", {"  Total changes: 60", "  Cell edits: 60"}},
      {"block_cut_below_blank_rows_added", {"  Total changes: 1", "  Block moves: 1"}},
      {"booleans_cut_and_pasted", {"  Total changes: 1", "  Block moves: 1"}},
      {"cells_deleted_shift_up_tall_sheet", {"  Total changes: 1", "  Block moves: 1"}},
      {"nudge_under_header", {"  Total changes: 1", "  Block moves: 1"}},
      {"cutpaste_beside_small_table", {"  Total changes: 1", "  Block moves: 1"}},
      {"cut_paste_leaves_blank_rows", {"  Total changes: 1", "  Block moves: 1"}},
      {"constant_column_cells_shifted_right", {"  Total changes: 1", "  Block moves: 1"}},
      {"small_sort_invents_removed_row", {"  Total changes: 5", "  Block moves: 5"}},
      {"move_onto_its_own_row", {"  Total changes: 3", "  Block moves: 3"}},
      {"rows_inserted_deleted_constant_column", {"  Total changes: 200", "  Row changes: 200"}},
      {"column_replaced_under_title", {"  Total changes: 2", "  Column changes: 2"}},
      {"column_replaced_in_wide_plan", {"  Total changes: 4", "  Column changes: 2", "  Cell edits: 2"}},
      {"row_and_column_inserted_few_values", {"  Total changes: 2", "  Row changes: 1", "  Column changes: 1"}},
      {"delrow_shiftdown_netzero", {"  Total changes: 2", "  Row changes: 1", "  Block moves: 1"}},
      {"lowinfo_four_edits", {"  Total changes: 4", "  Column changes: 2", "  Block moves: 2"}},
      {"movecol_insrow_table_below", {"  Total changes: 2", "  Row changes: 1", "  Block moves: 1"}},
      {"inscol_after_table_plus_sideshift", {"  Total changes: 2", "  Column changes: 1", "  Block moves: 1"}},
      {"cell_typed_at_row_600000", {"  Total changes: 1", "  Row changes: 1"}},
      {"rename_numbers_edited", {"  Total changes: 81", "  Sheet changes: 1", "  Cell edits: 80"}},
      {"rename_inscol_two_edits_unpaired",
       {"  Total changes: 4", "  Sheet changes: 1", "  Column changes: 1", "  Cell edits: 2"}},
      {"values_pasted_after_sort",
       {"  Total changes: 71", "  Column changes: 1", "  Block moves: 30", "  Cell edits: 40"}},
      {"side_tables_row_swap", {"  Total changes: 7", "  Block moves: 2", "  Cell edits: 5"}},
      {"insrow_inside_shifted_region",
       {"  Total changes: 5", "  Row changes: 1", "  Block moves: 2", "  Cell edits: 2"}},
      {"rect_dst_over_inserted_row", {"  Total changes: 5", "  Row changes: 1", "  Block moves: 2", "  Cell edits: 2"}},
      {"ids_renumbered_after_two_deletes",
       {"  Total changes: 6", "  Row changes: 2", "  Block moves: 1", "  Cell edits: 3"}},
      // Sheets removed and read row by row elsewhere, lines deleted and inserted with edits.
      {"three_d_span_end_sheet_deleted", {"  Total changes: 1", "  Sheet changes: 1"}},
      {"summary_reads_rows_inserted_elsewhere", {"  Total changes: 5", "  Row changes: 5"}},
      {"row_deleted_row_inserted_prices_raised", {"  Total changes: 162", "  Row changes: 2", "  Cell edits: 160"}},
      {"column_deleted_read_by_formulas", {"  Total changes: 43", "  Column changes: 1", "  Cell edits: 42"}},
      // Each move read as its own references read it: a sort and a cut-insert in one save, rows
      // sorted and a column moved, the first data row moved down under a range it starts, rows
      // moved into ranges that end inside them (a run of one formula rewritten as one), a sort of
      // rows holding running differences; the sheets that read a sorted sheet, whatever their
      // names, with a row inserted in the reader; ledgers numbered by =ROW()-1.
      {"sort_and_rows_moved_one_save", {"  Total changes: 19", "  Block moves: 15", "  Cell edits: 4"}},
      {"rows_sorted_column_moved", {"  Total changes: 17", "  Block moves: 15", "  Cell edits: 2"}},
      {"range_end_row_moved", {"  Total changes: 1", "  Block moves: 1"}},
      {"rows_moved_ranges_inside", {"  Total changes: 4", "  Block moves: 1", "  Cell edits: 3"}},
      {"partial_sort_running_differences", {"  Total changes: 2036", "  Block moves: 936", "  Cell edits: 1100"}},
      {"reader_named_before_source_sorted", {"  Total changes: 76", "  Block moves: 20", "  Cell edits: 56"}},
      {"sheet_read_row_by_row_sorted", {"  Total changes: 12", "  Block moves: 4", "  Cell edits: 8"}},
      {"reader_row_inserted_source_sorted",
       {"  Total changes: 22", "  Row changes: 1", "  Block moves: 1", "  Cell edits: 20"}},
      {"numbered_ledger_row_deleted", {"  Total changes: 12", "  Row changes: 1", "  Cell edits: 11"}},
      {"numbered_ledger_row_inserted", {"  Total changes: 12", "  Row changes: 1", "  Cell edits: 11"}},
  };
  for (const auto& c : cases) {
    const fs::path dir = pairs / c.pair;
    if (!fs::is_directory(dir)) continue;
    for (const auto& [preset, r] : run_pair_on_presets(dir)) {
      EXPECT_EQ(r.code, 1) << c.pair;
      EXPECT_TRUE(r.out.ends_with(complete_summary(c.summary))) << c.pair << " " << preset << "\n" << r.out;
      // None of these keeps a formula the edit would have rewritten (a value changed beside an
      // unchanged formula is no such formula).
      EXPECT_EQ(r.out.find("kept where"), std::string::npos) << c.pair << " " << preset << "\n" << r.out;
    }
  }
}

// A formula kept word for word in a moved line, or one of three that alone kept its text where
// the others followed the move, or a chart series kept where a row was inserted inside it: each is
// the one change beside the move or the row, on every preset.
TEST_F(DiffCommand, WhatNoReadingOfTheEditWritesIsAChange) {
  const fs::path pairs = quorvane::testing::source_dir().parent_path() / "shared/cases/pairs";
  if (!fs::is_directory(pairs)) GTEST_SKIP() << "no shared cases";
  const struct {
    const char* pair;
    const char* line;  // the change
    std::vector<std::string> summary;
  } cases[] = {
      {"formula_kept_in_moved_row", "  Cell E3: =B7*2 (value <empty>), kept where the edit would have made it =B3*2\n",
       {"  Total changes: 2", "  Block moves: 1", "  Cell edits: 1"}},
      {"formula_kept_in_moved_column", "  Cell C3: =F2*2 (value <empty>), kept where the edit would have made it =C2*2\n",
       {"  Total changes: 2", "  Block moves: 1", "  Cell edits: 1"}},
      {"moved_row_mixed_readings", "  Cell F21: =B4 (value <empty>), kept where the edit would have made it =B5\n",
       {"  Total changes: 2", "  Block moves: 1", "  Cell edits: 1"}},
      {"chart_kept_through_row_insert",
       "  Chart \"Chart 1\": CHANGED, series 'D'!$A$2:$A$6 kept where the edit would have made it D!$A$2:$A$7\n",
       {"  Total changes: 2", "  Row changes: 1", "  Chart changes: 1"}},
      // A formula re-pointed by hand after a sort and a column move is the one formula edit; the
      // readers of the sorted rows keep their texts, as the sort left them.
      {"repointed_after_sort_and_column_move", "  Cell B1: =Data!A5 \xE2\x86\x92 =Data!A12 (value 103)\n",
       {"  Total changes: 18", "  Block moves: 15", "  Cell edits: 3"}},
      // Row 2 cut below row 3 is told so: the range and the name ending on the moved row kept
      // their text, which only that telling of the swap writes.
      {"range_end_row_moved", "  Block moved: rows 2-2 \xE2\x86\x92 rows 3-3\n", {"  Total changes: 1", "  Block moves: 1"}},
      {"numbered_ledger_row_deleted", "  Row 4: REMOVED\n",
       {"  Total changes: 12", "  Row changes: 1", "  Cell edits: 11"}},
      {"numbered_ledger_row_inserted", "  Row 5: ADDED\n",
       {"  Total changes: 12", "  Row changes: 1", "  Cell edits: 11"}},
  };
  for (const auto& c : cases) {
    const fs::path dir = pairs / c.pair;
    if (!fs::is_directory(dir)) continue;
    for (const auto& [preset, r] : run_pair_on_presets(dir)) {
      EXPECT_EQ(r.code, 1) << c.pair;
      EXPECT_NE(r.out.find(c.line), std::string::npos) << c.pair << " " << preset << "\n" << r.out;
      EXPECT_TRUE(r.out.ends_with(complete_summary(c.summary))) << c.pair << " " << preset << "\n" << r.out;
    }
  }
}

// A sheet that reads another row by row pairs its own rows whatever the sheets' names: each pair
// with its reader renamed to sort before and after the sheet it reads gives the report of the pair
// as made, but for the name (and where the reader's part stands in it). And formulas rewritten as
// the move's reading writes them are unchanged in JSON too, where a run of one formula reaches into
// the moved rows; a name re-pointed after a sort is told in database mode as in the whole diff.
TEST_F(DiffCommand, ReadersOfMovedRowsWhateverTheirNames) {
  const fs::path pairs = quorvane::testing::source_dir().parent_path() / "shared/cases/pairs";
  if (!fs::is_directory(pairs)) GTEST_SKIP() << "no shared cases";
  // The report's sheet parts (from a "Sheet" line to the next blank line), sorted, and its
  // summary, with the reader called by one name.
  const auto parts_of = [](const std::string& out, const std::string& name, const std::string& as) {
    std::vector<std::string> parts;
    std::string part, line;
    std::istringstream in(out);
    while (std::getline(in, line)) {
      if (line.starts_with("Comparing: ")) continue;
      if (const std::size_t at = line.find("\"" + name + "\""); at != std::string::npos)
        line.replace(at + 1, name.size(), as);
      if (line.empty()) {
        if (!part.empty()) parts.push_back(part);
        part.clear();
      } else {
        part += line + "\n";
      }
    }
    parts.push_back(part);
    std::sort(parts.begin(), parts.end());
    return parts;
  };
  const struct {
    const char* pair;
    const char* reader;
  } cases[] = {{"reader_named_before_source_sorted", "Alpha"},
               {"sheet_read_row_by_row_sorted", "Bob&apos;s"},
               {"reader_row_inserted_source_sorted", "Sum"}};
  for (const auto& c : cases) {
    const fs::path dir = pairs / c.pair;
    if (!fs::is_directory(dir)) continue;
    const std::string shown = std::string(c.reader) == "Bob&apos;s" ? "Bob's" : c.reader;
    const RunResult as_made = run_quorvane({"diff", (dir / "old.xlsx").string(), (dir / "new.xlsx").string()});
    for (const std::string renamed : {"Aaa reader", "Zzz reader"}) {
      for (const char* side : {"old.xlsx", "new.xlsx"}) {
        auto parts = quorvane::testing::read_parts(dir / side);
        ASSERT_TRUE(parts) << c.pair;
        for (quorvane::testing::ZipPart& p : *parts) {
          if (p.name != "xl/workbook.xml") continue;
          const std::string from = "name=\"" + std::string(c.reader) + "\"";
          const std::size_t at = p.bytes.find(from);
          ASSERT_NE(at, std::string::npos) << c.pair;
          p.bytes.replace(at, from.size(), "name=\"" + renamed + "\"");
        }
        write_file(path(std::string("reader_") + side), quorvane::testing::make_zip_mixed(*parts));
      }
      const RunResult r = run_quorvane({"diff", path("reader_old.xlsx"), path("reader_new.xlsx")});
      EXPECT_EQ(r.code, as_made.code) << c.pair;
      EXPECT_EQ(parts_of(r.out, renamed, shown), parts_of(as_made.out, shown, shown)) << c.pair << " as " << renamed;
    }
  }
  const fs::path inside = pairs / "rows_moved_ranges_inside";
  if (fs::is_directory(inside)) {
    const RunResult r = run_quorvane({"diff", "-f", "json", (inside / "old.xlsx").string(), (inside / "new.xlsx").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.find("text_change"), std::string::npos) << r.out;
  }
  const fs::path db = pairs / "database_name_repointed_after_sort";
  if (fs::is_directory(db))
    for (const Args& mode : {Args{"--database", "--keys", "A"}, Args{}}) {
      Args args{"diff", (db / "old.xlsx").string(), (db / "new.xlsx").string()};
      args.insert(args.begin() + 1, mode.begin(), mode.end());
      const RunResult r = run_quorvane(args);
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.out.find("  Named range \"Top\": CHANGED"), std::string::npos) << r.out;
    }
}

// Inputs that crashed the carry or the slides: each gives its report on every preset, and a
// reference carried never reads past the sheet's last row or column, nor is garbled.
TEST_F(DiffCommand, InputsThatCrashedTheCarryGiveReports) {
  const fs::path dir = quorvane::testing::source_dir().parent_path() / "shared/cases/crashes";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no shared cases";
  const struct {
    const char* old_file;
    const char* new_file;
    const char* line;  // a line the report holds ("" none in particular)
  } cases[] = {
      {"span0_old.xlsx", "span0_new.xlsx", "  Row 100: REMOVED\n"},
      {"slide_seg_old.xlsx", "slide_seg_new.xlsx", ""},
      {"span3_old.xlsx", "span3_new.xlsx", "  Row 1: ADDED\n\n---"},
      {"span3_old.xlsx", "span3_kept.xlsx", "kept where the edit would have made it =SUM(Data!B2:Data!B6)\n"},
      {"lim_old.xlsx", "lim_new_kept.xlsx", "kept where the edit would have made it =SUM(B3:B1048576)\n"},
      {"limc_old.xlsx", "limc_kept.xlsx", "kept where the edit would have made it =SUM(C2:XFD2)\n"},
  };
  for (const auto& c : cases) {
    for (const char* preset : {"--fast", "--preset=balanced", "--precise"}) {
      const RunResult r = run_quorvane({"diff", preset, (dir / c.old_file).string(), (dir / c.new_file).string()});
      EXPECT_EQ(r.code, 1) << c.new_file << " " << preset << "\n" << r.err;
      EXPECT_NE(r.out.find(c.line), std::string::npos) << c.new_file << " " << preset << "\n" << r.out;
      for (const char* wrong : {"1048577", "XFE", "'!'"})
        EXPECT_EQ(r.out.find(wrong), std::string::npos) << c.new_file << " " << preset << "\n" << r.out;
    }
  }
}

// --metrics-json: the collecting road prints the warnings and writes nothing; the JSON Lines road
// writes its whole stream first and prints no warning.
TEST_F(DiffCommand, MetricsJsonFailsAfterTheComparison) {
  const std::string error =
      "Error: --metrics-json is not available in this build: it collects no performance metrics, and no file was "
      "written\n";
  const RunResult text = run_quorvane(diff_args({"--max-ops", "1", "--metrics-json", "m.json"}));
  EXPECT_EQ(text.out, "");
  EXPECT_TRUE(text.err.starts_with("Warning: ")) << text.err;
  EXPECT_TRUE(text.err.ends_with("\n" + error)) << text.err;
  EXPECT_EQ(text.code, 2);

  const RunResult jsonl = run_quorvane(diff_args({"--format", "jsonl", "--max-ops", "1", "--metrics-json", "m.json"}));
  EXPECT_EQ(jsonl.err, error);
  EXPECT_EQ(jsonl.code, 2);
  EXPECT_EQ(jsonl.out, run_quorvane(diff_args({"--format", "jsonl", "--max-ops", "1"})).out);
  EXPECT_FALSE(fs::exists("m.json"));
}

// A reader that left before the output was written ends the run quietly: the code of what was
// compared on the collecting roads, 1 for a stream cut short (whatever it would have held).
TEST_F(DiffCommand, AReaderThatLeftEndsTheRunQuietly) {
  const RunOptions broken{{}, testing::StdoutMode::BrokenPipe, "", false};
  for (const auto& [args, code] : {std::pair{diff_args({}), 1},
                                   {diff_args({"--git-diff"}), 1},
                                   {diff_args({"--format", "json"}), 1},
                                   {diff_args({}, kOld, kOld), 0},
                                   {diff_args({"--format", "jsonl"}, kOld, kOld), 1}}) {
    const RunResult r = run_quorvane_with(args, broken);
    EXPECT_EQ(r.err, "") << args.back();
    EXPECT_EQ(r.code, code) << args.back();
  }
}

// Control characters of names and values from a file are escaped in both text forms, so no name
// can forge a line or reach the terminal; JSON escapes them its own way.
TEST_F(DiffCommand, ControlCharactersFromFilesAreEscaped) {
  const RunOptions here = in_dir();
  for (const auto& [old_file, new_file, stem] :
       {std::tuple{"escapes_old.xlsx", "escapes_new.xlsx", "escapes"}, {"model_old.pbit", "model_new.pbit", "model"}}) {
    for (const auto& [extra, suffix] : {std::pair<Args, std::string>{{"-v"}, ".txt"}, {{"--git-diff"}, ".gitdiff"}}) {
      Args args{"diff", old_file, new_file};
      args.insert(args.end(), extra.begin(), extra.end());
      const RunResult r = run_quorvane_with(args, here);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, "");
      EXPECT_FALSE(has_raw_control(r.out)) << r.out;
      expect_file(r.out, std::string(stem) + suffix);
    }
  }
}

// Paths are bytes: a file name in Latin-1 ("caf\xe9.xlsx", as old archives hold) is opened as
// given, and printed with its invalid byte escaped, in every output and in an error alike.
TEST_F(DiffCommand, FileNamesThatAreNotUtf8) {
  const std::string latin1 = "caf\xe9.xlsx";
  fs::copy_file(example(kOld), *dir_ / latin1, fs::copy_options::overwrite_existing);
  const RunOptions here = in_dir();
  const RunResult diff = run_quorvane_with({"diff", latin1, example(kNew)}, here);
  EXPECT_EQ(diff.code, 1);
  EXPECT_EQ(diff.err, "");
  EXPECT_TRUE(diff.out.starts_with("Comparing: caf\\u{e9}.xlsx -> sales_new.xlsx\n")) << diff.out;
  const RunResult info = run_quorvane_with({"info", latin1}, here);
  EXPECT_EQ(info.code, 0);
  EXPECT_TRUE(info.out.starts_with("Workbook: caf\\u{e9}.xlsx\n")) << info.out;
  const RunResult missing = run_quorvane_with({"diff", "gon\xe9.xlsx", latin1}, here);
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err, "Error: Failed to open old file: gon\\u{e9}.xlsx: No such file or directory (os error 2)\n");
  EXPECT_EQ(missing.out, "");
  // Two names that differ in a byte that is not UTF-8 read apart, the same in each output.
  const std::string latin1_new = "caf\xe8.xlsx";
  fs::copy_file(example(kNew), *dir_ / latin1_new, fs::copy_options::overwrite_existing);
  const RunResult git = run_quorvane_with({"diff", "--git-diff", latin1, latin1_new}, here);
  EXPECT_TRUE(git.out.starts_with("diff --git a/caf\\u{e9}.xlsx b/caf\\u{e8}.xlsx\n")) << git.out;
  const RunResult outcome = run_quorvane_with({"diff", "--format", "outcome", latin1, latin1_new}, here);
  EXPECT_EQ(outcome.code, 1);
  for (const std::string member : {"oldPath", "oldName"})
    EXPECT_NE(outcome.out.find("\"" + member + "\": \"caf\\\\u{e9}.xlsx\",\n"), std::string::npos) << outcome.out;
  for (const std::string member : {"newPath", "newName"})
    EXPECT_NE(outcome.out.find("\"" + member + "\": \"caf\\\\u{e8}.xlsx\",\n"), std::string::npos) << outcome.out;
}

TEST_F(DiffCommand, PowerBiFilesOnEveryRoad) {
  const RunOptions here = in_dir();
  expect_run({"diff", "model_old.pbit", "model_new.pbit", "--format", "json"}, "model.json", 1, here);
  expect_run({"diff", "model_old.pbit", "model_new.pbit", "--format", "jsonl"}, "model.jsonl", 1, here);
  expect_run({"diff", "model_old.pbit", "model_new.pbit", "--format", "payload"}, "model.payload.json", 1, here);
  expect_run({"diff", "model_old.pbit", "model_new.pbit", "--format", "outcome"}, "model.outcome.json", 1, here);
  // No engine phases: the one Power BI phase is reported around the stream.
  const RunResult r =
      run_quorvane_with({"diff", "model_old.pbit", "model_new.pbit", "--format", "jsonl", "--progress"}, here);
  expect_file(r.out, "model.jsonl");
  EXPECT_EQ(r.err, "Progress: m_diff 0%\nProgress: m_diff 100%\n");
  EXPECT_EQ(r.code, 1);
  // The collecting road reports no progress for Power BI files.
  const RunResult text = run_quorvane_with({"diff", "model_old.pbit", "model_old.pbit", "--progress"}, here);
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.code, 0);
}

// On a terminal the bar is redrawn in place and the roads end its line before anything else is
// printed; the Power BI outcome road leaves standard error untouched.
TEST_F(DiffCommand, ProgressBarLineIsEndedOnATerminal) {
  RunOptions terminal = in_dir();
  terminal.stderr_terminal = true;
  const RunResult jsonl =
      run_quorvane_with({"diff", "model_old.pbit", "model_new.pbit", "--format", "jsonl", "--progress"}, terminal);
  EXPECT_EQ(jsonl.err,
            "\r        m_diff [------------------------]    0.0%"
            "\r        m_diff [########################]  100.0%\n");
  EXPECT_EQ(jsonl.code, 1);
  const RunResult text = run_quorvane_with({"diff", "model_old.pbit", "model_new.pbit", "--progress"}, terminal);
  EXPECT_EQ(text.err, "\n");
  // The Power BI outcome road draws nothing, so it has no line to end.
  const RunResult outcome = run_quorvane_with(
      {"diff", "model_old.pbit", "model_new.pbit", "--format", "outcome", "--progress"}, terminal);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.code, 1);
  const RunResult workbooks =
      run_quorvane_with(diff_args({"--progress", "--max-ops", "1", "--quiet"}, example(kOld), example(kNew)), terminal);
  EXPECT_TRUE(workbooks.err.starts_with("\r         parse [")) << workbooks.err;
  EXPECT_EQ(workbooks.code, 1);
  EXPECT_NE(workbooks.err.find("%\nWarning: "), std::string::npos) << workbooks.err;
}

// The stored cells of both workbooks, a sheet on both sides (same name ignoring case, same kind)
// once at its larger size.
TEST(DiffEstimate, CountsASheetOnBothSidesOnceAtItsLargerSize) {
  const auto sheet = [](std::string_view name, std::uint32_t cells, SheetKind kind = SheetKind::Worksheet) {
    Sheet s;
    {
      SessionBorrow borrow;
      s.name = borrow.pool().intern(name);
    }
    s.kind = kind;
    for (std::uint32_t i = 0; i < cells; ++i) s.grid.insert_cell(i, 0, Cell(std::nullopt, CellValue::number(i)));
    return s;
  };
  std::vector<Sheet> old_sheets, new_sheets;
  old_sheets.push_back(sheet("Data", 100));
  old_sheets.push_back(sheet("Summary", 10));
  new_sheets.push_back(sheet("DATA", 150));
  new_sheets.push_back(sheet("Other", 5));
  EXPECT_EQ(commands::estimate_cell_count(old_sheets, new_sheets), 165u);
  new_sheets.push_back(sheet("summary", 3, SheetKind::Chart));  // another kind is another sheet
  EXPECT_EQ(commands::estimate_cell_count(old_sheets, new_sheets), 168u);
  EXPECT_EQ(commands::estimate_cell_count({}, {}), 0u);
}

// Workbooks of 999,999 and 1,000,000 stored cells: the automatic switch to JSON Lines and the
// large outcome begin exactly at the threshold.
class LargeDiff : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/quorvane-large-XXXXXX";
    dir_ = new fs::path(mkdtemp(tmpl));
    write_file(path("below.xlsx"), make_zip(quorvane::testing::xlsx_parts({{"Data", rows(999999)}})));
    write_file(path("at.xlsx"), make_zip(quorvane::testing::xlsx_parts({{"Data", rows(1000000)}})));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  static std::string path(const std::string& name) { return (*dir_ / name).string(); }
  // 100,000 rows of 10 numbers, the last row cut short to make `cells`.
  static std::string rows(std::uint32_t cells) {
    std::string xml;
    xml.reserve(cells * 16u);
    for (std::uint32_t i = 0; i < cells; i += 10) {
      xml += "<row>";
      for (std::uint32_t c = i; c < std::min(cells, i + 10); ++c) xml += "<c><v>" + std::to_string(c) + "</v></c>";
      xml += "</row>";
    }
    return xml;
  }
  static fs::path* dir_;
};
fs::path* LargeDiff::dir_ = nullptr;

TEST_F(LargeDiff, JsonSwitchesToJsonLinesAtTheThreshold) {
  const RunResult below = run_quorvane({"diff", "--format", "json", path("below.xlsx"), path("below.xlsx")});
  EXPECT_EQ(below.code, 0);
  EXPECT_EQ(below.err, "");
  EXPECT_TRUE(below.out.starts_with("{\n  \"version\": \"1\",\n")) << below.out.substr(0, 100);

  const RunResult at = run_quorvane({"diff", "--format", "json", path("below.xlsx"), path("at.xlsx")});
  EXPECT_EQ(at.code, 1);
  EXPECT_EQ(at.err, "Warning: estimated 1000000 cells; switching to JSONL output. Use --force-json to keep JSON.\n");
  EXPECT_TRUE(at.out.starts_with("{\"kind\":\"Header\",\"version\":\"1\",")) << at.out.substr(0, 100);
  EXPECT_TRUE(
      at.out.ends_with("\n{\"kind\":\"CellEdited\",\"sheet\":1,\"addr\":\"J100000\",\"from\":{\"addr\":\"J100000\","
                       "\"value\":null,\"formula\":null},\"to\":{\"addr\":\"J100000\",\"value\":{\"Number\":"
                       "999999.0},\"formula\":null},\"formula_diff\":\"unchanged\"}\n"))
      << at.out.substr(at.out.size() - std::min<std::size_t>(at.out.size(), 300));

  const RunResult forced =
      run_quorvane({"diff", "--format", "json", "--force-json", path("below.xlsx"), path("at.xlsx")});
  EXPECT_EQ(forced.code, 1);
  EXPECT_EQ(forced.err, "");
  EXPECT_TRUE(forced.out.starts_with("{\n  \"version\": \"1\",\n"));
  // Only JSON switches.
  const RunResult text = run_quorvane({"diff", "--quiet", path("below.xlsx"), path("at.xlsx")});
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out, "---\nSummary:\n  Total changes: 1\n  Cell edits: 1\n  Status: complete\n");
}

// At the threshold the outcome only counts (mode "large", no payload), --force-json or not;
// --metrics-json plays no part on this road.
TEST_F(LargeDiff, OutcomeOfALargePairCountsWithoutAPayload) {
  for (const Args& extra : {Args{}, Args{"--force-json"}, Args{"--metrics-json", "m.json"}}) {
    Args args{"diff", "--format", "outcome", "--timeout", "5", "--fast", "large_old.xlsx", "large_new.xlsx"};
    args.insert(args.end(), extra.begin(), extra.end());
    fs::copy_file(path("below.xlsx"), path("large_old.xlsx"), fs::copy_options::overwrite_existing);
    fs::copy_file(path("at.xlsx"), path("large_new.xlsx"), fs::copy_options::overwrite_existing);
    expect_run(args, "large_outcome.json", 1, RunOptions{{}, testing::StdoutMode::File, dir_->string(), false});
  }
}

// The warning of real files whose DataMashup permission bindings are encrypted for their author.
const std::string kDpapiWarning =
    "Warning: [GWEAVE_DM_009] Permission bindings are DPAPI-encrypted and could not be validated on this platform; "
    "permissions have been defaulted to FirewallEnabled=true and WorkbookGroupType=null to match Excel fallback "
    "behavior.\n";

// Corpus files against copies changed in code, one whole output each.
class CorpusDiff : public ::testing::Test {
 protected:
  void SetUp() override {
    corpus_ = quorvane::testing::corpus_dir();
    if (!corpus_) GTEST_SKIP() << "corpus absent";
    char tmpl[] = "/tmp/quorvane-corpus-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // Copies the corpus file as `old_name` and writes the changed copy as `new_name`; false when the
  // file is absent or offers nothing to change that way.
  template <class Change>
  bool prepare(const std::string& file, const std::string& old_name, const std::string& new_name, Change change) {
    const fs::path source = *corpus_ / file;
    if (!fs::exists(source)) return false;
    auto parts = quorvane::testing::read_parts(source);
    if (!parts || !change(*parts)) return false;
    fs::copy_file(source, dir_ / old_name);
    write_file(dir_ / new_name, quorvane::testing::make_zip_mixed(*parts));
    return true;
  }
  RunOptions here() const { return RunOptions{{}, testing::StdoutMode::File, dir_.string(), false}; }

  std::optional<fs::path> corpus_;
  fs::path dir_;
};

// A corpus file copied as the old side and changed in code as the new side.
struct CorpusCopy {
  const char* file;
  const char* old_name;
  const char* new_name;
  bool (*change)(std::vector<quorvane::testing::ZipPart>&);
};
struct CorpusRun {
  Args args;
  const char* expected_file;
  std::string err;
};
struct CorpusCase {
  const char* what;
  std::vector<CorpusCopy> copies;
  std::vector<CorpusRun> runs;  // each exits with 1
};

template <auto Change>
bool changed(std::vector<quorvane::testing::ZipPart>& parts) {
  return Change(parts).has_value();
}

TEST_F(CorpusDiff, ChangedCopiesOfCorpusFiles) {
  using namespace quorvane::testing;
  const CorpusCase cases[] = {
      {"a workbook with a renamed query",
       {{"test_fixtures_simple.xlsx", "simple.xlsx", "simple_renamed.xlsx", &changed<rename_a_query>}},
       {{{"diff", "simple.xlsx", "simple_renamed.xlsx"}, "corpus_renamed_query.txt", kDpapiWarning},
        {{"diff", "--git-diff", "simple.xlsx", "simple_renamed.xlsx"}, "corpus_renamed_query.gitdiff", kDpapiWarning}}},
      {"a workbook with an edited cell, and one without a chart",
       {{"test-data_spreadsheet_WithThreeCharts.xlsx", "charts.xlsx", "charts_edited.xlsx", &changed<edit_a_cell>},
        {"test-data_spreadsheet_WithThreeCharts.xlsx", "charts_copy.xlsx", "charts_fewer.xlsx",
         &changed<remove_a_chart>}},
       {{{"diff", "-v", "charts.xlsx", "charts_edited.xlsx"}, "corpus_edited_cell.txt", ""},
        {{"diff", "--git-diff", "charts_copy.xlsx", "charts_fewer.xlsx"}, "corpus_removed_chart.gitdiff", ""},
        {{"diff", "--format", "jsonl", "charts.xlsx", "charts_edited.xlsx"}, "corpus_edited_cell.jsonl", ""}}},
      {"a Power BI template with a changed measure",
       {{"powerbi-service-samples_COVID-19_US_Tracking_Sample.pbit", "covid.pbit", "covid_measure.pbit",
         &changed<change_a_measure>}},
       {{{"diff", "covid.pbit", "covid_measure.pbit"}, "corpus_changed_measure.txt", kDpapiWarning},
        {{"diff", "--git-diff", "covid.pbit", "covid_measure.pbit"}, "corpus_changed_measure.gitdiff", kDpapiWarning}}},
  };
  int ran = 0;
  for (const CorpusCase& c : cases) {
    SCOPED_TRACE(c.what);
    const bool prepared = std::all_of(c.copies.begin(), c.copies.end(), [&](const CorpusCopy& copy) {
      return prepare(copy.file, copy.old_name, copy.new_name, copy.change);
    });
    if (!prepared) continue;  // the file is absent or offers nothing to change
    ++ran;
    for (const CorpusRun& r : c.runs) expect_run(r.args, r.expected_file, 1, here(), r.err);
  }
  if (ran == 0) GTEST_SKIP() << "none of the files is in the corpus";
}

// Compared with itself: no operation, but the warning makes the result incomplete, after the stream.
// The comparison ran to its end, so the text report finds no differences rather than saying it stopped.
TEST_F(CorpusDiff, AWarningAloneMakesAResultIncomplete) {
  if (!prepare("test_fixtures_simple.xlsx", "simple.xlsx", "simple_renamed.xlsx",
               [](auto& parts) { return quorvane::testing::rename_a_query(parts).has_value(); }))
    GTEST_SKIP() << "file absent";
  const RunResult self = run_quorvane_with({"diff", "--format", "jsonl", "simple.xlsx", "simple.xlsx"}, here());
  EXPECT_EQ(std::count(self.out.begin(), self.out.end(), '\n'), 1);
  EXPECT_EQ(self.err, kDpapiWarning);
  EXPECT_EQ(self.code, 1);

  const RunResult text = run_quorvane_with({"diff", "simple.xlsx", "simple.xlsx"}, here());
  EXPECT_EQ(text.out,
            "Comparing: simple.xlsx -> simple.xlsx\n\nNo differences found.\n---\nSummary:\n  Total changes: 0\n"
            "  Status: INCOMPLETE (some changes may be missing)\n  " +
                kDpapiWarning);
  EXPECT_EQ(text.err, kDpapiWarning);
  EXPECT_EQ(text.code, 1);
}

}  // namespace
}  // namespace quorvane::cli
