// The sheet diff on realistic table pairs with known truth: tables after the edits people make,
// and sheet shapes beyond one table (side-by-side tables, notes past a table, long sheets of few
// distinct rows, ...). Every report must rebuild NEW (no change is lost) under every preset, and
// add or remove no line that is blank on its side. Beyond that, a scorecard per kind of edit or
// shape and preset: the share of pairs whose structural operations are exactly those done, the
// share whose report is at most 1.5 times the ideal size, the median ratio of report size to ideal
// size, the moves onto their own place, and the worst pair. Edits composed in
// one save (shifts beside line edits, typing) are their own family, with the largest ratio and the
// count of reports ten times the ideal or more.
//
// QUORVANE_TABLE_PAIR_MISSES=n prints the first n misses of each scorecard line;
// QUORVANE_TABLE_PAIR_DUMP="<mode>:<seed>" prints one pair, its truth and each preset's report.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/src/engine/grid_diff.hpp"

#include "core/tests/support/composed_edits.hpp"
#include "core/tests/support/engine_fixture.hpp"
#include "core/tests/support/grid_changes.hpp"
#include "core/tests/support/rebuild.hpp"
#include "core/tests/support/sheet_shapes.hpp"
#include "core/tests/support/table_pairs.hpp"

namespace quorvane {
namespace {

using testing::SeededChoices;
using testing::ShapeCost;
using testing::SheetShape;
using testing::StructureCounts;
using testing::TableEdit;
using testing::TablePair;
using testing::TablePairMode;

// Pairs per mode: the scorecard's, and the generator's own checks'. Fewer under the sanitizers,
// which run about ten times slower.
// Sheet shapes of thousands of rows get a few pairs, those of tens of thousands one (none under
// the sanitizers).
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kPairsPerMode = 6;
constexpr std::uint64_t kCheckedPairsPerMode = 8;
constexpr std::array<std::uint64_t, 3> kShapePairs = {6, 1, 0};  // by ShapeCost
#else
constexpr std::uint64_t kPairsPerMode = 100;
constexpr std::uint64_t kCheckedPairsPerMode = 25;
constexpr std::array<std::uint64_t, 3> kShapePairs = {100, 8, 1};
#endif

// Where the engine is headed: at least this share of pairs with exactly the structural
// operations done, and at least that share of reports no larger than kTargetOpsPerIdeal times the
// ideal.
constexpr double kTargetShare = 0.95;
constexpr double kTargetOpsPerIdeal = 1.5;
// Composed edits are held to a higher share within the size target: each pair is a few edits, so
// a report far off is one edit misread.
constexpr double kComposedWithinShare = 0.97;
// A report this many times the ideal size or more is counted apart on the composed lines.
constexpr double kFarOffRatio = 10;

struct Preset {
  const char* name;
  DiffConfig config;
};

const std::array<Preset, 3> kPresets = {{
    {"fastest", DiffConfig::fastest()},
    {"balanced", DiffConfig::balanced()},
    {"most_precise", DiffConfig::most_precise()},
}};

TablePair pair_for(const TablePairMode& mode, std::uint64_t seed, StringPool& pool) {
  SeededChoices choices(seed);
  return testing::random_table_pair(choices, pool, mode);
}

std::string lines(const std::vector<std::string>& texts, std::size_t at_most) {
  std::string out;
  for (std::size_t i = 0; i < texts.size() && i < at_most; ++i) out += "    " + texts[i] + "\n";
  if (texts.size() > at_most) out += "    ... " + std::to_string(texts.size() - at_most) + " more\n";
  return out;
}

// ---- The generator keeps its promises ----

// What a single edit of each kind may leave as structure.
bool structure_fits(TableEdit edit, const StructureCounts& s) {
  const StructureCounts none;
  StructureCounts rest = s;
  switch (edit) {
    case TableEdit::RowInserted: rest.rows_added = 0; return s.rows_added >= 1 && s.rows_added <= 2 && rest == none;
    case TableEdit::RowDeleted:
      rest.rows_removed = 0;
      return s.rows_removed >= 1 && s.rows_removed <= 2 && rest == none;
    case TableEdit::RowsMoved:
    case TableEdit::RowsMovedWithEdit: return s == StructureCounts{.row_blocks_moved = 1};
    case TableEdit::ColumnInserted: return s == StructureCounts{.columns_added = 1};
    case TableEdit::ColumnDeleted: return s == StructureCounts{.columns_removed = 1};
    case TableEdit::ColumnMoved: return s == StructureCounts{.column_blocks_moved = 1};
    // Pasted beyond the table, the rectangle widens or lengthens the sheet: no lines are added.
    case TableEdit::RectMovedInside:
    case TableEdit::RectMovedRight:
    case TableEdit::RectMovedBelow: return s == StructureCounts{.rects_moved = 1};
    case TableEdit::DuplicateInsertedOrMoved:
      return s == StructureCounts{.rows_added = 1} || s == StructureCounts{.row_blocks_moved = 1};
    default: return s == none;
  }
}

TEST(TablePairs, TheTruthIsTheIdealReportAndRebuildsNew) {
  const std::vector<TablePairMode> modes = testing::table_pair_modes();
  for (const TablePairMode& mode : modes)
    for (std::uint64_t seed = 1; seed <= kCheckedPairsPerMode; ++seed) {
      StringPool pool;
      const TablePair pair = pair_for(mode, seed, pool);
      const std::vector<DiffOp> ideal = testing::truth_report(pair, pool.intern("Sheet1"));
      const std::string where = mode.name + ", seed " + std::to_string(seed) + ": " + pair.steps;
      EXPECT_EQ(testing::check_rebuild(pair.old_grid, pair.new_grid, ideal, &pool), "") << where;
      EXPECT_EQ(ideal.size(), pair.truth.ideal_ops()) << where;
      EXPECT_EQ(testing::structure_of(ideal), pair.truth.structure) << where;
      EXPECT_GT(pair.truth.ideal_ops(), 0u) << where << "\n" << testing::grid_text(pair.new_grid, pool);
      if (!mode.mixed && mode.edits.size() == 1) {
        EXPECT_TRUE(structure_fits(mode.edits[0], pair.truth.structure))
            << where << ": " << testing::structure_text(pair.truth.structure);
      }
      // The same seed gives the same pair.
      StringPool again;
      const TablePair twin = pair_for(mode, seed, again);
      EXPECT_EQ(twin.steps, pair.steps);
      EXPECT_EQ(testing::grid_text(twin.new_grid, again), testing::grid_text(pair.new_grid, pool)) << where;
    }
}

TEST(TablePairs, RowsMovingCarryTheirFormulasAlong) {
  // Own-row formulas render for the row they end up in, so inserting, deleting or moving rows
  // changes only formulas that read other rows: the SUMs of the total row (at most three) and the
  // running totals next to the gap or the moved block (at most three).
  for (const TableEdit edit : {TableEdit::RowInserted, TableEdit::RowDeleted, TableEdit::RowsMoved})
    for (std::uint64_t seed = 1; seed <= 2 * kCheckedPairsPerMode; ++seed) {
      StringPool pool;
      const TablePair pair = pair_for({"", {edit}, false}, seed, pool);
      EXPECT_LE(pair.truth.changed_cells, 6u)
          << table_edit_name(edit) << ", seed " << seed << ": " << pair.steps << "\nOLD:\n"
          << testing::grid_text(pair.old_grid, pool) << "NEW:\n"
          << testing::grid_text(pair.new_grid, pool);
    }
}

// ---- The sheet shapes' truth is what the edit did ----

// What each shape's truth holds: the structure done, and the changed cells it leaves.
bool shape_truth_fits(SheetShape shape, const testing::TableTruth& t) {
  const StructureCounts none, one_rect{.rects_moved = 1};
  const StructureCounts& s = t.structure;
  const std::uint64_t cells = t.changed_cells;
  switch (shape) {
    // Deleted cells are overwritten by the cells shifting up; nothing else changes.
    case SheetShape::SideTablesShiftedUp: return s == one_rect && cells == 0;
    // The typed entry fills the row of cells inserted: one cell per column of the table.
    case SheetShape::SideTablesShiftedDown: return s == one_rect && cells >= 3 && cells <= 4;
    // The inserted cells (2-9 rows of one column) left empty or typed.
    case SheetShape::SideTablesShiftedRight: return s == one_rect && (cells == 0 || (cells >= 2 && cells <= 9));
    case SheetShape::NoteTypedRight:
    case SheetShape::NoteTypedBelow: return s == none && cells >= 1 && cells <= 2;
    case SheetShape::RectCutRight:
    case SheetShape::SideBlockMovedLeft: return s == one_rect && cells == 0;
    case SheetShape::ValuesPastedOverFormulas: return s == none && cells >= 8;
    // References into another sheet stay as they were when a row is inserted here, and the cell
    // comparison reads them as relative like any other: each price formula below the new row
    // is an edited cell (the line totals and the absolute tax reference move alike).
    case SheetShape::CrossSheetRowInserted: return s == StructureCounts{.rows_added = 1} && cells == 0;
    case SheetShape::TemplateRowsTwoEdited: return s == none && cells == 2;
    case SheetShape::LogBlockMoved: return s == StructureCounts{.row_blocks_moved = 1} && cells == 0;
    // Two rectangles trading places on each of the 2,048 plan rows, or one cell of each.
    case SheetShape::AlternatingSwapped: return s == StructureCounts{.rects_moved = 2 * 2048} && cells == 0;
    case SheetShape::AlternatingNegated: return s == none && cells == 2048;
    case SheetShape::SurveyRowsInsertedDeleted:
      return s.rows_added >= 1 && s.rows_added <= 3 && s.rows_removed >= 1 && s.rows_removed <= 3 &&
             s.total() == s.rows_added + s.rows_removed && cells == 0;
    // A whole line typed past the table, however far: the empty lines between are no change.
    case SheetShape::LineTypedFarBelow:
      return (s == StructureCounts{.rows_added = 1} || s == StructureCounts{.columns_added = 1}) && cells == 0;
    case SheetShape::OneLineSheetEdited: return s == none && cells >= 1 && cells <= 3;
    case SheetShape::SparseColumnAppended: return s == StructureCounts{.columns_added = 1} && cells == 0;
    case SheetShape::BlockNudgedDown:
    case SheetShape::PastedFarRight: return s == one_rect && cells == 0;
    // The renamed header at least; each cell drawn again may come out as it was.
    case SheetShape::LowInformationRetyped: return s == none && cells >= 1;
    case SheetShape::BooleanRowDeleted: return s == StructureCounts{.rows_removed = 1} && cells == 2;
    case SheetShape::SideTablesLongShiftedDown: return s == one_rect && cells >= 3 && cells <= 4;
  }
  return false;
}

TablePair shape_pair(SheetShape shape, std::uint64_t seed, StringPool& pool) {
  SeededChoices choices(seed);
  return testing::random_shape_pair(choices, pool, shape);
}

TEST(SheetShapes, TheTruthIsTheEditAndRebuildsNew) {
  for (const testing::SheetShapeMode& mode : testing::sheet_shape_modes()) {
    const std::uint64_t pairs = std::min(kShapePairs[static_cast<std::size_t>(mode.cost)], kCheckedPairsPerMode);
    for (std::uint64_t seed = 1; seed <= pairs; ++seed) {
      StringPool pool;
      const TablePair pair = shape_pair(mode.shape, seed, pool);
      const std::vector<DiffOp> ideal = testing::truth_report(pair, pool.intern("Sheet1"));
      const std::string where = mode.name + ", seed " + std::to_string(seed) + ": " + pair.steps;
      EXPECT_EQ(testing::check_rebuild(pair.old_grid, pair.new_grid, ideal, &pool), "") << where;
      EXPECT_EQ(ideal.size(), pair.truth.ideal_ops()) << where;
      EXPECT_TRUE(shape_truth_fits(mode.shape, pair.truth))
          << where << ": " << testing::structure_text(pair.truth.structure) << " + " << pair.truth.changed_cells
          << " cells";
      StringPool again;
      EXPECT_EQ(shape_pair(mode.shape, seed, again).steps, pair.steps) << where;
    }
  }
}

// ---- The scorecard ----

// A line of the scorecard: a mode of either family and the pairs it is scored on.
struct ScoredMode {
  std::string name;
  std::uint64_t pairs = 0;
  bool mixed = false;     // several edits at once, held to the overall share only
  bool table = false;     // of the table family, which the overall shares sum
  bool composed = false;  // of the composed family
  std::function<TablePair(std::uint64_t seed, StringPool& pool)> make;
};

const std::vector<ScoredMode>& scored_modes() {
  static const std::vector<ScoredMode> modes = [] {
    std::vector<ScoredMode> out;
    for (const TablePairMode& mode : testing::table_pair_modes())
      out.push_back({mode.name, kPairsPerMode, mode.mixed, true, false,
                     [mode](std::uint64_t seed, StringPool& pool) { return pair_for(mode, seed, pool); }});
    for (const testing::SheetShapeMode& mode : testing::sheet_shape_modes())
      out.push_back(
          {mode.name, kShapePairs[static_cast<std::size_t>(mode.cost)], false, false, false,
           [shape = mode.shape](std::uint64_t seed, StringPool& pool) { return shape_pair(shape, seed, pool); }});
    for (const testing::ComposedMode& mode : testing::composed_modes())
      out.push_back({mode.name, kPairsPerMode, false, false, true, [mode](std::uint64_t seed, StringPool& pool) {
                       SeededChoices choices(seed);
                       return testing::random_composed_pair(choices, pool, mode);
                     }});
    return out;
  }();
  return modes;
}

// Modes that do not reach the targets yet on some preset: their shares are printed but not
// asserted. Take a mode off when it reaches both targets on every preset (the scorecard says so).
const std::vector<std::string_view> kModesStillBelowTarget = {
    "2-4 random edits",
};

bool still_below_target(std::string_view mode) {
  return std::find(kModesStillBelowTarget.begin(), kModesStillBelowTarget.end(), mode) != kModesStillBelowTarget.end();
}

struct PresetScore {
  std::uint32_t pairs = 0;
  std::uint32_t exact = 0;   // structural operations per kind as done
  std::uint32_t within = 0;  // at most kTargetOpsPerIdeal times the ideal size
  // Told otherwise than done, in fewer operations than any telling of the edits: not counted
  // exact, yet no longer than the edit (the rebuild check holds them to NEW like any other).
  std::uint32_t shorter = 0;
  std::vector<double> ratios;
  std::vector<std::string> faults;  // reports that do not rebuild NEW, or add or remove a blank line
  std::uint32_t onto_own = 0;       // moves whose source and destination start at one place
  std::vector<std::string> misses;  // reports off a target, in short
  // The pair furthest off: off the size target first, then off the structure, then by ratio.
  std::tuple<bool, bool, double> worst_key{false, false, -1.0};
  std::string worst = "-";
  // The largest ratio, as report size : ideal size, and the reports at kFarOffRatio or more.
  double largest_ratio = -1;
  std::string largest = "-";
  std::uint32_t far_off = 0;

