/*
 * Tests the database-mode road of the diff command in process: --keys letter parsing,
 * column_letters round trips, sheet resolution, and run_database_mode_diff end to end. Workbooks
 * are built in memory from pipe-separated row texts through workbook_bytes and open_workbook.
 * run_road points file descriptors 1 and 2 at temporary files around a single call, so each case
 * sees exactly what the command printed alongside the result it returned. RoadOptions is
 * commands::DiffRun: keyed fills its key fields and run_road fixes both paths. Tests that compare
 * the JSON string table run in a fresh thread.
 */
#include "cli/src/commands/database.hpp"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <thread>
#include <unistd.h>

#include "core/src/addressing.hpp"

#include "core/tests/support/xlsx_fixture.hpp"
#include "core/tests/support/zip_writer.hpp"

namespace quorvane::cli {
namespace {

using commands::column_letters;
using commands::parse_key_columns;
using commands::resolve_database_sheet;
using Texts = std::vector<std::string>;
using Columns = std::vector<std::uint32_t>;

// ---- Workbooks written as text ----

std::string workbook_bytes(const std::vector<std::pair<std::string, Texts>>& sheets) {
  // Each sheet's row texts become sheet XML through sheet_data_of_rows. xlsx_parts then wraps the
  // sheets in package parts, and make_zip packs those into archive bytes.
  std::vector<quorvane::testing::FixtureSheet> fixture;
  for (const auto& [name, rows] : sheets) fixture.push_back({name, quorvane::testing::sheet_data_of_rows(rows)});
  return quorvane::testing::make_zip(quorvane::testing::xlsx_parts(fixture));
}

// Opens the bytes through WorkbookPackage::open. A failed open records a non-fatal failure and
// returns a default package, so the test goes on and fails on its later checks.
WorkbookPackage open_workbook(const std::vector<std::pair<std::string, Texts>>& sheets) {
  const std::string zip = workbook_bytes(sheets);
  // The byte vector is copied out of the local string while that string is still alive.
  const auto* p = reinterpret_cast<const std::byte*>(zip.data());
  auto pkg = WorkbookPackage::open(std::vector<std::byte>(p, p + zip.size()));
  EXPECT_TRUE(pkg.has_value());
  return pkg ? std::move(*pkg) : WorkbookPackage{};
}

// A keyed table and a later version of it: rows re-ordered, one edited, one removed, one added,
// and one key carried twice. Rows are sheet rows, counted from 0 (header at 0).
const Texts kOrders = {"ID|Name|Qty", "1|apple|5", "2|pear|6", "3|plum|7", "4|fig|8", "5|kiwi|9", "6|lime|10"};
// Against kOrders, with column A as the key: id 4 is removed and id 7 added. Id 3's quantity goes
// from 7 to 70. Id 2 appears twice, which the road reports as a duplicate key cluster instead of
// pairing it.
const Texts kOrdersLater = {"ID|Name|Qty", "6|lime|10", "3|plum|70", "1|apple|5",
                            "5|kiwi|9",    "7|date|11", "2|pear|6",  "2|pear|60"};

// ---- Running the road in this process ----

struct Captured {
  // The tests expect true when differences were found, false when none were, and an error when the
  // road failed.
  std::expected<bool, CommandError> result = false;
  std::string out;
  std::string err;
};

// Rewinds first, because the command's writes left the file position at the end. The file is
// closed once read, which also removes a tmpfile.
std::string read_all(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

// The run's choices; the paths are set by run_road.
using RoadOptions = commands::DiffRun;

// auto_keys is set exactly when no keys are given, so keyed(std::nullopt) exercises
// auto-detection.
RoadOptions keyed(std::optional<std::string> keys, OutputFormat format = OutputFormat::Text,
                  bool metrics_json = false) {
  RoadOptions o;
  o.format = format;
  o.keys = std::move(keys);
  o.auto_keys = !o.keys;
  o.metrics_json = metrics_json;
  return o;
}

// Runs the road with standard output and standard error redirected into files.
Captured run_road(const WorkbookPackage& a, const WorkbookPackage& b, const RoadOptions& o) {
  // Flushes output still buffered before the swap, so nothing written earlier lands in the
  // captured files.
  std::fflush(stdout);
  std::fflush(stderr);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  // Keeps duplicates of the real descriptors so they can be put back after the call.
  const int saved_out = dup(1), saved_err = dup(2);
  dup2(fileno(out), 1);
  dup2(fileno(err), 2);
  Captured c;
  commands::DiffRun run = o;
  run.old_path = "old.xlsx";
  run.new_path = "new.xlsx";
  c.result = commands::run_database_mode_diff(a, b, run);
  // Flushed again before restoring, so whatever the command left buffered reaches the temporary
  // files and not the terminal.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  // Read only after the descriptors are restored, because read_all closes the files.
  c.out = read_all(out);
  c.err = read_all(err);
  return c;
}

// ---- Key columns ----

TEST(DatabaseKeys, ParsesLetterTokens) {
  struct Case {
    const char* keys;
    Columns columns;
    const char* error;  // the error line when not null
  };
  // Tokens are split on commas, trimmed of spaces and tabs, and read without regard to case, so "
  // aa\t" is column 26. Empty tokens, digits or non-ASCII bytes, duplicates after case folding,
  // and letters past the range each give their own error line. MWLQKWU, index 4294967294, is
  // accepted. MWLQKWV is rejected even though column_letters produces it for the 32-bit maximum.
  const Case cases[] = {
      {"A, c", {0, 2}, nullptr},
      {"B,A", {1, 0}, nullptr},
      {" aa\t", {26}, nullptr},
      {"MWLQKWU", {4294967294}, nullptr},
      {"A,,B", {}, "Error: Invalid --keys: empty column token in 'A,,B'\n"},
      {"A, ", {}, "Error: Invalid --keys: empty column token in 'A, '\n"},
      {"", {}, "Error: Invalid --keys: empty column token in ''\n"},
      {"A1", {}, "Error: Invalid --keys: 'A1' is not a valid column letter (must be letters only, e.g. A, B, AA)\n"},
      {"A,\xC3\xA9",
       {},
       "Error: Invalid --keys: '\xC3\xA9' is not a valid column letter (must be letters only, e.g. A, B, AA)\n"},
      {"a, A", {}, "Error: Invalid --keys: duplicate column 'A'\n"},
      {"B, MWLQKWV", {}, "Error: Column 'MWLQKWV' is out of range\n"},
      {"ZZZZZZZZZZZZZZ", {}, "Error: Column 'ZZZZZZZZZZZZZZ' is out of range\n"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_key_columns(c.keys);
    if (c.error == nullptr) {
      ASSERT_TRUE(parsed) << c.keys << ": " << error_line(parsed.error());
      EXPECT_EQ(*parsed, c.columns) << c.keys;
    } else {
      ASSERT_FALSE(parsed) << c.keys;
      EXPECT_EQ(error_line(parsed.error()), c.error);
    }
  }
}

TEST(DatabaseKeys, ColumnLetters) {
  // Bijective base-26 at its boundaries. 25 to 26 goes from Z to AA, and 701 to 702 from ZZ to
  // AAA, since 702 = 26 + 26 × 26 is the first index that needs three letters.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "A"},    {25, "Z"},    {26, "AA"},
      {701, "ZZ"}, {702, "AAA"}, {std::numeric_limits<std::uint32_t>::max(), "MWLQKWV"}};
  for (const auto& [index, letters] : cases) {
    EXPECT_EQ(column_letters(index), letters);
    const auto back = parse_key_columns(letters);
    // The maximum index is not parsed back, because parse_key_columns rejects its letters as out
    // of range.
    if (index != std::numeric_limits<std::uint32_t>::max()) {
      EXPECT_EQ(*back, Columns{index});
    }
  }
}

// ---- Sheet choice ----

TEST(DatabaseSheet, ResolvesIgnoringCaseInWorkbookOrder) {
  // Two sheets differ only in case and one name is Greek. Matching folds non-ASCII case, and the
  // first match in workbook order wins.
  const WorkbookPackage book = open_workbook({{"Summary", {"x"}}, {"Σύνολο", {"y"}}, {"summary", {"z"}}});
  SessionBorrow borrow;
  const auto& sheets = book.workbook.sheets;
  // The result points into the given vector, so the element's identity is checked, not only its
  // name.
  EXPECT_EQ(resolve_database_sheet(sheets, "SUMMARY", borrow.pool()), &sheets[0]);
  EXPECT_EQ(resolve_database_sheet(sheets, "ΣΎΝΟΛΟ", borrow.pool()), &sheets[1]);
  const auto missing = resolve_database_sheet(sheets, "Other", borrow.pool());
  ASSERT_FALSE(missing);
  // The error lists every sheet name as stored, in workbook order.
  EXPECT_EQ(error_line(missing.error()),
            "Error: Sheet 'Other' not found. Available sheets: Summary, Σύνολο, summary\n");
}

// ---- The road ----

// The pretty JSON report squeezed to one line (no text of these fixtures holds a line feed or
// ": "), to hold against the JSON Lines records of the same diff.
std::string squeezed(std::string_view pretty) {
  std::string out;
  for (std::size_t i = 0; i < pretty.size(); ++i) {
    // A line feed is dropped together with the run of indentation spaces after it. The loop's own
    // increment then steps past the last of those spaces.
    if (pretty[i] == '\n') {
      while (i + 1 < pretty.size() && pretty[i + 1] == ' ') ++i;
      continue;
    }
    out += pretty[i];
    // After a quote, colon and space, the colon is emitted and the index moved onto the space,
    // which the loop increment then skips. So "a": 1 becomes "a":1.
    if (pretty.substr(i, 3) == "\": ") ++i, out += ':', ++i;
  }
  return out;
}

// Splits on line feeds. A trailing line feed adds no empty element, and a final unterminated line
// is kept.
Texts lines_of(std::string_view text) {
  Texts lines;
  for (std::size_t nl; (nl = text.find('\n')) != std::string_view::npos; text.remove_prefix(nl + 1))
    lines.emplace_back(text.substr(0, nl));
  if (!text.empty()) lines.emplace_back(text);
  return lines;
}

TEST(DatabaseRoad, KeyedTableInTextJsonAndJsonLines) {
  // In a thread of its own: a fresh string pool, so the string table is this test's alone.
  std::thread([&] {
    const WorkbookPackage a = open_workbook({{"Orders", kOrders}});
    const WorkbookPackage b = open_workbook({{"Orders", kOrdersLater}});
    // The text report counts rows from 1 and the JSON records from 0. So Row 5 is row_idx 4, the
    // removed id 4, and Row 8 is row_idx 7, the second pear. The duplicate cluster is counted
    // among the four row changes.
    const std::string text =
        "Comparing: old.xlsx -> new.xlsx\n"
        "Database mode: sheet \"Orders\", key columns A\n\n"
        "Sheet \"Orders\":\n"
        "  Row 5: REMOVED\n"
        "  Row 6: ADDED\n"
        "  Cell C3: 7 \xE2\x86\x92 70\n"
        "  Duplicate key cluster: key=[2] left_rows=1 right_rows=2\n"
        "  Row 8: ADDED\n\n"
        "---\nSummary:\n  Total changes: 5\n  Row changes: 4\n  Cell edits: 1\n  Status: complete\n";
    // A Header record carrying the string table, then one record per operation. Sheet 1 is the
    // index of "Orders" in that table, whose first entry is the empty string.
    const Texts records = {
        R"({"kind":"Header","version":"1","strings":["","Orders","ID","Name","Qty","apple","pear","plum","fig","kiwi","lime","date"]})",
        R"({"kind":"RowRemoved","sheet":1,"row_idx":4})",
        R"({"kind":"RowAdded","sheet":1,"row_idx":5})",
        R"({"kind":"CellEdited","sheet":1,"addr":"C3","from":{"addr":"C3","value":{"Number":7.0},"formula":null},"to":{"addr":"C3","value":{"Number":70.0},"formula":null},"formula_diff":"unchanged"})",
        R"({"kind":"DuplicateKeyCluster","sheet":1,"key":[{"Number":2.0}],"left_rows":[2],"right_rows":[6,7]})",
        R"({"kind":"RowAdded","sheet":1,"row_idx":7})"};
    // The pretty JSON must squeeze to the same operations as the JSON Lines records without their
    // header, framed by the string table and complete:true.
    std::string json =
        R"({"version":"1","strings":["","Orders","ID","Name","Qty","apple","pear","plum","fig","kiwi","lime","date"],"ops":[)";
    // Starts at 1 to skip the Header record, and puts commas only between records.
    for (std::size_t i = 1; i < records.size(); ++i) json += (i > 1 ? "," : "") + records[i];
    json += R"(],"complete":true})";

    // Explicit keys, given in lower case, and auto-detection must produce identical reports. Only
    // auto-detection adds the notice on standard error.
    for (const bool auto_keys : {false, true}) {
      RoadOptions o;
      if (auto_keys)
        o.auto_keys = true;
      else
        o.keys = "a";
      const std::string notice = auto_keys ? "Auto-detected key columns: A\n" : "";
      o.format = OutputFormat::Text;
      const Captured as_text = run_road(a, b, o);
      EXPECT_EQ(as_text.result, true);
      EXPECT_EQ(as_text.out, text);
      EXPECT_EQ(as_text.err, notice);

      o.format = OutputFormat::Jsonl;
      const Captured as_lines = run_road(a, b, o);
      EXPECT_EQ(as_lines.result, true);
      EXPECT_EQ(lines_of(as_lines.out), records);
      EXPECT_EQ(as_lines.err, notice);

      o.format = OutputFormat::Json;
      const Captured as_json = run_road(a, b, o);
      EXPECT_EQ(as_json.result, true);
      // Checked before squeezing, since squeezed drops the final line feed.
      EXPECT_TRUE(as_json.out.ends_with("}\n"));
      EXPECT_EQ(squeezed(as_json.out), json);
      EXPECT_EQ(as_json.err, notice);
    }

    RoadOptions same;
    same.keys = "A";
    // Comparing a workbook with itself returns false, the no-differences result.
    const Captured nothing = run_road(a, a, same);
    EXPECT_EQ(nothing.result, false);
    EXPECT_TRUE(nothing.out.find("No differences found.") != std::string::npos) << nothing.out;
  }).join();
}

TEST(DatabaseRoad, SheetChoice) {
  const WorkbookPackage two = open_workbook({{"Summary", {"s"}}, {"DATA", kOrders}});
  const WorkbookPackage two_later = open_workbook({{"Summary", {"t"}}, {"DATA", kOrdersLater}});
  const WorkbookPackage orders = open_workbook({{"Orders", kOrders}});
  const WorkbookPackage orders_later = open_workbook({{"Orders", kOrdersLater}});
  const WorkbookPackage orders2 = open_workbook({{"orders2", kOrders}});
  const WorkbookPackage other_two = open_workbook({{"Orders", kOrders}, {"Notes", {"n"}}});
  struct Case {
    const char* what;
    const WorkbookPackage *old_pkg, *new_pkg;
    std::optional<std::string> sheet;
    const char* outcome;  // the header line naming the sheet in the text report, or the error line
  };
  // Without --sheet, a sheet named DATA is chosen from several. With one sheet on each side, the
  // old sheet's name is looked for in the new workbook. A given --sheet is resolved in the old
  // workbook first, so the error lists the old workbook's sheets.
  const Case cases[] = {
      {"a sheet named data wins", &two, &two_later, std::nullopt, "Database mode: sheet \"DATA\", key columns A\n"},
      {"--sheet ignores case", &other_two, &orders_later, "oRDERS", "Database mode: sheet \"Orders\", key columns A\n"},
      {"one sheet a side, names differ", &orders, &orders2, std::nullopt,
       "Error: Sheet 'Orders' not found. Available sheets: orders2\n"},
      {"the old workbook is searched first", &orders2, &other_two, "Notes",
       "Error: Sheet 'Notes' not found. Available sheets: orders2\n"},
      {"several sheets and none named data", &other_two, &other_two, std::nullopt,
       "Error: Multiple sheets found; please specify --sheet\n"},
  };
  for (const Case& c : cases) {
    RoadOptions o;
    o.sheet = c.sheet;
    o.keys = "A";
    const Captured run = run_road(*c.old_pkg, *c.new_pkg, o);
    // A successful run is checked by finding its header line. A failed one must leave standard
    // output empty.
    if (run.result) {
      EXPECT_NE(run.out.find(c.outcome), std::string::npos) << c.what << "\n" << run.out;
    } else {
      EXPECT_EQ(error_line(run.result.error()), c.outcome) << c.what;
      EXPECT_EQ(run.out, "") << c.what;
    }
  }
}

TEST(DatabaseRoad, FallBackWarningsHintsAndMetrics) {
  const WorkbookPackage a = open_workbook({{"Orders", kOrders}});
  const WorkbookPackage b = open_workbook({{"Orders", kOrdersLater}});
  // Nothing identifies the rows: two of them are equal.
  const WorkbookPackage vague = open_workbook({{"Orders", {"Name|Qty", "a|1", "a|1", "b|2"}}});
  const std::string invalid = "Warning: database-mode: invalid key columns; falling back to spreadsheet mode\n";
  const std::string no_keys = "Warning: database-mode: no key columns provided; falling back to spreadsheet mode\n";
  const std::string metrics =
      "Error: --metrics-json is not available in this build: it collects no performance metrics, and no file was "
      "written\n";
  struct Case {
    const char* what;
    const WorkbookPackage* pkg;
    RoadOptions options;
    std::string err;
    std::string error;  // the error line, if any
    bool writes;        // whether standard output gets the result
  };
  // Key D lies past the three columns, so the road warns and falls back to spreadsheet mode,
  // suggesting column A against kOrders; against vague it has nothing to suggest. With
  // --metrics-json the error follows the comparison: the text road prints its warnings and hints
  // and writes nothing, while the JSON Lines road writes its stream and prints no warning.
  const Case cases[] = {
      {"a key beyond the columns, and the suggestion", &a, keyed("D"),
       invalid + "Hint: try --keys=A for unique key columns\n", "", true},
      {"nothing to suggest", &vague, keyed("Z"), invalid, "", true},
      {"auto-detection finds nothing", &vague, keyed(std::nullopt),
       "Warning: Could not auto-detect key columns for sheet 'Orders'; falling back to spreadsheet mode.\n" + no_keys +
           "Hint: specify --keys to force database mode when auto-detection is ambiguous.\n",
       "", true},
      {"a stream warns and hints alike", &a, keyed("D", OutputFormat::Jsonl),
       invalid + "Hint: try --keys=A for unique key columns\n", "", true},
      {"metrics after the warnings and hints, nothing written", &a, keyed("D", OutputFormat::Text, true),
       invalid + "Hint: try --keys=A for unique key columns\n", metrics, false},
      {"metrics after a whole stream, no warnings", &a, keyed("D", OutputFormat::Jsonl, true), "", metrics, true},
  };
  for (const Case& c : cases) {
    const Captured run = run_road(*c.pkg, b, c.options);
    EXPECT_EQ(run.err, c.err) << c.what;
    if (c.error.empty()) {
      EXPECT_EQ(run.result, true) << c.what;
    } else {
      ASSERT_FALSE(run.result) << c.what;
      EXPECT_EQ(error_line(run.result.error()), c.error) << c.what;
    }
    // writes says whether standard output received anything at all.
    EXPECT_EQ(run.out.empty(), !c.writes) << c.what;
  }
  // The text report's header says the keys were given but the sheet was compared as a spreadsheet.
  const Captured fell_back = run_road(a, b, keyed("D"));
  // The fall-back is also stated in the report header, which names the keys given or says none
  // were found.
  EXPECT_NE(fell_back.out.find("Comparing: old.xlsx -> new.xlsx\n"
                               "Database mode: sheet \"Orders\", key columns D; compared as a spreadsheet\n\n"),
            std::string::npos)
      << fell_back.out;
  const Captured no_keys_found = run_road(vague, b, keyed(std::nullopt));
  EXPECT_NE(no_keys_found.out.find("Database mode: sheet \"Orders\", no key columns; compared as a spreadsheet\n"),
            std::string::npos)
      << no_keys_found.out;
}

TEST(DatabaseRoad, EngineErrorsAreWrapped) {
  // In a thread of its own: a fresh string pool, so the string table is this test's alone.
  std::thread([&] {
    const WorkbookPackage a = open_workbook({{"Orders", kOrders}});
    const WorkbookPackage b = open_workbook({{"Orders", kOrdersLater}});
    RoadOptions o = keyed("A");
    // A limit of 2 aligned rows with ReturnError makes the engine fail on the 8-row sheet. The
    // collecting and streaming roads each wrap the engine's message under their own prefix.
    o.config.max_align_rows = 2;
    o.config.on_limit_exceeded = LimitBehavior::ReturnError;
    const std::string limits =
        "[GWEAVE_DIFF_001] alignment limits exceeded for sheet '1': rows=8, cols=3 (limits: rows=2, cols=16384). "
        "Suggestion: increase `max_align_rows`/`max_align_cols` or change `on_limit_exceeded`.\n";
    const Captured collected = run_road(a, b, o);
    ASSERT_FALSE(collected.result);
    EXPECT_EQ(error_line(collected.result.error()), "Error: Database mode diff failed: " + limits);
    EXPECT_EQ(collected.out, "");

    o.format = OutputFormat::Jsonl;
    const Captured streamed = run_road(a, b, o);
    ASSERT_FALSE(streamed.result);
    EXPECT_EQ(error_line(streamed.result.error()), "Error: Database mode streaming diff failed: " + limits);
    EXPECT_EQ(lines_of(streamed.out).size(), 1u);  // the header line went out before the table was sized
  }).join();
}

// A sheet of exactly 1,000,000 stored cells, compared with itself.
TEST(DatabaseRoad, MillionCellSheetSwitchesJsonToJsonLines) {
  // A 1000 by 1000 dense grid reaches the 1,000,000-cell estimate at which JSON output switches to
  // JSON Lines. Compared with itself it yields no operations, so the result is false.
  constexpr std::uint32_t kSide = 1000;
  WorkbookPackage book;
  {
    // The sheet name is interned while this borrow is alive, and the borrow ends before the diff
    // runs.
    SessionBorrow borrow;
    Sheet sheet;
    sheet.name = borrow.pool().intern("Data");
    sheet.grid = Grid(kSide, kSide);
    sheet.grid.storage = GridStorage::dense(kSide, kSide);
    for (std::uint32_t r = 0; r < kSide; ++r)
      for (std::uint32_t c = 0; c < kSide; ++c)
        sheet.grid.storage.insert(r, c, Cell(std::nullopt, CellValue::number(1000.0 * r + c)));
    book.workbook.sheets.push_back(std::move(sheet));
  }
  const Captured switched = run_road(book, book, keyed("A", OutputFormat::Json));
  EXPECT_EQ(switched.result, false);
  EXPECT_EQ(switched.err,
            "Warning: estimated 1000000 cells in sheet 'Data'; switching to JSONL output. Use --force-json to keep "
            "JSON.\n");
  // The switched output opens with the JSON Lines Header record, not the pretty JSON object.
  EXPECT_TRUE(switched.out.starts_with("{\"kind\":\"Header\"")) << switched.out.substr(0, 100);

  RoadOptions forced = keyed("A", OutputFormat::Json);
  // force_json keeps the pretty JSON and suppresses the switch warning.
  forced.force_json = true;
  const Captured kept = run_road(book, book, forced);
  EXPECT_EQ(kept.err, "");
  EXPECT_TRUE(kept.out.starts_with("{\n  \"version\": \"1\"")) << kept.out.substr(0, 100);
}

}  // namespace
}  // namespace quorvane::cli
