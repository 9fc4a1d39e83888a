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

TEST(ColumnAlignment, SingleChange) {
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

TEST(ColumnAlignment, SingleColumnDeletionAndRowCountGuard) {
  const Grid og = cols_grid("ABXCD"), ng = cols_grid("ABCD"), taller = cols_grid("ABXCD", 4);
  const GridView ov = GridView::from_grid_with_config(og, kConfig), nv = GridView::from_grid_with_config(ng, kConfig),
                 tv = GridView::from_grid_with_config(taller, kConfig);
  const auto got = column_alignment::align_single_column_change_from_views(ov, nv, kConfig);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->deleted, (std::vector<std::uint32_t>{2}));
  EXPECT_TRUE(got->inserted.empty());
  EXPECT_EQ(got->matched, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {1, 1}, {3, 2}, {4, 3}}));
  // One column more but one row more as well: not a single column change.
  EXPECT_FALSE(column_alignment::align_single_column_change_from_views(nv, tv, kConfig));
}

TEST(ColumnAlignment, AmrAcceptanceCases) {
  struct Case {
    const char* name;
    const char* old_cols;
    const char* new_cols;
    std::optional<alignment::AmrAlignment> expected;
  };
  const Case cases[] = {
      // X Y Z repeat on the old side, so the aligner moves them inside the gap after A.
      {"moved block", "AXYZ...BXYZ", "A...XYZB",
       alignment::AmrAlignment{
           {{0, 0}, {1, 4}, {2, 5}, {3, 6}, {4, 1}, {5, 2}, {6, 3}, {7, 7}}, {}, {8, 9, 10}, {{1, 4, 3}}}},
      // The aligner pairs the edited column by position: no insertion, deletion or move explains it.
      {"column edited in place", "ABCDEFGH", "ABXDEFGH", std::nullopt},
      // X is inserted, but G stays paired with the differing Q.
      {"insertion beside a differing pair", "ABCDEFGH", "ABCXDEFQH", std::nullopt},
  };
  for (const auto& c : cases) {
    const Grid og = cols_grid(c.old_cols), ng = cols_grid(c.new_cols);
    const GridView ov = GridView::from_grid_with_config(og, kConfig), nv = GridView::from_grid_with_config(ng, kConfig);
    EXPECT_EQ(column_alignment::align_columns_amr_from_views(ov, nv, kConfig), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quorvane
