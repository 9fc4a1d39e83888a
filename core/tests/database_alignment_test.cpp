/*
 * Tests keyed (database-mode) comparison of tables. The tests cover how cell values become key
 * components, how rows pair by key columns and rows sharing a key form clusters, how key columns
 * are suggested, and what diff_sheet_by_keys emits into the fixture's sink. Small fixed tables pin
 * the exact operation text. A seeded generator builds old and new tables whose rows carry a hidden
 * identity, applies edits an author might make, and check_by_key derives the expected report on
 * its own. Further tests cover fallback warnings, alignment limits, timeouts, op limits, sink
 * failures and memory growth on a 100,000-row cluster.
 */
#include "core/src/database_alignment.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sys/resource.h>

#include "core/src/addressing.hpp"

#include "core/tests/support/engine_fixture.hpp"
#include "core/tests/support/rebuild.hpp"
#include "core/tests/support/table_fixture.hpp"

namespace quorvane {
namespace {

namespace da = database_alignment;
using testing::num;
using Rows = std::vector<std::uint32_t>;
using Texts = std::vector<std::string>;

// Adapts a cell reference to KeyComponent::of, which takes a pointer. The KindsAndBlanks test
// shows it also accepts nullptr.
KeyComponent key_of_cell(const Cell& c) { return KeyComponent::of(&c); }

// ---- Keys ----

TEST(KeyComponent, NumbersRoundTo15DigitsAndExtremesKeepTheirValue) {
  // Each case states whether two numbers share a key. Values equal to 15 significant digits share
  // one, as do +0 and -0, and every NaN whatever its sign or payload. Values too small for the
  // rounding keep their exact bits, and the largest finite doubles round to a finite key that is
  // distinct from infinity.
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
  // Tiny and subnormal values read back bit-exact from the key, not rounded to zero or NaN.
  for (const double x : {1e-300, -1e-300, 5e-324}) EXPECT_EQ(key_of_cell(num(x)).as_cell_value()->as_number(), x);
  // Rounding the largest doubles must not overflow into infinity.
  for (const double x : {max, -max}) EXPECT_TRUE(std::isfinite(key_of_cell(num(x)).as_cell_value()->as_number()));
  EXPECT_TRUE(std::isnan(key_of_cell(num(nan)).as_cell_value()->as_number()));
  // The key of -0 reads back as +0.
  EXPECT_FALSE(std::signbit(key_of_cell(num(-0.0)).as_cell_value()->as_number()));
}

TEST(KeyComponent, KindsAndBlanks) {
  // Three blank shapes: a formula with no cached value, an explicit blank value, and a
  // default-constructed cell.
  const Cell formula_only(StringId{4}, std::nullopt), blank(std::nullopt, CellValue::blank()), empty;
  for (const Cell* c : {&formula_only, &blank, &empty})
    EXPECT_EQ(KeyComponent::of(c).kind(), KeyComponent::Kind::Blank);
  EXPECT_EQ(KeyComponent::of(nullptr).kind(), KeyComponent::Kind::Blank);
  // The formula never enters a key.
  EXPECT_EQ(key_of_cell(Cell(StringId{4}, CellValue::number(2))), key_of_cell(num(2)));
  const Cell text(std::nullopt, CellValue::text(3)), error(std::nullopt, CellValue::error(3));
  const Cell yes(std::nullopt, CellValue::boolean(true));
  // Text and error cells holding the same id 3 differ, as do true and 1, so a value's kind is part
  // of its key.
  EXPECT_NE(key_of_cell(text), key_of_cell(error));
  EXPECT_NE(key_of_cell(yes), key_of_cell(num(1)));

  // Round-trips a five-part key. as_cell_values gives nullopt for the blank part, the rounded
  // number (bit-identical to 0.3), and text, boolean and error values with their ids.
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
  // The key is column 0 alone. Keys a and b occur once on each side and are matched. d is only in
  // old row 4, and f and g are only in new rows 0 and 6. c (old 2,3; new 5), e (old 5; new 1,4)
  // and h (old 6,7; none) occur more than once, so each forms a cluster, ordered by first
  // appearance in the old table.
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
  // With both columns as key, (b,2), (c,3) and (e,6) pair up. New rows f|1, a|9, e|7 and g|8 have
  // no partner.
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
  // Each header sits in row 0 above one data row, and only column 0 is tested. The cases show that
  // a trailing "id" inside a word counts ("Paid", "Valid"), while "identifier" and "keys" do not.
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
  // A fresh pool per case keeps string ids independent between cases.
  for (const Case& c : cases) {
    StringPool pool;
    const Grid g = testing::sheet_of(pool, c.rows);
    EXPECT_EQ(da::suggest_key_columns(g, pool.strings()), c.expected) << c.what;
    // The dense copy must give the same suggestion as the sparse grid it came from.
    Grid dense = g;
    dense.convert_to_dense();
    EXPECT_EQ(da::suggest_key_columns(dense, pool.strings()), c.expected) << c.what << " (dense)";
  }
}

TEST(SuggestKeyColumns, SparseSheetsCostWhatTheyStore) {
  StringPool pool;
  // A grid of three billion rows holding two cells. Rows 1 to 6 of column 0 are blank, so the
  // column is not suggested. The test only finishes if the work follows stored cells, not the
  // declared size.
  Grid tall(3000000000u, 5);
  tall.storage.insert(0, 0, Cell(std::nullopt, CellValue::text(pool.intern("ID"))));
  tall.storage.insert(7, 0, num(1));
  EXPECT_EQ(da::suggest_key_columns(tall, pool.strings()), Rows{});
  Grid wide(4, 1000000000u);
  wide.storage.insert(0, 999999999u, Cell(std::nullopt, CellValue::text(pool.intern("ID"))));
  for (std::uint32_t r = 1; r < 4; ++r) wide.storage.insert(r, 999999999u, num(r));
  // A lone value in column 5 leaves that column with blanks, so only column 999999999, whose
  // header is ID with 1, 2, 3 below, is suggested.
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
    // Preset to "-" so blank or non-numeric key parts print a dash when snprintf is skipped.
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
  // Starts as Compared, and run_keyed always overwrites it with the real result.
  std::expected<KeyedSheetOutcome, DiffError> outcome = KeyedSheetOutcome::Compared;
  Texts ops;
  Texts warnings;
};

// fail_from is handed to the fixture sink. The limits test shows that 2 lets one op through and
// then makes the diff fail. The default 0 is used by every test that expects no sink error.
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
  // Edits are addressed by the new sheet's 0-based row. In the second case the old keys are 1 to 4
  // and the new keys 2, 1, 5, 4, 33: key 3 is removed (old row 3), and keys 5 and 33 are added at
  // new rows 3 and 5. Key 2's Qty change 6->60 is an edit at new row 1, column 2, emitted after
  // the removals and additions.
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
  // Every case here must compare with no warnings. The expected op texts also fix the emission
  // order.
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
  // A case with a warning must fall back with no ops and exactly that warning. A case with nullptr
  // must be compared quietly.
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
      {{"Name|Qty|Key", "a|5|1"},
       {"ID|Name", "1|a"},
       {2},
       "database-mode: invalid key columns; falling back to spreadsheet mode"},
      {three_cols, two_cols, {1}, nullptr},
  };
  // Key column 2 is "ID" in the old sheet and is found at column 0 of the new one by its header. A
  // header absent from the new sheet ("Key") falls back to the same index, and column 2 does not
  // exist in a two-column sheet.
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
  // Cells compared by place: each data row of a meets the row of b with the same index.
  const Texts positional = {"Edit 1,0 1->2 unchanged", "Edit 1,1 10->20 unchanged", "Edit 2,0 2->1 unchanged",
                            "Edit 2,1 20->10 unchanged"};

