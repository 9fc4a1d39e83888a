// The composing generator keeps its promises: its truth is the ideal report and rebuilds NEW, a
// shift alone is one rectangle, and edits that meet are told in the fewest operations (the
// rectangles a row or a column cuts a shift into, a shift undone by a deleted row, a line edit
// told as its cells shifting where the two cancel, cells left on a line the sheet shrank by).
#include "core/tests/support/composed_edits.hpp"

#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/tests/support/edited_sheet.hpp"
#include "core/tests/support/rebuild.hpp"
#include "core/tests/support/strings.hpp"

namespace quorvane {
namespace {

using testing::ComposedEdit;
using testing::ComposedMode;
using testing::EditedSheet;
using testing::MovedRect;
using testing::SeededChoices;
using testing::StructureCounts;
using testing::TablePair;

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer each mode checks seeds 1 to 8 instead of 1 to 25. The single-shift test
// below checks twice as many seeds per mode.
constexpr std::uint64_t kCheckedPairsPerMode = 8;
#else
constexpr std::uint64_t kCheckedPairsPerMode = 25;
#endif

// The generator draws every choice from a SeededChoices made from the seed, so one mode and seed
// always yield the same steps and grids. The twin check in the first test relies on this. The pool
// receives the strings the grids intern.
TablePair composed_pair(const ComposedMode& mode, std::uint64_t seed, StringPool& pool) {
  SeededChoices choices(seed);
  return testing::random_composed_pair(choices, pool, mode);
}

// Builds the failure note: mode, seed, the generator's step log, and the truth's structure and
// changed-cell count. With these a failing pair can be regenerated and its expected report read
// off directly.
std::string where(const std::string& mode, std::uint64_t seed, const TablePair& pair) {
  return testing::cat({mode, ", seed ", std::to_string(seed), ": ", pair.steps,
                       "\n  truth: ", testing::structure_text(pair.truth.structure), " + ",
                       std::to_string(pair.truth.changed_cells), " cells"});
}

// For every mode and seed, the report built from the generator's truth must turn OLD into NEW. Its
// size and structure must also match what the truth claims.
TEST(ComposedEdits, TheTruthIsTheIdealReportAndRebuildsNew) {
  for (const ComposedMode& mode : testing::composed_modes())
    for (std::uint64_t seed = 1; seed <= kCheckedPairsPerMode; ++seed) {
      // A fresh pool per seed keeps interned ids of one pair from leaking into the next.
      StringPool pool;
      const TablePair pair = composed_pair(mode, seed, pool);
      // The truth report is built against a sheet named Sheet1, interned in the same pool as the
      // grids.
      const std::vector<DiffOp> ideal = testing::truth_report(pair, pool.intern("Sheet1"));
      const std::string at = where(mode.name, seed, pair);
      // check_rebuild yields an empty string when applying the ops to OLD reproduces NEW, and
      // otherwise text describing the mismatch.
      EXPECT_EQ(testing::check_rebuild(pair.old_grid, pair.new_grid, ideal, &pool), "") << at;
      EXPECT_EQ(ideal.size(), pair.truth.ideal_ops()) << at;
      EXPECT_EQ(testing::structure_of(ideal), pair.truth.structure) << at;
      // Every edit of the mode found a spot; those of a composition each left a trace.
      EXPECT_GT(pair.truth.ideal_ops(), 0u) << at;
      // Each edit of the mode must appear in the step log as its name followed by a colon. This
      // shows it was actually applied rather than skipped for lack of room.
      for (const ComposedEdit e : mode.edits)
        EXPECT_NE(pair.steps.find(std::string(testing::composed_edit_name(e)) + ":"), std::string::npos) << at;
      // A second pool makes interned ids independent, so the grids are compared as text rather
      // than by id.
      StringPool again;
      const TablePair twin = composed_pair(mode, seed, again);
      EXPECT_EQ(twin.steps, pair.steps);
      EXPECT_EQ(testing::grid_text(twin.new_grid, again), testing::grid_text(pair.new_grid, pool)) << at;
    }
}

// Alone, cells inserted or deleted with a shift are one rectangle moved by whole lines. Cells
// inserted blank change nothing, typed ones are edits; deleted cells are overwritten by those
// shifting in, but where fewer lines follow than were deleted the rest is left empty: edits too.
TEST(ComposedEdits, AShiftAloneIsOneRectangle) {
  for (const ComposedMode& mode : testing::composed_modes()) {
    // Only fixed single-edit modes are checked here; random and composed modes are skipped.
    if (mode.random || mode.edits.size() != 1) continue;
    // Every single edit other than a shift up or left counts as an insertion; the two excluded
    // ones delete cells.
    const bool inserts = mode.edits[0] != ComposedEdit::ShiftUp && mode.edits[0] != ComposedEdit::ShiftLeft;
    for (std::uint64_t seed = 1; seed <= 2 * kCheckedPairsPerMode; ++seed) {
      StringPool pool;
      const TablePair pair = composed_pair(mode, seed, pool);
      const std::string at = where(mode.name, seed, pair);
      EXPECT_EQ(pair.truth.structure, StructureCounts{.rects_moved = 1}) << at;
      // Blank inserted cells must leave nothing changed. Typed inserts and deletions may leave
      // edits, but at most 27.
      if (inserts && pair.steps.find(", typed") == std::string::npos)
        EXPECT_EQ(pair.truth.changed_cells, 0u) << at;
      else
        EXPECT_LE(pair.truth.changed_cells, 3u * 9u) << at;
    }
  }
}

// A 10 x 4 sheet of distinct numbers, edited by hand.
struct HandCase {
  const char* name;
  // Runs before freeze, so its cells are part of OLD.
  std::function<void(EditedSheet&)> base_extra;  // more cells of OLD
  // Runs after freeze, so only NEW sees these edits.
  std::function<void(EditedSheet&)> edits;
  StructureCounts structure;
  std::uint64_t changed_cells;
  // Each rectangle lists source row, source column, rows, columns, destination row and destination
  // column, in that order (see the comparison below). An empty list skips the check.
  std::vector<MovedRect> rects = {};  // checked when given
};

TEST(ComposedEdits, EditsThatMeetAreToldInTheFewestOperations) {
  // Adds nothing to OLD.
  const auto none = [](EditedSheet&) {};
  // Extends column 3 to rows 10 and 11, so that column runs two rows past the others. The
  // last-rows cases need this to tell a shrinking sheet from removed rows.
  const auto longer_last_column = [](EditedSheet& s) {
    s.number(10, 3, 1001);
    s.number(11, 3, 1002);
  };
  const std::vector<HandCase> cases = {
      {"a shift down crossing an inserted row: the rows above and below it, the typed cells of the row "
       "pushed down into the shift",
       none,
       [](EditedSheet& s) {
         s.insert_rows(6, 1);
         for (std::uint32_t c = 0; c < 4; ++c) s.number(6, c, 500 + c);
         s.insert_cells_down(3, 1, 2, 1);
       },
       {.rows_added = 1, .rects_moved = 2},
       2,
       {{3, 1, 2, 2, 4, 1}, {6, 1, 4, 2, 8, 1}}},
      {"a row deleted, then cells inserted back below it: the removed row and the cells that shifted back",
       none,
       [](EditedSheet& s) {
         s.delete_rows(5, 1);
         s.insert_cells_down(5, 1, 2, 1);
       },
       {.rows_removed = 1, .rects_moved = 1},
       0,
       {{6, 1, 4, 2, 6, 1}}},
      {"a row deleted below a shift is told as its cells deleted: in the shifted columns the two cancel, "
       "the others shift up",
       none,
       [](EditedSheet& s) {
         s.insert_cells_down(2, 1, 2, 1);
         s.delete_rows(6, 1);
       },
       {.rects_moved = 3},
       0,
       {{7, 0, 3, 1, 6, 0}, {7, 3, 3, 1, 6, 3}, {2, 1, 3, 2, 3, 1}}},
      {"a column inserted inside the shifted columns cuts the shift in two",
       none,
       [](EditedSheet& s) {
         s.insert_cells_down(3, 0, 3, 1);
         s.insert_columns(1, 1);
         for (std::uint32_t r = 0; r < 10; ++r) s.number(r, 1, 700 + r);
       },
       {.columns_added = 1, .rects_moved = 2},
       0},
      {"cells deleted and inserted again in place: the emptied cells are edits, nothing moved",
       none,
       [](EditedSheet& s) {
         s.delete_cells_up(4, 1, 2, 1);
         s.insert_cells_down(4, 1, 2, 1);
       },
       {},
       2},
      {"a column of one value shifted down is still the rectangle, fewer than the two edits it saves",
       [](EditedSheet& s) {
         for (std::uint32_t r = 0; r < 10; ++r) s.text(r, 3, "Yes");
       },
       [](EditedSheet& s) { s.insert_cells_down(1, 3, 1, 1); },
       {.rects_moved = 1},
       0},
      {"the rectangle of a shift ends at the last filled cells, not at the sheet's end",
       [](EditedSheet& s) { s.text(12, 0, "note"); },
       [](EditedSheet& s) { s.insert_cells_down(3, 1, 2, 1); },
       {.rects_moved = 1},
       0,
       {{3, 1, 7, 2, 4, 1}}},
      {"cells shifted up off the sheet's last rows: the sheet shrinks, nothing removed",
       longer_last_column,
       [](EditedSheet& s) { s.delete_cells_up(5, 3, 1, 2); },
       {.rects_moved = 1},
       0,
       {{7, 3, 5, 1, 5, 3}}},
      {"cells deleted off the sheet's last rows with nothing below: the rows are removed",
       longer_last_column,
       [](EditedSheet& s) { s.delete_cells_up(10, 3, 1, 2); },
       {.rows_removed = 2},
       0},
      {"a cell typed over a shifted one is the rectangle and an edit",
       none,
       [](EditedSheet& s) {
         s.insert_cells_down(2, 1, 1, 1);
         s.number(6, 1, 999);
       },
       {.rects_moved = 1},
       1},
      {"a column deleted across cells shifted right is told as its cells deleted: the shifted rows are back "
       "in place but for the inserted cells, the others shift left",
       none,
       [](EditedSheet& s) {
         s.insert_cells_right(2, 3, 1, 1);
         s.delete_columns(2, 1);
       },
       {.rects_moved = 2},
       3},
      {"cells inserted typed beside a column deleted afterwards are a row inserted",
       none,
       [](EditedSheet& s) {
         s.insert_cells_down(3, 1, 3, 1);
         for (std::uint32_t c = 1; c < 4; ++c) s.number(3, c, 600 + c);
         s.delete_columns(0, 1);
       },
       {.rows_added = 1, .columns_removed = 1},
       0},
      {"an area of empty cells cut and pasted moves nothing",
       [](EditedSheet& s) { s.text(14, 5, "note"); },
       [](EditedSheet& s) {
         s.cut_paste({11, 1}, 2, 2, {11, 3});
         s.number(0, 0, 4242);
       },
       {},
       1},
  };
  // Every case starts from the same 10 x 4 grid holding 10r + c + 1, so row 2, column 3 holds 24
  // and every cell is distinct. base_extra is added, the grid is frozen as OLD, the edits are
  // applied, and finish names the pair.
  for (const HandCase& c : cases) {
    StringPool pool;
    EditedSheet sheet(pool);
    for (std::uint32_t r = 0; r < 10; ++r)
      for (std::uint32_t col = 0; col < 4; ++col) sheet.number(r, col, 10.0 * r + col + 1);
    c.base_extra(sheet);
    sheet.freeze();
    c.edits(sheet);
    const TablePair pair = sheet.finish(c.name);
    const std::vector<DiffOp> ideal = testing::truth_report(pair, pool.intern("Sheet1"));
    EXPECT_EQ(testing::check_rebuild(pair.old_grid, pair.new_grid, ideal, &pool), "") << c.name;
    EXPECT_EQ(pair.truth.structure, c.structure) << c.name << ": " << testing::structure_text(pair.truth.structure);
    EXPECT_EQ(pair.truth.changed_cells, c.changed_cells) << c.name;
    // Cases without rectangles check only structure and changed-cell counts.
    if (c.rects.empty()) continue;
    // Rectangles are compared in order, so the truth's order is part of what is tested.
    ASSERT_EQ(pair.truth.moved_rects.size(), c.rects.size()) << c.name;
    for (std::size_t k = 0; k < c.rects.size(); ++k) {
      const MovedRect& got = pair.truth.moved_rects[k];
      const MovedRect& want = c.rects[k];
      // The six fields are compared as arrays so a failure prints all of them together.
      EXPECT_EQ((std::array{got.src_row, got.src_col, got.rows, got.cols, got.dst_row, got.dst_col}),
                (std::array{want.src_row, want.src_col, want.rows, want.cols, want.dst_row, want.dst_col}))
          << c.name << ", rectangle " << k;
    }
  }
}

}  // namespace
}  // namespace quorvane
