// How the rows (or the columns) of a sheet pair correspond, and the operations every step of the
// sheet structure shares on it: linking a pair, the gaps left between in-order pairs, the
// order-preserving best pairing of a gap, and moved blocks (built from pairs out of order, joined
// across a few edited lines, grown over edited end lines). Paired indices outside every move rise
// together on both sides; the moves hold the pairs that do not, as blocks ascending by source.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/src/alignment/records.hpp"
#include "core/src/support/deadline.hpp"

namespace quorvane {

struct AxisPairing {
  std::vector<std::uint32_t> old_to_new;  // engine::axis_pairing::kUnpaired: removed
  std::vector<std::uint32_t> new_to_old;  // engine::axis_pairing::kUnpaired: added
  std::vector<alignment::BlockMove> moves;
  std::uint32_t equal = 0;  // pairs whose contents are equal (rows only)
  // Unpaired indices from these on are the sheet's extent growing (new side) or shrinking (old
  // side) around cells that only moved rectangles put there or took away: not added or removed.
  std::uint32_t new_extent_from = 0xFFFFFFFFu;
  std::uint32_t old_extent_from = 0xFFFFFFFFu;
  // Unpaired trailing indices before those that hold nothing of their own (empty, or only what
  // moved rectangles put there or took away), ascending: extent too, however far past the table a
  // line was typed.
  std::vector<std::uint32_t> new_blank, old_blank;
  friend bool operator==(const AxisPairing&, const AxisPairing&) = default;
};

namespace engine::axis_pairing {

using Pair = std::pair<std::uint32_t, std::uint32_t>;

// An index without a partner, in every pairing of the engine.
inline constexpr std::uint32_t kUnpaired = 0xFFFFFFFFu;
// A moved block may hold edited lines: blocks of one offset whose gap is at most this long on
// both sides join into one, and a block grows over at most this many edited lines at each end.
inline constexpr std::uint32_t kMaxMovedBlockGap = 4;
// Item pairs weighed by content within one gap; a larger gap pairs only by position.
inline constexpr std::uint64_t kMaxGapPairs = std::uint64_t{1} << 20;

AxisPairing empty_pairing(std::size_t old_count, std::size_t new_count);
// Every index paired with the one at its place, as far as the shorter side reaches.
AxisPairing by_position(std::size_t old_count, std::size_t new_count);

inline void link(AxisPairing& p, std::uint32_t o, std::uint32_t n) {
  p.old_to_new[o] = n;
  p.new_to_old[n] = o;
}

// Both sides have indices and not one pair formed: sheets with nothing in common on that axis.
bool nothing_paired(const AxisPairing& p);

// The pairing with the lines of its moved blocks kept at their places, as references read them
// after a sort (formula_carry::kept_in_place); empty when no block moved.
std::vector<std::uint32_t> kept_in_place(const AxisPairing& p);
// The moved block each old line lies in, numbered from 1 in the order of `moves` (0: none), as
// formula_carry::Axis reads ranges through moved lines; empty when no block moved.
std::vector<std::uint32_t> moved_blocks(const AxisPairing& p);

// Whether index i of one side, unpaired, is the sheet's extent there rather than a line added
// (new side) or removed (old side).
bool in_extent(const AxisPairing& p, std::uint32_t i, bool old_side);

// Forgets the extent of both sides (nothing unpaired is extent until it is marked again).
void clear_extent(AxisPairing& p);

// The unpaired indices between consecutive in-order pairs: one gap per stretch, each with its
// old and new indices ascending. A move's indices are left out.
struct Gap {
  std::vector<std::uint32_t> old_idx, new_idx;
};
std::vector<Gap> gaps_of(const AxisPairing& p);

// 1 for each index a block covers, on the old side (sources) or the new side (destinations).
std::vector<char> moved_mask(std::span<const alignment::BlockMove> moves, std::size_t count, bool old_side);

// Blocks of pairs (old, new) that advance together by one, ascending by old index.
std::vector<alignment::BlockMove> blocks_of(std::vector<Pair> pairs);

// Blocks (ascending by source) of one offset whose gap, equally long on both sides, is at most
// kMaxMovedBlockGap indices that free(old, new) accepts pair by pair become one block: the
// edited lines inside a moved block. Touching blocks of one offset join as well.
template <class Free>
std::vector<alignment::BlockMove> join_blocks_across_gaps(std::span<const alignment::BlockMove> blocks, Free&& free) {
  std::vector<alignment::BlockMove> out;
  for (const alignment::BlockMove& b : blocks) {
    if (!out.empty()) {
      alignment::BlockMove& last = out.back();
      const std::uint64_t old_end = std::uint64_t{last.src_start} + last.len;
      const std::uint64_t new_end = std::uint64_t{last.dst_start} + last.len;
      bool join = b.src_start >= old_end && b.dst_start >= new_end && b.src_start - old_end == b.dst_start - new_end &&
                  b.src_start - old_end <= kMaxMovedBlockGap;
      for (std::uint64_t k = 0; join && old_end + k < b.src_start; ++k)
        join = free(static_cast<std::uint32_t>(old_end + k), static_cast<std::uint32_t>(new_end + k));
      if (join) {
        last.len = static_cast<std::uint32_t>(std::uint64_t{b.src_start} + b.len - last.src_start);
        continue;
      }
    }
    out.push_back(b);
  }
  return out;
}

// The pairing that links `pairs` (each index once on each side), its moves the pairs outside one
// longest run of them that rises on both sides (the fewest lines moved; the run ending at the
// smallest new index on a tie): how lines paired by another rule than their order moved.
AxisPairing pairing_of(std::size_t old_count, std::size_t new_count, std::vector<Pair> pairs);

// Adds the moved pairs to the pairing's moves, as blocks joined to those they continue.
void add_moves(AxisPairing& p, std::vector<Pair> moved);
// Adds blocks (already linked) to the pairing's moves, sorted and joined to those they continue.
void add_blocks(AxisPairing& p, std::span<const alignment::BlockMove> blocks);

// Splits the moves around the lines that no longer pair as their block says (unpaired, or paired
// elsewhere): one walk over the moves' lines, however many were unpaired.
void drop_broken_moves(AxisPairing& p);

// Whether the pairs outside the moved blocks keep their order on both sides, each of them outside
// the blocks on both sides: what the report tells as lines added, removed and edited in place.
// A pairing that breaks it cannot be told without losing cells. One walk over the lines.
bool keeps_order(const AxisPairing& p);

// Grows each block at both ends, over at most kMaxMovedBlockGap lines each way, while the next
// line is unpaired on both sides, held by no block, and alike(old, new) holds: a moved block whose
// first or last line was edited.
template <class Alike>
void extend_blocks(std::vector<alignment::BlockMove>& blocks, const AxisPairing& p, Alike&& alike) {
  std::vector<char> old_in = moved_mask(blocks, p.old_to_new.size(), true);
  std::vector<char> new_in = moved_mask(blocks, p.new_to_old.size(), false);
  const auto free = [&](std::uint64_t o, std::uint64_t n) {
    return o < old_in.size() && n < new_in.size() && p.old_to_new[o] == kUnpaired && p.new_to_old[n] == kUnpaired &&
           !old_in[o] && !new_in[n];
  };
  for (alignment::BlockMove& b : blocks) {
    for (std::uint32_t k = 0; k < kMaxMovedBlockGap && b.src_start > 0 && b.dst_start > 0; ++k) {
      if (!free(b.src_start - 1, b.dst_start - 1) || !alike(b.src_start - 1, b.dst_start - 1)) break;
      --b.src_start;
      --b.dst_start;
      ++b.len;
      old_in[b.src_start] = new_in[b.dst_start] = 1;
    }
    for (std::uint32_t k = 0; k < kMaxMovedBlockGap; ++k) {
      const std::uint64_t o = std::uint64_t{b.src_start} + b.len, n = std::uint64_t{b.dst_start} + b.len;
      if (!free(o, n) || !alike(static_cast<std::uint32_t>(o), static_cast<std::uint32_t>(n))) break;
      ++b.len;
      old_in[o] = new_in[n] = 1;
    }
  }
}

// Grows each of the pairing's moves at both ends over the lines unpaired on both sides, held by no
// move, that joins(old, new) accepts, linking them into the block: at most the block's own length
// at each end when `own_length` (more would be another block's worth), else as far as they go.
// spend(units) pays for each block's growth, counted before it grows; false stops the growing.
// True when a block grew.
template <class Joins, class Spend>
bool grow_moves_over_free_ends(AxisPairing& p, Joins&& joins, bool own_length, Spend&& spend) {
  const std::size_t n = p.old_to_new.size(), m = p.new_to_old.size();
  std::vector<char> old_moved = moved_mask(p.moves, n, true);
  std::vector<char> new_moved = moved_mask(p.moves, m, false);
  const auto free = [&](std::int64_t o, std::int64_t j) {
    if (o < 0 || j < 0 || static_cast<std::size_t>(o) >= n || static_cast<std::size_t>(j) >= m) return false;
    const auto oi = static_cast<std::uint32_t>(o), ji = static_cast<std::uint32_t>(j);
    return p.old_to_new[oi] == kUnpaired && p.new_to_old[ji] == kUnpaired && !old_moved[oi] && !new_moved[ji] &&
           joins(oi, ji);
  };
  bool changed = false;
  for (alignment::BlockMove& mv : p.moves) {
    const std::int64_t src = mv.src_start, dst = mv.dst_start, len = mv.len;
    const std::int64_t most = own_length ? len : std::int64_t{INT64_MAX};
    std::uint32_t before = 0, after = 0;
    while (before < most && free(src - before - 1, dst - before - 1)) ++before;
    while (after < most && free(src + len + after, dst + len + after)) ++after;
    if (!spend(std::uint64_t{before} + after + 2)) return changed;
    const auto grow = [&](std::uint32_t o, std::uint32_t j) {
      link(p, o, j);
      old_moved[o] = new_moved[j] = 1;
    };
    for (std::uint32_t k = 1; k <= before; ++k) grow(mv.src_start - k, mv.dst_start - k);
    for (std::uint32_t k = 0; k < after; ++k) grow(mv.src_start + mv.len + k, mv.dst_start + mv.len + k);
    mv.src_start -= before, mv.dst_start -= before, mv.len += before + after;
    changed = changed || before + after > 0;
  }
  return changed;
}

// Which offsets j - i (new position less old position within a gap of n old and m new items) a
// gap's pairing weighs: [lo, hi], every offset or a band near the diagonal. lo <= min(0, m - n)
// and hi >= max(0, m - n), so both ends of the gap lie in it.
struct GapBand {
  std::int64_t lo = 0, hi = 0;
  // The table cells of row i: new positions first(i) ..= last(i).
  std::size_t first(std::size_t i) const {
    return static_cast<std::size_t>(std::max<std::int64_t>(0, lo + static_cast<std::int64_t>(i)));
  }
  std::size_t last(std::size_t i, std::size_t m) const {
    return static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(m), hi + static_cast<std::int64_t>(i)));
  }
};

