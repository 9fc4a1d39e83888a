// The search road of the grid diff: the row alignment under the move policy, and the check an
// alignment passes before it is emitted.
#include <gtest/gtest.h>

#include "core/src/engine/search_road.hpp"

#include "core/tests/support/engine_fixture.hpp"

namespace quorvane {
namespace {

namespace sr = engine::search_road;
using alignment::AmrAlignment;
using testing::EngineFixture;
using testing::grid_of;
using testing::letter_rows;
using testing::num;
using testing::ops_text;
using Ops = std::vector<std::string>;

// Starts from the balanced preset and overrides only the move iteration cap: the cases pass 20 to
// allow move detection and 0 to turn it off.
DiffConfig with_moves(std::uint32_t iterations) {
  DiffConfig c = DiffConfig::balanced();
  c.max_move_iterations = iterations;
  return c;
}

// Takes the grid by value, so a shared base such as abcdef stays untouched. The cases expect, for
// example, "Edit 0,1 6501->7", so the inserted number replaces the letter row's value at that
// cell.
Grid edited(Grid g, std::uint32_t row, std::uint32_t col, double value) {
  g.storage.insert(row, col, num(value));
  return g;
}

// Runs the row alignment road on fresh views of the two grids and returns its ops.
Ops run(const Grid& a, const Grid& b, DiffConfig config = DiffConfig::balanced()) {
  // Each call builds its own fixture, so one case's ops never appear in the next case's sink.
  EngineFixture f(config);
  EmitContext ctx = f.ctx();
  const GridView va = GridView::from_grid_with_config(a, config), vb = GridView::from_grid_with_config(b, config);
  SheetDiffState state{ctx, a, b, va, vb};
  // EXPECT rather than ASSERT, so a failing road still returns whatever ops reached the sink for
  // the comparison below.
  EXPECT_TRUE(sr::diff_by_row_alignment(state).has_value());
  return ops_text(f.sink.ops);
}

TEST(RowAlignment, OpSequences) {
  struct Case {
    const char* name;
    Grid old_grid, new_grid;
    DiffConfig config;
    Ops expected;
  };
  // The base sheet shared by the first four cases, which differ only in the new grid and the move
  // cap.
  const Grid abcdef = letter_rows("ABCDEF", 2);
  const Case cases[] = {
      {"one row inserted", abcdef, letter_rows("ABCXDEF", 2), with_moves(20), {"RowAdded 3"}},
      {"a row inserted next to an edited row keeps the alignment",
       abcdef,
       edited(letter_rows("ABCXDEF", 2), 0, 1, 7),
       with_moves(20),
       {"Edit 0,1 6501->7 unchanged", "RowAdded 3"}},
      {"a row deleted next to an edited row keeps the alignment",
       abcdef,
       edited(letter_rows("ABDEF", 2), 3, 0, 9),
       with_moves(20),
       {"Edit 3,0 6900->9 unchanged", "RowRemoved 2"}},
      {"the same without move detection is row-aligned",
       abcdef,
       edited(letter_rows("ABCXDEF", 2), 0, 1, 7),
       with_moves(0),
       {"Edit 0,1 6501->7 unchanged", "RowAdded 3"}},
      {"a column inserted",
       grid_of({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}),
       grid_of({{1, 2, 50, 3}, {4, 5, 51, 6}, {7, 8, 52, 9}, {10, 11, 53, 12}}),
       with_moves(20),
       {"ColAdded 2"}},
      {"a block of rows moved",
       letter_rows("ABCDEFGHIJ", 2),
       letter_rows("ABFGHCDEIJ", 2),
       with_moves(20),
       {"MovedRows 5+3>2"}},
      {"a block of rows moved, move detection off",
       letter_rows("ABCDEFGHIJ", 2),
       letter_rows("ABFGHCDEIJ", 2),
       with_moves(0),
       {"RowAdded 2", "RowAdded 3", "RowAdded 4", "RowRemoved 5", "RowRemoved 6", "RowRemoved 7"}},
      {"rows swapped without moves found are compared by position",
       letter_rows("ABCD", 2),
       letter_rows("BACD", 2),
       with_moves(20),
       {"Edit 0,0 6500->6600 unchanged", "Edit 0,1 6501->6601 unchanged", "Edit 1,0 6600->6500 unchanged",
        "Edit 1,1 6601->6501 unchanged"}},
  };
  // Streaming the case name makes a mismatch report say which case failed.
  for (const Case& c : cases) EXPECT_EQ(run(c.old_grid, c.new_grid, c.config), c.expected) << c.name;
}

TEST(RowAlignment, SinkErrorEndsIt) {
  EngineFixture f;
  // Makes the sink fail partway through emission. The road must then hand back the sink's failure
  // as a DiffError::SinkError instead of a value.
  f.sink.fail_from = 1;
  EmitContext ctx = f.ctx();
  // The inserted X row guarantees at least one op to emit, so the failing sink is actually
  // reached.
  const Grid a = letter_rows("ABCDEF", 2), b = letter_rows("ABCXDEF", 2);
  const GridView va = GridView::from_grid_with_config(a, f.config), vb = GridView::from_grid_with_config(b, f.config);
  SheetDiffState state{ctx, a, b, va, vb};
  const auto r = sr::diff_by_row_alignment(state);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().get_if<DiffError::SinkError>(), nullptr);
}

// An alignment is emitted only when it accounts for every row of both sheets once; malformed ones
// (any index past its sheet, a row used twice or never) are refused without reading past a list.
TEST(SettleAlignment, RefusesWhatDoesNotAccountForEveryRowOnce) {
  // Wraps settle_alignment so each check reads as alignment, old row count, new row count.
  const auto settle = [](AmrAlignment a, std::uint32_t old_rows, std::uint32_t new_rows) {
    return sr::settle_alignment(a, old_rows, new_rows);
  };
  // Old rows 0-2 are matched to new 0-2 and old 3-4 are deleted, so all five old rows and all
  // three new rows are used exactly once.
  AmrAlignment ok;
  ok.matched = {{0, 0}, {1, 1}, {2, 2}};
  ok.deleted = {3, 4};
  EXPECT_TRUE(settle(ok, 5, 3));
  // Old row 4 is moved to new row 4 instead of being deleted, but the new sheet has only rows 0-2.
  AmrAlignment move_past_new_end = ok;
  move_past_new_end.deleted = {3};
  move_past_new_end.moves = {{4, 4, 1}};
  EXPECT_FALSE(settle(move_past_new_end, 5, 3));
  // Row 4 stays deleted while also being moved to new index 4, so the old row is used twice and
  // the target lies past the new sheet.
  AmrAlignment self_move_past_new_end = ok;
  self_move_past_new_end.moves = {{4, 4, 1}};
  EXPECT_FALSE(settle(self_move_past_new_end, 5, 3));
  // Old row 3 is both deleted and matched, and new row 2 is matched twice.
  AmrAlignment twice = ok;
  twice.matched.push_back({3, 2});
  EXPECT_FALSE(settle(twice, 5, 3));
  // Every row is still used once, but the matched pairs cross (old 1 to new 0, old 0 to new 1),
  // and settle refuses this alignment too.
  AmrAlignment falling = ok;
  falling.matched = {{1, 0}, {0, 1}, {2, 2}};
  EXPECT_FALSE(settle(falling, 5, 3));
}

TEST(RowAlignment, ADeadlineThatPassesDuringTheAlignmentEmitsNothing) {
  DiffConfig config = DiffConfig::balanced();
  // A zero timeout lets the deadline pass during the alignment. The road still returns a value,
  // but emits no ops, marks the controller aborted and records exactly one warning.
  config.timeout_secs = 0;
  EngineFixture f(config);
  EmitContext ctx = f.ctx();
  const Grid a = letter_rows("ABCDEFGHIJ"), b = letter_rows("ABFGHCDEXJ");
  const GridView va = GridView::from_grid_with_config(a, config), vb = GridView::from_grid_with_config(b, config);
  SheetDiffState state{ctx, a, b, va, vb};
  EXPECT_TRUE(sr::diff_by_row_alignment(state).has_value());
  EXPECT_TRUE(f.sink.ops.empty());
  EXPECT_TRUE(f.controller.aborted());
  EXPECT_EQ(f.warnings,
            (std::vector<std::string>{"timeout after 0 seconds; diff aborted early; results may be incomplete"}));
}

}  // namespace
}  // namespace quorvane
