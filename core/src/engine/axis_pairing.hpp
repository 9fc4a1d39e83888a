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

inline void link(AxisPairing& p, std::uint32_t o, std::uint32_t n) {
  p.old_to_new[o] = n;
  p.new_to_old[n] = o;
}

// Both sides have indices and not one pair formed: sheets with nothing in common on that axis.
bool nothing_paired(const AxisPairing& p);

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

// Adds the moved pairs to the pairing's moves, as blocks joined to those they continue.
void add_moves(AxisPairing& p, std::vector<Pair> moved);
// Adds blocks (already linked) to the pairing's moves, sorted and joined to those they continue.
void add_blocks(AxisPairing& p, std::span<const alignment::BlockMove> blocks);

// Splits the moves around an old index that no longer pairs.
void drop_from_moves(std::vector<alignment::BlockMove>& moves, std::uint32_t old_index);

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

// The order-preserving pairing of one gap with the largest total score over pairs that score at
// all (score(o, n) < 0: must not pair); then the stretches left between those pairs pair by
// position where both sides are equally long (each pair by_position(o, n) accepts). Weighing
// costs `pair_cost` units of `work` a pair. With `pairs_per_line`, a gap holding more pairs than
// that many for each of its lines is weighed only near its diagonal, over as many offsets as that
// allowance gives: weighing stays in proportion to the gap. A gap that would cost more than `work`
// affords, or hold more than kMaxGapPairs pairs, is weighed only near its diagonal too (pairs
// whose offset lies within kGapBand of the offsets between 0 and the difference of the two
// lengths: lines inserted or deleted somewhere in it, the rest edited in place); when even that
// is too dear, it pairs by position alone.
inline constexpr std::uint64_t kGapBand = 2;

template <class Work, class Score, class ByPosition>
void pair_gap(const Gap& g, Work& work, std::uint64_t pair_cost, Score&& score, ByPosition&& by_position,
              AxisPairing& p, std::uint64_t pairs_per_line = 0) {
  const std::size_t n = g.old_idx.size(), m = g.new_idx.size();
  if (n == 0 || m == 0) return;
  std::vector<Pair> pairs;
  // Offsets j - i weighed: all of them, or a band around the diagonal.
  std::int64_t dlo = -static_cast<std::int64_t>(n), dhi = static_cast<std::int64_t>(m);
  const std::uint64_t cost = std::max<std::uint64_t>(pair_cost, 1);
  const std::uint64_t allowance = pairs_per_line == 0 ? kMaxGapPairs : pairs_per_line * (n + m);
  bool weighed = std::uint64_t{n} * m <= std::min(kMaxGapPairs, allowance) && work.spend(std::uint64_t{n} * m * cost);
  if (!weighed) {
    const std::int64_t diff = static_cast<std::int64_t>(m) - static_cast<std::int64_t>(n);
    const std::uint64_t spread = static_cast<std::uint64_t>(diff < 0 ? -diff : diff);
    // As wide a band as the allowance gives, when it gives one; kGapBand when that is too dear.
    std::uint64_t band = kGapBand;
    if (pairs_per_line != 0 && allowance / n > spread + 2 * kGapBand + 1) band = (allowance / n - spread - 1) / 2;
    if (band > kGapBand && !work.affords(std::uint64_t{n} * (spread + 2 * band + 1) * cost)) band = kGapBand;
    dlo = std::max(dlo, std::min<std::int64_t>(0, diff) - static_cast<std::int64_t>(band));
    dhi = std::min(dhi, std::max<std::int64_t>(0, diff) + static_cast<std::int64_t>(band));
    const std::uint64_t band_pairs = std::uint64_t{n} * static_cast<std::uint64_t>(dhi - dlo + 1);
    weighed = band_pairs <= kMaxGapPairs && work.spend(band_pairs * cost);
  }
  if (weighed) {
    // best(i, j) for j - i in [dlo, dhi], stored by row: at column j when every offset is
    // weighed, else at column j - i - dlo.
    const bool full = dlo == -static_cast<std::int64_t>(n) && dhi == static_cast<std::int64_t>(m);
    const std::size_t w = full ? m + 1 : static_cast<std::size_t>(dhi - dlo + 1);
    const auto at = [&](std::size_t i, std::size_t j) -> std::optional<std::size_t> {
      const std::int64_t d = static_cast<std::int64_t>(j) - static_cast<std::int64_t>(i);
      if (d < dlo || d > dhi) return std::nullopt;
      return i * w + (full ? j : static_cast<std::size_t>(d - dlo));
    };
    constexpr float kOut = -1e30f;
    std::vector<float> best((n + 1) * w, kOut), s(n * w, -1.0f);
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t first = std::max<std::int64_t>(0, static_cast<std::int64_t>(i) + dlo);
      const std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(m) - 1, static_cast<std::int64_t>(i) + dhi);
      for (std::int64_t j = first; j <= last; ++j)
        s[*at(i, static_cast<std::size_t>(j))] = static_cast<float>(score(g.old_idx[i], g.new_idx[j]));
    }
    const auto value = [&](std::size_t i, std::size_t j) {
      const auto k = at(i, j);
      return k ? best[*k] : kOut;
    };
    for (std::size_t i = n + 1; i-- > 0;)
      for (std::size_t j = m + 1; j-- > 0;) {
        const auto k = at(i, j);
        if (!k) continue;
        if (i == n || j == m) {
          best[*k] = 0.0f;
          continue;
        }
        float v = std::max(value(i + 1, j), value(i, j + 1));
        if (s[*at(i, j)] >= 0) v = std::max(v, value(i + 1, j + 1) + s[*at(i, j)]);
        best[*k] = v;
      }
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
      const float here = value(i, j), sc = s[*at(i, j)];
      if (sc >= 0 && here == value(i + 1, j + 1) + sc) {
        pairs.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
        ++i;
        ++j;
      } else if (value(i + 1, j) >= value(i, j + 1)) {
        ++i;
      } else {
        ++j;
      }
    }
  }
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
