// The order-preserving weighing of a gap: the band a long gap is weighed over, what it charges,
// and that filling it walks the band only.
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/support/work_budget.hpp"

namespace quorvane {
namespace {

namespace ap = engine::axis_pairing;

// A gap of n old and n + 1 new lines, the new one inserted at n / 2; every other pair lines up
// with the same line edited (score 1), any other pair scores nothing.
struct InsertedLine {
  std::size_t n;
  double operator()(std::size_t i, std::size_t j) const {
    const std::size_t partner = i < n / 2 ? i : i + 1;
    return j == partner ? 1.0 : -1.0;
  }
};

// A gap too long to weigh whole is weighed over a band whose table grows with the gap's length,
// not its square: the cells filled and the pairs scored are counted, not timed.
TEST(GapWeighing, ALongGapWalksItsBandOnly) {
  std::uint64_t cells_at_first = 0, scores_at_first = 0;
  for (const std::size_t n : {10'000u, 40'000u, 160'000u}) {
    WorkBudget work(std::uint64_t{1} << 40, nullptr);
    const std::optional<ap::GapBand> band = ap::charge_gap_band(n, n + 1, work, ap::GapCosts{}, 0);
    ASSERT_TRUE(band.has_value()) << n;
    const std::uint64_t width = static_cast<std::uint64_t>(band->hi - band->lo + 1);
    // Each pair of the band weighed, and once more on the way back at most, and the gap's lines
    // walked once to tell that cost.
    EXPECT_LE((std::uint64_t{1} << 40) - work.left(), 2 * n * width + 2 * n + 1) << n;
    EXPECT_GE((std::uint64_t{1} << 40) - work.left(), 2 * (n * width - width * width)) << n;

    std::uint64_t cells = 0, scores = 0;
    const InsertedLine inserted{n};
    const std::vector<ap::Pair> pairs = ap::best_pairs_in_band(
        n, n + 1, *band, [&](std::size_t i, std::size_t j) { return ++scores, inserted(i, j); }, nullptr, &cells);
    EXPECT_LE(cells, (n + 1) * width) << n;
    EXPECT_LE(scores, cells + 2 * n + 1) << n;
    // Every old line pairs with its partner; the inserted one stays unpaired.
    ASSERT_EQ(pairs.size(), n) << n;
    EXPECT_EQ(pairs[n / 2 - 1], (ap::Pair{n / 2 - 1, n / 2 - 1}));
    EXPECT_EQ(pairs[n / 2], (ap::Pair{n / 2, n / 2 + 1}));
    if (n == 10'000u) {
      cells_at_first = cells, scores_at_first = scores;
    } else {
      // Per line, no more than at 10,000 lines (and the band's two ends).
      const std::uint64_t times = n / 10'000u;
      EXPECT_LE(cells, times * cells_at_first + 100) << n;
      EXPECT_LE(scores, times * scores_at_first + 100) << n;
    }
  }
}

// A gap small enough is weighed whole and pairs across any distance; a band too long for its
// table is not weighed at all, and charges nothing.
TEST(GapWeighing, ShortGapsWeighEveryPairAndTooLongBandsNone) {
  WorkBudget work(std::uint64_t{1} << 40, nullptr);
  // Pairs cost 3, old line i costs i and new line j costs 10 j: each old line is weighed against
  // 7 new ones and each new line against 5 old ones, twice at most.
  const std::vector<std::uint64_t> old_lines = {0, 1, 2, 3, 4}, new_lines = {0, 10, 20, 30, 40, 50, 60};
  const std::optional<ap::GapBand> whole = ap::charge_gap_band(5, 7, work, ap::GapCosts{3, old_lines, new_lines}, 0);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->lo, -5);
  EXPECT_EQ(whole->hi, 7);
  // Telling that cost walks the 12 lines once.
  EXPECT_EQ((std::uint64_t{1} << 40) - work.left(), 12u + 2u * (5u * 7u * 3u + 7u * 10u + 5u * 210u));
  // Old line 0 pairs only with the last new line: six new lines inserted before it.
  const std::vector<ap::Pair> far =
      ap::best_pairs_in_band(5, 7, *whole, [](std::size_t i, std::size_t j) { return i == 0 && j == 6 ? 1.0 : -1.0; });
  EXPECT_EQ(far, (std::vector<ap::Pair>{{0, 6}}));

  // A gap of 4 million old lines against 6 million new ones: its band spans two million offsets.
  const std::uint64_t before = work.left();
  EXPECT_FALSE(ap::charge_gap_band(4'000'000, 6'000'000, work, ap::GapCosts{}, 0).has_value());
  EXPECT_EQ(work.left(), before);
  // Out of budget, not even a narrow band is weighed.
  WorkBudget little(1000, nullptr);
  EXPECT_FALSE(ap::charge_gap_band(10'000, 10'000, little, ap::GapCosts{}, 0).has_value());
}

}  // namespace
}  // namespace quorvane
