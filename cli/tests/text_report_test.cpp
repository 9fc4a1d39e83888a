/*
 * Tests the plain-text rendering of a diff report. The checks cover the lines written for each
 * operation by write_text_ops at verbosity 0, 1 and 2, and the cell value texts from
 * format_cell_value. They also cover the escaping done by append_escaped, and the full report from
 * write_text_report with its sections, summary counters and status. Most cases take their string
 * ids from the enum below and their texts from kStrings, and report_text collects a report through
 * a writer over an in-memory output. One test also renders through write_git_diff, and another
 * makes the output fail partway through to check that writing stops there.
 */
#include <bit>
#include <charconv>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/src/output/git_diff.hpp"
#include "cli/src/output/text.hpp"

#include "core/tests/support/memory_output.hpp"

namespace quorvane::cli::output {
namespace {

using quorvane::testing::MemoryOutput;
using Lines = std::vector<std::string>;
using D = DiffOp;

// The largest 32-bit index. Rows print 1-based, so kMax shows as row 4294967296, which checks that
// the printed number does not wrap to 0. As a column it shows as MWLQKWV.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
constexpr StringId kOutside = 999;

// Ids of the shared string table.
enum : StringId {
  // Starts at 1 because index 0 of kStrings is the empty string. Each later id counts up by one,
  // so this enum and kStrings must list their entries in the same order; inserting an entry in
  // only one of them shifts every id after it.
  kData = 1,
  kOld,
  kNew,
  kSales,
  kOrders,
  kAmount,
  kInt64,
  kFormula,
  kRefA,
  kRefB,
  kDiv0,
  kHello,
  kCustomers,
  kId,
  kCustomerId,
  kBoth,
  kSingle,
  kStep1,
  kSource,
  kRenamed,
  kSumLonger,
  kQuoted,
};
// The index of an entry is its StringId. The last entry holds an apostrophe, double quotes and a
// backslash, so that the escaping of names can be tested.
const std::vector<std::string> kStrings = {
    "",
    "Data",
    "Old",
    "New",
    "Sales",
    "Orders",
    "Amount",
    "Int64",
    "SUM(A1:A3)",
    "=Sheet1!$A$1",
    "=Sheet1!$B$1",
    "#DIV/0!",
    "hello",
    "Customers",
    "Id",
    "CustomerId",
    "Both",
    "Single",
    "Step1",
    "Source",
    "Renamed",
    "SUM(A1:A4)",
    "O'Brien's \"data\" \\ q",
};

// The first member of the snapshot is left default-initialized. A value of std::nullopt stands for
// an empty cell, printed "<empty>". The formula is stored without its "=", which the printed line
// adds: kFormula "SUM(A1:A3)" prints as "=SUM(A1:A3)".
CellSnapshot snap(std::optional<CellValue> value, std::optional<StringId> formula = std::nullopt) {
  return CellSnapshot{{}, value, formula};
}

// Only the name and the kind are set; the remaining fields are zero or empty. Only those two
// appear in the expected QueryDetail lines.
StepSnapshot step(StringId name, StepKind kind) { return StepSnapshot{name, 0, kind, {}, std::nullopt, std::nullopt}; }

// Defaults are old.xlsx, new.xlsx and verbosity 1. EXPECT_TRUE records a failed write without
// aborting, so whatever text was written is still returned and compared.
std::string report_text(const DiffReport& report, std::string_view old_path = "old.xlsx",
                        std::string_view new_path = "new.xlsx", std::uint8_t verbosity = 1) {
  MemoryOutput out;
  BufferedWriter writer(out);
  EXPECT_TRUE(write_text_report(writer, report, old_path, new_path, verbosity).has_value());
  // out.data is copied before writer is destroyed, so the text must already have reached out when
  // write_text_report returns.
  return out.data;
}

// Every line form: the first line and the detail lines at default and at verbose level.
TEST(TextOpLines, EveryKindAtDefaultAndVerboseLevel) {
  // One operation with its expected lines at each verbosity level.
  struct Case {
    DiffOp op;
    // Expected at both level 0 and level 1: write_text_ops does not shorten an operation's lines
    // below level 1.
    Lines normal;
    Lines verbose;  // empty: same as normal
  };
  // Indices are 0-based and print 1-based. RowRemoved 9 prints as Row 10, and column 25 as Z, 26
  // as AA. BlockMovedRows{4, 3, 10} moves rows 5-7 to 11-13, and hash 255 shows as 16 hex digits
  // only at level 2. BlockMovedRect{1, 2, 1, 3, 10, 0} is B2:D3 moved to A11:C12; equal source and
  // target give the "stayed in place" line. Range ends such as kMax + 1 print as 4294967297,
  // without 32-bit wrap. DuplicateKeyCluster shows row counts by default and 1-based row lists at
  // level 2.
  const Case cases[] = {
      {D::SheetAdded{kData}, {"Sheet \"Data\": ADDED"}, {}},
      {D::SheetAdded{kQuoted}, {R"(Sheet "O'Brien's \"data\" \\ q": ADDED)"}, {}},
      {D::SheetRemoved{kData}, {"Sheet \"Data\": REMOVED"}, {}},
      {D::SheetRenamed{kNew, kOld, kNew}, {"Sheet renamed: \"Old\" -> \"New\""}, {}},
      {D::RowAdded{kData, 0, std::nullopt}, {"Row 1: ADDED"}, {}},
      {D::RowRemoved{kData, 9, std::nullopt}, {"Row 10: REMOVED"}, {}},
      {D::RowReplaced{kData, kMax}, {"Row 4294967296: REPLACED"}, {}},
      {D::DuplicateKeyCluster{kData, {CellValue::text(kHello), CellValue::number(3), std::nullopt}, {2, 9}, {kMax}},
       {"Duplicate key cluster: key=[\"hello\", 3, <empty>] left_rows=2 right_rows=1"},
       {"Duplicate key cluster: key=[\"hello\", 3, <empty>] left_rows=3, 10 right_rows=4294967296"}},
      {D::ColumnAdded{kData, 26, std::nullopt}, {"Column AA: ADDED"}, {}},
      {D::ColumnRemoved{kData, 25, std::nullopt}, {"Column Z: REMOVED"}, {}},
      {D::BlockMovedRows{kData, 4, 3, 10, 255},
       {"Block moved: rows 5-7 → rows 11-13"},
       {"Block moved: rows 5-7 → rows 11-13", "  (hash: 00000000000000ff)"}},
      {D::BlockMovedRows{kData, kMax, 1, 0, std::nullopt}, {"Block moved: rows 4294967296-4294967296 → rows 1-1"}, {}},
      {D::BlockMovedColumns{kData, 0, 2, 3, std::nullopt}, {"Block moved: columns A-B → columns D-E"}, {}},
      {D::BlockMovedColumns{kData, kMax, 2, 0, 0xfedcba9876543210},
       {"Block moved: columns MWLQKWV-MWLQKWW → columns A-B"},
       {"Block moved: columns MWLQKWV-MWLQKWW → columns A-B", "  (hash: fedcba9876543210)"}},
      {D::BlockMovedRect{kData, 1, 2, 1, 3, 10, 0, std::nullopt}, {"Block moved: B2:D3 → A11:C12"}, {}},
      {D::BlockMovedRect{kData, 11, 9, 0, 1, 11, 0, std::nullopt},
       {"Block stayed in place: A12:A20 (the lines around it moved)"},
       {}},
      {D::RectReplaced{kData, 1, 1, 1, 1}, {"Rect replaced: B2:B2"}, {}},
      {D::RectReplaced{kData, kMax, 2, kMax, 2}, {"Rect replaced: MWLQKWV4294967296:MWLQKWW4294967297"}, {}},
      {D::RectReplaced{kData, 0, 0, 0, 0}, {"Rect replaced: A1:A1"}, {}},
      {D::CellEdited{
           kData, {1, 1}, snap(CellValue::number(1), kFormula), snap(CellValue::number(2)), FormulaDiffResult::Removed, {}},
       {"Cell B2: 1 → 2"},
       {"Cell B2: 1 → 2", "  old formula: =SUM(A1:A3)"}},
      {D::CellEdited{kData,
                     {kMax, 0},
                     snap(std::nullopt, kOutside),
                     snap(CellValue::text(kHello), kFormula),
                     FormulaDiffResult::Added, {}},
       {"Cell A4294967296: <empty> → \"hello\""},
       {"Cell A4294967296: <empty> → \"hello\"", "  new formula: =SUM(A1:A3)"}},
      // Values that print alike while the formulas differ: the line shows the formulas; verbose
      // output adds them below.
      {D::CellEdited{kData,
                     {1, 1},
                     snap(CellValue::number(100), kFormula),
                     snap(CellValue::number(100), kSumLonger),
                     FormulaDiffResult::TextChange, {}},
       {"Cell B2: =SUM(A1:A3) → =SUM(A1:A4) (value 100)"},
       {"Cell B2: =SUM(A1:A3) → =SUM(A1:A4) (value 100)", "  old formula: =SUM(A1:A3)", "  new formula: =SUM(A1:A4)"}},
      {D::CellEdited{kData,
                     {1, 1},
                     snap(CellValue::number(0.30000000000000004), kFormula),
                     snap(CellValue::number(0.3), kOutside),
                     FormulaDiffResult::Removed, {}},
       {"Cell B2: =SUM(A1:A3) → 0.3 (value 0.3)"},
       {"Cell B2: =SUM(A1:A3) → 0.3 (value 0.3)", "  old formula: =SUM(A1:A3)"}},
      {D::CellEdited{kData,
                     {1, 1},
                     snap(CellValue::number(0.30000000000000004), kFormula),
                     snap(CellValue::number(0.3), kFormula),
                     FormulaDiffResult::Unchanged, {}},
       {"Cell B2: 0.3 → 0.3"},
       {"Cell B2: 0.3 → 0.3", "  old formula: =SUM(A1:A3)", "  new formula: =SUM(A1:A3)"}},
      // A formula kept where the edit would have rewritten it: what it would have been, in
      // verbose output too.
      {D::CellEdited{kData,
                     {2, 4},
                     snap(CellValue::number(10), kFormula),
                     snap(CellValue::number(12), kFormula),
                     FormulaDiffResult::SemanticChange,
                     "SUM(A1:A4)"},
       {"Cell E3: =SUM(A1:A3) (value 10 → 12), kept where the edit would have made it =SUM(A1:A4)"},
       {}},
      {D::VbaModuleAdded{kSales}, {"VBA module \"Sales\": ADDED"}, {}},
      {D::VbaModuleRemoved{kSales}, {"VBA module \"Sales\": REMOVED"}, {}},
      {D::VbaModuleChanged{kSales}, {"VBA module \"Sales\": CHANGED"}, {}},
      {D::NamedRangeAdded{kSales}, {"Named range \"Sales\": ADDED"}, {}},
      {D::NamedRangeRemoved{kSales}, {"Named range \"Sales\": REMOVED"}, {}},
      {D::NamedRangeChanged{kSales, kRefA, kRefB, {}},
       {"Named range \"Sales\": CHANGED"},
       {"Named range \"Sales\": CHANGED", "  refers_to: =Sheet1!$A$1 -> =Sheet1!$B$1"}},
      // Kept as it was where the edit rewrote it: what the edit would have made it.
      {D::NamedRangeChanged{kSales, kRefA, kRefA, "=Sheet1!$A$2"},
       {"Named range \"Sales\": CHANGED, =Sheet1!$A$1 kept where the edit would have made it =Sheet1!$A$2"},
       {}},
      {D::ChartAdded{kData, kSales}, {"Chart \"Sales\": ADDED"}, {}},
      {D::ChartRemoved{kData, kSales}, {"Chart \"Sales\": REMOVED"}, {}},
      {D::ChartChanged{kData, kSales, {}, {}}, {"Chart \"Sales\": CHANGED"}, {}},
      {D::ChartChanged{kData, kSales, "Data!$B$2:$B$6", "Data!$B$2:$B$7"},
       {"Chart \"Sales\": CHANGED, series Data!$B$2:$B$6 kept where the edit would have made it Data!$B$2:$B$7"},
       {}},
      {D::QueryAdded{kSales}, {"Query \"Sales\": ADDED"}, {}},
      {D::QueryRemoved{kSales}, {"Query \"Sales\": REMOVED"}, {}},
      {D::QueryRenamed{kSales, kOrders}, {"Query renamed: \"Sales\" → \"Orders\""}, {}},
      {D::QueryDefinitionChanged{kSales, QueryChangeKind::FormattingOnly, 1, 2, std::nullopt},
       {"Query \"Sales\": definition changed (formatting only)"},
       {}},
      {D::QueryMetadataChanged{kSales, QueryMetadataField::GroupPath, std::nullopt, kHello},
       {"Query \"Sales\": group_path changed: <none> → hello"},
       {}},
      {D::QueryMetadataChanged{kSales, QueryMetadataField::LoadToModel, kOutside, kHello},
       {"Query \"Sales\": load_to_model changed: <unknown> → hello"},
       {}},
      {D::TableAdded{kCustomers}, {"Table \"Customers\": ADDED"}, {}},
      {D::TableRemoved{kCustomers}, {"Table \"Customers\": REMOVED"}, {}},
      {D::ModelColumnAdded{kCustomers, kId, kInt64},
       {"Column \"Customers.Id\": ADDED"},
       {"Column \"Customers.Id\": ADDED", "  type: Int64"}},
      {D::ModelColumnAdded{kCustomers, kId, kOutside}, {"Column \"Customers.Id\": ADDED"}, {}},
      {D::ModelColumnAdded{kCustomers, kId, std::nullopt}, {"Column \"Customers.Id\": ADDED"}, {}},
      {D::ModelColumnRemoved{kCustomers, kId}, {"Column \"Customers.Id\": REMOVED"}, {}},
      {D::ModelColumnTypeChanged{kCustomers, kId, kInt64, kOutside},
       {"Column \"Customers.Id\": type changed: Int64 -> <none>"},
       {}},
      {D::ModelColumnPropertyChanged{kCustomers, kId, ModelColumnProperty::SortBy, std::nullopt, kAmount},
       {"Column \"Customers.Id\": sort_by changed: <none> -> Amount"},
       {}},
      {D::CalculatedColumnDefinitionChanged{kCustomers, kAmount, ModelChangeKind::Unknown, 1, 2},
       {"Calculated column \"Customers.Amount\": definition changed (unknown)"},
       {}},
      {D::RelationshipAdded{kOrders, kCustomerId, kCustomers, kId},
       {"Relationship Orders[CustomerId] -> Customers[Id]: ADDED"},
       {}},
      {D::RelationshipRemoved{kOrders, kCustomerId, kCustomers, kOutside},
       {"Relationship Orders[CustomerId] -> Customers[<unknown>]: REMOVED"},
       {}},
      {D::RelationshipPropertyChanged{kOrders, kCustomerId, kCustomers, kId,
                                      RelationshipProperty::CrossFilteringBehavior, kSingle, kBoth},
       {"Relationship Orders[CustomerId] -> Customers[Id]: cross_filtering_behavior changed: Single -> Both"},
       {}},
      {D::MeasureAdded{kAmount}, {"Measure \"Amount\": ADDED"}, {}},
      {D::MeasureRemoved{kOutside}, {"Measure \"<unknown>\": REMOVED"}, {}},
      {D::MeasureDefinitionChanged{kAmount, ModelChangeKind::Semantic, 1, 2},
       {"Measure \"Amount\": definition changed (semantic change)"},
       {}},
  };
  // One flag per DiffOp kind. A kind with no case fails the check after the loop, so adding a kind
  // to DiffOp requires adding a case here.
  std::vector<bool> kinds_seen(DiffOp::kKindCount);
  for (const Case& c : cases) {
    kinds_seen[c.op.kind_index()] = true;
    // The kind name in the failure message tells which case failed, since several cases share a
    // kind.
    EXPECT_EQ(write_text_ops(kStrings, c.op, 0), c.normal) << c.op.kind_name();
    EXPECT_EQ(write_text_ops(kStrings, c.op, 1), c.normal) << c.op.kind_name();
    // Level 2 adds detail lines under the first line, each indented two spaces: formulas, hashes,
    // refers_to, a column's type.
    EXPECT_EQ(write_text_ops(kStrings, c.op, 2), c.verbose.empty() ? c.normal : c.verbose) << c.op.kind_name();
  }
  // kind_name is called with an index here, since no operation of a missing kind exists to name
  // it.
  for (std::size_t k = 0; k < DiffOp::kKindCount; ++k) EXPECT_TRUE(kinds_seen[k]) << DiffOp::kind_name(k);
}

TEST(TextOpLines, CellValues) {
  // NaN and infinities cannot come from a number literal, so they are built here; they print as
  // "NaN", "inf" and "-inf".
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Index 1 holds a backslash, newline, double quotes, tab, carriage return and ESC. As a text
  // value it prints quoted, with each of these escaped. Index 2 serves as an error text, which
  // prints bare, while an error id outside the table prints "#ERROR".
  const std::vector<std::string> strings = {"", "a\\b\n\"c\"\t\r\x1b", "#N/A", "plain"};
  struct Case {
    std::optional<CellValue> value;
    std::string text;
  };
  // -0.0 prints "0" with no sign. 0.30000000000000004 prints "0.3" because only 15 significant
  // digits are kept.
  const Case cases[] = {
      {std::nullopt, "<empty>"},
      {CellValue::blank(), "<blank>"},
      {CellValue::number(3.0), "3"},
      {CellValue::number(-3.0), "-3"},
      {CellValue::number(-0.0), "0"},
      {CellValue::number(0.1), "0.1"},
      {CellValue::number(2.5), "2.5"},
      {CellValue::number(0.30000000000000004), "0.3"},
      {CellValue::number(1e15), "1000000000000000"},
      {CellValue::number(-1e16), "-10000000000000000"},
      {CellValue::number(nan), "NaN"},
      {CellValue::number(inf), "inf"},
      {CellValue::number(-inf), "-inf"},
      {CellValue::text(3), "\"plain\""},
      {CellValue::text(1), R"("a\\b\n\"c\"\t\r\u{1b}")"},
      {CellValue::text(kOutside), "\"<unknown>\""},
      {CellValue::boolean(true), "TRUE"},
      {CellValue::boolean(false), "FALSE"},
      {CellValue::error(2), "#N/A"},
      {CellValue::error(kOutside), "#ERROR"},
  };
  // The expected text is streamed into the message so that a failure names its case.
  for (const Case& c : cases) EXPECT_EQ(format_cell_value(strings, c.value), c.text) << c.text;
}

// The shortest text of a double, for messages.
std::string shortest(double x) {
  // The longest shortest form of a double, such as -2.2250738585072014e-308, is 24 characters, so
  // 32 leaves room.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  // r.ptr points one past the last character written; to_chars writes no terminator.
  return std::string(buf, r.ptr);
}

// A number prints to 15 significant digits, the digits cells are compared by, as a spreadsheet
// shows it: plain decimal from 1e-7 up to 1e21, exponent form outside. The comments give what a
// fixed ten decimals printed.
TEST(TextOpLines, NumbersPrintToFifteenSignificantDigits) {
  const double max = std::numeric_limits<double>::max();
  struct Case {
    double value;
    std::string text;
  };
  // Rounding to 15 significant digits: 123456789012345.6 becomes 123456789012346. 1000000000000005
  // sits on the half and goes away from zero, to 1000000000000010. 9.99999999999999e-8 lies below
  // 1e-7, so it takes the exponent form with a two-digit exponent, "E-08". 1e21 is the first value
  // to print as "1E+21".
  const Case cases[] = {
      {1.5e-17, "1.5E-17"},                            // "0"
      {1e-12, "1E-12"},                                // "0"
      {1.2345e-10, "1.2345E-10"},                      // "0.0000000001"
      {5e-324, "5E-324"},                              // "0"
      {1e308, "1E+308"},                               // the 309 digits of the double
      {-max, "-1.79769313486232E+308"},                // 309 digits
      {1.00000000000001e20, "100000000000001000000"},  // "100000000000000999424"
      {123456789012345.6, "123456789012346"},          // "123456789012345.59375"
      {123456789012345678.0, "123456789012346000"},    // "123456789012345680"
      {9007199254740993.0, "9007199254740990"},        // "9007199254740992"
      {1e15 + 0.5, "1000000000000000"},                // "1000000000000000.5"
      // On the half the rounding goes away from zero, as equality's does.
      {1000000000000005.0, "1000000000000010"},   // "1000000000000005"
      {1.0 / 3, "0.333333333333333"},             // "0.3333333333"
      {0.7633532878480684, "0.763353287848068"},  // "0.7633532878"
      {1e21, "1E+21"},
      {9.99999999999999e20, "999999999999999000000"},
      {1e-7, "0.0000001"},
      {-1.23456789012345e-7, "-0.000000123456789012345"},
      {9.99999999999999e-8, "9.99999999999999E-08"},
      // Everyday numbers print as they did.
      {0.1, "0.1"},
      {42, "42"},
      {-0.0, "0"},
      {-2.5, "-2.5"},
      {1234.5678, "1234.5678"},
  };
  // An empty string table is enough, since a number's text uses no strings.
  for (const Case& c : cases) EXPECT_EQ(format_cell_value({}, CellValue::number(c.value)), c.text) << shortest(c.value);
}

// Numbers of every magnitude: a printed number reads back as a number equal to the cell's, is at
// most 25 characters long, and two numbers print alike exactly when they are equal.
TEST(TextOpLines, PrintedNumbersReadBackAsTheCellsNumber) {
  // A fixed seed, so every run tests the same values.
  std::mt19937_64 random(7);
  std::vector<double> values;
  for (int i = 0; i < 20000; ++i) {
    // Reinterpreting 64 random bits gives doubles spread over every exponent. It also gives NaNs
    // and infinities, which are dropped because they cannot read back as equal.
    const double x = std::bit_cast<double>(random());
    if (std::isfinite(x)) values.push_back(x);
  }
  // Each power of ten, one ulp on either side of it, a negative value between decades, and p *
  // 9.999999999999995. That last value rounds at 15 digits up to the next power of ten, where one
  // more digit or the switch to exponent form could appear.
  for (int e = -324; e <= 308; ++e) {
    const double p = std::pow(10.0, e);
    for (const double x : {p, std::nextafter(p, 0.0), std::nextafter(p, 2 * p), -p * 1.5, p * 9.999999999999995})
      if (std::isfinite(x)) values.push_back(x);
  }
  // Digits past the fifteenth that sit on the half, and their neighbours.
  for (std::uint64_t n = 1000000000000005; n < 9007199254740992; n += 987654321012345)
    values.push_back(static_cast<double>(n));
  // An empty string table, as numbers need none.
  const auto text_of = [](double x) { return format_cell_value({}, CellValue::number(x)); };
  for (const double x : values) {
    const std::string text = text_of(x);
    // The longest forms, such as "-0.000000123456789012345" with 24 characters or
    // "-1.79769313486232E+308" with 22, fit in 25.
    EXPECT_LE(text.size(), 25u) << text;
    double read = 0;
    // from_chars in its default general format reads both the plain decimal and the "E+308" forms.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), read);
    // The largest doubles round to a decimal past them, which reads as out of range.
    if (r.ec == std::errc::result_out_of_range) {
      EXPECT_GT(std::fabs(x), 1.7976931348623e308) << text;
      continue;
    }
    // The whole text must be consumed: no trailing characters after the number.
    ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
    // The comparison uses CellValue::eq, not ==. The text keeps 15 digits and reads back to a
    // nearby double, not necessarily x itself.
    EXPECT_TRUE(CellValue::eq(CellValue::number(read), CellValue::number(x))) << shortest(x) << " printed " << text;
    // Neighbours one ulp below and one above, and a relative step of 1e-14 near the 15th digit.
    // Text equality must agree with eq both ways: values eq calls equal print alike, and the
    // others print apart.
    for (const double y : {std::nextafter(x, 0.0), std::nextafter(x, 2 * x), x * (1 + 1e-14)})
      EXPECT_EQ(text_of(y) == text, CellValue::eq(CellValue::number(x), CellValue::number(y)))
          << shortest(x) << " printed " << text << ", " << shortest(y) << " printed " << text_of(y);
  }
}

// A changed number reads as its two values on the text report's line and the unified diff's two
// lines, however small or close the two are.
TEST(TextOpLines, NumbersThatDifferPrintApart) {
  struct Case {
    double from, to;
    std::string line;
  };
  // 0.76335328784807 and 0.763353287848068 differ in the 15th digit, so both show.
  // 1000000000000005 shows as ...010 by the rounding on the half.
  const Case cases[] = {
      {0.763353287848, 0.763353287849, "Cell B2: 0.763353287848 → 0.763353287849"},
      {0.76335328784807, 0.763353287848068, "Cell B2: 0.76335328784807 → 0.763353287848068"},
      {1234.56789012345, 1234.56789012346, "Cell B2: 1234.56789012345 → 1234.56789012346"},
      {5, 5.00000000001, "Cell B2: 5 → 5.00000000001"},
      {-1e-12, -2e-12, "Cell B2: -1E-12 → -2E-12"},
      {1.5e-17, 7, "Cell B2: 1.5E-17 → 7"},
      {1.2345e-10, 1.2346e-10, "Cell B2: 1.2345E-10 → 1.2346E-10"},
      {5e-324, 1e-323, "Cell B2: 5E-324 → 1E-323"},
      {1000000000000005.0, 1000000000000000.0, "Cell B2: 1000000000000010 → 1000000000000000"},
      {0.1, 0.2, "Cell B2: 0.1 → 0.2"},
  };
  for (const Case& c : cases) {
    const DiffOp op{D::CellEdited{
        kData, {1, 1}, snap(CellValue::number(c.from)), snap(CellValue::number(c.to)), FormulaDiffResult::Unchanged, {}}};
    // Level 1: a single line with both values.
    EXPECT_EQ(write_text_ops(kStrings, op, 1), Lines{c.line});
    DiffReport report;
    report.strings = kStrings;
    report.ops.push_back(op);
    // colon is the position just after "Cell B2: ". "→" is three bytes in UTF-8, so " → " spans
    // five, and arrow + 5 is where the new value starts.
    const std::size_t colon = c.line.find(": ") + 2, arrow = c.line.find(" → ");
    const std::string old_value = c.line.substr(colon, arrow - colon), new_value = c.line.substr(arrow + 5);
    MemoryOutput out;
    BufferedWriter writer(out);
    ASSERT_TRUE(write_git_diff(writer, report, "a.xlsx", "b.xlsx").has_value());
    // The unified diff writes the old value on a "- " line and the new on a "+ " line. The test
    // requires those texts to match the report's, so both renderings print numbers alike.
    EXPECT_NE(out.data.find("\n- Cell B2: " + old_value + "\n+ Cell B2: " + new_value + "\n"), std::string::npos)
        << out.data;
  }
  // Equal to 15 digits: one value, which the formulas share.
  const DiffOp same{D::CellEdited{kData,
                                  {1, 1},
                                  snap(CellValue::number(0.7633532878480684), kFormula),
                                  snap(CellValue::number(0.763353287848068), kSumLonger),
                                  FormulaDiffResult::TextChange, {}}};
  // The two values are eq to 15 digits and the formulas differ, so the line shows the formulas
  // with one shared value.
  EXPECT_EQ(write_text_ops(kStrings, same, 1), Lines{"Cell B2: =SUM(A1:A3) → =SUM(A1:A4) (value 0.763353287848068)"});
}

// Names and other file texts keep backslashes and quotes but lose every control character, in
// whatever form it arrives; well-formed non-ASCII text passes unchanged.
TEST(TextOpLines, ControlCharactersOfFileTextsAreEscaped) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain \\ \"q\"", "plain \\ \"q\""},
      {"a\nb\rc\td", R"(a\nb\rc\td)"},
      {std::string("nul\0", 4), R"(nul\u{00})"},
      {"\x1b[31mred", R"(\u{1b}[31mred)"},
      {"del\x7f", R"(del\u{7f})"},
      {"csi\xc2\x9b", R"(csi\u{9b})"},                         // U+009B
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\\u{80}\\u{9f}\xc2\xa0"},  // C1 edges; no-break space kept
      {"Umsatz \xc3\xa9 \xe2\x86\x92 \xf0\x9f\x93\x88", "Umsatz \xc3\xa9 \xe2\x86\x92 \xf0\x9f\x93\x88"},
      {"stray\x9b", R"(stray\u{9b})"},
      {"\xc0\x9b", R"(\u{c0}\u{9b})"},            // overlong ESC
      {"\xe0\x80\x9b", R"(\u{e0}\u{80}\u{9b})"},  // overlong ESC, three bytes
      {"\xed\xa0\x80", R"(\u{ed}\u{a0}\u{80})"},  // surrogate
      {"cut\xe2\x86", R"(cut\u{e2}\u{86})"},
      {"\xff", R"(\u{ff})"},
  };
  for (const Case& c : cases) {
    std::string out;
    // append_escaped appends to out, which starts empty here so that only the escaped text is
    // compared.
    append_escaped(out, c.in);
    EXPECT_EQ(out, c.out) << c.out;
  }
  // A name whose newline and indent would read as a separate op line if printed raw, followed by
  // an ESC sequence ended by BEL. Escaped, it stays on the one line of its operation.
  const std::vector<std::string> strings = {"", "Evil\n  Row 1: ADDED\x1b]0;title\x07"};
  EXPECT_EQ(write_text_ops(strings, D::SheetAdded{1}, 1),
            Lines{R"(Sheet "Evil\n  Row 1: ADDED\u{1b}]0;title\u{07}": ADDED)"});
}