  double share(std::uint32_t n) const { return pairs == 0 ? 1.0 : static_cast<double>(n) / pairs; }
  double median() const {
    if (ratios.empty()) return 0;
    std::vector<double> r = ratios;
    std::nth_element(r.begin(), r.begin() + r.size() / 2, r.end());
    return r[r.size() / 2];
  }
  bool on_target(double within_share) const { return share(exact) >= kTargetShare && share(within) >= within_share; }
};

struct ModeScore {
  std::string mode;
  bool mixed = false, table = false, composed = false;
  std::array<PresetScore, kPresets.size()> presets;
  double within_share() const { return composed ? kComposedWithinShare : kTargetShare; }
};

std::string report_summary(const std::vector<DiffOp>& ops) {
  const StructureCounts s = testing::structure_of(ops);
  return testing::structure_text(s) + " + " + std::to_string(ops.size() - s.total()) + " other";
}

std::string truth_summary(const testing::TableTruth& t) {
  std::string out = testing::structure_text(t.structure) + " + " + std::to_string(t.changed_cells) + " cells";
  for (const StructureCounts& other : t.other_tellings) out += " (or " + testing::structure_text(other) + ")";
  return out;
}

struct DiffRun {
  std::vector<DiffOp> ops;
  std::string fault;  // "" when the report rebuilds NEW
};

DiffRun run_diff(const TablePair& pair, StringPool& pool, const Preset& preset) {
  testing::EngineFixture f(preset.config);
  const auto result = engine::grid_diff::diff_grids(pool.intern("Sheet1"), pair.old_grid, pair.new_grid, f.config, pool,
                                                    f.sink, f.op_count, f.warnings, f.cache, f.controller);
  DiffRun run{std::move(f.sink.ops), ""};
  if (!result)
    run.fault = "diff failed: " + result.error().display();
  else if (!f.warnings.empty())
    run.fault = "warning: " + f.warnings.front();
  else
    run.fault = testing::check_rebuild(pair.old_grid, pair.new_grid, run.ops, &pool);
  return run;
}

// The lines a report adds or removes that hold no cell on their side: a blank line carries no
// change, and telling one added or removed says what never happened.
std::vector<std::string> blank_lines_told(const TablePair& pair, const std::vector<DiffOp>& ops) {
  std::vector<std::string> out;
  const auto filled = [](const Grid& g, bool rows) {
    std::vector<char> f(rows ? g.nrows : g.ncols, 0);
    g.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
      if (!cell.is_empty()) f[rows ? r : c] = 1;
    });
    return f;
  };
  std::vector<char> old_rows, new_rows, old_cols, new_cols;
  const auto blank = [&](std::vector<char>& cache, const Grid& g, bool rows, std::uint32_t i) {
    if (cache.empty()) cache = filled(g, rows);
    return i < cache.size() && !cache[i];
  };
  for (const DiffOp& op : ops) {
    bool told = false;
    if (const auto* e = std::get_if<DiffOp::RowAdded>(&op.payload))
      told = blank(new_rows, pair.new_grid, true, e->row_idx);
    if (const auto* e = std::get_if<DiffOp::RowRemoved>(&op.payload))
      told = blank(old_rows, pair.old_grid, true, e->row_idx);
    if (const auto* e = std::get_if<DiffOp::ColumnAdded>(&op.payload))
      told = blank(new_cols, pair.new_grid, false, e->col_idx);
    if (const auto* e = std::get_if<DiffOp::ColumnRemoved>(&op.payload))
      told = blank(old_cols, pair.old_grid, false, e->col_idx);
    if (told) out.push_back(testing::op_text(op));
  }
  return out;
}