  config.on_limit_exceeded = LimitBehavior::ReturnError;
  // The table spans 3 rows (header and two data rows) against a row limit of 2.
  const KeyedRun error = run_keyed(a, b, {0}, config);
  ASSERT_FALSE(error.outcome);
  // The error carries the measured 3 rows and 2 columns and the limits of 2 rows and 16384
  // columns, the same numbers the partial-result warning prints.
  EXPECT_EQ(error.outcome.error(), DiffError(DiffError::LimitsExceeded{1, 3, 2, 2, 16384}));
  EXPECT_EQ(error.ops, Texts{});

  config.on_limit_exceeded = LimitBehavior::ReturnPartialResult;
  const KeyedRun partial = run_keyed(a, b, {0}, config);
  EXPECT_EQ(partial.outcome, KeyedSheetOutcome::Compared);
  EXPECT_EQ(partial.ops, positional);
  EXPECT_EQ(partial.warnings,
            Texts{"Sheet 'Sheet1': alignment limits exceeded (rows=3, cols=2; limits: rows=2, cols=16384)"});

  // A column limit of 1 against two columns also triggers the fallback. FallbackToPositional gives
  // the same positional edits but no warning.
  config.on_limit_exceeded = LimitBehavior::FallbackToPositional;
  config.max_align_rows = 3;
  config.max_align_cols = 1;
  const KeyedRun quiet = run_keyed(a, b, {0}, config);
  EXPECT_EQ(quiet.ops, positional);
  EXPECT_EQ(quiet.warnings, Texts{});
}

// ---- Every cell of a key row by key ----

std::string column_text(std::uint32_t col) {
  // 0-based column index to letters, e.g. 2 gives "C".
  std::string out;
  addressing::append_column_letters(out, col);
  return out;
}

// A formula is appended after the value text, so a formula cell with no cached value reads
// "<empty> =B2*C2".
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

