#include <gtest/gtest.h>
#include <random>

#include "core/src/engine/grid_primitives.hpp"
#include "core/src/engine/move_mask.hpp"

#include "core/tests/support/engine_fixture.hpp"

namespace quorvane {
namespace {

namespace gp = engine::grid_primitives;
using alignment::AmrAlignment;
using testing::EngineFixture;
using testing::grid_of;
using testing::letter_rows;
using testing::num;
using testing::ops_text;
using Ops = std::vector<std::string>;

DiffConfig with_moves(std::uint32_t iterations) {
  DiffConfig c = DiffConfig::balanced();
  c.max_move_iterations = iterations;
  return c;
}

Grid edited(Grid g, std::uint32_t row, std::uint32_t col, double value) {
  g.storage.insert(row, col, num(value));
  return g;
}

// Runs one strategy on fresh views of the two grids; returns its ops, or "declined".
enum class Strategy { Amr, SingleRow, SingleColumn, Fallback };
Ops run(Strategy strategy, const Grid& a, const Grid& b, DiffConfig config = DiffConfig::balanced()) {
  EngineFixture f(config);
  EmitContext ctx = f.ctx();
  const GridView va = GridView::from_grid_with_config(a, config), vb = GridView::from_grid_with_config(b, config);
  SheetDiffState state{ctx, a, b, va, vb};
  std::expected<bool, DiffError> handled = true;
  switch (strategy) {
    case Strategy::Amr: handled = engine::move_mask::diff_with_amr_alignment(state); break;
    case Strategy::SingleRow: handled = gp::try_single_row_change(ctx, va, vb); break;
    case Strategy::SingleColumn: handled = gp::try_single_column_change(ctx, a, b, va, vb); break;
    case Strategy::Fallback:
      if (auto e = engine::move_mask::diff_positional_fallback(state); !e) handled = std::unexpected(e.error());
      break;
  }
  EXPECT_TRUE(handled.has_value());
  if (handled && !*handled) {
    EXPECT_TRUE(f.sink.ops.empty());
    return {"declined"};
  }
  return ops_text(f.sink.ops);
}

TEST(AlignmentStrategies, OpSequences) {
  struct Case {
    const char* name;
    Strategy strategy;
    Grid old_grid, new_grid;
    DiffConfig config;
    Ops expected;
  };
  const Grid abcdef = letter_rows("ABCDEF", 2);
  const Case cases[] = {
      {"one row inserted", Strategy::Amr, abcdef, letter_rows("ABCXDEF", 2), with_moves(20), {"RowAdded 3"}},
      {"a row inserted next to an edited row keeps the alignment",
       Strategy::Amr,
       abcdef,
       edited(letter_rows("ABCXDEF", 2), 0, 1, 7),
       with_moves(20),
       {"Edit 0,1 6501->7 unchanged", "RowAdded 3"}},
      {"a row deleted next to an edited row keeps the alignment",
       Strategy::Amr,
       abcdef,
       edited(letter_rows("ABDEF", 2), 3, 0, 9),
       with_moves(20),
       {"Edit 3,0 6900->9 unchanged", "RowRemoved 2"}},
      {"the same without move detection is row-aligned",
       Strategy::Amr,
       abcdef,
       edited(letter_rows("ABCXDEF", 2), 0, 1, 7),
       with_moves(0),
       {"Edit 0,1 6501->7 unchanged", "RowAdded 3"}},
      {"a column inserted",
       Strategy::Amr,
       grid_of({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}),
       grid_of({{1, 2, 50, 3}, {4, 5, 51, 6}, {7, 8, 52, 9}, {10, 11, 53, 12}}),
       with_moves(20),
       {"ColAdded 2"}},
      {"a block of rows moved",
       Strategy::Amr,
       letter_rows("ABCDEFGHIJ", 2),
       letter_rows("ABFGHCDEIJ", 2),
       with_moves(20),
       {"MovedRows 5+3>2"}},
      {"a block of rows moved, move detection off",
       Strategy::Amr,
       letter_rows("ABCDEFGHIJ", 2),
       letter_rows("ABFGHCDEIJ", 2),
       with_moves(0),
       {"RowAdded 2", "RowAdded 3", "RowAdded 4", "RowRemoved 5", "RowRemoved 6", "RowRemoved 7"}},
      {"rows swapped without moves found are compared by position",
       Strategy::Amr,
       letter_rows("ABCD", 2),
       letter_rows("BACD", 2),
       with_moves(20),
       {"Edit 0,0 6500->6600 unchanged", "Edit 0,1 6501->6601 unchanged", "Edit 1,0 6600->6500 unchanged",
        "Edit 1,1 6601->6501 unchanged"}},
      {"a block of rows inserted",
       Strategy::SingleRow,
       abcdef,
       letter_rows("ABXYZCDEF", 2),
       with_moves(20),
       {"RowAdded 2", "RowAdded 3", "RowAdded 4"}},
      {"an edit besides the block",
       Strategy::SingleRow,
       abcdef,
       edited(letter_rows("ABXYZCDEF", 2), 0, 0, 1),
       with_moves(20),
       {"declined"}},
      {"one row deleted", Strategy::SingleRow, abcdef, letter_rows("ABDEF", 2), with_moves(20), {"RowRemoved 2"}},
      {"no single row change", Strategy::SingleRow, abcdef, letter_rows("ABXDEF", 2), with_moves(20), {"declined"}},
      {"one column inserted",
       Strategy::SingleColumn,
       grid_of({{1, 2}, {3, 4}, {5, 6}}),
       grid_of({{1, 9, 2}, {3, 8, 4}, {5, 7, 6}}),
       with_moves(20),
       {"ColAdded 1"}},
      {"no single column change",
       Strategy::SingleColumn,
       abcdef,
       letter_rows("ABXDEF", 2),
       with_moves(20),
       {"declined"}},
      {"the fallback reports the trailing rows and columns",
       Strategy::Fallback,
       grid_of({{1, 2, 3}, {4, 5, 6}}),
       grid_of({{1, 2}, {4, 7}, {8, 9}}),
       with_moves(20),
       {"Edit 1,1 5->7 unchanged", "RowAdded 2", "ColRemoved 2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.strategy, c.old_grid, c.new_grid, c.config), c.expected) << c.name;
}

TEST(AlignmentStrategies, SinkErrorEndsTheStrategy) {
  EngineFixture f;
  f.sink.fail_from = 1;
  EmitContext ctx = f.ctx();
  const Grid a = letter_rows("ABCDEF", 2), b = letter_rows("ABCXDEF", 2);
  const GridView va = GridView::from_grid_with_config(a, f.config), vb = GridView::from_grid_with_config(b, f.config);
  SheetDiffState state{ctx, a, b, va, vb};
  const auto r = engine::move_mask::diff_with_amr_alignment(state);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().get_if<DiffError::SinkError>(), nullptr);
}

// A row alignment over two sheets of `w` columns: old row i holds (i+1) in every column, and the
// new rows listed in `rewritten` hold other values everywhere.
TEST(DiffAlignedRowsChunked, RunsFollowBothSidesThenStructure) {
  DiffConfig config = DiffConfig::balanced();
  config.row_replace_min_cols = 2;
  config.rect_replace_min_rows = 3;
  Grid a(8, 3), b(9, 2);
  for (std::uint32_t r = 0; r < 9; ++r)
    for (std::uint32_t c = 0; c < 3; ++c) {
      if (r < 8) a.storage.insert(r, c, num(r + 1));
      if (c < 2) b.storage.insert(r, c, num(100 + r));  // every new row differs from every old row
    }
  b.storage.insert(8, 0, num(8));  // new row 8 equals old row 7 in the common columns but one
  EngineFixture f(config);
  EmitContext ctx = f.ctx();
  const GridView va = GridView::from_grid_with_config(a, config), vb = GridView::from_grid_with_config(b, config);
  // Pairs (0,0) (1,1) (2,2) continue a run; (3,5) breaks it; (4,6) (5,7) continue the new one.
  const AmrAlignment al{{{0, 0}, {1, 1}, {2, 2}, {3, 5}, {4, 6}, {5, 7}, {7, 8}}, {3, 4}, {6}, {{6, 3, 1}}};
  ASSERT_TRUE(gp::diff_aligned_rows_chunked(ctx, va, vb, al));
  EXPECT_EQ(ops_text(f.sink.ops), (Ops{"Rect 0+3 0+2", "Rect 5+3 0+2", "Edit 8,1 8->108 unchanged", "RowAdded 3",
                                       "RowAdded 4", "RowRemoved 6", "MovedRows 6+1>3", "RowReplaced 3",
                                       "ColRemoved 2"}));
}

TEST(DiffAlignedRowsChunked, TimeOutStopsPlanningQuietly) {
  DiffConfig config = DiffConfig::balanced();
  config.timeout_secs = 0;
  EngineFixture f(config);
  EmitContext ctx = f.ctx();
  EXPECT_TRUE(f.controller.check_timeout(f.warnings));
  const Grid a = letter_rows("AB"), b = letter_rows("XYZ");
  const GridView va = GridView::from_grid_with_config(a, config), vb = GridView::from_grid_with_config(b, config);
  ASSERT_TRUE(gp::diff_aligned_rows_chunked(ctx, va, vb, AmrAlignment{{{0, 0}, {1, 1}}, {2}, {}, {}}));
  EXPECT_TRUE(f.sink.ops.empty());
}

TEST(EmitColumnAlignedDiff, CellsOfMatchedColumnsRowByRowThenStructure) {
  const Grid a = grid_of({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  const Grid b = grid_of({{3, 1, 2}, {6, 4, 50}, {9, 7, 8}, {1, 1, 1}});
  EngineFixture f;
  EmitContext ctx = f.ctx();
  // Old column 2 moved to the front; the pairs are visited in list order within each row.
  const AmrAlignment al{{{2, 0}, {0, 1}, {1, 2}}, {}, {}, {{2, 0, 1}}};
  ASSERT_TRUE(gp::emit_column_aligned_diff(ctx, a, b, al));
  EXPECT_EQ(ops_text(f.sink.ops), (Ops{"Edit 1,2 5->50 unchanged", "MovedCols 2+1>0"}));
}

TEST(EmitColumnAlignedDiff, StoredCellWalkMatchesTheWalkOverEveryRow) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    const std::uint32_t rows = 1 + rng() % 30, cols_a = 1 + rng() % 8, cols_b = 1 + rng() % 8;
    Grid a(rows, cols_a), b(rows + rng() % 3, cols_b);
    for (std::uint32_t r = 0; r < b.nrows; ++r)
      for (std::uint32_t c = 0; c < std::max(cols_a, cols_b); ++c) {
        if (r < a.nrows && c < cols_a && rng() % 3 == 0) a.storage.insert(r, c, num(rng() % 3));
        if (c < cols_b && rng() % 3 == 0) b.storage.insert(r, c, num(rng() % 3));
      }
    AmrAlignment al;
    for (std::uint32_t c = 0; c < std::min(cols_a, cols_b); ++c)
      if (rng() % 4) al.matched.emplace_back((c + trial) % cols_a, c);
    std::sort(al.matched.begin(), al.matched.end());
    al.matched.erase(std::unique(al.matched.begin(), al.matched.end(),
                                 [](const auto& x, const auto& y) { return x.first == y.first; }),
                     al.matched.end());
    Grid da = a, db = b;
    da.convert_to_dense();
    db.convert_to_dense();
    EngineFixture sparse_run, dense_run;
    EmitContext sparse_ctx = sparse_run.ctx(), dense_ctx = dense_run.ctx();
    ASSERT_TRUE(gp::emit_column_aligned_diff(sparse_ctx, a, b, al));
    ASSERT_TRUE(gp::emit_column_aligned_diff(dense_ctx, da, db, al));
    ASSERT_EQ(ops_text(sparse_run.sink.ops), ops_text(dense_run.sink.ops)) << "trial " << trial;
  }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

namespace mm = engine::move_mask;
using testing::EngineFixture;
using testing::grid_of;
using testing::letter_rows;
using testing::num;
using testing::numbered;
using testing::ops_text;
using testing::ProgressLog;
using Ops = std::vector<std::string>;
using Idx = std::vector<std::uint32_t>;

RegionMask mask_for(const Grid& g, const Idx& rows = {}, const Idx& cols = {},
                    const std::vector<ExcludedRect>& rects = {}) {
  RegionMask m(g.nrows, g.ncols);
  for (const std::uint32_t r : rows) m.exclude_rows(r, 1);
  for (const std::uint32_t c : cols) m.exclude_cols(c, 1);
  for (const ExcludedRect& x : rects) m.exclude_rect_cells(x.row_start, x.row_count, x.col_start, x.col_count);
  return m;
}

// Rows of numbers, 0 where the grid has no cell.
std::vector<std::vector<double>> numbers_of(const Grid& g) {
  std::vector<std::vector<double>> out(g.nrows, std::vector<double>(g.ncols, 0));
  for (std::uint32_t r = 0; r < g.nrows; ++r)
    for (std::uint32_t c = 0; c < g.ncols; ++c)
      if (const Cell* cell = g.get(r, c)) out[r][c] = cell->value()->as_number();
  return out;
}

// Moves the h x w block at (r0, c0) to (r1, c1), leaving its old place without cells.
Grid with_block_moved(const Grid& g, std::uint32_t r0, std::uint32_t c0, std::uint32_t r1, std::uint32_t c1,
                      std::uint32_t h, std::uint32_t w) {
  std::vector<std::vector<double>> rows = numbers_of(g);
  for (std::uint32_t i = 0; i < h; ++i)
    for (std::uint32_t j = 0; j < w; ++j) {
      rows[r1 + i][c1 + j] = numbers_of(g)[r0 + i][c0 + j];
      rows[r0 + i][c0 + j] = 0;
    }
  return grid_of(rows, g.ncols);
}

// The grid with a row of other numbers inserted before row `at`.
Grid with_row_inserted(const Grid& g, std::uint32_t at) {
  std::vector<std::vector<double>> rows = numbers_of(g);
  rows.insert(rows.begin() + at, std::vector<double>(g.ncols, 9999));
  return grid_of(rows, g.ncols);
}

// An alignment is emitted only when it accounts for every row of both sheets once; malformed ones
// (any index past its sheet, a row used twice or never) are refused without reading past a list.
TEST(SettleAlignment, RefusesWhatDoesNotAccountForEveryRowOnce) {
  const auto settle = [](AmrAlignment a, std::uint32_t old_rows, std::uint32_t new_rows) {
    return mm::settle_alignment(a, old_rows, new_rows);
  };
  AmrAlignment ok;
  ok.matched = {{0, 0}, {1, 1}, {2, 2}};
  ok.deleted = {3, 4};
  EXPECT_TRUE(settle(ok, 5, 3));
  AmrAlignment move_past_new_end = ok;
  move_past_new_end.deleted = {3};
  move_past_new_end.moves = {{4, 4, 1}};
  EXPECT_FALSE(settle(move_past_new_end, 5, 3));
  AmrAlignment self_move_past_new_end = ok;
  self_move_past_new_end.moves = {{4, 4, 1}};
  EXPECT_FALSE(settle(self_move_past_new_end, 5, 3));
  AmrAlignment twice = ok;
  twice.matched.push_back({3, 2});
  EXPECT_FALSE(settle(twice, 5, 3));
  AmrAlignment falling = ok;
  falling.matched = {{1, 0}, {0, 1}, {2, 2}};
  EXPECT_FALSE(settle(falling, 5, 3));
}

TEST(MaskedProjection, KeepsActiveRowsColumnsAndCells) {
  const Grid g = grid_of({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  // A rectangle hides cells but keeps its rows and columns.
  const MaskedProjection rect = mm::masked_projection(g, mask_for(g, {}, {}, {{1, 1, 1, 2}}));
  EXPECT_EQ(rect.row_map, (Idx{0, 1, 2}));
  EXPECT_EQ(rect.col_map, (Idx{0, 1, 2}));
  EXPECT_EQ(numbers_of(rect.grid), (std::vector<std::vector<double>>{{1, 2, 3}, {4, 0, 0}, {7, 8, 9}}));
  const MaskedProjection cut = mm::masked_projection(g, mask_for(g, {1}, {0}));
  EXPECT_EQ(cut.row_map, (Idx{0, 2}));
  EXPECT_EQ(cut.col_map, (Idx{1, 2}));
  EXPECT_EQ(numbers_of(cut.grid), (std::vector<std::vector<double>>{{2, 3}, {8, 9}}));
  // Listed rows and columns: a row listed twice receives its cells at its later position, and
  // cells hidden by the mask stay out.
  const Idx rows{2, 0, 2}, cols{1, 0};
  const MaskedProjection subset = mm::masked_projection_subset(g, mask_for(g, {}, {}, {{0, 1, 0, 1}}), rows, cols);
  EXPECT_EQ(subset.row_map, rows);
  EXPECT_EQ(numbers_of(subset.grid), (std::vector<std::vector<double>>{{0, 0}, {2, 0}, {8, 7}}));
}

TEST(ContiguousRanges, SortsDropsRepeatsAndCutsRuns) {
  using Runs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(mm::contiguous_ranges({}), Runs{});
  EXPECT_EQ(mm::contiguous_ranges({4, 2, 3, 3, 9}), (Runs{{2, 4}, {9, 9}}));
  EXPECT_EQ(mm::contiguous_ranges({4294967295u, 0, 4294967294u}), (Runs{{0, 0}, {4294967294u, 4294967295u}}));
}

TEST(MaskedRowDetector, BlocksOnTheVisibleRows) {
  const DiffConfig config = DiffConfig::balanced();
  struct Case {
    const char* name;
    std::string old_keys, new_keys;
    Idx old_hidden, new_hidden;
    std::optional<RowBlockMove> expected;
  };
  const Case cases[] = {
      // The projections hold ABFGHCDE and ABCDEFGH: CDE moved up, found at projected rows 5 to 7.
      {"a block whose visible rows are consecutive", "xyABFGHCDE", "ABCDEFGHpq", {0, 1}, {8, 9}, RowBlockMove{7, 2, 3}},
      {"the same block across the hidden rows 7 and 8 names no real block",
       "ABFGHCDxyE",
       "ABCDEFGHpq",
       {7, 8},
       {8, 9},
       std::nullopt},
      {"projections of different size", "xABCDEFGH", "ABCDEFHGI", {0}, {}, std::nullopt},
      {"a mask hiding every row", "AB", "BA", {0, 1}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const Grid a = letter_rows(c.old_keys), b = letter_rows(c.new_keys);
    EXPECT_EQ(
        mm::detect_exact_row_block_move_masked(a, b, mask_for(a, c.old_hidden), mask_for(b, c.new_hidden), config),
        c.expected)
        << c.name;
  }
  // Masks of rectangles alone keep every row: C, edited only inside the hidden rectangles, moved.
  Grid a = letter_rows("ABCDEF"), b = letter_rows("ABDEFC");
  b.storage.insert(5, 2, num(1));
  EXPECT_FALSE(row_alignment::detect_exact_row_block_move(a, b, config));
  EXPECT_EQ(mm::detect_exact_row_block_move_masked(a, b, mask_for(a, {}, {}, {{2, 1, 2, 1}}),
                                                   mask_for(b, {}, {}, {{5, 1, 2, 1}}), config),
            (RowBlockMove{2, 5, 1}));
  // Empty masks: the grid detector on the whole grids.
  const Grid c = letter_rows("ABCDEFGHIJ"), d = letter_rows("ABFGHCDEIJ");
  EXPECT_EQ(mm::detect_exact_row_block_move_masked(c, d, mask_for(c), mask_for(d), config),
            row_alignment::detect_exact_row_block_move(c, d, config));
  // A detector whose deadline has passed finds nothing.
  Deadline stopped;
  stopped.stop();
  EXPECT_FALSE(mm::detect_exact_row_block_move_masked(c, d, mask_for(c), mask_for(d), config, &stopped));
}

TEST(MaskedRectSearch, FindsOneMovedRectangle) {
  const DiffConfig config = DiffConfig::balanced();
  const Grid base = numbered(10, 6);
  const auto search = [&](const Grid& a, const Grid& b, const RegionMask& om, const RegionMask& nm) {
    const GridView va = GridView::from_grid_with_config(a, config), vb = GridView::from_grid_with_config(b, config);
    return mm::detect_exact_rect_block_move_masked(a, b, om, nm, va, vb, config);
  };
  const auto unmasked = [&](const Grid& a, const Grid& b) { return search(a, b, mask_for(a), mask_for(b)); };

  // Moved whole on unmasked sheets: what the view detector says.
  const Grid moved = with_block_moved(base, 1, 0, 6, 3, 2, 2);
  EXPECT_EQ(unmasked(base, moved), (RectBlockMove{1, 2, 0, 2, 6, 3, std::nullopt}));
  // With a third band of differences the view detector gives up and the band pairs find it,
  // downward and upward.
  Grid down = moved, up = with_block_moved(base, 6, 3, 1, 0, 2, 2);
  down.storage.insert(4, 5, num(-1));
  up.storage.insert(4, 5, num(-1));
  EXPECT_EQ(unmasked(base, down), (RectBlockMove{1, 2, 0, 2, 6, 3, std::nullopt}));
  EXPECT_EQ(unmasked(base, up), (RectBlockMove{6, 2, 3, 2, 1, 0, std::nullopt}));
  // Two bands only on unmasked sheets: no band search.
  Grid two_edits = base;
  two_edits.storage.insert(2, 2, num(-1));
  two_edits.storage.insert(7, 4, num(-2));
  EXPECT_FALSE(unmasked(base, two_edits));
  EXPECT_FALSE(unmasked(base, base));
  EXPECT_FALSE(search(base, moved, mask_for(base, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), mask_for(moved)));

  // Masked sheets: the old sheet has an extra row, hidden; the new one a hidden last row. The
  // projections differ by the block moved from projected rows 2-3 to 6-7.
  const Grid projected = numbered(9, 6), projected_moved = with_block_moved(projected, 2, 0, 6, 3, 2, 2);
  const Grid new_sheet = with_row_inserted(projected_moved, 9);
  const Grid old_below = with_row_inserted(projected, 8);  // hidden row after the block
  EXPECT_EQ(search(old_below, new_sheet, mask_for(old_below, {8}), mask_for(new_sheet, {9})),
            (RectBlockMove{2, 2, 0, 2, 6, 3, std::nullopt}));
  // The hidden row inside the block: its rows 2 and 4 are no rectangle of the old sheet.
  const Grid old_inside = with_row_inserted(projected, 3);
  EXPECT_FALSE(search(old_inside, new_sheet, mask_for(old_inside, {3}), mask_for(new_sheet, {9})));
}

// Runs the residual diff on fresh views; the fixture keeps the sink, warnings and progress.
Ops residual(EngineFixture& f, const Grid& a, const Grid& b, const RegionMask& om, const RegionMask& nm,
             const FoundMoves& moves = {}) {
  EmitContext ctx = f.ctx();
  const GridView va = GridView::from_grid_with_config(a, f.config), vb = GridView::from_grid_with_config(b, f.config);
  SheetDiffState state{ctx, a, b, va, vb};
  EXPECT_TRUE(mm::diff_masked_residual(state, om, nm, moves).has_value());
  return ops_text(f.sink.ops);
}

// Row k of the grid holds 100 k + 1 and 100 k + 2; new rows in the given order of old rows.
Grid keyed_rows(const Idx& keys) {
  std::vector<std::vector<double>> rows;
  for (const std::uint32_t k : keys) rows.push_back({100.0 * k + 1, 100.0 * k + 2});
  return grid_of(rows);
}

Idx iota_keys(std::uint32_t n) {
  Idx keys(n);
  for (std::uint32_t i = 0; i < n; ++i) keys[i] = i;
  return keys;
}

TEST(MaskedResidual, SameSizeComparesWhatLiesBetweenMovedRows) {
  // Rows 10-14 moved to 50-54; old row 30 was edited, with a formula that follows its row.
  EngineFixture f(DiffConfig::most_precise());
  const Idx old_keys = iota_keys(60);
  Idx new_keys(old_keys.begin(), old_keys.begin() + 10);
  new_keys.insert(new_keys.end(), old_keys.begin() + 15, old_keys.begin() + 55);
  new_keys.insert(new_keys.end(), old_keys.begin() + 10, old_keys.begin() + 15);
  new_keys.insert(new_keys.end(), old_keys.begin() + 55, old_keys.end());
  Grid a = keyed_rows(old_keys), b = keyed_rows(new_keys);
  a.storage.insert(30, 1, testing::with_formula(f.pool.intern("=B31*2"), 1));
  b.storage.insert(25, 1, testing::with_formula(f.pool.intern("=B26*2"), 2));
  RegionMask om = mask_for(a), nm = mask_for(b);
  om.exclude_rows(10, 5);
  nm.exclude_rows(50, 5);
  const Ops ops = residual(f, a, b, om, nm, {{{10, 50, 5}}, {}, {}});
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].substr(0, 10), "Edit 25,1 ");
  EXPECT_NE(ops[0].find(" filled"), std::string::npos) << ops[0];

  // Two row moves, 2-3 to 8-9 and 20-21 to 30-31: the rows between are compared with where they
  // went, and only the edit of old row 15 (new row 15) is reported.
  EngineFixture g;
  Idx rest;
  for (std::uint32_t k = 0; k < 40; ++k)
    if (k != 2 && k != 3 && k != 20 && k != 21) rest.push_back(k);
  rest.insert(rest.begin() + 8, {2, 3});
  rest.insert(rest.begin() + 30, {20, 21});
  Grid c = keyed_rows(iota_keys(40)), d = keyed_rows(rest);
  d.storage.insert(15, 0, num(-1));
  RegionMask oc = mask_for(c, {2, 3, 20, 21}), nd = mask_for(d, {8, 9, 30, 31});
  EXPECT_EQ(residual(g, c, d, oc, nd, {{{2, 8, 2}, {20, 30, 2}}, {}, {}}), (Ops{"Edit 15,0 1501->-1 unchanged"}));
}

TEST(MaskedResidual, Passes) {
  struct Case {
    const char* name;
    Grid old_grid, new_grid;
    RegionMask old_mask, new_mask;
    FoundMoves moves;
    Ops expected;
  };
  // Column 1 moved to position 6; old cell (1, 4) edited, now in column 3.
  const Grid wide = numbered(3, 8);
  std::vector<std::vector<double>> cols_moved = numbers_of(wide);
  for (auto& row : cols_moved) {
    const double moved_cell = row[1];
    row.erase(row.begin() + 1);
    row.insert(row.begin() + 6, moved_cell);
  }
  cols_moved[1][3] = -5;
  // A rectangle moved from (0, 0) to (3, 2); edits inside either place are explained by it.
  const Grid six = numbered(6, 4);
  Grid rect_moved = with_block_moved(six, 0, 0, 3, 2, 2, 2);
  rect_moved.storage.insert(0, 0, num(-1));
  rect_moved.storage.insert(5, 0, num(-2));
  const std::vector<ExcludedRect> both = {{0, 2, 0, 2}, {3, 2, 2, 2}};
  // Old rows 0-9 against new rows 100, 0-9 with row 5 edited, 101.
  Idx around = iota_keys(10);
  around.insert(around.begin(), 100);
  around.push_back(101);
  Grid longer = keyed_rows(around);
  longer.storage.insert(6, 1, num(-3));
  const Grid ten = keyed_rows(iota_keys(10));
  // A Blank value against no cell differs; an empty cell does not.
  Grid blanks = grid_of({{1, 0, 0}, {2, 0, 0}});
  blanks.storage.insert(0, 1, Cell(std::nullopt, CellValue::blank()));
  blanks.storage.insert(1, 1, Cell());
  const Grid plain = grid_of({{1, 0, 0}, {2, 0, 0}});
  const Grid three = keyed_rows({0, 1, 2}), moved_into_five = keyed_rows({7, 0, 1, 2, 8}), two = keyed_rows({0, 1});
  const Case cases[] = {
      {"columns: what lies between moved columns is compared where it went",
       wide,
       grid_of(cols_moved),
       mask_for(wide, {}, {1}),
       mask_for(wide, {}, {6}),
       {{}, {{1, 6, 1}}, {}},
       {"Edit 1,3 105->-5 unchanged"}},
      {"a moved rectangle: its destination is compared with its source, the place it left with nothing",
       six,
       rect_moved,
       mask_for(six, {}, {}, both),
       mask_for(six, {}, {}, both),
       {{}, {}, {{0, 2, 0, 2, 3, 2, std::nullopt}}},
       {"Edit 0,0 -->-1 unchanged", "Edit 5,0 501->-2 unchanged"}},
      {"sizes differ: the best window pairs the rows; the rows outside it come after the edits",
       ten,
       longer,
       mask_for(ten, {}, {}, {{9, 1, 1, 1}}),
       mask_for(longer),
       {},
       {"Edit 6,1 502->-3 unchanged", "RowAdded 0", "RowAdded 11"}},
      {"sizes differ and every old row moved: the new rows outside the move are added",
       three,
       moved_into_five,
       mask_for(three, {0, 1, 2}),
       mask_for(moved_into_five, {1, 2, 3}),
       {{{0, 1, 3}}, {}, {}},
       {"RowAdded 0", "RowAdded 4"}},
      {"sizes differ and no column is active: only the unpaired rows",
       two,
       three,
       mask_for(two, {}, {0, 1}),
       mask_for(three, {}, {0, 1}),
       {},
       {"RowAdded 2"}},
      {"a Blank value is a change, an empty cell is not",
       plain,
       blanks,
       mask_for(plain, {}, {2}),
       mask_for(plain, {}, {2}),
       {},
       {"Edit 0,1 -->blank unchanged"}},
  };
  for (const Case& c : cases) {
    EngineFixture f;
    EXPECT_EQ(residual(f, c.old_grid, c.new_grid, c.old_mask, c.new_mask, c.moves), c.expected) << c.name;
  }
}

TEST(MaskedResidual, AnAbortEndsThePassWithoutStructureOrFinalProgress) {
  ProgressLog log;
  DiffConfig config = DiffConfig::balanced();
  config.max_ops = 1;
  EngineFixture f(config, &log);
  Grid a = keyed_rows({0, 1, 2}), b = keyed_rows({0, 1, 2, 3});
  b.storage.insert(0, 0, num(-1));
  b.storage.insert(1, 0, num(-2));
  EXPECT_EQ(residual(f, a, b, mask_for(a, {}, {}, {{2, 1, 1, 1}}), mask_for(b)), (Ops{"Edit 0,0 1->-1 unchanged"}));
  EXPECT_TRUE(f.controller.aborted());
  ASSERT_FALSE(log.reports.empty());
  EXPECT_LT(log.reports.back().second, 1.0f);
}

TEST(AmrStrategy, ADeadlineThatPassesDuringTheAlignmentEmitsNothing) {
  DiffConfig config = DiffConfig::balanced();
  config.timeout_secs = 0;
  EngineFixture f(config);
  EmitContext ctx = f.ctx();
  const Grid a = letter_rows("ABCDEFGHIJ"), b = letter_rows("ABFGHCDEXJ");
  const GridView va = GridView::from_grid_with_config(a, config), vb = GridView::from_grid_with_config(b, config);
  SheetDiffState state{ctx, a, b, va, vb};
  EXPECT_EQ(mm::diff_with_amr_alignment(state), true);
  EXPECT_TRUE(f.sink.ops.empty());
  EXPECT_TRUE(f.controller.aborted());
  EXPECT_EQ(f.warnings,
            (std::vector<std::string>{"timeout after 0 seconds; diff aborted early; results may be incomplete"}));
}

}  // namespace
}  // namespace quorvane