// Moves whose source and destination start at one place.
std::uint32_t moves_onto_own_place(const std::vector<DiffOp>& ops) {
  std::uint32_t n = 0;
  for (const DiffOp& op : ops) {
    if (const auto* m = std::get_if<DiffOp::BlockMovedRows>(&op.payload)) n += m->src_start_row == m->dst_start_row;
    if (const auto* m = std::get_if<DiffOp::BlockMovedColumns>(&op.payload)) n += m->src_start_col == m->dst_start_col;
    if (const auto* m = std::get_if<DiffOp::BlockMovedRect>(&op.payload))
      n += m->src_start_row == m->dst_start_row && m->src_start_col == m->dst_start_col;
  }
  return n;
}

// Runs one pair through the sheet diff under one preset and scores it.
void score_pair(const TablePair& pair, StringPool& pool, const Preset& preset, const std::string& where,
                PresetScore& score) {
  const DiffRun run = run_diff(pair, pool, preset);
  const std::vector<DiffOp>& ops = run.ops;
  ++score.pairs;
  if (!run.fault.empty()) {
    score.faults.push_back(where + ": " + run.fault + "\n  steps: " + pair.steps + "\n  ops:\n" +
                           lines(testing::ops_text(ops), 30));
    return;
  }
  if (const std::vector<std::string> blank = blank_lines_told(pair, ops); !blank.empty())
    score.faults.push_back(where + ": blank lines added or removed\n  steps: " + pair.steps + "\n  ops:\n" +
                           lines(blank, 10));
  score.onto_own += moves_onto_own_place(ops);
  const std::uint64_t ideal = pair.truth.ideal_ops();
  const bool exact = pair.truth.told_as_made(testing::structure_of(ops));
  const bool within = static_cast<double>(ops.size()) <= kTargetOpsPerIdeal * static_cast<double>(ideal);
  const double ratio = static_cast<double>(ops.size()) / static_cast<double>(std::max<std::uint64_t>(ideal, 1));
  score.exact += exact;
  score.within += within;
  score.ratios.push_back(ratio);
  score.far_off += ratio >= kFarOffRatio;
  score.shorter += !exact && ops.size() < ideal;
  if (ratio > score.largest_ratio) {
    score.largest_ratio = ratio;
    score.largest = std::to_string(ops.size()) + ":" + std::to_string(ideal);
  }
  const std::tuple<bool, bool, double> key{!within, !exact, ratio};
  if (key > score.worst_key) {
    score.worst_key = key;
    char buf[32];
    std::snprintf(buf, sizeof buf, " %.2fx%s", ratio, exact ? "" : " !s");
    score.worst = where + buf;
  }
  if (!exact || !within)
    score.misses.push_back(where + ": " + pair.steps + "\n    truth: " + truth_summary(pair.truth) + "; report (" +
                           std::to_string(ops.size()) + " ops): " + report_summary(ops) + "\n" +
                           lines(testing::ops_text(ops), 8));
}

