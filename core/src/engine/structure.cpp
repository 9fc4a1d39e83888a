#include "core/src/engine/structure.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <unordered_set>

#include "core/src/alignment/anchor_chain.hpp"
#include "core/src/alignment/gap_diff.hpp"
#include "core/src/cell_hash.hpp"
#include "core/src/support/parallel.hpp"
#include "core/src/support/sig_map.hpp"

namespace quorvane::engine::structure {

namespace {

using Pair = std::pair<std::uint32_t, std::uint32_t>;

// Regions of a common-subsequence search up to this many item pairs get the exact table.
constexpr std::uint64_t kTableCells = std::uint64_t{1} << 20;
// A region without items unique to both sides anchors on items that occur equally often on both
// sides, up to this many times, pairing their occurrences in order.
constexpr std::uint32_t kMaxAnchorRepeat = 8;
// Edit distance up to which the last resort (the greedy shortest edit script) runs on a region.
constexpr std::uint64_t kMaxEditDistance = 1024;
// Work units of one common-subsequence search: per item, and a floor for small inputs. Out of
// budget the search leaves what remains unpaired (the gaps then pair by content or position).
constexpr std::uint64_t kSearchWorkPerItem = 64;
constexpr std::uint64_t kSearchWorkFloor = std::uint64_t{1} << 24;
// Item pairs weighed by content within one gap; a larger gap pairs only by position.
constexpr std::uint64_t kMaxGapPairs = std::uint64_t{1} << 20;
// Cells compared while weighing the row pairs of all gaps of a sheet, per stored cell and a floor.
constexpr std::uint64_t kGapWorkPerCell = 64;
constexpr std::uint64_t kGapWorkFloor = std::uint64_t{1} << 22;
// A moved block may hold edited rows or columns: blocks of one offset whose gap is at most this
// long on both sides join into one.
constexpr std::uint32_t kMaxMovedBlockGap = 4;
// Columns: the smallest hashes of a column's distinct contents kept to estimate how much of its
// contents two columns share.
constexpr std::size_t kSketchSize = 32;
// Estimated share of contents for two columns to pair in order, and for two columns out of order
// to count as one moved column.
constexpr double kMinColumnShare = 0.5;
constexpr double kMinMovedColumnShare = 0.8;
// Two columns in one place pair by their place when they share this much (only when pairing by
// place alone gave rows with little in common; see align_sheet).
constexpr double kMinColumnShareInPlace = 0.2;
// Paired rows holding either of two columns in one place, none alike, that make them two columns
// (one deleted, one inserted) rather than one column edited throughout.
constexpr std::uint32_t kMinEvidenceRows = 8;
// Paired rows on which columns are compared cell by cell, spread evenly over the sheet.
constexpr std::uint32_t kSampleRows = 2048;

// ---- Common subsequence ----

struct Region {
  std::uint32_t a0, a1, b0, b1;
};

class SubsequenceSearch {
 public:
  SubsequenceSearch(std::span<const u128> a, std::span<const u128> b, const Deadline* deadline)
      : a_(a), b_(b), deadline_(deadline), budget_(kSearchWorkPerItem * (a.size() + b.size()) + kSearchWorkFloor) {}

  std::vector<Pair> run() {
    std::vector<Region> stack = {{0, static_cast<std::uint32_t>(a_.size()), 0, static_cast<std::uint32_t>(b_.size())}};
    while (!stack.empty()) {
      if (deadline_ != nullptr && deadline_->passed()) break;
      const Region r = stack.back();
      stack.pop_back();
      solve(r, stack);
    }
    std::sort(out_.begin(), out_.end());
    return std::move(out_);
  }

 private:
  bool spend(std::uint64_t work) {
    if (work > budget_) {
      budget_ = 0;
      return false;
    }
    budget_ -= work;
    return true;
  }

  void solve(Region r, std::vector<Region>& stack) {
    while (r.a0 < r.a1 && r.b0 < r.b1 && a_[r.a0] == b_[r.b0]) out_.emplace_back(r.a0++, r.b0++);
    while (r.a0 < r.a1 && r.b0 < r.b1 && a_[r.a1 - 1] == b_[r.b1 - 1]) out_.emplace_back(--r.a1, --r.b1);
    const std::uint64_t n = r.a1 - r.a0, m = r.b1 - r.b0;
    if (n == 0 || m == 0) return;
    if (n * m <= kTableCells) {
      if (spend(n * m)) table(r);
      return;
    }
    if (!spend(4 * (n + m))) return;
    std::vector<Pair> anchors = anchor_candidates(r);
    if (anchors.empty()) {
      shortest_edit_script(r);
      return;
    }
    anchors = rising_chain(anchors);
    // Regions between consecutive anchors, pushed so that they are solved left to right.
    std::uint32_t a_lo = r.a0, b_lo = r.b0;
    std::vector<Region> parts;
    for (const auto& [i, j] : anchors) {
      out_.emplace_back(i, j);
      parts.push_back({a_lo, i, b_lo, j});
      a_lo = i + 1;
      b_lo = j + 1;
    }
    parts.push_back({a_lo, r.a1, b_lo, r.b1});
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
      if (it->a0 < it->a1 && it->b0 < it->b1) stack.push_back(*it);
  }

  // Exact longest common subsequence; among equally long ones the earliest items pair first.
  void table(const Region& r) { add(r, alignment::assembly::lcs_pairs_by_table(slice_a(r), slice_b(r))); }

  std::span<const u128> slice_a(const Region& r) const { return a_.subspan(r.a0, r.a1 - r.a0); }
  std::span<const u128> slice_b(const Region& r) const { return b_.subspan(r.b0, r.b1 - r.b0); }
  void add(const Region& r, const std::vector<Pair>& pairs) {
    for (const auto& [i, j] : pairs) out_.emplace_back(r.a0 + i, r.b0 + j);
  }

  // Items unique to both sides of the region; failing those, the occurrences of items that occur
  // equally often on both sides (at most kMaxAnchorRepeat times), paired in order.
  std::vector<Pair> anchor_candidates(const Region& r) const {
    struct Count {
      std::uint32_t in_a = 0, in_b = 0;
      std::uint32_t last_b = 0;  // the item's last position in b
    };
    SigMap<Count> counts(r.a1 - r.a0);
    for (std::uint32_t i = r.a0; i < r.a1; ++i) ++counts[a_[i]].in_a;
    for (std::uint32_t j = r.b0; j < r.b1; ++j) {
      Count& c = counts[b_[j]];
      ++c.in_b;
      c.last_b = j;
    }
    std::vector<Pair> out;
    for (std::uint32_t i = r.a0; i < r.a1; ++i) {
      const Count* c = counts.find(a_[i]);
      if (c->in_a == 1 && c->in_b == 1) out.emplace_back(i, c->last_b);
    }
    if (!out.empty()) return out;
    SigMap<std::vector<std::uint32_t>> b_positions;
    for (std::uint32_t j = r.b0; j < r.b1; ++j) {
      const Count* c = counts.find(b_[j]);
      if (c->in_a == c->in_b && c->in_a <= kMaxAnchorRepeat) b_positions[b_[j]].push_back(j);
    }
    if (b_positions.empty()) return out;
    SigMap<std::uint32_t> seen;
    for (std::uint32_t i = r.a0; i < r.a1; ++i) {
      const std::vector<std::uint32_t>* at = b_positions.find(a_[i]);
      if (at == nullptr) continue;
      std::uint32_t& k = seen[a_[i]];
      out.emplace_back(i, (*at)[k++]);
    }
    return out;
  }

  // The longest sub-list of the pairs rising on both sides.
  std::vector<Pair> rising_chain(const std::vector<Pair>& pairs) const {
    std::vector<alignment::Anchor> anchors;
    anchors.reserve(pairs.size());
    for (const auto& [i, j] : pairs) anchors.push_back({a_[i], i, j});
    std::vector<Pair> chain;
    for (const alignment::Anchor& x : alignment::anchor_chain::longest_increasing_chain(std::move(anchors)))
      chain.emplace_back(x.old_index, x.new_index);
    return chain;
  }

