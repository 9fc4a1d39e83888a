/*
 * Tests object_diff's comparison of workbook named ranges, charts and VBA modules; each case
 * builds two workbooks or module lists in a fresh StringPool and compares the ops as text labels.
 * Names match regardless of letter case, Greek included, and are reported in byte order of their
 * lower-case keys, with the later of duplicate names the one compared. An optional Carrying, made
 * of sheet renames and sheet pairings, first rewrites an old reference the way the spreadsheet
 * would, so a reference carried correctly is no change. Charts pair by sheet id before sheet name
 * and compare full 128-bit hashes, and VBA code compares with its line ends made uniform.
 */
#include "core/src/object_diff.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/tests/support/op_label.hpp"

namespace quorvane {
namespace {

// Labels are resolved through the pool's strings, so each case can state its expected ops as plain
// text.
std::vector<std::string> describe(const std::vector<DiffOp>& ops, const StringPool& pool) {
  return testing::op_labels(ops, pool.strings());
}

using Texts = std::vector<std::string>;

TEST(ObjectDiff, NamedRanges) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> old_names, new_names;  // name, refers_to
    Texts expected;
  };
  // Reference texts compare exactly, letter case included. A renamed name sorts as a new key, so
  // "alpha" is added before "Beta" is removed. When names are duplicated, the later entry (S!A9)
  // is the one compared.
  const Case cases[] = {
      {"case of the name only", {{"total", "S!A1"}}, {{"TOTAL", "S!A1"}}, {}},
      {"reported with the new spelling",
       {{"total", "S!A1"}},
       {{"TOTAL", "S!A2"}},
       {"NamedRangeChanged TOTAL S!A1->S!A2"}},
      {"reference letter case counts", {{"N", "s!a1"}}, {{"N", "S!A1"}}, {"NamedRangeChanged N s!a1->S!A1"}},
      {"a renamed name is removed and added in key order",
       {{"Beta", "S!A1"}},
       {{"alpha", "S!A1"}},
       {"NamedRangeAdded alpha", "NamedRangeRemoved Beta"}},
      {"the later duplicate is compared", {{"N", "S!A1"}, {"n", "S!A9"}}, {{"N", "S!A9"}}, {}},
      {"Greek names match across case", {{"ΔΈΛΤΑ", "S!A1"}}, {{"δέλτα", "S!A1"}}, {}},
      {"keys ordered by bytes",
       {},
       {{"é", "1"}, {"Z", "2"}, {"a", "3"}},
       {"NamedRangeAdded a", "NamedRangeAdded Z", "NamedRangeAdded é"}},
  };
  for (const Case& c : cases) {
    StringPool pool;
    Workbook old_wb, new_wb;
    // Each entry is scope, name and refers_to; an empty scope makes it a workbook-level name.
    for (const auto& [name, ref] : c.old_names)
      old_wb.named_ranges.push_back({{}, pool.intern(name), pool.intern(ref)});
    for (const auto& [name, ref] : c.new_names)
      new_wb.named_ranges.push_back({{}, pool.intern(name), pool.intern(ref)});
    EXPECT_EQ(describe(object_diff::diff_named_ranges(old_wb, new_wb, pool), pool), c.expected) << c.what;
  }
}

// Sheet "Data" renamed "Sales" (its names scoped to it are read "Data!Name", then "Sales!Name").
TEST(ObjectDiff, NamedRangesFollowARenamedSheet) {
  struct Name {
    std::string scope, name, ref;  // scope "" for a workbook name
  };
  struct Case {
    const char* what;
    std::vector<Name> old_names, new_names;
    Texts expected;
  };
  const Case cases[] = {
      {"a scoped name kept, its reference rewritten",
       {{"Data", "Amounts", "Data!$B$2:$B$13"}},
       {{"Sales", "Amounts", "Sales!$B$2:$B$13"}},
       {}},
      {"a quoted reference rewritten", {{"Data", "A", "'Data'!$B$2"}}, {{"Sales", "A", "Sales!$B$2"}}, {}},
      {"a workbook name reading the sheet", {{"", "Total", "SUM(Data!$B:$B)"}}, {{"", "Total", "SUM(Sales!$B:$B)"}}, {}},
      {"a scoped name whose range really changed",
       {{"Data", "Amounts", "Data!$B$2:$B$13"}},
       {{"Sales", "Amounts", "Sales!$B$2:$B$14"}},
       {"NamedRangeChanged Sales!Amounts Data!$B$2:$B$13->Sales!$B$2:$B$14"}},
      {"a reference left naming the old sheet: the spreadsheet would have renamed it",
       {{"", "Old", "Data!$A$1"}},
       {{"", "Old", "Data!$A$1"}},
       {"NamedRangeChanged Old Data!$A$1->Data!$A$1"}},
      {"a scoped name removed", {{"Data", "Gone", "Data!$A$1"}}, {}, {"NamedRangeRemoved Data!Gone"}},
      {"the same name scoped to another sheet", {{"Other", "Amounts", "Other!$A$1"}},
       {{"Sales", "Amounts", "Sales!$A$1"}}, {"NamedRangeRemoved Other!Amounts", "NamedRangeAdded Sales!Amounts"}},
  };
  for (const Case& c : cases) {
    StringPool pool;
    Workbook old_wb, new_wb;
    // A scoped name is interned as "Scope!Name", so the same name under another sheet is a
    // different key.
    const auto add = [&](Workbook& wb, const Name& n) {
      NamedRange range;
      if (!n.scope.empty()) range.scope = pool.intern(n.scope);
      range.name = pool.intern(n.scope.empty() ? n.name : n.scope + "!" + n.name);
      range.refers_to = pool.intern(n.ref);
      wb.named_ranges.push_back(range);
    };
    for (const Name& n : c.old_names) add(old_wb, n);
    for (const Name& n : c.new_names) add(new_wb, n);
    // Only the rename Data to Sales is supplied; sheet pairings are null.
    formula_carry::SheetRenames renames;
    renames.add("Data", "Sales");
    // Both lists are sorted before comparison, so these cases do not depend on the order of ops.
    Texts got = describe(object_diff::diff_named_ranges(old_wb, new_wb, pool, {&renames, nullptr}), pool);
    Texts want = c.expected;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.what;
  }
}

