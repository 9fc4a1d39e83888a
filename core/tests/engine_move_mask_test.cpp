#include <gtest/gtest.h>

#include "core/src/engine/move_mask.hpp"

#include "core/tests/support/engine_fixture.hpp"

namespace quorvane {
namespace {

namespace mm = engine::move_mask;
using testing::grid_of;
using testing::numbers_of;
using testing::with_block_moved;
using testing::num;
using testing::numbered;
using Idx = std::vector<std::uint32_t>;

RegionMask mask_for(const Grid& g, const Idx& rows = {}, const Idx& cols = {},
                    const std::vector<ExcludedRect>& rects = {}) {
  RegionMask m(g.nrows, g.ncols);
  for (const std::uint32_t r : rows) m.exclude_rows(r, 1);
  for (const std::uint32_t c : cols) m.exclude_cols(c, 1);
  for (const ExcludedRect& x : rects) m.exclude_rect_cells(x.row_start, x.row_count, x.col_start, x.col_count);
  return m;
}

// The grid with a row of other numbers inserted before row `at`.
Grid with_row_inserted(const Grid& g, std::uint32_t at) {
  std::vector<std::vector<double>> rows = numbers_of(g);
  rows.insert(rows.begin() + at, std::vector<double>(g.ncols, 9999));
  return grid_of(rows, g.ncols);
}

TEST(MaskedProjection, KeepsActiveRowsColumnsAndCells) {
  const Grid g = grid_of({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  // A rectangle hides cells but keeps its rows and columns.
  const MaskedProjection rect = mm::masked_projection(g, mask_for(g, {}, {}, {{1, 1, 1, 2}}));
  EXPECT_EQ(rect.row_map, (Idx{0, 1, 2}));
  EXPECT_EQ(rect.col_map, (Idx{0, 1, 2}));
  EXPECT_EQ(numbers_of(rect.grid), (std::vector<std::vector<double>>{{1, 2, 3}, {4, 0, 0}, {7, 8, 9}}));
  const MaskedProjection cut = mm::masked_projection(g, mask_for(g, {1}, {0}));
  EXPECT_EQ(cut.row_map, (Idx{0, 2}));
  EXPECT_EQ(cut.col_map, (Idx{1, 2}));
  EXPECT_EQ(numbers_of(cut.grid), (std::vector<std::vector<double>>{{2, 3}, {8, 9}}));
  // Listed rows and columns: a row listed twice receives its cells at its later position, and
  // cells hidden by the mask stay out.
  const Idx rows{2, 0, 2}, cols{1, 0};
  const MaskedProjection subset = mm::masked_projection_subset(g, mask_for(g, {}, {}, {{0, 1, 0, 1}}), rows, cols);
  EXPECT_EQ(subset.row_map, rows);
  EXPECT_EQ(numbers_of(subset.grid), (std::vector<std::vector<double>>{{0, 0}, {2, 0}, {8, 7}}));
}

TEST(ContiguousRanges, SortsDropsRepeatsAndCutsRuns) {
  using Runs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(mm::contiguous_ranges({}), Runs{});
  EXPECT_EQ(mm::contiguous_ranges({4, 2, 3, 3, 9}), (Runs{{2, 4}, {9, 9}}));
  EXPECT_EQ(mm::contiguous_ranges({4294967295u, 0, 4294967294u}), (Runs{{0, 0}, {4294967294u, 4294967295u}}));
}

TEST(MaskedRectSearch, FindsOneMovedRectangle) {
  const DiffConfig config = DiffConfig::balanced();
  const Grid base = numbered(10, 6);
  const auto search = [&](const Grid& a, const Grid& b, const RegionMask& om, const RegionMask& nm) {
    const GridView va = GridView::from_grid_with_config(a, config), vb = GridView::from_grid_with_config(b, config);
    return mm::detect_exact_rect_block_move_masked(a, b, om, nm, va, vb, config);
  };
  const auto unmasked = [&](const Grid& a, const Grid& b) { return search(a, b, mask_for(a), mask_for(b)); };

  // Moved whole on unmasked sheets: what the view detector says.
  const Grid moved = with_block_moved(base, 1, 0, 6, 3, 2, 2);
  EXPECT_EQ(unmasked(base, moved), (RectBlockMove{1, 2, 0, 2, 6, 3, std::nullopt}));
  // With a third band of differences the view detector gives up and the band pairs find it,
  // downward and upward.
  Grid down = moved, up = with_block_moved(base, 6, 3, 1, 0, 2, 2);
  down.storage.insert(4, 5, num(-1));
  up.storage.insert(4, 5, num(-1));
  EXPECT_EQ(unmasked(base, down), (RectBlockMove{1, 2, 0, 2, 6, 3, std::nullopt}));
  EXPECT_EQ(unmasked(base, up), (RectBlockMove{6, 2, 3, 2, 1, 0, std::nullopt}));
  // Two bands only on unmasked sheets: no band search.
  Grid two_edits = base;
  two_edits.storage.insert(2, 2, num(-1));
  two_edits.storage.insert(7, 4, num(-2));
  EXPECT_FALSE(unmasked(base, two_edits));
  EXPECT_FALSE(unmasked(base, base));
  EXPECT_FALSE(search(base, moved, mask_for(base, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), mask_for(moved)));

  // Masked sheets: the old sheet has an extra row, hidden; the new one a hidden last row. The
  // projections differ by the block moved from projected rows 2-3 to 6-7.
  const Grid projected = numbered(9, 6), projected_moved = with_block_moved(projected, 2, 0, 6, 3, 2, 2);
  const Grid new_sheet = with_row_inserted(projected_moved, 9);
  const Grid old_below = with_row_inserted(projected, 8);  // hidden row after the block
  EXPECT_EQ(search(old_below, new_sheet, mask_for(old_below, {8}), mask_for(new_sheet, {9})),
            (RectBlockMove{2, 2, 0, 2, 6, 3, std::nullopt}));
  // The hidden row inside the block: its rows 2 and 4 are no rectangle of the old sheet.
  const Grid old_inside = with_row_inserted(projected, 3);
  EXPECT_FALSE(search(old_inside, new_sheet, mask_for(old_inside, {3}), mask_for(new_sheet, {9})));
}

}  // namespace
}  // namespace quorvane
