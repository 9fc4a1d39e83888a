// The residual pass: every cell the pairings and the moved rectangles leave to compare.
#include <gtest/gtest.h>

#include "core/src/engine/residual.hpp"

#include "core/tests/support/engine_fixture.hpp"

namespace quorvane {
namespace {

namespace rs = engine::residual;
using testing::EngineFixture;
using testing::grid_of;
using testing::numbers_of;
using testing::with_block_moved;
using testing::num;
using testing::numbered;
using testing::ops_text;
using testing::ProgressLog;
using Ops = std::vector<std::string>;
using Idx = std::vector<std::uint32_t>;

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

// Runs one residual pass on fresh views; the fixture keeps the sink, warnings and progress.
template <class Pass>
Ops run(EngineFixture& f, const Grid& a, const Grid& b, Pass pass) {
  EmitContext ctx = f.ctx();
  const GridView va = GridView::from_grid_with_config(a, f.config), vb = GridView::from_grid_with_config(b, f.config);
  SheetDiffState state{ctx, a, b, va, vb};
  EXPECT_TRUE(pass(state).has_value());
  return ops_text(f.sink.ops);
}

// A structure whose rows pair as `new_keys` says (new row j holds old row new_keys[j]), columns in
// place, the given row moves.
SheetStructure keyed_structure(std::uint32_t old_rows, const Idx& new_keys, std::uint32_t cols,
                               std::vector<alignment::BlockMove> moves) {
  SheetStructure s;
  s.rows.old_to_new.assign(old_rows, engine::axis_pairing::kUnpaired);
  s.rows.new_to_old.assign(new_keys.size(), engine::axis_pairing::kUnpaired);
  for (std::uint32_t j = 0; j < new_keys.size(); ++j) engine::axis_pairing::link(s.rows, new_keys[j], j);
  s.rows.moves = std::move(moves);
  s.cols.old_to_new = s.cols.new_to_old = iota_keys(cols);
  return s;
}

TEST(PairedResidual, RowsBetweenMovedBlocksAreComparedWithWhereTheyWent) {
  // Rows 10-14 moved to 50-54; old row 30's value was edited, its formula following its row as
  // the spreadsheet rewrote it.
  EngineFixture f(DiffConfig::most_precise());
  const Idx old_keys = iota_keys(60);
  Idx new_keys(old_keys.begin(), old_keys.begin() + 10);
  new_keys.insert(new_keys.end(), old_keys.begin() + 15, old_keys.begin() + 55);
  new_keys.insert(new_keys.end(), old_keys.begin() + 10, old_keys.begin() + 15);
  new_keys.insert(new_keys.end(), old_keys.begin() + 55, old_keys.end());
  Grid a = keyed_rows(old_keys), b = keyed_rows(new_keys);
  a.storage.insert(30, 1, testing::with_formula(f.pool.intern("=B31*2"), 1));
  b.storage.insert(25, 1, testing::with_formula(f.pool.intern("=B26*2"), 2));
  const SheetStructure s = keyed_structure(60, new_keys, 2, {{10, 50, 5}});
  const Ops ops = run(f, a, b, [&](SheetDiffState& state) { return rs::diff_paired_residual(state, s); });
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].substr(0, 10), "Edit 25,1 ");
  EXPECT_NE(ops[0].find(" unchanged"), std::string::npos) << ops[0];
}

TEST(WindowResidual, Passes) {
  struct Case {
    const char* name;
    Grid old_grid, new_grid;
    std::vector<RectBlockMove> rects;
    Ops expected;
  };
  // A rectangle moved from (0, 0) to (3, 2); edits inside either place are explained by it.
  const Grid six = numbered(6, 4);
  Grid rect_moved = with_block_moved(six, 0, 0, 3, 2, 2, 2);
  rect_moved.storage.insert(0, 0, num(-1));
  rect_moved.storage.insert(5, 0, num(-2));
  // Old rows 0-9 against new rows 100, 0-9 with row 5 edited, 101.
  Idx around = iota_keys(10);
  around.insert(around.begin(), 100);
  around.push_back(101);
  Grid longer = keyed_rows(around);
  longer.storage.insert(6, 1, num(-3));
  // A Blank value against no cell differs; an empty cell does not.
  Grid blanks = grid_of({{1, 0, 0}, {2, 0, 0}});
  blanks.storage.insert(0, 1, Cell(std::nullopt, CellValue::blank()));
  blanks.storage.insert(1, 1, Cell());
  const Case cases[] = {
      {"a moved rectangle: its destination is compared with its source, the place it left with nothing",
       six,
       rect_moved,
       {{0, 2, 0, 2, 3, 2, std::nullopt}},
       {"Edit 0,0 -->-1 unchanged", "Edit 5,0 501->-2 unchanged"}},
      {"sizes differ: the best window pairs the rows; the rows outside it come after the edits",
       keyed_rows(iota_keys(10)),
       longer,
       {},
       {"Edit 6,1 502->-3 unchanged", "RowAdded 0", "RowAdded 11"}},
      {"a Blank value is a change, an empty cell is not",
       grid_of({{1, 0, 0}, {2, 0, 0}}),
       blanks,
       {},
       {"Edit 0,1 -->blank unchanged"}},
  };
  for (const Case& c : cases) {
    EngineFixture f;
    EXPECT_EQ(run(f, c.old_grid, c.new_grid,
                  [&](SheetDiffState& state) { return rs::diff_window_residual(state, c.rects); }),
              c.expected)
        << c.name;
  }
}

TEST(WindowResidual, AnAbortEndsThePassWithoutStructureOrFinalProgress) {
  ProgressLog log;
  DiffConfig config = DiffConfig::balanced();
  config.max_ops = 1;
  EngineFixture f(config, &log);
  Grid a = keyed_rows({0, 1, 2}), b = keyed_rows({0, 1, 2, 3});
  b.storage.insert(0, 0, num(-1));
  b.storage.insert(1, 0, num(-2));
  EXPECT_EQ(run(f, a, b, [](SheetDiffState& state) { return rs::diff_window_residual(state, {}); }),
            (Ops{"Edit 0,0 1->-1 unchanged"}));
  EXPECT_TRUE(f.controller.aborted());
  ASSERT_FALSE(log.reports.empty());
  EXPECT_LT(log.reports.back().second, 1.0f);
}

}  // namespace
}  // namespace quorvane
