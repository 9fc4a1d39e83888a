/*
 * Tests for RegionMask, which excludes rows, columns and cell rectangles and tracks the bounds of
 * excluded rows and columns.
 */
#include "core/src/region_mask.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(RegionMask, FreshMaskIsEmptyAndAllActive) {
  RegionMask m(10, 10);
  EXPECT_TRUE(m.is_empty());
  EXPECT_TRUE(m.is_col_active(3));
  EXPECT_TRUE(m.is_cell_active(9, 9));
}

TEST(RegionMask, RowExclusionsAccumulateAndTrackBounds) {
  RegionMask m(20, 5);
  // The arguments are a start and a count: (3, 2) excludes rows 3 and 4.
  m.exclude_rows(3, 2);
  EXPECT_FALSE(m.is_cell_active(3, 0));
  EXPECT_FALSE(m.is_cell_active(4, 0));
  EXPECT_EQ(m.min_excluded_row, 3u);
  EXPECT_EQ(m.max_excluded_row, 4u);
  m.exclude_rows(10, 1);
  EXPECT_EQ(m.min_excluded_row, 3u);
  EXPECT_EQ(m.max_excluded_row, 10u);
  for (std::uint32_t r = 5; r < 10; ++r) EXPECT_TRUE(m.is_cell_active(r, 0));
  m.exclude_rows(0, 0);
  EXPECT_EQ(m.excluded_rows.size(), 3u);
  EXPECT_EQ(m.min_excluded_row, 3u);
}

TEST(RegionMask, RangesSaturateAtTheTopOfU32) {
  RegionMask m(0, 0);
  // The range stops at 4294967294, so only five columns are excluded and 4294967295 stays active.
  m.exclude_cols(4294967290u, 10);
  EXPECT_EQ(m.excluded_cols.size(), 5u);
  EXPECT_EQ(m.max_excluded_col, 4294967294u);
  EXPECT_TRUE(m.is_col_active(4294967295u));
}

TEST(RegionMask, RectanglesMaskCellsButNotColumns) {
  RegionMask m(20, 20);
  // The arguments are row start, row count, column start and column count, so this covers rows 5
  // to 7 and columns 2 to 3.
  m.exclude_rect_cells(5, 3, 2, 2);
  m.exclude_rect_cells(0, 0, 0, 20);  // zero rows: excludes nothing
  EXPECT_FALSE(m.is_empty());
  EXPECT_FALSE(m.is_cell_active(5, 2));
  EXPECT_FALSE(m.is_cell_active(7, 3));
  EXPECT_TRUE(m.is_cell_active(8, 2));
  EXPECT_TRUE(m.is_cell_active(6, 4));
  EXPECT_TRUE(m.is_cell_active(0, 0));
  EXPECT_TRUE(m.is_col_active(2));
}

}  // namespace
}  // namespace quorvane