// A gap of more pairs than this is weighed only near its diagonal, over offsets within kGapBand of
// those between 0 and m - n (lines inserted or deleted somewhere in it, the rest edited in place).
inline constexpr std::uint64_t kGapBand = 2;
// Pairs of one band at most: its table takes 4 bytes a pair (32 MiB), and a band this long is
// about 1.4 million lines edited in place with a few inserted or deleted.
inline constexpr std::uint64_t kMaxBandPairs = std::uint64_t{1} << 23;

// What weighing a pair of a gap costs: per_pair, and the cost of each of its two lines (a row's
// stored cells, walked to compare it), by position within the gap; no line costs when empty.
struct GapCosts {
  std::uint64_t per_pair = 1;
  std::span<const std::uint64_t> old_lines, new_lines;

  // Every pair of a band weighed, and each scored once more on the way back: twice the band.
  std::uint64_t of_band(std::size_t n, std::size_t m, const GapBand& b) const {
    std::uint64_t pairs = 0, lines = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t f = b.first(i), l = std::min(b.last(i, m), m - 1);
      if (f > l) continue;
      pairs += l - f + 1;
      if (!old_lines.empty()) lines += old_lines[i] * (l - f + 1);
    }
    // New line j lies in the band of old lines j - hi ..= j - lo.
    for (std::size_t j = 0; j < m && !new_lines.empty(); ++j) {
      const std::int64_t lo = std::max<std::int64_t>(0, static_cast<std::int64_t>(j) - b.hi);
      const std::int64_t hi = std::min<std::int64_t>(static_cast<std::int64_t>(n) - 1, static_cast<std::int64_t>(j) - b.lo);
      if (lo <= hi) lines += new_lines[j] * static_cast<std::uint64_t>(hi - lo + 1);
    }
    return 2 * (pairs * std::max<std::uint64_t>(per_pair, 1) + lines);
  }
};