// 0-based rows become 1-based numbers joined by commas, e.g. {2,3} gives "3,4".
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
  // Edits are named by their A1 address, which index_to_address builds from 0-based row and
  // column.
  if (const auto* e = op.get_if<D::CellEdited>())
    return "Cell " + addressing::index_to_address(e->addr.row, e->addr.col) + ": " + cell_text(e->from, pool) + " -> " +
           cell_text(e->to, pool);
  if (const auto* e = op.get_if<D::RowAdded>()) return "Row " + std::to_string(e->row_idx + 1) + ": ADDED";
  if (const auto* e = op.get_if<D::RowRemoved>()) return "Row " + std::to_string(e->row_idx + 1) + ": REMOVED";
  if (const auto* e = op.get_if<D::ColumnAdded>()) return "Column " + column_text(e->col_idx) + ": ADDED";
  if (const auto* e = op.get_if<D::ColumnRemoved>()) return "Column " + column_text(e->col_idx) + ": REMOVED";
  if (const auto* e = op.get_if<D::BlockMovedColumns>())
    return "Columns " + column_text(e->src_start_col) + "+" + std::to_string(e->col_count) + " moved to " +
           column_text(e->dst_start_col);
  // Text key parts are resolved through the pool. Other parts, blanks included, go through
  // testing::value_text.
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
  // new_width widens the new grid past its cells, adding columns that hold nothing but formatting.
  const Grid a = testing::sheet_of(f.pool, old_rows), b = testing::sheet_of(f.pool, new_rows, new_width);
  EmitContext ctx = f.ctx();
  // Every case here must be compared by key. A fallback fails the test at once.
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
  // Each Total reads Qty and Price of its own row, so after sorting the formula text changes but
  // its relative form does not.
  const Texts sales = {"ID|Qty|Price|Total", "1|2|3|=B2*C2", "2|4|5|=B3*C3", "3|6|7|=B4*C4"};
  // Addresses are in the new sheet unless the row was removed. In the second case key 0 enters at
  // new row 2, and key 3's note is cleared at C5, where key 3 now stands.
  const Case cases[] = {
      {"a column filled in one row: two rows swapped",
       {"ID|Notes", "K3|check", "K4|"},
       {"ID|Notes", "K4|", "K3|check"},
       {}},
      {"a row inserted at the top, a note cleared lower down",
       {"ID|Name|Notes", "1|a|", "2|b|", "3|c|x", "4|d|"},
       {"ID|Name|Notes", "0|z|", "1|a|", "2|b|", "3|c|", "4|d|"},
       {"Row 2: ADDED", "Cell C5: x -> <empty>"}},
      {"own-row formulas of a sorted table",
       sales,
       {"ID|Qty|Price|Total", "3|6|7|=B2*C2", "1|2|3|=B3*C3", "2|4|5|=B4*C4"},
       {}},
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
      {"a sparse last column deleted",
       {"ID|Name|Note", "1|a|", "2|b|x"},
       {"ID|Name", "1|a", "2|b"},
       {"Column C: REMOVED"}},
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
      {"a row without a key compared by position",
       {"ID|Name", "1|a", "|note", "2|b"},
       {"ID|Name", "2|b", "|changed", "1|a"},
       {"Cell B3: note -> changed"}},
      {"a key cleared: the row leaves the table",
       {"ID|Name", "1|a", "2|b"},
       {"ID|Name", "1|a", "|b"},
       {"Row 3: REMOVED", "Cell B3: <empty> -> b"}},
      {"no header: columns pair by place", {"1|a|5", "2|b|6"}, {"2|b|6", "1|a|50"}, {"Cell C2: 5 -> 50"}},
  };
  // Every case keys on column 0.
  for (const Case& c : cases) {
    const SheetRun run = run_sheets(c.old_rows, c.new_rows, Rows{0}, c.new_width);
    EXPECT_EQ(run.ops, c.ops) << c.what;
    EXPECT_EQ(run.warnings, Texts{}) << c.what;
  }
}

// ---- Generated keyed tables against the truth by key ----

// A keyed table as its author sees it: named columns in sheet order, rows (by a hidden identity)
// in sheet order, each row's key and cells. Column "Total" is a formula of the row's Qty and
// Price, written for the cell it stands in.
struct KeyedTable {
  // Column names in sheet order. Names are how check_by_key pairs columns across the two tables.
  std::vector<std::string> cols;
  // A row's identity survives a move or key change, so it is the ground truth for pairing.
  std::vector<std::uint32_t> rows;                                     // identities, in sheet order
  std::map<std::uint32_t, int> key;                                    // identity -> key
  std::map<std::pair<std::uint32_t, std::string>, std::string> cells;  // (identity, column) -> text
  std::uint32_t trailing_rows = 0, trailing_cols = 0;                  // formatting alone, beyond the cells

