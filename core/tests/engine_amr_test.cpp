/*
 * Checks the steps that adjust an AmrAlignment: comparing row-signature multisets, stripping moves
 * back into deleted and inserted rows, turning matching deleted and inserted rows into moves, and
 * joining moves split by edited rows. Grids come from letter_rows, one letter per row. Alignments
 * are written as matched pairs, inserted new rows, deleted old rows, and moves of (old start, new
 * start, count).
 */
#include <gtest/gtest.h>

#include "core/src/engine/amr.hpp"

#include "core/tests/support/engine_fixture.hpp"

namespace quorvane {
namespace {

using alignment::AmrAlignment;
using alignment::BlockMove;
using testing::letter_rows;
using Rows = std::vector<std::uint32_t>;
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

TEST(RowSignatureMultisets, SameRowsInAnyOrder) {
  // Two sheets of no rows compare equal whatever their column counts, since both multisets are
  // empty.
  EXPECT_TRUE(engine::amr::row_signature_multisets_equal(Grid(0, 3), Grid(0, 5)));
  EXPECT_TRUE(engine::amr::row_signature_multisets_equal(letter_rows("ABCA"), letter_rows("AACB")));
  EXPECT_FALSE(engine::amr::row_signature_multisets_equal(letter_rows("ABCA"), letter_rows("ABCC")));
  EXPECT_FALSE(engine::amr::row_signature_multisets_equal(letter_rows("AB"), letter_rows("ABB")));
}

TEST(StripMoves, MovesBecomeDeletionsAndInsertions) {
  const Grid a = letter_rows("ABCDEFGHIJ"), b = letter_rows("ABFGHIJCDE");
  // Old rows 2 to 4 move to new rows 7 to 9, while old row 3 and new row 8 are also listed as
  // deleted and inserted; after stripping, each row appears once, sorted.
  AmrAlignment al{{{0, 0}, {1, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 5}, {9, 6}}, {8}, {3}, {{2, 7, 3}}};
  engine::amr::amr_strip_moves_policy(a, b, al);
  EXPECT_TRUE(al.moves.empty());
  EXPECT_EQ(al.deleted, (Rows{2, 3, 4}));
  EXPECT_EQ(al.inserted, (Rows{7, 8, 9}));
  // The sheets are a permutation of each other, but every matched pair has equal contents.
  EXPECT_EQ(al.matched, (Pairs{{0, 0}, {1, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 5}, {9, 6}}));
}

TEST(StripMoves, PermutedSheetsLoseTheirDifferingMatchedPairs) {
  const Grid a = letter_rows("ABCD"), b = letter_rows("ADCB");
  // ABCD and ADCB hold the same rows. The pairs (1,1) and (3,3) match B with D, so they drop into
  // the deleted and inserted lists, while (0,0) and (2,2) stay.
  AmrAlignment al{{{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {}, {}, {}};
  engine::amr::amr_strip_moves_policy(a, b, al);
  EXPECT_EQ(al.matched, (Pairs{{0, 0}, {2, 2}}));
  EXPECT_EQ(al.deleted, (Rows{1, 3}));
  EXPECT_EQ(al.inserted, (Rows{1, 3}));

  // Different multisets: matched pairs are never touched, and without moves nothing changes.
  const Grid c = letter_rows("ABCD"), d = letter_rows("AXCD");
  AmrAlignment untouched{{{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {}, {}, {}};
  const AmrAlignment before = untouched;
  engine::amr::amr_strip_moves_policy(c, d, untouched);
  EXPECT_EQ(untouched, before);
}

TEST(InjectMoves, UniqueRunsBecomeMoves) {
  struct Case {
    const char* name;
    std::string old_rows, new_rows;
    AmrAlignment in;
    AmrAlignment out;
  };
  // In the first case, old rows 3 to 5 and new rows 10 to 12 both read DEF and become the move (3,
  // 10, 3). In the last case, GH gives (6, 2, 2), placed after (2, 4, 4), so moves are ordered by
  // old start.
  const Case cases[] = {
      {"a run of three unique rows",
       "ABCDEFGHIJKLM",
       "ABCGHIJKLMDEF",
       {{}, {10, 11, 12}, {3, 4, 5}, {}},
       {{}, {}, {}, {{3, 10, 3}}}},
      {"a content two deleted rows share is never paired",
       "ABDDEF",
       "ABEFDX",
       {{}, {4, 5}, {2, 3}, {}},
       {{}, {4, 5}, {2, 3}, {}}},
      {"a single pair stays", "ABCDE", "ABDEC", {{}, {4}, {2}, {}}, {{}, {4}, {2}, {}}},
      {"a run at offset zero stays", "ABCDE", "ABCDE", {{}, {2, 3}, {2, 3}, {}}, {{}, {2, 3}, {2, 3}, {}}},
      {"no inserted rows: no change", "ABCDE", "ABCD", {{}, {}, {4}, {{0, 1, 1}}}, {{}, {}, {4}, {{0, 1, 1}}}},
      {"new moves join the sorted list",
       "ABCDEFGH",
       "ABGHCDEF",
       {{}, {2, 3}, {6, 7}, {{2, 4, 4}}},
       {{}, {}, {}, {{2, 4, 4}, {6, 2, 2}}}},
  };
  for (const Case& c : cases) {
    const Grid a = letter_rows(c.old_rows), b = letter_rows(c.new_rows);
    AmrAlignment al = c.in;
    // Empty signature lists leave the pairing to the grids' row contents.
    engine::amr::inject_moves_from_insert_delete(a, b, al, {}, {});
    EXPECT_EQ(al, c.out) << c.name;
  }
}

TEST(JoinMoves, GapsOfEditedRowsInsideAMovedBlock) {
  struct Case {
    const char* name;
    AmrAlignment before, after;
  };
  // In the first case, both pieces and the one-row gap (old 5, new 13) shift by 8, and the gap is
  // deleted and inserted, so all become (2, 10, 7). The join is refused when the gap rows are
  // matched, when the pieces shift by 8 and 9, or when the gap is five rows.
  const Case cases[] = {
      {"one edited row splits a block",
       {{}, {13}, {5}, {{2, 10, 3}, {6, 14, 3}}},
       {{}, {}, {}, {{2, 10, 7}}}},
      {"three pieces, gaps of one and two rows",
       {{}, {13, 17, 18, 30}, {5, 9, 10, 40}, {{2, 10, 3}, {6, 14, 3}, {11, 19, 2}}},
       {{}, {30}, {40}, {{2, 10, 11}}}},
      {"the gap rows are not deleted and inserted",
       {{{5, 13}}, {}, {}, {{2, 10, 3}, {6, 14, 3}}},
       {{{5, 13}}, {}, {}, {{2, 10, 3}, {6, 14, 3}}}},
      {"another offset", {{}, {14}, {5}, {{2, 10, 3}, {6, 15, 3}}}, {{}, {14}, {5}, {{2, 10, 3}, {6, 15, 3}}}},
      {"a gap of five rows",
       {{}, {13, 14, 15, 16, 17}, {5, 6, 7, 8, 9}, {{2, 10, 3}, {10, 18, 3}}},
       {{}, {13, 14, 15, 16, 17}, {5, 6, 7, 8, 9}, {{2, 10, 3}, {10, 18, 3}}}},
      {"pieces that cross other moves on the new side",
       {{}, {21, 9}, {5, 31}, {{2, 18, 3}, {6, 22, 3}, {28, 6, 3}, {32, 10, 3}}},
       {{}, {}, {}, {{2, 18, 7}, {28, 6, 7}}}},
  };
  for (const Case& c : cases) {
    AmrAlignment a = c.before;
    // The join is handed inserted rows in ascending order; the last case lists 21 before 9.
    std::sort(a.inserted.begin(), a.inserted.end());
    engine::amr::join_moves_across_gaps(a);
    EXPECT_EQ(a, c.after) << c.name;
  }
}

TEST(InjectMoves, ReadsTheAlignersSignatureLists) {
  // The lists win over the grids' contents: rows 0..1 deleted and 2..3 inserted pair up by them.
  const Grid a = letter_rows("ABCD"), b = letter_rows("WXYZ");
  // Signatures 1 and 2 at old rows 0 and 1 reappear at new rows 2 and 3, giving the move (0, 2, 2)
  // although WXYZ shares no letter with ABCD.
  const std::vector<RowSignature> old_sigs = {{1}, {2}, {3}, {4}}, new_sigs = {{7}, {8}, {1}, {2}};
  AmrAlignment al{{}, {2, 3}, {0, 1}, {}};
  engine::amr::inject_moves_from_insert_delete(a, b, al, old_sigs, new_sigs);
  EXPECT_EQ(al.moves, (std::vector<BlockMove>{{0, 2, 2}}));
}

}  // namespace
}  // namespace quorvane
