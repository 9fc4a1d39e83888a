#include "core/src/engine/moved_block_readings.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorvane::engine::moved_block_readings {

bool moves_over_unpaired_ends(SheetStructure& s, WorkBudget& work) {
  AxisPairing& rows = s.rows;
  if (rows.moves.empty()) return false;
  const std::size_t n = rows.old_to_new.size(), m = rows.new_to_old.size();
  std::vector<char> old_moved = axis_pairing::moved_mask(rows.moves, n, true);
  std::vector<char> new_moved = axis_pairing::moved_mask(rows.moves, m, false);
  const auto free = [&](std::int64_t o, std::int64_t j) {
    return o >= 0 && j >= 0 && static_cast<std::size_t>(o) < n && static_cast<std::size_t>(j) < m &&
           rows.old_to_new[static_cast<std::size_t>(o)] == axis_pairing::kUnpaired &&
           rows.new_to_old[static_cast<std::size_t>(j)] == axis_pairing::kUnpaired &&
           !old_moved[static_cast<std::size_t>(o)] && !new_moved[static_cast<std::size_t>(j)];
  };
  const auto grow = [&](std::uint32_t o, std::uint32_t j) {
    axis_pairing::link(rows, o, j);
    old_moved[o] = new_moved[j] = 1;
  };
  bool changed = false;
  for (alignment::BlockMove& mv : rows.moves) {
    // As many rows as the block at most at each end: more would be another block's worth.
    const std::int64_t src = mv.src_start, dst = mv.dst_start, len = mv.len;
    std::uint32_t before = 0, after = 0;
    while (before < len && free(src - before - 1, dst - before - 1)) ++before;
    while (after < len && free(src + len + after, dst + len + after)) ++after;
    if (!work.spend(std::uint64_t{before} + after + 2)) return changed;
    for (std::uint32_t k = 1; k <= before; ++k) grow(mv.src_start - k, mv.dst_start - k);
    for (std::uint32_t k = 0; k < after; ++k) grow(mv.src_start + mv.len + k, mv.dst_start + mv.len + k);
    mv.src_start -= before, mv.dst_start -= before, mv.len += before + after;
    changed = changed || before + after > 0;
  }
  return changed;
}

bool fewest_moved_blocks(SheetStructure& s, WorkBudget& work, bool or_fewer_rows) {
  AxisPairing& rows = s.rows;
  if (rows.moves.empty()) return false;
  const std::size_t n = rows.old_to_new.size(), m = rows.new_to_old.size();
  if (!work.spend(n + 1)) return false;
  // The runs of pairs, in old order: old rows [src, src + len) with new rows [dst, dst + len).
  std::vector<alignment::BlockMove> runs;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t j = rows.old_to_new[i];
    if (j == axis_pairing::kUnpaired) continue;
    if (!runs.empty() && runs.back().src_start + runs.back().len == i && runs.back().dst_start + runs.back().len == j)
      ++runs.back().len;
    else
      runs.push_back({i, j, 1});
  }
  // The most runs that keep their order (then the most rows), by a tree of the best chain ending
  // before each new row: the others are the moves, as few as the pairs allow.
  struct Chain {
    std::uint32_t runs = 0;
    std::uint64_t rows = 0;
    std::uint32_t last = UINT32_MAX;  // index of the run ending the chain
    bool operator<(const Chain& o) const { return runs != o.runs ? runs < o.runs : rows < o.rows; }
  };
  if (!work.spend(runs.size() * 32 + 1)) return false;
  std::vector<Chain> tree(m + 1);
  std::vector<std::uint32_t> before(runs.size(), UINT32_MAX);
  Chain best;
  for (std::uint32_t k = 0; k < runs.size(); ++k) {
    Chain c;
    for (std::size_t x = runs[k].dst_start; x > 0; x -= x & (~x + 1))  // chains ending before dst_start
      if (c < tree[x]) c = tree[x];
    before[k] = c.last;
    c = {c.runs + 1, c.rows + runs[k].len, k};
    for (std::size_t x = std::size_t{runs[k].dst_start} + runs[k].len; x <= m; x += x & (~x + 1))
      if (tree[x] < c) tree[x] = c;
    if (best < c) best = c;
  }
  std::vector<char> in_order(runs.size(), 0);
  for (std::uint32_t k = best.last; k != UINT32_MAX; k = before[k]) in_order[k] = 1;
  std::vector<alignment::BlockMove> moves;
  for (std::uint32_t k = 0; k < runs.size(); ++k)
    if (!in_order[k]) moves.push_back(runs[k]);
  const auto rows_in = [](const std::vector<alignment::BlockMove>& blocks) {
    std::uint64_t sum = 0;
    for (const alignment::BlockMove& b : blocks) sum += b.len;
    return sum;
  };
  if (moves.size() > rows.moves.size()) return false;
  if (moves.size() == rows.moves.size() && (!or_fewer_rows || rows_in(moves) >= rows_in(rows.moves))) return false;
  rows.moves = std::move(moves);
  return true;
}

}  // namespace quorvane::engine::moved_block_readings
