/*
 * Runs the built program's info command through run_quorvane on package files made once per suite,
 * checking standard output, standard error and the exit code. SetUpTestSuite writes workbooks,
 * Power BI files, a folder and broken inputs into a fresh /tmp directory, which TearDownTestSuite
 * deletes. path joins a file name to that directory and needs SetUpTestSuite to have run. A
 * listing exits 0 with nothing on standard error, and a failing input exits 2 with an error chain
 * starting "Error: ".
 */
#include <filesystem>
#include <gtest/gtest.h>

#include "cli/tests/run_binary.hpp"
#include "core/tests/support/package_fixtures.hpp"
#include "core/tests/support/paths.hpp"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::make_data_mashup;
using quorvane::testing::make_zip;
using quorvane::testing::make_zip_mixed;
using quorvane::testing::workbook_parts;
using quorvane::testing::workbook_parts_with_mashup;
using quorvane::testing::write_file;
using testing::run_quorvane;

class InfoCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the XXXXXX in place, so the template has to be a writable array; dir_ keeps
    // the directory for every test of the suite.
    char tmpl[] = "/tmp/quorvane-info-XXXXXX";
    dir_ = new fs::path(mkdtemp(tmpl));
    // Defines B before A. The metadata gives B a sheet and model load in group Finance, and gives
    // A neither, with no group. QueryListings expects A, as [connection-only] [group=(none)], to
    // be listed before B, as [sheet,model] [group=Finance], each prefixed Section1/.
    const std::string queries = make_data_mashup("section Section1;\nshared B = 1;\nshared A = 2;\n",
                                                 {{"B", true, true, "Finance"}, {"A", false, false, ""}});
    write_file(path("book.xlsx"), make_zip_mixed(workbook_parts({"Data", "Summary"})));
    write_file(path("queries.xlsx"), make_zip_mixed(workbook_parts_with_mashup({"Data"}, queries)));
    // A mashup with no section header, which info --queries reports inside the listing while still
    // exiting 0.
    write_file(path("headless.xlsx"),
               make_zip_mixed(workbook_parts_with_mashup({"Data"}, make_data_mashup("shared A = 1;\n", {}))));
    // A schema with no tables and no DataMashup still lists, while layout_only.pbix, lacking a
    // DataModelSchema too, fails with GWEAVE_PKG_010.
    write_file(path("report.pbix"),
               make_zip({{"DataModelSchema", R"({"model":{"tables":[]}})"}, {"Report/Layout", "{}"}}));
    write_file(path("queries.pbit"), make_zip({{"DataMashup", queries}}));
    write_file(path("notes.txt"), "hello");
    write_file(path("README"), "hello");
    write_file(path("text.xlsx"), "just some text");
    write_file(path("workbook.pbix"), make_zip_mixed(workbook_parts({"Data"})));
    write_file(path("layout_only.pbix"), make_zip({{"Report/Layout", "{}"}}));
    write_file(path("bad_schema.pbit"), make_zip({{"DataModelSchema", "{\"model\":"}}));
    write_file(path("bad_mashup.pbix"), make_zip({{"DataMashup", "short"}}));
    // Expected to fail as GWEAVE_CTR_004, missing [Content_Types].xml, and not as CTR_003 like
    // text that is no ZIP.
    write_file(path("empty.xlsx"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    std::vector<std::pair<std::string, std::string>> many;
    // 10001 empty stored entries, one over the limit of 10000 that the CTR_005 error states.
    for (int i = 0; i < 10001; ++i) many.emplace_back(std::to_string(i) + ".p", "");
    write_file(path("many.xlsx"), make_zip(many, quorvane::testing::ZipMethod::Stored));
    // Declares 100 bytes for its workbook part but inflates to far more.
    std::vector<quorvane::testing::ZipPart> bomb_parts = workbook_parts({"Data"});
    // Appends 4 << 20 = 4194304 spaces to the third part; the declared size of xl/workbook.xml is
    // then patched to 100, so reading it fails as inflating to more than declared.
    bomb_parts[2].bytes += std::string(4 << 20, ' ');
    std::string bomb = make_zip_mixed(bomb_parts);
    quorvane::testing::patch_declared_size(bomb, "xl/workbook.xml", 100);
    write_file(path("bomb.xlsx"), bomb);
    // A directory with a workbook extension, reported as a folder along with a hint that it is no
    // Power BI project folder either.
    fs::create_directory(path("folder.xlsx"));
    // Valid packages written unusually: parts named in another case, the spreadsheet namespace
    // bound to a prefix, cells and rows without addresses.
    write_file(
        path("unusual.xlsx"),
        make_zip({{"[content_types].xml", "<Types/>"},
                  {"XL/Workbook.xml",
                   "<x:workbook xmlns:x=\"main\" xmlns:r=\"r\"><x:sheets><x:sheet name=\"Data\" sheetId=\"1\" "
                   "r:id=\"rId1\"/><x:sheet name=\"More\" sheetId=\"2\" r:id=\"rId2\"/></x:sheets></x:workbook>"},
                  {"xl/_rels/Workbook.xml.rels",
                   "<Relationships><Relationship Id=\"rId1\" Type=\"http://x/worksheet\" Target=\"worksheets/"
                   "sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"http://x/worksheet\" Target=\"worksheets/"
                   "sheet2.xml\"/></Relationships>"},
                  {"xl/sharedStrings.xml", "<x:sst xmlns:x=\"main\"><x:si><x:t>a</x:t></x:si></x:sst>"},
                  {"xl/Worksheets/Sheet1.xml",
                   "<x:worksheet xmlns:x=\"main\"><x:sheetData><x:row><x:c t=\"s\"><x:v>0</x:v></x:c></x:row>"
                   "</x:sheetData></x:worksheet>"},
                  {"xl/worksheets/sheet2.xml",
                   "<worksheet><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>"}}));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  static std::string path(const std::string& name) { return (*dir_ / name).string(); }

  static fs::path* dir_;
};
// Null until SetUpTestSuite runs.
fs::path* InfoCommand::dir_ = nullptr;

// --queries adds a blank line and "Power Query: none" for a workbook without queries; without the
// flag no query section is printed.
TEST_F(InfoCommand, WorkbookListing) {
  const auto r = run_quorvane({"info", path("book.xlsx")});
  EXPECT_EQ(r.out, "Workbook: book.xlsx\nSheets: 2\n- Data (worksheet)\n- Summary (worksheet)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  const auto q = run_quorvane({"info", "--queries", path("book.xlsx")});
  EXPECT_EQ(q.out, "Workbook: book.xlsx\nSheets: 2\n- Data (worksheet)\n- Summary (worksheet)\n\nPower Query: none\n");
  EXPECT_EQ(q.code, 0);
}

TEST_F(InfoCommand, UnusuallyWrittenWorkbookListsItsSheets) {
  const auto r = run_quorvane({"info", path("unusual.xlsx")});
  EXPECT_EQ(r.out, "Workbook: unusual.xlsx\nSheets: 2\n- Data (worksheet)\n- More (worksheet)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
}

// --queries is accepted after the path too. A .pbit with the same mashup prints only its PBIX/PBIT
// line and the query block, with no sheets, and a headless mashup puts its parse error in the
// Top-level line.
TEST_F(InfoCommand, QueryListings) {
  const std::string query_block =
      "\nPower Query:\n"
      "  Top-level: 2\n"
      "  - Section1/A  [connection-only]  [group=(none)]\n"
      "  - Section1/B  [sheet,model]  [group=Finance]\n"
      "  Embedded: 0\n";
  EXPECT_EQ(run_quorvane({"info", path("queries.xlsx"), "--queries"}).out,
            "Workbook: queries.xlsx\nSheets: 1\n- Data (worksheet)\n" + query_block);
  EXPECT_EQ(run_quorvane({"info", path("queries.xlsx")}).out,
            "Workbook: queries.xlsx\nSheets: 1\n- Data (worksheet)\n");
  EXPECT_EQ(run_quorvane({"info", path("queries.pbit"), "--queries"}).out, "PBIX/PBIT: queries.pbit\n" + query_block);
  EXPECT_EQ(run_quorvane({"info", path("report.pbix"), "--queries"}).out,
            "PBIX/PBIT: report.pbix\n\nPower Query: none\n");
  EXPECT_EQ(run_quorvane({"info", path("report.pbix")}).out, "PBIX/PBIT: report.pbix\n");
  const auto headless = run_quorvane({"info", path("headless.xlsx"), "--queries"});
  EXPECT_EQ(headless.out,
            "Workbook: headless.xlsx\nSheets: 1\n- Data (worksheet)\n\nPower Query:\n"
            "  Top-level: error parsing queries: missing section header\n  Embedded: 0\n");
  EXPECT_EQ(headless.code, 0);
}

TEST_F(InfoCommand, OpenTimingLine) {
  const auto r = run_quorvane({"info", path("book.xlsx")}, {{"GRIDWEAVE_PROFILE_OPEN", "True"}});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("PERF_OPEN_PACKAGE total_ms="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" parse_time_ms=0 sheets=2 has_data_mashup=false vba_modules=0\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("Workbook: book.xlsx\nSheets: 2\n- Data (worksheet)\n- Summary (worksheet)\n"));
  const auto pbix = run_quorvane({"info", path("report.pbix")}, {{"GRIDWEAVE_PROFILE_OPEN", "1"}});
  EXPECT_EQ(pbix.out, "PBIX/PBIT: report.pbix\n");
  const auto off = run_quorvane({"info", path("book.xlsx")}, {{"GRIDWEAVE_PROFILE_OPEN", "yes"}});
  EXPECT_EQ(off.out.find("PERF_"), std::string::npos);
}

// Every way an input fails: the error line on standard error, nothing on standard output, exit 2.
TEST_F(InfoCommand, FailuresGiveTheirErrorChain) {
  struct Case {
    std::string file;
    std::string error_prefix;  // the whole line starts with "Error: " + this
  };
  const std::string ctr003 =
      "[GWEAVE_CTR_003] not a ZIP container. Suggestion: verify the input is a ZIP-based .xlsx file.";
  const std::string ctr004 =
      "[GWEAVE_CTR_004] not an OPC package (missing [Content_Types].xml). Suggestion: verify the "
      "file is a valid .xlsx workbook.";
  // Only a prefix of each error line is matched, and the final line feed is checked on its own.
  // dir/notes has no extension and does not exist, and it fails as a missing file rather than as
  // an unsupported extension.
  const Case cases[] = {
      {"notes.txt", "Unsupported input extension: " + path("notes.txt") + "\n"},
      {"README", "Unsupported input extension: " + path("README") + "\n"},
      // Missing, whatever its name.
      {"dir/notes", "Failed to open input file: dir/notes: No such file or directory (os error 2)\n"},
      {"missing.xlsx",
       "Failed to open input file: " + path("missing.xlsx") + ": No such file or directory (os error 2)\n"},
      {"folder.xlsx", path("folder.xlsx") + " is a folder, not a workbook or a Power BI file\nHint: " +
                          path("folder.xlsx") + " is no Power BI project folder either"},
      {"text.xlsx", "Failed to parse input workbook: " + path("text.xlsx") + ": " + ctr003 + "\n"},
      {"empty.xlsx", "Failed to parse input workbook: " + path("empty.xlsx") + ": " + ctr004 + "\n"},
      {"many.xlsx", "Failed to parse input workbook: " + path("many.xlsx") +
                        ": [GWEAVE_CTR_005] archive has too many entries: 10001 (limit: 10000)."},
      {"bomb.xlsx", "Failed to parse input workbook: " + path("bomb.xlsx") +
                        ": [GWEAVE_PKG_008] failed to read part 'xl/workbook.xml': [GWEAVE_CTR_002] failed to read ZIP "
                        "entry 'xl/workbook.xml': data inflates to more bytes than declared."},
      {"workbook.pbix", "Failed to parse input PBIX/PBIT: " + path("workbook.pbix") +
                            ": [GWEAVE_PKG_009] unsupported format: missing DataMashup at ZIP root."},
      {"layout_only.pbix", "Failed to parse input PBIX/PBIT: " + path("layout_only.pbix") +
                               ": [GWEAVE_PKG_010] PBIX/PBIT does not contain DataMashup.\nSuggestion:"},
      {"bad_schema.pbit", "Failed to parse input PBIX/PBIT: " + path("bad_schema.pbit") +
                              ": [GWEAVE_PKG_009] unsupported format: DataModelSchema JSON parse error: EOF while "
                              "parsing a value at line 1 column 9."},
      {"bad_mashup.pbix",
       "Failed to parse input PBIX/PBIT: " + path("bad_mashup.pbix") + ": [GWEAVE_DM_003] invalid framing structure."},
  };
  for (const Case& c : cases) {
    // dir/notes is passed as a relative path and shows up that way in its message; every other
    // name lies in the suite directory.
    const std::string arg = c.file.starts_with("dir/") ? c.file : path(c.file);
    const auto r = run_quorvane({"info", arg});
    EXPECT_EQ(r.code, 2) << c.file;
    EXPECT_EQ(r.out, "") << c.file;
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error_prefix)) << c.file << "\n" << r.err;
    EXPECT_TRUE(r.err.ends_with("\n")) << c.file;
  }
}

// Real files: every corpus workbook and Power BI file either lists or fails with a coded error.
TEST_F(InfoCommand, CorpusFilesListOrFailWithCodedError) {
  const auto corpus = quorvane::testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  int listed = 0;
  for (const auto& entry : fs::directory_iterator(*corpus)) {
    const std::string name = entry.path().filename().string();
    // Every other entry is run with --queries.
    if (name == "README.md") continue;
    const auto r = run_quorvane({"info", "--queries", entry.path().string()});
    if (r.code == 0) {
      ++listed;
      EXPECT_TRUE(r.out.starts_with("Workbook: " + name + "\n") || r.out.starts_with("PBIX/PBIT: " + name + "\n"))
          << r.out;
      EXPECT_EQ(r.err, "") << name;
    } else {
      EXPECT_EQ(r.code, 2) << name << "\n" << r.err;
      EXPECT_NE(r.err.find("[GWEAVE_"), std::string::npos) << name << "\n" << r.err;
    }
  }
  // At least one file must list, so a corpus where everything fails does not pass.
  EXPECT_GT(listed, 0);
}

}  // namespace
}  // namespace quorvane::cli
