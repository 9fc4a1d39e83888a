#include "core/src/row_alignment.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/src/column_alignment.hpp"
#include "core/src/rect_block_move.hpp"

namespace quorvane {
namespace {

// A sheet whose row k holds three cells derived from the letter rows[k]; rows with different
// letters have different signatures, and no row is low-information.
Grid rows_grid(const std::string& rows, std::uint32_t ncols = 3) {
  Grid g(static_cast<std::uint32_t>(rows.size()), ncols);
  for (std::uint32_t r = 0; r < rows.size(); ++r)
    for (std::uint32_t c = 0; c < ncols; ++c)
      g.insert_cell(r, c, Cell(std::nullopt, CellValue::number(rows[r] * 100.0 + c)));
  return g;
}

// The transpose: column k holds cells derived from cols[k].
Grid cols_grid(const std::string& cols, std::uint32_t nrows = 3) {
  Grid g(nrows, static_cast<std::uint32_t>(cols.size()));
  for (std::uint32_t c = 0; c < cols.size(); ++c)
    for (std::uint32_t r = 0; r < nrows; ++r)
      g.insert_cell(r, c, Cell(std::nullopt, CellValue::number(cols[c] * 100.0 + r)));
  return g;
}

const DiffConfig kConfig = DiffConfig::balanced();

TEST(RowBlockMove, ExactDetector) {
  struct Case {
    const char* old_rows;
    const char* new_rows;
    std::optional<RowBlockMove> expected;
  };
  const Case cases[] = {
      {"ABCDE", "ABCDE", std::nullopt},
      {"ABCD", "BACD", RowBlockMove{1, 0, 1}},      // adjacent swap: the lower row moved up
      {"ABCDEF", "DEFABC", RowBlockMove{3, 0, 3}},  // first direction: block now at the top
      {"ABCDEF", "CDEFAB", RowBlockMove{0, 4, 2}},  // the first direction overlaps; the second fits
      {"ABCDEFG", "ADEFBCG", RowBlockMove{1, 4, 2}},
      {"ABCDEF", "ABXDEF", std::nullopt},  // an edit, not a move
  };
  for (const auto& c : cases) {
    const auto got = row_alignment::detect_exact_row_block_move(rows_grid(c.old_rows), rows_grid(c.new_rows), kConfig);
    EXPECT_EQ(got, c.expected) << c.old_rows << " -> " << c.new_rows;
  }
  // A moved block whose row also occurs elsewhere is not reported.
  EXPECT_EQ(row_alignment::detect_exact_row_block_move(rows_grid("ABCDEA"), rows_grid("BCADEA"), kConfig),
            std::nullopt);
}

TEST(RowBlockMove, GuardsOnLowInformationAndRepeats) {
  // Half of the rows empty passes; one more empty row fails.
  Grid old_half = rows_grid("ABCD"), new_half = rows_grid("BACD");
  for (auto* g : {&old_half, &new_half}) {
    g->nrows = 8;  // rows 4..7 are empty: exactly half
  }
  EXPECT_TRUE(row_alignment::detect_exact_row_block_move(old_half, new_half, kConfig));
  old_half.nrows = new_half.nrows = 9;
  EXPECT_FALSE(row_alignment::detect_exact_row_block_move(old_half, new_half, kConfig));

  DiffConfig cfg = kConfig;
  cfg.max_hash_repeat = 2;
  EXPECT_TRUE(row_alignment::detect_exact_row_block_move(rows_grid("ABCDXX"), rows_grid("BACDXX"), cfg));
  EXPECT_FALSE(row_alignment::detect_exact_row_block_move(rows_grid("ABCXXX"), rows_grid("BACXXX"), cfg));
}

// Fuzzy: a block of v rows moved from the end of the region to its start, with `edits` of them changed.
TEST(RowBlockMove, FuzzyDetector) {
  DiffConfig cfg = kConfig;
  cfg.fuzzy_similarity_threshold = 0.8;
  // Block WXYZ moved to the top, one row edited: positional (3 + 1) / (4 + 1) = 0.8.
  EXPECT_EQ(row_alignment::detect_fuzzy_row_block_move(rows_grid("ABCDWXYZ"), rows_grid("WXYQABCD"), cfg),
            (RowBlockMove{4, 0, 4}));
  // Two rows with one edited: 2/3 is below the threshold.
  EXPECT_EQ(row_alignment::detect_fuzzy_row_block_move(rows_grid("ABCDYZ"), rows_grid("YQABCD"), cfg), std::nullopt);
  // A single differing row is no move.
  EXPECT_EQ(row_alignment::detect_fuzzy_row_block_move(rows_grid("ABCD"), rows_grid("ABQD"), cfg), std::nullopt);
  // A swap of two rows fits both shapes of length 1: ambiguous.
  EXPECT_EQ(row_alignment::detect_fuzzy_row_block_move(rows_grid("ABCD"), rows_grid("BACD"), cfg), std::nullopt);
}

TEST(RowBlockMove, BlockSimilarity) {
  const GridView a = GridView::from_grid_with_config(rows_grid("ABCD"), kConfig);
  const GridView b = GridView::from_grid_with_config(rows_grid("ABCQ"), kConfig);
  EXPECT_DOUBLE_EQ(row_alignment::block_similarity(a.row_meta, b.row_meta), 0.8);
  const GridView c = GridView::from_grid_with_config(rows_grid("XY"), kConfig);
  EXPECT_DOUBLE_EQ(row_alignment::block_similarity(c.row_meta, std::span<const RowMeta>(a.row_meta).first(2)),
                   1.0 / 3.0);
}

TEST(RowChanges, SingleAndBlockInsertionsAndDeletions) {
  struct Case {
    const char* old_rows;
    const char* new_rows;
    bool allow_blocks;
    bool found;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> matched;
    std::vector<std::uint32_t> inserted, deleted;
  };
  const Case cases[] = {
      {"ABC", "ABCD", false, true, {{0, 0}, {1, 1}, {2, 2}}, {3}, {}},
      {"ABCD", "ACD", false, true, {{0, 0}, {2, 1}, {3, 2}}, {}, {1}},
      {"ABC", "ABAC", false, false, {}, {}, {}},  // inserted content also in the old sheet
      {"ABC", "AXYBC", true, true, {{0, 0}, {1, 3}, {2, 4}}, {1, 2}, {}},
      {"AXYBC", "ABC", true, true, {{0, 0}, {3, 1}, {4, 2}}, {}, {1, 2}},
      {"AB", "ABB", true, false, {}, {}, {}},      // the appended copy is not unique to new
      {"ABC", "AXYBC", false, false, {}, {}, {}},  // two rows without blocks allowed
  };
  for (const auto& c : cases) {
    const Grid og = rows_grid(c.old_rows), ng = rows_grid(c.new_rows);
    const GridView ov = GridView::from_grid_with_config(og, kConfig), nv = GridView::from_grid_with_config(ng, kConfig);
    const auto got = row_alignment::align_row_changes_from_views(ov, nv, c.allow_blocks, kConfig);
    ASSERT_EQ(got.has_value(), c.found) << c.old_rows << " -> " << c.new_rows;
    if (!got) continue;
    EXPECT_EQ(got->matched, c.matched) << c.old_rows << " -> " << c.new_rows;
    EXPECT_EQ(got->inserted, c.inserted);
    EXPECT_EQ(got->deleted, c.deleted);
    EXPECT_TRUE(got->moves.empty());
  }
}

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

// A 6 x 6 sheet of distinct values; a block cut from it leaves empty cells and overwrites its target.
Grid distinct_sheet() {
  Grid g(6, 6);
  for (std::uint32_t r = 0; r < 6; ++r)
    for (std::uint32_t c = 0; c < 6; ++c) g.insert_cell(r, c, Cell(std::nullopt, CellValue::number(r * 10 + c + 1)));
  return g;
}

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
  EXPECT_EQ(
      rect_block_move::detect_exact_rect_block_move(old_sheet, cut_and_paste(old_sheet, 1, 1, 2, 2, 4, 4), kConfig),
      (RectBlockMove{1, 2, 1, 2, 4, 4, std::nullopt}));
  EXPECT_EQ(
      rect_block_move::detect_exact_rect_block_move(old_sheet, cut_and_paste(old_sheet, 1, 1, 2, 2, 1, 4), kConfig),
      (RectBlockMove{1, 2, 1, 2, 1, 4, std::nullopt}));
  Grid cross = cut_and_paste(old_sheet, 1, 1, 2, 2, 4, 4);
  cross.insert_cell(1, 4, Cell(std::nullopt, CellValue::number(999)));
  EXPECT_FALSE(rect_block_move::detect_exact_rect_block_move(old_sheet, cross, kConfig));
  EXPECT_FALSE(
      rect_block_move::detect_exact_rect_block_move(old_sheet, cut_and_paste(old_sheet, 1, 1, 2, 2, 2, 2), kConfig));

  // Two equal-sized blocks that exchanged places verify in both directions.
  Grid swapped = distinct_sheet();
  for (std::uint32_t i = 0; i < 2; ++i)
    for (std::uint32_t j = 0; j < 2; ++j) {
      swapped.insert_cell(1 + i, 1 + j, *old_sheet.get(4 + i, 4 + j));
      swapped.insert_cell(4 + i, 4 + j, *old_sheet.get(1 + i, 1 + j));
    }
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
  EXPECT_EQ(rect_block_move::split_into_two_runs({}), std::nullopt);
  EXPECT_EQ(rect_block_move::split_into_two_runs({3, 2, 2}), (RunPair{Run{2, 3}, Run{2, 3}}));
  EXPECT_EQ(rect_block_move::split_into_two_runs({7, 1, 2, 8}), (RunPair{Run{1, 2}, Run{7, 8}}));
  EXPECT_EQ(rect_block_move::split_into_two_runs({1, 2, 7}), std::nullopt);
  EXPECT_EQ(rect_block_move::split_into_two_runs({1, 3, 5}), std::nullopt);
}

}  // namespace
}  // namespace quorvane
