/*
 * Checks the package-level diff for two kinds of package: files with a query section and a model
 * schema (PbixPackage), and workbook packages. Fixtures build packages either as zip bytes passed
 * through the real open path, or directly in the calling thread's session pool. Every run is
 * reduced to text: each operation becomes a label resolved through the string table the diff hands
 * out, so a collected report and a streamed run through RecordingSink can be compared line for
 * line and must agree. The cases cover warnings for unreadable parts, operation and alignment
 * limits, time-outs, refusing sinks, permission-binding warnings, sheet lookup, database (keyed)
 * mode and formulas rewritten by row moves. The last case checks that taking a second session
 * borrow on one thread stops the process.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/src/datamashup_framing.hpp"
#include "core/src/package.hpp"

#include "core/tests/support/op_label.hpp"
#include "core/tests/support/package_fixtures.hpp"
#include "core/tests/support/table_fixture.hpp"
#include "core/tests/support/xlsx_fixture.hpp"

namespace quorvane {
namespace {

using testing::make_data_mashup;
using testing::make_zip;
using testing::op_labels;
using Texts = std::vector<std::string>;

// Gives the packages' open calls an owned byte buffer built from a text that holds zip data, so
// the buffer outlives the temporary string it came from.
std::vector<std::byte> bytes_of(const std::string& s) {
  // as_bytes only views the string; the vector built from the span is what the caller keeps.
  const auto span = testing::as_bytes(s);
  return {span.begin(), span.end()};
}

// Logs what a streaming diff does to it, with the operations resolved through the table it got
// in begin. Fails begin, or every emit from the fail_emit_from-th on (1-based), when told to.
class RecordingSink final : public DiffSink {
 public:
  // Holds "begin", then one label for each accepted emit, then "finish". A refused emit adds
  // nothing, so comparing whole sequences shows exactly where a diff stopped.
  Texts events;
  // Copied so that later emits can still resolve the operations' string ids after begin has
  // returned.
  std::vector<std::string> table;
  // When set, begin logs its event and then refuses, before any table is stored.
  bool fail_begin = false;
  // Zero means never refuse. For example, 3 lets the first two emits through and refuses the third
  // and every one after it.
  std::size_t fail_emit_from = 0;

  std::expected<void, DiffError> begin(std::span<const std::string> strings) override {
    events.push_back("begin");
    // The event is logged before the refusal so a test can see that begin was reached even when it
    // failed.
    if (fail_begin) return std::unexpected(DiffError(DiffError::SinkError{"begin refused"}));
    table.assign(strings.begin(), strings.end());
    return {};
  }
  std::expected<void, DiffError> emit(DiffOp op) override {
    // Counting comes before the check, so refused calls still advance the count; because the count
    // only grows, once a call is refused every later one is refused too.
    ++emits_;
    if (fail_emit_from != 0 && emits_ >= fail_emit_from)
      return std::unexpected(DiffError(DiffError::SinkError{"emit refused"}));
    // Resolves the operation through the stored table into a label such as "CellEdited S!A1"; with
    // an empty table, labels could not name strings.
    events.push_back(testing::op_label(op, table));
    return {};
  }
  std::expected<void, DiffError> finish() override {
    // Never refuses, so whether "finish" appears at the end of events shows only whether the diff
    // called it, for example after a refused emit.
    events.push_back("finish");
    return {};
  }

 private:
  // Counts every emit call, accepted or refused, starting from zero for each sink.
  std::size_t emits_ = 0;
};

// Builds a model schema text with one table T, one string column C and the given measures as name
// and expression pairs. Names and expressions are pasted in unescaped, so they must hold no quote
// or backslash. For example, {{"M","1"}} ends in "measures":[{"name":"M","expression":"1"}]}]}}.
std::string schema_json(const std::vector<std::pair<std::string, std::string>>& measures) {
  std::string s = R"({"model":{"tables":[{"name":"T","columns":[{"name":"C","dataType":"string"}],"measures":[)";
  for (std::size_t i = 0; i < measures.size(); ++i) {
    // A comma goes between entries but not before the first, so an empty list gives an empty
    // measures array.
    if (i != 0) s += ",";
    s += R"({"name":")" + measures[i].first + R"(","expression":")" + measures[i].second + R"("})";
  }
  // Closes, in order, the measures array, the table object, the tables array, the model object and
  // the root.
  return s + "]}]}}";
}

// Describes a file by its query section, its query names, its schema text and its permission
// bindings; zip packs these into parts and open reads them back through the real package open.
struct PbixFixture {
  std::string section;  // empty: no DataMashup
  // Built from the query names alone, each with the same default fixture settings.
  std::vector<testing::FixtureQuery> queries;
  std::string schema;  // empty: no DataModelSchema
  // Empty means the stream keeps the bindings block that make_data_mashup wrote.
  std::string bindings;

  PbixFixture(std::string section_text, const Texts& query_names, std::string schema_text = "",
              std::string bindings_bytes = "")
      : section(std::move(section_text)), schema(std::move(schema_text)), bindings(std::move(bindings_bytes)) {
    // Every name gets the same false flags and empty last field, so the query names are the only
    // thing that varies between queries.
    for (const std::string& name : query_names) queries.push_back({name, false, false, ""});
  }

  // Each part is added only when its text is non-empty, so a fixture with neither text gives a zip
  // with no parts at all.
  std::string zip() const {
    std::vector<std::pair<std::string, std::string>> parts;
    if (!section.empty()) {
      std::string stream = make_data_mashup(section, queries);
      if (!bindings.empty()) {
        // The bindings block is the stream's last: its length, then its bytes.
        stream.resize(stream.size() - 4);
        // Writes the length little-endian, one byte per turn: byte i holds bits 8i to 8i+7. For
        // example, "encrypted bytes" (15 bytes) gives 0F 00 00 00.
        for (int i = 0; i < 4; ++i) stream.push_back(static_cast<char>((bindings.size() >> (8 * i)) & 0xFF));
        stream += bindings;
      }
      parts.emplace_back("DataMashup", stream);
    }
    // The model part goes in under its own name, after the mashup part when both are present.
    if (!schema.empty()) parts.emplace_back("DataModelSchema", schema);
    return make_zip(parts);
  }
  // The message streamed after the expectation is built only when the expectation fails, so
  // error() is read only when there is an error. On failure a default package is returned so the
  // test can go on and fail at its own checks.
  PbixPackage open() const {
    auto pkg = PbixPackage::open(bytes_of(zip()));
    EXPECT_TRUE(pkg.has_value()) << pkg.error().display();
    // Moves the opened package out of the expected value instead of copying it.
    return pkg ? std::move(*pkg) : PbixPackage{};
  }
};

// What a collecting and a streaming diff of the same two files report, which must agree.
struct PbixOutcome {
  // Operation labels in the order the diff produced them.
  Texts ops;
  // Warning texts exactly as reported, compared verbatim by the tests.
  Texts warnings;
  // Defaults to false, so an outcome from a failed run never reads as complete.
  bool complete = false;
};

// Labels the report's operations through the report's own string table, the same way the streamed
// side labels them through the table it got in begin.
PbixOutcome collect(const PbixPackage& a, const PbixPackage& b, const DiffConfig& config) {
  const DiffReport report = a.diff(b, config);
  return {op_labels(report.ops, report.strings), report.warnings, report.complete};
}

// Besides converting the run, checks the stream's framing: begin first, finish last, and an
// op_count equal to the number of operations that reached the sink.
PbixOutcome stream(const PbixPackage& a, const PbixPackage& b, const DiffConfig& config) {
  RecordingSink sink;
  auto summary = a.diff_streaming(b, config, sink);
  EXPECT_TRUE(summary.has_value());
  // A failed run has already failed the expectation above; the empty outcome then makes the
  // caller's checks fail visibly too, instead of reading events that may be missing.
  if (!summary) return {};
  EXPECT_EQ(sink.events.front(), "begin");
  EXPECT_EQ(sink.events.back(), "finish");
  // For example, two operations give begin, op, op, finish: four events, minus the two framing
  // events, is 2.
  EXPECT_EQ(summary->op_count, sink.events.size() - 2);
  // Strips begin and finish so that the operations line up with the collected labels.
  return {Texts(sink.events.begin() + 1, sink.events.end() - 1), summary->warnings, summary->complete};
}

// Two shared queries in Section1. kRenamed renames Q to R with the same body, which the diff is
// expected to report as a rename rather than a removal plus an addition.
const char* kSection = "section Section1;\nshared Q = 1;\nshared Other = 2;\n";
const char* kRenamed = "section Section1;\nshared R = 1;\nshared Other = 2;\n";

// Query operations come before model operations, and unchanged entries (Other, measure N) give
// nothing.
TEST(PbixDiff, QueriesAndModelNextToEachOther) {
  const PbixFixture old_file{kSection, {"Q", "Other"}, schema_json({{"M", "1"}, {"N", "2"}})};
  const PbixFixture new_file{kRenamed, {"R", "Other"}, schema_json({{"M", "1 + 1"}, {"N", "2"}})};
  const PbixPackage a = old_file.open();
  const PbixPackage b = new_file.open();
  // Both parts must have been read, or the expected operations below would not apply.
  ASSERT_TRUE(a.data_mashup && a.data_model_schema);

  // Measure M changed from "1" to "1 + 1"; N is unchanged and so is absent.
  const Texts expected = {"QueryRenamed Section1/Q->Section1/R", "MeasureDefinitionChanged T/M"};
  // Both runners have the same signature, so one loop checks that the collecting and the streaming
  // diff agree.
  for (auto run : {collect, stream}) {
    const PbixOutcome out = run(a, b, DiffConfig::balanced());
    EXPECT_EQ(out.ops, expected);
    EXPECT_EQ(out.warnings, Texts{});
    EXPECT_TRUE(out.complete);
  }
  // The same fixture opened twice gives two separate packages; no operations shows the comparison
  // goes by content, not by object identity.
  const PbixOutcome same = collect(a, old_file.open(), DiffConfig::balanced());
  EXPECT_EQ(same.ops, Texts{});
  EXPECT_TRUE(same.complete);
}

TEST(PbixDiff, UnreadablePartsWarnInsteadOfReportingChanges) {
  // The expected text is taken from the parser itself, so the warning check follows the parser's
  // wording for bad JSON.
  const std::string model_error =
      tabular_schema::parse_data_model_schema(testing::as_bytes("not json")).error().display();
  // Each case gives the expected operations and warnings for one broken side; every case must end
  // incomplete.
  struct Case {
    const char* what;
    PbixFixture old_file, new_file;
    Texts ops;
    Texts warnings;
  };
  const Case cases[] = {
      // Compared with an empty model the readable side would show its whole model as new.
      {"old model unreadable",
       {kSection, {"Q", "Other"}, "not json"},
       {kSection, {"Q", "Other"}, schema_json({{"M", "1"}})},
       {},
       {"DataModelSchema of the old file could not be read: " + model_error +
        "; model changes were not compared; results may be incomplete"}},
      {"new section cannot be split",
       {kSection, {"Q", "Other"}, schema_json({{"M", "1"}})},
       {"shared Q = 1;", {"Q"}, schema_json({{"M", "2"}})},
       {"MeasureDefinitionChanged T/M"},
       {"Power Query section of the new file could not be read as queries: missing section header; query changes "
        "were not compared; results may be incomplete"}},
  };
  // Each case's packages are opened once and then shared by both runners.
  for (const Case& c : cases) {
    const PbixPackage a = c.old_file.open();
    const PbixPackage b = c.new_file.open();
    for (auto run : {collect, stream}) {
      const PbixOutcome out = run(a, b, DiffConfig::balanced());
      EXPECT_EQ(out.ops, c.ops) << c.what;
      EXPECT_EQ(out.warnings, c.warnings) << c.what;
      // A warning alone makes the result incomplete, even when operations were still reported, as
      // in the second case.
      EXPECT_FALSE(out.complete) << c.what;
    }
  }
}

// Model-only files, the operation limit, and a model compared with no model at all.
TEST(PbixDiff, ModelOnlyFilesAndTheOperationLimit) {
  // An empty section gives no mashup part, so the package has a model and nothing else.
  const PbixPackage a = PbixFixture{"", {}, schema_json({{"M", "1"}, {"N", "2"}})}.open();
  const PbixPackage b = PbixFixture{"", {}, schema_json({{"M", "10"}, {"N", "20"}, {"P", "3"}})}.open();
  DiffConfig limited = DiffConfig::balanced();
  // A limit of one leaves room for only the first model operation.
  limited.max_ops = 1;
  for (auto run : {collect, stream}) {
    const PbixOutcome same = run(a, a, DiffConfig::balanced());
    EXPECT_EQ(same.ops, Texts{});
    EXPECT_TRUE(same.complete);

    const PbixOutcome all = run(a, b, DiffConfig::balanced());
    // Both changed measures are reported before the added one.
    EXPECT_EQ(all.ops, (Texts{"MeasureDefinitionChanged T/M", "MeasureDefinitionChanged T/N", "MeasureAdded T/P"}));
    EXPECT_TRUE(all.complete);

    const PbixOutcome cut = run(a, b, limited);
    // The limit keeps the first operation, adds a truncation warning naming the limit, and clears
    // complete.
    EXPECT_EQ(cut.ops, Texts{"MeasureDefinitionChanged T/M"});
    EXPECT_EQ(cut.warnings, Texts{"model-diff: max ops limit (1) reached; model ops truncated"});
    EXPECT_FALSE(cut.complete);
  }
  // A file with queries only against one with a model only: the model is compared with nothing.
  const PbixPackage queries_only = PbixFixture{kSection, {"Q", "Other"}}.open();
  // With no mashup on the new side every old query is removed; with no model on the old side the
  // table comes in as added, followed by each of its measures.
  EXPECT_EQ(collect(queries_only, a, DiffConfig::balanced()).ops,
            (Texts{"QueryRemoved Section1/Q", "QueryRemoved Section1/Other", "TableAdded T", "MeasureAdded T/M",
                   "MeasureAdded T/N"}));
}

// Sink failures in the whole-package stream.
TEST(PbixDiff, StreamingSinkFailures) {
  const PbixPackage a = PbixFixture{kSection, {"Q", "Other"}}.open();
  const PbixPackage b = PbixFixture{kRenamed, {"R", "Other"}}.open();

  RecordingSink refuses_begin;
  refuses_begin.fail_begin = true;
  auto r1 = a.diff_streaming(b, DiffConfig::balanced(), refuses_begin);
  ASSERT_FALSE(r1.has_value());
  EXPECT_EQ(r1.error(), DiffError(DiffError::SinkError{"begin refused"}));
  // Only "begin" is logged: after a refused begin this path makes no emit and never calls finish.
  EXPECT_EQ(refuses_begin.events, Texts{"begin"});

  RecordingSink refuses_emit;
  refuses_emit.fail_emit_from = 1;
  auto r2 = a.diff_streaming(b, DiffConfig::balanced(), refuses_emit);
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error(), DiffError(DiffError::SinkError{"emit refused"}));
  // The refused emit leaves no label but finish is still called, unlike the refused begin above.
  EXPECT_EQ(refuses_emit.events, (Texts{"begin", "finish"}));
}

// Expected text of the warning for bindings that could not be decrypted; checked verbatim.
const std::string kDpapi =
    "[GWEAVE_DM_009] Permission bindings are DPAPI-encrypted and could not be validated on this platform; "
    "permissions have been defaulted to FirewallEnabled=true and WorkbookGroupType=null to match Excel fallback "
    "behavior.";
// Expected text of the warning for bindings that failed validation; checked verbatim.
const std::string kInvalid =
    "[GWEAVE_DM_009] Permission bindings failed validation (hash mismatch or malformed plaintext); permissions have "
    "been defaulted to FirewallEnabled=true and WorkbookGroupType=null to match Excel fallback behavior.";

// Permission-binding warnings from each pair of statuses, and then through a whole diff.
TEST(PackageDiff, PermissionBindingWarnings) {
  using S = PermissionBindingsStatus;
  struct Case {
    // Each side's status; nullopt builds no mashup for that side.
    std::optional<S> old_status, new_status;  // none: no DataMashup
    Texts expected;
  };
  // Absent, Blank and Verified give no warning. Undecryptable on both sides gives its warning
  // once. In the mixed case the validation warning comes first.
  const Case cases[] = {
      {std::nullopt, std::nullopt, {}},       {S::Absent, S::Blank, {}},
      {S::Verified, std::nullopt, {}},        {S::Undecryptable, S::Undecryptable, {kDpapi}},
      {std::nullopt, S::Invalid, {kInvalid}}, {S::Undecryptable, S::Invalid, {kInvalid, kDpapi}},
  };
  // Builds a default mashup with only the bindings status set, or none when no status is given.
  const auto mashup = [](std::optional<S> status) {
    std::optional<DataMashup> dm;
    if (status) dm.emplace().permission_bindings_status = *status;
    return dm;
  };
  for (const Case& c : cases) {
    const auto old_dm = mashup(c.old_status);
    const auto new_dm = mashup(c.new_status);
    // The list form must give exactly the expected warnings in the expected order.
    EXPECT_EQ(package::permission_bindings_warnings(old_dm, new_dm), c.expected);
    DiffSummary summary;
    package::append_permission_bindings_warnings_summary(summary, old_dm, new_dm);
    EXPECT_EQ(summary.complete, c.expected.empty());
  }

  // Any bindings block the no-op decryptor meets is undecryptable: the warning alone makes the
  // result incomplete, and both sides having it still give it once.
  const PbixFixture bound{kSection, {"Q", "Other"}, "", "encrypted bytes"};
  // Both packages come from the same fixture, so everything else is equal and the only output left
  // is the warning.
  const PbixPackage a = bound.open();
  const PbixPackage b = bound.open();
  for (auto run : {collect, stream}) {
    const PbixOutcome out = run(a, b, DiffConfig::balanced());
    EXPECT_EQ(out.ops, Texts{});
    EXPECT_EQ(out.warnings, Texts{kDpapi});
    EXPECT_FALSE(out.complete);
  }
}

TEST(PackageDiff, FindSheetsCaseInsensitive) {
  // The pool is local and passed explicitly, so these lookups take no session borrow.
  StringPool pool;
  // Interns each name into the test's pool, in order, so sheet indexes below follow the listed
  // order.
  const auto workbook = [&](const Texts& names) {
    Workbook wb;
    for (const std::string& n : names) {
      Sheet s;
      s.name = pool.intern(n);
      wb.sheets.push_back(std::move(s));
    }
    return wb;
  };
  // Both "DATA" and "Data" match "Data" regardless of case; the lookup must pick the first of
  // them.
  const Workbook old_wb = workbook({"Summary", "DATA", "Data", "b"});
  const Workbook new_wb = workbook({"data", "Ärger", "summary", "Extra"});

  // Expected pair: old index 1 ("DATA", the first match) and new index 0 ("data").
  auto found = package::find_sheets_case_insensitive(old_wb, new_wb, "Data", pool);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->old_sheet, &old_wb.sheets[1]);  // the first of two that match
  EXPECT_EQ(found->new_sheet, &new_wb.sheets[0]);
  // The returned name is the old sheet's spelling, not the requested text or the new sheet's.
  EXPECT_EQ(pool.resolve(found->name), "DATA");
  // No old sheet carries this name, so no pair can be formed.
  EXPECT_TRUE(package::find_sheets_case_insensitive(old_wb, new_wb, "ärger", pool).has_value() == false);

  // Old names as they are (repeats kept), new names not yet listed; by bytes, capitals first.
  const DiffError expected(
      DiffError::SheetNotFound{"Extra", {"DATA", "Data", "Extra", "Summary", "b", "\xC3\x84rger"}});
  for (const char* only_new : {"Extra", "EXTRA"}) {
    auto missing = package::find_sheets_case_insensitive(old_wb, new_wb, only_new, pool);
    ASSERT_FALSE(missing.has_value());
    auto want = expected;
    // The requested field keeps the text exactly as asked, so "EXTRA" stays in capitals while the
    // list is unchanged.
    std::get<DiffError::SheetNotFound>(want.payload).requested = only_new;
    EXPECT_EQ(missing.error(), want);
  }
  // "b" exists only in the old workbook, so a name missing on the new side fails as well.
  auto nowhere = package::find_sheets_case_insensitive(old_wb, new_wb, "b", pool);
  ASSERT_FALSE(nowhere.has_value());
}

// Only a full name equal to "data" regardless of case counts; a suffix, a leading space or a
// different word do not.
TEST(PackageDiff, HasSheetNamedData) {
  const auto sheets = [](const Texts& names) {
    // Each call takes and releases its own borrow, so the four calls in a row never hold two
    // borrows at once.
    SessionBorrow borrow;
    std::vector<Sheet> out;
    for (const std::string& n : names) {
      Sheet s;
      s.name = borrow.pool().intern(n);
      out.push_back(std::move(s));
    }
    return out;
  };
  EXPECT_TRUE(package::has_sheet_named_data(sheets({"Summary", "DATA"})));
  EXPECT_TRUE(package::has_sheet_named_data(sheets({"Data"})));
  EXPECT_FALSE(package::has_sheet_named_data(sheets({"Data1", " data", "Daten"})));
  // An empty sheet list holds no match.
  EXPECT_FALSE(package::has_sheet_named_data({}));
}

// A workbook package built in code into this thread's DEFAULT_SESSION pool, as an open would.
struct WorkbookFixture {
  // For example, column_a {1,2,3,4} gives A1..A4 = 1..4 and B1..B4 = 1000..1003.
  std::vector<double> column_a;  // sheet "S": these in A, 1000 + row in B
  std::vector<std::pair<std::string, std::string>> names;
  // Any non-zero value adds chart C on sheet S with that value as both of its hashes.
  std::uint64_t chart_hash = 0;  // 0: no chart
  std::string vba_code;          // empty: no VBA project
  std::string section;           // empty: no DataMashup
  Texts queries;

  // Fills the package as opening a file would, but without a zip, so each part can be set up
  // exactly.
  WorkbookPackage build() const {
    // The borrow is held for the whole build so that every name is interned into the same thread
    // pool the diff will use.
    SessionBorrow borrow;
    StringPool& pool = borrow.pool();
    WorkbookPackage pkg;
    Sheet sheet;
    sheet.name = pool.intern("S");
    sheet.sheet_id = 1;
    // The grid has one row per value and two columns.
    const auto rows = static_cast<std::uint32_t>(column_a.size());
    sheet.grid = Grid(rows, 2);
    for (std::uint32_t r = 0; r < rows; ++r) {
      // Column B depends only on the row index, so two fixtures of the same length differ only
      // where column A differs.
      sheet.grid.storage.insert(r, 0, Cell(std::nullopt, CellValue::number(column_a[r])));
      sheet.grid.storage.insert(r, 1, Cell(std::nullopt, CellValue::number(1000.0 + r)));
    }
    pkg.workbook.sheets.push_back(std::move(sheet));
    for (const auto& [name, ref] : names)
      pkg.workbook.named_ranges.push_back({{}, pool.intern(name), pool.intern(ref)});
    if (chart_hash != 0) {
      ChartObject chart;
      chart.sheet = pool.intern("S");
      chart.sheet_id = 1;
      chart.name = pool.intern("C");
      // Giving both hashes the same value means a different chart_hash changes content and layout
      // together.
      chart.content_hash = chart.layout_hash = chart_hash;
      pkg.workbook.charts.push_back(chart);
    }
    // A single module named M whose code is vba_code.
    if (!vba_code.empty()) pkg.vba_modules = std::vector<VbaModule>{{pool.intern("M"), 0, vba_code}};
    if (!section.empty()) {
      std::vector<testing::FixtureQuery> fixture_queries;
      for (const std::string& q : queries) fixture_queries.push_back({q, false, false, ""});
      const std::string stream = make_data_mashup(section, fixture_queries);
      // Frames the stream and then builds the mashup with a decryptor that does nothing, as the
      // open path would for a file whose bindings cannot be read.
      auto raw = datamashup_framing::parse_data_mashup(testing::as_bytes(stream));
      NoopPermissionDecryptor noop;
      auto dm = datamashup::build_data_mashup_with_decryptor(*raw, noop);
      EXPECT_TRUE(dm.has_value());
      // A failed build has already failed the expectation; the package is then left with no
      // mashup.
      if (dm) pkg.data_mashup = std::move(*dm);
    }
    return pkg;
  }
};

// Unlike stream, keeps the raw result so tests can check an error as well as a summary.
struct WorkbookStream {
  std::expected<DiffSummary, DiffError> result;
  Texts events;
};

// fail_emit_from is passed to the sink as is: 0 never refuses, and n refuses the n-th emit and
// every one after it.
WorkbookStream stream_workbooks(const WorkbookPackage& a, const WorkbookPackage& b, const DiffConfig& config,
                                std::size_t fail_emit_from = 0) {
  RecordingSink sink;
  sink.fail_emit_from = fail_emit_from;
  auto result = a.diff_streaming(b, config, sink);
  return {std::move(result), sink.events};
}

// Old and new differ in A1 (1 to 100) and A3 (3 to 300), in name N (S!A1 to S!A2), in the chart
// hash (1 to 2), in the module text, and in the rename of query Q to R.
const WorkbookFixture kOldBook{{1, 2, 3, 4}, {{"N", "S!A1"}}, 1, "a\r\n", kSection, {"Q", "Other"}};
const WorkbookFixture kNewBook{{100, 2, 300, 4}, {{"N", "S!A2"}}, 2, "b\n", kRenamed, {"R", "Other"}};

TEST(WorkbookPackageDiff, PartsComeInTheirFixedOrder) {
  const WorkbookPackage a = kOldBook.build();
  const WorkbookPackage b = kNewBook.build();
  // Zero-based rows 0 and 2 hold the edits, so they are labelled A1 and A3.
  const Texts grid = {"CellEdited S!A1", "CellEdited S!A3"};
  // After the grid come the held parts in a fixed order: defined names, charts, modules, queries.
  const Texts held = {"NamedRangeChanged N S!A1->S!A2", "ChartChanged S/C", "VbaModuleChanged M",
                      "QueryRenamed Section1/Q->Section1/R"};
  Texts all = grid;
  all.insert(all.end(), held.begin(), held.end());

  const DiffReport report = a.diff(b, DiffConfig::balanced());
  EXPECT_EQ(op_labels(report.ops, report.strings), all);
  EXPECT_TRUE(report.complete);
  // The report's string table starts with an empty entry.
  EXPECT_EQ(report.strings.front(), "");

  // The table handed to begin already resolves the renamed query's new name.
  const WorkbookStream streamed = stream_workbooks(a, b, DiffConfig::balanced());
  ASSERT_TRUE(streamed.result.has_value());
  Texts events = {"begin"};
  events.insert(events.end(), all.begin(), all.end());
  events.push_back("finish");
  // The streamed sequence is the collected list framed by begin and finish.
  EXPECT_EQ(streamed.events, events);
  EXPECT_EQ(streamed.result->op_count, all.size());
  EXPECT_TRUE(streamed.result->complete);

  // A package against itself gives no operations, no warnings and a complete result.
  const DiffReport same = a.diff(a, DiffConfig::balanced());
  EXPECT_EQ(same.ops.size(), 0u);
  EXPECT_EQ(same.warnings, Texts{});
  EXPECT_TRUE(same.complete);
}

// Limits and failures of the grid part leave the held operations alone.
TEST(WorkbookPackageDiff, GridLimitsAndErrors) {
  const WorkbookPackage a = kOldBook.build();
  const WorkbookPackage b = kNewBook.build();

  DiffConfig one_op = DiffConfig::balanced();
  // One operation leaves the grid part one cell edit; the held operations are reported regardless
  // of the limit.
  one_op.max_ops = 1;
  const DiffReport cut = a.diff(b, one_op);
  EXPECT_EQ(op_labels(cut.ops, cut.strings),
            (Texts{"CellEdited S!A1", "NamedRangeChanged N S!A1->S!A2", "ChartChanged S/C", "VbaModuleChanged M",
                   "QueryRenamed Section1/Q->Section1/R"}));
  EXPECT_FALSE(cut.complete);
  const WorkbookStream cut_stream = stream_workbooks(a, b, one_op);
  ASSERT_TRUE(cut_stream.result.has_value());
  // 1 grid operation plus 4 held operations gives 5.
  EXPECT_EQ(cut_stream.result->op_count, 5u);
  // The truncation warning is the same in both forms.
  EXPECT_EQ(cut_stream.result->warnings, cut.warnings);
  EXPECT_FALSE(cut_stream.result->complete);

  DiffConfig strict = DiffConfig::balanced();
  // Four rows are more than the limit of two, so aligning the grid must fail.
  strict.max_align_rows = 2;
  strict.on_limit_exceeded = LimitBehavior::ReturnError;
  // The collecting form drops the grid operations, keeps the held ones and turns the limit error
  // into one warning.
  const DiffReport failed = a.diff(b, strict);
  EXPECT_EQ(op_labels(failed.ops, failed.strings),
            (Texts{"NamedRangeChanged N S!A1->S!A2", "ChartChanged S/C", "VbaModuleChanged M",
                   "QueryRenamed Section1/Q->Section1/R"}));
  ASSERT_EQ(failed.warnings.size(), 1u);
  EXPECT_TRUE(failed.warnings[0].starts_with("[GWEAVE_DIFF_001]")) << failed.warnings[0];
  const WorkbookStream failed_stream = stream_workbooks(a, b, strict);
  // The streaming form returns the limits error instead, after begin and finish and with no
  // operations emitted.
  ASSERT_FALSE(failed_stream.result.has_value());
  EXPECT_TRUE(failed_stream.result.error().get_if<DiffError::LimitsExceeded>() != nullptr);
  EXPECT_EQ(failed_stream.events, (Texts{"begin", "finish"}));

  // The sink refuses the first held operation: the rest is dropped, the sink still finished.
  const WorkbookStream refused = stream_workbooks(a, b, DiffConfig::balanced(), 3);
  ASSERT_FALSE(refused.result.has_value());
  EXPECT_EQ(refused.result.error(), DiffError(DiffError::SinkError{"emit refused"}));
  EXPECT_EQ(refused.events, (Texts{"begin", "CellEdited S!A1", "CellEdited S!A3", "finish"}));
}

// Queries that cannot be read or parsed cost a warning, never the rest of the comparison: the
// grid and the other objects are still reported, collected or streamed alike.
TEST(WorkbookPackageDiff, UnreadableQueriesWarn) {
  struct Case {
    std::string section;
    std::string warning;
    Texts query_ops;
  };
  // Three broken sections for the new file; the first two give no query operations at all, the
  // third gives one.
  const Case cases[] = {
      {"shared R = 1;",
       "Power Query section of the new file could not be read as queries: missing section header; query changes "
       "were not compared; results may be incomplete",
       {}},
      // One byte that is not UTF-8 inside a query's text.
      {"section Section1;\nshared R = \"caf\xE9\";\nshared Other = 2;\n",
       "Power Query section of the new file could not be read as queries: section document is not valid UTF-8; "
       "query changes were not compared; results may be incomplete",
       {}},
      {"section Section1;\nshared Q = 1;\nshared Other = {2;\n",
       "Power Query query \"Section1/Other\" could not be parsed as M in the new file (unbalanced brackets); it was "
       "compared by its text; results may be incomplete",
       {"QueryDefinitionChanged Section1/Other"}},
  };
  const WorkbookPackage a = kOldBook.build();
  for (const Case& c : cases) {
    // Puts the section text into every failure message, so the failing case can be found.
    SCOPED_TRACE(c.section);
    // A copy of the new book with only its section replaced; everything else differs from the old
    // book exactly as before.
    WorkbookFixture broken = kNewBook;
    broken.section = c.section;
    const WorkbookPackage b = broken.build();
    // The grid and object operations are the same as in the run with readable queries.
    Texts expected_ops = {"CellEdited S!A1", "CellEdited S!A3", "NamedRangeChanged N S!A1->S!A2", "ChartChanged S/C",
                          "VbaModuleChanged M"};
    expected_ops.insert(expected_ops.end(), c.query_ops.begin(), c.query_ops.end());
    const DiffReport report = a.diff(b, DiffConfig::balanced());
    EXPECT_EQ(op_labels(report.ops, report.strings), expected_ops);
    EXPECT_EQ(report.warnings, Texts{c.warning});
    EXPECT_FALSE(report.complete);
    const WorkbookStream streamed = stream_workbooks(a, b, DiffConfig::balanced());
    ASSERT_TRUE(streamed.result.has_value());
    // Strips the framing events before comparing with the collected list.
    EXPECT_EQ(Texts(streamed.events.begin() + 1, streamed.events.end() - 1), expected_ops);
    EXPECT_EQ(streamed.result->warnings, Texts{c.warning});
    EXPECT_FALSE(streamed.result->complete);
  }
}

// ---- Database mode ----

// Workbooks of text-described sheets (see table_fixture.hpp) in this thread's DEFAULT_SESSION
// pool, with one defined name, so that the object part shows after the keyed part.
struct DbBook {
  std::vector<std::pair<std::string, Texts>> sheets;
  // Every book has one name N; this default gives it S!A1.
  std::string name_ref = "S!A1";

  WorkbookPackage build() const {
    SessionBorrow borrow;
    StringPool& pool = borrow.pool();
    WorkbookPackage pkg;
    // Sheet ids run 1, 2, 3 in the order the sheets are listed.
    std::uint32_t id = 0;
    for (const auto& [name, rows] : sheets) {
      Sheet sheet;
      sheet.name = pool.intern(name);
      sheet.sheet_id = ++id;
      // Builds the grid from the text rows in the same pool as the names.
      sheet.grid = testing::sheet_of(pool, rows);
      pkg.workbook.sheets.push_back(std::move(sheet));
    }
    // The name is added after the sheets, with its leading field left default.
    pkg.workbook.named_ranges.push_back({{}, pool.intern("N"), pool.intern(name_ref)});
    return pkg;
  }
};

// One database-mode run, collected or streamed; the two must agree operation for operation.
struct DbOutcome {
  // Set when the diff failed; then the other fields stay empty and complete is false.
  std::optional<DiffError> error;
  Texts ops;
  Texts warnings;
  bool complete = false;
  // Compares all four fields, so one expected value checks the error, the operations, the warnings
  // and the flag together.
  friend bool operator==(const DbOutcome&, const DbOutcome&) = default;
  // Lets gtest print the error or "ok", the flag, then one line per operation and per warning when
  // a comparison fails.
  friend void PrintTo(const DbOutcome& o, std::ostream* os) {
    *os << (o.error ? o.error->display() : "ok") << (o.complete ? " complete" : " incomplete");
    for (const std::string& op : o.ops) *os << "\n  op " << op;
    for (const std::string& w : o.warnings) *os << "\n  warning " << w;
  }
};

DbOutcome db_collect(const WorkbookPackage& a, const WorkbookPackage& b, std::string_view sheet,
                     std::vector<std::uint32_t> keys, const DiffConfig& config) {
  auto report = a.diff_database_mode(b, sheet, keys, config);
  // A failed run keeps only its error, so it compares equal only to an expected outcome that names
  // the same error.
  if (!report) return {report.error(), {}, {}, false};
  return {std::nullopt, op_labels(report->ops, report->strings), report->warnings, report->complete};
}

DbOutcome db_stream(const WorkbookPackage& a, const WorkbookPackage& b, std::string_view sheet,
                    std::vector<std::uint32_t> keys, const DiffConfig& config) {
  RecordingSink sink;
  // On failure nothing about the events is checked here, since a failed stream may have logged
  // only begin and finish, or nothing.
  auto summary = a.diff_database_mode_streaming(b, sheet, keys, config, sink);
  if (!summary) return {summary.error(), {}, {}, false};
  EXPECT_EQ(sink.events.front(), "begin");
  EXPECT_EQ(sink.events.back(), "finish");
  // Same framing check as in stream: op_count must equal the events minus begin and finish.
  EXPECT_EQ(summary->op_count, sink.events.size() - 2);
  return {std::nullopt, Texts(sink.events.begin() + 1, sink.events.end() - 1), summary->warnings, summary->complete};
}

// Keyed by ID: old has 1, 2, 3; new has 3, 2 (Qty 6 to 60) and 4, on a sheet spelled "DATA". Other
// differs and Extra is new, and name N moves to S!A2.
const DbBook kDbOld{{{"Data", {"ID|Name|Qty", "1|a|5", "2|b|6", "3|c|7"}}, {"Other", {"x"}}}};
const DbBook kDbNew{{{"DATA", {"ID|Name|Qty", "3|c|7", "2|b|60", "4|d|8"}}, {"Other", {"y"}}, {"Extra", {"z"}}},
                    "S!A2"};

// ---- Formulas as a spreadsheet shows them ----

// A small sales table as a spreadsheet would save it: a header row, then records of Id, Qty and
// Price with formulas beside them, each written for the row it stands in.
struct SalesTable {
  // One record: Id in A, Qty in B, Price in C; Total in D is Qty times Price.
  struct Record {
    int id;
    int qty;
    int price;
  };
  std::vector<Record> records;
  bool shared_total = false;  // Total as one shared formula filled down
  // Written with {r} for the record's own row, as render expands it.
  std::string total = "B{r}*C{r}";
  bool running = false;       // E: a running total of D
  bool rates = false;         // F, G: D times an absolute and a mixed reference to H1
  bool sum_row = false;       // a last row summing D
  bool drop_id = false;       // column A deleted: everything one column to the left
  std::vector<std::size_t> values_only;  // records whose Total is its value, not a formula

  // Record i has Id i, Qty i and Price 10 + i; for example record 3 totals 3 × 13 = 39.
  static SalesTable of(int n) {
    SalesTable t;
    for (int i = 1; i <= n; ++i) t.records.push_back({i, i, 10 + i});
    return t;
  }

  // Maps a logical column (0 for A) to its letter; with drop_id every column lands one to the
  // left, so logical 3 (Total) is D, or C.
  std::string col(int logical) const { return std::string(1, static_cast<char>('A' + logical - (drop_id ? 1 : 0))); }
  // The formula text for sheet row r: {r} and {p} (the row above) with column letters moved.
  std::string render(std::string text, int r) const {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // compare with a count past the end only compares what is left, so a short tail simply does
      // not match.
      if (text.compare(i, 3, "{r}") == 0) {
        out += std::to_string(r);
        // Together with the loop's own step this skips all three characters of the placeholder.
        i += 2;
      } else if (text.compare(i, 3, "{p}") == 0) {
        out += std::to_string(r - 1);
        i += 2;
      } else if (text[i] >= 'A' && text[i] <= 'H' && (i + 1 < text.size()) &&
                 (text[i + 1] == '{' || text[i + 1] == '$' || (text[i + 1] >= '0' && text[i + 1] <= '9'))) {
        out += col(text[i] - 'A');
      } else {
        out += text[i];
      }
    }
    return out;
  }
  // One cell element at the given reference with the given inner text.
  static std::string cell(const std::string& ref, const std::string& inner) {
    return "<c r=\"" + ref + "\">" + inner + "</c>";
  }
  std::string xml() const {
    // Row 1 holds the header texts as inline strings, and H1 holds the rate 2 when rates are on.
    std::string x = "<row r=\"1\">";
    const char* heads[] = {"Id", "Qty", "Price", "Total"};
    // Starts at Qty when the Id column is dropped, so no header is written for it.
    for (int c = drop_id ? 1 : 0; c < 4; ++c)
      x += "<c r=\"" + col(c) + "1\" t=\"inlineStr\"><is><t>" + heads[c] + "</t></is></c>";
    if (rates) x += cell(col(7) + "1", "<v>2</v>");
    x += "</row>";
    int running_total = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Record& rec = records[i];
      // Records start at sheet row 2, below the header.
      const int r = static_cast<int>(i) + 2;
      const std::string rs = std::to_string(r);
      // The cached value is written even beside formulas, as a saved file would hold it.
      const int value = rec.qty * rec.price;
      running_total += value;
      x += "<row r=\"" + rs + "\">";
      if (!drop_id) x += cell("A" + rs, "<v>" + std::to_string(rec.id) + "</v>");
      x += cell(col(1) + rs, "<v>" + std::to_string(rec.qty) + "</v>");
      x += cell(col(2) + rs, "<v>" + std::to_string(rec.price) + "</v>");
      const std::string v = "<v>" + std::to_string(value) + "</v>";
      // Listed records get only their value, so a formula turned into its value can be compared
      // with one that still has its formula.
      if (std::find(values_only.begin(), values_only.end(), i) != values_only.end()) {
        x += cell(col(3) + rs, v);
      } else if (!shared_total) {
        x += cell(col(3) + rs, "<f>" + render(total, r) + "</f>" + v);
      } else if (i == 0) {
        x += cell(col(3) + rs, "<f t=\"shared\" ref=\"" + col(3) + "2:" + col(3) +
                                   std::to_string(records.size() + 1) + "\" si=\"0\">" + render(total, r) + "</f>" + v);
      } else {
        x += cell(col(3) + rs, "<f t=\"shared\" si=\"0\"/>" + v);
      }
      // E2 reads D2; every later row adds its own D to E of the row above, for example E3 = E2+D3.
      if (running) x += cell(col(4) + rs, "<f>" + render(i == 0 ? "D{r}" : "E{p}+D{r}", r) + "</f>");
      if (rates) {
        // F reads H1 through an absolute reference and G through a mixed one; neither should
        // change when a row is inserted.
        x += cell(col(5) + rs, "<f>" + render("D{r}*$H$1", r) + "</f>");
        x += cell(col(6) + rs, "<f>" + render("D{r}*H$1", r) + "</f>");
      }
      x += "</row>";
    }
    // The sum row sits at row n + 2 and sums D2 to D(n+1); for nine records, row 11 holds
    // SUM(D2:D10).
    if (sum_row) {
      const std::string rs = std::to_string(records.size() + 2);
      x += "<row r=\"" + rs + "\">" + cell(col(3) + rs, "<f>SUM(" + col(3) + "2:" + col(3) +
                                                            std::to_string(records.size() + 1) + ")</f>") +
           "</row>";
    }
    return x;
  }
  // Opens the table as a one-sheet package through the real open path, named S.
  WorkbookPackage open() const {
    auto pkg = WorkbookPackage::open(bytes_of(make_zip(testing::xlsx_parts({{"S", xml()}}))));
    EXPECT_TRUE(pkg.has_value()) << pkg.error().display();
    return pkg ? std::move(*pkg) : WorkbookPackage{};
  }
};

// Inserts record {99, 7, 3} at position at. Later records move one row down and their formulas are
// rendered for their new rows, as the spreadsheet would rewrite them. For example, at = 4 puts it
// on sheet row 6, labelled zero-based as "row 5".
SalesTable with_record_at(SalesTable t, std::size_t at) {
  t.records.insert(t.records.begin() + static_cast<std::ptrdiff_t>(at), {99, 7, 3});
  return t;
}

// Each case on every preset: the report names exactly the change made, whatever the formulas
// beside it did.
TEST(WorkbookPackageDiff, FormulasCompareAsTheSpreadsheetShowsThem) {
  const SalesTable base = SalesTable::of(9);
  SalesTable shared = base;
  shared.shared_total = true;
  SalesTable pasted = base;
  pasted.values_only = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  SalesTable rounded = shared;
  rounded.total = "ROUND(B{r}*C{r},0)";
  SalesTable one_pasted = shared;
  one_pasted.values_only = {3};
  SalesTable running = base;
  running.running = true;
  SalesTable rated = base;
  rated.rates = true;
  SalesTable summed = base;
  summed.sum_row = true;
  SalesTable no_id = base;
  no_id.drop_id = true;
  SalesTable moved = base;
  // Records 6 to 9 move up to rows 4 to 7 and records 3 to 5 move down to rows 8 to 10, so their
  // formulas are rewritten for their new rows.
  std::rotate(moved.records.begin() + 2, moved.records.begin() + 5, moved.records.end());
  SalesTable moved_shared = moved;
  moved_shared.shared_total = true;
  SalesTable base_shared = base;
  base_shared.shared_total = true;

  // Every total of the nine records, D2 to D10, reported as edited.
  const Texts all_totals = {"CellEdited S!D2", "CellEdited S!D3", "CellEdited S!D4",
                            "CellEdited S!D5", "CellEdited S!D6", "CellEdited S!D7",
                            "CellEdited S!D8", "CellEdited S!D9", "CellEdited S!D10"};
  const struct {
    const char* what;
    SalesTable old_table, new_table;
    Texts want;
  } cases[] = {
      {"filled-down totals pasted as values", shared, pasted, all_totals},
      {"filled-down totals rounded", shared, rounded, all_totals},
      {"one filled-down total overwritten by its value", shared, one_pasted, {"CellEdited S!D5"}},
      {"a row inserted above the formulas", base, with_record_at(base, 0), {"RowAdded S/row 1"}},
      {"a row inserted among the formulas", base, with_record_at(base, 4), {"RowAdded S/row 5"}},
      {"a row inserted below the formulas", base, with_record_at(base, 9), {"RowAdded S/row 10"}},
      {"a row inserted into filled-down totals", base_shared, with_record_at(base_shared, 4), {"RowAdded S/row 5"}},
      // The spreadsheet would have kept the total below reading the row above the insert; it reads
      // the inserted row's total now, as re-pointed by hand.
      {"a row inserted into a running total", running, with_record_at(running, 4),
       {"CellEdited S!E7", "RowAdded S/row 5"}},
      {"a row inserted beside absolute references", rated, with_record_at(rated, 4), {"RowAdded S/row 5"}},
      // The sum's range grew with the insert, as the spreadsheet rewrote it.
      {"a row inserted into a summed range", summed, with_record_at(summed, 4), {"RowAdded S/row 5"}},
      {"the column left of the formulas deleted", base, no_id, {"ColumnRemoved S/col 0"}},
      {"a block of rows moved", base, moved, {"BlockMovedRows S/"}},
      {"a block of filled-down rows moved", base_shared, moved_shared, {"BlockMovedRows S/"}},
  };
  // Every case is run on all three presets and must give the same operations on each.
  const std::pair<const char*, DiffConfig> presets[] = {
      {"fastest", DiffConfig::fastest()}, {"balanced", DiffConfig::balanced()}, {"most_precise", DiffConfig::most_precise()}};
  for (const auto& [preset, config] : presets) {
    for (const auto& c : cases) {
      // Each case opens fresh packages for every preset, so no state is carried from one run to
      // the next.
      const DiffReport report = c.old_table.open().diff(c.new_table.open(), config);
      EXPECT_EQ(op_labels(report.ops, report.strings), c.want) << c.what << " (" << preset << ")";
      EXPECT_TRUE(report.complete) << c.what;
    }
  }
}

// A workbook of a sheet "Inputs" and a sheet "S" whose rows hold an id and a formula: rows
// from `at` (zero-based) on pushed down by an inserted row. `formula(k, r)` is the formula of
// the k-th row standing in sheet row r (one-based); with `shared`, the formulas from the first
// formula row on are written as one shared group.
WorkbookPackage inputs_book(const std::function<std::string(int, int)>& formula, int at = -1, bool shared = false) {
  std::string inputs, s;
  // Inputs holds the values 1 to 6 in B1 to B6.
  for (int k = 1; k <= 6; ++k)
    inputs += "<row r=\"" + std::to_string(k) + "\"><c r=\"B" + std::to_string(k) + "\"><v>" + std::to_string(k) +
              "</v></c></row>";
  // r counts sheet rows. The inserted row goes before the record at zero-based index at and holds
  // only A = 0, so every later record moves down by one.
  int r = 0;
  for (int k = 1; k <= 6; ++k) {
    if (k - 1 == at) {
      const std::string inserted = std::to_string(++r);
      s += "<row r=\"" + inserted + "\"><c r=\"A" + inserted + "\"><v>0</v></c></row>";
    }
    const std::string rs = std::to_string(++r);
    std::string f = "<f>" + formula(k, r) + "</f>";
    // The group's range always ends at B9, whichever row it starts on; later rows carry only the
    // group index.
    if (shared) f = k == 1 ? "<f t=\"shared\" ref=\"B" + rs + ":B9\" si=\"0\">" + formula(k, r) + "</f>"
                           : "<f t=\"shared\" si=\"0\"/>";
    s += "<row r=\"" + rs + "\"><c r=\"A" + rs + "\"><v>" + std::to_string(k) + "</v></c><c r=\"B" + rs + "\">" + f +
         "</c></row>";
  }
  auto pkg = WorkbookPackage::open(bytes_of(make_zip(testing::xlsx_parts({{"Inputs", inputs}, {"S", s}}))));
  EXPECT_TRUE(pkg.has_value()) << pkg.error().display();
  return pkg ? std::move(*pkg) : WorkbookPackage{};
}

// A row inserted above formulas that read another sheet: those references keep their text, and
// the report is the inserted row; references into the formulas' own sheet move with them.
TEST(WorkbookPackageDiff, ReferencesIntoOtherSheetsKeepTheirTextWhenRowsMove) {
  // Record k reads Inputs!Bk, whatever row it stands in.
  const auto to_inputs = [](int k, int) { return "Inputs!B" + std::to_string(k); };
  const auto to_first_input = [](int, int) { return std::string("Inputs!B1"); };
  // Refers to its own sheet by name; such references move with the rows.
  const auto own = [](int, int r) { return "S!A" + std::to_string(r) + "*2"; };
  // What a shared group starting at B1 with Inputs!B1 shows in row r.
  const auto filled_inputs = [](int, int r) { return "Inputs!B" + std::to_string(r); };
  // Record 6 reads the input of its own sheet row instead. With the insert at index 2 it stands in
  // row 7, reads Inputs!B7 instead of B6, and so gives CellEdited S!B7.
  const auto rewritten = [](int k, int r) { return "Inputs!B" + std::to_string(k == 6 ? r : k); };
  const struct {
    const char* what;
    WorkbookPackage old_book, new_book;
    Texts want;
  } cases[] = {
      {"one input per row", inputs_book(to_inputs), inputs_book(to_inputs, 2), {"RowAdded S/row 2"}},
      {"the same input in every row", inputs_book(to_first_input), inputs_book(to_first_input, 0), {"RowAdded S/row 0"}},
      {"the own sheet named", inputs_book(own), inputs_book(own, 2), {"RowAdded S/row 2"}},
      {"the same formulas written as a shared group", inputs_book(filled_inputs), inputs_book(filled_inputs, -1, true),
       {}},
      {"a shared group pushed down", inputs_book(filled_inputs, -1, true), inputs_book(to_inputs, 0, true),
       {"RowAdded S/row 0"}},
      {"one input reference rewritten", inputs_book(to_inputs), inputs_book(rewritten, 2),
       {"CellEdited S!B7", "RowAdded S/row 2"}},
  };
  const std::pair<const char*, DiffConfig> presets[] = {
      {"fastest", DiffConfig::fastest()}, {"balanced", DiffConfig::balanced()}, {"most_precise", DiffConfig::most_precise()}};
  for (const auto& [preset, config] : presets) {
    for (const auto& c : cases) {
      const DiffReport report = c.old_book.diff(c.new_book, config);
      EXPECT_EQ(op_labels(report.ops, report.strings), c.want) << c.what << " (" << preset << ")";
    }
  }
}

TEST(DatabaseModeDiff, KeyedSheetThenObjectsAndNothingElse) {
  const WorkbookPackage a = kDbOld.build();
  const WorkbookPackage b = kDbNew.build();
  // ID 1 is removed (old zero-based row 1), ID 4 is added (new zero-based row 3), ID 2's Qty is
  // edited (new row 3, so C3), then the name. Other and Extra are not reported.
  const DbOutcome expected{
      std::nullopt,
      {"RowRemoved Data/row 1", "RowAdded Data/row 3", "CellEdited Data!C3", "NamedRangeChanged N S!A1->S!A2"},
      {},
      true};
  for (auto run : {db_collect, db_stream}) {
    // "data" still finds the old "Data" and the new "DATA" regardless of case.
    EXPECT_EQ(run(a, b, "data", {0}, DiffConfig::balanced()), expected);
    // The same rows in another order give nothing.
    const DbOutcome same = run(a, DbBook{{{"Data", {"ID|Name|Qty", "3|c|7", "1|a|5", "2|b|6"}}}}.build(), "Data", {0},
                               DiffConfig::balanced());
    EXPECT_EQ(same.ops, Texts{});
    EXPECT_TRUE(same.complete);
  }
}

// Names are judged as the diff of the whole workbooks judges them: one the spreadsheet widened
// over a row inserted inside its range is no change; one kept as it was is.
TEST(DatabaseModeDiff, NamesAreCarriedThroughTheSheetsTheyRead) {
  // Six records, with the name over their Qty cells, C2:C7.
  const Texts old_rows = {"ID|Name|Qty", "1|a|5", "2|b|6", "3|c|7", "4|d|8", "5|e|9", "6|f|3"};
  Texts new_rows = old_rows;
  // The new record goes in at sheet row 4, inside the name's range.
  new_rows.insert(new_rows.begin() + 3, "9|z|1");
  const DbBook a{{{"Data", old_rows}}, "Data!$C$2:$C$7"};
  // Widened to C2:C8 over the insert, the name counts as unchanged; kept at C2:C7, it counts as a
  // change.
  for (const auto& [name_ref, changed] : {std::pair{"Data!$C$2:$C$8", false}, {"Data!$C$2:$C$7", true}}) {
    const DbBook b{{{"Data", new_rows}}, name_ref};
    for (auto run : {db_collect, db_stream}) {
      const DbOutcome got = run(a.build(), b.build(), "Data", {0}, DiffConfig::balanced());
      const bool told = std::ranges::any_of(got.ops, [](const std::string& op) { return op.starts_with("NamedRange"); });
      EXPECT_EQ(told, changed) << name_ref;
      EXPECT_TRUE(got.complete) << name_ref;
    }
  }
}

// Rows sorted, a Sum sheet reading them by address (a sort keeps its text) and a name over one of
// them: the name re-pointed by hand to where the sort took its row is a change, in database mode as
// in the diff of the whole workbooks, both weighing the sort by the same readers; the name kept as
// it was is none. Without the Sum sheet the name alone reads the rows, and the rows, now in the
// order of a column, tell the sort: the name does not outvote it.
TEST(DatabaseModeDiff, ANameRepointedAfterASortIsToldInBothModes) {
  Texts old_rows = {"ID|Name|Qty"}, new_rows = {"ID|Name|Qty"};
  // Qty is r × 7 mod 13, for example 7 for record 1, so no column other than ID follows the order
  // of the rows.
  for (int r = 1; r <= 12; ++r) old_rows.push_back(std::to_string(r) + "|n" + std::to_string(r) + "|" + std::to_string(r * 7 % 13));
  // Sorted by ID descending: old row r (of 2..13) is new row 15 - r.
  for (int r = 12; r >= 1; --r) new_rows.push_back(old_rows[static_cast<std::size_t>(r)]);
  // Reads four cells of Data by address; a sort leaves these texts as they are.
  const Texts sum = {"=Data!B4", "=Data!B5", "=Data!B6", "=Data!B7"};
  for (const bool read_by_sum : {true, false})
  for (const auto& [name_ref, changed] : {std::pair{"Data!$B$10", true}, {"Data!$B$5", false}}) {
    const auto book = [&](const Texts& data, const char* ref) {
      DbBook b{{{"Data", data}}, ref};
      if (read_by_sum) b.sheets.push_back({"Sum", sum});
      return b;
    };
    // The old name always reads B5.
    const DbBook a = book(old_rows, "Data!$B$5"), b = book(new_rows, name_ref);
    for (auto run : {db_collect, db_stream}) {
      const DbOutcome got = run(a.build(), b.build(), "Data", {0}, DiffConfig::balanced());
      const bool told = std::ranges::any_of(got.ops, [](const std::string& op) { return op.starts_with("NamedRange"); });
      EXPECT_EQ(told, changed) << name_ref << (read_by_sum ? " read by Sum" : "");
    }
    // The whole-workbook diff must judge the name the same way as database mode.
    const DiffReport whole = a.build().diff(b.build(), DiffConfig::balanced());
    const Texts ops = op_labels(whole.ops, whole.strings);
    EXPECT_EQ(std::ranges::any_of(ops, [](const std::string& op) { return op.starts_with("NamedRange"); }), changed)
        << name_ref << (read_by_sum ? " read by Sum" : "");
  }
}

// A comparison stopped before the sheets were paired judges no name through a pairing it did not
// find: the name the spreadsheet widened over the rows inserted is not told changed, stopped or not.
TEST(WorkbookPackageDiff, AStoppedComparisonTellsNoNameItCouldNotJudge) {
  Texts old_rows = {"ID|Name|Qty"};
  // Forty records, so the name covers C2:C41.
  for (int r = 1; r <= 40; ++r) old_rows.push_back(std::to_string(r) + "|n" + std::to_string(r) + "|" + std::to_string(r % 7));
  Texts new_rows = old_rows;
  // The record is inserted at sheet row 6, inside the range, and the new name is widened to
  // C2:C42.
  new_rows.insert(new_rows.begin() + 5, "99|new|1");
  const DbBook a{{{"Data", old_rows}}, "Data!$C$2:$C$41"};
  const DbBook b{{{"Data", new_rows}}, "Data!$C$2:$C$42"};
  // No time-out lets the comparison finish; a time-out of zero stops it before anything is paired.
  for (const std::optional<std::uint32_t> timeout : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0}}) {
    DiffConfig config = DiffConfig::balanced();
    config.timeout_secs = timeout;
    const DiffReport report = a.build().diff(b.build(), config);
    const Texts ops = op_labels(report.ops, report.strings);
    EXPECT_TRUE(std::ranges::none_of(ops, [](const std::string& op) { return op.starts_with("NamedRange"); }))
        << (timeout ? "stopped" : "complete");
    // Only the stopped run may be incomplete.
    EXPECT_EQ(report.complete, !timeout);
  }
}

// A sales table as a spreadsheet saves it, read from its package, compared by its Id column.
// `formatted` rows of styled empty cells follow the records, inside the sheet's dimension.
WorkbookPackage open_sales(const SalesTable& t, int formatted = 0) {
  std::string data = t.xml();
  // For example, nine records and two formatted rows give last = 12, with the formatted rows at 11
  // and 12.
  const int last = static_cast<int>(t.records.size()) + 1 + formatted;
  // Each formatted row carries style 1 and two empty styled cells, A and F, so it takes up space
  // without holding a key.
  for (int r = last - formatted + 1; r <= last; ++r) {
    const std::string rs = std::to_string(r);
    data += "<row r=\"" + rs + "\" s=\"1\" customFormat=\"1\"><c r=\"A" + rs + "\" s=\"1\"/><c r=\"F" + rs +
            "\" s=\"1\"/></row>";
  }
  // The standard parts are kept and only the sheet part is replaced, so that it can carry a
  // dimension of A1 to F(last).
  testing::PartList parts = testing::xlsx_parts({{"S", data}});
  testing::set_part(parts, "xl/worksheets/sheet1.xml",
                    "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                    "main\"><dimension ref=\"A1:F" +
                        std::to_string(last) + "\"/><sheetData>" + data + "</sheetData></worksheet>");
  auto pkg = WorkbookPackage::open(bytes_of(make_zip(parts)));
  EXPECT_TRUE(pkg.has_value()) << pkg.error().display();
  return pkg ? std::move(*pkg) : WorkbookPackage{};
}

TEST(DatabaseModeDiff, SortedTablesWithFormulasReadFromPackagesReportTheirEditsAlone) {
  SalesTable base = SalesTable::of(9);
  SalesTable shared = base;
  shared.shared_total = true;
  SalesTable summed = base;
  summed.sum_row = true;
  // Sorted by Price, highest first: every Total is rewritten for the row it lands in.
  const auto sorted = [](SalesTable t) {
    std::sort(t.records.begin(), t.records.end(), [](const auto& a, const auto& b) { return a.price > b.price; });
    return t;
  };
  SalesTable sorted_pasted = sorted(shared);
  sorted_pasted.values_only = {2};  // record 7 (now row 4) holds its value, not its formula
  SalesTable sorted_edited = sorted(base);
  sorted_edited.records[0].qty = 90;  // record 9, now row 2
  const struct {
    const char* what;
    SalesTable old_table, new_table;
    int formatted;
    Texts want;
  } cases[] = {
      {"own-row formulas, sorted", base, sorted(base), 0, {}},
      {"filled-down formulas, sorted", shared, sorted(shared), 0, {}},
      {"filled-down formulas sorted into own-row ones", shared, sorted(base), 0, {}},
      {"sorted, formatted rows appended below a row without a key", summed, sorted(summed), 3, {}},
      {"sorted, one total pasted as its value", shared, sorted_pasted, 0, {"CellEdited S!D4"}},
      {"sorted, one quantity edited: its total's value follows",
       base,
       sorted_edited,
       2,
       {"CellEdited S!B2", "CellEdited S!D2"}},
  };
  // Both sides are read from packages and keyed by column 0 (Id); the new side may carry formatted
  // rows.
  for (const auto& c : cases) {
    const WorkbookPackage a = open_sales(c.old_table), b = open_sales(c.new_table, c.formatted);
    for (auto run : {db_collect, db_stream}) {
      const DbOutcome got = run(a, b, "S", {0}, DiffConfig::balanced());
      EXPECT_EQ(got.ops, c.want) << c.what;
      // No case may warn: none falls back or hits a limit.
      EXPECT_EQ(got.warnings, Texts{}) << c.what;
    }
  }
}

// The command line's hints follow this flag, not the wording of the fall-back warning.
TEST(DatabaseModeDiff, AFallBackIsFlaggedBesideItsWarning) {
  const WorkbookPackage a = kDbOld.build();
  const WorkbookPackage b = kDbNew.build();
  struct Case {
    std::vector<std::uint32_t> keys;
    bool fell_back;
  };
  // No keys and key 3 (past the three columns) fall back; keys 0 (ID) and 2 (Qty) are valid.
  const Case cases[] = {{{}, true}, {{3}, true}, {{0}, false}, {{2}, false}};
  for (const Case& c : cases) {
    auto report = a.diff_database_mode(b, "Data", c.keys, DiffConfig::balanced());
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->spreadsheet_fallback, c.fell_back) << ::testing::PrintToString(c.keys);
    // In these cases a warning appears exactly when the run fell back.
    EXPECT_EQ(report->warnings.empty(), !c.fell_back) << ::testing::PrintToString(c.keys);
  }
}

TEST(DatabaseModeDiff, FallBacksLimitsAndErrors) {
  const WorkbookPackage a = kDbOld.build();
  const WorkbookPackage b = kDbNew.build();
  // The ID column is empty in every row of both books, so no record has a key.
  const WorkbookPackage blank_a = DbBook{{{"Data", {"|x|5", "|y|6"}}}}.build();
  const WorkbookPackage blank_b = DbBook{{{"Data", {"|x|5", "|z|6"}}}, "S!A2"}.build();
  // The sheet name is interned inside its own borrow, released when the lambda returns, so the
  // expected error can hold the same string id the diff reports.
  const StringId data = [] {
    SessionBorrow borrow;
    return borrow.pool().intern("Data");
  }();
  DiffConfig strict = DiffConfig::balanced();
  // Four rows (header and three records) are more than the limit of two rows.
  strict.max_align_rows = 2;
  strict.on_limit_exceeded = LimitBehavior::ReturnError;
  DiffConfig partial = strict;
  // The same limit, but the run goes on instead of failing.
  partial.on_limit_exceeded = LimitBehavior::ReturnPartialResult;
  DiffConfig one_op = DiffConfig::balanced();
  one_op.max_ops = 1;
  DiffConfig no_time = DiffConfig::balanced();
  // A time-out of zero stops the keyed part at once.
  no_time.timeout_secs = 0;

  const std::string named = "NamedRangeChanged N S!A1->S!A2";
  // The grid diff of the sheet pair alone (the last row moved up, the row of ID 2 edited, the first
  // row removed and a new last row); the other sheets differ too but give nothing.
  const Texts grid_diff = {"BlockMovedRows Data/", "CellEdited Data!C3", "RowAdded Data/row 3",
                           "RowRemoved Data/row 1", named};
  // A row-by-row comparison: rows 2 and 4 differ in all three columns, and row 3 only in C.
  const Texts positional = {"CellEdited Data!A2", "CellEdited Data!B2", "CellEdited Data!C2", "CellEdited Data!C3",
                            "CellEdited Data!A4", "CellEdited Data!B4", "CellEdited Data!C4", named};
  struct Case {
    const char* what;
    const WorkbookPackage *old_pkg, *new_pkg;
    std::vector<std::uint32_t> keys;
    DiffConfig config;
    DbOutcome expected;
  };
  const Case cases[] = {
      {"no keys",
       &a,
       &b,
       {},
       DiffConfig::balanced(),
       {{}, grid_diff, {"database-mode: no key columns provided; falling back to spreadsheet mode"}, false}},
      {"a key at the column count",
       &a,
       &b,
       {3},
       DiffConfig::balanced(),
       {{}, grid_diff, {"database-mode: invalid key columns; falling back to spreadsheet mode"}, false}},
      {"the last column as key",
       &a,
       &b,
       {2},
       DiffConfig::balanced(),
       {{},
        {"RowRemoved Data/row 1", "RowRemoved Data/row 2", "RowAdded Data/row 2", "RowAdded Data/row 3", named},
        {},
        true}},
      {"keys blank everywhere",
       &blank_a,
       &blank_b,
       {0},
       DiffConfig::balanced(),
       {{},
        {"CellEdited Data!B2", named},
        {"database-mode: no non-empty keys found; falling back to spreadsheet mode"},
        false}},
      {"table beyond the limits, return_error",
       &a,
       &b,
       {0},
       strict,
       {DiffError(DiffError::LimitsExceeded{data, 4, 3, 2, 16384}), {}, {}, false}},
      {"table beyond the limits, return_partial_result",
       &a,
       &b,
       {0},
       partial,
       {{},
        positional,
        {"Sheet 'Data': alignment limits exceeded (rows=4, cols=3; limits: rows=2, cols=16384)"},
        false}},
      {"the operation limit stops the keyed part only",
       &a,
       &b,
       {0},
       one_op,
       {{},
        {"RowRemoved Data/row 1", named},
        {"op limit reached (1 ops); diff stopped early; results may be incomplete"},
        false}},
      {"time-out before anything",
       &a,
       &b,
       {0},
       no_time,
       {{}, {named}, {"timeout after 0 seconds; diff aborted early; results may be incomplete"}, false}},
  };
  // Both forms must equal each case's outcome exactly, errors included.
  for (const Case& c : cases)
    for (auto run : {db_collect, db_stream})
      EXPECT_EQ(run(*c.old_pkg, *c.new_pkg, "Data", c.keys, c.config), c.expected) << c.what;

  // Extra exists only in the new book, so the lookup fails; the message lists the sheets from both
  // books.
  const DbOutcome missing = db_collect(a, b, "Extra", {0}, DiffConfig::balanced());
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->display(),
            "[GWEAVE_DIFF_003] sheet 'Extra' not found. Available sheets: Data, Extra, Other. Suggestion: check the "
            "sheet name and casing.");
}

TEST(DatabaseModeDiff, StreamingSinkFailures) {
  const WorkbookPackage a = kDbOld.build();
  const WorkbookPackage b = kDbNew.build();
  const std::vector<std::uint32_t> key = {0};

  RecordingSink missing_sheet;
  // The sheet lookup fails before begin, so the sink sees nothing at all.
  EXPECT_FALSE(a.diff_database_mode_streaming(b, "Nope", key, DiffConfig::balanced(), missing_sheet));
  EXPECT_EQ(missing_sheet.events, Texts{});

  RecordingSink refused_begin;
  refused_begin.fail_begin = true;
  EXPECT_FALSE(a.diff_database_mode_streaming(b, "Data", key, DiffConfig::balanced(), refused_begin));
  // Unlike the whole-package stream, a refused begin here is still followed by finish.
  EXPECT_EQ(refused_begin.events, (Texts{"begin", "finish"}));

  // Refused at the second keyed operation, and at the held defined name.
  for (const auto& [from, events] :
       {std::pair<std::size_t, Texts>{2, {"begin", "RowRemoved Data/row 1", "finish"}},
        {4, {"begin", "RowRemoved Data/row 1", "RowAdded Data/row 3", "CellEdited Data!C3", "finish"}}}) {
    RecordingSink sink;
    sink.fail_emit_from = from;
    auto result = a.diff_database_mode_streaming(b, "Data", key, DiffConfig::balanced(), sink);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), DiffError(DiffError::SinkError{"emit refused"}));
    EXPECT_EQ(sink.events, events);
  }
}

// Each progress report starts a second diff of the same package on the same thread, while the
// outer diff still holds its borrow.
class ReentrantProgress final : public ProgressCallback {
 public:
  explicit ReentrantProgress(const WorkbookPackage& pkg) : pkg_(pkg) {}
  void on_progress(std::string_view, float) override { (void)pkg_.diff(pkg_, DiffConfig::balanced()); }

 private:
  const WorkbookPackage& pkg_;
};

TEST(PackageDiffDeathTest, ASecondBorrowOnOneThreadStopsTheProcess) {
  const PbixPackage a = PbixFixture{kSection, {"Q", "Other"}}.open();
  // The test holds a borrow, then the diff takes its own borrow on the same thread; the process
  // must die with "borrowed twice".
  EXPECT_DEATH(
      {
        SessionBorrow held;
        (void)a.diff(a, DiffConfig::balanced());
      },
      "borrowed twice");

  const WorkbookPackage book = kOldBook.build();
  ReentrantProgress reentrant(book);
  // The nested diff started from the progress callback must stop the process the same way.
  EXPECT_DEATH((void)book.diff_with_progress(book, DiffConfig::balanced(), reentrant), "borrowed twice");

  // The forms with a pool take no borrow.
  SessionBorrow held;
  // Uses the pool that is already borrowed, so no second borrow is taken; a package against itself
  // gives no operations.
  EXPECT_EQ(book.diff_with_pool(book, held.pool(), DiffConfig::balanced()).ops.size(), 0u);
}

}  // namespace
}  // namespace quorvane
