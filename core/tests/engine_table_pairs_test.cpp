// The sheet diff on realistic table pairs with known truth. Every report must rebuild NEW (no
// change is lost) under every preset. Beyond that, a scorecard per kind of edit and preset: the
// share of pairs whose structural operations are exactly those done, the share whose report is
// at most 1.5 times the ideal size, and the median ratio of report size to ideal size.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/src/engine/grid_diff.hpp"

#include "core/tests/support/engine_fixture.hpp"
#include "core/tests/support/grid_changes.hpp"
#include "core/tests/support/rebuild.hpp"
#include "core/tests/support/table_pairs.hpp"

namespace quorvane {
namespace {

using testing::SeededChoices;
using testing::StructureCounts;
using testing::TableEdit;
using testing::TablePair;
using testing::TablePairMode;

// Pairs per mode: the scorecard's, and the generator's own checks'. Fewer under the sanitizers,
// which run about ten times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kPairsPerMode = 6;
constexpr std::uint64_t kCheckedPairsPerMode = 8;
#else
constexpr std::uint64_t kPairsPerMode = 100;
constexpr std::uint64_t kCheckedPairsPerMode = 25;
#endif

// Where the engine is headed: at least this share of pairs with exactly the structural
// operations done, and at least that share of reports no larger than kTargetOpsPerIdeal times the
// ideal.
constexpr double kTargetShare = 0.95;
constexpr double kTargetOpsPerIdeal = 1.5;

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
      EXPECT_EQ(testing::check_rebuild(pair.old_grid, pair.new_grid, ideal), "") << where;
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

// ---- The scorecard ----

struct PresetScore {
  std::uint32_t pairs = 0;
  std::uint32_t exact = 0;   // structural operations per kind as done
  std::uint32_t within = 0;  // at most kTargetOpsPerIdeal times the ideal size
  std::vector<double> ratios;
  std::vector<std::string> faults;  // reports that do not rebuild NEW
  std::vector<std::string> misses;  // reports off a target, in short

  double share(std::uint32_t n) const { return pairs == 0 ? 1.0 : static_cast<double>(n) / pairs; }
  double median() const {
    if (ratios.empty()) return 0;
    std::vector<double> r = ratios;
    std::nth_element(r.begin(), r.begin() + r.size() / 2, r.end());
    return r[r.size() / 2];
  }
};

struct ModeScore {
  std::string mode;
  std::array<PresetScore, kPresets.size()> presets;
};

std::string report_summary(const std::vector<DiffOp>& ops) {
  const StructureCounts s = testing::structure_of(ops);
  return testing::structure_text(s) + " + " + std::to_string(ops.size() - s.total()) + " other";
}

// Runs one pair through the sheet diff under one preset and scores it.
void score_pair(const TablePair& pair, StringPool& pool, const Preset& preset, const std::string& where,
                PresetScore& score) {
  testing::EngineFixture f(preset.config);
  const auto result = engine::grid_diff::diff_grids(pool.intern("Sheet1"), pair.old_grid, pair.new_grid, f.config, pool,
                                                    f.sink, f.op_count, f.warnings, f.cache, f.controller);
  const std::vector<DiffOp>& ops = f.sink.ops;
  ++score.pairs;
  std::string fault;
  if (!result)
    fault = "diff failed: " + result.error().display();
  else if (!f.warnings.empty())
    fault = "warning: " + f.warnings.front();
  else
    fault = testing::check_rebuild(pair.old_grid, pair.new_grid, ops);
  if (!fault.empty()) {
    score.faults.push_back(where + ": " + fault + "\n  steps: " + pair.steps + "\n  ops:\n" +
                           lines(testing::ops_text(ops), 30));
    return;
  }
  const std::uint64_t ideal = pair.truth.ideal_ops();
  const bool exact = testing::structure_of(ops) == pair.truth.structure;
  const bool within = static_cast<double>(ops.size()) <= kTargetOpsPerIdeal * static_cast<double>(ideal);
  score.exact += exact;
  score.within += within;
  score.ratios.push_back(static_cast<double>(ops.size()) / static_cast<double>(std::max<std::uint64_t>(ideal, 1)));
  if (!exact || !within)
    score.misses.push_back(where + ": " + pair.steps + "\n    truth: " + testing::structure_text(pair.truth.structure) +
                           " + " + std::to_string(pair.truth.changed_cells) + " cells; report (" +
                           std::to_string(ops.size()) + " ops): " + report_summary(ops) + "\n" +
                           lines(testing::ops_text(ops), 8));
}

const std::vector<ModeScore>& scorecard() {
  static const std::vector<ModeScore> card = [] {
    std::vector<ModeScore> out;
    for (const TablePairMode& mode : testing::table_pair_modes()) {
      ModeScore& m = out.emplace_back();
      m.mode = mode.name;
      for (std::uint64_t seed = 1; seed <= kPairsPerMode; ++seed) {
        StringPool pool;
        const TablePair pair = pair_for(mode, seed, pool);
        for (std::size_t p = 0; p < kPresets.size(); ++p)
          score_pair(pair, pool, kPresets[p], "seed " + std::to_string(seed), m.presets[p]);
      }
    }
    return out;
  }();
  return card;
}

// Printed with every run; QUORVANE_TABLE_PAIR_MISSES=n adds the first n misses of each line.
void print_scorecard(const std::vector<ModeScore>& card) {
  const char* env = std::getenv("QUORVANE_TABLE_PAIR_MISSES");
  const std::size_t misses = env != nullptr ? std::strtoul(env, nullptr, 10) : 0;
  std::printf("%-30s %-13s %6s %7s %7s %7s\n", "table pairs", "preset", "pairs", "exact", "<=1.5x", "median");
  for (const ModeScore& m : card)
    for (std::size_t p = 0; p < kPresets.size(); ++p) {
      const PresetScore& s = m.presets[p];
      std::printf("%-30s %-13s %6u %6.0f%% %6.0f%% %7.2f\n", m.mode.c_str(), kPresets[p].name, s.pairs,
                  100 * s.share(s.exact), 100 * s.share(s.within), s.median());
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

// Every edit made alone is reported as it was made, on every preset; over all pairs (several
// edits of different kinds at once among them) at least kTargetShare of reports carry exactly the
// structure done and stay within kTargetOpsPerIdeal of the ideal size. Several edits at once may
// take another description of equal worth (a duplicated row and a deleted neighbour are an edited
// row too), so that mode is held to the overall share only.
TEST(TablePairs, EveryPresetReachesTheTargets) {
  // A share means little over the few pairs a sanitizer build runs.
  if (kPairsPerMode < 50) GTEST_SKIP() << "too few pairs per mode to judge shares";
  for (std::size_t p = 0; p < kPresets.size(); ++p) {
    std::uint64_t pairs = 0, exact = 0, within = 0;
    for (const ModeScore& m : scorecard()) {
      const PresetScore& s = m.presets[p];
      pairs += s.pairs;
      exact += s.exact;
      within += s.within;
      if (m.mode == "mixed") continue;
      EXPECT_GE(s.share(s.exact), kTargetShare) << m.mode << ", " << kPresets[p].name << "\n" << lines(s.misses, 3);
      EXPECT_GE(s.share(s.within), kTargetShare) << m.mode << ", " << kPresets[p].name << "\n" << lines(s.misses, 3);
    }
    EXPECT_GE(static_cast<double>(exact) / static_cast<double>(pairs), kTargetShare) << kPresets[p].name;
    EXPECT_GE(static_cast<double>(within) / static_cast<double>(pairs), kTargetShare) << kPresets[p].name;
  }
}

}  // namespace
}  // namespace quorvane