const std::vector<ModeScore>& scorecard() {
  static const std::vector<ModeScore> card = [] {
    std::vector<ModeScore> out;
    for (const ScoredMode& mode : scored_modes()) {
      if (mode.pairs == 0) continue;
      ModeScore& m = out.emplace_back();
      m.mode = mode.name;
      m.mixed = mode.mixed;
      m.table = mode.table;
      m.composed = mode.composed;
      for (std::uint64_t seed = 1; seed <= mode.pairs; ++seed) {
        StringPool pool;
        const TablePair pair = mode.make(seed, pool);
        for (std::size_t p = 0; p < kPresets.size(); ++p)
          score_pair(pair, pool, kPresets[p], "seed " + std::to_string(seed), m.presets[p]);
      }
    }
    return out;
  }();
  return card;
}

// Printed with every run. The worst pair's ratio is marked "!s" when its structure is off; the
// lines of modes listed as below target say whether they reach both targets.
void print_scorecard(const std::vector<ModeScore>& card) {
  const char* env = std::getenv("QUORVANE_TABLE_PAIR_MISSES");
  const std::size_t misses = env != nullptr ? std::strtoul(env, nullptr, 10) : 0;
  std::printf("%-30s %-13s %6s %7s %7s %7s %5s  %s\n", "table pairs", "preset", "pairs", "exact", "<=1.5x", "median",
              "own", "worst");
  bool composed_header = false;
  for (const ModeScore& m : card)
    for (std::size_t p = 0; p < kPresets.size(); ++p) {
      const PresetScore& s = m.presets[p];
      const bool listed = still_below_target(m.mode);
      const char* mark = listed ? (s.on_target(m.within_share()) ? "  [on target here]" : "  [below target]") : "";
      if (!m.composed) {
        std::printf("%-30s %-13s %6u %6.0f%% %6.0f%% %7.2f %5u  %s%s\n", m.mode.c_str(), kPresets[p].name, s.pairs,
                    100 * s.share(s.exact), 100 * s.share(s.within), s.median(), s.onto_own, s.worst.c_str(), mark);
      } else {
        if (!composed_header)
          std::printf("\n%-41s %-13s %6s %7s %7s %7s %11s %5s %7s %5s  %s\n", "composed edits", "preset", "pairs",
                      "exact", "<=1.5x", "median", "largest", ">=10x", "shorter", "own", "worst");
        composed_header = true;
        std::printf("%-41s %-13s %6u %6.0f%% %6.0f%% %7.2f %11s %5u %7u %5u  %s%s\n", m.mode.c_str(), kPresets[p].name,
                    s.pairs, 100 * s.share(s.exact), 100 * s.share(s.within), s.median(), s.largest.c_str(), s.far_off,
                    s.shorter, s.onto_own, s.worst.c_str(), mark);
      }
      if (misses > 0) std::printf("%s", lines(s.misses, misses).c_str());
    }
  std::fflush(stdout);
}

