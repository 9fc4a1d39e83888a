#include "core/src/column_alignment.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// The transpose: column k holds cells derived from cols[k].
Grid cols_grid(const std::string& cols, std::uint32_t nrows = 3) {
  Grid g(nrows, static_cast<std::uint32_t>(cols.size()));
  for (std::uint32_t c = 0; c < cols.size(); ++c)
    for (std::uint32_t r = 0; r < nrows; ++r)
      g.insert_cell(r, c, Cell(std::nullopt, CellValue::number(cols[c] * 100.0 + r)));
  return g;
}

const DiffConfig kConfig = DiffConfig::balanced();

TEST(ColumnAlignment, ContentHashIgnoresCellOrderWithinAColumn) {
  Grid a(3, 1), b(3, 1);
  for (std::uint32_t r = 0; r < 3; ++r) {
    a.insert_cell(r, 0, Cell(std::nullopt, CellValue::number(r)));
    b.insert_cell(2 - r, 0, Cell(std::nullopt, CellValue::number(r)));
  }
  EXPECT_EQ(column_alignment::column_content_hashes(a), column_alignment::column_content_hashes(b));
  EXPECT_FALSE(column_alignment::detect_exact_column_block_move(a, b, kConfig));
}

TEST(ColumnAlignment, ExactBlockMoveAndSingleChange) {
  EXPECT_EQ(column_alignment::detect_exact_column_block_move(cols_grid("ABCDE"), cols_grid("ADEBC"), kConfig),
            (ColumnBlockMove{3, 1, 2}));
  EXPECT_EQ(column_alignment::detect_exact_column_block_move(cols_grid("ABCDEA"), cols_grid("BCADEA"), kConfig),
            std::nullopt);
  Grid no_cols(4, 0);
  EXPECT_EQ(column_alignment::detect_exact_column_block_move(no_cols, no_cols, kConfig), std::nullopt);

  const Grid og = cols_grid("ABCD"), ng = cols_grid("ABXCD"), ng2 = cols_grid("ABXYCD");
  const GridView ov = GridView::from_grid_with_config(og, kConfig), nv = GridView::from_grid_with_config(ng, kConfig),
                 nv2 = GridView::from_grid_with_config(ng2, kConfig);
  const auto got = column_alignment::align_single_column_change_from_views(ov, nv, kConfig);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->inserted, (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(got->matched, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {1, 1}, {2, 3}, {3, 4}}));
  EXPECT_FALSE(column_alignment::align_single_column_change_from_views(ov, nv2, kConfig));
}

TEST(ColumnAlignment, AmrAcceptsOnlyAlignmentsThatExplainTheChange) {
  const Grid og = cols_grid("ABCDEFGH"), same = cols_grid("ABCDEFGH"), inserted = cols_grid("ABCXDEFGH");
  const GridView ov = GridView::from_grid_with_config(og, kConfig);
  const GridView sv = GridView::from_grid_with_config(same, kConfig);
  const GridView iv = GridView::from_grid_with_config(inserted, kConfig);
  EXPECT_FALSE(column_alignment::align_columns_amr_from_views(ov, sv, kConfig));
  const auto got = column_alignment::align_columns_amr_from_views(ov, iv, kConfig);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->inserted, (std::vector<std::uint32_t>{3}));
}

}  // namespace
}  // namespace quorvane