  // Returns cols.size() for a missing name, which has_col relies on.
  std::uint32_t col_of(const std::string& name) const {
    return static_cast<std::uint32_t>(std::find(cols.begin(), cols.end(), name) - cols.begin());
  }
  bool has_col(const std::string& name) const { return col_of(name) < cols.size(); }
  // Header is row 0, so the first listed identity is row 1. A missing identity gives
  // rows.size()+1.
  std::uint32_t row_of(std::uint32_t id) const {  // sheet row, under the header
    return static_cast<std::uint32_t>(std::find(rows.begin(), rows.end(), id) - rows.begin()) + 1;
  }

  // The text of a cell as the fixture writes it ("" for none).
  std::string cell(std::uint32_t id, const std::string& col) const {
    // at() throws for an identity with no key, so every row needs a key entry.
    if (col == "ID") return std::to_string(key.at(id));
    if (col == "Total") {
      // Built from current positions. With Qty in column 2, Price in column 3 and the row at sheet
      // index 1, this gives "=C2*D2".
      const std::string r = std::to_string(row_of(id) + 1);
      return "=" + column_text(col_of("Qty")) + r + "*" + column_text(col_of("Price")) + r;
    }
    const auto it = cells.find({id, col});
    return it == cells.end() ? "" : it->second;
  }

  Grid grid(StringPool& pool) const {
    const auto line_of = [&](auto&& text_of) {
      std::string line;
      for (std::size_t c = 0; c < cols.size(); ++c) {
        if (c > 0) line += '|';
        line += text_of(cols[c]);
      }
      return line;
    };
    // First line is the header of column names. Then one line per row, by identity order.
    Texts lines = {line_of([](const std::string& col) { return col; })};
    for (const std::uint32_t id : rows) lines.push_back(line_of([&](const std::string& col) { return cell(id, col); }));
    // Empty trailing lines become rows that hold only formatting.
    lines.insert(lines.end(), trailing_rows, "");
    return testing::sheet_of(pool, lines, static_cast<std::uint32_t>(cols.size()) + trailing_cols);
  }
};

// The relative form of Total: where Qty and Price stand from it.
std::pair<std::int64_t, std::int64_t> total_form(const KeyedTable& t) {
  // E.g. Total at column 4, Qty at 2 and Price at 3 give (-2,-1). Two tables with equal forms have
  // Total formulas reading the same relative cells.
  const std::int64_t total = t.col_of("Total");
  return {std::int64_t{t.col_of("Qty")} - total, std::int64_t{t.col_of("Price")} - total};
}

struct GeneratedPair {
  KeyedTable old_table, new_table;
  std::string edits;  // what was done, for a failing case's message
};

