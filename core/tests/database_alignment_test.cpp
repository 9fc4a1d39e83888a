#include "core/src/database_alignment.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <sys/resource.h>

#include "core/src/addressing.hpp"
#include "core/tests/support/engine_fixture.hpp"
#include "core/tests/support/table_fixture.hpp"

namespace quorvane {
namespace {

namespace da = database_alignment;
using testing::num;
using Rows = std::vector<std::uint32_t>;
using Texts = std::vector<std::string>;

KeyComponent key_of_cell(const Cell& c) { return KeyComponent::of(&c); }

// ---- Keys ----

TEST(KeyComponent, NumbersRoundTo15DigitsAndExtremesKeepTheirValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const double max = std::numeric_limits<double>::max();
  struct Case {
    double a, b;
    bool equal;
  };
  const Case cases[] = {
      {0.30000000000000004, 0.3, true},
      {1.0, 1.0000000000000002, true},
      {0.0, -0.0, true},
      {nan, -std::nan("7"), true},
      {1e-295, 1e-300, false},  // too small for the rounding: exact values, not one NaN
      {1e-300, 5e-324, false},
      {5e-324, 0.0, false},
      {max, std::nextafter(max, 0.0), true},  // the largest doubles round to a finite key
      {max, inf, false},
      {inf, -inf, false},
  };
  for (const Case& c : cases) EXPECT_EQ(key_of_cell(num(c.a)) == key_of_cell(num(c.b)), c.equal) << c.a << " " << c.b;
  for (const double x : {1e-300, -1e-300, 5e-324}) EXPECT_EQ(key_of_cell(num(x)).as_cell_value()->as_number(), x);
  for (const double x : {max, -max}) EXPECT_TRUE(std::isfinite(key_of_cell(num(x)).as_cell_value()->as_number()));
  EXPECT_TRUE(std::isnan(key_of_cell(num(nan)).as_cell_value()->as_number()));
  EXPECT_FALSE(std::signbit(key_of_cell(num(-0.0)).as_cell_value()->as_number()));
}

TEST(KeyComponent, KindsAndBlanks) {
  const Cell formula_only(StringId{4}, std::nullopt), blank(std::nullopt, CellValue::blank()), empty;
  for (const Cell* c : {&formula_only, &blank, &empty})
    EXPECT_EQ(KeyComponent::of(c).kind(), KeyComponent::Kind::Blank);
  EXPECT_EQ(KeyComponent::of(nullptr).kind(), KeyComponent::Kind::Blank);
  // The formula never enters a key.
  EXPECT_EQ(key_of_cell(Cell(StringId{4}, CellValue::number(2))), key_of_cell(num(2)));
  const Cell text(std::nullopt, CellValue::text(3)), error(std::nullopt, CellValue::error(3));
  const Cell yes(std::nullopt, CellValue::boolean(true));
  EXPECT_NE(key_of_cell(text), key_of_cell(error));
  EXPECT_NE(key_of_cell(yes), key_of_cell(num(1)));

  const KeyValue key{{KeyComponent::of(&blank), key_of_cell(num(0.30000000000000004)), key_of_cell(text),
                      key_of_cell(yes), key_of_cell(error)}};
  const std::vector<std::optional<CellValue>> values = key.as_cell_values();
  ASSERT_EQ(values.size(), 5u);
  EXPECT_FALSE(values[0]);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(values[1]->as_number()), std::bit_cast<std::uint64_t>(0.3));
  EXPECT_TRUE(values[2]->is_text() && values[2]->as_id() == 3);
  EXPECT_TRUE(values[3]->is_bool() && values[3]->as_bool());
  EXPECT_TRUE(values[4]->is_error() && values[4]->as_id() == 3);
}

TEST(DiffTableByKey, MatchesOneSidedRowsAndClustersInFirstAppearanceOrder) {
  StringPool pool;
  const Grid old_table = testing::sheet_of(pool, {"a|1", "b|2", "c|3", "c|4", "d|5", "e|6", "h|0", "h|0"});
  const Grid new_table = testing::sheet_of(pool, {"f|1", "e|6", "b|2", "a|9", "e|7", "c|3", "g|8"});
  const TableKeyDiff diff = da::diff_table_by_key(old_table, new_table, Rows{0});
  using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(diff.matched, (Pairs{{0, 3}, {1, 2}}));
  EXPECT_EQ(diff.left_only, Rows{4});
  EXPECT_EQ(diff.right_only, (Rows{0, 6}));
  ASSERT_EQ(diff.duplicate_clusters.size(), 3u);
  const KeyIndex old_index = da::build_key_index(old_table, Rows{0});
  const auto key_at = [&](std::uint32_t row) {
    const auto k = old_index.key_of(row);
    return KeyValue{{k.begin(), k.end()}};
  };
  EXPECT_EQ(diff.duplicate_clusters[0], (KeyCluster{key_at(2), Rows{2, 3}, Rows{5}}));
  EXPECT_EQ(diff.duplicate_clusters[1], (KeyCluster{key_at(5), Rows{5}, Rows{1, 4}}));
  EXPECT_EQ(diff.duplicate_clusters[2], (KeyCluster{key_at(6), Rows{6, 7}, Rows{}}));
  // Two-column keys: rows pair only when both parts agree.
  const TableKeyDiff both = da::diff_table_by_key(old_table, new_table, Rows{0, 1});
  EXPECT_EQ(both.matched, (Pairs{{1, 2}, {2, 5}, {5, 1}}));
  EXPECT_EQ(both.right_only, (Rows{0, 3, 4, 6}));
}

// ---- Key suggestion ----

TEST(KeyLikeHeader, FullUnicodeLowerCasing) {
  StringPool pool;
  struct Case {
    std::string header;
    bool key_like;
  };
  const Case cases[] = {
      {"ID", true},          {"Customer Id", true}, {"order_id_2", true}, {"SKU", true},      {"Paid", true},
      {"Valid", true},       {"KEY", true},         {"\u212AEY", true},   {"S\u212AU", true},  // Kelvin sign K
      {"identifier", false}, {"i", false},          {"keys", false},      {"Name", false},    {"12", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const Grid g = testing::sheet_of(pool, {c.header, "1"});
    EXPECT_EQ(da::is_key_like_header(g, pool.strings(), 0), c.key_like) << c.header;
  }
}

TEST(SuggestKeyColumns, HeaderRulesUniquenessAndPairs) {
  struct Case {
    const char* what;
    Texts rows;
    Rows expected;
  };
  const Case cases[] = {
      {"the one unique column with a key-like header wins", {"Name|ID|Code", "x|1|10", "y|2|20", "z|3|30"}, {1}},
      {"two unique key-like columns are ambiguous", {"id|sku", "1|a", "2|b"}, {}},
      {"the one unique column without key-like headers", {"Row|Name", "1|x", "2|x"}, {0}},
      {"a key-like pair beats a unique column", {"Order_ID|Line|Seq", "1|1|10", "1|2|11", "2|1|12", "2|2|13"}, {0, 1}},
      {"a pair of repeating columns", {"A|B|C", "1|x|p", "1|y|", "2|x|q", "2|y|r"}, {0, 1}},
      {"a column with a blank is never suggested", {"Code|Other", "1|a", "~|b", "=A1|c"}, {1}},
      {"nor paired", {"A|B", "1|x", "1|", "2|x"}, {}},
      {"a column of few distinct values never pairs", {"A|B", "1|p", "1|q", "1|r", "1|s", "2|p"}, {}},
      {"two unique columns without key-like headers", {"A|B", "1|x", "2|y"}, {}},
      {"Paid is key-like", {"Name|Paid", "x|1", "y|2"}, {1}},
      {"a key-like column that repeats leaves the unique one", {"ID|Seq", "1|1", "1|2"}, {1}},
      {"one row is header and data", {"x|y"}, {}},
      {"one row, one column", {"7"}, {0}},
      {"one row with a key-like header", {"ID|y"}, {0}},
      {"no rows", {}, {}},
  };
  for (const Case& c : cases) {
    StringPool pool;
    const Grid g = testing::sheet_of(pool, c.rows);
    EXPECT_EQ(da::suggest_key_columns(g, pool.strings()), c.expected) << c.what;
    Grid dense = g;
    dense.convert_to_dense();
    EXPECT_EQ(da::suggest_key_columns(dense, pool.strings()), c.expected) << c.what << " (dense)";
  }
}

TEST(SuggestKeyColumns, SparseSheetsCostWhatTheyStore) {
  StringPool pool;
  Grid tall(3000000000u, 5);
  tall.storage.insert(0, 0, Cell(std::nullopt, CellValue::text(pool.intern("ID"))));
  tall.storage.insert(7, 0, num(1));
  EXPECT_EQ(da::suggest_key_columns(tall, pool.strings()), Rows{});
  Grid wide(4, 1000000000u);
  wide.storage.insert(0, 999999999u, Cell(std::nullopt, CellValue::text(pool.intern("ID"))));
  for (std::uint32_t r = 1; r < 4; ++r) wide.storage.insert(r, 999999999u, num(r));
  wide.storage.insert(2, 5, num(1));
  EXPECT_EQ(da::suggest_key_columns(wide, pool.strings()), Rows{999999999u});
}

// ---- Keyed sheet diff ----

std::string keyed_op_text(const DiffOp& op) {
  const auto* c = op.get_if<DiffOp::DuplicateKeyCluster>();
  if (c == nullptr) return testing::op_text(op);
  std::string out = "Cluster [";
  for (std::size_t i = 0; i < c->key.size(); ++i) {
    if (i > 0) out += ',';
    char buf[32] = "-";
    if (c->key[i] && c->key[i]->is_number()) std::snprintf(buf, sizeof buf, "%g", c->key[i]->as_number());
    out.append(buf);
  }
  out.append("] L");
  for (const std::uint32_t r : c->left_rows) out.append(" ").append(std::to_string(r));
  out.append(" R");
  for (const std::uint32_t r : c->right_rows) out.append(" ").append(std::to_string(r));
  return out;
}

struct KeyedRun {
  std::expected<KeyedSheetOutcome, DiffError> outcome = KeyedSheetOutcome::Compared;
  Texts ops;
  Texts warnings;
};

KeyedRun run_keyed(const Texts& old_rows, const Texts& new_rows, const Rows& keys,
                   DiffConfig config = DiffConfig::balanced(), std::size_t fail_from = 0) {
  testing::EngineFixture f(config);
  f.sink.fail_from = fail_from;
  const Grid a = testing::sheet_of(f.pool, old_rows), b = testing::sheet_of(f.pool, new_rows);
  EmitContext ctx = f.ctx();
  KeyedRun run;
  run.outcome = da::diff_sheet_by_keys(ctx, a, b, keys);
  for (const DiffOp& op : f.sink.ops) run.ops.push_back(keyed_op_text(op));
  run.warnings = f.warnings;
  return run;
}

TEST(DiffSheetByKeys, KeyedOperationsInOrder) {
  struct Case {
    const char* what;
    Texts old_rows, new_rows;
    Rows keys;
    Texts ops;
  };
  const Case cases[] = {
      {"re-ordered rows",
       {"ID|Name|Qty", "1|a|5", "2|b|6", "3|c|7"},
       {"ID|Name|Qty", "3|c|7", "1|a|5", "2|b|6"},
       {0},
       {}},
      {"removed, added (a changed key too), then edits at the new row",
       {"ID|Name|Qty", "1|a|5", "2|b|6", "3|c|7", "4|d|8"},
       {"ID|Name|Qty", "2|b|60", "1|a|5", "5|e|9", "4|d|8", "33|c|7"},
       {0},
       {"RowRemoved 3", "RowAdded 3", "RowAdded 5", "Edit 1,2 6->60 unchanged"}},
      {"a key column to the right; rounding and zeros in keys",
       {"Qty|ID", "5|0.30000000000000004", "6|-0", "7|x"},
       {"Qty|ID", "6|0", "9|0.3", "7|x"},
       {1},
       {"Edit 2,0 5->9 unchanged"}},
      {"two key columns",
       {"A|B|V", "1|1|10", "1|2|20", "2|1|30"},
       {"A|B|V", "2|1|30", "1|2|21", "1|3|20"},
       {0, 1},
       {"RowRemoved 1", "RowAdded 3", "Edit 2,2 20->21 unchanged"}},
      {"a duplicate key: the cluster, the best pair's edits, the rest removed",
       {"ID|Name|Qty", "1|a|5", "1|x|9", "2|b|6"},
       {"ID|Name|Qty", "1|a|7", "2|b|6"},
       {0},
       {"Cluster [1] L 1 2 R 1", "Edit 1,2 5->7 unchanged", "RowRemoved 2"}},
      {"a key twice in the old table only",
       {"ID|Qty", "1|5", "1|5"},
       {"ID|Qty"},
       {0},
       {"Cluster [1] L 1 2 R", "RowRemoved 1", "RowRemoved 2"}},
      {"cells outside the table rectangle, position by position",
       {"|100", "ID|Name", "1|a", "2|b", "", "||3"},
       {"|200", "ID|Name", "2|b", "1|a", "", "||4"},
       {0},
       {"Edit 0,1 100->200 unchanged", "Edit 5,2 3->4 unchanged"}},
  };
  for (const Case& c : cases) {
    const KeyedRun run = run_keyed(c.old_rows, c.new_rows, c.keys);
    EXPECT_EQ(run.outcome, KeyedSheetOutcome::Compared) << c.what;
    EXPECT_EQ(run.ops, c.ops) << c.what;
    EXPECT_EQ(run.warnings, Texts{}) << c.what;
  }
}

TEST(DiffSheetByKeys, UnusableKeysFallBackWithTheirWarnings) {
  const Texts three_cols = {"ID|Name|Qty", "1|a|5"}, two_cols = {"ID|Name", "1|b"};
  struct Case {
    Texts old_rows, new_rows;
    Rows keys;
    const char* warning;  // none: compared
  };
  const Case cases[] = {
      {three_cols, two_cols, {}, "database-mode: no key columns provided; falling back to spreadsheet mode"},
      {three_cols, two_cols, {2}, "database-mode: invalid key columns; falling back to spreadsheet mode"},
      {three_cols, two_cols, {0, 9}, "database-mode: invalid key columns; falling back to spreadsheet mode"},
      {{"|a", "~|b"}, {"=A1|c"}, {0}, "database-mode: no non-empty keys found; falling back to spreadsheet mode"},
      // A key column named in its header but holding nothing below it.
      {{"ID|Name", "|a", "|b"},
       {"ID|Name", "|a", "|c"},
       {0},
       "database-mode: no non-empty keys found; falling back to spreadsheet mode"},
      // Key columns are read in the old sheet; in the new one they are found by header, else the
      // same columns, which must exist there.
      {{"Name|Qty|ID", "a|5|1"}, {"ID|Name", "1|a"}, {2}, nullptr},
      {{"Name|Qty|Key", "a|5|1"}, {"ID|Name", "1|a"}, {2}, "database-mode: invalid key columns; falling back to spreadsheet mode"},
      {three_cols, two_cols, {1}, nullptr},
  };
  for (const Case& c : cases) {
    const KeyedRun run = run_keyed(c.old_rows, c.new_rows, c.keys);
    if (c.warning == nullptr) {
      EXPECT_EQ(run.outcome, KeyedSheetOutcome::Compared);
      EXPECT_EQ(run.warnings, Texts{});
      continue;
    }
    EXPECT_EQ(run.outcome, KeyedSheetOutcome::SpreadsheetFallback) << c.warning;
    EXPECT_EQ(run.ops, Texts{}) << c.warning;
    EXPECT_EQ(run.warnings, Texts{c.warning});
  }
}

TEST(DiffSheetByKeys, TableBeyondTheAlignmentLimits) {
  const Texts a = {"ID|V", "1|10", "2|20"}, b = {"ID|V", "2|20", "1|10"};
  DiffConfig config = DiffConfig::balanced();
  config.max_align_rows = 2;
  const Texts positional = {"Edit 1,0 1->2 unchanged", "Edit 1,1 10->20 unchanged", "Edit 2,0 2->1 unchanged",
                            "Edit 2,1 20->10 unchanged"};

  config.on_limit_exceeded = LimitBehavior::ReturnError;
  const KeyedRun error = run_keyed(a, b, {0}, config);
  ASSERT_FALSE(error.outcome);
  EXPECT_EQ(error.outcome.error(), DiffError(DiffError::LimitsExceeded{1, 3, 2, 2, 16384}));
  EXPECT_EQ(error.ops, Texts{});

  config.on_limit_exceeded = LimitBehavior::ReturnPartialResult;
  const KeyedRun partial = run_keyed(a, b, {0}, config);
  EXPECT_EQ(partial.outcome, KeyedSheetOutcome::Compared);
  EXPECT_EQ(partial.ops, positional);
  EXPECT_EQ(partial.warnings,
            Texts{"Sheet 'Sheet1': alignment limits exceeded (rows=3, cols=2; limits: rows=2, cols=16384)"});

  config.on_limit_exceeded = LimitBehavior::FallbackToPositional;
  config.max_align_rows = 3;
  config.max_align_cols = 1;
  const KeyedRun quiet = run_keyed(a, b, {0}, config);
  EXPECT_EQ(quiet.ops, positional);
  EXPECT_EQ(quiet.warnings, Texts{});
}

// ---- Every cell of a key row by key ----

std::string column_text(std::uint32_t col) {
  std::string out;
  addressing::append_column_letters(out, col);
  return out;
}

std::string cell_text(const CellSnapshot& s, const StringPool& pool) {
  std::string out;
  if (!s.value) {
    out = "<empty>";
  } else if (s.value->is_text()) {
    out = pool.resolve(s.value->as_id());
  } else {
    out = testing::value_text(s.value);
  }
  if (s.formula) out.append(" ").append(pool.resolve(*s.formula));
  return out;
}

std::string rows_text(const std::vector<std::uint32_t>& rows) {
  std::string out;
  for (const std::uint32_t r : rows) {
    if (!out.empty()) out += ',';
    out += std::to_string(r + 1);
  }
  return out;
}

// An operation as a reader of the sheet names it: A1 addresses, rows from 1, texts resolved.
std::string sheet_op_text(const DiffOp& op, const StringPool& pool) {
  using D = DiffOp;
  if (const auto* e = op.get_if<D::CellEdited>())
    return "Cell " + addressing::index_to_address(e->addr.row, e->addr.col) + ": " + cell_text(e->from, pool) +
           " -> " + cell_text(e->to, pool);
  if (const auto* e = op.get_if<D::RowAdded>()) return "Row " + std::to_string(e->row_idx + 1) + ": ADDED";
  if (const auto* e = op.get_if<D::RowRemoved>()) return "Row " + std::to_string(e->row_idx + 1) + ": REMOVED";
  if (const auto* e = op.get_if<D::ColumnAdded>()) return "Column " + column_text(e->col_idx) + ": ADDED";
  if (const auto* e = op.get_if<D::ColumnRemoved>()) return "Column " + column_text(e->col_idx) + ": REMOVED";
  if (const auto* e = op.get_if<D::BlockMovedColumns>())
    return "Columns " + column_text(e->src_start_col) + "+" + std::to_string(e->col_count) + " moved to " +
           column_text(e->dst_start_col);
  if (const auto* e = op.get_if<D::DuplicateKeyCluster>()) {
    std::string key;
    for (const auto& v : e->key) {
      if (!key.empty()) key += ',';
      key += v && v->is_text() ? std::string(pool.resolve(v->as_id())) : testing::value_text(v);
    }
    return "Duplicate key " + key + ": old rows " + rows_text(e->left_rows) + ", new rows " + rows_text(e->right_rows);
  }
  return testing::op_text(op);
}

struct SheetRun {
  Texts ops;
  Texts warnings;
};

SheetRun run_sheets(const Texts& old_rows, const Texts& new_rows, const Rows& keys, std::uint32_t new_width = 0) {
  testing::EngineFixture f;
  const Grid a = testing::sheet_of(f.pool, old_rows), b = testing::sheet_of(f.pool, new_rows, new_width);
  EmitContext ctx = f.ctx();
  EXPECT_EQ(da::diff_sheet_by_keys(ctx, a, b, keys), KeyedSheetOutcome::Compared);
  SheetRun run;
  for (const DiffOp& op : f.sink.ops) run.ops.push_back(sheet_op_text(op, f.pool));
  run.warnings = f.warnings;
  return run;
}

TEST(DiffSheetByKeys, EveryCellOfAKeyRowComparesWithItsKeyedPartner) {
  struct Case {
    const char* what;
    Texts old_rows, new_rows;
    Texts ops;
    std::uint32_t new_width = 0;  // a wider new sheet: columns of formatting alone
  };
  const Texts sales = {"ID|Qty|Price|Total", "1|2|3|=B2*C2", "2|4|5|=B3*C3", "3|6|7|=B4*C4"};
  const Case cases[] = {
      {"a column filled in one row: two rows swapped",
       {"ID|Notes", "K3|check", "K4|"},
       {"ID|Notes", "K4|", "K3|check"},
       {}},
      {"a row inserted at the top, a note cleared lower down",
       {"ID|Name|Notes", "1|a|", "2|b|", "3|c|x", "4|d|"},
       {"ID|Name|Notes", "0|z|", "1|a|", "2|b|", "3|c|", "4|d|"},
       {"Row 2: ADDED", "Cell C5: x -> <empty>"}},
      {"own-row formulas of a sorted table", sales, {"ID|Qty|Price|Total", "3|6|7|=B2*C2", "1|2|3|=B3*C3", "2|4|5|=B4*C4"}, {}},
      {"a formula that now reads another row",
       sales,
       {"ID|Qty|Price|Total", "3|6|7|=B2*C2", "1|2|3|=B3*C4", "2|4|5|=B4*C4"},
       {"Cell D3: <empty> =B2*C2 -> <empty> =B3*C4"}},
      {"a duplicate of a keyed row inserted, a sparse second column",
       {"ID|Note", "1|", "2|x", "3|"},
       {"ID|Note", "1|", "2|x", "2|x", "3|"},
       {"Duplicate key 2: old rows 3, new rows 3,4", "Row 4: ADDED"}},
      {"rows that share a key, re-ordered", {"ID|V", "1|a", "1|b", "2|c"}, {"ID|V", "2|c", "1|b", "1|a"}, {}},
      {"rows and columns of formatting alone appended, a title beside",
       {"||Title", "ID|V", "1|a"},
       {"||Title", "ID|V", "1|a", "", ""},
       {},
       6},
      {"the last column deleted", {"ID|Name|Qty", "1|a|5", "2|b|6"}, {"ID|Name", "1|a", "2|b"}, {"Column C: REMOVED"}},
      {"a sparse last column deleted", {"ID|Name|Note", "1|a|", "2|b|x"}, {"ID|Name", "1|a", "2|b"}, {"Column C: REMOVED"}},
      {"a column inserted",
       {"ID|Name|Qty", "1|a|5", "2|b|6", "3|c|7"},
       {"ID|Name|Region|Qty", "1|a|N|5", "2|b|S|6", "3|c|N|7"},
       {"Column C: ADDED"}},
      {"a column moved, a cell edited",
       {"ID|Name|Qty|Price", "1|a|5|10", "2|b|6|20"},
       {"ID|Price|Name|Qty", "1|10|a|5", "2|21|b|6"},
       {"Columns D+1 moved to B", "Cell B3: 20 -> 21"}},
      {"a column inserted before the key",
       {"ID|Name", "1|a", "2|b"},
       {"Region|ID|Name", "N|1|a", "S|2|bb"},
       {"Column A: ADDED", "Cell C3: b -> bb"}},
      {"a header renamed over the same cells",
       {"ID|Amount|Qty", "1|5|1", "2|6|1"},
       {"ID|Amount (EUR)|Qty", "1|5|1", "2|7|1"},
       {"Cell B1: Amount -> Amount (EUR)", "Cell B3: 6 -> 7"}},
      {"a column replaced by another at its place",
       {"ID|A", "1|x", "2|y"},
       {"ID|B", "1|p", "2|q"},
       {"Column B: REMOVED", "Column B: ADDED"}},
      {"the table moved down under a new title",
       {"ID|V", "1|a", "2|b"},
       {"|Report", "ID|V", "2|b", "1|a"},
       {"Cell B1: <empty> -> Report"}},
      {"a row without a key compared by position", {"ID|Name", "1|a", "|note", "2|b"}, {"ID|Name", "2|b", "|changed", "1|a"},
       {"Cell B3: note -> changed"}},
      {"a key cleared: the row leaves the table", {"ID|Name", "1|a", "2|b"}, {"ID|Name", "1|a", "|b"},
       {"Row 3: REMOVED", "Cell B3: <empty> -> b"}},
      {"no header: columns pair by place", {"1|a|5", "2|b|6"}, {"2|b|6", "1|a|50"}, {"Cell C2: 5 -> 50"}},
  };
  for (const Case& c : cases) {
    const SheetRun run = run_sheets(c.old_rows, c.new_rows, Rows{0}, c.new_width);
    EXPECT_EQ(run.ops, c.ops) << c.what;
    EXPECT_EQ(run.warnings, Texts{}) << c.what;
  }
}

TEST(DiffSheetByKeys, LimitsOfTheControllerAndSinkErrors) {
  const Texts a = {"ID|V", "1|x", "2|y", "3|z"}, b = {"ID|V", "4|x"};
  DiffConfig config = DiffConfig::balanced();
  config.timeout_secs = 0;
  const KeyedRun timed_out = run_keyed(a, b, {0}, config);
  EXPECT_EQ(timed_out.outcome, KeyedSheetOutcome::Compared);
  EXPECT_EQ(timed_out.ops, Texts{});
  EXPECT_EQ(timed_out.warnings, Texts{"timeout after 0 seconds; diff aborted early; results may be incomplete"});

  config = DiffConfig::balanced();
  config.max_ops = 2;
  const KeyedRun limited = run_keyed(a, b, {0}, config);
  EXPECT_EQ(limited.ops, (Texts{"RowRemoved 1", "RowRemoved 2"}));
  EXPECT_EQ(limited.warnings, Texts{"op limit reached (2 ops); diff stopped early; results may be incomplete"});

  const KeyedRun failed = run_keyed(a, b, {0}, DiffConfig::balanced(), 2);
  ASSERT_FALSE(failed.outcome);
  EXPECT_TRUE(failed.outcome.error().get_if<DiffError::SinkError>());
  EXPECT_EQ(failed.ops, Texts{"RowRemoved 1"});
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(DiffSheetByKeys, HundredThousandRowClusterStaysLinear) {
  // A key column that is one value in every row: 100,000 x 100,000 candidate pairs. Row r of the
  // new sheet changes its second value when r is a multiple of 1,000, and row 77 changes both.
  constexpr std::uint32_t kRows = 100001;
  testing::EngineFixture f;
  const Cell key(std::nullopt, CellValue::text(f.pool.intern("k")));
  Grid a(kRows, 3), b(kRows, 3);
  for (Grid* g : {&a, &b}) {
    g->storage = GridStorage::dense(kRows, 3);
    g->storage.insert(0, 0, Cell(std::nullopt, CellValue::text(f.pool.intern("ID"))));
    for (std::uint32_t r = 1; r < kRows; ++r) {
      g->storage.insert(r, 0, key);
      g->storage.insert(r, 1, num(r));
      g->storage.insert(r, 2, num(r));
    }
  }
  for (std::uint32_t r = 1000; r < kRows; r += 1000) b.storage.insert(r, 2, num(-1.0 * r));
  b.storage.insert(77, 1, num(-1));
  b.storage.insert(77, 2, num(-1));

  const long rss_before = peak_rss_kib();
  EmitContext ctx = f.ctx();
  ASSERT_EQ(da::diff_sheet_by_keys(ctx, a, b, Rows{0}), KeyedSheetOutcome::Compared);
  EXPECT_LT(peak_rss_kib() - rss_before, 256 * 1024);  // quadratic pairing would need terabytes
  ASSERT_EQ(f.sink.ops.size(), 1u + 100 + 2);
  const auto* cluster = f.sink.ops[0].get_if<DiffOp::DuplicateKeyCluster>();
  ASSERT_TRUE(cluster);
  EXPECT_EQ(cluster->left_rows.size(), 100000u);
  EXPECT_EQ(cluster->right_rows.back(), 100000u);
  EXPECT_EQ(testing::op_text(f.sink.ops[1]), "Edit 1000,2 1000->-1000 unchanged");
  EXPECT_EQ(testing::op_text(f.sink.ops[101]), "RowRemoved 77");
  EXPECT_EQ(testing::op_text(f.sink.ops[102]), "RowAdded 77");
  EXPECT_EQ(f.warnings, Texts{});
}

}  // namespace
}  // namespace quorvane
