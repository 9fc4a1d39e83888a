/*
 * Exercises row alignment assembly, from the whole pipeline down to single gaps. Row sequences are
 * built either from letter strings with `items`, where equal letters share a signature and '.'
 * marks a low-information row, or from integer keys with `items_from_keys`. Table cases pin exact
 * matched, inserted, deleted and move lists. Randomised edit scripts are then checked only for
 * being a valid partition under several configs. Further checks cover equal results across thread
 * counts, deadline handling, and alignment built from grid views.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <tbb/global_control.h>

#include "core/src/alignment/anchor_chain.hpp"
#include "core/src/alignment/assembly.hpp"
#include "core/src/alignment/move_extraction.hpp"

#include "core/tests/support/alignment_items.hpp"

namespace quorvane::alignment {
namespace {

using namespace assembly;
using testing::items;
using testing::items_from_keys;
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using Idx = std::vector<std::uint32_t>;
using Moves = std::vector<BlockMove>;

// Returns the consecutive indices from lo up to but not including hi, so range(2, 6) gives {2, 3,
// 4, 5}; it needs lo <= hi.
Idx range(std::uint32_t lo, std::uint32_t hi) {
  Idx out(hi - lo);
  std::iota(out.begin(), out.end(), lo);
  return out;
}

// Every case runs with the balanced preset and overrides only max_move_iterations. The last two
// cases differ in nothing else: with 20 the XYZ block is matched inside the gap as move {1, 4, 3}
// (old start 1, new start 4, length 3); with 0 its rows become deletions 1..3 and insertions 4..6.
TEST(AlignSequencesAmr, PipelineCases) {
  struct Case {
    const char* name;
    const char* old_seq;
    const char* new_seq;
    std::uint32_t max_move_iterations;
    Pairs matched;
    Idx inserted, deleted;
    Moves moves;
  };
  // Worked example for "run pairing": AABB is runs A×2, B×2 and ABBB is A×1, B×3. Paired run by
  // run, one A and two Bs match, leaving old row 1 deleted and new row 3 inserted.
  const Case cases[] = {
      {"both empty", "", "", 20, {}, {}, {}, {}},
      {"empty old", "", "ABC", 20, {}, {0, 1, 2}, {}, {}},
      {"empty new", "ABC", "", 20, {}, {}, {0, 1, 2}, {}},
      {"identity", "ABAB", "ABAB", 20, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {}, {}, {}},
      {"single run", "AAAAA", "AAA", 20, {{0, 0}, {1, 1}, {2, 2}}, {}, {3, 4}, {}},
      {"run pairing", "AABB", "ABBB", 20, {{0, 0}, {2, 1}, {3, 2}}, {3}, {1}, {}},
      {"run pairing, extra runs", "AABBCC", "AABB", 20, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {}, {4, 5}, {}},
      // Run pairing declines at the first run; nothing is Unique, so one gap takes the table.
      {"swapped runs", "AAAABBBB", "BBBBAAAA", 20, {{4, 0}, {5, 1}, {6, 2}, {7, 3}}, {4, 5, 6, 7}, {0, 1, 2, 3}, {}},
      // Anchors around a changed row leave a one-row gap on each side, paired by position.
      {"edited row", "ABCDE", "ABXDE", 20, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, {}, {}, {}},
      {"inserted and deleted", "ABCDEF", "ABxyCDF", 20, {{0, 0}, {1, 1}, {2, 4}, {3, 5}, {5, 6}}, {2, 3}, {4}, {}},
      // A block moved across anchors: its old and new rows lie in different gaps, so the move
      // is dropped and the rows read as deleted and inserted.
      {"move across anchors",
       "ABCxyzDEFGH",
       "ABCDEFGxyzH",
       20,
       {{0, 0}, {1, 1}, {2, 2}, {6, 3}, {7, 4}, {8, 5}, {9, 6}, {10, 10}},
       {7, 8, 9},
       {3, 4, 5},
       {}},
      // X Y Z occur twice on the old side (Rare, not anchored) and once on the new side, inside the
      // gap between the anchors A and B: the move is honoured there.
      {"move inside a gap",
       "AXYZ...BXYZ",
       "A...XYZB",
       20,
       {{0, 0}, {1, 4}, {2, 5}, {3, 6}, {4, 1}, {5, 2}, {6, 3}, {7, 7}},
       {},
       {8, 9, 10},
       {{1, 4, 3}}},
      {"move search off",
       "AXYZ...BXYZ",
       "A...XYZB",
       0,
       {{0, 0}, {4, 1}, {5, 2}, {6, 3}, {7, 7}},
       {4, 5, 6},
       {1, 2, 3, 8, 9, 10},
       {}},
  };
  for (const auto& c : cases) {
    DiffConfig config = DiffConfig::balanced();
    config.max_move_iterations = c.max_move_iterations;
    const auto r = align_sequences_amr(items(c.old_seq), items(c.new_seq), config);
    // With no deadline the result is expected to be present; ASSERT stops this case before
    // dereferencing an empty optional.
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->matched, c.matched) << c.name;
    EXPECT_EQ(r->inserted, c.inserted) << c.name;
    EXPECT_EQ(r->deleted, c.deleted) << c.name;
    EXPECT_EQ(r->moves, c.moves) << c.name;
  }
}

// AAAABBBB and BBBBAAAA have runs in opposite order, so run pairing must return no value. The
// second check pins `compress_runs` output as (hash, start, length): AAB gives A at 0 for 2 and B
// at 2 for 1. It borrows hashes from a[0] and a[4], which works because equal letters share a
// signature.
TEST(AlignRuns, DeclinesOnDifferentSignatures) {
  const auto a = items("AAAABBBB"), b = items("BBBBAAAA");
  EXPECT_FALSE(align_runs(runs::compress_runs(a), runs::compress_runs(b)).has_value());
  EXPECT_EQ(runs::compress_runs(items("AAB")),
            (std::vector<SignatureRun>{{a[0].signature.hash, 0, 2}, {a[4].signature.hash, 2, 1}}));
}

// Gives n rows with consecutive keys, so every row's signature is distinct. Callers pass distinct
// starting keys for the two sides, keeping their signatures disjoint so no shared row influences
// the result.
std::vector<RowMeta> unique_items(std::size_t n, std::uint64_t first_key = 1000) {
  std::vector<std::uint64_t> keys(n);
  std::iota(keys.begin(), keys.end(), first_key);
  return items_from_keys(keys);
}

// The cases show the order of choice. Any empty side decides first, and the moves flag picks
// MoveAware. Otherwise size and the depth-limit flag decide: 300×300 recurses unless at the limit,
// where it takes Lcs. 2000×10 recurses off the limit, but at the limit its 2000-row old side,
// above the 1500 lcs gap, takes HashFallback.
TEST(ChooseGapStrategy, BySizeDepthAndMoves) {
  const DiffConfig config = DiffConfig::balanced();  // small 50, recursive 200, lcs gap 1500, depth 10
  struct Case {
    std::size_t n, m;
    bool at_limit, moves;
    GapStrategy expected;
  };
  const Case cases[] = {
      {0, 0, false, false, GapStrategy::Empty},
      {0, 5, false, false, GapStrategy::InsertAll},
      {5, 0, false, false, GapStrategy::DeleteAll},
      {5, 5, false, true, GapStrategy::MoveAware},
      {30, 40, false, false, GapStrategy::Lcs},
      {30, 60, false, false, GapStrategy::Lcs},
      {300, 300, false, false, GapStrategy::Recursive},
      {300, 300, true, false, GapStrategy::Lcs},
      {2000, 10, true, false, GapStrategy::HashFallback},
      {2000, 10, false, false, GapStrategy::Recursive},
  };
  for (const auto& c : cases) {
    const auto a = unique_items(c.n, 1000);
    const auto b = unique_items(c.m, 100000);
    EXPECT_EQ(choose_gap_strategy(a, b, config, c.at_limit, c.moves), c.expected)
        << c.n << "x" << c.m << " limit=" << c.at_limit;
  }
}

TEST(AlignGap, SelectedMoveInsideTheGap) {
  const DiffConfig config = DiffConfig::balanced();
  const auto a = unique_items(30, 1000), b = unique_items(40, 5000);
  // Gap bounds are [0, 30) old and [0, 36) new. Move {0, 35, 3} would need new rows 35..37, past
  // 36, so only {10, 20, 3} may be honoured.
  const Moves moves = {{0, 35, 3}, {10, 20, 3}};  // the first straddles the new range below
  const auto r = align_gap(0, 30, 0, 36, a, b, config, 0, moves);
  EXPECT_EQ(r.moves, (Moves{{10, 20, 3}}));
  for (const Pairs::value_type& p : Pairs{{10, 20}, {11, 21}, {12, 22}})
    EXPECT_NE(std::find(r.matched.begin(), r.matched.end(), p), r.matched.end());
  // The rest of the gap is aligned without the moved rows: 27 old against 33 new, nothing shared.
  EXPECT_EQ(r.matched.size(), 3u);
  EXPECT_EQ(r.deleted.size(), 27u);
  EXPECT_EQ(r.inserted.size(), 33u);
  // The rows of the kept move, old 10..12 and new 20..22, must appear only in matched, never as
  // deletions or insertions.
  for (auto d : r.deleted) EXPECT_TRUE(d < 10 || d > 12);
  for (auto i : r.inserted) EXPECT_TRUE(i < 20 || i > 22);
}

TEST(AlignGap, OneSidedGapsEmitTheirRanges) {
  const DiffConfig config = DiffConfig::balanced();
  const auto a = unique_items(10), b = unique_items(10, 5000);
  // Arguments are old begin, old end, new begin, new end. An empty old range emits the new range
  // as inserted, an empty new range emits the old range as deleted, and both empty give a default
  // alignment. The indices stay absolute, not relative to the gap start.
  EXPECT_EQ(align_gap(3, 3, 2, 6, a, b, config, 0, {}).inserted, range(2, 6));
  EXPECT_EQ(align_gap(3, 7, 2, 2, a, b, config, 0, {}).deleted, range(3, 7));
  EXPECT_EQ(align_gap(3, 3, 2, 2, a, b, config, 0, {}), AmrAlignment{});
}

TEST(AlignGapRecursive, AtTheDepthLimitDiffsDirectly) {
  DiffConfig config = DiffConfig::balanced();
  config.max_lcs_gap = 4;
  // With 8 items per side the direct diff is the hash fallback, which keeps A..F and leaves X and
  // Y unpaired; anchoring on A..F instead leaves X against Y in a one-row gap, paired by position.
  const auto a = items("XABCDEFY"), b = items("YABCDEFX");
  // A depth limit of 0 means the first call is already at the limit. With max_lcs_gap at 4 and 8
  // rows per side, the direct diff must equal `align_gap_by_hash`.
  config.max_recursion_depth = 0;
  EXPECT_EQ(align_gap_recursive(a, b, config, 0, {}), align_gap_by_hash(a, b));
  config.max_recursion_depth = 10;
  const auto anchored = align_gap_recursive(a, b, config, 0, {});
  EXPECT_EQ(anchored.matched, (Pairs{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}));
}

// Synthetic edit scripts over a base of unique rows with some repeats and low-information rows.
struct Edited {
  std::vector<std::uint64_t> old_keys, new_keys;
};

// Each base row is low-information with chance 1 in 20, one of four repeated keys 500..503 with
// chance 1 in 20, or else the unique key 10000 + i. Twelve random operations then edit only the
// new side. Their fresh keys start at 1,000,000, above any base key for the sizes used here, so
// edited rows never collide with base rows.
Edited make_edited(std::mt19937_64& rng, std::size_t n) {
  Edited e;
  for (std::size_t i = 0; i < n; ++i) {
    const auto r = rng() % 20;
    e.old_keys.push_back(r == 0 ? testing::kLowInfoKey : r == 1 ? 500 + rng() % 4 : 10000 + i);
  }
  e.new_keys = e.old_keys;
  std::uint64_t fresh = 1'000'000;
  for (int op = 0; op < 12; ++op) {
    auto& k = e.new_keys;
    // at may equal the size, so insertions can append at the end and erasures there remove
    // nothing.
    const std::size_t at = rng() % (k.size() + 1);
    const std::size_t len = 1 + rng() % 40;
    switch (rng() % 4) {
      case 0:  // inserted run
        for (std::size_t j = 0; j < len; ++j) k.insert(k.begin() + static_cast<std::ptrdiff_t>(at), fresh++);
        break;
      case 1:  // deleted run
        k.erase(k.begin() + static_cast<std::ptrdiff_t>(at),
                k.begin() + static_cast<std::ptrdiff_t>(std::min(k.size(), at + len)));
        break;
      case 2:  // edited rows
        // An edit touches len / 4 + 1 rows, 1 to 10 for len 1..40, clamped to the vector end.
        for (std::size_t j = at; j < std::min(k.size(), at + len / 4 + 1); ++j) k[j] = fresh++;
        break;
      case 3: {  // moved block
        const std::size_t end = std::min(k.size(), at + len);
        std::vector<std::uint64_t> block(k.begin() + static_cast<std::ptrdiff_t>(at),
                                         k.begin() + static_cast<std::ptrdiff_t>(end));
        k.erase(k.begin() + static_cast<std::ptrdiff_t>(at), k.begin() + static_cast<std::ptrdiff_t>(end));
        // The destination is drawn after the block is erased, so it indexes the shortened vector.
        const std::size_t to = rng() % (k.size() + 1);
        k.insert(k.begin() + static_cast<std::ptrdiff_t>(to), block.begin(), block.end());
        break;
      }
    }
  }
  return e;
}

DiffConfig tiny_config() {
  // Thresholds small enough that a few hundred rows reach every strategy and the depth limit.
  DiffConfig c = DiffConfig::balanced();
  c.small_gap_threshold = 3;
  c.recursive_gap_threshold = 6;
  c.max_lcs_gap = 24;
  c.max_lcs_cells = 40;
  c.max_recursion_depth = 3;
  c.gap_anchor_window = 2;
  c.gap_anchor_window_wide = 3;
  c.move_max_block_rows = 60;
  return c;
}

// matched, inserted and deleted partition both sides; all lists sorted; moves inside bounds.
void expect_partition(std::size_t n, std::size_t m, const AmrAlignment& r) {
  // Each index must be counted exactly once across matched and deleted (old side) or matched and
  // inserted (new side). The ASSERT_LT checks keep matched indices inside the counters before
  // incrementing.
  std::vector<int> old_seen(n), new_seen(m);
  for (auto [o, nw] : r.matched) {
    ASSERT_LT(o, n);
    ASSERT_LT(nw, m);
    ++old_seen[o];
    ++new_seen[nw];
  }
  for (auto d : r.deleted) ++old_seen[d];
  for (auto i : r.inserted) ++new_seen[i];
  EXPECT_TRUE(std::all_of(old_seen.begin(), old_seen.end(), [](int s) { return s == 1; }));
  EXPECT_TRUE(std::all_of(new_seen.begin(), new_seen.end(), [](int s) { return s == 1; }));
  EXPECT_TRUE(std::is_sorted(r.matched.begin(), r.matched.end()));
  EXPECT_TRUE(std::is_sorted(r.inserted.begin(), r.inserted.end()));
  EXPECT_TRUE(std::is_sorted(r.deleted.begin(), r.deleted.end()));
  EXPECT_TRUE(std::is_sorted(r.moves.begin(), r.moves.end()));
  for (const auto& mv : r.moves) {
    // Widening src_start to size_t before adding len keeps the sum from wrapping in 32 bits.
    EXPECT_LE(std::size_t{mv.src_start} + mv.len, n);
    EXPECT_LE(std::size_t{mv.dst_start} + mv.len, m);
  }
}

// The fixed seed makes the 40 trials reproducible, with 50..649 base rows each. tiny_config is
// included so that small inputs also hit every gap strategy and the depth limit.
TEST(AlignSequencesAmr, EditScriptsGiveAPartitionUnderEveryPreset) {
  std::mt19937_64 rng(3);
  const DiffConfig configs[] = {DiffConfig::fastest(), DiffConfig::balanced(), DiffConfig::most_precise(),
                                tiny_config()};
  for (int trial = 0; trial < 40; ++trial) {
    const Edited e = make_edited(rng, 50 + rng() % 600);
    const auto a = items_from_keys(e.old_keys), b = items_from_keys(e.new_keys);
    for (const auto& config : configs) {
      const auto r = align_sequences_amr(a, b, config);
      ASSERT_TRUE(r.has_value());
      expect_partition(a.size(), b.size(), *r);
      // Equal signatures wherever a matched pair is not a positional pairing of a changed row.
      std::size_t equal = 0;
      for (auto [o, n] : r->matched) equal += a[o].signature == b[n].signature;
      // Positional pairings of edited rows may pair unequal signatures, but they must stay a
      // minority of the matched pairs.
      EXPECT_GT(equal, r->matched.size() / 2);
    }
  }
}

TEST(AlignSequencesAmr, SameResultOnOneAndEightThreads) {
  // Many short shuffled blocks of unique rows give thousands of move candidates to score.
  std::mt19937_64 rng(17);
  // 30000 unique keys are cut into blocks of 3..10 rows. Every third block is swapped with a
  // random one, then the blocks are concatenated into the new side.
  std::vector<std::uint64_t> old_keys(30000);
  std::iota(old_keys.begin(), old_keys.end(), 100);
  std::vector<std::vector<std::uint64_t>> blocks;
  for (std::size_t at = 0; at < old_keys.size();) {
    const std::size_t len = 3 + rng() % 8;
    blocks.emplace_back(old_keys.begin() + static_cast<std::ptrdiff_t>(at),
                        old_keys.begin() + static_cast<std::ptrdiff_t>(std::min(old_keys.size(), at + len)));
    at += len;
  }
  for (std::size_t i = 0; i < blocks.size(); i += 3) std::swap(blocks[i], blocks[rng() % blocks.size()]);
  std::vector<std::uint64_t> new_keys;
  for (const auto& b : blocks) new_keys.insert(new_keys.end(), b.begin(), b.end());
  const auto a = items_from_keys(old_keys), b = items_from_keys(new_keys);
  const DiffConfig config = DiffConfig::balanced();

  // The chain is computed once, outside the lambda, so both thread counts score moves against the
  // same anchors.
  const auto chain = anchor_chain::longest_increasing_chain(anchor_discovery::discover_unique_anchors(a, b));

  auto run_with = [&](int threads) {
    // The control caps TBB parallelism only while it lives. It is destroyed when the lambda
    // returns, so the second call can raise the cap to 8.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    return std::pair(align_sequences_amr(a, b, config), move_extraction::select_block_moves(a, b, chain, config));
  };
  const auto [one, one_moves] = run_with(1);
  const auto [eight, eight_moves] = run_with(8);
  ASSERT_TRUE(one.has_value() && eight.has_value());
  EXPECT_EQ(*one, *eight);
  EXPECT_EQ(one_moves, eight_moves);
  // The blocks moved across anchors, so the search finds them but gap assembly drops them.
  EXPECT_GT(one_moves.size(), 100u);
  expect_partition(a.size(), b.size(), *one);
}

TEST(AlignSequencesAmr, ADeadlineStopsItOnlyOncePassed) {
  // Blocks of rows swapped around edited rows: anchors, gaps, a move search and its solver.
  std::vector<std::uint64_t> old_keys(3000), new_keys;
  std::iota(old_keys.begin(), old_keys.end(), 100);
  for (std::size_t at = 0; at < old_keys.size(); at += 20) {
    const std::size_t block = (at / 20) % 2 == 0 && at + 40 <= old_keys.size() ? at + 20 : at;
    // Row 7 of every 20-row block gets its key shifted by 1,000,000, giving each block an edited
    // row.
    for (std::size_t k = 0; k < 20; ++k) new_keys.push_back(old_keys[block + k] + (k == 7 ? 1000000 : 0));
  }
  const auto a = items_from_keys(old_keys), b = items_from_keys(new_keys);
  const DiffConfig config = DiffConfig::balanced();
  const auto chain = anchor_chain::longest_increasing_chain(anchor_discovery::discover_unique_anchors(a, b));

  const Deadline far(Deadline::Clock::now() + std::chrono::hours(1));
  // A deadline an hour away must not change either result compared with passing none.
  EXPECT_EQ(align_sequences_amr(a, b, config, &far), align_sequences_amr(a, b, config));
  EXPECT_EQ(move_extraction::select_block_moves(a, b, chain, config, nullptr, &far),
            move_extraction::select_block_moves(a, b, chain, config));

  Deadline stopped;
  stopped.stop();
  const Deadline expired(Deadline::Clock::now() - std::chrono::seconds(1));
  // The cast gives both braced elements the type const Deadline*; otherwise &stopped (Deadline*)
  // and &expired (const Deadline*) would not deduce one initializer_list type.
  for (const Deadline* d : {static_cast<const Deadline*>(&stopped), &expired}) {
    // Both an explicitly stopped deadline and one already in the past make alignment return no
    // value and the move search return nothing.
    EXPECT_FALSE(align_sequences_amr(a, b, config, d).has_value());
    EXPECT_TRUE(move_extraction::select_block_moves(a, b, chain, config, nullptr, d).empty());
  }
}

}  // namespace
}  // namespace quorvane::alignment

namespace quorvane::alignment {
namespace {

// Column 0 holds each row's own number and column 1 is the constant 1, so rows differ in signature
// only through their first value.
Grid grid_of_rows(const std::vector<double>& first_col) {
  Grid g(static_cast<std::uint32_t>(first_col.size()), 2);
  for (std::uint32_t r = 0; r < first_col.size(); ++r) {
    g.insert_cell(r, 0, Cell(std::nullopt, CellValue::number(first_col[r])));
    g.insert_cell(r, 1, Cell(std::nullopt, CellValue::number(1)));
  }
  return g;
}

TEST(AlignRowsFromViews, AlignsRowMetasAndCopiesSignatures) {
  const DiffConfig config = DiffConfig::balanced();
  const Grid old_grid = grid_of_rows({1, 2, 3, 4, 5});
  const Grid new_grid = grid_of_rows({1, 2, 9, 3, 4, 5});
  const GridView old_view = GridView::from_grid_with_config(old_grid, config);
  const GridView new_view = GridView::from_grid_with_config(new_grid, config);
  const auto r = assembly::align_rows_amr_with_signatures_from_views(old_view, new_view, config);
  ASSERT_TRUE(r.has_value());
  // The new grid has 9 inserted at row 2, so old rows 2..4 pair with new rows 3..5 and new row 2
  // is the only insertion.
  EXPECT_EQ(r->matched, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, 5}}));
  EXPECT_EQ(r->inserted, std::vector<std::uint32_t>{2});
  ASSERT_EQ(r->old_signatures.size(), 5u);
  ASSERT_EQ(r->new_signatures.size(), 6u);
  // The returned signatures must be those the grid itself computes per row, and on the old side
  // the same as the view's row metadata.
  EXPECT_EQ(r->new_signatures[2], new_grid.compute_row_signature(2));
  EXPECT_EQ(r->old_signatures[4], old_view.row_meta[4].signature);
}

}  // namespace
}  // namespace quorvane::alignment
