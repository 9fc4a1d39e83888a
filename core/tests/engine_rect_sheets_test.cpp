// What every rectangle search of a sheet pair shares must read as each search would read it
// alone: the counts as counting the keys asked, the old cells' digests and indices as read one
// by one, the line ends as walking the sheet with the columns skipped, the cells of a sparse
// sheet as the grid holds them.
#include <algorithm>
#include <cstdint>
#include <random>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/src/engine/line_match.hpp"
#include "core/src/engine/rect_cells.hpp"
#include "core/src/engine/rect_sheets.hpp"
#include "core/src/engine/value_counts.hpp"

#include "core/tests/support/table_fixture.hpp"

namespace quorvane {
namespace {

using engine::value_counts::Key;

// Repeated values in and across columns, gaps, and rows of different lengths.
const std::vector<std::string> kRows = {"a|b|1", "a||2|x", "b|b|1", "", "|a|a", "a|b|3|x|y", "c"};

TEST(RectSheets, SharedReadingsMatchEachSearchsOwn) {
  StringPool pool;
  const DiffConfig config = DiffConfig::balanced();
  const Grid old_grid = testing::sheet_of(pool, kRows), new_grid = testing::sheet_of(pool, {"a|b", "x||y"});
  ASSERT_TRUE(old_grid.storage.is_sparse());
  const GridView old_view = GridView::from_grid_with_config(old_grid, config);
  const GridView new_view = GridView::from_grid_with_config(new_grid, config);
  engine::rect_sheets::Sheets sheets(old_view, new_view);

  // Every position, inside the grid and past it, reads as the grid's own look-up.
  for (std::int64_t r = -1; r <= old_grid.nrows; ++r)
    for (std::int64_t c = -1; c <= old_grid.ncols; ++c) {
      const Cell* want = r < 0 || c < 0 || r >= old_grid.nrows || c >= old_grid.ncols
                             ? nullptr
                             : old_grid.get(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c));
      EXPECT_EQ(engine::rect_cells::cell_at(old_view, r, c), want) << r << "," << c;
    }

  // The counts of every key, against counting the keys asked over the same rows.
  std::vector<Key> keys;
  std::size_t index = 0;
  for (std::uint32_t r = 0; r < old_view.rows.size(); ++r)
    for (std::size_t k = 0; k < old_view.rows[r].size(); ++k) {
      const RowCell& c = old_view.rows[r][k];
      EXPECT_EQ(sheets.old_hash(r, k), engine::line_match::content_hash(*c.cell));
      keys.push_back(engine::value_counts::key_of(c.col, *c.cell));
      keys.push_back({keys.back().hash, 0});
      // Cells are indexed one after another, row by row: the searches flag cells by this index.
      EXPECT_EQ(sheets.old_cell_index(r, k), index++);
    }
  std::vector<std::uint32_t> own(old_view.col_meta.size()), one(old_view.col_meta.size(), 0);
  for (std::uint32_t c = 0; c < own.size(); ++c) own[c] = c;
  engine::value_counts::ValueCounts columns(keys), sheet(keys);
  WorkBudget work(UINT64_MAX, nullptr);
  ASSERT_TRUE(columns.count(old_view, own, work, engine::value_counts::kEvidenceSampleRows));
  ASSERT_TRUE(sheet.count(old_view, one, work, engine::value_counts::kEvidenceSampleRows));
  const engine::rect_sheets::SampleCounts& counts = sheets.sample_counts();
  for (const Key& k : keys) {
    EXPECT_EQ(counts.in_column(k), columns.count_of(k));
    EXPECT_EQ(counts.in_sheet(k.hash), sheet.count_of({k.hash, 0}));
    EXPECT_EQ(counts.cells_of(k.col), columns.cells_of(k.col));
  }
  EXPECT_EQ(counts.cells(), sheet.cells_of(0));
  EXPECT_EQ(counts.in_column({1, 0}), 0u);

  EXPECT_EQ(sheets.old_cells(), index);

  // Line ends follow the columns skipped, also asked again with others.
  const std::vector<char> none(old_view.col_meta.size(), 0);
  std::vector<char> last_two = none;
  last_two[3] = last_two[4] = 1;
  EXPECT_EQ(sheets.old_ends(none).of_row, (std::vector<std::uint32_t>{3, 4, 3, 0, 3, 5, 1}));
  EXPECT_EQ(sheets.old_ends(last_two).of_row, (std::vector<std::uint32_t>{3, 3, 3, 0, 3, 3, 1}));
  EXPECT_EQ(sheets.old_ends(last_two).of_col, (std::vector<std::uint32_t>{7, 6, 6, 0, 0}));
  EXPECT_EQ(sheets.old_ends(none).of_col, (std::vector<std::uint32_t>{7, 6, 6, 6, 6}));
  EXPECT_EQ(sheets.new_ends().of_row, (std::vector<std::uint32_t>{2, 3}));
}

// Sorting through buckets of the hashes gives std::sort's order: hashes spread, repeated (a
// column of one value fills a bucket) and sharing their top bits, at sizes around the point where
// the buckets start.
TEST(SortByHash, GivesTheOrderOfASortOfTheWholeList) {
  std::mt19937_64 rng(7);
  for (const std::size_t n : {0, 1, 1023, 1024, 5000, 70000}) {
    for (const int repeats : {0, 1, 2}) {
      std::vector<std::pair<Key, std::uint32_t>> list(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        std::uint64_t h = rng();
        if (repeats == 1 && i % 3 == 0) h = 42;                              // one value a third of the list
        if (repeats == 2) h = (h & 0xFFFFu) | (std::uint64_t{i % 5} << 60);  // few top bits
        list[i] = {Key{h, static_cast<std::uint32_t>(rng() % 4)}, i};
      }
      std::vector<std::pair<Key, std::uint32_t>> want = list;
      std::sort(want.begin(), want.end());
      // By hash, then by the second's value downward: an order other than the pair's own.
      const auto down = [](const auto& x, const auto& y) {
        return x.first.hash != y.first.hash ? x.first.hash < y.first.hash : x.second > y.second;
      };
      std::vector<std::pair<Key, std::uint32_t>> want_down = list;
      std::sort(want_down.begin(), want_down.end(), down);
      std::vector<std::pair<Key, std::uint32_t>> got = list, got_down = list;
      const auto hash_of = [](const std::pair<Key, std::uint32_t>& x) { return x.first.hash; };
      engine::value_counts::sort_by_hash(got, hash_of);
      engine::value_counts::sort_by_hash(got_down, hash_of, down);
      EXPECT_TRUE(got == want) << n << " entries, repeats " << repeats;
      EXPECT_TRUE(got_down == want_down) << n << " entries, repeats " << repeats;
    }
  }
}

}  // namespace
}  // namespace quorvane
