#include <gtest/gtest.h>
#include <random>

#include "core/src/engine/grid_diff.hpp"

#include "core/tests/support/engine_fixture.hpp"
#include "core/tests/support/table_fixture.hpp"

namespace quorvane {
namespace {

namespace gd = engine::grid_diff;
using testing::num;

// n rows of `ncols` cells, every row distinct, stored densely.
Grid filled(std::uint32_t n, std::uint32_t ncols = 4) {
  Grid g(n, ncols);
  g.storage = GridStorage::dense(n, ncols);
  for (std::uint32_t r = 0; r < n; ++r)
    for (std::uint32_t c = 0; c < ncols; ++c) g.storage.insert(r, c, num(r * 16.0 + c + 1));
  return g;
}

void edit_row(Grid& g, std::uint32_t r, double value) { g.storage.insert(r, 1, num(value)); }

void copy_row(const Grid& from, std::uint32_t src, Grid& to, std::uint32_t dst) {
  for (std::uint32_t c = 0; c < from.ncols; ++c) to.storage.insert(dst, c, *from.get(src, c));
}

PreflightDecision near_identical(std::vector<std::uint32_t> rows) {
  return {PreflightDecision::NearIdentical{std::move(rows)}};
}
const PreflightDecision kRunFull{PreflightDecision::RunFull{}};
const PreflightDecision kDissimilar{PreflightDecision::Dissimilar{}};

TEST(Preflight, Decisions) {
  const Grid base = filled(10000);
  Grid three_edits = base, swapped = base, many = base, shifted_content = base;
  for (const std::uint32_t r : {10u, 500u, 9000u}) edit_row(three_edits, r, -1.0 * r);
  copy_row(base, 5, swapped, 9);
  copy_row(base, 9, swapped, 5);
  for (std::uint32_t r = 0; r < 33; ++r) edit_row(many, r * 100, -1.0 - r);
  copy_row(base, 7, shifted_content, 3);  // row 3 takes the old content of row 7...
  edit_row(shifted_content, 7, -7.0);     // ...which gets new content
  const Grid small = filled(5000);
  Grid thirty = small, twenty_five = small;
  for (std::uint32_t r = 0; r < 30; ++r) edit_row(thirty, r * 10, -1.0 - r);
  for (std::uint32_t r = 0; r < 25; ++r) edit_row(twenty_five, r * 10, -1.0 - r);
  Grid unrelated = filled(6000), other = filled(6000);
  for (std::uint32_t r = 0; r < 6000; ++r) edit_row(other, r, 1e9 + r);
  // Every second row is sampled; moving the first row to the end shifts all others by one, so the
  // two samples share almost no row although the sheets hold the same rows.
  Grid rotated = base, sorted_backwards = base;
  for (std::uint32_t r = 0; r < 10000; ++r) {
    copy_row(base, (r + 1) % 10000, rotated, r);
    copy_row(base, 9999 - r, sorted_backwards, r);
  }

  struct Case {
    const char* name;
    const Grid* old_grid;
    const Grid* new_grid;
    PreflightDecision expected;
  };
  const Grid wider = filled(10000, 5), short_sheet = filled(4999);
  const Case cases[] = {
      {"different dimensions", &base, &wider, kRunFull},
      {"fewer rows than preflight_min_rows", &short_sheet, &short_sheet, kRunFull},
      {"three rows edited in place", &base, &three_edits, near_identical({10, 500, 9000})},
      {"two rows swapped balance out", &base, &swapped, kRunFull},
      {"33 changed rows", &base, &many, kRunFull},
      {"5000 rows, 30 changed: 0.994 unchanged", &small, &thirty, kRunFull},
      {"5000 rows, 25 changed: 0.995 unchanged", &small, &twenty_five,
       near_identical({0,   10,  20,  30,  40,  50,  60,  70,  80,  90,  100, 110, 120,
                       130, 140, 150, 160, 170, 180, 190, 200, 210, 220, 230, 240})},
      {"no rows in common", &unrelated, &other, kDissimilar},
      {"first row moved to the end: same rows at other positions", &base, &rotated, kRunFull},
      {"rows in reverse order", &base, &sorted_backwards, kRunFull},
      {"identical sheets", &base, &base, kRunFull},
      {"a changed row takes another row's content", &base, &shifted_content, kRunFull},
  };
  const DiffConfig config = DiffConfig::balanced();
  for (const Case& c : cases)
    EXPECT_EQ(gd::preflight_decision_from_grids(*c.old_grid, *c.new_grid, config), c.expected) << c.name;
}

TEST(Preflight, SparseSheetsAreJudgedOnRowSignatures) {
  // One cell in each row of ten columns: a tenth of the slots, so no cell scan.
  Grid a(20000, 10), b(20000, 10);
  for (std::uint32_t r = 0; r < 20000; ++r) {
    a.storage.insert(r, r % 10, num(r + 1));
    b.storage.insert(r, r % 10, num(r == 123 || r == 17000 ? -1.0 - r : r + 1));
  }
  EXPECT_EQ(gd::preflight_decision_from_grids(a, b, DiffConfig::balanced()), near_identical({123, 17000}));
}

TEST(GridRowSignatures, AgreeWithTheGridsOwnSignatures) {
  std::mt19937 rng(3);
  Grid sparse(300, 7);
  for (int k = 0; k < 500; ++k) sparse.storage.insert(rng() % 300, rng() % 7, num(rng() % 5));
  Grid dense = sparse;
  dense.convert_to_dense();
  for (const Grid* g : {&sparse, &dense}) {
    const std::vector<RowSignature> sigs = gd::grid_row_signatures(*g);
    ASSERT_EQ(sigs.size(), g->nrows);
    for (std::uint32_t r = 0; r < g->nrows; ++r) ASSERT_EQ(sigs[r], g->compute_row_signature(r)) << r;
  }
  Grid cached = sparse;
  cached.row_signatures = std::vector<RowSignature>{RowSignature{7}};
  EXPECT_EQ(gd::grid_row_signatures(cached), std::vector<RowSignature>{RowSignature{7}});
}

TEST(ChangedRowPositions, UpToTheShorterList) {
  const std::vector<RowSignature> a = {{1}, {2}, {3}, {4}}, b = {{1}, {9}, {3}};
  EXPECT_EQ(gd::changed_row_positions(a, b), std::vector<std::uint32_t>{1});
  EXPECT_TRUE(gd::changed_row_positions({}, b).empty());
}

// ---- Database mode ----

using Rows = std::vector<std::uint32_t>;

TEST(TableScope, KeyRowsAndTableColumnsOfBothSides) {
  StringPool pool;
  // Old key rows 0, 1, 4 and 5: a formula without a value (row 2) and Blank (row 3) are no keys.
  // Every column holding a cell in a key row is a table column, however few: Note (one key row),
  // Memo (its header alone). No header in the new sheet names the key, so columns pair by place.
  const Grid old_sheet = testing::sheet_of(pool, {"ID|Name|Note|Memo", "1|a||", "=A1|b|x|", "~|c||", "2|d|y|", "3|||"});
  const Grid new_sheet = testing::sheet_of(pool, {"", "", "", "", "", "", "5|||||z", "6|||||"});
  for (const bool dense : {false, true}) {
    Grid a = old_sheet, b = new_sheet;
    if (dense) a.convert_to_dense(), b.convert_to_dense();
    const std::optional<TableScope> scope = gd::build_table_scope(a, b, Rows{0});
    ASSERT_TRUE(scope);
    const Rows cols{0, 1, 2, 3, 5};
    EXPECT_EQ(*scope, (TableScope{Rows{0, 1, 4, 5}, Rows{6, 7}, cols, cols, 5, Rows{0}, false})) << dense;
    // A key column beyond the old sheet's columns: one key row, on the new side only.
    EXPECT_EQ(gd::build_table_scope(a, b, Rows{5}), std::nullopt) << dense;
    EXPECT_EQ(gd::table_columns_of_side(a, Rows{}, Rows{3, 9}), Rows{3}) << dense;
  }
  EXPECT_FALSE(gd::build_table_scope(old_sheet, new_sheet, Rows{}));
  const Grid no_keys = testing::sheet_of(pool, {"|x", "~|y", "=B2|z"});
  EXPECT_FALSE(gd::build_table_scope(no_keys, no_keys, Rows{0}));
  // A key column with its header alone identifies no row.
  const Grid header_only = testing::sheet_of(pool, {"ID|V", "|1", "|2"});
  EXPECT_FALSE(gd::build_table_scope(header_only, header_only, Rows{0}));
}

TEST(TableScope, ColumnsPairByHeaderWhenBothHeadersNameEveryColumnOnce) {
  const std::vector<std::string> old_rows = {"ID|Name|Qty", "1|a|5", "2|b|"};
  struct Case {
    const char* what;
    std::vector<std::string> old_rows, new_rows;
    std::optional<TableScope> by_header;  // none: the columns pair by place
  };
  const Case cases[] = {
      {"the key found in another column of a lower row; a column moved, one added",
       old_rows,
       {"Note", "Qty|ID|Name|New", "5|1|a|", "|2|b|z"},
       TableScope{Rows{0, 1, 2}, Rows{1, 2, 3}, Rows{0, 1, 2}, Rows{1, 2, 0, 3}, 3, Rows{1}, true}},
      {"a column removed",
       old_rows,
       {"ID|Qty", "1|5"},
       TableScope{Rows{0, 1, 2}, Rows{0, 1}, Rows{0, 2, 1}, Rows{0, 1}, 2, Rows{0}, true}},
      {"an old header naming two columns alike", {"ID|X|X", "1|a|b"}, {"ID|X|X", "1|a|b"}, std::nullopt},
      {"an old column without a header", {"ID|Name|", "1|a|n"}, {"ID|Name|", "1|a|n"}, std::nullopt},
      {"a number for a header", {"ID|7", "1|a"}, {"ID|7", "1|a"}, std::nullopt},
      {"no new header holds the key's", old_rows, {"Key|Name|Qty", "1|a|5"}, std::nullopt},
      {"the key's header twice in the new header", old_rows, {"ID|Name|ID", "1|a|5"}, std::nullopt},
      {"a new key row above the new header", old_rows, {"7|x", "ID|Name|Qty", "1|a|5"}, std::nullopt},
      {"a new column without a header", old_rows, {"ID|Name|Qty|", "1|a|5|z"}, std::nullopt},
  };
  for (const Case& c : cases) {
    StringPool pool;
    for (const bool dense : {false, true}) {
      Grid a = testing::sheet_of(pool, c.old_rows), b = testing::sheet_of(pool, c.new_rows);
      if (dense) a.convert_to_dense(), b.convert_to_dense();
      const std::optional<TableScope> scope = gd::build_table_scope(a, b, Rows{0});
      ASSERT_TRUE(scope) << c.what;
      if (c.by_header) {
        EXPECT_EQ(*scope, *c.by_header) << c.what << (dense ? " (dense)" : "");
      } else {
        EXPECT_FALSE(scope->by_header) << c.what << (dense ? " (dense)" : "");
        EXPECT_EQ(scope->old_cols, scope->new_cols) << c.what;
        EXPECT_EQ(scope->paired, scope->old_cols.size()) << c.what;
      }
    }
  }
}

TEST(TableScope, CostFollowsStoredCellsNotTheExtent) {
  // Sparse sheets whose extents are billions of rows and a million columns.
  StringPool pool;
  Grid a(4000000000u, 1000000u), b(4000000000u, 1000000u);
  for (Grid* g : {&a, &b}) {
    g->storage.insert(3000000000u, 0, num(1));
    g->storage.insert(3000000001u, 0, num(7));
    g->storage.insert(3000000000u, 999999u, num(2));
    g->storage.insert(3999999999u, 999999u, num(3));  // no key there
  }
  b.storage.insert(3000000000u, 999999u, num(5));
  const std::optional<TableScope> scope = gd::build_table_scope(a, b, Rows{0});
  ASSERT_TRUE(scope);
  const Rows rows{3000000000u, 3000000001u}, cols{0, 999999u};
  EXPECT_EQ(*scope, (TableScope{rows, rows, cols, cols, 2, Rows{0}, false}));
  const TableGrid table = gd::build_table_grid(b, scope->new_rows, scope->new_cols);
  EXPECT_EQ(table.row_map, rows);
  EXPECT_EQ(*table.grid.get(0, 1), num(5));
  EXPECT_EQ(gd::extent_outside_rows(a, scope->old_rows),
            (std::pair<std::uint32_t, std::uint32_t>{4000000000u, 1000000u}));
  const Grid rest = gd::grid_outside_rows(a, scope->old_rows, 4000000000u, 1000000u);
  EXPECT_EQ(rest.cell_count(), 1u);
  EXPECT_EQ(*rest.get(3999999999u, 999999u), num(3));
}

// The table grid that inserting cell by cell gives, storage kind included.
Grid inserted_table(const Grid& sheet, const Rows& rows, const Rows& cols) {
  Grid g(static_cast<std::uint32_t>(rows.size()), static_cast<std::uint32_t>(cols.size()));
  for (std::uint32_t i = 0; i < rows.size(); ++i)
    for (std::uint32_t j = 0; j < cols.size(); ++j)
      if (const Cell* c = sheet.get(rows[i], cols[j])) g.insert_cell(i, j, *c);
  return g;
}

TEST(TableGrid, SameCellsAndStorageAsInsertingCellByCell) {
  // A half-filled sheet (the table turns dense) with formulas and Blank values, and a sparse sheet
  // whose table is far larger than what it stores (copied from the stored cells).
  Grid half(200, 60);
  for (std::uint32_t r = 0; r < 200; ++r)
    for (std::uint32_t c = 0; c < 60; ++c) {
      if ((r + c) % 2 == 0) continue;
      const Cell cell = c % 7 == 0   ? Cell(StringId{r}, std::nullopt)
                        : c % 5 == 0 ? Cell(std::nullopt, CellValue::blank())
                                     : num(r * 100.0 + c);
      half.storage.insert(r, c, cell);
    }
  Grid sparse(100000, 10);
  for (std::uint32_t k = 0; k < 300; ++k) sparse.storage.insert(k * 331 % 100000, k % 10, num(k + 1));
  Rows all_rows(100000);
  for (std::uint32_t r = 0; r < all_rows.size(); ++r) all_rows[r] = r;
  struct Case {
    const Grid* sheet;
    Rows rows, cols;
    bool dense;
  };
  const Case cases[] = {
      {&half, {0, 3, 4, 7, 8, 9, 10, 11, 100, 101, 199}, {1, 2, 3, 5, 7, 40, 59}, false},
      {&half, all_rows, {}, false},
      {&sparse, all_rows, {0, 3, 9}, false},
  };
  Rows most_rows(150), most_cols(50);
  for (std::uint32_t r = 0; r < 150; ++r) most_rows[r] = r + 25;
  for (std::uint32_t c = 0; c < 50; ++c) most_cols[c] = c + 5;
  const Case dense_case{&half, most_rows, most_cols, true};
  for (const Case& c : cases) {
    const Rows rows(c.rows.begin(), c.rows.begin() + std::min<std::size_t>(c.rows.size(), c.sheet->nrows));
    const TableGrid t = gd::build_table_grid(*c.sheet, rows, c.cols);
    const Grid expected = inserted_table(*c.sheet, rows, c.cols);
    EXPECT_EQ(t.row_map, rows);
    EXPECT_EQ(t.grid.nrows, expected.nrows);
    EXPECT_EQ(t.grid.ncols, expected.ncols);
    EXPECT_EQ(t.grid.storage.is_dense(), c.dense);
    EXPECT_TRUE(Grid::cells_equal(t.grid, expected));
  }
  const TableGrid t = gd::build_table_grid(half, dense_case.rows, dense_case.cols);
  EXPECT_TRUE(t.grid.storage.is_dense());
  EXPECT_TRUE(Grid::cells_equal(t.grid, inserted_table(half, dense_case.rows, dense_case.cols)));
}

TEST(MapKeyColumns, PositionsInTheTableColumns) {
  using Out = std::optional<Rows>;
  EXPECT_EQ(gd::map_key_columns(Rows{5, 0}, Rows{0, 2, 5}), (Out{Rows{2, 0}}));
  EXPECT_EQ(gd::map_key_columns(Rows{3}, Rows{0, 2}), std::nullopt);
  EXPECT_EQ(gd::map_key_columns(Rows{1}, Rows{}), std::nullopt);
  EXPECT_EQ(gd::map_key_columns(Rows{}, Rows{}), Out{Rows{}});
}

TEST(RestOfSheet, TheCellsOutsideTheTableRowsInOneExtent) {
  StringPool pool;
  const Grid sparse = testing::sheet_of(pool, {"t", "|1|2", "|3|4", "||", "||x"});
  Grid dense = sparse;
  dense.convert_to_dense();
  using Extent = std::pair<std::uint32_t, std::uint32_t>;
  for (const Grid* g : {&sparse, static_cast<const Grid*>(&dense)}) {
    EXPECT_EQ(gd::extent_outside_rows(*g, Rows{1, 2}), (Extent{5, 3}));
    EXPECT_EQ(gd::extent_outside_rows(*g, Rows{1, 2, 4}), (Extent{1, 1}));
    EXPECT_EQ(gd::extent_outside_rows(*g, Rows{0, 1, 2, 4}), (Extent{0, 0}));
    const Grid rest = gd::grid_outside_rows(*g, Rows{1, 2}, 6, 4);
    EXPECT_EQ(rest.nrows, 6u);
    EXPECT_EQ(rest.ncols, 4u);
    EXPECT_EQ(rest.cell_count(), 2u);
    EXPECT_TRUE(rest.get(0, 0) && rest.get(4, 2));
    // Cells beyond the extent asked for are left out.
    EXPECT_EQ(gd::grid_outside_rows(*g, Rows{1, 2}, 1, 1).cell_count(), 1u);
  }
}

// Rows of numbers as a table grid (0 leaves a position empty) and all of its rows.
Rows all_rows_of(const Grid& g) {
  Rows r(g.nrows);
  for (std::uint32_t i = 0; i < g.nrows; ++i) r[i] = i;
  return r;
}

TEST(DuplicateCluster, AcceptanceLimitAndTrivialClusters) {
  using testing::grid_of;
  using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // Limit max(1, n / 2 + 1): 4 and 5 value columns accept 2 differences, not 3.
  const Grid left4 = grid_of({{1, 2, 3, 4}}), right4 = grid_of({{1, 2, 9, 9}, {1, 9, 9, 9}});
  const Grid left5 = grid_of({{1, 2, 3, 4, 5}}), right5 = grid_of({{1, 2, 9, 9, 5}, {1, 9, 9, 9, 5}});
  const Rows four{0, 1, 2, 3}, five{0, 1, 2, 3, 4};
  EXPECT_EQ(gd::match_duplicate_cluster(left4, right4, Rows{0}, Rows{0}, four).matched, (Pairs{{0, 0}}));
  EXPECT_EQ(gd::match_duplicate_cluster(left4, right4, Rows{0}, Rows{1}, four), (DuplicateMatch{{}, Rows{0}, Rows{1}}));
  EXPECT_EQ(gd::match_duplicate_cluster(left5, right5, Rows{0}, Rows{0, 1}, five),
            (DuplicateMatch{Pairs{{0, 0}}, {}, Rows{1}}));
  // Two equal old rows and one new row like them: one pair, one removal.
  const Grid same = grid_of({{1, 2, 3}, {1, 2, 3}});
  const DuplicateMatch twins = gd::match_duplicate_cluster(same, same, Rows{0, 1}, Rows{0}, Rows{0, 1, 2});
  ASSERT_EQ(twins.matched.size(), 1u);
  ASSERT_EQ(twins.unmatched_left.size(), 1u);
  EXPECT_EQ(twins.matched[0].first + twins.unmatched_left[0], 1u);
  EXPECT_TRUE(twins.unmatched_right.empty());
  // No value columns: limit 1 and every cost 0, so rows pair until one side runs out.
  const DuplicateMatch keys_only = gd::match_duplicate_cluster(same, same, Rows{0, 1}, Rows{0}, Rows{});
  EXPECT_EQ(keys_only.matched.size(), 1u);
  EXPECT_EQ(keys_only.unmatched_left.size(), 1u);
  // One side empty: everything unpaired, in input order.
  EXPECT_EQ(gd::match_duplicate_cluster(same, same, Rows{1, 0}, Rows{}, four), (DuplicateMatch{{}, Rows{1, 0}, {}}));
  EXPECT_EQ(gd::match_duplicate_cluster(same, same, Rows{}, Rows{1, 0}, four), (DuplicateMatch{{}, {}, Rows{1, 0}}));
  EXPECT_EQ(gd::match_duplicate_cluster(same, same, Rows{}, Rows{}, four), DuplicateMatch{});
}

TEST(DuplicateCluster, OptimalUpTo16RowsThenGreedy) {
  using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // Six value columns (limit 4). a-x costs 1, a-y 2, b-x 2, b-y 4: the least total pairs a-y and
  // b-x, greedy takes a-x first and leaves b and y alone. Filler rows differ everywhere.
  const auto left_of = [](std::size_t fillers) {
    std::vector<std::vector<double>> rows = {{1, 1, 1, 1, 1, 1}, {7, 7, 1, 1, 1, 2}};
    for (std::size_t k = 0; k < fillers; ++k)
      rows.push_back({50.0 + k, 50.0 + k, 50.0 + k, 50.0 + k, 50.0 + k, 50.0 + k});
    return testing::grid_of(rows);
  };
  const Grid right = testing::grid_of({{1, 1, 1, 1, 1, 2}, {1, 1, 1, 1, 3, 3}});
  const Rows cols{0, 1, 2, 3, 4, 5};
  const Grid left16 = left_of(14), left17 = left_of(15);
  const DuplicateMatch optimal = gd::match_duplicate_cluster(left16, right, all_rows_of(left16), Rows{0, 1}, cols);
  EXPECT_EQ(optimal.matched, (Pairs{{0, 1}, {1, 0}}));
  EXPECT_EQ(optimal.unmatched_left.size(), 14u);
  EXPECT_TRUE(optimal.unmatched_right.empty());
  const DuplicateMatch greedy = gd::match_duplicate_cluster(left17, right, all_rows_of(left17), Rows{0, 1}, cols);
  EXPECT_EQ(greedy.matched, (Pairs{{0, 0}}));
  EXPECT_EQ(greedy.unmatched_left.front(), 1u);
  EXPECT_EQ(greedy.unmatched_right, Rows{1});
  // 17 rows on one side against a single row is greedy too: of equal costs the first left wins.
  const Grid same17 = testing::grid_of(std::vector<std::vector<double>>(17, {3, 3, 3, 3, 3, 3}));
  const Grid one = testing::grid_of({{3, 3, 3, 3, 3, 3}});
  Rows last_first{16};
  for (std::uint32_t r = 0; r < 16; ++r) last_first.push_back(r);
  EXPECT_EQ(gd::match_duplicate_cluster(same17, one, last_first, Rows{0}, cols).matched, (Pairs{{16, 0}}));
}

TEST(DuplicateCluster, BeyondAMillionCandidatePairsEqualRowsPairFirst) {
  // Old rows hold 1..n, new rows 1000..1 reversed, except that new row 5 holds 6 (so 995 is
  // missing). Weighed greedily every old row but 994 finds its equal.
  const auto tables = [](std::uint32_t old_rows) {
    Grid a(old_rows, 1), b(1000, 1);
    for (std::uint32_t r = 0; r < old_rows; ++r) a.storage.insert(r, 0, num(r + 1.0));
    for (std::uint32_t r = 0; r < 1000; ++r) b.storage.insert(r, 0, num(r == 5 ? 6.0 : 1000.0 - r));
    return std::pair{std::move(a), std::move(b)};
  };
  const auto [a1000, b1000] = tables(1000);  // 1,000,000 candidate pairs: still weighed
  const DuplicateMatch greedy =
      gd::match_duplicate_cluster(a1000, b1000, all_rows_of(a1000), all_rows_of(b1000), Rows{0});
  EXPECT_EQ(greedy.matched.size(), 999u);
  EXPECT_EQ(greedy.unmatched_left, Rows{994});
  EXPECT_EQ(greedy.unmatched_right, Rows{994});
  // Beyond: equal rows pair first (of the two new rows holding 6 the first, in input order),
  // then the rest in order, under the same acceptance limit.
  const auto [a1001, b1001] = tables(1001);
  const DuplicateMatch equal_first =
      gd::match_duplicate_cluster(a1001, b1001, all_rows_of(a1001), all_rows_of(b1001), Rows{0});
  EXPECT_EQ(equal_first.matched.size(), 999u);
  for (const auto& [l, r] : equal_first.matched) ASSERT_EQ(*a1001.get(l, 0), *b1001.get(r, 0)) << l << " " << r;
  EXPECT_NE(
      std::find(equal_first.matched.begin(), equal_first.matched.end(), std::pair<std::uint32_t, std::uint32_t>{5, 5}),
      equal_first.matched.end());
  EXPECT_EQ(equal_first.unmatched_left, (Rows{994, 1000}));
  EXPECT_EQ(equal_first.unmatched_right, Rows{994});
  // Rows left over pair first with first when they are close enough: one value column, so only
  // equal cells are.
  Grid c(1001, 2), d(1001, 2);
  for (std::uint32_t r = 0; r < 1001; ++r) {
    c.storage.insert(r, 0, num(r + 1.0)), c.storage.insert(r, 1, num(1));
    d.storage.insert(r, 0, num(r + 5000.0)), d.storage.insert(r, 1, num(1));
  }
  const DuplicateMatch by_order = gd::match_duplicate_cluster(c, d, all_rows_of(c), all_rows_of(d), Rows{0, 1});
  EXPECT_EQ(by_order.matched.size(), 1001u);
  EXPECT_EQ(by_order.matched[7], (std::pair<std::uint32_t, std::uint32_t>{7, 7}));
  // A tripped deadline stops the pairing and leaves every row unpaired.
  Deadline stopped;
  stopped.stop();
  EXPECT_EQ(gd::match_duplicate_cluster(a1001, b1001, all_rows_of(a1001), all_rows_of(b1001), Rows{0}, &stopped)
                .matched.size(),
            0u);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

namespace gd = engine::grid_diff;
using testing::EngineFixture;
using testing::grid_of;
using testing::letter_rows;
using testing::num;
using testing::numbered;
using testing::ops_text;
using testing::ProgressLog;
using Ops = std::vector<std::string>;
using Rows = std::vector<std::uint32_t>;

// One sheet diff with its own controller; what it emitted, warned and reported.
struct SheetRun {
  std::expected<void, DiffError> result;
  Ops ops;
  std::vector<std::string> warnings;
  std::vector<std::pair<std::string, float>> progress;
  std::uint64_t timeout_checks = 0;
};

SheetRun run_sheet(const Grid& a, const Grid& b, const DiffConfig& config = DiffConfig::balanced()) {
  ProgressLog log;
  EngineFixture f(config, &log);
  SheetRun run;
  run.result = gd::diff_grids(f.sheet, a, b, f.config, f.pool, f.sink, f.op_count, f.warnings, f.cache, f.controller);
  run.ops = ops_text(f.sink.ops);
  run.warnings = f.warnings;
  run.progress = log.reports;
  run.timeout_checks = f.controller.timeout_checks();
  return run;
}

std::vector<std::string> phases(const SheetRun& run) {
  std::vector<std::string> out;
  for (const auto& [phase, fraction] : run.progress)
    if (phase != "cell_diff") out.push_back(phase + " " + std::to_string(static_cast<int>(fraction)));
  return out;
}

Grid reordered(const Grid& g, const Rows& row_order, const Rows& col_order) {
  Grid out(static_cast<std::uint32_t>(row_order.size()), static_cast<std::uint32_t>(col_order.size()));
  for (std::uint32_t r = 0; r < row_order.size(); ++r)
    for (std::uint32_t c = 0; c < col_order.size(); ++c)
      if (const Cell* cell = g.get(row_order[r], col_order[c])) out.storage.insert(r, c, *cell);
  return out;
}

TEST(DiffGrids, OpSequences) {
  DiffConfig no_moves = DiffConfig::balanced();
  no_moves.max_move_iterations = 0;
  Grid fuzzy_moved = letter_rows("ABHIJKLCDEFG");
  fuzzy_moved.storage.insert(8, 1, num(-1));
  const Grid base = numbered(10, 6);
  Grid rect_moved = base;
  for (std::uint32_t i = 0; i < 2; ++i)
    for (std::uint32_t j = 0; j < 2; ++j) {
      rect_moved.storage.insert(6 + i, 3 + j, *base.get(1 + i, j));
      rect_moved.storage.insert(1 + i, j, num(-1.0 - 10 * i - j));
    }
  Grid rect_moved_taller = reordered(rect_moved, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, {0, 1, 2, 3, 4, 5});

  struct Case {
    const char* name;
    Grid old_grid, new_grid;
    DiffConfig config;
    Ops expected;
  };
  const Case cases[] = {
      {"no rows on either side, whatever the columns", Grid(0, 3), Grid(0, 5), DiffConfig::balanced(), {}},
      {"equal grids", letter_rows("ABC"), letter_rows("ABC"), DiffConfig::balanced(), {}},
      {"rows 2 to 4 moved to the end: one move, the rest aligned",
       letter_rows("ABCDEFGHIJ"),
       letter_rows("ABFGHIJCDE"),
       DiffConfig::balanced(),
       {"MovedRows 2+3>7"}},
      {"a column and a block of rows moved: found one after the other, on what the first left",
       numbered(10, 5),
       reordered(numbered(10, 5), {0, 1, 4, 5, 6, 7, 8, 2, 3, 9}, {0, 2, 3, 1, 4}),
       DiffConfig::balanced(),
       {"MovedCols 1+1>3", "MovedRows 2+2>7"}},
      {"a moved block with an edited row: the move, then the edits of its rows",
       letter_rows("ABCDEFGHIJKL"),
       fuzzy_moved,
       DiffConfig::balanced(),
       {"MovedRows 2+5>7", "Edit 8,1 6801->-1 unchanged"}},
      {"a rectangle moved and new values where it was: the move, then those cells",
       base,
       rect_moved,
       DiffConfig::balanced(),
       {"MovedRect 1+2 0+2>6,3", "Edit 1,0 -->-1 unchanged", "Edit 1,1 -->-2 unchanged", "Edit 2,0 -->-11 unchanged",
        "Edit 2,1 -->-12 unchanged"}},
      {"sheets of different size take at most one move",
       base,
       rect_moved_taller,
       DiffConfig::balanced(),
       {"MovedRect 1+2 0+2>6,3", "Edit 1,0 -->-1 unchanged", "Edit 1,1 -->-2 unchanged", "Edit 2,0 -->-11 unchanged",
        "Edit 2,1 -->-12 unchanged", "RowAdded 10"}},
      {"no move detection: the strategies report the rows instead",
       letter_rows("ABCDEFGHIJ"),
       letter_rows("ABFGHIJCDE"),
       no_moves,
       {"RowAdded 7", "RowAdded 8", "RowAdded 9", "RowRemoved 2", "RowRemoved 3", "RowRemoved 4"}},
  };
  for (const Case& c : cases) {
    const SheetRun run = run_sheet(c.old_grid, c.new_grid, c.config);
    ASSERT_TRUE(run.result.has_value()) << c.name;
    EXPECT_EQ(run.ops, c.expected) << c.name;
    EXPECT_TRUE(run.warnings.empty()) << c.name;
  }
}

// A moved block keeps its edited row on every preset, fuzzy moves or not: the rows around the
// edited one fix the block.
TEST(DiffGrids, AMovedBlockWithAnEditedRowOnEveryPreset) {
  Grid moved = letter_rows("ABHIJKLCDEFG");
  moved.storage.insert(8, 1, num(-1));
  for (const DiffConfig& config : {DiffConfig::fastest(), DiffConfig::balanced(), DiffConfig::most_precise()}) {
    const SheetRun run = run_sheet(letter_rows("ABCDEFGHIJKL"), moved, config);
    EXPECT_EQ(run.ops, (Ops{"MovedRows 2+5>7", "Edit 8,1 6801->-1 unchanged"}));
    EXPECT_EQ(phases(run), (Ops{"move_detection 0", "move_detection 1", "alignment 1"}));
  }
}

TEST(DiffGrids, ProgressAndShortCuts) {
  DiffConfig timed = DiffConfig::balanced();
  timed.timeout_secs = 1000;
  // No rows: not even a time-out check.
  EXPECT_EQ(run_sheet(Grid(0, 3), Grid(0, 4), timed).timeout_checks, 0u);
  // Equal grids: no progress at all.
  EXPECT_TRUE(run_sheet(letter_rows("ABC"), letter_rows("ABC")).progress.empty());
  // A found move leads to the residual diff.
  EXPECT_EQ(phases(run_sheet(letter_rows("ABCDEFGHIJ"), letter_rows("ABFGHIJCDE"))),
            (Ops{"move_detection 0", "move_detection 1", "alignment 1"}));
  // Near-identical large sheets: the changed row alone, without views or move detection.
  Grid big = numbered(6000, 4), edited = big;
  edited.storage.insert(100, 2, num(-5));
  const SheetRun near = run_sheet(big, edited);
  EXPECT_EQ(near.ops, (Ops{"Edit 100,2 10003->-5 unchanged"}));
  EXPECT_TRUE(phases(near).empty());
  // A time-out of 0 seconds ends the pair at the first check.
  DiffConfig zero = DiffConfig::balanced();
  zero.timeout_secs = 0;
  const SheetRun stopped = run_sheet(letter_rows("AB"), letter_rows("BA"), zero);
  EXPECT_TRUE(stopped.ops.empty());
  EXPECT_EQ(stopped.warnings.size(), 1u);
}

TEST(DiffGrids, AlignmentLimits) {
  Grid tall_old(500001, 2), tall_new(500001, 2);
  tall_old.storage.insert(0, 0, num(1));
  tall_new.storage.insert(0, 0, num(2));
  DiffConfig partial = DiffConfig::balanced(), error = DiffConfig::balanced();
  partial.on_limit_exceeded = LimitBehavior::ReturnPartialResult;
  error.on_limit_exceeded = LimitBehavior::ReturnError;

  const SheetRun fallback = run_sheet(tall_old, tall_new);
  EXPECT_EQ(fallback.ops, (Ops{"Edit 0,0 1->2 unchanged"}));
  EXPECT_TRUE(fallback.warnings.empty());
  const SheetRun warned = run_sheet(tall_old, tall_new, partial);
  EXPECT_EQ(warned.ops, (Ops{"Edit 0,0 1->2 unchanged"}));
  EXPECT_EQ(warned.warnings,
            (std::vector<std::string>{
                "Sheet 'Sheet1': alignment limits exceeded (rows=500001, cols=2; limits: rows=500000, cols=16384)"}));
  const SheetRun failed = run_sheet(tall_old, tall_new, error);
  ASSERT_FALSE(failed.result.has_value());
  const auto* limits = failed.result.error().get_if<DiffError::LimitsExceeded>();
  ASSERT_NE(limits, nullptr);
  EXPECT_EQ(*limits, (DiffError::LimitsExceeded{limits->sheet, 500001, 2, 500000, 16384}));
  EXPECT_TRUE(failed.ops.empty());
  // Exactly at the limits is within them.
  Grid at_limit(500000, 16384);
  at_limit.storage.insert(499999, 16383, num(1));
  EXPECT_TRUE(run_sheet(at_limit, at_limit, error).result.has_value());
}

TEST(DiffGrids, MemoryBudget) {
  // Two fully filled 10-column sheets cost 488 bytes per row added to both: 2122 rows fit 1 MiB.
  EXPECT_EQ(gd::sheet_memory_estimate(filled(2122, 10), filled(2122, 10)), 1048256u);
  EXPECT_EQ(gd::sheet_memory_estimate(filled(2123, 10), filled(2123, 10)), 1048744u);
  EXPECT_EQ(gd::sheet_memory_estimate(filled(2124, 10), filled(2124, 10)) -
                gd::sheet_memory_estimate(filled(2123, 10), filled(2123, 10)),
            488u);
  DiffConfig budget = DiffConfig::balanced();
  budget.max_memory_mb = 1;
  for (const std::uint32_t rows : {2122u, 2123u}) {
    const Grid a = filled(rows, 10);
    Grid b = a;
    b.storage.insert(7, 3, num(-1));
    const SheetRun run = run_sheet(a, b, budget);
    EXPECT_EQ(run.ops, (Ops{"Edit 7,3 116->-1 unchanged"})) << rows;
    if (rows == 2122) {
      EXPECT_TRUE(run.warnings.empty());
    } else {
      EXPECT_EQ(run.warnings, (std::vector<std::string>{
                                  "memory budget exceeded in sheet 'Sheet1' (estimated ~2 MB > limit 1 MB); falling "
                                  "back to positional diff; results may be incomplete"}));
    }
  }
}

TEST(RowsWithContext, WidensWithinTheSheet) {
  struct Case {
    Rows rows;
    std::uint32_t context, count;
    Rows expected;
  };
  const Case cases[] = {
      {{}, 3, 10, {}},
      {{5, 1}, 0, 10, {5, 1}},
      {{0, 9}, 2, 10, {0, 1, 2, 7, 8, 9}},
      {{4, 6}, 1, 10, {3, 4, 5, 6, 7}},
      {{12}, 1, 10, {}},
      {{4294967295u}, 3, 0, {}},
      {{3}, 4294967295u, 5, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(gd::rows_with_context(c.rows, c.context, c.count), c.expected);
}

TEST(GridsNonBlankCellsEqual, CountsSignaturesThenCells) {
  const Grid a = grid_of({{1, 2}, {3, 4}});
  Grid same = a, other = grid_of({{1, 2}, {3, 5}}), fewer = grid_of({{1, 2}, {3, 0}});
  EXPECT_TRUE(gd::grids_non_blank_cells_equal(a, same));
  EXPECT_FALSE(gd::grids_non_blank_cells_equal(a, other));
  EXPECT_FALSE(gd::grids_non_blank_cells_equal(a, fewer));
  EXPECT_TRUE(gd::grids_non_blank_cells_equal(Grid(2, 2), Grid(2, 2)));
  // Cached row signatures decide when they differ.
  Grid x = a, y = same;
  x.row_signatures = std::vector<RowSignature>{{1}, {2}};
  y.row_signatures = std::vector<RowSignature>{{1}, {3}};
  EXPECT_FALSE(gd::grids_non_blank_cells_equal(x, y));
  Grid p = a, q = other;
  p.row_signatures = q.row_signatures = std::vector<RowSignature>{{1}, {2}};
  EXPECT_FALSE(gd::grids_non_blank_cells_equal(p, q));  // no column caches: cell by cell
  p.col_signatures = q.col_signatures = std::vector<ColSignature>{{1}, {2}};
  EXPECT_FALSE(gd::grids_non_blank_cells_equal(p, q));  // equal caches prove nothing: cells decide
  // Two cells swapped across the diagonal keep every row and column signature.
  Grid d = grid_of({{7, 0}, {0, 7}}), e = grid_of({{0, 7}, {7, 0}});
  for (Grid* g : {&d, &e}) {
    g->row_signatures = std::vector<RowSignature>{g->compute_row_signature(0), g->compute_row_signature(1)};
    g->col_signatures = std::vector<ColSignature>{g->compute_col_signature(0), g->compute_col_signature(1)};
  }
  ASSERT_EQ(*d.row_signatures, *e.row_signatures);
  ASSERT_EQ(*d.col_signatures, *e.col_signatures);
  EXPECT_FALSE(gd::grids_non_blank_cells_equal(d, e));
}

}  // namespace
}  // namespace quorvane