// The offsets to weigh for a gap of n x m items, with what weighing them (and telling that cost)
// costs charged to `work`:
// every pair when the gap holds at most kMaxGapPairs of them (and at most `pairs_per_line` for
// each of its lines, when that is not 0) and `work` affords them; otherwise a band as wide as that
// allowance gives, kGapBand when that is too dear; none when even the narrow band holds more than
// kMaxBandPairs pairs or costs more than `work` affords.
template <class Work>
std::optional<GapBand> charge_gap_band(std::size_t n, std::size_t m, Work& work, const GapCosts& costs,
                                       std::uint64_t pairs_per_line) {
  // What a band costs, itself charged: telling it walks the gap's lines. Empty when even that is
  // more than `work` affords.
  const auto cost_of = [&](const GapBand& b) -> std::optional<std::uint64_t> {
    if (!work.spend(std::uint64_t{n} + m)) return std::nullopt;
    return costs.of_band(n, m, b);
  };
  const std::uint64_t allowance = pairs_per_line == 0 ? kMaxGapPairs : pairs_per_line * (n + m);
  const GapBand whole{-static_cast<std::int64_t>(n), static_cast<std::int64_t>(m)};
  if (std::uint64_t{n} * m <= std::min(kMaxGapPairs, allowance)) {
    const std::optional<std::uint64_t> cost = cost_of(whole);
    if (!cost) return std::nullopt;
    if (work.spend(*cost)) return whole;
  }
  const std::int64_t diff = static_cast<std::int64_t>(m) - static_cast<std::int64_t>(n);
  const std::uint64_t spread = static_cast<std::uint64_t>(diff < 0 ? -diff : diff);
  const auto band_of = [&](std::uint64_t width) {
    return GapBand{std::max<std::int64_t>(-static_cast<std::int64_t>(n),
                                          std::min<std::int64_t>(0, diff) - static_cast<std::int64_t>(width)),
                   std::min<std::int64_t>(static_cast<std::int64_t>(m),
                                          std::max<std::int64_t>(0, diff) + static_cast<std::int64_t>(width))};
  };
  std::uint64_t width = kGapBand;
  if (pairs_per_line != 0 && allowance / n > spread + 2 * kGapBand + 1) width = (allowance / n - spread - 1) / 2;
  if (width > kGapBand) {
    if (std::uint64_t{n} * (spread + 2 * width + 1) > kMaxBandPairs) {
      width = kGapBand;
    } else {
      const std::optional<std::uint64_t> cost = cost_of(band_of(width));
      if (!cost) return std::nullopt;
      if (!work.affords(*cost)) width = kGapBand;
    }
  }
  const GapBand b = band_of(width);
  const std::uint64_t band_pairs = std::uint64_t{n} * static_cast<std::uint64_t>(b.hi - b.lo + 1);
  if (band_pairs > kMaxBandPairs) return std::nullopt;
  const std::optional<std::uint64_t> cost = cost_of(b);
  if (!cost || !work.spend(*cost)) return std::nullopt;
  return b;
}

