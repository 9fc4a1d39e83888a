/*
 * Tests the grid primitives of the diff engine: cell content equality, formula change
 * classification, row-pair planners, cell edit emission, positional diffs, and the emitters driven
 * by row or column alignments. Most tests build small grids with grid_of or with direct storage
 * inserts. They run a primitive through an EngineFixture's EmitContext and compare the fixture
 * sink's ops, rendered as text, with an expected list. Randomised tests check that walking only
 * stored cells gives the same ops as dense copies of the same grids. The fixture's sink failure
 * point and a zero timeout check that errors stop emission and that timeouts end quietly.
 */
#include <gtest/gtest.h>
#include <limits>
#include <random>

#include "core/src/engine/grid_diff.hpp"
#include "core/src/engine/grid_primitives.hpp"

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

// ---- Cells and formulas ----

TEST(CellsContentEqual, DifferenceRule) {
  // An absent cell, a default Cell, an explicit blank with no formula, and two numbers a few bits
  // apart that the table below expects to compare equal.
  const Cell empty, blank(std::nullopt, CellValue::blank()), five = num(5), five_rounded = num(5.000000000000001);
  // Same value under different formula ids, so only the formula reference tells them apart.
  const Cell f1(StringId{1}, CellValue::number(5)), f2(StringId{2}, CellValue::number(5));
  struct Case {
    const Cell* a;
    const Cell* b;
    bool equal;
  };
  // The table shows that a null pointer equals a default Cell but not an explicit blank, that a
  // formula cell differs from a plain number of the same value, and that two formula ids differ
  // even when their values match.
  const Case cases[] = {
      {nullptr, nullptr, true}, {nullptr, &empty, true},      {&empty, nullptr, true}, {nullptr, &blank, false},
      {&blank, &blank, true},   {&five, &five_rounded, true}, {&five, &f1, false},     {&f1, &f2, false},
      {&f1, &f1, true},         {&blank, &empty, false},
  };
  // The index is streamed so that a failing row of the table can be found.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(gp::cells_content_equal(cases[i].a, cases[i].b), cases[i].equal) << "case " << i;
}

TEST(ComputeFormulaDiff, Classification) {
  StringPool pool;
  FormulaCache cache;
  // These two texts differ only by a space, which separates TextChange under balanced from
  // FormattingOnly under most_precise.
  const StringId sum = pool.intern("=SUM(A1,B1)"), sum_spaced = pool.intern("=SUM(A1, B1)");
  // A5 and A8 are three rows apart, the shift that the Filled cases pass as dr. The table expects
  // a change away from the incomplete text to stay TextChange even under most_precise.
  const StringId a5 = pool.intern("=A5*2"), a8 = pool.intern("=A8*2"), broken = pool.intern("=SUM(");
  DiffConfig semantic = DiffConfig::most_precise();
  DiffConfig plain = DiffConfig::balanced();
  const auto cell = [](std::optional<StringId> f, double v) { return Cell(f, CellValue::number(v)); };
  struct Case {
    std::optional<Cell> old_cell, new_cell;
    std::int32_t dr;
    const DiffConfig* config;
    FormulaDiffResult expected;
  };
  // A value change under an unchanged formula is Unchanged. Gaining or losing a formula, against
  // either a number or no cell, is Added or Removed. A5 to A8 is Filled with dr 3, and the reverse
  // is Filled with dr -3, while the same pair with no shift is a SemanticChange.
  const Case cases[] = {
      {cell(sum, 1), cell(sum, 2), 0, &plain, FormulaDiffResult::Unchanged},  // value only
      {num(1), cell(sum, 1), 0, &plain, FormulaDiffResult::Added},
      {std::nullopt, cell(sum, 1), 0, &plain, FormulaDiffResult::Added},
      {cell(sum, 1), num(1), 0, &plain, FormulaDiffResult::Removed},
      {cell(sum, 1), std::nullopt, 0, &plain, FormulaDiffResult::Removed},
      {num(1), num(2), 0, &plain, FormulaDiffResult::Unchanged},
      {cell(sum, 1), cell(sum_spaced, 1), 0, &plain, FormulaDiffResult::TextChange},
      {cell(sum, 1), cell(sum_spaced, 1), 0, &semantic, FormulaDiffResult::FormattingOnly},
      {cell(broken, 1), cell(sum, 1), 0, &semantic, FormulaDiffResult::TextChange},
      {cell(a5, 1), cell(a8, 1), 3, &semantic, FormulaDiffResult::Filled},
      {cell(a8, 1), cell(a5, 1), -3, &semantic, FormulaDiffResult::Filled},  // moved up
      {cell(a5, 1), cell(a8, 1), 0, &semantic, FormulaDiffResult::SemanticChange},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The column shift is always 0 here, so only the row shift drives the Filled cases.
    EXPECT_EQ(gp::compute_formula_diff(pool, cache, c.old_cell ? &*c.old_cell : nullptr,
                                       c.new_cell ? &*c.new_cell : nullptr, c.dr, 0, *c.config),
              c.expected)
        << "case " << i;
  }
}