// Columns of every fill (all rows, three quarters, half, a quarter, one row, the header alone),
// numbers and texts, and duplicate keys; then a few of the edits a table's author makes.
GeneratedPair generate_pair(std::mt19937& rng) {
  // Reduces the generator modulo n, so n must be positive.
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  GeneratedPair g;
  KeyedTable& t = g.old_table;
  t.cols = {"ID", "Name", "Qty", "Price", "Total"};
  // Percent of rows filled per extra column. -1 fills only the middle row (index row_count/2), and
  // 0 leaves the header alone.
  const int fills[] = {100, 75, 50, 25, -1, 0};  // -1: one row
  // One to four extra columns, named "C<k>f<fill>". fill_row parses the fill back from the name.
  const std::uint32_t extra = 1 + pick(4);
  for (std::uint32_t k = 0; k < extra; ++k)
    t.cols.push_back("C" + std::to_string(k) + "f" + std::to_string(fills[pick(6)]));
  std::shuffle(t.cols.begin() + 1, t.cols.end(), rng);
  // One time in four, ID swaps with another column, so the key is not always column 0.
  if (pick(4) == 0) std::swap(t.cols[0], t.cols[1 + pick(static_cast<std::uint32_t>(t.cols.size() - 1))]);
  std::uint32_t next_id = 0;
  int next_key = 100;
  std::uint32_t serial = 0;  // values never repeat, so no two columns look alike
  const auto value_of = [&](const std::string& col) {
    ++serial;
    // Qty and Price stay numeric so Total multiplies numbers. Other columns are numeric half the
    // time, else text prefixed by the column name.
    if (col == "Qty" || col == "Price" || pick(2) == 0) return std::to_string(serial);
    return col + "-" + std::to_string(serial);
  };
  // ID and Total are derived by cell() and never stored. Name, Qty and Price are always filled.
  const auto fill_row = [&](KeyedTable& table, std::uint32_t id, std::size_t row_count, std::size_t index) {
    for (const std::string& col : table.cols) {
      if (col == "ID" || col == "Total") continue;
      int fill = 100;
      if (col.starts_with("C")) fill = std::stoi(col.substr(col.find('f') + 1));
      const bool filled = col == "Name" || col == "Qty" || col == "Price" ||
                          (fill == -1 ? index == row_count / 2 : static_cast<int>(pick(100)) < fill);
      if (filled) table.cells[{id, col}] = value_of(col);
    }
  };
  // Between 40 and 159 data rows.
  const std::uint32_t n = 40 + pick(120);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t id = next_id++;
    t.rows.push_back(id);
    // About one row in twelve repeats an earlier key.
    t.key[id] = i > 0 && pick(12) == 0 ? t.key[t.rows[pick(i)]] : next_key++;
    fill_row(t, id, n, i);
  }

  KeyedTable& u = g.new_table;
  // The new table starts as a copy, then takes one to four edits. Cases 4-5 and 9-10 share a body,
  // doubling their weight.
  u = t;
  const std::uint32_t edit_count = 1 + pick(4);
  for (std::uint32_t e = 0; e < edit_count; ++e) {
    switch (pick(12)) {
      case 0: {  // sort by another column
        const std::string col = u.cols[pick(static_cast<std::uint32_t>(u.cols.size()))];
        std::stable_sort(u.rows.begin(), u.rows.end(), [&](std::uint32_t a, std::uint32_t b) {
          // Sorting by Total orders identities descending, since Total's text depends on the row's
          // position and would shift during the sort.
          return col == "Total" ? a > b : u.cell(a, col) < u.cell(b, col);
        });
        g.edits += "sorted by " + col + "; ";
        break;
      }
      case 1:
        std::shuffle(u.rows.begin(), u.rows.end(), rng);
        g.edits += "shuffled; ";
        break;
      case 2: {  // rows inserted, some carrying a key already there
        const std::uint32_t k = 1 + pick(3);
        for (std::uint32_t i = 0; i < k; ++i) {
          const std::uint32_t id = next_id++;
          // One inserted row in three reuses an existing key.
          u.key[id] = pick(3) == 0 ? u.key[u.rows[pick(static_cast<std::uint32_t>(u.rows.size()))]] : next_key++;
          fill_row(u, id, 1, 1);
          u.rows.insert(u.rows.begin() + pick(static_cast<std::uint32_t>(u.rows.size()) + 1), id);
        }
        g.edits += std::to_string(k) + " rows inserted; ";
        break;
      }
      case 3: {
        const std::uint32_t k = 1 + pick(3);
        for (std::uint32_t i = 0; i < k && u.rows.size() > 2; ++i)
          u.rows.erase(u.rows.begin() + pick(static_cast<std::uint32_t>(u.rows.size())));
        g.edits += std::to_string(k) + " rows deleted; ";
        break;
      }
      case 4:
      case 5: {  // cells edited, filled or cleared
        const std::uint32_t k = 1 + pick(6);
        for (std::uint32_t i = 0; i < k; ++i) {
          const std::uint32_t id = u.rows[pick(static_cast<std::uint32_t>(u.rows.size()))];
          const std::string col = u.cols[pick(static_cast<std::uint32_t>(u.cols.size()))];
          // Picks landing on ID or Total are skipped but still counted in k.
          if (col == "ID" || col == "Total") continue;
          if (pick(3) == 0) {
            u.cells.erase({id, col});
          } else {
            u.cells[{id, col}] = value_of(col);
          }
        }
        g.edits += std::to_string(k) + " cells edited; ";
        break;
      }
      // A fresh identity with a fresh key takes the row's cells and place, so by key the old row
      // is removed and a new one added.
      case 6: {  // a key changed: the row is another row now
        const std::uint32_t at = pick(static_cast<std::uint32_t>(u.rows.size()));
        const std::uint32_t id = next_id++;
        u.key[id] = next_key++;
        for (const std::string& col : u.cols) {
          const auto it = u.cells.find({u.rows[at], col});
          if (it != u.cells.end()) u.cells[{id, col}] = it->second;
        }
        u.rows[at] = id;
        g.edits += "a key changed; ";
        break;
      }
      case 7: {  // a column inserted, anywhere (before the key too)
        const std::string col = "N" + std::to_string(e) + "f" + std::to_string(fills[pick(6)]);
        u.cols.insert(u.cols.begin() + pick(static_cast<std::uint32_t>(u.cols.size()) + 1), col);
        // The new column's cells are filled in about half the rows, whatever fill its name
        // carries.
        for (std::size_t i = 0; i < u.rows.size(); ++i)
          if (pick(2) == 0) u.cells[{u.rows[i], col}] = value_of(col);
        g.edits += "column " + col + " inserted; ";
        break;
      }
      case 8: {  // a column deleted (never the key, nor what Total reads)
        const std::string col = u.cols[pick(static_cast<std::uint32_t>(u.cols.size()))];
        // Total may be deleted. Such picks leave the table unchanged and record nothing.
        if (col == "ID" || col == "Qty" || col == "Price") break;
        u.cols.erase(u.cols.begin() + u.col_of(col));
        g.edits += "column " + col + " deleted; ";
        break;
      }
      case 9:
      case 10: {  // a column moved
        const std::uint32_t from = pick(static_cast<std::uint32_t>(u.cols.size()));
        const std::string col = u.cols[from];
        u.cols.erase(u.cols.begin() + from);
        u.cols.insert(u.cols.begin() + pick(static_cast<std::uint32_t>(u.cols.size()) + 1), col);
        g.edits += "column " + col + " moved; ";
        break;
      }
      case 11:
        // Zero to two rows and columns of formatting alone.
        u.trailing_rows = pick(3);
        u.trailing_cols = pick(3);
        g.edits += "formatting appended; ";
        break;
    }
  }
  return g;
}