// The order-preserving pairing (i, j), positions within the gap, with the largest total score
// over pairs that score at all (score(i, j) < 0: must not pair), among the pairs whose offset lies
// in `band`. Fills the band's cells only, scoring each once, and scores the cells of the path it
// takes back once more; `cells`, when given, receives how many table cells the fill visited.
// Polls the deadline as it fills, and pairs nothing once it has passed.
template <class Score>
std::vector<Pair> best_pairs_in_band(std::size_t n, std::size_t m, GapBand band, Score&& score,
                                     const Deadline* deadline = nullptr, std::uint64_t* cells = nullptr) {
  // Row i of the table holds columns band.first(i) ..= band.last(i, m), row after row.
  std::vector<std::size_t> row_at(n + 2, 0);
  for (std::size_t i = 0; i <= n; ++i) row_at[i + 1] = row_at[i] + (band.last(i, m) - band.first(i) + 1);
  const auto at = [&](std::size_t i, std::size_t j) -> std::optional<std::size_t> {
    if (i > n || j < band.first(i) || j > band.last(i, m)) return std::nullopt;
    return row_at[i] + (j - band.first(i));
  };
  constexpr float kOut = -1e30f;
  std::vector<float> best(row_at[n + 1], kOut);
  std::uint64_t visited = 0;
  const auto value = [&](std::size_t i, std::size_t j) {
    const auto k = at(i, j);
    return k ? best[*k] : kOut;
  };
  constexpr std::uint64_t kPollCells = std::uint64_t{1} << 14;
  std::uint64_t since_poll = 0;
  for (std::size_t i = n + 1; i-- > 0;) {
    const std::size_t f = band.first(i), l = band.last(i, m);
    if ((since_poll += l - f + 1) >= kPollCells) {
      since_poll = 0;
      if (deadline != nullptr && deadline->passed()) return {};
    }
    for (std::size_t j = l + 1; j-- > f;) {
      const std::size_t k = row_at[i] + (j - f);
      ++visited;
      if (i == n || j == m) {
        best[k] = 0.0f;
        continue;
      }
      const float s = static_cast<float>(score(i, j));
      float v = std::max(value(i + 1, j), value(i, j + 1));
      if (s >= 0) v = std::max(v, value(i + 1, j + 1) + s);
      best[k] = v;
    }
  }
  if (cells != nullptr) *cells = visited;
  std::vector<Pair> pairs;
  std::size_t i = 0, j = 0;
  while (i < n && j < m) {
    const float s = static_cast<float>(score(i, j));
    if (s >= 0 && value(i, j) == value(i + 1, j + 1) + s) {
      pairs.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
      ++i;
      ++j;
    } else if (value(i + 1, j) >= value(i, j + 1)) {
      ++i;
    } else {
      ++j;
    }
  }
  return pairs;
}