// index_shift subtracts the second index from the first in 32 bits: 5 - 8 = -3, 0 - 0xFFFFFFFF
// wraps to 1, and 0x80000000 - 0 lands on the int32 minimum.
TEST(ComputeFormulaDiff, ShiftsWrapIn32Bits) {
  EXPECT_EQ(gp::index_shift(5, 8), -3);
  EXPECT_EQ(gp::index_shift(0, 0xFFFFFFFFu), 1);
  EXPECT_EQ(gp::index_shift(0xFFFFFFFFu, 0), -1);
  EXPECT_EQ(gp::index_shift(0x80000000u, 0), std::numeric_limits<std::int32_t>::min());
}

// ---- Planners ----

// A 1 x ncols pair where the first `differing` columns differ and the rest are equal.
std::pair<Grid, Grid> row_pair(std::uint32_t ncols, std::uint32_t differing) {
  // Old cells hold c+1 and differing new cells hold 1000+c, so the pair differs at exactly the
  // first `differing` columns.
  Grid a(1, ncols), b(1, ncols);
  for (std::uint32_t c = 0; c < ncols; ++c) {
    a.storage.insert(0, c, num(c + 1));
    b.storage.insert(0, c, num(c < differing ? 1000 + c : c + 1));
  }
  return {std::move(a), std::move(b)};
}

TEST(RowPairPlan, ReplacementShortcut) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::uint32_t ncols, differing;
    double threshold;
    bool exhaustive;
    bool replaced;
    std::size_t cells;  // listed when not replaced
  };
  // With threshold 0.9, 58 of 64 differing (about 0.906) is replaced and 57 is not; 90 of 100 is
  // replaced and 89 is not. A 63-column row stays listed even with every cell differing. A
  // threshold of 0, below 0, infinite or NaN, or exhaustive mode, turns the shortcut off.
  const Case cases[] = {
      {64, 58, 0.9, false, true, 0},  {64, 57, 0.9, false, false, 57},  {63, 63, 0.9, false, false, 63},
      {100, 90, 0.9, false, true, 0}, {100, 89, 0.9, false, false, 89}, {64, 64, 0.0, false, false, 64},
      {64, 64, -1, false, false, 64}, {64, 64, inf, false, false, 64},  {64, 64, nan, false, false, 64},
      {64, 64, 0.9, true, false, 64}, {64, 1, 1e-9, false, true, 0},  // the limit is at least 1
  };
  for (const Case& c : cases) {
    DiffConfig config = DiffConfig::balanced();
    config.row_replace_threshold = c.threshold;
    config.exhaustive_cell_diff = c.exhaustive;
    const auto [a, b] = row_pair(c.ncols, c.differing);
    const GridView va = GridView::from_grid_with_config(a, config), vb = GridView::from_grid_with_config(b, config);
    // The dense planner reads both grids over a column range, and the sparse planner reads the row
    // views; each case expects the two plans to agree.
    const RowPairPlan plans[] = {gp::diff_row_pair_dense_plan(config, a, b, 0, 0, c.ncols),
                                 gp::diff_row_pair_sparse_plan(config, c.ncols, va.rows[0], vb.rows[0])};
    for (const RowPairPlan& p : plans) {
      EXPECT_EQ(p.replace, c.replaced) << c.ncols << " cols, " << c.differing << " differ, t=" << c.threshold;
      // A replaced row lists no cells, so the expected count is forced to 0 in that case.
      EXPECT_EQ(p.cells.size(), c.replaced ? 0 : c.cells) << c.ncols << " cols, " << c.differing << " differ";
    }
  }
}