// The report of a generated pair against the truth by key. Rows whose key is unique on both sides
// pair by key, columns by name: the rows and columns of one side are removed or added, the others'
// differing cells (a formula by where its references stand from it) are edited. Keys shared by
// several rows must be reported as a cluster when any of its rows changed, with no more edits,
// removals and additions among its rows than pairing them by identity needs; otherwise not at
// all. Moved columns must be as few as the columns' orders allow and name the same column on
// both sides. "" when the report is right, else what is wrong.
std::string check_by_key(const GeneratedPair& g, const std::vector<DiffOp>& ops, const StringPool& pool) {
  const KeyedTable &t = g.old_table, &u = g.new_table;
  // Identities per key, in each side's sheet order.
  std::map<int, std::vector<std::uint32_t>> old_ids, new_ids;
  for (const std::uint32_t id : t.rows) old_ids[t.key.at(id)].push_back(id);
  for (const std::uint32_t id : u.rows) new_ids[u.key.at(id)].push_back(id);
  // A key that occurs at most once on each side.
  const auto unique = [&](int key) { return old_ids[key].size() <= 1 && new_ids[key].size() <= 1; };
  std::vector<std::string> common_cols;
  for (const std::string& col : t.cols)
    if (u.has_col(col)) common_cols.push_back(col);
  // Total is flagged only when its relative form changed. The same formula shifted with its row
  // counts as unchanged.
  const bool total_moved = total_form(t) != total_form(u);
  // Mirrors cell_text: formula cells have no cached value here, so they read "<empty> =...".
  const auto snapshot = [](const std::string& text) -> std::string {
    if (text.empty()) return "<empty>";
    if (text.starts_with("=")) return "<empty> " + text;
    return text;
  };
  // The edits of a pair of rows, by identity.
  const auto pair_edits = [&](std::uint32_t old_id, std::uint32_t new_id, std::set<std::string>& out) {
    for (const std::string& col : common_cols) {
      const std::string a = t.cell(old_id, col), b = u.cell(new_id, col);
      const bool differ = col == "Total" ? total_moved : a != b;
      if (differ)
        out.insert("Cell " + addressing::index_to_address(u.row_of(new_id), u.col_of(col)) + ": " + snapshot(a) +
                   " -> " + snapshot(b));
    }
  };

  std::set<std::string> expected;
  for (const std::string& col : t.cols)
    if (!u.has_col(col)) expected.insert("Column " + column_text(t.col_of(col)) + ": REMOVED");
  for (const std::string& col : u.cols)
    if (!t.has_col(col)) expected.insert("Column " + column_text(u.col_of(col)) + ": ADDED");
  // Work for a shared key is the number of identities present on only one side, plus the cell
  // edits among identities present on both. E.g. old {3,9}, new {3,12} with one edit on 3 gives
  // 1+1+1=3.
  std::map<int, std::size_t> cluster_truth;  // key -> the work of pairing its rows by identity
  for (const auto& [key, ids] : old_ids) {
    if (!unique(key)) continue;
    if (new_ids[key].empty()) {
      // row_of is 0-based with the header at 0, so +1 gives the 1-based row the report prints.
      expected.insert("Row " + std::to_string(t.row_of(ids[0]) + 1) + ": REMOVED");
    } else {
      pair_edits(ids[0], new_ids[key][0], expected);
    }
  }
  for (const auto& [key, ids] : new_ids)
    if (unique(key) && old_ids[key].empty()) expected.insert("Row " + std::to_string(u.row_of(ids[0]) + 1) + ": ADDED");
  for (const auto& [key, left] : old_ids) {
    if (unique(key)) continue;
    std::set<std::string> edits;
    std::size_t work = 0;
    for (const std::uint32_t id : left) {
      if (std::find(new_ids[key].begin(), new_ids[key].end(), id) == new_ids[key].end()) {
        ++work;
      } else {
        pair_edits(id, id, edits);
      }
    }
    for (const std::uint32_t id : new_ids[key])
      if (std::find(left.begin(), left.end(), id) == left.end()) ++work;
    cluster_truth[key] = work + edits.size();
  }
  for (const auto& [key, right] : new_ids)
    if (!unique(key) && old_ids[key].empty()) cluster_truth[key] = right.size();

  // The report, by the key of the rows it names.
  const auto key_at = [](const KeyedTable& table, std::uint32_t sheet_row) -> std::optional<int> {
    if (sheet_row == 0 || sheet_row > table.rows.size()) return std::nullopt;
    return table.key.at(table.rows[sheet_row - 1]);
  };
  std::set<std::string> reported;
  std::map<int, std::size_t> cluster_work;
  std::set<int> cluster_ops;
  std::vector<DiffOp::BlockMovedColumns> moves;
  for (const DiffOp& op : ops) {
    const std::string text = sheet_op_text(op, pool);
    std::optional<int> key;
    // Edits and additions are named by the new sheet's row, removals by the old one's.
    if (const auto* e = op.get_if<DiffOp::CellEdited>()) key = key_at(u, e->addr.row);
    if (const auto* e = op.get_if<DiffOp::RowAdded>()) key = key_at(u, e->row_idx);
    if (const auto* e = op.get_if<DiffOp::RowRemoved>()) key = key_at(t, e->row_idx);
    if (const auto* e = op.get_if<DiffOp::BlockMovedColumns>()) {
      moves.push_back(*e);
      continue;
    }
    if (const auto* e = op.get_if<DiffOp::DuplicateKeyCluster>()) {
      const int k =
          e->key.size() == 1 && e->key[0] && e->key[0]->is_number() ? static_cast<int>(e->key[0]->as_number()) : -1;
      if (!cluster_truth.contains(k)) return "a cluster for a key that is not shared: " + text;
      if (!cluster_ops.insert(k).second) return "a cluster reported twice: " + text;
      continue;
    }
    // Ops on rows of shared keys only add to that key's work and are not matched by text.
    if (key && !unique(*key)) {
      ++cluster_work[*key];
      continue;
    }
    if (!reported.insert(text).second) return "reported twice: " + text;
  }
  for (const std::string& e : expected)
    if (!reported.contains(e)) return "missing: " + e;
  for (const std::string& r : reported)
    if (!expected.contains(r)) return "not a change: " + r;
  for (const auto& [key, truth] : cluster_truth) {
    // A cluster must be reported exactly when its rows changed, and its ops may not exceed the
    // identity pairing's work.
    if (truth > 0 && !cluster_ops.contains(key)) return "cluster " + std::to_string(key) + " changed but not reported";
    if (truth == 0 && (cluster_ops.contains(key) || cluster_work[key] > 0))
      return "cluster " + std::to_string(key) + " unchanged but reported";
    if (cluster_work[key] > truth)
      return "cluster " + std::to_string(key) + ": " + std::to_string(cluster_work[key]) + " operations for " +
             std::to_string(truth) + " changes";
  }

  // Moves: each names one column on both sides, and the columns left in place keep their order
  // and are as many as can.
  std::set<std::string> moved;
  for (const auto& m : moves)
    for (std::uint32_t k = 0; k < m.col_count; ++k) {
      // Both sides must name the same header at each moved position, else the move pairs two
      // different columns.
      if (m.src_start_col + k >= t.cols.size() || m.dst_start_col + k >= u.cols.size() ||
          t.cols[m.src_start_col + k] != u.cols[m.dst_start_col + k])
        return "a move that names two columns: " + sheet_op_text(DiffOp(m), pool);
      moved.insert(t.cols[m.src_start_col + k]);
    }
  std::vector<std::uint32_t> places;
  for (const std::string& col : common_cols)
    if (!moved.contains(col)) places.push_back(u.col_of(col));
  // Unmoved common columns must keep their relative order in the new sheet.
  if (!std::is_sorted(places.begin(), places.end())) return "columns left in place changed their order";
  std::vector<std::uint32_t> all_places, tails;
  for (const std::string& col : common_cols) all_places.push_back(u.col_of(col));
  // Longest increasing run of new places, by patience tails. E.g. places 0,3,1,2 leave tails
  // [0,1,2], so three columns can stay and one move suffices.
  for (const std::uint32_t p : all_places) {
    const auto at = std::lower_bound(tails.begin(), tails.end(), p);
    if (at == tails.end())
      tails.push_back(p);
    else
      *at = p;
  }
  if (places.size() != tails.size()) return "more columns moved than needed";
  return "";
}