  // Greedy shortest edit script, up to kMaxEditDistance edits; a region needing more stays
  // unpaired.
  void shortest_edit_script(const Region& r) {
    const std::uint64_t n = r.a1 - r.a0, m = r.b1 - r.b0;
    if (!spend(std::min<std::uint64_t>(n + m, kMaxEditDistance) * (n + m))) return;
    if (auto pairs = alignment::assembly::lcs_pairs_by_edit_script(slice_a(r), slice_b(r), kMaxEditDistance, deadline_))
      add(r, *pairs);
  }

  std::span<const u128> a_, b_;
  const Deadline* deadline_;
  std::uint64_t budget_;
  std::vector<Pair> out_;
};

// ---- Pairing helpers ----

AxisPairing empty_pairing(std::size_t old_count, std::size_t new_count) {
  AxisPairing p;
  p.old_to_new.assign(old_count, kUnpaired);
  p.new_to_old.assign(new_count, kUnpaired);
  return p;
}

void link(AxisPairing& p, std::uint32_t o, std::uint32_t n) {
  p.old_to_new[o] = n;
  p.new_to_old[n] = o;
}

// The unpaired indices between consecutive in-order pairs: one gap per stretch, each with its
// old and new indices ascending. In-order pairs are those not inside a move.
struct Gap {
  std::vector<std::uint32_t> old_idx, new_idx;
};

std::vector<Gap> gaps_of(const AxisPairing& p, const std::vector<char>& old_moved, const std::vector<char>& new_moved) {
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
    j = n + 1;
    gaps.emplace_back();
  }
  for (; j < m; ++j)
    if (p.new_to_old[j] == kUnpaired && !new_moved[j]) gaps.back().new_idx.push_back(static_cast<std::uint32_t>(j));
  std::erase_if(gaps, [](const Gap& g) { return g.old_idx.empty() && g.new_idx.empty(); });
  return gaps;
}

std::vector<char> moved_mask(const std::vector<alignment::BlockMove>& moves, std::size_t count, bool old_side) {
  std::vector<char> out(count, 0);
  for (const alignment::BlockMove& m : moves)
    for (std::uint32_t k = 0; k < m.len; ++k) out[(old_side ? m.src_start : m.dst_start) + k] = 1;
  return out;
}

// Pairs the indices of one gap: order-preserving, with the largest total score over pairs that
// score at all (score returns a negative value for a pair that must not pair); then the
// stretches left between those pairs, by position where both sides are equally long (each pair
// that by_position accepts).
// Weighing costs pair_cost work units a pair; a gap that would cost more than is left pairs by
// position alone.
template <class Score, class ByPosition = bool (*)(std::uint32_t, std::uint32_t)>
void pair_gap(
    const Gap& g, Score&& score, std::uint64_t& work, AxisPairing& p, std::uint64_t pair_cost = 1,
    ByPosition&& by_position = [](std::uint32_t, std::uint32_t) { return true; }) {
  const std::size_t n = g.old_idx.size(), m = g.new_idx.size();
  if (n == 0 || m == 0) return;
  std::vector<Pair> pairs;
  const std::uint64_t cells = std::uint64_t{n} * m;
  if (cells <= kMaxGapPairs && cells <= work / std::max<std::uint64_t>(pair_cost, 1)) {
    work -= cells * std::max<std::uint64_t>(pair_cost, 1);
    const std::size_t w = m + 1;
    std::vector<float> best((n + 1) * w, 0.0f);
    std::vector<float> s(n * m);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < m; ++j) s[i * m + j] = static_cast<float>(score(g.old_idx[i], g.new_idx[j]));
    for (std::size_t i = n; i-- > 0;)
      for (std::size_t j = m; j-- > 0;) {
        float v = std::max(best[(i + 1) * w + j], best[i * w + j + 1]);
        if (s[i * m + j] >= 0) v = std::max(v, best[(i + 1) * w + j + 1] + s[i * m + j]);
        best[i * w + j] = v;
      }
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
      const float here = best[i * w + j];
      if (s[i * m + j] >= 0 && here == best[(i + 1) * w + j + 1] + s[i * m + j]) {
        pairs.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
        ++i;
        ++j;
      } else if (best[(i + 1) * w + j] >= best[i * w + j + 1]) {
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

// Blocks of pairs (old, new) that advance together by one, ascending by old index.
std::vector<alignment::BlockMove> blocks_of(std::vector<Pair> pairs) {
  std::sort(pairs.begin(), pairs.end());
  std::vector<alignment::BlockMove> out;
  for (const auto& [o, n] : pairs) {
    if (!out.empty() && out.back().src_start + out.back().len == o && out.back().dst_start + out.back().len == n) {
      ++out.back().len;
    } else {
      out.push_back({o, n, 1});
    }
  }
  return out;
}

// Joins blocks of one offset separated on both sides by at most kMaxMovedBlockGap unpaired
// indices that no other block holds, pairing those indices with each other: edited rows inside a
// moved block.
void join_blocks(std::vector<alignment::BlockMove>& blocks, const AxisPairing& p) {
  const std::vector<char> in_block = moved_mask(blocks, p.new_to_old.size(), false);
  std::vector<alignment::BlockMove> out;
  for (const alignment::BlockMove& b : blocks) {
    if (!out.empty()) {
      alignment::BlockMove& last = out.back();
      const std::uint32_t gap = b.src_start - (last.src_start + last.len);
      const bool same_offset = std::int64_t{b.dst_start} - b.src_start == std::int64_t{last.dst_start} - last.src_start;
      bool free = same_offset && gap > 0 && gap <= kMaxMovedBlockGap;
      for (std::uint32_t k = 0; free && k < gap; ++k)
        free = p.old_to_new[last.src_start + last.len + k] == kUnpaired &&
               p.new_to_old[last.dst_start + last.len + k] == kUnpaired && !in_block[last.dst_start + last.len + k];
      if (free) {
        last.len += gap + b.len;
        continue;
      }
    }
    out.push_back(b);
  }
  blocks = std::move(out);
}

// Grows each block at both ends over rows that are unpaired on both sides, held by no other
// block, and alike (the same row edited): a moved block whose first or last row was edited.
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

// ---- Columns ----

// The kSketchSize smallest hashes of a column's distinct contents, ascending.
struct Sketch {
  std::array<std::uint64_t, kSketchSize> h{};
  std::uint32_t size = 0;
  void add(std::uint64_t x) {
    if (size == kSketchSize && x >= h[size - 1]) return;
    std::uint32_t at = static_cast<std::uint32_t>(std::lower_bound(h.begin(), h.begin() + size, x) - h.begin());
    if (at < size && h[at] == x) return;
    if (size < kSketchSize) ++size;
    for (std::uint32_t k = size - 1; k > at; --k) h[k] = h[k - 1];
    h[at] = x;
  }
};

// Estimated share of contents two columns have in common (1 for two empty columns).
double share(const Sketch& a, const Sketch& b) {
  if (a.size == 0 && b.size == 0) return 1.0;
  std::uint32_t i = 0, j = 0, taken = 0, both = 0;
  while (taken < kSketchSize && (i < a.size || j < b.size)) {
    if (j == b.size || (i < a.size && a.h[i] < b.h[j])) {
      ++i;
    } else if (i == a.size || b.h[j] < a.h[i]) {
      ++j;
    } else {
      ++both;
      ++i;
      ++j;
    }
    ++taken;
  }
  return taken == 0 ? 0.0 : static_cast<double>(both) / taken;
}

// A 64-bit digest of a cell's contents, for sketches and lookups, where a rare mismatch only costs
// a guess that is checked anyway: numbers by their bits (two numbers equal only after rounding
// may differ here), texts and errors by id, formulas by their relative form (or text).
std::uint64_t content_hash(const Cell& cell) {
  std::uint64_t v = 0x51af5c3d7b0a61e5ull, f = 0;
  if (const std::optional<CellValue> value = cell.value()) {
    switch (value->kind()) {
      case CellValue::Kind::Number: v = std::bit_cast<std::uint64_t>(value->as_number()); break;
      case CellValue::Kind::Text:
      case CellValue::Kind::Error: v = value->as_id(); break;
      case CellValue::Kind::Bool: v = value->as_bool() ? 1 : 0; break;
      case CellValue::Kind::Blank: v = 0; break;
    }
    v ^= std::uint64_t{static_cast<std::uint8_t>(value->kind())} << 56;
  }
  if (cell.has_formula()) {
    const std::optional<std::uint32_t> form = cell.formula_form();
    f = form ? (std::uint64_t{1} << 32 | *form) : (std::uint64_t{2} << 32 | *cell.formula());
  }
  std::uint64_t h = (v ^ 0x9e3779b97f4a7c15ull) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 31) ^ f) * 0x94d049bb133111ebull;
  return h ^ (h >> 29);
}

// Sketches of the listed columns (ascending) of a view.
std::vector<Sketch> sketches_of(const GridView& view, std::span<const std::uint32_t> cols) {
  std::vector<std::uint32_t> slot(view.col_meta.size(), kUnpaired);
  for (std::uint32_t k = 0; k < cols.size(); ++k) slot[cols[k]] = k;
  std::vector<Sketch> out(cols.size());
  for (const RowView& row : view.rows)
    for (const RowCell& c : row)
      if (slot[c.col] != kUnpaired) out[slot[c.col]].add(content_hash(*c.cell));
  return out;
}

// ---- Rows ----

// A row over the paired columns: its cells as (new column, cell), ascending by new column;
// to_new maps the row's columns to new ones (kUnpaired: left out).
void paired_cells(RowView row, const std::vector<std::uint32_t>& to_new, std::vector<RowCell>& out) {
  out.clear();
  bool sorted = true;
  for (const RowCell& c : row) {
    const std::uint32_t col = to_new[c.col];
    if (col == kUnpaired) continue;
    sorted = sorted && (out.empty() || out.back().col < col);
    out.push_back({col, c.cell});
  }
  if (!sorted) std::sort(out.begin(), out.end(), [](const RowCell& x, const RowCell& y) { return x.col < y.col; });
}

// A strong digest of a row's cells with their columns: equal digests mean equal rows.
u128 digest_of(std::span<const RowCell> cells) {
  cell_hash::LineHasher h;
  for (const RowCell& c : cells) {
    h.add_u32(c.col);
    h.add(*c.cell);
  }
  return h.finish();
}

// One digest per row of a view over the paired columns, mapped by to_new.
std::vector<u128> row_digests(const GridView& view, const std::vector<std::uint32_t>& to_new) {
  const auto digest = [&](std::size_t r) {
    thread_local std::vector<RowCell> cells;
    paired_cells(view.rows[r], to_new, cells);
    return digest_of(cells);
  };
  if (view.rows.size() >= 4096) return parallel::map_indexed<u128>(view.rows.size(), digest);
  std::vector<u128> out(view.rows.size());
  for (std::size_t r = 0; r < out.size(); ++r) out[r] = digest(r);
  return out;
}

// The map paired_cells takes for the new side: each paired column to itself, added ones left out.
std::vector<std::uint32_t> kept_columns(const AxisPairing& cols) {
  std::vector<std::uint32_t> kept(cols.new_to_old.size());
  for (std::uint32_t c = 0; c < kept.size(); ++c) kept[c] = cols.new_to_old[c] == kUnpaired ? kUnpaired : c;
  return kept;
}

// The row digests of both sides over the paired columns.
struct RowDigestPair {
  std::vector<u128> old_rows, new_rows;
};
RowDigestPair row_digests(const GridView& old_view, const GridView& new_view, const AxisPairing& cols,
                          const std::vector<std::uint32_t>& new_kept) {
  RowDigestPair d;
  parallel::join([&] { d.old_rows = row_digests(old_view, cols.old_to_new); },
                 [&] { d.new_rows = row_digests(new_view, new_kept); });
  return d;
}

// SheetStructure::row_same: 1 for a new row paired with an old row of the same digest.
std::vector<std::uint8_t> same_rows(const AxisPairing& rows, const RowDigestPair& d) {
  std::vector<std::uint8_t> same(d.new_rows.size(), 0);
  for (std::uint32_t j = 0; j < same.size(); ++j)
    same[j] = rows.new_to_old[j] != kUnpaired && d.old_rows[rows.new_to_old[j]] == d.new_rows[j];
  return same;
}

// Cells two rows share (equal cells in the same paired column), and the smaller row's size.
// How two rows compare over their paired columns: cells equal, cells holding formulas on both sides
// that differ (most often a reference that moved: the same formula to a reader), and the sizes.
struct Shared {
  std::uint32_t equal = 0;
  std::uint32_t formulas = 0;
  std::uint32_t smaller = 0;
  std::uint32_t larger = 0;
  // The same row edited: some cell equal, and at least half of the larger row alike.
  bool alike() const { return equal >= 1 && 2 * (equal + formulas) >= larger; }
};

Shared shared_cells(std::span<const RowCell> a, std::span<const RowCell> b) {
  Shared s;
  s.smaller = static_cast<std::uint32_t>(std::min(a.size(), b.size()));
  s.larger = static_cast<std::uint32_t>(std::max(a.size(), b.size()));
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].col < b[j].col) {
      ++i;
    } else if (b[j].col < a[i].col) {
      ++j;
    } else {
      if (*a[i].cell == *b[j].cell) {
        ++s.equal;
      } else {
        s.formulas += a[i].cell->has_formula() && b[j].cell->has_formula();
      }
      ++i;
      ++j;
    }
  }
  return s;
}