TEST(TextOpLines, QueryDetail) {
  // Builds a semantic definition change of query kSales around a given detail.
  const auto changed = [](QuerySemanticDetail detail) {
    return D::QueryDefinitionChanged{kSales, QueryChangeKind::Semantic, 1, 2, std::move(detail)};
  };
  // Two added, two removed, two modified and one reordered step. The last two entries fall past
  // the five shown at level 1.
  std::vector<StepDiff> seven = {
      {StepDiff::StepAdded{step(kStep1, StepKind::TableSelectRows)}},
      {StepDiff::StepRemoved{step(kSource, StepKind::Other)}},
      {StepDiff::StepReordered{kStep1, 2, 0}},
      {StepDiff::StepModified{step(kStep1, StepKind::TableJoin),
                              step(kRenamed, StepKind::TableRenameColumns),
                              {{StepChange::Renamed{kStep1, kRenamed}},
                               {StepChange::SourceRefsChanged{{kSource}, {kStep1, kOutside}}},
                               {StepChange::ParamsChanged{}}}}},
      {StepDiff::StepModified{step(kSource, StepKind::Other), step(kSource, StepKind::TableJoin), {}}},
      {StepDiff::StepAdded{step(kOutside, StepKind::TableNestedJoin)}},
      {StepDiff::StepRemoved{step(kStep1, StepKind::TableTransformColumnTypes)}},
  };
  // The count line covers all the steps, while only the first five are listed. A modified step
  // shows the new step's name and kind, then its changes in brackets. "refs -1 +2" counts the ref
  // dropped ({Source}) and the two gained ({Step1, <unknown>}). A modification with no changes
  // gets no brackets.
  const Lines head = {
      "Query \"Sales\": definition changed (semantic change)",
      "  steps: +2 -2 ~2 r1",
      "  + Step1 (Table.SelectRows)",
      "  - Source (Other)",
      "  r Step1 2 -> 0",
      "  ~ Renamed (Table.RenameColumns) [renamed Step1 -> Renamed, refs -1 +2, params]",
      "  ~ Source (Table.Join)",
  };
  // The summary line prints only four of the numbers, in another order: 1 as moved, then 2, 3 and
  // 4 as inserted, deleted and updated. 10 and 12 appear in no expected line.
  AstDiffSummary ast{AstDiffMode::LargeHeuristic, 10, 12, 2, 3, 4, 1, {}};
  // Nine hints with hash 1000 + i, from i, to i + 1 and size 5. The printed line orders them hash,
  // size, from, to.
  for (std::uint32_t i = 0; i < 9; ++i) ast.move_hints.push_back({1000 + i, i, i + 1, 5});

  Lines normal = head;
  normal.push_back("  ... (2 more)");
  Lines verbose = head;
  verbose.push_back("  + <unknown> (Table.NestedJoin)");
  verbose.push_back("  - Step1 (Table.TransformColumnTypes)");
  // With step diffs present, no ast line is printed at any level, even though ast is set.
  EXPECT_EQ(write_text_ops(kStrings, changed({seven, ast}), 1), normal);
  EXPECT_EQ(write_text_ops(kStrings, changed({seven, ast}), 2), verbose);

  // Exactly five steps: all are listed and no "more" line follows. The counts are recomputed from
  // these five.
  const std::vector<StepDiff> five(seven.begin(), seven.begin() + 5);
  Lines exactly_five = head;
  exactly_five[1] = "  steps: +1 -1 ~2 r1";
  EXPECT_EQ(write_text_ops(kStrings, changed({five, std::nullopt}), 1), exactly_five);

  const std::string ast_line = "  ast: mode=LargeHeuristic moved=1 inserted=2 deleted=3 updated=4";
  // With no step diffs, the ast line appears at level 1 but its move hints do not.
  EXPECT_EQ(write_text_ops(kStrings, changed({{}, ast}), 1), (Lines{head[0], ast_line}));
  Lines with_hints = {head[0], ast_line};
  // Level 2 lists at most eight move hints, and the ninth is dropped without a "more" line.
  for (std::uint32_t i = 0; i < 8; ++i)
    with_hints.push_back("  ast_move: hash=" + std::to_string(1000 + i) + " size=5 from=" + std::to_string(i) +
                         " to=" + std::to_string(i + 1));
  EXPECT_EQ(write_text_ops(kStrings, changed({{}, ast}), 2), with_hints);
  // Neither steps nor an ast summary: only the first line, even at level 2.
  EXPECT_EQ(write_text_ops(kStrings, changed({{}, std::nullopt}), 2), Lines{head[0]});
}

