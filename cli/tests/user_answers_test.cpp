// What a user reads, as the built binary answers: one row per case, with the exit code, a line
// that must stand in its output (standard output or standard error) and a line that must not,
// on inputs built in code. Then the README's example commands, run as written: every line the
// README shows must be a line the program prints, in the same order.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "cli/tests/run_binary.hpp"
#include "core/tests/support/package_fixtures.hpp"
#include "core/tests/support/paths.hpp"
#include "core/tests/support/vba_fixture.hpp"
#include "core/tests/support/xlsx_fixture.hpp"
#include "core/tests/support/zip_writer.hpp"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::make_zip;
using quorvane::testing::sheet_data_of_rows;
using quorvane::testing::write_file;
using quorvane::testing::xlsx_parts;
using testing::RunOptions;
using testing::RunResult;
using testing::StdoutMode;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string table(const std::vector<std::string>& rows) {
  return make_zip(xlsx_parts({{"Orders", sheet_data_of_rows(rows)}}));
}

class UserAnswers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/quorvane-answers-XXXXXX";
    dir_ = new fs::path(mkdtemp(tmpl));
    const fs::path examples = quorvane::testing::source_dir() / "examples";
    fs::copy_file(examples / "sales_old.xlsx", *dir_ / "old.xlsx");
    fs::copy_file(examples / "sales_new.xlsx", *dir_ / "new.xlsx");

    // A formula rewritten to another one of the same value, stored with its computed value; and
    // one whose range shrank, and with it its value.
    const auto calc = [](const std::string& formula, const std::string& value) {
      return make_zip(xlsx_parts({{"Calc",
                                   "<row r=\"1\"><c r=\"A1\"><v>60</v></c><c r=\"B1\"><v>40</v></c><c r=\"C1\">"
                                   "<f>" +
                                       formula + "</f><v>" + value + "</v></c></row>"}}));
    };
    write_file(*dir_ / "calc_old.xlsx", calc("SUM(A1:B1)", "100"));
    write_file(*dir_ / "calc_new.xlsx", calc("A1+B1", "100"));
    write_file(*dir_ / "shrunk.xlsx", calc("SUM(A1:A1)", "60"));

    // VBA modules alone changed: two edited, one removed, one added.
    const auto with_vba = [](const std::vector<quorvane::testing::VbaFixtureModule>& modules) {
      quorvane::testing::PartList parts = xlsx_parts({{"Data", sheet_data_of_rows({"1"})}});
      quorvane::testing::set_part(parts, "xl/vbaProject.bin", quorvane::testing::make_vba_project(modules));
      return make_zip(parts);
    };
    write_file(*dir_ / "macros_old.xlsm", with_vba({{"Mod1", true, "Sub A()\r\nEnd Sub\r\n"},
                                                    {"Mod2", true, "Sub B()\r\nEnd Sub\r\n"},
                                                    {"Mod3", true, "Sub C()\r\nEnd Sub\r\n"}}));
    write_file(*dir_ / "macros_new.xlsm", with_vba({{"Mod1", true, "Sub A()\r\nBeep\r\nEnd Sub\r\n"},
                                                    {"Mod2", true, "Sub B()\r\nBeep\r\nEnd Sub\r\n"},
                                                    {"Mod4", true, "Sub D()\r\nEnd Sub\r\n"}}));

    // A binary workbook under its own extension.
    quorvane::testing::PartList xlsb = xlsx_parts({{"Data", ""}});
    quorvane::testing::remove_part(xlsb, "xl/workbook.xml");
    quorvane::testing::set_part(xlsb, "xl/workbook.bin", "binary");
    write_file(*dir_ / "book.xlsb", make_zip(xlsb));
    // More entries than a package may hold.
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 10001; ++i) many.emplace_back(std::to_string(i) + ".p", "");
    write_file(*dir_ / "many.xlsx", make_zip(many, quorvane::testing::ZipMethod::Stored));
    // A Power BI file whose permission bindings are saved encrypted, which cannot be checked here.
    std::string mashup = quorvane::testing::make_data_mashup("section Section1;\nshared Sales = 1;\n", {{"Sales", false, false, {}}});
    mashup.replace(mashup.size() - 4, 4, std::string("\x06\0\0\0sealed", 10));
    write_file(*dir_ / "sealed.pbix", make_zip({{"DataMashup", mashup}}));

    // A sheet added whose name holds double quotes.
    write_file(*dir_ / "quoted_old.xlsx", make_zip(xlsx_parts({{"Data", sheet_data_of_rows({"1"})}})));
    write_file(*dir_ / "quoted_new.xlsx",
               make_zip(xlsx_parts({{"Data", sheet_data_of_rows({"1"})}, {"O'Brien's &quot;data&quot;", ""}})));

    // Files that are no ZIP archive: empty, an OLE compound file (as a password-protected
    // workbook is), text, and a ZIP archive cut short.
    write_file(*dir_ / "empty.xlsx", "");
    write_file(*dir_ / "locked.xlsx", std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + std::string(504, '\0'));
    write_file(*dir_ / "notes.xlsx", "Region,Units\nNorth,10\n");
    write_file(*dir_ / "cut.xlsx", table({"ID|Name", "1|apple"}).substr(0, 100));
    // Files of a kind that is not read.
    write_file(*dir_ / "old.csv", "Region,Units\nNorth,10\n");
    write_file(*dir_ / "book.xls", "");

    // Keyed tables: the key column's header renamed with a column inserted before it, the key
    // column moved under its header, and a table without a header whose rows were re-ordered.
    write_file(*dir_ / "keys.xlsx", table({"ID|Name|Qty", "1|apple|5", "2|pear|6", "3|plum|7"}));
    write_file(*dir_ / "keys_renamed.xlsx", table({"Region|Code|Name|Qty", "N|1|apple|5", "S|2|pear|6", "N|3|plum|7"}));
    write_file(*dir_ / "keys_moved.xlsx", table({"Region|ID|Name|Qty", "N|1|apple|5", "S|2|pear|6", "N|3|plum|7"}));
    write_file(*dir_ / "plain.xlsx", table({"1|5", "2|6", "3|7"}));
    write_file(*dir_ / "plain_sorted.xlsx", table({"3|7", "1|5", "2|6"}));

    // The keyed table with column B widened and row 3 hidden: layout, which is not read.
    std::string rows = sheet_data_of_rows({"ID|Name|Qty", "1|apple|5", "2|pear|6", "3|plum|7"});
    const std::string row3 = "<row r=\"3\">";
    rows.replace(rows.find(row3), row3.size(), "<row r=\"3\" hidden=\"1\">");
    quorvane::testing::PartList layout = xlsx_parts({{"Orders", ""}});
    quorvane::testing::set_part(layout, "xl/worksheets/sheet1.xml",
                                "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><cols>"
                                "<col min=\"2\" max=\"2\" width=\"30\" customWidth=\"1\"/></cols><sheetData>" +
                                    rows + "</sheetData></worksheet>");
    write_file(*dir_ / "keys_layout.xlsx", make_zip(layout));

    // Project folders: empty, one holding only the JSON files of a saved report, one with a
    // model document.
    fs::create_directories(*dir_ / "empty_project");
    fs::create_directories(*dir_ / "json_project/Sales.Report/definition/pages/p1");
    write_file(*dir_ / "json_project/Sales.Report/report.json", "{}");
    write_file(*dir_ / "json_project/Sales.Report/definition/pages/p1/page.json", "{}");
    fs::create_directories(*dir_ / "model_project");
    write_file(*dir_ / "model_project/Sales.tmdl", "table Sales\n");
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  static fs::path* dir_;
};
fs::path* UserAnswers::dir_ = nullptr;

