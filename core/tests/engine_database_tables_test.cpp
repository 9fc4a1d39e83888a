// The grid side of database mode: table scopes, table grids, the rest of a sheet and duplicate
// clusters.
#include <gtest/gtest.h>
#include <random>

#include "core/src/engine/database_tables.hpp"

#include "core/tests/support/engine_fixture.hpp"
#include "core/tests/support/table_fixture.hpp"

namespace quorvane {
namespace {

namespace dt = engine::database_tables;
using testing::num;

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
    const std::optional<TableScope> scope = dt::build_table_scope(a, b, Rows{0});
    ASSERT_TRUE(scope);
    const Rows cols{0, 1, 2, 3, 5};
    EXPECT_EQ(*scope, (TableScope{Rows{0, 1, 4, 5}, Rows{6, 7}, cols, cols, 5, Rows{0}, false})) << dense;
    // A key column beyond the old sheet's columns: one key row, on the new side only.
    EXPECT_EQ(dt::build_table_scope(a, b, Rows{5}), std::nullopt) << dense;
    EXPECT_EQ(dt::table_columns_of_side(a, Rows{}, Rows{3, 9}), Rows{3}) << dense;
  }
  EXPECT_FALSE(dt::build_table_scope(old_sheet, new_sheet, Rows{}));
  const Grid no_keys = testing::sheet_of(pool, {"|x", "~|y", "=B2|z"});
  EXPECT_FALSE(dt::build_table_scope(no_keys, no_keys, Rows{0}));
  // A key column with its header alone identifies no row.
  const Grid header_only = testing::sheet_of(pool, {"ID|V", "|1", "|2"});
  EXPECT_FALSE(dt::build_table_scope(header_only, header_only, Rows{0}));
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
      const std::optional<TableScope> scope = dt::build_table_scope(a, b, Rows{0});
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
  const std::optional<TableScope> scope = dt::build_table_scope(a, b, Rows{0});
  ASSERT_TRUE(scope);
  const Rows rows{3000000000u, 3000000001u}, cols{0, 999999u};
  EXPECT_EQ(*scope, (TableScope{rows, rows, cols, cols, 2, Rows{0}, false}));
  const TableGrid table = dt::build_table_grid(b, scope->new_rows, scope->new_cols);
  EXPECT_EQ(table.row_map, rows);
  EXPECT_EQ(*table.grid.get(0, 1), num(5));
  EXPECT_EQ(dt::extent_outside_rows(a, scope->old_rows),
            (std::pair<std::uint32_t, std::uint32_t>{4000000000u, 1000000u}));
  const Grid rest = dt::grid_outside_rows(a, scope->old_rows, 4000000000u, 1000000u);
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
    const TableGrid t = dt::build_table_grid(*c.sheet, rows, c.cols);
    const Grid expected = inserted_table(*c.sheet, rows, c.cols);
    EXPECT_EQ(t.row_map, rows);
    EXPECT_EQ(t.grid.nrows, expected.nrows);
    EXPECT_EQ(t.grid.ncols, expected.ncols);
    EXPECT_EQ(t.grid.storage.is_dense(), c.dense);
    EXPECT_TRUE(Grid::cells_equal(t.grid, expected));
  }
  const TableGrid t = dt::build_table_grid(half, dense_case.rows, dense_case.cols);
  EXPECT_TRUE(t.grid.storage.is_dense());
  EXPECT_TRUE(Grid::cells_equal(t.grid, inserted_table(half, dense_case.rows, dense_case.cols)));
}

TEST(MapKeyColumns, PositionsInTheTableColumns) {
  using Out = std::optional<Rows>;
  EXPECT_EQ(dt::map_key_columns(Rows{5, 0}, Rows{0, 2, 5}), (Out{Rows{2, 0}}));
  EXPECT_EQ(dt::map_key_columns(Rows{3}, Rows{0, 2}), std::nullopt);
  EXPECT_EQ(dt::map_key_columns(Rows{1}, Rows{}), std::nullopt);
  EXPECT_EQ(dt::map_key_columns(Rows{}, Rows{}), Out{Rows{}});
}

