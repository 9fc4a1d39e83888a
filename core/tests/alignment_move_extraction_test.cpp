#include <gtest/gtest.h>

#include "core/src/alignment/move_extraction.hpp"

#include "core/tests/support/alignment_items.hpp"

namespace quorvane::alignment {
namespace {

using namespace move_extraction;
using testing::items;
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using Moves = std::vector<BlockMove>;

std::vector<Anchor> anchors(const Pairs& pairs) {
  std::vector<Anchor> out;
  for (auto [o, n] : pairs) out.push_back({0, o, n});
  return out;
}

TEST(SelectBlockMoves, BlockMovedDownIsFoundAndScored) {
  // a b c stay anchored; X Y Z moved from the top to the bottom; in the second case the
  // middle row of the block is low-information, which costs it a quarter of its score.
  struct Case {
    const char* old_seq;
    const char* new_seq;
    bool fuzzy;
    double threshold;
    Moves expected;
  };
  const Case cases[] = {
      {"XYZabc", "abcXYZ", false, 0.8, {{0, 3, 3}}},
      {"X.Zabc", "abcX.Z", false, 0.8, {}},
      {"X.Zabc", "abcX.Z", true, 0.8, {}},
      {"X.Zabc", "abcX.Z", true, 0.75, {{0, 3, 3}}},
  };
  for (const auto& c : cases) {
    DiffConfig config = DiffConfig::balanced();
    config.enable_fuzzy_moves = c.fuzzy;
    config.fuzzy_similarity_threshold = c.threshold;
    const auto chain = anchors({{3, 0}, {4, 1}, {5, 2}});
    EXPECT_EQ(select_block_moves(items(c.old_seq), items(c.new_seq), chain, config), c.expected)
        << c.old_seq << " fuzzy=" << c.fuzzy << " t=" << c.threshold;
  }
  // Anchored rows never enter the search.
  DiffConfig config = DiffConfig::balanced();
  const auto all = anchors({{0, 3}, {1, 4}, {2, 5}, {3, 0}, {4, 1}, {5, 2}});
  EXPECT_TRUE(select_block_moves(items("XYZabc"), items("abcXYZ"), all, config).empty());
  config.move_max_rows_per_signature = 0;
  EXPECT_TRUE(select_block_moves(items("XYZabc"), items("abcXYZ"), {}, config).empty());
}

TEST(SelectBlockMoves, AssignmentGivesASourceToOneDestination) {
  // X is Unique on the old side and Rare on the new side: two candidate destinations.
  DiffConfig config = DiffConfig::balanced();
  config.move_min_block_rows = 1;
  EXPECT_EQ(select_block_moves(items("QX"), items("XRX"), {}, config), (Moves{{1, 0, 1}}));
}

TEST(SelectBlockMoves, TiesAreSettledWithinEachGroupOfBlocks) {
  // Two old X compete for the one new X; the old Y ties between new 2 and new 4. The groups share
  // no pair and are solved apart, so the losing X cannot take new 2 from Y as it would in one
  // assignment over all blocks: Y gets the first of its tied destinations, new 2.
  DiffConfig config = DiffConfig::balanced();
  config.move_min_block_rows = 1;
  config.small_gap_threshold = 1;
  EXPECT_EQ(select_block_moves(items("XXpY"), items("XqYrY"), {}, config), (Moves{{0, 0, 1}, {3, 2, 1}}));
  MoveSearchStats stats;
  select_block_moves(items("XXpY"), items("XqYrY"), {}, config, &stats);
  EXPECT_EQ(stats.components, 2u);
  EXPECT_EQ(stats.matrix_side, 2u);
}

TEST(SelectBlockMoves, GreedyKeepsBestOfOverlappingBlocks) {
  // C occurs twice on the old side. Pairs (0,10), (2,12) form the fuzzy block (0,10,3) that skips
  // the unpaired p (score 3/4); (5,11), (6,12), (7,13) form the exact block (5,11,3). Both win
  // their assignment, but their new ranges overlap, so only the higher score is chosen.
  DiffConfig config = DiffConfig::balanced();
  config.fuzzy_similarity_threshold = 0.75;
  EXPECT_EQ(select_block_moves(items("ApCqrDCE"), items("..........ADCE"), {}, config), (Moves{{5, 11, 3}}));
  // With x in place of the second C both blocks score 3/4: the smaller old_start wins.
  EXPECT_EQ(select_block_moves(items("ApCqrDxE"), items("..........ADCE"), {}, config), (Moves{{0, 10, 3}}));
}

TEST(SelectBlockMoves, PairCapStopsGatheringInFirstOldIndexOrder) {
  DiffConfig config = DiffConfig::balanced();
  config.move_min_block_rows = 1;
  config.enable_fuzzy_moves = false;
  // With a cap of 3 pairs only the signatures first seen at old 0, 1 and 2 are paired.
  config.move_max_block_rows = 3;
  EXPECT_EQ(select_block_moves(items("ABCDE"), items("EDCBA"), {}, config), (Moves{{0, 4, 1}, {1, 3, 1}, {2, 2, 1}}));
  // A cap of 0 still lets one pair through (and allows blocks of one row).
  config.move_max_block_rows = 0;
  EXPECT_EQ(select_block_moves(items("ABCDE"), items("EDCBA"), {}, config), (Moves{{0, 4, 1}}));
}

TEST(BlockMatchScore, CountsInformativeEqualPositions) {
  const auto a = items("AB.D"), b = items("AB.D");
  struct Case {
    MoveCandidate c;
    double score;
  };
  const Case cases[] = {
      {{0, 0, 0}, 0.0}, {{0, 0, 2}, 1.0}, {{0, 0, 4}, 4.0 / 5.0},  // the low-information row never counts
      {{1, 1, 4}, 0.0},                                            // runs past the end
      {{0, 1, 1}, 0.5},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(block_match_score(a, b, c.c), c.score);
}

TEST(PushMoveCandidate, DropsOutOfRangeAndRepeats) {
  std::vector<MoveCandidate> list;
  CandidateSet seen;
  push_move_candidate(5, 9, 4, 1, 10, list, seen);   // end before start
  push_move_candidate(0, 9, 0, 2, 10, list, seen);   // too short
  push_move_candidate(0, 9, 10, 1, 10, list, seen);  // too long
  push_move_candidate(0, 9, 2, 1, 10, list, seen);
  push_move_candidate(0, 9, 2, 1, 10, list, seen);  // repeat
  EXPECT_EQ(list, (std::vector<MoveCandidate>{{0, 9, 3}}));
}

TEST(MovesFromMatchedPairs, RunsWithNonZeroOffset) {
  struct Case {
    Pairs pairs;
    Moves moves;
  };
  const Case cases[] = {
      {{}, {}},
      {{{12, 20}, {10, 10}, {9, 9}, {5, 7}, {4, 6}, {3, 5}}, {{3, 5, 3}}},
      {{{1, 4}, {1, 5}, {2, 6}}, {{1, 5, 2}}},
      {{{0, 2}, {1, 3}, {5, 1}, {6, 2}, {7, 3}}, {{0, 2, 2}, {5, 1, 3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(moves_from_matched_pairs(c.pairs), c.moves);
}

}  // namespace
}  // namespace quorvane::alignment