// Blocks (ascending by source) that continue one another on both sides become one.
void merge_touching_blocks(std::vector<alignment::BlockMove>& blocks) {
  std::vector<alignment::BlockMove> out;
  for (const alignment::BlockMove& b : blocks) {
    if (!out.empty() && out.back().src_start + out.back().len == b.src_start &&
        out.back().dst_start + out.back().len == b.dst_start) {
      out.back().len += b.len;
    } else {
      out.push_back(b);
    }
  }
  blocks = std::move(out);
}

// Adds the moved pairs to the pairing's moves, as blocks joined to those they continue.
void add_moves(AxisPairing& p, std::vector<Pair> moved) {
  if (moved.empty()) return;
  std::vector<alignment::BlockMove> blocks = blocks_of(std::move(moved));
  p.moves.insert(p.moves.end(), blocks.begin(), blocks.end());
  std::sort(p.moves.begin(), p.moves.end());
  merge_touching_blocks(p.moves);
}

// Rows still unpaired on both sides that agree in most of their cells (at least two, and at
// least half of the larger row, one of them a value no other row holds in its column) moved and
// were edited: they pair as moves, best agreement first.
// Candidates are found through the rows' cells: a new row is weighed against an old one only when
// the two share at least two cells that few rows hold.
template <class SharedCells>
void pair_edited_moved_rows(AxisPairing& p, const GridView& old_view, const GridView& new_view,
                            const std::vector<std::uint32_t>& old_to_new_col,
                            const std::vector<std::uint32_t>& new_kept, SharedCells&& shared, std::uint64_t& work,
                            const Deadline* deadline) {
  // A cell value held by more rows than this says nothing about which row is which.
  constexpr std::size_t kMaxRowsPerCell = 16;
  const auto key = [](std::uint32_t col, const Cell& cell) { return (u128{col} << 64) | content_hash(cell); };
  SigMap<std::vector<std::uint32_t>> new_rows_with;
  std::vector<RowCell> cells;
  for (std::uint32_t j = 0; j < p.new_to_old.size(); ++j) {
    if (p.new_to_old[j] != kUnpaired) continue;
    paired_cells(new_view.rows[j], new_kept, cells);
    for (const RowCell& c : cells) {
      std::vector<std::uint32_t>& rows = new_rows_with[key(c.col, *c.cell)];
      if (rows.size() <= kMaxRowsPerCell) rows.push_back(j);
    }
  }
  if (new_rows_with.empty()) return;
  struct Candidate {
    std::uint32_t equal, o, n;
  };
  std::vector<Candidate> candidates;
  std::vector<std::uint32_t> hits;
  for (std::uint32_t i = 0; i < p.old_to_new.size(); ++i) {
    if (p.old_to_new[i] != kUnpaired) continue;
    if (deadline != nullptr && i % 256 == 0 && deadline->passed()) return;
    paired_cells(old_view.rows[i], old_to_new_col, cells);
    hits.clear();
    for (const RowCell& c : cells) {
      const std::vector<std::uint32_t>* rows = new_rows_with.find(key(c.col, *c.cell));
      if (rows != nullptr && rows->size() <= kMaxRowsPerCell) hits.insert(hits.end(), rows->begin(), rows->end());
    }
    std::sort(hits.begin(), hits.end());
    for (std::size_t k = 0; k < hits.size();) {
      std::size_t e = k;
      while (e < hits.size() && hits[e] == hits[k]) ++e;
      if (e - k >= 2 && work > 0) {
        const Shared s = shared(i, hits[k]);
        if (s.equal >= 2 && s.alike()) candidates.push_back({s.equal, i, hits[k]});
      }
      k = e;
    }
  }
  if (candidates.empty()) return;
  // A row that moved keeps something hardly any other row has (an id, an amount; a duplicated row
  // shares it with its twin): pairs that share only common values (a category, a formula every
  // row repeats) are one row deleted and another inserted.
  constexpr std::uint32_t kMaxKeyRepeat = 2;
  // The cells a candidate pair shares, counted over both whole sheets (only those: a count of
  // every cell would cost memory in proportion to the sheets).
  std::vector<RowCell> old_cells, new_cells;
  const auto for_each_shared = [&](std::uint32_t o, std::uint32_t n, auto&& f) {
    paired_cells(old_view.rows[o], old_to_new_col, old_cells);
    paired_cells(new_view.rows[n], new_kept, new_cells);
    std::size_t i = 0;
    for (const RowCell& c : new_cells) {
      while (i < old_cells.size() && old_cells[i].col < c.col) ++i;
      if (i < old_cells.size() && old_cells[i].col == c.col && *old_cells[i].cell == *c.cell) {
        if (f(key(c.col, *c.cell))) return true;
      }
    }
    return false;
  };
  struct Seen {
    std::uint32_t in_old = 0, in_new = 0;
  };
  SigMap<Seen> seen;
  for (const Candidate& c : candidates) for_each_shared(c.o, c.n, [&](u128 k) { return (void)seen[k], false; });
  const auto count_cells = [&](const GridView& view, const std::vector<std::uint32_t>& to_new, bool old_side) {
    for (const RowView& row : view.rows)
      for (const RowCell& c : row) {
        if (to_new[c.col] == kUnpaired) continue;
        if (Seen* at = seen.find(key(to_new[c.col], *c.cell))) ++(old_side ? at->in_old : at->in_new);
      }
  };
  count_cells(old_view, old_to_new_col, true);
  count_cells(new_view, new_kept, false);
  const auto shares_a_key = [&](std::uint32_t o, std::uint32_t n) {
    return for_each_shared(o, n, [&](u128 k) {
      const Seen& at = *seen.find(k);
      return at.in_old <= kMaxKeyRepeat && at.in_old == at.in_new;
    });
  };
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.equal != b.equal ? a.equal > b.equal : std::pair{a.o, a.n} < std::pair{b.o, b.n};
  });
  std::vector<Pair> moved;
  for (const Candidate& c : candidates) {
    if (p.old_to_new[c.o] != kUnpaired || p.new_to_old[c.n] != kUnpaired) continue;
    if (!shares_a_key(c.o, c.n)) continue;
    link(p, c.o, c.n);
    moved.emplace_back(c.o, c.n);
  }
  add_moves(p, std::move(moved));
}

