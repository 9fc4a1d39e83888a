#include "core/src/engine/pasted_over.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/src/engine/axis_pairing.hpp"

#include "core/tests/support/rows_diff.hpp"

namespace quorvane {
namespace {

using testing::grid_of_rows;
using testing::Rows;

// Twelve rows of five distinct numbers, numbered in column A.
Rows numbers() {
  Rows t;
  for (int r = 1; r <= 12; ++r) {
    t.push_back({std::to_string(r)});
    for (int c = 1; c < 5; ++c) t.back().push_back(std::to_string(r * 100 + c));
  }
  return t;
}

struct Sheets {
  StringPool pool;
  Grid old_grid, new_grid;
  GridView old_view, new_view;
  Sheets(const Rows& a, const Rows& b)
      : old_grid(grid_of_rows(pool, a)),
        new_grid(grid_of_rows(pool, b)),
        old_view(GridView::from_grid_with_config(old_grid, DiffConfig::balanced())),
        new_view(GridView::from_grid_with_config(new_grid, DiffConfig::balanced())) {}
};

// Every line in place, with one rectangle moved.
SheetStructure in_place(const Sheets& s, RectBlockMove r) {
  SheetStructure out;
  out.rows = engine::axis_pairing::by_position(s.old_view.rows.size(), s.new_view.rows.size());
  out.cols = engine::axis_pairing::by_position(s.old_view.col_meta.size(), s.new_view.col_meta.size());
  out.rects = {r};
  return out;
}

WorkBudget plenty() { return WorkBudget(std::uint64_t{1} << 30, nullptr); }

// Row 3 deleted and a blank row inserted at 9: told as rows 4-9 moved up over row 3, row 3 is
// pasted over whole and its values are lost; the reading that removes it loses none. A row whose
// values NEW holds elsewhere (row 3 copied into row 12 as well) is not lost.
TEST(PastedOver, ALineDeletedUnderRowsMovedUpOverIt) {
  Rows moved = numbers();
  moved.erase(moved.begin() + 2);
  moved.insert(moved.begin() + 8, std::vector<std::string>{});
  const Sheets s(numbers(), moved);
  const SheetStructure over = in_place(s, {3, 6, 0, 5, 2, 0, std::nullopt});
  WorkBudget work = plenty();
  const engine::pasted_over::Lines lost = engine::pasted_over::lines_lost(over, s.old_view, s.new_view, work);
  EXPECT_EQ(lost.rows, std::vector<std::uint32_t>{2});
  EXPECT_TRUE(lost.cols.empty());
  EXPECT_TRUE(engine::pasted_over::loses_values(over, s.old_view, s.new_view, work));

  SheetStructure removed;
  removed.rows = engine::axis_pairing::empty_pairing(12, 12);
  for (std::uint32_t o = 0, n = 0; o < 12; ++o) {
    if (o == 2) continue;
    if (n == 8) ++n;
    engine::axis_pairing::link(removed.rows, o, n++);
  }
  removed.cols = engine::axis_pairing::by_position(5, 5);
  EXPECT_TRUE(engine::pasted_over::removes(removed, lost));
  EXPECT_FALSE(engine::pasted_over::removes(over, lost));
  EXPECT_FALSE(engine::pasted_over::loses_values(removed, s.old_view, s.new_view, work));

  Rows kept = moved;
  kept.push_back(numbers()[2]);
  const Sheets t(numbers(), kept);
  EXPECT_TRUE(engine::pasted_over::lines_lost(in_place(t, {3, 6, 0, 5, 2, 0, std::nullopt}), t.old_view, t.new_view,
                                              work)
                  .empty());
}

// Column C deleted and a blank column inserted at B: told as column B moved right over C, column
// C is lost. A rectangle pasted over part of a column loses cells but no line.
TEST(PastedOver, AColumnDeletedUnderAColumnMovedOverIt) {
  Rows shifted = numbers();
  for (auto& row : shifted) {
    row.erase(row.begin() + 2);
    row.insert(row.begin() + 1, "");
  }
  const Sheets s(numbers(), shifted);
  WorkBudget work = plenty();
  const engine::pasted_over::Lines lost =
      engine::pasted_over::lines_lost(in_place(s, {0, 12, 1, 1, 0, 2, std::nullopt}), s.old_view, s.new_view, work);
  EXPECT_TRUE(lost.rows.empty());
  EXPECT_EQ(lost.cols, std::vector<std::uint32_t>{2});

  const SheetStructure part = in_place(s, {0, 6, 1, 1, 0, 2, std::nullopt});
  EXPECT_TRUE(engine::pasted_over::lines_lost(part, s.old_view, s.new_view, work).empty());
  EXPECT_TRUE(engine::pasted_over::loses_values(part, s.old_view, s.new_view, work));
}

// Out of its account, or past the deadline, nothing is found lost, and a reading is not known to
// show every value.
TEST(PastedOver, OutOfItsAccountNothingIsFound) {
  Rows moved = numbers();
  moved.erase(moved.begin() + 2);
  moved.insert(moved.begin() + 8, std::vector<std::string>{});
  const Sheets s(numbers(), moved);
  const SheetStructure over = in_place(s, {3, 6, 0, 5, 2, 0, std::nullopt});
  WorkBudget none(0, nullptr);
  EXPECT_TRUE(engine::pasted_over::lines_lost(over, s.old_view, s.new_view, none).empty());
  EXPECT_TRUE(engine::pasted_over::loses_values(over, s.old_view, s.new_view, none));
  Deadline passed(Deadline::Clock::time_point{});
  WorkBudget late(std::uint64_t{1} << 30, &passed);
  EXPECT_TRUE(engine::pasted_over::lines_lost(over, s.old_view, s.new_view, late).empty());
}

}  // namespace
}  // namespace quorvane