TEST(TextReport, OneCellEditedAndOneSheetAdded) {
  DiffReport report;
  report.strings = {"", "Data", "Extra"};
  // Sheet 1, cell B2, number 1 changed to 2.
  report.ops.push_back(
      D::CellEdited{1, {1, 1}, snap(CellValue::number(1)), snap(CellValue::number(2)), FormulaDiffResult::Unchanged, {}});
  report.ops.push_back(D::SheetAdded{2});
  // The header shows only the old path's last component, through display_name. Each sheet gets its
  // own section with its operations indented two spaces, and a blank line follows each section.
  EXPECT_EQ(report_text(report, "/data/archive/old.xlsx", "new.xlsx"),
            "Comparing: old.xlsx -> new.xlsx\n"
            "\n"
            "Sheet \"Data\":\n"
            "  Cell B2: 1 → 2\n"
            "\n"
            "Sheet \"Extra\":\n"
            "  Sheet \"Extra\": ADDED\n"
            "\n"
            "---\n"
            "Summary:\n"
            "  Total changes: 2\n"
            "  Sheet changes: 1\n"
            "  Cell edits: 1\n"
            "  Status: complete\n");
}

// Sections in their fixed order, sheets in byte order of their names (ids with equal texts share
// one), charts under their sheet, every counter, the incomplete status.
TEST(TextReport, SectionsOrderAndCounters) {
  DiffReport report;
  // Ids 2 and 7 both read "Sheet2" and share one section. Sections sort by bytes: "<unknown>"
  // ('<') comes before "Sheet10", which comes before "Sheet2" ('1' < '2'), then "Zeta", then
  // "alpha", since lowercase follows uppercase.
  report.strings = {"", "alpha", "Sheet2", "Zeta", "Sheet10", "Q", "T", "Sheet2", "Chart 1", "M\x1b"};
  // SheetRenamed{2, 3, 2} is filed under its first id and ChartAdded{7, 8} under sheet 7, so both
  // land in the Sheet2 section. The cell edit on kOutside makes a "<unknown>" section.
  report.ops = {
      D::QueryAdded{5},
      D::TableAdded{6},
      D::RowAdded{1, 0, std::nullopt},
      D::SheetRenamed{2, 3, 2},
      D::VbaModuleChanged{9},
      D::ColumnRemoved{3, 1, std::nullopt},
      D::RectReplaced{4, 0, 1, 0, 1},
      D::ChartAdded{7, 8},
      D::NamedRangeRemoved{5},
      D::CellEdited{kOutside, {0, 0}, snap(std::nullopt), snap(CellValue::boolean(true)), FormulaDiffResult::Unknown, {}},
      D::DuplicateKeyCluster{1, {CellValue::number(1)}, {0, 1}, {2}},
      D::MeasureRemoved{6},
  };
  // A warning makes the status INCOMPLETE and adds a "Warning:" line under it.
  report.add_warning("time limit reached");
  // Within a section, operations keep their insertion order. The duplicate key cluster counts with
  // the rows (2) and the replaced rectangle with the block moves. TableAdded and MeasureRemoved
  // make the two model changes. Counters that would be zero are left out.
  EXPECT_EQ(report_text(report),
            "Comparing: old.xlsx -> new.xlsx\n"
            "\n"
            "Workbook:\n"
            "  VBA module \"M\\u{1b}\": CHANGED\n"
            "  Named range \"Q\": REMOVED\n"
            "\n"
            "Sheet \"<unknown>\":\n"
            "  Cell A1: <empty> → TRUE\n"
            "\n"
            "Sheet \"Sheet10\":\n"
            "  Rect replaced: A1:A1\n"
            "\n"
            "Sheet \"Sheet2\":\n"
            "  Sheet renamed: \"Zeta\" -> \"Sheet2\"\n"
            "  Chart \"Chart 1\": ADDED\n"
            "\n"
            "Sheet \"Zeta\":\n"
            "  Column B: REMOVED\n"
            "\n"
            "Sheet \"alpha\":\n"
            "  Row 1: ADDED\n"
            "  Duplicate key cluster: key=[1] left_rows=2 right_rows=1\n"
            "\n"
            "Power Query:\n"
            "  Query \"Q\": ADDED\n"
            "\n"
            "Model:\n"
            "  Table \"T\": ADDED\n"
            "  Measure \"T\": REMOVED\n"
            "\n"
            "---\n"
            "Summary:\n"
            "  Total changes: 12\n"
            "  Sheet changes: 1\n"
            "  Row changes: 2\n"
            "  Column changes: 1\n"
            "  Block moves: 1\n"
            "  Cell edits: 1\n"
            "  VBA module changes: 1\n"
            "  Named range changes: 1\n"
            "  Chart changes: 1\n"
            "  Query changes: 1\n"
            "  Model changes: 2\n"
            "  Status: INCOMPLETE (some changes may be missing)\n"
            "  Warning: time limit reached\n");
}