struct Case {
  const char* what;
  std::vector<std::string> args;  // run in the fixtures' folder
  int code;
  std::string must;      // a whole line of standard output or standard error
  std::string must_not;  // a line that must not be printed; empty: none checked
  StdoutMode stdout_mode = StdoutMode::File;
};

TEST_F(UserAnswers, OneRowPerCase) {
  const std::string ctr003 =
      "[GWEAVE_CTR_003] not a ZIP container. Suggestion: verify the input is a ZIP-based .xlsx file.";
  const std::string kinds =
      "an input's kind is told by its extension: .xlsx, .xlsm, .xltx or .xltm for a workbook, .pbix or .pbit for a "
      "Power BI file";
  const Case cases[] = {
      // A formula changed under a value that stayed.
      {"formula edit, text",
       {"diff", "calc_old.xlsx", "calc_new.xlsx"},
       1,
       "  Cell C1: =SUM(A1:B1) → =A1+B1 (value 100)",
       "  Cell C1: 100 → 100"},
      {"formula edit, unified diff",
       {"diff", "--git-diff", "calc_old.xlsx", "calc_new.xlsx"},
       1,
       "- Cell C1: =SUM(A1:B1) (value 100)",
       "- Cell C1: 100"},
      {"formula edit, verbose adds its lines",
       {"diff", "-v", "calc_old.xlsx", "calc_new.xlsx"},
       1,
       "    new formula: =A1+B1",
       "  Cell C1: 100 → 100"},
      // A formula edit that changed the value: the unified diff shows the formulas with -v.
      {"formula and value edit, unified diff",
       {"diff", "--git-diff", "calc_old.xlsx", "shrunk.xlsx"},
       1,
       "- Cell C1: 100",
       "- Cell C1: =SUM(A1:B1) (value 100)"},
      {"formula and value edit, unified diff with -v",
       {"diff", "--git-diff", "-v", "calc_old.xlsx", "shrunk.xlsx"},
       1,
       "+ Cell C1: =SUM(A1:A1) (value 60)",
       "+ Cell C1: 60"},
      {"formula and value edit, -v before the command",
       {"-v", "diff", "--git-diff", "calc_old.xlsx", "shrunk.xlsx"},
       1,
       "- Cell C1: =SUM(A1:B1) (value 100)",
       "- Cell C1: 100"},
      {"formula edit without stored values",
       {"diff", "old.xlsx", "new.xlsx"},
       1,
       "  Cell B7: =SUM(B2:B5) → =SUM(B2:B6) (value <empty>)",
       "  Cell B7: <empty> → <empty>"},
      {"a formula the spreadsheet rewrote for a row inserted is no edit",
       {"diff", "old.xlsx", "new.xlsx"},
       1,
       "  Row 6: ADDED",
       "  Cell E4: =B6*TaxRate → =B7*TaxRate (value <empty>)"},
      {"a value edit stays a value edit",
       {"diff", "old.xlsx", "new.xlsx"},
       1,
       "  Cell C9: 21 → 42",
       "  Cell C9: 21 → 42 (value 42)"},

      // What a file that is no ZIP archive is.
      {"password-protected workbook",
       {"diff", "locked.xlsx", "new.xlsx"},
       2,
       "Hint: the file is an OLE compound file (it begins D0 CF 11 E0), not a ZIP package: a password-protected "
       "workbook, or a legacy .xls workbook under another extension; save it as .xlsx without a password and compare "
       "that copy",
       ""},
      {"the coded line stays",
       {"diff", "locked.xlsx", "new.xlsx"},
       2,
       "Error: Failed to parse old workbook: locked.xlsx: " + ctr003,
       ""},
      {"empty workbook", {"diff", "old.xlsx", "empty.xlsx"}, 2, "Hint: the file is empty (0 bytes)", ""},
      {"text file",
       {"info", "notes.xlsx"},
       2,
       "Hint: the file is neither a ZIP package nor an OLE compound file (a password-protected or .xls workbook): it "
       "may be a text file, or another format under a workbook's extension",
       ""},
      // The first line says what the file is; no hint is needed.
      {"damaged ZIP archive",
       {"diff", "cut.xlsx", "new.xlsx"},
       2,
       "Error: Failed to parse old workbook: cut.xlsx: [GWEAVE_CTR_003] damaged ZIP container: the file begins as a "
       "ZIP archive but cannot be read as one. Suggestion: it may be cut short (an unfinished download or copy); copy "
       "or download it again.",
       "Error: Failed to parse old workbook: cut.xlsx: " + ctr003},
      {"binary workbook",
       {"diff", "book.xlsb", "new.xlsx"},
       2,
       "Error: Failed to parse old workbook: book.xlsb: [GWEAVE_PKG_009] unsupported format: XLSB detected "
       "(xl/workbook.bin present): a binary workbook, which is not read. Suggestion: open it in Excel, save it as "
       ".xlsx (or .xlsm to keep its macros) and compare that copy.",
       ""},
      {"a possible ZIP bomb: the limits are fixed",
       {"diff", "old.xlsx", "many.xlsx"},
       2,
       "Error: Failed to parse new workbook: many.xlsx: [GWEAVE_CTR_005] archive has too many entries: 10001 (limit: "
       "10000). Suggestion: the file may be a ZIP bomb; the limits are fixed, so a genuine file this large cannot be "
       "compared (split its data into smaller files).",
       ""},

      // Standard output closed by its reader, or from the start.
      {"text to a reader that left",
       {"diff", "old.xlsx", "new.xlsx"},
       1,
       "",
       "Error: failed to write to standard output: Broken pipe",
       StdoutMode::BrokenPipe},
      {"JSON Lines to a reader that left",
       {"diff", "--format", "jsonl", "old.xlsx", "new.xlsx"},
       1,
       "",
       "Error: Streaming diff failed: [GWEAVE_DIFF_002] sink error: Broken pipe. Suggestion: check the output "
       "destination and retry.",
       StdoutMode::BrokenPipe},
      {"database JSON Lines to a reader that left",
       {"diff", "--database", "--keys", "A", "--format", "jsonl", "keys.xlsx", "keys.xlsx"},
       1,
       "",
       "Error: failed to write to standard output: Broken pipe",
       StdoutMode::BrokenPipe},
      {"info to a reader that left",
       {"info", "old.xlsx"},
       0,
       "",
       "Error: failed to write to standard output: Broken pipe",
       StdoutMode::BrokenPipe},
      {"pbip diff to a reader that left",
       {"pbip", "diff", "model_project", "model_project"},
       0,
       "",
       "Error: failed to write to standard output: Broken pipe",
       StdoutMode::BrokenPipe},
      {"standard output closed from the start",
       {"diff", "old.xlsx", "new.xlsx"},
       2,
       "Error: standard output is closed",
       "",
       StdoutMode::Closed},

      // Messages that say what to do.
      {"--max-ops says which operations it counts",
       {"diff", "--help"},
       0,
       "  --max-ops COUNT             Stop comparing the sheets once COUNT operations on them (sheets, rows, "
       "columns, moves, cells) are reported (INCOMPLETE, exit 1); names, charts, VBA modules and queries are not "
       "counted and come on top; a data model stops at COUNT changes of its own",
       ""},
      {"--metrics-json",
       {"diff", "old.xlsx", "new.xlsx", "--metrics-json", "m.json"},
       2,
       "Error: --metrics-json is not available in this build: it collects no performance metrics, and no file was "
       "written",
       "Error: --metrics-json requires quorvane to be built with --features perf-metrics"},
      {"misspelt command",
       {"dif", "old.xlsx", "new.xlsx"},
       2,
       "error: unrecognized subcommand 'dif'; the subcommands are diff, info, pbip, help",
       "error: The following arguments were not expected: new.xlsx old.xlsx dif"},
      {"misspelt pbip command",
       {"pbip", "-v", "normalise", "x.tmdl"},
       2,
       "error: unrecognized subcommand 'normalise'; the subcommands are normalize, diff, help",
       ""},
      {".csv input", {"diff", "old.csv", "new.csv"}, 2, "Hint: " + kinds, ""},
      {".xls input",
       {"diff", "book.xls", "new.xlsx"},
       2,
       "Hint: book.xls is a legacy .xls workbook, which quorvane does not read: save it as .xlsx; " + kinds,
       ""},

      // The summary: a line for every kind of change, and why a result is incomplete.
      {"names and charts have lines", {"diff", "--quiet", "old.xlsx", "new.xlsx"}, 1, "  Named range changes: 1", ""},
      {"VBA modules alone",
       {"diff", "--quiet", "macros_old.xlsm", "macros_new.xlsm"},
       1,
       "  VBA module changes: 4",
       ""},
      {"an incomplete Power BI comparison says why in the report",
       {"diff", "sealed.pbix", "sealed.pbix"},
       1,
       "  Warning: [GWEAVE_DM_009] Permission bindings are DPAPI-encrypted and could not be validated on this "
       "platform; permissions have been defaulted to FirewallEnabled=true and WorkbookGroupType=null to match Excel "
       "fallback behavior.",
       ""},

      // Layout that is not read, changed alone.
      {"a column widened and a row hidden",
       {"diff", "keys.xlsx", "keys_layout.xlsx"},
       0,
       "No differences found.",
       "  Status: INCOMPLETE (some changes may be missing)"},

      // Project folders without documents, and operands that are no folders.
      {"no documents on either side",
       {"pbip", "diff", "empty_project", "empty_project"},
       0,
       "Warning: no project documents (.pbir, .tmdl) found in empty_project",
       ""},
      {"report JSON files that are not compared",
       {"pbip", "diff", "json_project", "model_project"},
       0,
       "Warning: no project documents (.pbir, .tmdl) found in json_project; its report.json and the JSON files "
       "under definition/ are not compared",
       ""},
      {"a folder with documents",
       {"pbip", "diff", "json_project", "model_project"},
       0,
       "- Sales.tmdl (tmdl, added)",
       "Warning: no project documents (.pbir, .tmdl) found in model_project"},
      {"a file given for a folder",
       {"pbip", "diff", "model_project", "old.xlsx"},
       2,
       "Hint: NEW old.xlsx is a file",
       ""},

      // Key columns of database mode that NEW holds elsewhere.
      {"key header renamed, column inserted before it",
       {"diff", "--database", "--keys", "A", "keys.xlsx", "keys_renamed.xlsx"},
       1,
       "Warning: key column A is headed \"ID\" in OLD but \"Region\" in NEW, and NEW's rows are keyed by that column",
       ""},
      {"key column moved under its header",
       {"diff", "--database", "--keys", "A", "keys.xlsx", "keys_moved.xlsx"},
       1,
       "Warning: key column A (\"ID\") of OLD is column B in NEW, found by its header",
       ""},
      {"a table without a header, re-ordered",
       {"diff", "--database", "--keys", "A", "plain.xlsx", "plain_sorted.xlsx"},
       0,
       "No differences found.",
       "Warning: key column A is headed 1 in OLD but 3 in NEW, and NEW's rows are keyed by that column"},

      // Sheet names holding double quotes.
      {"quoted sheet name, text",
       {"diff", "quoted_old.xlsx", "quoted_new.xlsx"},
       1,
       R"(  Sheet "O'Brien's \"data\"": ADDED)",
       R"(  Sheet "O'Brien's "data"": ADDED)"},
      {"quoted sheet name, unified diff",
       {"diff", "--git-diff", "quoted_old.xlsx", "quoted_new.xlsx"},
       1,
       R"(@@ Sheet "O'Brien's \"data\"" @@)",
       R"(@@ Sheet "O'Brien's "data"" @@)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions options;
    options.cwd = dir_->string();
    options.stdout_mode = c.stdout_mode;
    const RunResult r = testing::run_quorvane_with(c.args, options);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    const std::vector<std::string> err = lines_of(r.err);
    lines.insert(lines.end(), err.begin(), err.end());
    if (!c.must.empty()) {
      EXPECT_TRUE(has_line(lines, c.must)) << r.out << r.err;
    } else {
      EXPECT_EQ(r.err, "");  // a reader that left: nothing said
    }
    if (!c.must_not.empty()) {
      EXPECT_FALSE(has_line(lines, c.must_not)) << r.out << r.err;
    }
  }
}

