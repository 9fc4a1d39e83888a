#include <gtest/gtest.h>
#include <random>

#include "core/src/alignment/gap_diff.hpp"

#include "core/tests/support/alignment_items.hpp"

namespace quorvane::alignment {
namespace {

using assembly::align_gap_by_hash;
using assembly::diff_gap_sequences;
using testing::items;
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using Idx = std::vector<std::uint32_t>;

constexpr std::uint64_t kCells = 20000;
constexpr std::uint32_t kGap = 1500;

// Every old item is matched or deleted exactly once, every new item matched or inserted exactly
// once, matched pairs increase on both sides and pair equal signatures (or are positional).
void expect_valid_diff(const std::vector<RowMeta>& a, const std::vector<RowMeta>& b, const AmrAlignment& r) {
  std::vector<int> old_seen(a.size()), new_seen(b.size());
  for (std::size_t i = 0; i < r.matched.size(); ++i) {
    ++old_seen[r.matched[i].first];
    ++new_seen[r.matched[i].second];
    if (i > 0) {
      EXPECT_LT(r.matched[i - 1].first, r.matched[i].first);
      EXPECT_LT(r.matched[i - 1].second, r.matched[i].second);
    }
  }
  for (auto d : r.deleted) ++old_seen[d];
  for (auto n : r.inserted) ++new_seen[n];
  for (int s : old_seen) EXPECT_EQ(s, 1);
  for (int s : new_seen) EXPECT_EQ(s, 1);
  EXPECT_TRUE(std::is_sorted(r.inserted.begin(), r.inserted.end()));
  EXPECT_TRUE(std::is_sorted(r.deleted.begin(), r.deleted.end()));
  EXPECT_TRUE(r.moves.empty());
}

TEST(DiffGapSequences, TableCases) {
  struct Case {
    const char* old_seq;
    const char* new_seq;
    Pairs matched;
    Idx inserted, deleted;
  };
  const Case cases[] = {
      {"", "", {}, {}, {}},
      // The tie at (0,0) deletes first.
      {"AB", "BA", {{1, 0}}, {1}, {0}},
      // Nothing in common, equal lengths: paired by position.
      {"ABC", "XYZ", {{0, 0}, {1, 1}, {2, 2}}, {}, {}},
      {"AB", "XYZ", {}, {0, 1, 2}, {0, 1}},
      {"", "AB", {}, {0, 1}, {}},
      {"ABCD", "AXCD", {{0, 0}, {2, 2}, {3, 3}}, {1}, {1}},
  };
  for (const auto& c : cases) {
    const auto r = diff_gap_sequences(items(c.old_seq), items(c.new_seq), kCells, kGap);
    EXPECT_EQ(r.matched, c.matched) << c.old_seq << " / " << c.new_seq;
    EXPECT_EQ(r.inserted, c.inserted) << c.old_seq << " / " << c.new_seq;
    EXPECT_EQ(r.deleted, c.deleted) << c.old_seq << " / " << c.new_seq;
  }
}

std::vector<RowMeta> random_items(std::mt19937_64& rng, std::size_t n, std::uint64_t alphabet) {
  std::vector<std::uint64_t> keys(n);
  for (auto& k : keys) k = 'A' + rng() % alphabet;
  return testing::items_from_keys(keys);
}

TEST(DiffGapSequences, MyersFindsTheLongestCommonSubsequence) {
  std::mt19937_64 rng(11);
  struct Shape {
    std::size_t n, m;
    std::uint64_t alphabet;
  };
  // 150 x 150 = 22500 cells takes the Myers branch under the default table limit.
  const Shape shapes[] = {{150, 150, 4}, {150, 150, 40}, {200, 120, 8}, {20, 1500, 3}, {400, 60, 2}};
  for (const auto& s : shapes) {
    for (int trial = 0; trial < 4; ++trial) {
      auto a = random_items(rng, s.n, s.alphabet);
      auto b = random_items(rng, s.m, s.alphabet);
      // Mutate a copy so that there is a long common subsequence as well as noise.
      if (s.n == s.m) {
        b = a;
        for (int e = 0; e < 30; ++e) b[rng() % b.size()] = random_items(rng, 1, 100)[0];
        for (std::size_t p = 0; p < b.size(); ++p) b[p].row_idx = static_cast<std::uint32_t>(p);
      }
      const auto myers = diff_gap_sequences(a, b, kCells, 100000);
      const auto table = diff_gap_sequences(a, b, UINT64_MAX, 100000);
      expect_valid_diff(a, b, myers);
      EXPECT_EQ(myers.matched.size(), table.matched.size()) << s.n << "x" << s.m;
      for (auto [o, n] : myers.matched) EXPECT_EQ(a[o].signature, b[n].signature);
    }
  }
}

TEST(AlignGapByHash, TableCases) {
  struct Case {
    const char* old_seq;
    const char* new_seq;
    Pairs matched;
    Idx inserted, deleted;
  };
  const Case cases[] = {
      {"ABC", "CAB", {{0, 1}, {1, 2}}, {0}, {2}},
      {"AA", "A", {{0, 0}}, {}, {1}},
      {"AB", "XY", {{0, 0}, {1, 1}}, {}, {}},
      {"A", "XY", {}, {0, 1}, {0}},
      // Low-information rows take part like any other.
      {"..", ".", {{0, 0}}, {}, {1}},
  };
  for (const auto& c : cases) {
    const auto r = align_gap_by_hash(items(c.old_seq), items(c.new_seq));
    EXPECT_EQ(r.matched, c.matched) << c.old_seq << " / " << c.new_seq;
    EXPECT_EQ(r.inserted, c.inserted) << c.old_seq << " / " << c.new_seq;
    EXPECT_EQ(r.deleted, c.deleted) << c.old_seq << " / " << c.new_seq;
  }
}

TEST(DiffGapSequences, SideLongerThanGapLimitTakesHashFallback) {
  // The exact diff would match B and A; the hash fallback pairs A first and keeps one pair.
  const auto a = items("ABA"), b = items("BA");
  const auto exact = diff_gap_sequences(a, b, kCells, kGap);
  EXPECT_EQ(exact.matched, (Pairs{{1, 0}, {2, 1}}));
  const auto fallback = diff_gap_sequences(a, b, kCells, 2);
  EXPECT_EQ(fallback, align_gap_by_hash(a, b));
  EXPECT_EQ(fallback.matched, (Pairs{{1, 0}}));
  // Even when the other side is empty.
  EXPECT_EQ(diff_gap_sequences(a, {}, kCells, 2).deleted, (Idx{0, 1, 2}));
}

TEST(AlignGapByHash, LargeShuffledGapIsValid) {
  std::mt19937_64 rng(5);
  auto a = random_items(rng, 5000, 3000), b = random_items(rng, 4000, 3000);
  expect_valid_diff(a, b, align_gap_by_hash(a, b));
}

}  // namespace
}  // namespace quorvane::alignment