TEST(TextReport, EmptyQuietAndVerbose) {
  DiffReport empty;
  // The trailing slash is dropped before the name is taken, and ".." is shown as given.
  EXPECT_EQ(report_text(empty, "dir/book.xlsx/", "..", 1),
            "Comparing: book.xlsx -> ..\n\nNo differences found.\n---\nSummary:\n  Total changes: 0\n"
            "  Status: complete\n");
  // A warning alone leaves the comparison run to its end; only a limit stops it, perhaps before
  // its first difference.
  empty.add_warning("w");
  // Not stopped by a limit, yet still INCOMPLETE because of the warning.
  EXPECT_EQ(report_text(empty, "a.xlsx", "b.xlsx", 2),
            "Comparing: a.xlsx -> b.xlsx\n\nNo differences found.\n---\nSummary:\n"
            "  Total changes: 0\n  Status: INCOMPLETE (some changes may be missing)\n  Warning: w\n");
  // Only the empty report's message changes; the summary is the same as with the warning alone.
  empty.stopped_by_limit = true;
  EXPECT_EQ(report_text(empty, "a.xlsx", "b.xlsx", 2),
            "Comparing: a.xlsx -> b.xlsx\n\nNothing found before the comparison stopped.\n---\nSummary:\n"
            "  Total changes: 0\n  Status: INCOMPLETE (some changes may be missing)\n  Warning: w\n");

  DiffReport one;
  one.strings = {"", "Data", "A1"};
  one.ops.push_back(D::NamedRangeAdded{2});
  // Level 0 writes only the summary block: no header and no sections.
  EXPECT_EQ(report_text(one, "a.xlsx", "b.xlsx", 0),
            "---\nSummary:\n  Total changes: 1\n  Named range changes: 1\n  Status: complete\n");
  // Both values are 1 and the formulas are the texts at ids 2 and 1, so the line shows the
  // formulas. In the report, the level 2 detail lines take four spaces: the section's two plus
  // their own two.
  one.ops.push_back(D::CellEdited{
      1, {0, 0}, snap(CellValue::number(1), 2), snap(CellValue::number(1), 1), FormulaDiffResult::SemanticChange, {}});
  EXPECT_NE(report_text(one, "a.xlsx", "b.xlsx", 2)
                .find("  Cell A1: =A1 → =Data (value 1)\n    old formula: =A1\n"
                      "    new formula: =Data\n\n---\n"),
            std::string::npos);
}