TEST(RowPairPlan, ExhaustiveModeListsVisitedPositions) {
  DiffConfig config = DiffConfig::balanced();
  config.exhaustive_cell_diff = true;
  // A zero in grid_of leaves the position empty, as the sparse planner's count of 0 shows.
  const Grid a = grid_of({{0, 0, 0}}), b = grid_of({{0, 0, 0}});
  const GridView va = GridView::from_grid_with_config(a, config), vb = GridView::from_grid_with_config(b, config);
  // The dense planner in exhaustive mode lists every position up to ncols, even where both rows
  // are empty.
  EXPECT_EQ(gp::diff_row_pair_dense_plan(config, a, b, 0, 0, 3).cells.size(), 3u);
  EXPECT_EQ(gp::diff_row_pair_sparse_plan(config, 3, va.rows[0], vb.rows[0]).cells.size(), 0u);

  // The sparse planner lists the columns where either row stores a cell, below ncols.
  const Grid c = grid_of({{1, 0, 3, 4}}), d = grid_of({{1, 2, 0, 9}});
  const GridView vc = GridView::from_grid_with_config(c, config), vd = GridView::from_grid_with_config(d, config);
  // Column 0 is listed though both rows hold 1, because the mode is exhaustive; column 3 is
  // dropped because ncols is 3.
  const RowPairPlan p = gp::diff_row_pair_sparse_plan(config, 3, vc.rows[0], vd.rows[0]);
  std::vector<std::uint32_t> cols;
  for (const PlannedCell& pc : p.cells) cols.push_back(pc.col);
  EXPECT_EQ(cols, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(PlanRowPairChunk, SkipsOutOfRangeAndEqualRowsInOrder) {
  const DiffConfig config = DiffConfig::balanced();
  const Grid a = grid_of({{1, 2}, {3, 4}}), b = grid_of({{1, 2}, {3, 5}, {6, 7}});
  const GridView va = GridView::from_grid_with_config(a, config), vb = GridView::from_grid_with_config(b, config);
  // The pairs mix an existing changed pair, an old row that does not exist, an equal pair, and a
  // pair across different rows.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs = {{1, 1}, {5, 0}, {0, 0}, {1, 2}};
  // One plan comes back per pair, in input order, and skipped pairs keep their slot so that
  // indexes line up with the input.
  const auto plans = gp::plan_row_pair_chunk(va, vb, pairs, 2, config);
  ASSERT_EQ(plans.size(), 4u);
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    EXPECT_EQ(plans[k].old_row, pairs[k].first);
    EXPECT_EQ(plans[k].new_row, pairs[k].second);
  }
  EXPECT_FALSE(plans[0].skipped);
  // (3,4) against (3,5) differs in column 1 only.
  EXPECT_EQ(plans[0].plan.cells.size(), 1u);
  EXPECT_TRUE(plans[1].skipped);   // old row 5 does not exist
  EXPECT_TRUE(plans[2].skipped);   // equal signatures
  EXPECT_FALSE(plans[3].skipped);  // (3,4) against (6,7)
  EXPECT_EQ(plans[3].plan.cells.size(), 2u);
}

TEST(PlanRowPairChunk, ChunkSizesByWidth) {
  // Below 512 columns a chunk holds 1024 pairs, from 512 through 2047 it holds 256, and from 2048
  // it holds 64.
  EXPECT_EQ(gp::row_pair_chunk_size(0), 1024u);
  EXPECT_EQ(gp::row_pair_chunk_size(511), 1024u);
  EXPECT_EQ(gp::row_pair_chunk_size(512), 256u);
  EXPECT_EQ(gp::row_pair_chunk_size(2047), 256u);
  EXPECT_EQ(gp::row_pair_chunk_size(2048), 64u);
}

// ---- Cell edits ----

TEST(EmitCellEdits, SnapshotsCarryTheNewAddressAndShift) {
  // most_precise is needed for the A5 to A8 pair to be classified as filled rather than a semantic
  // change.
  DiffConfig config = DiffConfig::most_precise();
  EngineFixture f(config);
  const StringId a5 = f.pool.intern("=A5*2"), a8 = f.pool.intern("=A8*2");
  const Cell old_cell(a5, CellValue::number(1)), new_cell(a8, CellValue::number(1)), plain = num(4);
  const std::vector<PlannedCell> cells = {{&old_cell, &new_cell, 0}, {nullptr, &plain, 2}};
  EmitContext ctx = f.ctx();
  // Called with old row 5 and new row 8: each edit carries row 8, and the shift 8 - 5 = 3 turns A5
  // into A8, hence filled. The absent old cell renders as "-".
  ASSERT_TRUE(gp::emit_cell_edits(ctx, 5, 8, cells));
  EXPECT_EQ(ops_text(f.sink.ops), (Ops{"Edit 8,0 1=f" + std::to_string(a5) + "->1=f" + std::to_string(a8) + " filled",
                                       "Edit 8,2 -->4 unchanged"}));
}

TEST(EmitCellEdits, StopsAtTheFirstSinkError) {
  EngineFixture f;
  // The sink accepts the first op and fails from the second on.
  f.sink.fail_from = 2;
  const Cell x = num(1);
  const std::vector<PlannedCell> cells = {{nullptr, &x, 0}, {nullptr, &x, 1}, {nullptr, &x, 2}};
  EmitContext ctx = f.ctx();
  EXPECT_FALSE(gp::emit_cell_edits(ctx, 0, 0, cells));
  // Neither the sink nor the fixture's op counter records the failed op or any later one.
  EXPECT_EQ(f.sink.ops.size(), 1u);
  EXPECT_EQ(f.op_count, 1u);
}

// ---- Positional diffs ----

// Rows whose cells all differ from the old sheet's (with replacement from 2 differing cells of 2
// columns) so that short sheets show replaced-row runs.
DiffConfig narrow_replace_config(std::uint32_t rect_min_rows = 4) {
  // Lowering row_replace_min_cols to 2 lets these 2-column rows be replaced. rect_replace_min_rows
  // is the run length at which consecutive replaced rows become one Rect.
  DiffConfig c = DiffConfig::balanced();
  c.row_replace_min_cols = 2;
  c.rect_replace_min_rows = rect_min_rows;
  return c;
}

Ops positional(const Grid& a, const Grid& b, DiffConfig config = DiffConfig::balanced()) {
  EngineFixture f(config);
  EmitContext ctx = f.ctx();
  // The expectation sits inside the helper, so a false return fails the calling test but still
  // yields the ops emitted so far.
  EXPECT_TRUE(gp::diff_positional(ctx, a, b));
  return ops_text(f.sink.ops);
}

// Old row i holds (i+1, i+1); `replaced` rows get new contents in both cells.
std::pair<Grid, Grid> sheets_with_replaced_rows(std::uint32_t nrows, std::initializer_list<std::uint32_t> replaced) {
  Grid a(nrows, 2), b(nrows, 2);
  for (std::uint32_t r = 0; r < nrows; ++r)
    for (std::uint32_t c = 0; c < 2; ++c) {
      a.storage.insert(r, c, num(r + 1));
      b.storage.insert(r, c, num(r + 1));
    }
  // Listed rows are overwritten with 1000+r, so both of their cells differ.
  for (const std::uint32_t r : replaced)
    for (std::uint32_t c = 0; c < 2; ++c) b.storage.insert(r, c, num(1000 + r));
  return {std::move(a), std::move(b)};
}

TEST(DiffPositional, OpSequences) {
  const auto [run5_a, run5_b] = sheets_with_replaced_rows(20, {10, 11, 12, 13, 14});
  const auto [run3_a, run3_b] = sheets_with_replaced_rows(20, {10, 11, 12});
  const auto [gap_a, gap_b] = sheets_with_replaced_rows(20, {10, 11, 13});
  struct Case {
    const char* name;
    Grid old_grid, new_grid;
    DiffConfig config;
    Ops expected;
  };
  // "Rect 10+5 0+2" reads as start+count for rows then columns. The cases show that a sheet's
  // empty trailing lines produce no ops, that runs shorter than rect_replace_min_rows stay
  // RowReplaced, that 0 disables rectangles, and that a run's Rect comes before the edits of the
  // row that breaks it.
  const Case cases[] = {
      {"3x2 against 5x4: common columns only, rows before columns",
       grid_of({{1, 2}, {3, 4}, {5, 6}}),
       grid_of({{1, 2, 0, 0}, {3, 9, 0, 7}, {5, 6, 0, 0}, {0}, {8}}, 4),
       DiffConfig::balanced(),
       {"Edit 1,1 4->9 unchanged", "RowAdded 4", "ColAdded 3"}},
      // Row 3 and column 2 are empty: the larger extent alone is no change. A cell past both
      // extents comes with its row.
      {"empty trailing lines are no change",
       grid_of({{1, 2}, {3, 4}}),
       grid_of({{1, 2, 0, 0}, {3, 4, 0, 0}, {0}, {0, 0, 0, 5}}, 4),
       DiffConfig::balanced(),
       {"RowAdded 3"}},
      {"a larger extent only",
       grid_of({{1, 2}, {3, 4}}),
       grid_of({{1, 2}, {3, 4}, {0}}, 1000),
       DiffConfig::balanced(),
       {}},
      {"old sheet longer and wider",
       grid_of({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}),
       grid_of({{1, 2}, {4, 5}}),
       DiffConfig::balanced(),
       {"RowRemoved 2", "ColRemoved 2"}},
      {"five replaced rows make a rectangle", run5_a, run5_b, narrow_replace_config(), {"Rect 10+5 0+2"}},
      {"three replaced rows stay rows",
       run3_a,
       run3_b,
       narrow_replace_config(),
       {"RowReplaced 10", "RowReplaced 11", "RowReplaced 12"}},
      {"rect_replace_min_rows 0 never makes a rectangle",
       run5_a,
       run5_b,
       narrow_replace_config(0),
       {"RowReplaced 10", "RowReplaced 11", "RowReplaced 12", "RowReplaced 13", "RowReplaced 14"}},
      {"an unchanged row splits the run", gap_a, gap_b, narrow_replace_config(2), {"Rect 10+2 0+2", "RowReplaced 13"}},
      {"a run ends before the edits of the row that ends it",
       grid_of({{1, 1, 5}, {2, 2, 5}, {3, 3, 5}}),
       grid_of({{9, 9, 9}, {8, 8, 8}, {3, 3, 6}}),
       narrow_replace_config(2),
       {"Rect 0+2 0+3", "Edit 2,2 5->6 unchanged"}},
      {"two empty sheets", Grid(0, 0), Grid(0, 0), DiffConfig::balanced(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(positional(c.old_grid, c.new_grid, c.config), c.expected) << c.name;
}

TEST(DiffPositional, EmptySheetsReportProgressZeroOnly) {
  testing::ProgressLog log;
  EngineFixture f(DiffConfig::balanced(), &log);
  EmitContext ctx = f.ctx();
  // Zero rows with three columns still counts as empty.
  ASSERT_TRUE(gp::diff_positional(ctx, Grid(0, 3), Grid(0, 3)));
  ASSERT_EQ(log.reports.size(), 1u);
  // Only the starting progress value of the cell_diff phase is reported when there is nothing to
  // walk.
  EXPECT_EQ(log.reports[0], (std::pair<std::string, float>{"cell_diff", 0.0f}));
}

TEST(DiffPositional, ZeroTimeoutEndsQuietly) {
  DiffConfig config = DiffConfig::balanced();
  // A zero timeout expires at once, so the diff is expected to return true with no ops and to
  // record a single warning.
  config.timeout_secs = 0;
  EngineFixture f(config);
  EmitContext ctx = f.ctx();
  ASSERT_TRUE(gp::diff_positional(ctx, grid_of({{1}, {2}}), grid_of({{3}, {4}, {5}})));
  EXPECT_TRUE(f.sink.ops.empty());
  EXPECT_EQ(f.warnings.size(), 1u);
}

TEST(DiffPositional, SinkErrorStopsTheDiff) {
  EngineFixture f;
  f.sink.fail_from = 2;
  EmitContext ctx = f.ctx();
  // The first edit is accepted, the second op fails, and the diff returns false without emitting
  // the added row.
  EXPECT_FALSE(gp::diff_positional(ctx, grid_of({{1}, {2}}), grid_of({{3}, {4}, {5}})));
  EXPECT_EQ(ops_text(f.sink.ops), (Ops{"Edit 0,0 1->3 unchanged"}));
}

TEST(DiffPositionalRows, ListedRowsOnceInOrder) {
  const Grid a = grid_of({{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}});
  const Grid b = grid_of({{0}, {0}, {0}, {40}, {0}, {0}, {0}, {80}}, 2);
  EngineFixture f;
  EmitContext ctx = f.ctx();
  // The list is unsorted, repeats 7 and names row 12, which is past both sheets. The ops come out
  // in row order, once per row, and nothing is emitted for row 12.
  const std::uint32_t rows[] = {7, 3, 7, 12};
  ASSERT_TRUE(gp::diff_positional_rows(ctx, a, b, rows));
  // Row 0 differs too but is not listed; the trailing lines are those of the whole sheets that
  // hold cells (the new column B is empty).
  EXPECT_EQ(ops_text(f.sink.ops), (Ops{"Edit 3,0 4->40 unchanged", "Edit 7,0 8->80 unchanged", "RowRemoved 8"}));
}

TEST(DiffPositionalFromViews, EqualRowsCostNothing) {
  const Grid a = grid_of({{1, 2}, {3, 4}}), b = grid_of({{1, 2}, {3, 4}, {5, 6}});
  const DiffConfig config = DiffConfig::balanced();
  const GridView va = GridView::from_grid_with_config(a, config), vb = GridView::from_grid_with_config(b, config);
  EngineFixture f;
  EmitContext ctx = f.ctx();
  // Rows 0 and 1 are equal in the views and give no ops; only the extra new row is reported.
  ASSERT_TRUE(gp::diff_positional_from_views(ctx, a.nrows, a.ncols, b.nrows, b.ncols, va, vb));
  EXPECT_EQ(ops_text(f.sink.ops), (Ops{"RowAdded 2"}));
}

// Random sheets with edits, replaced rows, holes and differing extents, stored sparsely.
std::pair<Grid, Grid> random_pair(std::mt19937& rng, std::uint32_t max_rows, std::uint32_t max_cols) {
  // rng() % 3 is nonzero two times in three, so most pairs keep the old row and column counts.
  const std::uint32_t rows_a = 1 + rng() % max_rows, rows_b = rng() % 3 ? rows_a : 1 + rng() % max_rows;
  const std::uint32_t cols_a = 1 + rng() % max_cols, cols_b = rng() % 3 ? cols_a : 1 + rng() % max_cols;
  // Between 5 and 94 percent of the positions receive a cell.
  const unsigned fill = 5 + rng() % 90;
  Grid a(rows_a, cols_a), b(rows_b, cols_b);
  for (std::uint32_t r = 0; r < std::max(rows_a, rows_b); ++r) {
    // About one row in six is rewritten in every cell it keeps, which gives the replacement and
    // rectangle paths runs to act on.
    const bool rewrite = rng() % 6 == 0;
    for (std::uint32_t c = 0; c < std::max(cols_a, cols_b); ++c) {
      if (rng() % 100 >= fill) continue;
      // About one cell in nine is an explicit blank, which differs from an absent cell.
      const Cell cell = rng() % 9 == 0 ? Cell(std::nullopt, CellValue::blank()) : num(rng() % 4);
      if (r < rows_a && c < cols_a) a.storage.insert(r, c, cell);
      const bool edited = rewrite || rng() % 10 == 0;
      // An edited cell is dropped from the new sheet one time in three; otherwise it gets 100 to
      // 103, which never matches the 0 to 3 of unedited cells.
      if (r < rows_b && c < cols_b && !(edited && rng() % 3 == 0))
        b.storage.insert(r, c, edited ? num(100 + rng() % 4) : cell);
    }
  }
  return {std::move(a), std::move(b)};
}

Grid dense_copy(const Grid& g) {
  // The copy keeps the source grid sparse, so each trial can compare both storages of the same
  // content.
  Grid d = g;
  d.convert_to_dense();
  return d;
}

TEST(DiffPositional, StoredCellWalkMatchesTheWalkOverEveryPosition) {
  // The fixed seed makes a failing trial reproducible by its number.
  std::mt19937 rng(7);
  // A 4-column floor, a 0.5 threshold and runs of 3 let replaced rows and rectangles appear in
  // these small random sheets.
  DiffConfig config = narrow_replace_config(3);
  config.row_replace_min_cols = 4;
  config.row_replace_threshold = 0.5;
  for (int trial = 0; trial < 320; ++trial) {
    // The larger pairs hold enough cells for the radix sort of the stored cells.
    const auto [a, b] = trial < 300 ? random_pair(rng, 40, 12) : random_pair(rng, 400, 30);
    const Grid da = dense_copy(a), db = dense_copy(b);
    // The walk over every position of both dense copies is the reference for the three runs that
    // use sparse storage on one or both sides.
    const Ops every_position = positional(da, db, config);
    ASSERT_EQ(positional(a, b, config), every_position) << "trial " << trial;
    ASSERT_EQ(positional(da, b, config), every_position) << "trial " << trial;
    ASSERT_EQ(positional(a, db, config), every_position) << "trial " << trial;
  }
}

TEST(DiffPositional, SparseSheetsReachingTheLastCell) {
  // Cost follows the stored cells: two sheets whose extent reaches XFD1048576.
  Grid a(1048576, 16384), b(1048576, 16384);
  for (std::uint32_t k = 0; k < 3000; ++k) {
    // Rows k*349 rise to 1046651, inside the last row, and columns cycle through k*7919 mod 16384.
    // For k = 100 this gives row 34900 and column 791900 mod 16384 = 5468.
    const std::uint32_t r = k * 349, c = (k * 7919) % 16384;
    a.storage.insert(r, c, num(k));
    // Only k = 0, 100, …, 2900 change, which gives 30 edits.
    b.storage.insert(r, c, num(k % 100 == 0 ? k + 0.5 : k));
  }
  // This cell exists in the old sheet alone. Both extents are equal, so it appears as an edit to
  // "-" rather than as a removed row or column, giving 31 ops in all.
  a.storage.insert(1048575, 16383, num(1));
  const Ops ops = positional(a, b);
  ASSERT_EQ(ops.size(), 31u);
  EXPECT_EQ(ops[0], "Edit 0,0 0->0.5 unchanged");
  EXPECT_EQ(ops[1], "Edit 34900,5468 100->100.5 unchanged");
  EXPECT_EQ(ops[29], "Edit 1012100,11116 2900->2900.5 unchanged");
  EXPECT_EQ(ops[30], "Edit 1048575,16383 1->- unchanged");
}

// ---- Emitters of alignments ----

// A row alignment over two sheets of `w` columns: old row i holds (i+1) in every column, and the
// new rows listed in `rewritten` hold other values everywhere.
TEST(DiffAlignedRowsChunked, RunsFollowBothSidesThenStructure) {
  DiffConfig config = DiffConfig::balanced();
  config.row_replace_min_cols = 2;
  config.rect_replace_min_rows = 3;
  // The old sheet is one row shorter and one column wider, so column 2 is expected to be removed.
  Grid a(8, 3), b(9, 2);
  for (std::uint32_t r = 0; r < 9; ++r)
    for (std::uint32_t c = 0; c < 3; ++c) {
      if (r < 8) a.storage.insert(r, c, num(r + 1));
      if (c < 2) b.storage.insert(r, c, num(100 + r));  // every new row differs from every old row
    }
  // Old row 7 holds 8 in both columns; new row 8 now matches it in column 0 and differs in column
  // 1 only.
  b.storage.insert(8, 0, num(8));  // new row 8 equals old row 7 in the common columns but one
  EngineFixture f(config);
  EmitContext ctx = f.ctx();
  const GridView va = GridView::from_grid_with_config(a, config), vb = GridView::from_grid_with_config(b, config);
  // Pairs (0,0) (1,1) (2,2) continue a run; (3,5) breaks it; (4,6) (5,7) continue the new one.
  const AmrAlignment al{{{0, 0}, {1, 1}, {2, 2}, {3, 5}, {4, 6}, {5, 7}, {7, 8}}, {3, 4}, {6}, {{6, 3, 1}}};
  // The alignment lists matched pairs, inserted new rows 3 and 4, deleted old row 6, and one move.
  // The expected ops run over the matched runs in pair order, then the inserted rows, deleted rows
  // and moves, then the column removal. The second Rect starts at 5, the new row of pair (3,5).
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
  // With a zero timeout the controller already reports expiry before the call.
  EXPECT_TRUE(f.controller.check_timeout(f.warnings));
  const Grid a = letter_rows("AB"), b = letter_rows("XYZ");
  const GridView va = GridView::from_grid_with_config(a, config), vb = GridView::from_grid_with_config(b, config);
  // The call still returns true, but planning stops before any op reaches the sink.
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
  // Only old column 1 to new column 2 differs, at row 1. The extra new row 3 gives no op here;
  // besides cell edits, only the listed move is emitted.
  EXPECT_EQ(ops_text(f.sink.ops), (Ops{"Edit 1,2 5->50 unchanged", "MovedCols 2+1>0"}));
}

TEST(EmitColumnAlignedDiff, StoredCellWalkMatchesTheWalkOverEveryRow) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    const std::uint32_t rows = 1 + rng() % 30, cols_a = 1 + rng() % 8, cols_b = 1 + rng() % 8;
    // The new sheet can have up to two more rows than the old one.
    Grid a(rows, cols_a), b(rows + rng() % 3, cols_b);
    for (std::uint32_t r = 0; r < b.nrows; ++r)
      for (std::uint32_t c = 0; c < std::max(cols_a, cols_b); ++c) {
        if (r < a.nrows && c < cols_a && rng() % 3 == 0) a.storage.insert(r, c, num(rng() % 3));
        if (c < cols_b && rng() % 3 == 0) b.storage.insert(r, c, num(rng() % 3));
      }
    AmrAlignment al;
    for (std::uint32_t c = 0; c < std::min(cols_a, cols_b); ++c)
      if (rng() % 4) al.matched.emplace_back((c + trial) % cols_a, c);
    // Sorting and then keeping the first pair per old column leaves each old column matched at
    // most once.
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
    // The sparse walk must produce exactly the ops that the dense walk over every row produces for
    // the same alignment.
    ASSERT_EQ(ops_text(sparse_run.sink.ops), ops_text(dense_run.sink.ops)) << "trial " << trial;
  }
}

}  // namespace
}  // namespace quorvane