// The order-preserving pairing of one gap with the largest total score over pairs that score at
// all (score(o, n) < 0: must not pair), weighed over the offsets charge_gap_band chooses, or by
// position alone when it chooses none; then the stretches left between those pairs pair by
// position where both sides are equally long (each pair by_position(o, n) accepts). Weighing
// costs what `costs` says, charged to `work`.
template <class Work, class Score, class ByPosition>
void pair_gap(const Gap& g, Work& work, const GapCosts& costs, Score&& score, ByPosition&& by_position,
              AxisPairing& p, std::uint64_t pairs_per_line = 0) {
  const std::size_t n = g.old_idx.size(), m = g.new_idx.size();
  if (n == 0 || m == 0) return;
  std::vector<Pair> pairs;
  if (const std::optional<GapBand> band = charge_gap_band(n, m, work, costs, pairs_per_line))
    pairs = best_pairs_in_band(
        n, m, *band, [&](std::size_t i, std::size_t j) { return score(g.old_idx[i], g.new_idx[j]); }, work.deadline());
  // The stretches between the scored pairs (and before the first, after the last).
  std::size_t i0 = 0, j0 = 0;
  const auto positional = [&](std::size_t i1, std::size_t j1) {
    if (i1 - i0 != j1 - j0) return;
    for (std::size_t k = 0; k < i1 - i0; ++k)
      if (by_position(g.old_idx[i0 + k], g.new_idx[j0 + k])) link(p, g.old_idx[i0 + k], g.new_idx[j0 + k]);
  };
  for (const auto& [i, j] : pairs) {
    positional(i, j);
    link(p, g.old_idx[i], g.new_idx[j]);
    i0 = i + 1;
    j0 = j + 1;
  }
  positional(n, m);
}

}  // namespace engine::axis_pairing
}  // namespace quorvane
