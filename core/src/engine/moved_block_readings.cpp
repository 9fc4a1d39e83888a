#include "core/src/engine/moved_block_readings.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "core/src/engine/line_match.hpp"
#include "core/src/engine/value_counts.hpp"

namespace quorvane::engine::moved_block_readings {

bool moves_over_unpaired_ends(SheetStructure& s, WorkBudget& work) {
  if (s.rows.moves.empty()) return false;
  return axis_pairing::grow_moves_over_free_ends(
      s.rows, [](std::uint32_t, std::uint32_t) { return true; }, true,
      [&](std::uint64_t units) { return work.spend(units); });
}

namespace {

// The moves of a pairing's pairs when as few blocks as they allow are moved (see
// fewest_moved_blocks); none when `work` cannot afford the walk and the tree.
std::optional<std::vector<alignment::BlockMove>> fewest_moves_of(const AxisPairing& rows, WorkBudget& work) {
  const std::size_t n = rows.old_to_new.size(), m = rows.new_to_old.size();
  if (!work.spend(n + 1)) return std::nullopt;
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
  // The most runs that keep their order (then the most of them at their own index, which moved
  // would read as moved onto their own place; then the most rows), by a tree of the best chain
  // ending before each new row: the others are the moves, as few as the pairs allow.
  struct Chain {
    std::uint32_t runs = 0, own = 0;
    std::uint64_t rows = 0;
    std::uint32_t last = UINT32_MAX;  // index of the run ending the chain
    bool operator<(const Chain& o) const {
      if (runs != o.runs) return runs < o.runs;
      return own != o.own ? own < o.own : rows < o.rows;
    }
  };
  if (!work.spend(runs.size() * 32 + 1)) return std::nullopt;
  std::vector<Chain> tree(m + 1);
  std::vector<std::uint32_t> before(runs.size(), UINT32_MAX);
  Chain best;
  for (std::uint32_t k = 0; k < runs.size(); ++k) {
    Chain c;
    for (std::size_t x = runs[k].dst_start; x > 0; x -= x & (~x + 1))  // chains ending before dst_start
      if (c < tree[x]) c = tree[x];
    before[k] = c.last;
    c = {c.runs + 1, c.own + (runs[k].src_start == runs[k].dst_start), c.rows + runs[k].len, k};
    for (std::size_t x = std::size_t{runs[k].dst_start} + runs[k].len; x <= m; x += x & (~x + 1))
      if (tree[x] < c) tree[x] = c;
    if (best < c) best = c;
  }
  std::vector<char> in_order(runs.size(), 0);
  for (std::uint32_t k = best.last; k != UINT32_MAX; k = before[k]) in_order[k] = 1;
  std::vector<alignment::BlockMove> moves;
  for (std::uint32_t k = 0; k < runs.size(); ++k)
    if (!in_order[k]) moves.push_back(runs[k]);
  return moves;
}

}  // namespace

bool fewest_moved_blocks(SheetStructure& s, WorkBudget& work, bool or_fewer_rows) {
  AxisPairing& rows = s.rows;
  if (rows.moves.empty()) return false;
  std::optional<std::vector<alignment::BlockMove>> fewest = fewest_moves_of(rows, work);
  if (!fewest) return false;
  std::vector<alignment::BlockMove>& moves = *fewest;
  const auto rows_in = [](const std::vector<alignment::BlockMove>& blocks) {
    std::uint64_t sum = 0;
    for (const alignment::BlockMove& b : blocks) sum += b.len;
    return sum;
  };
  const auto onto_own = [](const std::vector<alignment::BlockMove>& blocks) {
    return std::count_if(blocks.begin(), blocks.end(),
                         [](const alignment::BlockMove& b) { return b.src_start == b.dst_start; });
  };
  if (moves.size() > rows.moves.size()) return false;
  if (moves.size() == rows.moves.size()) {
    if (!or_fewer_rows) return false;
    const auto now = onto_own(rows.moves), then = onto_own(moves);
    if (then > now || (then == now && rows_in(moves) >= rows_in(rows.moves))) return false;
  }
  rows.moves = std::move(moves);
  return true;
}

namespace {

// Whether the sides are as long as each other and the structure's rows, and the sorts of their
// digests can be afforded.
bool reorder_affordable(const SheetStructure& s, const row_pairing::RowDigests& digests, WorkBudget& work) {
  const std::size_t n = digests.old_rows.size();
  return n == digests.new_rows.size() && n == s.rows.old_to_new.size() && n == s.rows.new_to_old.size() && n >= 2 &&
         work.spend(2 * (n + 1) * (std::bit_width(n) + 1));
}

}  // namespace

bool rows_reordered(SheetStructure& s, const row_pairing::RowDigests& digests, WorkBudget& work) {
  const std::vector<u128>& a = digests.old_rows;
  const std::vector<u128>& b = digests.new_rows;
  const std::size_t n = a.size();
  if (!reorder_affordable(s, digests, work)) return false;
  // Rows reordered hold the same digests, so the same sum of them: a sheet with a row edited,
  // added or removed is mostly told so without sorting either side.
  u128 sum_a = 0, sum_b = 0;
  for (std::size_t k = 0; k < n; ++k) sum_a += a[k], sum_b += b[k];
  if (sum_a != sum_b) return false;
  // Each side's rows ordered by content, then by place: the k-th of equal rows pairs with the k-th.
  const auto by_content = [](const std::vector<u128>& d) {
    std::vector<std::pair<u128, std::uint32_t>> keyed(d.size());
    for (std::uint32_t i = 0; i < keyed.size(); ++i) keyed[i] = {d[i], i};
    value_counts::sort_by_hash(keyed, [](const std::pair<u128, std::uint32_t>& x) {
      return static_cast<std::uint64_t>(x.first >> 64);
    });
    std::vector<std::uint32_t> order(d.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = keyed[k].second;
    return order;
  };
  const std::vector<std::uint32_t> old_order = by_content(a), new_order = by_content(b);
  AxisPairing rows = axis_pairing::empty_pairing(n, n);
  bool moved = false;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t o = old_order[k], j = new_order[k];
    if (a[o] != b[j]) return false;
    axis_pairing::link(rows, o, j);
    moved = moved || o != j;
  }
  // Paired so already, the reading as found tells it.
  if (!moved || rows.old_to_new == s.rows.old_to_new) return false;
  std::optional<std::vector<alignment::BlockMove>> moves = fewest_moves_of(rows, work);
  if (!moves) return false;
  rows.moves = std::move(*moves);
  rows.equal = static_cast<std::uint32_t>(n);
  s.rows = std::move(rows);
  return true;
}

bool rows_reordered_with_edits(SheetStructure& s, const row_pairing::RowDigests& digests, const GridView& old_view,
                               const GridView& new_view, WorkBudget& work) {
  // Rows left over that are weighed against one another, at most.
  constexpr std::size_t kMaxReorderedEdited = 64;
  const std::vector<u128>& a = digests.old_rows;
  const std::vector<u128>& b = digests.new_rows;
  const std::size_t n = a.size();
  if (!reorder_affordable(s, digests, work)) return false;
  // Each side's rows by content, then by place; equal digests pair the k-th with the k-th.
  const auto by_content = [](const std::vector<u128>& d) {
    std::vector<std::pair<u128, std::uint32_t>> keyed(d.size());
    for (std::uint32_t i = 0; i < keyed.size(); ++i) keyed[i] = {d[i], i};
    std::sort(keyed.begin(), keyed.end());
    return keyed;
  };
  const auto old_keyed = by_content(a), new_keyed = by_content(b);
  AxisPairing rows = axis_pairing::empty_pairing(n, n);
  std::vector<std::uint32_t> old_left, new_left;
  for (std::size_t i = 0, j = 0; i < n || j < n;) {
    if (j == n || (i < n && old_keyed[i].first < new_keyed[j].first)) {
      old_left.push_back(old_keyed[i++].second);
    } else if (i == n || new_keyed[j].first < old_keyed[i].first) {
      new_left.push_back(new_keyed[j++].second);
    } else {
      axis_pairing::link(rows, old_keyed[i++].second, new_keyed[j++].second);
    }
  }
  if (old_left.size() != new_left.size() || old_left.size() > kMaxReorderedEdited || 10 * old_left.size() > n)
    return false;
  // The rows left pair by the cells they share over the paired columns, best first.
  if (!work.spend(old_left.size() * new_left.size() + 1)) return false;
  std::vector<RowCell> x, y;
  struct Weighed {
    std::uint32_t equal, o, j;
  };
  std::vector<Weighed> weighed;
  for (const std::uint32_t o : old_left) {
    line_match::paired_cells(old_view.rows[o], s.cols.old_to_new, x);
    for (const std::uint32_t j : new_left) {
      const RowView row = new_view.rows[j];
      y.assign(row.begin(), row.end());
      std::erase_if(y, [&](const RowCell& c) { return c.col >= s.cols.new_to_old.size() || s.cols.new_to_old[c.col] == axis_pairing::kUnpaired; });
      // Only the same row edited out of place: a row deleted where another was typed is not one.
      const line_match::Likeness l = line_match::compare_rows(x, y);
      if (line_match::same_line_edited(l, line_match::Place::Moved)) weighed.push_back({l.equal, o, j});
    }
  }
  std::sort(weighed.begin(), weighed.end(), [](const Weighed& p, const Weighed& q) {
    return std::tie(q.equal, p.o, p.j) < std::tie(p.equal, q.o, q.j);
  });
  for (const Weighed& w : weighed)
    if (rows.old_to_new[w.o] == axis_pairing::kUnpaired && rows.new_to_old[w.j] == axis_pairing::kUnpaired)
      axis_pairing::link(rows, w.o, w.j);
  if (std::find(rows.old_to_new.begin(), rows.old_to_new.end(), axis_pairing::kUnpaired) != rows.old_to_new.end())
    return false;
  bool moved = false;
  for (std::uint32_t o = 0; o < n && !moved; ++o) moved = rows.old_to_new[o] != o;
  if (!moved || rows.old_to_new == s.rows.old_to_new) return false;
  std::optional<std::vector<alignment::BlockMove>> moves = fewest_moves_of(rows, work);
  if (!moves) return false;
  rows.moves = std::move(*moves);
  rows.equal = static_cast<std::uint32_t>(n - old_left.size());
  s.rows = std::move(rows);
  return true;
}

Reappearing rows_removed_and_added(const SheetStructure& s, const row_pairing::RowDigests& identity,
                                   const AxisPairing& cols, const GridView& old_view, const GridView& new_view,
                                   WorkBudget& work) {
  // (digest, cells in the columns) of each side's unpaired rows holding two or more there.
  using Keyed = std::pair<u128, std::uint32_t>;
  const auto left = [&](const std::vector<std::uint32_t>& partner, const std::vector<u128>& digests,
                        const GridView& view, const std::vector<std::uint32_t>& col_partner) {
    std::vector<Keyed> out;
    for (std::uint32_t i = 0; i < partner.size() && i < digests.size() && i < view.rows.size(); ++i) {
      if (partner[i] != axis_pairing::kUnpaired) continue;
      std::uint32_t held = 0;
      for (const RowCell& c : view.rows[i])
        held += c.col < col_partner.size() && col_partner[c.col] != axis_pairing::kUnpaired && !c.cell->is_empty();
      if (held >= 2) out.emplace_back(digests[i], held);
    }
    return out;
  };
  Reappearing r;
  if (!work.spend(s.rows.old_to_new.size() + s.rows.new_to_old.size() + 1)) return r;
  std::vector<Keyed> a = left(s.rows.old_to_new, identity.old_rows, old_view, cols.old_to_new);
  std::vector<Keyed> b = left(s.rows.new_to_old, identity.new_rows, new_view, cols.new_to_old);
  if (a.empty() || b.empty() || !work.spend((a.size() + b.size()) * (std::bit_width(a.size() + b.size()) + 1)))
    return r;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i].first < b[j].first) {
      ++i;
    } else if (b[j].first < a[i].first) {
      ++j;
    } else {
      ++r.rows;
      r.cells += a[i].second;
      ++i, ++j;
    }
  }
  return r;
}

