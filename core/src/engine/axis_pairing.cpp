/*
 * Implements the non-template operations on a pairing: building empty or positional pairings,
 * reading its moves as masks or block numbers, splitting its in-order part into gaps, and turning
 * pairs into moved blocks. Every function reads or changes the same three parts, old_to_new,
 * new_to_old and moves. pairing_of links all pairs, keeps one longest run rising on both sides in
 * place, and passes the rest to add_moves. add_moves groups them with blocks_of, and add_blocks
 * then sorts and joins them. drop_broken_moves and keeps_order check the moves against the links
 * after those change.
 */
#include "core/src/engine/axis_pairing.hpp"

#include "core/src/formula_carry.hpp"

namespace quorvane::engine::axis_pairing {

AxisPairing empty_pairing(std::size_t old_count, std::size_t new_count) {
  AxisPairing p;
  p.old_to_new.assign(old_count, kUnpaired);
  p.new_to_old.assign(new_count, kUnpaired);
  return p;
}

AxisPairing by_position(std::size_t old_count, std::size_t new_count) {
  AxisPairing p = empty_pairing(old_count, new_count);
  for (std::uint32_t i = 0; i < std::min(old_count, new_count); ++i) link(p, i, i);
  return p;
}

std::vector<std::uint32_t> kept_in_place(const AxisPairing& p) {
  if (p.moves.empty()) return {};
  std::vector<std::uint8_t> moved(p.old_to_new.size(), 0);
  for (const alignment::BlockMove& m : p.moves)
    for (std::uint64_t i = m.src_start; i < std::uint64_t{m.src_start} + m.len && i < moved.size(); ++i) moved[i] = 1;
  return formula_carry::kept_in_place(p.old_to_new, moved);
}

std::vector<std::uint32_t> moved_blocks(const AxisPairing& p) {
  if (p.moves.empty()) return {};
  // Blocks are numbered k + 1 so that 0 can mean no block; a line covered by two blocks keeps the
  // later number.
  std::vector<std::uint32_t> blocks(p.old_to_new.size(), 0);
  for (std::size_t k = 0; k < p.moves.size(); ++k) {
    const alignment::BlockMove& m = p.moves[k];
    for (std::uint64_t i = m.src_start; i < std::uint64_t{m.src_start} + m.len && i < blocks.size(); ++i)
      blocks[i] = static_cast<std::uint32_t>(k + 1);
  }
  return blocks;
}

// Either side empty gives false, so a sheet without lines against one with lines never counts as
// nothing paired.
bool nothing_paired(const AxisPairing& p) {
  return !p.old_to_new.empty() && !p.new_to_old.empty() &&
         std::all_of(p.old_to_new.begin(), p.old_to_new.end(), [](std::uint32_t n) { return n == kUnpaired; });
}

bool in_extent(const AxisPairing& p, std::uint32_t i, bool old_side) {
  const std::vector<std::uint32_t>& blank = old_side ? p.old_blank : p.new_blank;
  // With extent_from at kUnpaired only the blank list counts; binary_search needs that list
  // ascending.
  return i >= (old_side ? p.old_extent_from : p.new_extent_from) || std::binary_search(blank.begin(), blank.end(), i);
}

void clear_extent(AxisPairing& p) {
  p.new_extent_from = p.old_extent_from = kUnpaired;
  p.new_blank.clear();
  p.old_blank.clear();
}

std::vector<Gap> gaps_of(const AxisPairing& p) {
  // A move's pairs split no gap, and its indices are in none.
  const std::vector<char> old_moved = moved_mask(p.moves, p.old_to_new.size(), true);
  const std::vector<char> new_moved = moved_mask(p.moves, p.new_to_old.size(), false);
  // One gap is open from the start; each in-order pair closes it and opens the next. Example:
  // old_to_new {U, 1} and new_to_old {U, 1} give one gap with old {0} and new {0}, and the
  // trailing empty gap is erased.
  std::vector<Gap> gaps(1);
  std::size_t j = 0;
  const std::size_t m = p.new_to_old.size();
  for (std::uint32_t i = 0; i < p.old_to_new.size(); ++i) {
    if (old_moved[i]) continue;
    const std::uint32_t n = p.old_to_new[i];
    if (n == kUnpaired) {
      gaps.back().old_idx.push_back(i);
      continue;
    }
    for (; j < n; ++j)
      if (p.new_to_old[j] == kUnpaired && !new_moved[j]) gaps.back().new_idx.push_back(static_cast<std::uint32_t>(j));
    // j jumps past the partner n, so the next sweep starts after this pair on the new side.
    j = n + 1;
    gaps.emplace_back();
  }
  for (; j < m; ++j)
    if (p.new_to_old[j] == kUnpaired && !new_moved[j]) gaps.back().new_idx.push_back(static_cast<std::uint32_t>(j));
  // Gaps between adjacent pairs, or at an end with nothing unpaired, hold no index and are
  // dropped.
  std::erase_if(gaps, [](const Gap& g) { return g.old_idx.empty() && g.new_idx.empty(); });
  return gaps;
}

std::vector<char> moved_mask(std::span<const alignment::BlockMove> moves, std::size_t count, bool old_side) {
  std::vector<char> out(count, 0);
  for (const alignment::BlockMove& m : moves)
    for (std::uint32_t k = 0; k < m.len; ++k) out[(old_side ? m.src_start : m.dst_start) + k] = 1;
  return out;
}

std::vector<alignment::BlockMove> blocks_of(std::vector<Pair> pairs) {
  std::sort(pairs.begin(), pairs.end());
  std::vector<alignment::BlockMove> out;
  for (const auto& [o, n] : pairs) {
    // A pair extends the last block only when both of its indices continue it by one. Example:
    // (2,5), (3,6), (4,9) give {2,5,2} and {4,9,1}.
    if (!out.empty() && out.back().src_start + out.back().len == o && out.back().dst_start + out.back().len == n) {
      ++out.back().len;
    } else {
      out.push_back({o, n, 1});
    }
  }
  return out;
}

AxisPairing pairing_of(std::size_t old_count, std::size_t new_count, std::vector<Pair> pairs) {
  AxisPairing p = empty_pairing(old_count, new_count);
  std::sort(pairs.begin(), pairs.end());
  for (const auto& [o, n] : pairs) link(p, o, n);
  // A longest rising run of the new indices (patience sorting): tails[l] holds the pair that ends
  // the best run of length l + 1 at the smallest new index; each pair keeps the one before it.
  std::vector<std::size_t> tails, before(pairs.size(), SIZE_MAX);
  // pairs are sorted by old index, so only the new index must rise; lower_bound on "less than"
  // makes the run strictly rising.
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const auto at = std::lower_bound(tails.begin(), tails.end(), pairs[k].second,
                                     [&](std::size_t t, std::uint32_t n) { return pairs[t].second < n; });
    if (at != tails.begin()) before[k] = *(at - 1);
    if (at == tails.end())
      tails.push_back(k);
    else
      *at = k;
  }
  std::vector<char> in_run(pairs.size(), 0);
  // Following before from the last tail marks one longest run; SIZE_MAX ends the chain, and with
  // no pairs nothing is marked.
  for (std::size_t k = tails.empty() ? SIZE_MAX : tails.back(); k != SIZE_MAX; k = before[k]) in_run[k] = 1;
  std::vector<Pair> moved;
  for (std::size_t k = 0; k < pairs.size(); ++k)
    if (!in_run[k]) moved.push_back(pairs[k]);
  add_moves(p, std::move(moved));
  return p;
}