TEST(TablePairs, EveryReportRebuildsNewUnderEveryPreset) {
  const std::vector<ModeScore>& card = scorecard();
  print_scorecard(card);
  for (const ModeScore& m : card)
    for (std::size_t p = 0; p < kPresets.size(); ++p)
      for (const std::string& fault : m.presets[p].faults)
        ADD_FAILURE() << m.mode << ", " << kPresets[p].name << ", " << fault;
}

// Every edit made alone and every sheet shape is reported as it was made, on every preset; over
// all table pairs (several edits of different kinds at once among them) at least kTargetShare of
// reports carry exactly the structure done and stay within kTargetOpsPerIdeal of the ideal size.
// Several edits at once may take another description of equal worth (a duplicated row and a
// deleted neighbour are an edited row too), so that mode is held to the overall share only.
// Composed edits are held mode by mode, within the size target for kComposedWithinShare of pairs,
// and all together to both shares.
TEST(TablePairs, EveryPresetReachesTheTargets) {
  // A share means little over the few pairs a sanitizer build runs.
  if (kPairsPerMode < 50) GTEST_SKIP() << "too few pairs per mode to judge shares";
  const std::vector<ModeScore>& card = scorecard();
  for (std::size_t p = 0; p < kPresets.size(); ++p) {
    std::uint64_t pairs = 0, exact = 0, within = 0;
    std::uint64_t composed_pairs = 0, composed_exact = 0, composed_within = 0;
    for (const ModeScore& m : card) {
      const PresetScore& s = m.presets[p];
      if (m.table) {
        pairs += s.pairs;
        exact += s.exact;
        within += s.within;
      }
      if (m.composed) {
        composed_pairs += s.pairs;
        composed_exact += s.exact;
        composed_within += s.within;
      }
      if (m.mixed) continue;
      // A mode still short of the structure target holds the size target all the same.
      if (!still_below_target(m.mode)) {
        EXPECT_GE(s.share(s.exact), kTargetShare) << m.mode << ", " << kPresets[p].name << "\n" << lines(s.misses, 3);
      }
      EXPECT_GE(s.share(s.within), m.within_share()) << m.mode << ", " << kPresets[p].name << "\n"
                                                     << lines(s.misses, 3);
    }
    EXPECT_GE(static_cast<double>(exact) / static_cast<double>(pairs), kTargetShare) << kPresets[p].name;
    EXPECT_GE(static_cast<double>(within) / static_cast<double>(pairs), kTargetShare) << kPresets[p].name;
    if (composed_pairs > 0) {
      EXPECT_GE(static_cast<double>(composed_exact) / static_cast<double>(composed_pairs), kTargetShare)
          << "composed edits, " << kPresets[p].name;
      EXPECT_GE(static_cast<double>(composed_within) / static_cast<double>(composed_pairs), kComposedWithinShare)
          << "composed edits, " << kPresets[p].name;
    }
  }
}