// The summary block of one report per row: every operation counts on exactly one line below the
// total, so the lines add up to it, and an incomplete report says why under its status.
TEST(TextReport, SummaryLinesAddUpAndSayWhyAResultIsIncomplete) {
  const CellSnapshot one = snap(CellValue::number(1));
  struct Case {
    const char* what;
    std::vector<DiffOp> ops;
    std::vector<std::string> warnings;  // none: the report is complete
    std::string summary;                // the lines after "Total changes"
  };
  // Each case checks which counter line an operation kind counts on, and the order of those lines.
  const Case cases[] = {
      {"VBA modules alone",
       {D::VbaModuleAdded{kSales}, D::VbaModuleRemoved{kOrders}, D::VbaModuleChanged{kAmount},
        D::VbaModuleChanged{kData}},
       {},
       "  VBA module changes: 4\n  Status: complete\n"},
      {"names and charts",
       {D::NamedRangeAdded{kSales}, D::NamedRangeChanged{kOrders, kRefA, kRefB, {}}, D::ChartRemoved{kData, kSales}},
       {},
       "  Named range changes: 2\n  Chart changes: 1\n  Status: complete\n"},
      {"a rectangle replaced counts with the moves, a duplicate key with the rows",
       {D::RectReplaced{kData, 0, 1, 0, 1}, D::BlockMovedRows{kData, 4, 3, 10, std::nullopt},
        D::DuplicateKeyCluster{kData, {CellValue::number(1)}, {0, 1}, {2}}},
       {},
       "  Row changes: 1\n  Block moves: 2\n  Status: complete\n"},
      {"every line in its order",
       {D::MeasureAdded{kSales}, D::QueryRemoved{kSales}, D::ChartChanged{kData, kSales, {}, {}}, D::NamedRangeRemoved{kSales},
        D::VbaModuleAdded{kSales},
        D::CellEdited{kData, {0, 0}, one, snap(CellValue::number(2)), FormulaDiffResult::Unchanged, {}},
        D::BlockMovedColumns{kData, 0, 2, 3, std::nullopt}, D::ColumnAdded{kData, 1, std::nullopt},
        D::RowRemoved{kData, 1, std::nullopt}, D::SheetRenamed{kNew, kOld, kNew}},
       {},
       "  Sheet changes: 1\n  Row changes: 1\n  Column changes: 1\n  Block moves: 1\n  Cell edits: 1\n"
       "  VBA module changes: 1\n  Named range changes: 1\n  Chart changes: 1\n  Query changes: 1\n"
       "  Model changes: 1\n  Status: complete\n"},
      {"the reasons of an incomplete result, one a line, escaped",
       {D::QueryAdded{kSales}},
       {"timeout after 5 seconds; diff aborted early; results may be incomplete", "bindings of \"Q\x1b[31m\""},
       "  Query changes: 1\n  Status: INCOMPLETE (some changes may be missing)\n"
       "  Warning: timeout after 5 seconds; diff aborted early; results may be incomplete\n"
       "  Warning: bindings of \"Q\\u{1b}[31m\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiffReport report;
    report.strings = kStrings;
    report.ops = c.ops;
    for (const std::string& w : c.warnings) report.add_warning(w);
    // The total is the number of operations, so each one must count on exactly one counter line.
    const std::string total = "  Total changes: " + std::to_string(c.ops.size()) + "\n";
    // Level 0, so the expected text is the summary block alone.
    EXPECT_EQ(report_text(report, "a.xlsx", "b.xlsx", 0), "---\nSummary:\n" + total + c.summary);
    // The counter lines, those before the status, add up to the total.
    std::uint64_t sum = 0;
    std::istringstream lines(c.summary);
    // Reads the number after ": " on each counter line, stopping at the status line. The warnings
    // below the status are never read.
    for (std::string line; std::getline(lines, line) && !line.starts_with("  Status: ");)
      sum += std::stoull(line.substr(line.find(": ") + 2));
    EXPECT_EQ(sum, c.ops.size());
  }
}

// A double quote in a sheet's name cannot end the quoted name of its section early.
TEST(TextReport, QuotedNamesAreEscapedInSectionHeaders) {
  DiffReport report;
  report.strings = kStrings;
  // The section header is built from the sheet's name, which here contains quotes and a backslash.
  report.ops.push_back(D::RowAdded{kQuoted, 0, std::nullopt});
  // The header escapes the name the same way op lines do: \" and \\.
  EXPECT_NE(report_text(report).find("\n\nSheet \"O'Brien's \\\"data\\\" \\\\ q\":\n  Row 1: ADDED\n\n"),
            std::string::npos)
      << report_text(report);
}

TEST(TextReport, DisplayNames) {
  // Only the part after the last slash is kept.
  EXPECT_EQ(display_name("/data/archive/book.xlsx"), "book.xlsx");
  EXPECT_EQ(display_name("book.xlsx"), "book.xlsx");
  // Trailing "/" and "./" are dropped before the last component is taken.
  EXPECT_EQ(display_name("dir/book.xlsx/./"), "book.xlsx");
  EXPECT_EQ(display_name(".."), "..");
  // A name ending in ".." is returned whole, not reduced to a component.
  EXPECT_EQ(display_name("a/.."), "a/..");
  // The root has no last component and stays "/".
  EXPECT_EQ(display_name("/"), "/");
}

TEST(TextReport, FirstWriteErrorEndsTheReport) {
  DiffReport report;
  // A 10000-character name, repeated over 100 sheet sections, makes the report large. The test
  // expects writing to reach the output at least twice.
  report.strings = {"", std::string(10000, 'x')};
  for (int i = 0; i < 100; ++i) report.ops.push_back(D::SheetAdded{1});
  MemoryOutput out;
  // From the second call on, the output fails; the error the test expects reads "Broken pipe".
  out.fail_from_call = 2;
  BufferedWriter writer(out);
  // Verbosity 1, so the sections and their long names are written.
  const auto written = write_text_report(writer, report, "a.xlsx", "b.xlsx", 1);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().display(), "Broken pipe");
  // Exactly two calls, so the failure is reported at once and no later write is attempted.
  EXPECT_EQ(out.calls, 2u);  // nothing was tried after the failure
}

}  // namespace
}  // namespace quorvane::cli::output