// A chart fixture whose single hash is used for both the content hash and the layout hash.
struct FixtureChart {
  std::string sheet;
  std::optional<std::uint32_t> sheet_id;
  std::string name;
  u128 hash = 1;
};

std::vector<ChartObject> charts_of(const std::vector<FixtureChart>& charts, StringPool& pool) {
  std::vector<ChartObject> out;
  for (const FixtureChart& c : charts) {
    ChartObject obj;
    obj.sheet = pool.intern(c.sheet);
    obj.sheet_id = c.sheet_id;
    obj.name = pool.intern(c.name);
    obj.content_hash = c.hash;
    obj.layout_hash = c.hash;
    out.push_back(obj);
  }
  return out;
}

TEST(ObjectDiff, Charts) {
  // A bit far above the low 64 bits, so a comparison of only the lower half would miss this
  // change.
  const u128 high_bit = u128{1} << 100;
  struct Case {
    const char* what;
    std::vector<FixtureChart> old_charts, new_charts;
    Texts expected;
  };
  // Chart names match regardless of letter case, and an op names the chart by its new sheet and
  // name.
  const Case cases[] = {
      {"renamed sheet, same id, same chart", {{"Sales", 1, "Chart 1"}}, {{"Revenue", 1, "chart 1"}}, {}},
      {"renamed sheet, same id, changed chart",
       {{"Sales", 1, "Chart 1", 1}},
       {{"Revenue", 1, "Chart 1", 2}},
       {"ChartChanged Revenue/Chart 1"}},
      {"all 128 bits compared", {{"S", 1, "C", 1}}, {{"S", 1, "C", 1 | high_bit}}, {"ChartChanged S/C"}},
      {"the later of two equal names is compared", {{"S", 1, "C", 1}, {"S", 1, "c", 2}}, {{"S", 1, "C", 2}}, {}},
      // By id alone the last of each side would pair (old B with new A) and differ.
      {"sheets sharing an id pair by sheet name",
       {{"A", 1, "C", 1}, {"B", 1, "C", 2}},
       {{"B", 1, "C", 2}, {"A", 1, "C", 1}},
       {}},
      {"without sheet ids by sheet name", {{"S", {}, "C", 1}}, {{"s", {}, "C", 2}}, {"ChartChanged s/C"}},
      // The id-paired removal precedes the name-paired addition although its key sorts later.
      {"pairs by id come first", {{"Z", 7, "Old"}}, {{"A", {}, "New"}}, {"ChartRemoved Z/Old", "ChartAdded A/New"}},
      {"a chart moved to a sheet of another id",
       {{"S", 1, "C"}},
       {{"T", 2, "C"}},
       {"ChartRemoved S/C", "ChartAdded T/C"}},
  };
  for (const Case& c : cases) {
    StringPool pool;
    Workbook old_wb, new_wb;
    old_wb.charts = charts_of(c.old_charts, pool);
    new_wb.charts = charts_of(c.new_charts, pool);
    EXPECT_EQ(describe(object_diff::diff_charts(old_wb, new_wb, pool), pool), c.expected) << c.what;
  }
}