// QUORVANE_TABLE_PAIR_DUMP="<mode>:<seed>" (a scorecard mode's name): the pair's steps, its
// grids when small, the ideal report and each preset's report in full.
TEST(TablePairs, DumpsOneNamedPair) {
  const char* env = std::getenv("QUORVANE_TABLE_PAIR_DUMP");
  if (env == nullptr) GTEST_SKIP() << "set QUORVANE_TABLE_PAIR_DUMP=\"<mode>:<seed>\" to print one pair";
  const std::string_view wanted(env);
  const std::size_t colon = wanted.rfind(':');
  ASSERT_NE(colon, std::string_view::npos) << "expected <mode>:<seed>, got " << wanted;
  const std::string name(wanted.substr(0, colon));
  const std::uint64_t seed = std::strtoull(std::string(wanted.substr(colon + 1)).c_str(), nullptr, 10);
  const auto mode =
      std::find_if(scored_modes().begin(), scored_modes().end(), [&](const ScoredMode& m) { return m.name == name; });
  ASSERT_NE(mode, scored_modes().end()) << "no mode named \"" << name << "\"";
  StringPool pool;
  const TablePair pair = mode->make(seed, pool);
  std::printf("%s, seed %llu: %s\nOLD %ux%u, NEW %ux%u\n", name.c_str(), static_cast<unsigned long long>(seed),
              pair.steps.c_str(), pair.old_grid.nrows, pair.old_grid.ncols, pair.new_grid.nrows, pair.new_grid.ncols);
  if (pair.old_grid.nrows <= 120 && pair.new_grid.nrows <= 120)
    std::printf("OLD:\n%sNEW:\n%s", testing::grid_text(pair.old_grid, pool).c_str(),
                testing::grid_text(pair.new_grid, pool).c_str());
  std::printf("truth (%llu ops): %s\n%s", static_cast<unsigned long long>(pair.truth.ideal_ops()),
              truth_summary(pair.truth).c_str(),
              lines(testing::ops_text(testing::truth_report(pair, pool.intern("Sheet1"))), 200).c_str());
  for (const Preset& preset : kPresets) {
    const DiffRun run = run_diff(pair, pool, preset);
    std::printf("%s (%zu ops): %s%s\n%s", preset.name, run.ops.size(), report_summary(run.ops).c_str(),
                run.fault.empty() ? "" : ("; DOES NOT REBUILD: " + run.fault).c_str(),
                lines(testing::ops_text(run.ops), 200).c_str());
  }
  std::fflush(stdout);
}

}  // namespace
}  // namespace quorvane