// A rectangle pasted beyond the old sheet's last row or column (or cut from beyond the new
// sheet's) changes the sheet's extent, not its structure: the trailing unpaired rows and columns
// of a side, after its last paired one, are its extent when they hold no cell but what moved
// rectangles put there (take away), and some of it.
void mark_extent(SheetStructure& s, const GridView& view, bool old_side) {
  const auto trailing_from = [](const std::vector<std::uint32_t>& partner) {
    std::uint32_t from = static_cast<std::uint32_t>(partner.size());
    while (from > 0 && partner[from - 1] == kUnpaired) --from;
    return from;
  };
  const std::vector<std::uint32_t>& row_partner = old_side ? s.rows.old_to_new : s.rows.new_to_old;
  const std::vector<std::uint32_t>& col_partner = old_side ? s.cols.old_to_new : s.cols.new_to_old;
  const std::uint32_t row_from = trailing_from(row_partner), col_from = trailing_from(col_partner);
  const auto in_rect = [&](std::uint32_t r, std::uint32_t c) {
    for (const RectBlockMove& m : s.rects) {
      const std::uint32_t top = old_side ? m.src_start_row : m.dst_start_row;
      const std::uint32_t left = old_side ? m.src_start_col : m.dst_start_col;
      if (r >= top && r - top < m.src_row_count && c >= left && c - left < m.src_col_count) return true;
    }
    return false;
  };
  bool rows_ok = row_from < row_partner.size(), cols_ok = col_from < col_partner.size();
  bool rows_used = false, cols_used = false;
  for (std::uint32_t r = 0; r < view.rows.size() && (rows_ok || cols_ok); ++r)
    for (const RowCell& c : view.rows[r]) {
      const bool moved = in_rect(r, c.col);
      if (r >= row_from) {
        rows_used = rows_used || moved;
        rows_ok = rows_ok && moved;
      }
      if (c.col >= col_from) {
        cols_used = cols_used || moved;
        cols_ok = cols_ok && moved;
      }
    }
  AxisPairing& rows = s.rows;
  AxisPairing& cols = s.cols;
  if (rows_ok && rows_used) (old_side ? rows.old_extent_from : rows.new_extent_from) = row_from;
  if (cols_ok && cols_used) (old_side ? cols.old_extent_from : cols.new_extent_from) = col_from;
}

// The paired rows (old, new) of a structure, ascending by new row.
std::vector<Pair> paired_rows(const SheetStructure& s) {
  std::vector<Pair> rows;
  for (std::uint32_t r = 0; r < s.rows.new_to_old.size(); ++r)
    if (s.rows.new_to_old[r] != kUnpaired) rows.emplace_back(s.rows.new_to_old[r], r);
  return rows;
}

// An old and a new column compared over every step-th paired row: the rows where either holds a
// cell, those where both hold equal cells, and those where they are alike (equal, or both
// formulas). Stops once `enough` rows were alike.
struct ColumnEvidence {
  std::uint32_t seen = 0, equal = 0, alike = 0;
};

ColumnEvidence compare_columns(const GridView& old_view, const GridView& new_view, std::span<const Pair> rows,
                               std::size_t step, std::uint32_t oc, std::uint32_t nc, std::uint32_t enough) {
  ColumnEvidence e;
  for (std::size_t k = 0; k < rows.size() && e.alike < enough; k += step) {
    const Cell* a = old_view.grid->get(rows[k].first, oc);
    const Cell* b = new_view.grid->get(rows[k].second, nc);
    const bool a_filled = a != nullptr && !a->is_empty(), b_filled = b != nullptr && !b->is_empty();
    if (!a_filled && !b_filled) continue;
    ++e.seen;
    if (!a_filled || !b_filled) continue;
    const bool equal = *a == *b;
    e.equal += equal;
    e.alike += equal || (a->has_formula() && b->has_formula());
  }
  return e;
}