TEST(DiffSheetByKeys, GeneratedTablesReportTheChangeByKey) {
  // Fixed seed, so a failing round reproduces on rerun.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 400; ++round) {
    const GeneratedPair g = generate_pair(rng);
    testing::EngineFixture f;
    Grid a = g.old_table.grid(f.pool), b = g.new_table.grid(f.pool);
    // Rounds alternate sparse storage, a dense old grid and a dense new grid.
    if (round % 3 == 1) a.convert_to_dense();
    if (round % 3 == 2) b.convert_to_dense();
    EmitContext ctx = f.ctx();
    // Keys on wherever ID stands in the old table, which may not be column 0.
    ASSERT_EQ(da::diff_sheet_by_keys(ctx, a, b, Rows{g.old_table.col_of("ID")}), KeyedSheetOutcome::Compared);
    ASSERT_EQ(f.warnings, Texts{}) << g.edits;
    const std::string wrong = check_by_key(g, f.sink.ops, f.pool);
    Texts report;
    for (const DiffOp& op : f.sink.ops) report.push_back(sheet_op_text(op, f.pool));
    // The message carries the edits, the report and both grids, for reproducing the failing round.
    ASSERT_EQ(wrong, "") << "round " << round << ": " << g.edits << "\n"
                         << ::testing::PrintToString(report) << "\nOLD\n"
                         << testing::grid_text(a, f.pool) << "NEW\n"
                         << testing::grid_text(b, f.pool);
  }
}