// The README's example commands ("    $ build/release/quorvane ...") and the lines under them,
// "..." standing for lines left out.
TEST(ReadmeExamples, ShowWhatTheProgramPrints) {
  const fs::path source = quorvane::testing::source_dir();
  std::ifstream in(source / "README.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::vector<std::string> readme = lines_of(text.str());
  const std::string prompt = "    $ build/release/quorvane ";
  int examples = 0;
  for (std::size_t i = 0; i < readme.size(); ++i) {
    if (!readme[i].starts_with(prompt)) continue;
    ++examples;
    std::vector<std::string> args;
    std::istringstream words(readme[i].substr(prompt.size()));
    for (std::string w; words >> w;) args.push_back(w);
    RunOptions options;
    options.cwd = source.string();
    const RunResult r = testing::run_quorvane_with(args, options);
    const std::vector<std::string> printed = lines_of(r.out);
    std::size_t at = 0;
    for (std::size_t j = i + 1; j < readme.size() && readme[j].starts_with("    "); ++j) {
      const std::string shown = readme[j].substr(4);
      if (shown == "...") continue;
      while (at < printed.size() && printed[at] != shown) ++at;
      EXPECT_LT(at, printed.size()) << readme[i] << ": not printed (in this order): " << shown << "\n" << r.out;
      if (at == printed.size()) break;
      ++at;
    }
  }
  EXPECT_GE(examples, 2);
}

}  // namespace
}  // namespace quorvane::cli