// Columns still unpaired after the rows paired, compared cell by cell over paired rows: a column
// whose every formula changed its references (a column inserted or moved between a formula and
// what it reads) keeps its formulas in place, and so pairs with itself. Two cells are alike when
// equal or both formulas; pairs follow the column gaps as before (alike in at least half of the
// rows holding either), then moved columns (alike in most). True when a column paired.
bool pair_columns_over_rows(SheetStructure& s, const GridView& old_view, const GridView& new_view,
                            std::span<const Pair> rows, bool moves) {
  // Rows sampled for the comparison, and column pairs weighed at most.
  constexpr std::uint64_t kMaxColumnPairs = 4096;
  std::vector<std::uint32_t> old_left, new_left;
  for (std::uint32_t c = 0; c < s.cols.old_to_new.size(); ++c)
    if (s.cols.old_to_new[c] == kUnpaired) old_left.push_back(c);
  for (std::uint32_t c = 0; c < s.cols.new_to_old.size(); ++c)
    if (s.cols.new_to_old[c] == kUnpaired) new_left.push_back(c);
  if (old_left.empty() || new_left.empty() || std::uint64_t{old_left.size()} * new_left.size() > kMaxColumnPairs)
    return false;
  // Fewer rows when many column pairs are weighed: about a million cell comparisons in all.
  const std::uint64_t pairs = std::uint64_t{old_left.size()} * new_left.size();
  const std::uint64_t sample = std::max<std::uint64_t>(
      kMinEvidenceRows * 4, std::min<std::uint64_t>(kSampleRows, (std::uint64_t{1} << 20) / pairs));
  const std::size_t step = std::max<std::size_t>(1, rows.size() / sample);
  const std::size_t w = new_left.size();
  std::vector<ColumnEvidence> evidence(old_left.size() * w);
  for (std::size_t i = 0; i < old_left.size(); ++i)
    for (std::size_t j = 0; j < w; ++j)
      evidence[i * w + j] = compare_columns(old_view, new_view, rows, step, old_left[i], new_left[j], UINT32_MAX);
  const auto at = [&](std::uint32_t o, std::uint32_t c) {
    const std::size_t i =
        static_cast<std::size_t>(std::lower_bound(old_left.begin(), old_left.end(), o) - old_left.begin());
    const std::size_t j =
        static_cast<std::size_t>(std::lower_bound(new_left.begin(), new_left.end(), c) - new_left.begin());
    return i * w + j;
  };
  const auto share_of = [&](std::uint32_t o, std::uint32_t c) {
    const ColumnEvidence& e = evidence[at(o, c)];
    return e.seen == 0 ? 0.0 : static_cast<double>(e.alike) / e.seen;
  };
  // In place, two columns pair unless they have nothing in common over many rows.
  const auto related = [&](std::uint32_t o, std::uint32_t c) {
    const ColumnEvidence& e = evidence[at(o, c)];
    return e.alike > 0 || e.seen < kMinEvidenceRows;
  };
  const std::vector<char> old_moved = moved_mask(s.cols.moves, s.cols.old_to_new.size(), true);
  const std::vector<char> new_moved = moved_mask(s.cols.moves, s.cols.new_to_old.size(), false);
  std::uint64_t work = kMaxColumnPairs;
  for (const Gap& g : gaps_of(s.cols, old_moved, new_moved))
    pair_gap(
        g,
        [&](std::uint32_t o, std::uint32_t c) {
          const double share = share_of(o, c);
          return share >= kMinColumnShare ? share : -1.0;
        },
        work, s.cols, 1, related);
  if (moves) {
    std::vector<Pair> moved;
    for (const std::uint32_t o : old_left)
      for (const std::uint32_t c : new_left)
        if (s.cols.old_to_new[o] == kUnpaired && s.cols.new_to_old[c] == kUnpaired &&
            share_of(o, c) >= kMinMovedColumnShare) {
          link(s.cols, o, c);
          moved.emplace_back(o, c);
        }
    add_moves(s.cols, std::move(moved));
  }
  return std::any_of(old_left.begin(), old_left.end(),
                     [&](std::uint32_t o) { return s.cols.old_to_new[o] != kUnpaired; });
}

// Whether every paired column, over many paired rows, holds an equal cell with its partner
// somewhere (a column that moved pairs in place with a stranger, which it equals nowhere).
bool columns_alike_in_place(const SheetStructure& s, const GridView& old_view, const GridView& new_view) {
  const std::vector<Pair> rows = paired_rows(s);
  if (rows.size() < kMinEvidenceRows) return false;
  const std::size_t step = std::max<std::size_t>(1, rows.size() / kSampleRows);
  for (std::uint32_t oc = 0; oc < s.cols.old_to_new.size(); ++oc) {
    const std::uint32_t nc = s.cols.old_to_new[oc];
    if (nc == kUnpaired || old_view.col_meta[oc].signature == new_view.col_meta[nc].signature) continue;
    const ColumnEvidence e = compare_columns(old_view, new_view, rows, step, oc, nc, UINT32_MAX);
    if (e.equal == 0 && e.seen >= kMinEvidenceRows) return false;
  }
  return true;
}

// Splits the column moves around an old column that no longer pairs.
void drop_from_moves(std::vector<alignment::BlockMove>& moves, std::uint32_t oc) {
  std::vector<alignment::BlockMove> kept;
  for (const alignment::BlockMove& m : moves) {
    if (oc < m.src_start || oc - m.src_start >= m.len) {
      kept.push_back(m);
      continue;
    }
    const std::uint32_t k = oc - m.src_start;
    if (k > 0) kept.push_back({m.src_start, m.dst_start, k});
    if (k + 1 < m.len) kept.push_back({m.src_start + k + 1, m.dst_start + k + 1, m.len - k - 1});
  }
  moves = std::move(kept);
}

// Columns paired only by their place that have nothing in common over many paired rows are a
// column deleted and another inserted there, not one column edited throughout: they come apart.
// (With little to go on, as in a sheet of one row, the place decides.) True when any did.
bool unpair_unrelated_columns(SheetStructure& s, const GridView& old_view, const GridView& new_view,
                              std::span<const Pair> rows) {
  const std::size_t step = std::max<std::size_t>(1, rows.size() / kSampleRows);
  bool dropped = false;
  for (std::uint32_t oc = 0; oc < s.cols.old_to_new.size(); ++oc) {
    const std::uint32_t nc = s.cols.old_to_new[oc];
    if (nc == kUnpaired || old_view.col_meta[oc].signature == new_view.col_meta[nc].signature) continue;
    const ColumnEvidence e = compare_columns(old_view, new_view, rows, step, oc, nc, 1);
    if (e.alike > 0 || e.seen < kMinEvidenceRows) continue;
    s.cols.old_to_new[oc] = kUnpaired;
    s.cols.new_to_old[nc] = kUnpaired;
    drop_from_moves(s.cols.moves, oc);
    dropped = true;
  }
  return dropped;
}

// SheetStructure::row_same for the structure's pairings.
std::vector<std::uint8_t> rows_unchanged(const GridView& old_view, const GridView& new_view, const SheetStructure& s) {
  return same_rows(s.rows, row_digests(old_view, new_view, s.cols, kept_columns(s.cols)));
}

// Both sides have indices and not one pair formed: sheets with nothing in common on that axis.
bool nothing_paired(const AxisPairing& p) {
  return !p.old_to_new.empty() && !p.new_to_old.empty() &&
         std::all_of(p.old_to_new.begin(), p.old_to_new.end(), [](std::uint32_t n) { return n == kUnpaired; });
}

// ---- Moved rectangles ----

// Finds rectangles cut from one place and pasted at another. A cell that appeared (a new cell that
// differs from what the pairing puts there, also in an added row or column) and a cell of the same
// content that vanished from its place (it differs where the pairing takes it) may be one corner
// of a moved rectangle: the rectangle grows from there over whole lines that agree cell for cell
// between the two places (empty cells included) and that hold something (a filled cell moving, or
// a cell it overwrote); it counts when it holds at least two filled cells, all vanished. The
// largest rectangle from each appeared cell is a candidate; the largest candidates are taken
// first, each unless it shares a cell with one taken before.
class RectFinder {
 public:
  RectFinder(const GridView& old_view, const GridView& new_view, const AxisPairing& rows, const AxisPairing& cols,
             std::span<const std::uint8_t> row_same, const Deadline* deadline)
      : old_(old_view), new_(new_view), rows_(rows), cols_(cols), row_same_(row_same), deadline_(deadline) {}

