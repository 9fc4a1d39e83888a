#include <gtest/gtest.h>

#include "core/src/alignment/anchor_chain.hpp"
#include "core/src/alignment/anchor_discovery.hpp"

#include "core/tests/support/alignment_items.hpp"

namespace quorvane::alignment {
namespace {

using testing::items;

std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_of(const std::vector<Anchor>& anchors) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const Anchor& a : anchors) out.emplace_back(a.old_index, a.new_index);
  return out;
}

using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

TEST(UniqueAnchors, PairOnlySignaturesUniqueOnBothSidesInNewOrder) {
  // B is Unique on the old side but Rare on the new side; '.' rows never anchor.
  const auto old_items = items("ABC.D");
  const auto new_items = items("DCB.BA.");
  EXPECT_EQ(pairs_of(anchor_discovery::discover_unique_anchors(old_items, new_items)), (Pairs{{4, 0}, {2, 1}, {0, 5}}));
}

TEST(GapUniqueAnchors, CountOnlyInformativeItems) {
  // Within the gap X occurs once among informative items on each side even though a
  // low-information row shares its signature.
  auto old_items = items("XYY");
  auto new_items = items("YXX");
  new_items[2].is_low_info = true;
  new_items[1].frequency_class = FrequencyClass::Rare;
  EXPECT_EQ(pairs_of(anchor_discovery::discover_gap_unique_anchors(old_items, new_items)), (Pairs{{0, 1}}));
}

TEST(WindowAnchors, UniqueWindowsOnly) {
  struct Case {
    const char* old_seq;
    const char* new_seq;
    std::uint32_t k;
    Pairs expected;
  };
  const Case cases[] = {
      {"AABB", "AABB", 0, {}},
      {"AAB", "AABB", 4, {}},
      {"AABBA", "XAABB", 2, {{0, 1}, {1, 2}, {2, 3}}},
      // The old window AB occurs twice: it never anchors although the new side has it once.
      {"ABAB", "ABCC", 2, {}},
      // Same multiset, different order: windows differ.
      {"AB", "BA", 2, {}},
      // A low-information row breaks every window that holds it.
      {"AB.CD", "AB.CD", 2, {{0, 0}, {3, 3}}},
  };
  for (const auto& c : cases) {
    auto got = pairs_of(anchor_discovery::discover_window_anchors(items(c.old_seq), items(c.new_seq), c.k));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected) << c.old_seq << " / " << c.new_seq << " k=" << c.k;
  }
}

TEST(WindowHash, MixesEachSignatureWithItsPosition) {
  const auto ab = items("AB"), ba = items("BA");
  EXPECT_NE(anchor_discovery::window_hash(ab), anchor_discovery::window_hash(ba));
  // Pinned value: catches a constant applied to the wrong half or a lost carry.
  std::vector<RowMeta> w(3);
  w[0].signature.hash = 1;
  w[1].signature.hash = (u128{1} << 100) + 5;
  w[2].signature.hash = ~u128{0};
  const u128 expected = (u128{0xdd62c2b3c7f76c95ull} << 64) | 0xa0f483e40489dcc5ull;
  EXPECT_TRUE(anchor_discovery::window_hash(w) == expected);
}

TEST(LongestIncreasingChain, KeepsLongestAndSmallestOldEnds) {
  struct Case {
    Pairs anchors;  // (old, new)
    Pairs chain;
  };
  const Case cases[] = {
      {{}, {}},
      {{{0, 0}, {3, 1}, {4, 2}, {5, 3}, {1, 4}, {2, 5}}, {{0, 0}, {3, 1}, {4, 2}, {5, 3}}},
      {{{0, 0}, {2, 1}, {1, 2}, {3, 3}}, {{0, 0}, {1, 2}, {3, 3}}},
      // Input order does not matter: the pass sorts by new index first.
      {{{3, 3}, {1, 2}, {2, 1}, {0, 0}}, {{0, 0}, {1, 2}, {3, 3}}},
      {{{5, 0}, {4, 1}, {3, 2}}, {{3, 2}}},
  };
  for (const auto& c : cases) {
    std::vector<Anchor> in;
    for (auto [o, n] : c.anchors) in.push_back({0, o, n});
    EXPECT_EQ(pairs_of(anchor_chain::longest_increasing_chain(in)), c.chain);
  }
}

}  // namespace
}  // namespace quorvane::alignment