TEST(DiffSheetByKeys, LimitsOfTheControllerAndSinkErrors) {
  // Keys 1, 2 and 3 vanish and key 4 appears, so the full report is three removals and an
  // addition.
  const Texts a = {"ID|V", "1|x", "2|y", "3|z"}, b = {"ID|V", "4|x"};
  DiffConfig config = DiffConfig::balanced();
  // A zero timeout stops before any op is emitted, yet the outcome is still Compared, with a
  // warning.
  config.timeout_secs = 0;
  const KeyedRun timed_out = run_keyed(a, b, {0}, config);
  EXPECT_EQ(timed_out.outcome, KeyedSheetOutcome::Compared);
  EXPECT_EQ(timed_out.ops, Texts{});
  EXPECT_EQ(timed_out.warnings, Texts{"timeout after 0 seconds; diff aborted early; results may be incomplete"});

  config = DiffConfig::balanced();
  config.max_ops = 2;
  const KeyedRun limited = run_keyed(a, b, {0}, config);
  // The op limit keeps the first two ops, the removals, and warns.
  EXPECT_EQ(limited.ops, (Texts{"RowRemoved 1", "RowRemoved 2"}));
  EXPECT_EQ(limited.warnings, Texts{"op limit reached (2 ops); diff stopped early; results may be incomplete"});

  const KeyedRun failed = run_keyed(a, b, {0}, DiffConfig::balanced(), 2);
  ASSERT_FALSE(failed.outcome);
  EXPECT_TRUE(failed.outcome.error().get_if<DiffError::SinkError>());
  // The sink accepts one op and fails on the second, which turns the outcome into a SinkError.
  EXPECT_EQ(failed.ops, Texts{"RowRemoved 1"});
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is a peak, so a difference only measures growth above the earlier high-water mark.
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
    // Dense storage, so both grids hold every cell up front, before the measurement.
    g->storage = GridStorage::dense(kRows, 3);
    g->storage.insert(0, 0, Cell(std::nullopt, CellValue::text(f.pool.intern("ID"))));
    for (std::uint32_t r = 1; r < kRows; ++r) {
      g->storage.insert(r, 0, key);
      g->storage.insert(r, 1, num(r));
      g->storage.insert(r, 2, num(r));
    }
  }
  // Column 2 is negated in rows 1000, 2000, ..., 100000: 100 rows.
  for (std::uint32_t r = 1000; r < kRows; r += 1000) b.storage.insert(r, 2, num(-1.0 * r));
  // Row 77 differs in both value columns, so it is not paired and shows as a removal and an
  // addition.
  b.storage.insert(77, 1, num(-1));
  b.storage.insert(77, 2, num(-1));

  const long rss_before = peak_rss_kib();
  EmitContext ctx = f.ctx();
  ASSERT_EQ(da::diff_sheet_by_keys(ctx, a, b, Rows{0}), KeyedSheetOutcome::Compared);
  // Growth above the earlier peak must stay under 256 MiB.
  EXPECT_LT(peak_rss_kib() - rss_before, 256 * 1024);  // quadratic pairing would need terabytes
  // One cluster, 100 single-cell edits, then row 77's removal and addition.
  ASSERT_EQ(f.sink.ops.size(), 1u + 100 + 2);
  const auto* cluster = f.sink.ops[0].get_if<DiffOp::DuplicateKeyCluster>();
  ASSERT_TRUE(cluster);
  EXPECT_EQ(cluster->left_rows.size(), 100000u);
  // Right rows run to the last data row, 100000.
  EXPECT_EQ(cluster->right_rows.back(), 100000u);
  EXPECT_EQ(testing::op_text(f.sink.ops[1]), "Edit 1000,2 1000->-1000 unchanged");
  EXPECT_EQ(testing::op_text(f.sink.ops[101]), "RowRemoved 77");
  EXPECT_EQ(testing::op_text(f.sink.ops[102]), "RowAdded 77");
  EXPECT_EQ(f.warnings, Texts{});
}

}  // namespace
}  // namespace quorvane