  std::vector<RectBlockMove> run() {
    added_cols_ = static_cast<std::uint32_t>(std::count(cols_.new_to_old.begin(), cols_.new_to_old.end(), kUnpaired));
    collect_appeared();
    if (appeared_.size() < 2 || appeared_.size() > kMaxRectCells) return {};
    collect_vanished();
    if (vanished_.size() < 2) return {};
    std::sort(by_content_.begin(), by_content_.end());
    // The largest rectangle from each appeared cell, then the largest first: a few cells of
    // common values (categories) that happen to match elsewhere never take a real block's cells.
    std::vector<RectBlockMove> candidates;
    for (const auto& [r, c] : appeared_) {
      if (deadline_ != nullptr && deadline_->passed()) break;
      if (compare_budget_ == 0) break;
      if (auto m = best_rect_at(r, c)) candidates.push_back(*m);
    }
    const auto area = [](const RectBlockMove& m) { return std::uint64_t{m.src_row_count} * m.src_col_count; };
    const auto key = [](const RectBlockMove& m) {
      return std::tuple(m.dst_start_row, m.dst_start_col, m.src_start_row, m.src_start_col, m.src_row_count,
                        m.src_col_count);
    };
    std::sort(candidates.begin(), candidates.end(), [&](const RectBlockMove& a, const RectBlockMove& b) {
      return area(a) != area(b) ? area(a) > area(b) : key(a) < key(b);
    });
    std::vector<RectBlockMove> out;
    for (const RectBlockMove& m : candidates) {
      if (!free(m)) continue;
      take(m);
      out.push_back(m);
    }
    std::sort(out.begin(), out.end(), [&](const RectBlockMove& a, const RectBlockMove& b) { return key(a) < key(b); });
    return out;
  }

 private:
  // Cells looked at by the search at most; a sheet pair with more differing cells has no single
  // cut and paste worth finding.
  static constexpr std::size_t kMaxRectCells = std::size_t{1} << 20;
  // Old places tried per appeared cell, and cells compared over the whole search.
  static constexpr std::size_t kMaxSourcesPerCell = 64;
  static constexpr std::uint64_t kMaxCompareCells = std::uint64_t{1} << 24;

  const Cell* old_cell(std::uint64_t r, std::uint64_t c) const {
    return r < old_.grid->nrows && c < old_.grid->ncols
               ? old_.grid->get(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c))
               : nullptr;
  }
  const Cell* new_cell(std::uint64_t r, std::uint64_t c) const {
    return r < new_.grid->nrows && c < new_.grid->ncols
               ? new_.grid->get(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c))
               : nullptr;
  }
  // What the pairing puts at a new position: the old cell of its paired row and column.
  const Cell* expected_cell(std::uint64_t r, std::uint64_t c) const {
    if (r >= rows_.new_to_old.size() || c >= cols_.new_to_old.size()) return nullptr;
    const std::uint32_t o = rows_.new_to_old[r], oc = cols_.new_to_old[c];
    return o == kUnpaired || oc == kUnpaired ? nullptr : old_cell(o, oc);
  }
  static bool filled(const Cell* c) { return c != nullptr && !c->is_empty(); }
  static bool same(const Cell* a, const Cell* b) {
    const bool ea = !filled(a), eb = !filled(b);
    return ea || eb ? ea == eb : *a == *b;
  }

  void collect_appeared() {
    std::vector<RowCell> expected;
    for (std::uint32_t r = 0; r < new_.rows.size(); ++r) {
      // A row equal to its partner in the paired columns can only gain cells in added columns.
      const bool same_row = r < row_same_.size() && row_same_[r];
      const std::uint32_t o = rows_.new_to_old[r];
      if (same_row && added_cols_ == 0) continue;
      expected.clear();
      if (o != kUnpaired) paired_cells(old_.rows[o], cols_.old_to_new, expected);
      std::size_t i = 0;
      for (const RowCell& c : new_.rows[r]) {
        if (same_row && cols_.new_to_old[c.col] != kUnpaired) continue;
        while (i < expected.size() && expected[i].col < c.col) ++i;
        const Cell* want = i < expected.size() && expected[i].col == c.col ? expected[i].cell : nullptr;
        if (!same(want, c.cell)) appeared_.push_back({r, c.col});
      }
      if (appeared_.size() > kMaxRectCells) return;
    }
  }

  void collect_vanished() {
    for (std::uint32_t r = 0; r < old_.rows.size(); ++r) {
      const std::uint32_t nr = rows_.old_to_new[r];
      if (nr == kUnpaired || (nr < row_same_.size() && row_same_[nr])) continue;
      for (const RowCell& c : old_.rows[r]) {
        const std::uint32_t nc = cols_.old_to_new[c.col];
        if (nc == kUnpaired || same(c.cell, new_cell(nr, nc))) continue;
        vanished_.push_back({r, c.col});
        by_content_.push_back({content_hash(*c.cell), r, c.col});
      }
    }
  }

  bool is_vanished(std::uint64_t r, std::uint64_t c) const {
    return r <= UINT32_MAX && c <= UINT32_MAX &&
           std::binary_search(vanished_.begin(), vanished_.end(),
                              Pair{static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)});
  }

  // A rectangle between an old and a new place: top-left corners and size.
  struct Box {
    std::int64_t old_row, old_col, new_row, new_col;
    std::uint32_t h = 1, w = 1;
  };

  // Whether the line of the box (a row when `row`, at offset k, which may be -1 or h/w) agrees
  // between the two places and moves something; costs its cells from the budget.
  bool line_moves(const Box& b, bool row, std::int64_t k) {
    const std::uint32_t n = row ? b.w : b.h;
    if (n > compare_budget_) {
      compare_budget_ = 0;
      return false;
    }
    compare_budget_ -= n;
    bool something = false;
    for (std::uint32_t t = 0; t < n; ++t) {
      const std::int64_t i = row ? k : t, j = row ? t : k;
      const std::int64_t or_ = b.old_row + i, oc = b.old_col + j, nr = b.new_row + i, nc = b.new_col + j;
      if (or_ < 0 || oc < 0 || nr < 0 || nc < 0) return false;
      if (nr >= new_.grid->nrows || nc >= new_.grid->ncols) return false;
      if (or_ >= old_.grid->nrows || oc >= old_.grid->ncols) return false;
      const Cell* from = old_cell(or_, oc);
      const Cell* to = new_cell(nr, nc);
      if (!same(from, to)) return false;
      if (filled(from)) {
        if (!is_vanished(or_, oc) ||
            taken_.contains(workbook::cell_key(static_cast<std::uint32_t>(or_), static_cast<std::uint32_t>(oc))))
          return false;
        something = true;
      } else if (filled(expected_cell(nr, nc))) {
        something = true;  // the paste emptied a cell there
      }
      if (covered_.contains(workbook::cell_key(static_cast<std::uint32_t>(nr), static_cast<std::uint32_t>(nc))))
        return false;
    }
    return something;
  }

  // The rectangle grown from one corner pair, grown while a line on some side moves something.
  Box grow(Box b) {
    for (bool grew = true; grew;) {
      grew = false;
      if (line_moves(b, false, b.w)) ++b.w, grew = true;
      if (line_moves(b, true, b.h)) ++b.h, grew = true;
      if (line_moves(b, false, -1)) --b.old_col, --b.new_col, ++b.w, grew = true;
      if (line_moves(b, true, -1)) --b.old_row, --b.new_row, ++b.h, grew = true;
    }
    return b;
  }

  std::optional<RectBlockMove> best_rect_at(std::uint32_t r, std::uint32_t c) {
    const Cell* anchor = new_cell(r, c);
    const std::uint64_t h = content_hash(*anchor);
    const auto first = std::lower_bound(by_content_.begin(), by_content_.end(), Place{h, 0, 0});
    std::optional<Box> best;
    std::size_t tried = 0;
    for (auto it = first; it != by_content_.end() && it->hash == h; ++it) {
      const std::uint32_t orow = it->row, ocol = it->col;
      if (++tried > kMaxSourcesPerCell || compare_budget_ == 0) break;
      if (taken_.contains(workbook::cell_key(orow, ocol)) || !same(old_cell(orow, ocol), anchor)) continue;
      const Box b = grow(Box{orow, ocol, r, c});
      if (std::uint64_t{b.h} * b.w < 2) continue;
      std::uint32_t count = 0;
      for (std::uint32_t i = 0; i < b.h; ++i)
        for (std::uint32_t j = 0; j < b.w; ++j) count += filled(old_cell(b.old_row + i, b.old_col + j));
      // The corner's partner at its own place is an edit, not a move.
      const std::uint32_t paired_row = rows_.old_to_new[static_cast<std::uint32_t>(b.old_row)];
      const std::uint32_t paired_col = cols_.old_to_new[static_cast<std::uint32_t>(b.old_col)];
      if (count < 2 || (paired_row == b.new_row && paired_col == b.new_col)) continue;
      if (!best || std::uint64_t{b.h} * b.w > std::uint64_t{best->h} * best->w) best = b;
    }
    if (!best) return std::nullopt;
    return RectBlockMove{static_cast<std::uint32_t>(best->old_row),
                         best->h,
                         static_cast<std::uint32_t>(best->old_col),
                         best->w,
                         static_cast<std::uint32_t>(best->new_row),
                         static_cast<std::uint32_t>(best->new_col),
                         std::nullopt};
  }

  // Whether no cell of the rectangle belongs to one taken already, at either place.
  bool free(const RectBlockMove& m) const {
    for (std::uint32_t i = 0; i < m.src_row_count; ++i)
      for (std::uint32_t j = 0; j < m.src_col_count; ++j)
        if (taken_.contains(workbook::cell_key(m.src_start_row + i, m.src_start_col + j)) ||
            covered_.contains(workbook::cell_key(m.dst_start_row + i, m.dst_start_col + j)))
          return false;
    return true;
  }

  void take(const RectBlockMove& m) {
    for (std::uint32_t i = 0; i < m.src_row_count; ++i)
      for (std::uint32_t j = 0; j < m.src_col_count; ++j) {
        taken_.insert(workbook::cell_key(m.src_start_row + i, m.src_start_col + j));
        covered_.insert(workbook::cell_key(m.dst_start_row + i, m.dst_start_col + j));
      }
  }

  const GridView& old_;
  const GridView& new_;
  const AxisPairing& rows_;
  const AxisPairing& cols_;
  std::span<const std::uint8_t> row_same_;
  const Deadline* deadline_;
  std::uint32_t added_cols_ = 0;
  std::vector<Pair> appeared_;  // new (row, column), row-major
  std::vector<Pair> vanished_;  // old (row, column), row-major
  // The vanished cells by their contents' hash, for finding where an appeared cell came from.
  struct Place {
    std::uint64_t hash;
    std::uint32_t row, col;
    friend auto operator<=>(const Place&, const Place&) = default;
  };
  std::vector<Place> by_content_;
  std::unordered_set<std::uint64_t> taken_;    // old cells of found rectangles
  std::unordered_set<std::uint64_t> covered_;  // new cells of found rectangles
  std::uint64_t compare_budget_ = kMaxCompareCells;
};