void add_moves(AxisPairing& p, std::vector<Pair> moved) {
  if (moved.empty()) return;
  add_blocks(p, blocks_of(std::move(moved)));
}

void add_blocks(AxisPairing& p, std::span<const alignment::BlockMove> blocks) {
  p.moves.insert(p.moves.end(), blocks.begin(), blocks.end());
  std::sort(p.moves.begin(), p.moves.end());
  // Blocks that continue one another on both sides are one.
  p.moves = join_blocks_across_gaps(p.moves, [](std::uint32_t, std::uint32_t) { return false; });
}

void drop_broken_moves(AxisPairing& p) {
  std::vector<alignment::BlockMove> kept;
  kept.reserve(p.moves.size());
  for (const alignment::BlockMove& m : p.moves) {
    // The runs of the block whose lines still pair as it says.
    std::uint32_t run = 0;
    // k runs to len inclusive so that the last run is written out. Example: block {10,20,4} with
    // old 12 paired elsewhere splits into {10,20,2} and {13,23,1}.
    for (std::uint32_t k = 0; k <= m.len; ++k) {
      if (k < m.len && p.old_to_new[m.src_start + k] == m.dst_start + k) {
        ++run;
        continue;
      }
      if (run > 0) kept.push_back({m.src_start + k - run, m.dst_start + k - run, run});
      run = 0;
    }
  }
  p.moves = std::move(kept);
}

bool keeps_order(const AxisPairing& p) {
  const std::vector<char> old_moved = moved_mask(p.moves, p.old_to_new.size(), true);
  const std::vector<char> new_moved = moved_mask(p.moves, p.new_to_old.size(), false);
  // Starting at -1 lets new index 0 pass the first strict comparison.
  std::int64_t last = -1;
  for (std::size_t i = 0; i < p.old_to_new.size(); ++i) {
    const std::uint32_t n = p.old_to_new[i];
    if (old_moved[i] || n == kUnpaired) continue;
    if (n >= p.new_to_old.size() || new_moved[n] || p.new_to_old[n] != i || std::int64_t{n} <= last) return false;
    last = n;
  }
  return true;
}

}  // namespace quorvane::engine::axis_pairing
