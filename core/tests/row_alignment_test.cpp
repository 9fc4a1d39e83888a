#include "core/src/row_alignment.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace quorvane