// Columns with equal signatures, in order.
AxisPairing pair_equal_columns(const GridView& old_view, const GridView& new_view, const Deadline* deadline) {
  const std::size_t n = old_view.col_meta.size(), m = new_view.col_meta.size();
  AxisPairing p = empty_pairing(n, m);
  std::vector<u128> a(n), b(m);
  for (std::size_t i = 0; i < n; ++i) a[i] = old_view.col_meta[i].signature.hash;
  for (std::size_t j = 0; j < m; ++j) b[j] = new_view.col_meta[j].signature.hash;
  for (const auto& [i, j] : SubsequenceSearch(a, b, deadline).run()) link(p, i, j);
  return p;
}

// The columns with equal signatures, the rest by position, when that pairs every column: what a
// change of rows alone leaves. None when some stretch between equal columns differs in length.
std::optional<AxisPairing> columns_in_place(const GridView& old_view, const GridView& new_view,
                                            const Deadline* deadline) {
  AxisPairing p = pair_equal_columns(old_view, new_view, deadline);
  const std::vector<char> none_old(p.old_to_new.size(), 0), none_new(p.new_to_old.size(), 0);
  for (const Gap& g : gaps_of(p, none_old, none_new)) {
    if (g.old_idx.size() != g.new_idx.size()) return std::nullopt;
    for (std::size_t k = 0; k < g.old_idx.size(); ++k) link(p, g.old_idx[k], g.new_idx[k]);
  }
  return p;
}

// Columns: equal signatures in order, then by content between them (moved columns only when
// `moves` is set); the stretches left pair by place, when strict_in_place only columns whose
// contents overlap.
AxisPairing pair_columns(const GridView& old_view, const GridView& new_view, bool moves, const Deadline* deadline,
                         bool strict_in_place = false) {
  AxisPairing p = pair_equal_columns(old_view, new_view, deadline);
  const std::vector<char> none_old(p.old_to_new.size(), 0), none_new(p.new_to_old.size(), 0);
  std::vector<Gap> gaps = gaps_of(p, none_old, none_new);
  if (gaps.empty()) return p;

  // Columns left between equal ones pair by their contents, which a row change barely alters.
  std::vector<std::uint32_t> old_cols, new_cols;
  for (const Gap& g : gaps) {
    old_cols.insert(old_cols.end(), g.old_idx.begin(), g.old_idx.end());
    new_cols.insert(new_cols.end(), g.new_idx.begin(), g.new_idx.end());
  }
  std::sort(old_cols.begin(), old_cols.end());
  std::sort(new_cols.begin(), new_cols.end());
  std::vector<Sketch> old_sketch, new_sketch;
  parallel::join([&] { old_sketch = sketches_of(old_view, old_cols); },
                 [&] { new_sketch = sketches_of(new_view, new_cols); });
  const auto sketch_of = [](const std::vector<std::uint32_t>& cols, const std::vector<Sketch>& sketches,
                            std::uint32_t c) -> const Sketch& {
    return sketches[static_cast<std::size_t>(std::lower_bound(cols.begin(), cols.end(), c) - cols.begin())];
  };
  const auto column_share = [&](std::uint32_t o, std::uint32_t c) {
    return share(sketch_of(old_cols, old_sketch, o), sketch_of(new_cols, new_sketch, c));
  };
  std::uint64_t work = kGapWorkFloor;
  for (const Gap& g : gaps) {
    pair_gap(
        g,
        [&](std::uint32_t o, std::uint32_t c) {
          const double s = column_share(o, c);
          return s >= kMinColumnShare ? s : -1.0;
        },
        work, p, 1,
        [&](std::uint32_t o, std::uint32_t c) {
          return !strict_in_place || column_share(o, c) >= kMinColumnShareInPlace;
        });
  }
  if (!moves) return p;

  // Columns still unpaired on both sides that share most of their contents moved.
  std::vector<std::uint32_t> old_left, new_left;
  for (const std::uint32_t o : old_cols)
    if (p.old_to_new[o] == kUnpaired) old_left.push_back(o);
  for (const std::uint32_t c : new_cols)
    if (p.new_to_old[c] == kUnpaired) new_left.push_back(c);
  struct Candidate {
    double share;
    std::uint32_t o, c;
  };
  std::vector<Candidate> candidates;
  if (std::uint64_t{old_left.size()} * new_left.size() <= kMaxGapPairs) {
    for (const std::uint32_t o : old_left)
      for (const std::uint32_t c : new_left)
        if (const double s = column_share(o, c); s >= kMinMovedColumnShare) candidates.push_back({s, o, c});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
    return x.share != y.share ? x.share > y.share : std::pair{x.o, x.c} < std::pair{y.o, y.c};
  });
  std::vector<Pair> moved;
  for (const Candidate& k : candidates) {
    if (p.old_to_new[k.o] != kUnpaired || p.new_to_old[k.c] != kUnpaired) continue;
    link(p, k.o, k.c);
    moved.emplace_back(k.o, k.c);
  }
  p.moves = blocks_of(std::move(moved));
  return p;
}