// Names and charts read through a sheet's pairing: a reference the spreadsheet rewrote when rows
// were deleted is no change; one it would have rewritten but that was kept, or that was really
// re-pointed, is.
TEST(ObjectDiff, ReferencesCarriedThroughTheSheetsPairing) {
  // Sheet S: row 17 (index 16) of 40 deleted.
  std::vector<std::uint32_t> rows(40), cols(6);
  // Index 16 has no new row, and every later index moves up one. For example, old index 19 (row
  // 20) maps to 18 (row 19), and old index 39 (row 40) maps to 38 (row 39).
  for (std::uint32_t i = 0; i < 40; ++i) rows[i] = i < 16 ? i : i == 16 ? formula_carry::kGone : i - 1;
  for (std::uint32_t i = 0; i < 6; ++i) cols[i] = i;
  formula_carry::SheetPairings pairings;
  // The paired new sheet has 39 rows and the same 6 columns, mapped one to one.
  pairings.add("S", rows, 39, cols, 6, {});
  // Only row and column pairings are supplied here; there are no sheet renames.
  const object_diff::Carrying carrying{nullptr, &pairings};

  // B2:B40 carried becomes B2:B39, so only that form and the single cells moved up one row count
  // as unchanged. A reference kept at B40, or a range moved to start at B3, is a change.
  const struct {
    const char* old_ref;
    const char* new_ref;
    bool changed;
  } cases[] = {
      {"S!$B$2:$B$40", "S!$B$2:$B$39", false},
      {"S!$B$2:$B$40", "S!$B$2:$B$40", true},
      {"S!$B$2:$B$40", "S!$B$3:$B$39", true},
      {"S!$B$20", "S!$B$19", false},
      {"'S'!$C$30", "S!$C$29", false},
  };
  for (const auto& c : cases) {
    StringPool pool;
    Workbook old_wb, new_wb;
    old_wb.named_ranges.push_back({std::nullopt, pool.intern("N"), pool.intern(c.old_ref)});
    new_wb.named_ranges.push_back({std::nullopt, pool.intern("N"), pool.intern(c.new_ref)});
    // The content hashes differ on purpose and the layout hashes match, so whether the chart
    // counts as changed depends on whether its formulas carry.
    const auto chart = [&](const char* ref, u128 content) {
      ChartObject obj;
      obj.sheet = pool.intern("S");
      obj.name = pool.intern("C");
      obj.content_hash = content;
      obj.layout_hash = 5;
      // The first formula is identical on both sides; only the second varies with the case.
      obj.formulas = {"S!$A$1", ref};
      return obj;
    };
    old_wb.charts.push_back(chart(c.old_ref, 1));
    new_wb.charts.push_back(chart(c.new_ref, 2));
    const Texts names = describe(object_diff::diff_named_ranges(old_wb, new_wb, pool, carrying), pool);
    EXPECT_EQ(names.size(), c.changed ? 1u : 0u) << c.old_ref << " -> " << c.new_ref;
    EXPECT_EQ(describe(object_diff::diff_charts(old_wb, new_wb, pool, carrying), pool),
              c.changed ? Texts{"ChartChanged S/C"} : Texts{})
        << c.old_ref << " -> " << c.new_ref;
    // The rest of the chart changed: changed, however its references read.
    new_wb.charts[0].layout_hash = 6;
    EXPECT_EQ(describe(object_diff::diff_charts(old_wb, new_wb, pool, carrying), pool), Texts{"ChartChanged S/C"});
  }
}

// A CR LF pair, a lone CR and an LF each count as one line end, so CR CR LF is two. The number of
// line ends still counts, module kind is ignored, and names match regardless of case, reported
// with the new spelling. With no project on one side, every module on the other side is added or
// removed, in key order.
TEST(ObjectDiff, VbaModules) {
  struct Module {
    std::string name;
    std::string code;
    std::uint8_t kind = 0;
  };
  struct Case {
    const char* what;
    std::optional<std::vector<Module>> old_modules, new_modules;
    Texts expected;
  };
  const Case cases[] = {
      {"CR LF against LF", std::vector<Module>{{"M", "a\r\nb\r\n"}}, std::vector<Module>{{"M", "a\nb\n"}}, {}},
      {"lone CR against LF", std::vector<Module>{{"M", "a\rb"}}, std::vector<Module>{{"M", "a\nb"}}, {}},
      {"CR CR LF is two line ends", std::vector<Module>{{"M", "a\r\r\n"}}, std::vector<Module>{{"M", "a\n\n"}}, {}},
      {"line ends still count",
       std::vector<Module>{{"M", "a\r\n"}},
       std::vector<Module>{{"M", "a\n\n"}},
       {"VbaModuleChanged M"}},
      {"kind is not compared", std::vector<Module>{{"M", "x", 0}}, std::vector<Module>{{"M", "x", 3}}, {}},
      {"changed code, new spelling",
       std::vector<Module>{{"module1", "x"}},
       std::vector<Module>{{"Module1", "y"}},
       {"VbaModuleChanged Module1"}},
      {"no project against two modules",
       std::nullopt,
       std::vector<Module>{{"ThisWorkbook", ""}, {"Sheet1", ""}},
       {"VbaModuleAdded Sheet1", "VbaModuleAdded ThisWorkbook"}},
      {"project removed", std::vector<Module>{{"M", ""}}, std::nullopt, {"VbaModuleRemoved M"}},
  };
  for (const Case& c : cases) {
    StringPool pool;
    // A missing project stays nullopt, which is distinct from a project with no modules.
    const auto build = [&](const std::optional<std::vector<Module>>& modules) {
      std::optional<std::vector<VbaModule>> out;
      if (!modules) return out;
      out.emplace();
      for (const Module& m : *modules) out->push_back({pool.intern(m.name), m.kind, m.code});
      return out;
    };
    const auto old_modules = build(c.old_modules);
    const auto new_modules = build(c.new_modules);
    EXPECT_EQ(describe(object_diff::diff_vba_modules(old_modules, new_modules, pool), pool), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace quorvane