TEST(RestOfSheet, TheCellsOutsideTheTableRowsInOneExtent) {
  StringPool pool;
  const Grid sparse = testing::sheet_of(pool, {"t", "|1|2", "|3|4", "||", "||x"});
  Grid dense = sparse;
  dense.convert_to_dense();
  using Extent = std::pair<std::uint32_t, std::uint32_t>;
  for (const Grid* g : {&sparse, static_cast<const Grid*>(&dense)}) {
    EXPECT_EQ(dt::extent_outside_rows(*g, Rows{1, 2}), (Extent{5, 3}));
    EXPECT_EQ(dt::extent_outside_rows(*g, Rows{1, 2, 4}), (Extent{1, 1}));
    EXPECT_EQ(dt::extent_outside_rows(*g, Rows{0, 1, 2, 4}), (Extent{0, 0}));
    const Grid rest = dt::grid_outside_rows(*g, Rows{1, 2}, 6, 4);
    EXPECT_EQ(rest.nrows, 6u);
    EXPECT_EQ(rest.ncols, 4u);
    EXPECT_EQ(rest.cell_count(), 2u);
    EXPECT_TRUE(rest.get(0, 0) && rest.get(4, 2));
    // Cells beyond the extent asked for are left out.
    EXPECT_EQ(dt::grid_outside_rows(*g, Rows{1, 2}, 1, 1).cell_count(), 1u);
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
  EXPECT_EQ(dt::match_duplicate_cluster(left4, right4, Rows{0}, Rows{0}, four).matched, (Pairs{{0, 0}}));
  EXPECT_EQ(dt::match_duplicate_cluster(left4, right4, Rows{0}, Rows{1}, four), (DuplicateMatch{{}, Rows{0}, Rows{1}}));
  EXPECT_EQ(dt::match_duplicate_cluster(left5, right5, Rows{0}, Rows{0, 1}, five),
            (DuplicateMatch{Pairs{{0, 0}}, {}, Rows{1}}));
  // Two equal old rows and one new row like them: one pair, one removal.
  const Grid same = grid_of({{1, 2, 3}, {1, 2, 3}});
  const DuplicateMatch twins = dt::match_duplicate_cluster(same, same, Rows{0, 1}, Rows{0}, Rows{0, 1, 2});
  ASSERT_EQ(twins.matched.size(), 1u);
  ASSERT_EQ(twins.unmatched_left.size(), 1u);
  EXPECT_EQ(twins.matched[0].first + twins.unmatched_left[0], 1u);
  EXPECT_TRUE(twins.unmatched_right.empty());
  // No value columns: limit 1 and every cost 0, so rows pair until one side runs out.
  const DuplicateMatch keys_only = dt::match_duplicate_cluster(same, same, Rows{0, 1}, Rows{0}, Rows{});
  EXPECT_EQ(keys_only.matched.size(), 1u);
  EXPECT_EQ(keys_only.unmatched_left.size(), 1u);
  // One side empty: everything unpaired, in input order.
  EXPECT_EQ(dt::match_duplicate_cluster(same, same, Rows{1, 0}, Rows{}, four), (DuplicateMatch{{}, Rows{1, 0}, {}}));
  EXPECT_EQ(dt::match_duplicate_cluster(same, same, Rows{}, Rows{1, 0}, four), (DuplicateMatch{{}, {}, Rows{1, 0}}));
  EXPECT_EQ(dt::match_duplicate_cluster(same, same, Rows{}, Rows{}, four), DuplicateMatch{});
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
  const DuplicateMatch optimal = dt::match_duplicate_cluster(left16, right, all_rows_of(left16), Rows{0, 1}, cols);
  EXPECT_EQ(optimal.matched, (Pairs{{0, 1}, {1, 0}}));
  EXPECT_EQ(optimal.unmatched_left.size(), 14u);
  EXPECT_TRUE(optimal.unmatched_right.empty());
  const DuplicateMatch greedy = dt::match_duplicate_cluster(left17, right, all_rows_of(left17), Rows{0, 1}, cols);
  EXPECT_EQ(greedy.matched, (Pairs{{0, 0}}));
  EXPECT_EQ(greedy.unmatched_left.front(), 1u);
  EXPECT_EQ(greedy.unmatched_right, Rows{1});
  // 17 rows on one side against a single row is greedy too: of equal costs the first left wins.
  const Grid same17 = testing::grid_of(std::vector<std::vector<double>>(17, {3, 3, 3, 3, 3, 3}));
  const Grid one = testing::grid_of({{3, 3, 3, 3, 3, 3}});
  Rows last_first{16};
  for (std::uint32_t r = 0; r < 16; ++r) last_first.push_back(r);
  EXPECT_EQ(dt::match_duplicate_cluster(same17, one, last_first, Rows{0}, cols).matched, (Pairs{{16, 0}}));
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
      dt::match_duplicate_cluster(a1000, b1000, all_rows_of(a1000), all_rows_of(b1000), Rows{0});
  EXPECT_EQ(greedy.matched.size(), 999u);
  EXPECT_EQ(greedy.unmatched_left, Rows{994});
  EXPECT_EQ(greedy.unmatched_right, Rows{994});
  // Beyond: equal rows pair first (of the two new rows holding 6 the first, in input order),
  // then the rest in order, under the same acceptance limit.
  const auto [a1001, b1001] = tables(1001);
  const DuplicateMatch equal_first =
      dt::match_duplicate_cluster(a1001, b1001, all_rows_of(a1001), all_rows_of(b1001), Rows{0});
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
  const DuplicateMatch by_order = dt::match_duplicate_cluster(c, d, all_rows_of(c), all_rows_of(d), Rows{0, 1});
  EXPECT_EQ(by_order.matched.size(), 1001u);
  EXPECT_EQ(by_order.matched[7], (std::pair<std::uint32_t, std::uint32_t>{7, 7}));
  // A tripped deadline stops the pairing and leaves every row unpaired.
  Deadline stopped;
  stopped.stop();
  EXPECT_EQ(dt::match_duplicate_cluster(a1001, b1001, all_rows_of(a1001), all_rows_of(b1001), Rows{0}, &stopped)
                .matched.size(),
            0u);
}

}  // namespace
}  // namespace quorvane
