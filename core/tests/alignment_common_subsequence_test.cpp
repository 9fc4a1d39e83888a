#include "core/src/alignment/common_subsequence.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvane::alignment::common_subsequence {
namespace {

using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Old items not paired, and new items not paired.
std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> unpaired(const Pairs& p, std::size_t n,
                                                                          std::size_t m) {
  std::vector<bool> a(n), b(m);
  for (const auto& [i, j] : p) a[i] = b[j] = true;
  std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> out;
  for (std::uint32_t i = 0; i < n; ++i)
    if (!a[i]) out.first.push_back(i);
  for (std::uint32_t j = 0; j < m; ++j)
    if (!b[j]) out.second.push_back(j);
  return out;
}

void expect_rising_and_equal(const Pairs& p, const std::vector<u128>& a, const std::vector<u128>& b) {
  for (std::size_t k = 0; k < p.size(); ++k) {
    EXPECT_EQ(a[p[k].first], b[p[k].second]);
    if (k > 0) {
      EXPECT_LT(p[k - 1].first, p[k].first);
      EXPECT_LT(p[k - 1].second, p[k].second);
    }
  }
}

// Two items edited far apart in a list of runs of repeated items (the trimmed ends do not reach
// them), small enough for the exact table and too long for it: each old item and its new one stand
// between the same pairs.
TEST(CommonSubsequence, ItemsEditedAmongRepeatsStayInPlace) {
  for (const std::uint32_t length : {24u, 3000u}) {
    std::vector<u128> a;
    for (std::uint32_t i = 0; i < length; ++i) a.push_back(i / 5 % 3);
    for (std::uint32_t at = 0; at < length / 2; at += length / 24) {
      std::vector<u128> b = a;
      b[at] = 1000;
      b[at + length / 2] = 1001;
      WorkBudget budget(std::uint64_t{1} << 30, nullptr);
      const auto p = pairs(a, b, budget);
      expect_rising_and_equal(p, a, b);
      const std::vector<std::uint32_t> edited = {at, at + length / 2};
      const auto [gone, came] = unpaired(p, a.size(), b.size());
      EXPECT_EQ(gone, edited) << length << " " << at;
      EXPECT_EQ(came, edited) << length << " " << at;
    }
  }
}

// Six items moved past the fifteen after them, in a list of six kinds: chance pairs one of the six
// with a repeat nearby, and the gaps it splits join again, so that the items left unpaired stand
// together on each side (a block that moved reads as one).
TEST(CommonSubsequence, GapsOnOneSideSplitByChanceJoin) {
  const auto items = [](std::string_view s) {
    std::vector<u128> out;
    for (const char c : s) out.push_back(static_cast<u128>(c));
    return out;
  };
  const std::vector<u128> a = items("cdadabcaeefdccbcdbdedaadecdbbdfaebadbdbcedfbabdbde");
  const std::vector<u128> b = items("cdadabcaeefddedaadecdbbdfaeccbcdbbadbdbcedfbabdbde");
  WorkBudget budget(std::uint64_t{1} << 30, nullptr);
  const auto p = pairs(a, b, budget);
  expect_rising_and_equal(p, a, b);
  const auto [gone, came] = unpaired(p, a.size(), b.size());
  ASSERT_FALSE(gone.empty());
  ASSERT_FALSE(came.empty());
  EXPECT_EQ(gone.back() - gone.front() + 1, gone.size());
  EXPECT_EQ(came.back() - came.front() + 1, came.size());
}

// A few items inserted into a long list of few distinct items, with a budget far too small for
// the table over the whole list: the edit script pays per edit and still finds every pair.
TEST(CommonSubsequence, FewInsertionsIntoALongRepetitiveListPayPerEdit) {
  std::vector<u128> a;
  for (std::uint32_t i = 0; i < 100000; ++i) a.push_back(i % 3);
  std::vector<u128> b = a;
  b.insert(b.begin() + 70000, 42);
  b.insert(b.begin() + 30000, 41);
  b.insert(b.begin() + 10, 40);
  WorkBudget budget(std::uint64_t{64} * (a.size() + b.size()), nullptr);
  const auto p = pairs(a, b, budget);
  expect_rising_and_equal(p, a, b);
  EXPECT_EQ(p.size(), a.size());
}

// A budget that affords nothing leaves the region unpaired rather than pairing it wrongly.
TEST(CommonSubsequence, NoBudgetPairsOnlyWhatIsFree) {
  std::vector<u128> a, b;
  for (std::uint32_t i = 0; i < 5000; ++i) {
    a.push_back(i % 2);
    b.push_back((i + 1) % 2);
  }
  WorkBudget budget(0, nullptr);
  const auto p = pairs(a, b, budget);
  expect_rising_and_equal(p, a, b);
}

}  // namespace
}  // namespace quorvane::alignment::common_subsequence