// Rows over the paired columns; row_same receives SheetStructure::row_same.
AxisPairing pair_rows(const GridView& old_view, const GridView& new_view, const AxisPairing& cols, bool moves,
                      const Deadline* deadline, std::vector<std::uint8_t>& row_same) {
  const std::size_t n = old_view.rows.size(), m = new_view.rows.size();
  AxisPairing p = empty_pairing(n, m);
  const std::vector<std::uint32_t> new_kept = kept_columns(cols);
  const RowDigestPair digests = row_digests(old_view, new_view, cols, new_kept);
  const std::vector<u128>& a = digests.old_rows;
  const std::vector<u128>& b = digests.new_rows;
  for (const auto& [i, j] : SubsequenceSearch(a, b, deadline).run()) {
    link(p, i, j);
    ++p.equal;
  }

  // How an old row and a new row compare over the paired columns, at a bounded cost.
  std::uint64_t stored = 0;
  for (const RowView& r : old_view.rows) stored += r.size();
  for (const RowView& r : new_view.rows) stored += r.size();
  std::uint64_t work = kGapWorkPerCell * stored + kGapWorkFloor;
  std::vector<RowCell> old_cells, new_cells;
  const auto shared = [&](std::uint32_t o, std::uint32_t c) {
    paired_cells(old_view.rows[o], cols.old_to_new, old_cells);
    paired_cells(new_view.rows[c], new_kept, new_cells);
    work -= std::min<std::uint64_t>(work, old_cells.size() + new_cells.size());
    return shared_cells(old_cells, new_cells);
  };
  // Equal rows left unpaired on both sides, each the only one of its content among them, moved.
  std::vector<char> old_moved(n, 0), new_moved(m, 0);
  if (moves) {
    SigMap<std::uint32_t> old_count, new_count;
    for (std::uint32_t i = 0; i < n; ++i)
      if (p.old_to_new[i] == kUnpaired) ++old_count[a[i]];
    for (std::uint32_t j = 0; j < m; ++j)
      if (p.new_to_old[j] == kUnpaired) ++new_count[b[j]];
    SigMap<std::uint32_t> new_at;
    for (std::uint32_t j = 0; j < m; ++j)
      if (p.new_to_old[j] == kUnpaired && *new_count.find(b[j]) == 1) new_at[b[j]] = j;
    std::vector<Pair> moved;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (p.old_to_new[i] != kUnpaired || *old_count.find(a[i]) != 1) continue;
      const std::uint32_t* j = new_at.find(a[i]);
      // An empty row is no content to follow.
      if (j == nullptr || old_view.rows[i].empty()) continue;
      moved.emplace_back(i, *j);
    }
    std::vector<alignment::BlockMove> blocks = blocks_of(std::move(moved));
    // A row next to a moved block joins it only when it is mostly the same row: neighbours of a
    // block's old and new places often differ too (a running total reads the row above).
    extend_blocks(blocks, p, [&](std::uint32_t o, std::uint32_t c) {
      const Shared s = shared(o, c);
      return s.equal >= 2 && 2 * s.equal >= s.larger;
    });
    join_blocks(blocks, p);
    merge_touching_blocks(blocks);
    for (const alignment::BlockMove& blk : blocks)
      for (std::uint32_t k = 0; k < blk.len; ++k) {
        link(p, blk.src_start + k, blk.dst_start + k);
        p.equal += a[blk.src_start + k] == b[blk.dst_start + k];
      }
    old_moved = moved_mask(blocks, n, true);
    new_moved = moved_mask(blocks, m, false);
    p.moves = std::move(blocks);
  }

  // Rows left between the same neighbours pair as edited rows when they share cells.
  for (const Gap& g : gaps_of(p, old_moved, new_moved)) {
    if (deadline != nullptr && deadline->passed()) break;
    // Weighing a pair walks both rows: the gap's cells over its rows, twice, a pair.
    std::uint64_t gap_cells = 0;
    for (const std::uint32_t o : g.old_idx) gap_cells += old_view.rows[o].size();
    for (const std::uint32_t c : g.new_idx) gap_cells += new_view.rows[c].size();
    const std::uint64_t pair_cost = 1 + 2 * gap_cells / std::max<std::size_t>(1, g.old_idx.size() + g.new_idx.size());
    pair_gap(
        g,
        [&](std::uint32_t o, std::uint32_t c) -> double {
          // At least half of the row alike: an edited row, not another row.
          const Shared s = shared(o, c);
          if (s.equal == 0 || 2 * (s.equal + s.formulas) < s.smaller) return -1.0;
          return s.equal + 0.5 * s.formulas;
        },
        work, p, pair_cost);
  }
  if (moves) pair_edited_moved_rows(p, old_view, new_view, cols.old_to_new, new_kept, shared, work, deadline);
  row_same = same_rows(p, digests);
  return p;
}

}  // namespace

std::optional<SheetStructure> align_sheet(const GridView& old_view, const GridView& new_view, const DiffConfig& config,
                                          const Deadline* deadline) {
  const bool moves = config.max_move_iterations != 0;
  SheetStructure s;
  // Most changes leave the columns where they were: tried first, the rows over them show whether
  // they did (a moved column changes every row, so few rows would be found equal).
  bool done = false;
  if (std::optional<AxisPairing> in_place = columns_in_place(old_view, new_view, deadline)) {
    s.cols = std::move(*in_place);
    s.rows = pair_rows(old_view, new_view, s.cols, moves, deadline, s.row_same);
    const std::size_t smaller = std::min(old_view.rows.size(), new_view.rows.size());
    // Rows edited everywhere still show their columns in place: each column alike with itself.
    done = 2 * s.rows.equal >= smaller || columns_alike_in_place(s, old_view, new_view);
  }
  if (deadline != nullptr && deadline->passed()) return std::nullopt;
  if (!done) {
    s.cols = pair_columns(old_view, new_view, moves, deadline);
    if (deadline != nullptr && deadline->passed()) return std::nullopt;
    if (nothing_paired(s.cols)) return std::nullopt;
    s.rows = pair_rows(old_view, new_view, s.cols, moves, deadline, s.row_same);
    // Few equal rows may come of two columns paired by their place that hold other contents (one
    // deleted, another inserted there): every row then differs in them. Pairing such columns
    // only when their contents overlap is tried as well, and kept when it finds more equal rows.
    const std::size_t smaller = std::min(old_view.rows.size(), new_view.rows.size());
    if (2 * s.rows.equal < smaller && (deadline == nullptr || !deadline->passed())) {
      AxisPairing strict = pair_columns(old_view, new_view, moves, deadline, true);
      if (strict.old_to_new != s.cols.old_to_new && !nothing_paired(strict)) {
        std::vector<std::uint8_t> same;
        AxisPairing rows = pair_rows(old_view, new_view, strict, moves, deadline, same);
        if (rows.equal > s.rows.equal) {
          s.cols = std::move(strict);
          s.rows = std::move(rows);
          s.row_same = std::move(same);
        }
      }
    }
  }
  if (deadline != nullptr && deadline->passed()) return std::nullopt;
  if (nothing_paired(s.rows)) return std::nullopt;
  const std::vector<Pair> paired = paired_rows(s);
  const bool dropped = unpair_unrelated_columns(s, old_view, new_view, paired);
  if (pair_columns_over_rows(s, old_view, new_view, paired, moves) || dropped)
    s.row_same = rows_unchanged(old_view, new_view, s);
  if (deadline != nullptr && deadline->passed()) return std::nullopt;
  if (moves) s.rects = RectFinder(old_view, new_view, s.rows, s.cols, s.row_same, deadline).run();
  if (deadline != nullptr && deadline->passed()) return std::nullopt;
  if (!s.rects.empty()) {
    mark_extent(s, new_view, false);
    mark_extent(s, old_view, true);
  }
  return s;
}

}  // namespace quorvane::engine::structure
