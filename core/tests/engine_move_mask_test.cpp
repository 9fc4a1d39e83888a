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
      {"a row inserted next to an edited row is compared by position",
       Strategy::Amr,
       abcdef,
       edited(letter_rows("ABCXDEF", 2), 0, 1, 7),
       with_moves(20),
       {"Edit 0,1 6501->7 unchanged", "Edit 3,0 6800->8800 unchanged", "Edit 3,1 6801->8801 unchanged",
        "Edit 4,0 6900->6800 unchanged", "Edit 4,1 6901->6801 unchanged", "Edit 5,0 7000->6900 unchanged",
        "Edit 5,1 7001->6901 unchanged", "RowAdded 6"}},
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
                                       "RowAdded 4", "RowRemoved 6", "MovedRows 6+1>3", "ColRemoved 2"}));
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
