#include <gtest/gtest.h>
#include <functional>
#include <optional>

#include "core/src/engine/grid_diff.hpp"
#include "core/src/engine/grid_extent.hpp"
#include "core/src/engine/grid_primitives.hpp"
#include "core/src/engine/preflight.hpp"
#include "core/src/engine/rect_finder.hpp"
#include "core/src/engine/residual.hpp"
#include "core/src/engine/row_pairing.hpp"
#include "core/src/engine/search_road.hpp"
#include "core/src/engine/structure.hpp"

#include "core/tests/support/engine_fixture.hpp"
#include "core/tests/support/rebuild.hpp"
#include "core/tests/support/table_fixture.hpp"

namespace quorvane {
namespace {

namespace gd = engine::grid_diff;
using testing::EngineFixture;
using testing::filled;
using testing::grid_of;
using testing::letter_rows;
using testing::num;
using testing::numbered;
using testing::ops_text;
using testing::ProgressLog;
using testing::with_block_moved;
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
  for (Grid* g : {&tall_old, &tall_new}) g->storage.insert(500000, 1, num(3));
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
  // A sheet's lines end at its last cell: an extent past the limits (a `dimension` naming the
  // whole sheet) holding a small table is aligned, and reads the same as without that extent.
  Grid whole_old(1048576, 16384), whole_new(1048576, 16384), small_new(3, 2);
  for (std::uint32_t r = 0; r < 3; ++r) {
    whole_old.storage.insert(r, 0, num(r + 10.0));
    whole_new.storage.insert(r == 0 ? 0 : r + 1, 0, num(r + 10.0));
    small_new.storage.insert(r, 0, num(r + 10.0));
  }
  whole_new.storage.insert(1, 0, num(99));
  const SheetRun inserted = run_sheet(whole_old, whole_new, error);
  ASSERT_TRUE(inserted.result.has_value());
  EXPECT_EQ(inserted.ops, (Ops{"RowAdded 1"}));
  const SheetRun same = run_sheet(whole_old, small_new, error);
  ASSERT_TRUE(same.result.has_value());
  EXPECT_TRUE(same.ops.empty());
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

// A row inserted above formulas pushes them down. References into the formula's own sheet move
// with them; references into other sheets keep their text, and only a real change of that text
// is a formula edit. Checked on every preset, with the report rebuilding NEW.
TEST(DiffGrids, ReferencesIntoOtherSheetsDoNotMoveWithTheRows) {
  // Row k of a small table: an id, a name, a number and a formula (column 3).
  const auto row = [](int k, const std::string& formula) {
    return std::to_string(k) + "|item " + std::to_string(k) + "|" + std::to_string(10 * k) + "|" + formula;
  };
  // Rows 1 ... 8, the formula made from k; rows from `at` on moved down one row by an inserted
  // row, their formula made from `moved(k)`.
  const auto sheet = [&](const std::function<std::string(int)>& formula, std::optional<int> at = std::nullopt,
                         const std::function<std::string(int)>& moved = nullptr) {
    std::vector<std::string> rows;
    for (int k = 1; k <= 8; ++k) {
      if (at && k == *at) rows.push_back("new|inserted|0|");
      const bool below = at && k >= *at;
      rows.push_back(row(k, below && moved ? moved(k) : formula(k)));
    }
    return rows;
  };
  const auto inputs = [](int k) { return "=Inputs!B" + std::to_string(k); };
  const auto quoted = [](int k) { return "='My Inputs'!B" + std::to_string(k) + "*C" + std::to_string(k); };
  const auto quoted_moved = [](int k) {
    return "='My Inputs'!B" + std::to_string(k) + "*C" + std::to_string(k + 1);
  };
  const auto fixed = [](int) { return std::string("=Inputs!B1"); };
  const auto own = [](int k) { return "=Sheet1!C" + std::to_string(k); };
  const auto own_moved = [](int k) { return "=Sheet1!C" + std::to_string(k + 1); };
  const auto external = [](int k) { return "=[1]Sheet1!C" + std::to_string(k); };
  const auto three_d = [](int k) { return "=SUM(Jan:Dec!C" + std::to_string(k) + ")"; };
  // Row `at` (holding k) with another formula.
  const auto with_edit = [&](std::vector<std::string> rows, std::size_t at, int k, const std::string& formula) {
    rows[at] = row(k, formula);
    return rows;
  };
  // "semantic" stands for the preset's formula kind of a changed formula.
  const struct {
    const char* what;
    std::vector<std::string> old_rows, new_rows;
    Ops want;
  } cases[] = {
      {"references into another sheet, one row each", sheet(inputs), sheet(inputs, 3), {"RowAdded 2"}},
      {"the same reference in every row", sheet(fixed), sheet(fixed, 1), {"RowAdded 0"}},
      {"a quoted sheet beside an own reference", sheet(quoted), sheet(quoted, 5, quoted_moved), {"RowAdded 4"}},
      {"another workbook's sheet of the own name", sheet(external), sheet(external, 3), {"RowAdded 2"}},
      {"a span of sheets", sheet(three_d), sheet(three_d, 3), {"RowAdded 2"}},
      {"the own sheet named: its references move", sheet(own), sheet(own, 3, own_moved), {"RowAdded 2"}},
      // The text stayed while the row it read moved: it reads another row now, a change of meaning
      // although the text and the value are the same.
      {"the own sheet named, a reference left behind", sheet(own), with_edit(sheet(own, 3, own_moved), 6, 6, "=Sheet1!C6"),
       {"Edit 6,3 semantic_change", "RowAdded 2"}},
      // Not a fill: B6 moved one row would still be B6.
      {"a reference into another sheet rewritten", sheet(inputs), with_edit(sheet(inputs, 3), 6, 6, "=Inputs!B7"),
       {"Edit 6,3 semantic", "RowAdded 2"}},
      {"a moved row's reference into another sheet rewritten", sheet(inputs),
       with_edit(sheet(inputs, 3), 6, 6, "=Inputs!C6"), {"Edit 6,3 semantic", "RowAdded 2"}},
  };
  for (const DiffConfig& config : {DiffConfig::fastest(), DiffConfig::balanced(), DiffConfig::most_precise()}) {
    const std::string semantic(
        formula_diff_result_name(config.enable_formula_semantic_diff ? FormulaDiffResult::SemanticChange
                                                                     : FormulaDiffResult::TextChange));
    for (const auto& c : cases) {
      EngineFixture f(config);
      const Grid a = testing::sheet_of(f.pool, c.old_rows), b = testing::sheet_of(f.pool, c.new_rows);
      ASSERT_TRUE(gd::diff_grids(f.sheet, a, b, f.config, f.pool, f.sink, f.op_count, f.warnings, f.cache,
                                 f.controller));
      Ops ops;
      for (const DiffOp& op : f.sink.ops) {
        const auto* e = std::get_if<DiffOp::CellEdited>(&op.payload);
        ops.push_back(e == nullptr ? testing::op_text(op)
                                   : "Edit " + std::to_string(e->addr.row) + "," + std::to_string(e->addr.col) + " " +
                                         std::string(formula_diff_result_name(e->formula_diff)));
      }
      Ops want = c.want;
      for (std::string& w : want)
        if (w.ends_with(" semantic")) w.replace(w.size() - 8, 8, semantic);
      EXPECT_EQ(ops, want) << c.what;
      EXPECT_EQ(testing::check_rebuild(a, b, f.sink.ops, &f.pool), "") << c.what;
    }
  }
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

// The clock of the deadline tests, moved by hand: a phase starts with its deadline passed.
Deadline::Clock::time_point g_now{};
Deadline::Clock::time_point test_now() { return g_now; }

// Every phase of a sheet pair's diff, from the passes before the views to the emitting of edits,
// starts by looking at its deadline: run in time it finds what its fixture holds; with the
// deadline passed when it starts, it returns at once with nothing, and a phase that emits marks
// the diff cut short. (Each phase that takes a bare deadline leaves that mark to the driver,
// which reads the deadline after it.)
TEST(DiffGrids, EveryPhaseEndsAtADeadlinePastAtItsStart) {
  DiffConfig config = DiffConfig::balanced();
  config.timeout_secs = 1;
  // Past the preflight's 5,000 rows: a 3 x 2 block moved far down and one cell edited; `near`
  // only that cell.
  const Grid old_grid = numbered(6000, 6);
  Grid new_grid = with_block_moved(old_grid, 100, 0, 4000, 3, 3, 2), near = old_grid;
  new_grid.storage.insert(2000, 1, num(-7));
  near.storage.insert(2000, 1, num(-7));
  const GridView old_view = GridView::from_grid_with_config(old_grid, config);
  const GridView new_view = GridView::from_grid_with_config(new_grid, config);
  const std::optional<SheetStructure> s = engine::structure::align_sheet(old_view, new_view, config);
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->rects.size(), 1u);

  struct Phase {
    const char* name;
    bool emits;
    // Whether the phase gave the answer it gives in time.
    std::function<bool(EngineFixture&)> answers;
  };
  const auto budget = [&](EngineFixture& f) {
    return engine::SheetBudget::for_sheets(old_view, new_view, &f.controller.deadline());
  };
  const Phase phases[] = {
      {"the equal-cells check", false,
       [&](EngineFixture& f) { return Grid::cells_equal(old_grid, Grid(old_grid), &f.controller.deadline()); }},
      {"the used extent", false,
       [&](EngineFixture& f) {
         return engine::grid_extent::used_extent(old_grid, &f.controller.deadline()) ==
                engine::grid_extent::Extent{6000, 6};
       }},
      {"the preflight", false,
       [&](EngineFixture& f) {
         return std::holds_alternative<PreflightDecision::NearIdentical>(
             engine::preflight::preflight_decision_from_grids(old_grid, near, config, &f.controller.deadline())
                 .decision);
       }},
      {"a view's build", false,
       [&](EngineFixture& f) {
         const GridView v = GridView::from_grid_with_config(old_grid, config, &f.controller.deadline());
         std::size_t cells = 0;
         for (const RowView& row : v.rows) cells += row.size();
         return cells == old_grid.cell_count();
       }},
      {"the structure", false,
       [&](EngineFixture& f) {
         std::uint64_t spent = 0;
         const bool found =
             engine::structure::align_sheet(old_view, new_view, config, &f.controller.deadline(), &spent).has_value();
         return found || spent > 0;
       }},
      {"the rows' pairing", false,
       [&](EngineFixture& f) {
         engine::SheetBudget b = budget(f);
         return engine::row_pairing::pair_rows(old_view, new_view, s->cols, true, b).rows.equal > 0;
       }},
      {"the rectangle search", false,
       [&](EngineFixture& f) {
         engine::SheetBudget b = budget(f);
         engine::rect_sheets::Sheets sheets(old_view, new_view, &f.controller.deadline());
         return !engine::rect_finder::find_moved_rects(old_view, new_view, s->rows, s->cols, s->row_same, sheets, b)
                     .empty();
       }},
      {"a reading's count", false,
       [&](EngineFixture& f) {
         return engine::residual::report_size(old_view, new_view, config, *s, &f.controller.deadline()) == 2;
       }},
      {"the residual cells", true,
       [&](EngineFixture& f) {
         EmitContext ctx = f.ctx();
         SheetDiffState state{ctx, old_grid, new_grid, old_view, new_view};
         EXPECT_TRUE(engine::residual::diff_paired_residual(state, *s));
         return !f.sink.ops.empty();
       }},
      {"the positional cells", true,
       [&](EngineFixture& f) {
         EmitContext ctx = f.ctx();
         EXPECT_TRUE(engine::grid_primitives::diff_positional(ctx, old_grid, new_grid));
         return !f.sink.ops.empty();
       }},
      {"the changed rows alone", true,
       [&](EngineFixture& f) {
         EmitContext ctx = f.ctx();
         EXPECT_TRUE(engine::grid_primitives::diff_positional_rows(ctx, old_grid, near, Rows{2000}));
         return !f.sink.ops.empty();
       }},
      {"the search road", true,
       [&](EngineFixture& f) {
         EmitContext ctx = f.ctx();
         SheetDiffState state{ctx, old_grid, new_grid, old_view, new_view};
         EXPECT_TRUE(engine::search_road::diff_without_structure(state));
         return !f.sink.ops.empty();
       }},
  };
  for (const Phase& p : phases) {
    EngineFixture in_time(config, nullptr, &test_now);
    EXPECT_TRUE(p.answers(in_time)) << p.name;
    EXPECT_TRUE(in_time.warnings.empty()) << p.name;
    EngineFixture late(config, nullptr, &test_now);
    g_now += std::chrono::seconds(2);
    EXPECT_FALSE(p.answers(late)) << p.name;
    if (p.emits) {
      EXPECT_TRUE(late.sink.ops.empty()) << p.name;
      EXPECT_EQ(late.warnings, std::vector<std::string>{"timeout after 1 seconds; diff aborted early; results may be "
                                                        "incomplete"})
          << p.name;
    }
  }
}

}  // namespace
}  // namespace quorvane
