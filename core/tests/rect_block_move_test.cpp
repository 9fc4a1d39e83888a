/*
 * Tests for detect_exact_rect_block_move, which compares an old and a new grid and reports one
 * rectangular block cut from one place and pasted at another, and for its helper
 * split_into_two_runs. Every sheet starts as 6 x 6 distinct numbers, so each value marks its
 * origin, and an extra change outside the move makes detection fail.
 */
#include "core/src/rect_block_move.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace quorvane {
namespace {

const DiffConfig kConfig = DiffConfig::balanced();

// A 6 x 6 sheet of distinct values; a block cut from it leaves empty cells and overwrites its target.
Grid distinct_sheet() {
  // Cell (r, c) holds r * 10 + c + 1, so (0, 0) is 1, (2, 3) is 24, and no two cells are equal.
  Grid g(6, 6);
  for (std::uint32_t r = 0; r < 6; ++r)
    for (std::uint32_t c = 0; c < 6; ++c) g.insert_cell(r, c, Cell(std::nullopt, CellValue::number(r * 10 + c + 1)));
  return g;
}

// Starts from a fresh sheet, reads the block from g, blanks the source and then writes the
// destination. Writing last means an overlapping destination keeps the moved values.
Grid cut_and_paste(const Grid& g, std::uint32_t r0, std::uint32_t c0, std::uint32_t h, std::uint32_t w,
                   std::uint32_t dr, std::uint32_t dc) {
  Grid out = distinct_sheet();
  std::vector<Cell> block;
  for (std::uint32_t i = 0; i < h; ++i)
    for (std::uint32_t j = 0; j < w; ++j) block.push_back(*g.get(r0 + i, c0 + j));
  for (std::uint32_t i = 0; i < h; ++i)
    for (std::uint32_t j = 0; j < w; ++j) out.insert_cell(r0 + i, c0 + j, Cell());
  for (std::uint32_t i = 0; i < h; ++i)
    for (std::uint32_t j = 0; j < w; ++j) out.insert_cell(dr + i, dc + j, block[i * w + j]);
  return out;
}

TEST(RectBlockMove, WorkedExamples) {
  const Grid old_sheet = distinct_sheet();
  // The expected value lists source row, a size, source column, a size, then destination row and
  // column, with an empty optional.
  EXPECT_EQ(
      rect_block_move::detect_exact_rect_block_move(old_sheet, cut_and_paste(old_sheet, 1, 1, 2, 2, 4, 4), kConfig),
      (RectBlockMove{1, 2, 1, 2, 4, 4, std::nullopt}));
  // A block moved along its own rows to column 4 is found as well.
  EXPECT_EQ(
      rect_block_move::detect_exact_rect_block_move(old_sheet, cut_and_paste(old_sheet, 1, 1, 2, 2, 1, 4), kConfig),
      (RectBlockMove{1, 2, 1, 2, 1, 4, std::nullopt}));
  Grid cross = cut_and_paste(old_sheet, 1, 1, 2, 2, 4, 4);
  // One extra change outside both blocks stops the edit from being a pure move.
  cross.insert_cell(1, 4, Cell(std::nullopt, CellValue::number(999)));
  EXPECT_FALSE(rect_block_move::detect_exact_rect_block_move(old_sheet, cross, kConfig));
  // A destination at (2, 2) overlaps the 2 x 2 source at (1, 1), and nothing is reported.
  EXPECT_FALSE(
      rect_block_move::detect_exact_rect_block_move(old_sheet, cut_and_paste(old_sheet, 1, 1, 2, 2, 2, 2), kConfig));

  // Two equal-sized blocks that exchanged places verify in both directions.
  Grid swapped = distinct_sheet();
  for (std::uint32_t i = 0; i < 2; ++i)
    for (std::uint32_t j = 0; j < 2; ++j) {
      swapped.insert_cell(1 + i, 1 + j, *old_sheet.get(4 + i, 4 + j));
      swapped.insert_cell(4 + i, 4 + j, *old_sheet.get(1 + i, 1 + j));
    }
  // An exchange leaves no emptied source, and no move is reported for it.
  EXPECT_FALSE(rect_block_move::detect_exact_rect_block_move(old_sheet, swapped, kConfig));
  Grid other(6, 6);
  for (std::uint32_t r = 0; r < 6; ++r)
    for (std::uint32_t c = 0; c < 6; ++c)
      other.insert_cell(r, c, Cell(std::nullopt, CellValue::number(1000 + r * 10 + c)));
  EXPECT_FALSE(rect_block_move::detect_exact_rect_block_move(old_sheet, other, kConfig));
}

TEST(RectBlockMove, Runs) {
  using rect_block_move::Run;
  using rect_block_move::RunPair;
  // Runs are inclusive first and last values in ascending order, so {7, 1, 2, 8} gives 1..2 and
  // 7..8, and a single run such as {3, 2, 2} is returned twice. Runs of unequal length, {1, 2} and
  // {7}, or three runs give nothing.
  EXPECT_EQ(rect_block_move::split_into_two_runs({}), std::nullopt);
  EXPECT_EQ(rect_block_move::split_into_two_runs({3, 2, 2}), (RunPair{Run{2, 3}, Run{2, 3}}));
  EXPECT_EQ(rect_block_move::split_into_two_runs({7, 1, 2, 8}), (RunPair{Run{1, 2}, Run{7, 8}}));
  EXPECT_EQ(rect_block_move::split_into_two_runs({1, 2, 7}), std::nullopt);
  EXPECT_EQ(rect_block_move::split_into_two_runs({1, 3, 5}), std::nullopt);
}

TEST(RectBlockMove, EveryDirectionOfAMove) {
  struct Case {
    const char* name;
    std::uint32_t r0, c0, dr, dc;
  };
  // Moves towards the sheet's start verify only with the runs swapped (source B, destination A).
  const Case cases[] = {
      {"diagonal up and left", 4, 4, 1, 1},
      {"straight down", 1, 1, 4, 1},
      {"straight up", 4, 2, 0, 2},
      {"sideways left", 3, 4, 3, 0},
  };
  const Grid old_sheet = distinct_sheet();
  for (const auto& c : cases) {
    EXPECT_EQ(rect_block_move::detect_exact_rect_block_move(
                  old_sheet, cut_and_paste(old_sheet, c.r0, c.c0, 2, 2, c.dr, c.dc), kConfig),
              (RectBlockMove{c.r0, 2, c.c0, 2, c.dr, c.dc, std::nullopt}))
        << c.name;
  }
}

TEST(RectBlockMove, DimensionAndLimitGuards) {
  const Grid old_sheet = distinct_sheet();
  const Grid moved = cut_and_paste(old_sheet, 1, 1, 2, 2, 4, 4);
  Grid taller = moved;
  // Changing only the row count makes the dimensions differ, which alone rules out a move.
  taller.nrows = 7;
  EXPECT_FALSE(rect_block_move::detect_exact_rect_block_move(old_sheet, taller, kConfig));
  DiffConfig small = kConfig;
  // A row or column limit of 5 is below the sheet's 6, and the detector then declines.
  small.max_align_rows = 5;
  EXPECT_FALSE(rect_block_move::detect_exact_rect_block_move(old_sheet, moved, small));
  small = kConfig;
  small.max_align_cols = 5;
  EXPECT_FALSE(rect_block_move::detect_exact_rect_block_move(old_sheet, moved, small));
}

}  // namespace
}  // namespace quorvane