bool rows_moved_whole(const SheetStructure& s, const GridView& old_view, const GridView& new_view, WorkBudget& work) {
  if (s.rows.moves.empty()) return false;
  std::vector<const RectBlockMove*> touching;
  for (const alignment::BlockMove& m : s.rows.moves) {
    if (!work.spend(s.rects.size() + 1)) return false;
    touching.clear();
    for (const RectBlockMove& r : s.rects) {
      const bool cut = r.src_start_row < m.src_start + m.len && m.src_start < r.src_start_row + r.src_row_count;
      if (!cut && !(r.dst_start_row < m.dst_start + m.len && m.dst_start < r.dst_start_row + r.src_row_count))
        continue;
      // Cells of the rows that stood where they stood while the rest moved: the rows did not
      // move whole, the cells beside them shifted.
      if (cut && r.src_start_row == r.dst_start_row && r.src_start_col == r.dst_start_col) return false;
      touching.push_back(&r);
    }
    const auto in_rect = [&](std::uint32_t row, std::uint32_t col, bool old_side) {
      return std::any_of(touching.begin(), touching.end(), [&](const RectBlockMove* r) {
        const std::uint32_t r0 = old_side ? r->src_start_row : r->dst_start_row;
        const std::uint32_t c0 = old_side ? r->src_start_col : r->dst_start_col;
        return row - r0 < r->src_row_count && col - c0 < r->src_col_count;
      });
    };
    for (std::uint32_t k = 0; k < m.len; ++k) {
      const std::uint32_t o = m.src_start + k, n = m.dst_start + k;
      if (o >= old_view.rows.size() || n >= new_view.rows.size() ||
          !work.spend((old_view.rows[o].size() + new_view.rows[n].size()) * (touching.size() + 1) + 1))
        return false;
      std::uint32_t carried = 0;
      for (const RowCell& c : old_view.rows[o]) {
        const std::uint32_t nc = s.cols.old_to_new[c.col];
        if (nc == axis_pairing::kUnpaired || in_rect(o, c.col, true)) continue;
        const Cell* to = new_view.grid->get(n, nc);
        if (to == nullptr || !(*to == *c.cell)) return false;
        ++carried;
      }
      for (const RowCell& c : new_view.rows[n]) {
        const std::uint32_t oc = s.cols.new_to_old[c.col];
        if (oc == axis_pairing::kUnpaired || in_rect(n, c.col, false)) continue;
        const Cell* from = old_view.grid->get(o, oc);
        if (from == nullptr || !(*from == *c.cell)) return false;
      }
      if (carried == 0) return false;
    }
  }
  return true;
}

}  // namespace quorvane::engine::moved_block_readings
