#include "core/src/engine/column_pairing.hpp"

#include <algorithm>
#include <cmath>
#include <array>
#include <limits>
#include <optional>

#include "core/src/alignment/common_subsequence.hpp"
#include "core/src/engine/grid_primitives.hpp"
#include "core/src/engine/line_match.hpp"
#include "core/src/support/parallel.hpp"
#include "core/src/support/sampling.hpp"

namespace quorvane::engine::column_pairing {

namespace {

using axis_pairing::Gap;
using axis_pairing::kUnpaired;
using axis_pairing::link;

// The smallest hashes of a column's distinct contents kept to estimate how much of its contents
// two columns share.
constexpr std::size_t kSketchSize = 32;
// Estimated share of contents for two columns to pair in order, and for two columns out of order
// to count as one moved column.
constexpr double kMinColumnShare = 0.5;
constexpr double kMinMovedColumnShare = 0.8;
// Two columns in one place pair by their place when they share this much (only when pairing by
// place alone gave rows with little in common; see engine::structure).
constexpr double kMinColumnShareInPlace = 0.2;
// How much the share of sequences (pairs of consecutive cells) adds to a column pair's weight:
// enough to choose among columns of the same few values, never enough to pair columns that share
// too few contents.
constexpr double kSequenceWeight = 0.5;
// Paired rows holding either of two columns in one place, none alike, that make them two columns
// (one deleted, one inserted) rather than one column edited throughout.
constexpr std::uint32_t kMinEvidenceRows = 8;
// A table of fewer rows, but at least this many, may tell a column edited throughout by every row.
constexpr std::uint32_t kMinSmallTableRows = 3;
// Column pairs of one gap weighed by their contents, for each column of the gap, at most: a wider
// gap (every column changed) is weighed over as many offsets near its diagonal.
constexpr std::uint64_t kGapPairsPerColumn = 32;
// Columns left unpaired that a weak pair is checked against, at most (both sides together), and
// how far from the pair they may stand.
constexpr std::size_t kMaxSpareColumns = 16;
constexpr std::uint32_t kMaxShiftColumns = 2;
// Paired rows on which two columns are compared cell by cell: all of them up to this many.
constexpr std::uint32_t kSampleRows = 8192;
// Fewer when many unpaired column pairs are compared: about this many cells in all, and at least
// kMinSampleRows rows a pair.
constexpr std::uint64_t kColumnPairCells = std::uint64_t{1} << 20;
constexpr std::uint64_t kMinSampleRows = 32;
// Unpaired column pairs compared over the rows at most.
constexpr std::uint64_t kMaxColumnPairs = 4096;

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

// What a column holds, sketched twice: its distinct contents, and its distinct pairs of
// consecutive cells (top to bottom, past empty ones). Columns drawn from the same few values share
// all their contents while their sequences still tell them apart; a row inserted or deleted
// changes only the pairs around it.
struct ColumnSketch {
  Sketch contents, sequence;
};

// A digest of two consecutive contents, spread evenly as the sketch needs.
std::uint64_t pair_hash(std::uint64_t above, std::uint64_t below) {
  std::uint64_t h = above * 0x9E3779B97F4A7C15ull ^ ((below << 31) | (below >> 33));
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}

// Sketches of the listed columns (ascending) of a view; part sketched past the deadline.
std::vector<ColumnSketch> sketches_of(const GridView& view, std::span<const std::uint32_t> cols,
                                      const Deadline* deadline) {
  std::vector<std::uint32_t> slot(view.col_meta.size(), kUnpaired);
  for (std::uint32_t k = 0; k < cols.size(); ++k) slot[cols[k]] = k;
  std::vector<ColumnSketch> out(cols.size());
  constexpr std::uint64_t kTop = 0x5EC0E9CE70B0F7A1ull;  // what stands above a column's first cell
  std::vector<std::uint64_t> above(cols.size(), kTop);
  DeadlinePoll poll(deadline, kRowsPerPoll);
  for (const RowView& row : view.rows) {
    if (poll.tick()) break;
    for (const RowCell& c : row) {
      const std::uint32_t k = slot[c.col];
      if (k == kUnpaired) continue;
      const std::uint64_t h = line_match::content_hash(*c.cell);
      out[k].contents.add(h);
      out[k].sequence.add(pair_hash(above[k], h));
      above[k] = h;
    }
  }
  return out;
}

// Columns with equal signatures, in order. An empty column equals every other one, so that its
// place says nothing: empty columns take no part here and pair where they stand, between the
// columns that hold something (a stretch of empty columns never shifts to follow a column pasted
// far to the right).
AxisPairing pair_equal_columns(const GridView& old_view, const GridView& new_view, SheetBudget& budget) {
  const std::size_t n = old_view.col_meta.size(), m = new_view.col_meta.size();
  AxisPairing p = axis_pairing::empty_pairing(n, m);
  std::vector<u128> a(n), b(m);
  // A key no signature takes (signatures of filled columns are digests of their cells), one per
  // empty column and side.
  const auto empty_key = [](std::size_t i, bool old_side) {
    return u128{0xE3F7C0DE5EA7E3F7ull} << 64 | (std::uint64_t{i} << 1 | (old_side ? 1u : 0u));
  };
  for (std::size_t i = 0; i < n; ++i)
    a[i] = old_view.col_meta[i].non_blank_count == 0 ? empty_key(i, true) : old_view.col_meta[i].signature.hash;
  for (std::size_t j = 0; j < m; ++j)
    b[j] = new_view.col_meta[j].non_blank_count == 0 ? empty_key(j, false) : new_view.col_meta[j].signature.hash;
  for (const auto& [i, j] : alignment::common_subsequence::pairs(a, b, budget.search)) link(p, i, j);
  return p;
}

// An old and a new column compared over a sample of the paired rows: the rows where either holds
// a cell, those where both hold equal cells, and those where they are alike
// (line_match::cells_alike). Stops once `enough` rows were alike; compares nothing out of budget.
struct ColumnEvidence {
  std::uint32_t seen = 0, equal = 0, alike = 0;
  std::uint32_t old_filled = 0, new_filled = 0;  // rows where that side holds a cell
  std::uint32_t other_kind = 0;                   // rows where both do, values of different kinds
  std::uint32_t alike_kind = 0;                   // rows alike with values of one kind
  double share() const { return seen == 0 ? 0.0 : static_cast<double>(alike) / seen; }
  // A column is the same column by its values and their kinds: formulas whose values changed
  // kind (a running total against a label) are no evidence of it. Of two partners alike on as
  // many rows, the one equal on more is told in fewer edits.
  double kind_share() const { return seen == 0 ? 0.0 : static_cast<double>(alike_kind) / seen; }
  double equal_share() const { return seen == 0 ? 0.0 : static_cast<double>(equal) / seen; }
  // Rows holding a cell on one side only, or values of different kinds.
  std::uint32_t unlike_kinds() const { return (seen - (old_filled + new_filled - seen)) + other_kind; }
};

// The kind of a filled cell's value; a formula without a value counts as Blank.
CellValue::Kind kind_of(const Cell& c) {
  const std::optional<CellValue> v = c.value();
  return v ? v->kind() : CellValue::Kind::Blank;
}

// Two cells are one cell: equal, or the same formula text giving the same value (a formula whose
// references stayed while its own column moved: its relative form changed, not what it reads).
bool same_cell(const Cell& a, const Cell& b) {
  if (a == b) return true;
  if (!a.has_formula() || a.formula() != b.formula()) return false;
  const std::optional<CellValue> va = a.value(), vb = b.value();
  return va.has_value() == vb.has_value() && (!va || CellValue::eq(*va, *vb));
}

ColumnEvidence compare_columns(const GridView& old_view, const GridView& new_view, std::span<const Pair> rows,
                               std::uint64_t sample, std::uint32_t oc, std::uint32_t nc, std::uint32_t enough,
                               WorkBudget& budget) {
  ColumnEvidence e;
  if (!budget.spend(std::min<std::uint64_t>(rows.size(), sample) + 1)) return e;
  // Every paired row when few, else a sample with no period (rows that alternate are seen on
  // both hands).
  sampling::for_each_sampled(rows.size(), sample, [&](std::size_t k) {
    const Cell* a = old_view.grid->get(rows[k].first, oc);
    const Cell* b = new_view.grid->get(rows[k].second, nc);
    const bool a_filled = a != nullptr && !a->is_empty(), b_filled = b != nullptr && !b->is_empty();
    if (!a_filled && !b_filled) return true;
    ++e.seen;
    e.old_filled += a_filled;
    e.new_filled += b_filled;
    if (!a_filled || !b_filled) return true;
    const bool equal = same_cell(*a, *b);
    e.equal += equal;
    // A formula that now shows an error where it showed a value read a line that was deleted (the
    // spreadsheet wrote #REF! for it): its column is the same column, its value edited.
    const bool broken = !equal && a->has_formula() && b->has_formula() && kind_of(*b) == CellValue::Kind::Error &&
                        kind_of(*a) != CellValue::Kind::Error;
    const bool alike = equal || broken || line_match::cells_alike(a, b);
    const bool other_kind = !equal && !broken && kind_of(*a) != kind_of(*b);
    e.alike += alike;
    e.other_kind += other_kind;
    e.alike_kind += alike && !other_kind;
    return e.alike < enough;
  });
  return e;
}

// The estimated share of contents of an old and a new column over the same sample of the paired
// rows as compare_columns; 0 out of budget.
double sampled_share(const GridView& old_view, const GridView& new_view, std::span<const Pair> rows,
                     std::uint64_t sample, std::uint32_t oc, std::uint32_t nc, WorkBudget& budget) {
  if (!budget.spend(std::min<std::uint64_t>(rows.size(), sample) + 1)) return 0.0;
  Sketch a, b;
  sampling::for_each_sampled(rows.size(), sample, [&](std::size_t k) {
    if (const Cell* c = old_view.grid->get(rows[k].first, oc); c != nullptr && !c->is_empty())
      a.add(line_match::content_hash(*c));
    if (const Cell* c = new_view.grid->get(rows[k].second, nc); c != nullptr && !c->is_empty())
      b.add(line_match::content_hash(*c));
    return true;
  });
  return share(a, b);
}

// The moves of a pairing: the pairs off a longest chain of pairs in order, as few columns as
// tell the order changed. A column of one repeated value keeps its signature wherever rows
// moved, so that the columns equal on both sides may be the one that moved rather than those
// that stayed. Linear in the columns, with a binary search each.
void moves_out_of_order(AxisPairing& p) {
  std::vector<Pair> pairs;
  for (std::uint32_t o = 0; o < p.old_to_new.size(); ++o)
    if (p.old_to_new[o] != kUnpaired) pairs.emplace_back(o, p.old_to_new[o]);
  // Patience: ends[k] is the pair ending the chain of k + 1 pairs whose last partner is lowest.
  std::vector<std::size_t> ends, before(pairs.size(), SIZE_MAX);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto at = std::lower_bound(ends.begin(), ends.end(), pairs[i].second,
                                     [&](std::size_t e, std::uint32_t n) { return pairs[e].second < n; });
    if (at != ends.begin()) before[i] = *std::prev(at);
    if (at == ends.end()) {
      ends.push_back(i);
    } else {
      *at = i;
    }
  }
  std::vector<char> in_order(pairs.size(), 0);
  for (std::size_t i = ends.empty() ? SIZE_MAX : ends.back(); i != SIZE_MAX; i = before[i]) in_order[i] = 1;
  std::vector<Pair> moved;
  for (std::size_t i = 0; i < pairs.size(); ++i)
    if (!in_order[i]) moved.push_back(pairs[i]);
  p.moves = axis_pairing::blocks_of(std::move(moved));
}

// Columns listed in a pairing as unpaired, ascending.
std::vector<std::uint32_t> unpaired_of(const std::vector<std::uint32_t>& partner) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t c = 0; c < partner.size(); ++c)
    if (partner[c] == kUnpaired) out.push_back(c);
  return out;
}

}  // namespace

namespace {

// Whether every column marked in `cols` of the new view holds only cells that the old view holds
// at the same places: the part of a column left behind where the rest of it was cut. One pass
// over the new view's stored cells, charged per row and cell to `work`; it stops at the first
// cell that settles the answer, and answers false when the account cannot pay for the pass.
bool left_behind(const GridView& new_view, const GridView& old_view, const std::vector<char>& cols,
                 WorkBudget& work) {
  for (std::uint32_t r = 0; r < new_view.rows.size(); ++r) {
    const RowView row = new_view.rows[r];
    if (!work.spend(row.size() + 1)) return false;
    for (const RowCell& c : row) {
      if (!cols[c.col]) continue;
      if (r >= old_view.rows.size() || c.col >= old_view.col_meta.size() ||
          !grid_primitives::cells_content_equal(c.cell, old_view.grid->get(r, c.col)))
        return false;
    }
  }
  return true;
}

}  // namespace

std::optional<AxisPairing> pasted_in_place(const AxisPairing& p, const GridView& old_view, const GridView& new_view,
                                           WorkBudget& work) {
  const std::size_t n = old_view.col_meta.size(), m = new_view.col_meta.size();
  const auto filled = [](const GridView& view, std::uint32_t c) { return view.col_meta[c].non_blank_count > 0; };
  // The new columns whose cells must all be what the old sheet holds at their places.
  std::vector<char> kept(m, 0);
  // An old column left unpaired was cut whole, or in part with the rest left at its place.
  for (std::uint32_t c = 0; c < p.old_to_new.size(); ++c) {
    if (p.old_to_new[c] != kUnpaired || !filled(old_view, c)) continue;
    if (c >= m) return std::nullopt;
    kept[c] = 1;
  }
  // A new column left unpaired is empty, or what a cut left, or cells pasted where the old sheet
  // had an empty column: by place those cells are one more rectangle (or typed), however the
  // columns shifted around them, a run of such columns side by side one rectangle.
  std::uint64_t pasted_runs = 0;
  for (std::uint32_t c = 0; c < p.new_to_old.size(); ++c) {
    if (p.new_to_old[c] != kUnpaired || !filled(new_view, c)) continue;
    if (c >= n) return std::nullopt;
    if (filled(old_view, c)) {
      kept[c] = 1;
    } else if (c == 0 || p.new_to_old[c - 1] != kUnpaired || !filled(new_view, c - 1) || filled(old_view, c - 1)) {
      ++pasted_runs;
    }
  }
  // The columns the pairing adds or removes. Empty columns say nothing, wherever they pair: a
  // stretch between pairs adds or removes as many of them as one side holds more than the other
  // (a filled column inserted before empty ones shifts them, which adds none), and each filled
  // column left unpaired is one.
  AxisPairing filled_pairs = p;
  for (std::uint32_t c = 0; c < p.old_to_new.size(); ++c)
    if (p.old_to_new[c] != kUnpaired && !filled(old_view, c) && !filled(new_view, p.old_to_new[c]))
      filled_pairs.old_to_new[c] = filled_pairs.new_to_old[p.old_to_new[c]] = kUnpaired;
  const auto filled_in = [&](const std::vector<std::uint32_t>& cols, const GridView& view) {
    std::uint64_t k = 0;
    for (const std::uint32_t c : cols) k += filled(view, c) ? 1 : 0;
    return k;
  };
  std::uint64_t unpaired = 0;
  for (const Gap& g : axis_pairing::gaps_of(filled_pairs)) {
    const std::uint64_t old_filled = filled_in(g.old_idx, old_view), new_filled = filled_in(g.new_idx, new_view);
    const std::uint64_t old_empty = g.old_idx.size() - old_filled, new_empty = g.new_idx.size() - new_filled;
    unpaired += old_filled + new_filled + (old_empty > new_empty ? old_empty - new_empty : new_empty - old_empty);
  }
  std::uint64_t runs = pasted_runs;
  std::int64_t last_shift = 0;
  for (std::uint32_t c = 0; c < filled_pairs.old_to_new.size(); ++c) {
    if (filled_pairs.old_to_new[c] == kUnpaired) continue;
    const std::int64_t shift = std::int64_t{filled_pairs.old_to_new[c]} - c;
    runs += shift != 0 && shift != last_shift;
    last_shift = shift;
  }
  if (runs == pasted_runs || runs >= unpaired) return std::nullopt;
  // The cells are read last, and only when the counts alone allow the columns by place.
  if (std::find(kept.begin(), kept.end(), 1) != kept.end() && !left_behind(new_view, old_view, kept, work))
    return std::nullopt;
  return axis_pairing::by_position(n, m);
}

std::optional<AxisPairing> columns_in_place(const GridView& old_view, const GridView& new_view, SheetBudget& budget,
                                            bool* pasted) {
  if (pasted != nullptr) *pasted = false;
  AxisPairing p = pair_equal_columns(old_view, new_view, budget);
  const std::vector<Gap> gaps = axis_pairing::gaps_of(p);
  const bool even = std::all_of(gaps.begin(), gaps.end(), [](const Gap& g) { return g.old_idx.size() == g.new_idx.size(); });
  if (!even) {
    std::optional<AxisPairing> in_place = pasted_in_place(p, old_view, new_view, budget.cells);
    if (pasted != nullptr) *pasted = in_place.has_value();
    return in_place;
  }
  for (const Gap& g : gaps)
    for (std::size_t k = 0; k < g.old_idx.size(); ++k) link(p, g.old_idx[k], g.new_idx[k]);
  return p;
}

AxisPairing pair_columns(const GridView& old_view, const GridView& new_view, bool moves, bool strict_in_place,
                         SheetBudget& budget) {
  AxisPairing p = pair_equal_columns(old_view, new_view, budget);
  std::vector<Gap> gaps = axis_pairing::gaps_of(p);
  if (gaps.empty()) return p;

  // Columns left between equal ones pair by their contents, which a row change barely alters.
  std::vector<std::uint32_t> old_cols, new_cols;
  for (const Gap& g : gaps) {
    old_cols.insert(old_cols.end(), g.old_idx.begin(), g.old_idx.end());
    new_cols.insert(new_cols.end(), g.new_idx.begin(), g.new_idx.end());
  }
  std::sort(old_cols.begin(), old_cols.end());
  std::sort(new_cols.begin(), new_cols.end());
  std::vector<ColumnSketch> old_sketch, new_sketch;
  parallel::join([&] { old_sketch = sketches_of(old_view, old_cols, budget.search.deadline()); },
                 [&] { new_sketch = sketches_of(new_view, new_cols, budget.search.deadline()); });
  const auto sketch_of = [](const std::vector<std::uint32_t>& cols, const std::vector<ColumnSketch>& sketches,
                            std::uint32_t c) -> const ColumnSketch& {
    return sketches[static_cast<std::size_t>(std::lower_bound(cols.begin(), cols.end(), c) - cols.begin())];
  };
  const auto column_share = [&](std::uint32_t o, std::uint32_t c) {
    return share(sketch_of(old_cols, old_sketch, o).contents, sketch_of(new_cols, new_sketch, c).contents);
  };
  // Among columns that share enough contents, those whose sequences agree more weigh more.
  const auto column_weight = [&](std::uint32_t o, std::uint32_t c) {
    const double s = column_share(o, c);
    if (s < kMinColumnShare) return -1.0;
    return s + kSequenceWeight *
                   share(sketch_of(old_cols, old_sketch, o).sequence, sketch_of(new_cols, new_sketch, c).sequence);
  };
  for (const Gap& g : gaps) {
    // Weighing a pair merges two pairs of sketches.
    axis_pairing::pair_gap(
        g, budget.weigh, axis_pairing::GapCosts{2 * kSketchSize, {}, {}}, column_weight,
        [&](std::uint32_t o, std::uint32_t c) {
          return !strict_in_place || column_share(o, c) >= kMinColumnShareInPlace;
        },
        p, kGapPairsPerColumn);
  }
  if (!moves) return p;

  // Columns still unpaired on both sides that share most of their contents moved (an empty
  // column has no contents to move with).
  std::vector<std::uint32_t> old_left, new_left;
  for (const std::uint32_t o : old_cols)
    if (p.old_to_new[o] == kUnpaired && old_view.col_meta[o].non_blank_count > 0) old_left.push_back(o);
  for (const std::uint32_t c : new_cols)
    if (p.new_to_old[c] == kUnpaired && new_view.col_meta[c].non_blank_count > 0) new_left.push_back(c);
  struct Candidate {
    double share;
    std::uint32_t o, c;
  };
  std::vector<Candidate> candidates;
  const std::uint64_t weighed = std::uint64_t{old_left.size()} * new_left.size();
  if (weighed <= axis_pairing::kMaxGapPairs && budget.weigh.spend(weighed)) {
    for (const std::uint32_t o : old_left)
      for (const std::uint32_t c : new_left)
        if (const double s = column_share(o, c); s >= kMinMovedColumnShare) candidates.push_back({s, o, c});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
    return x.share != y.share ? x.share > y.share : std::pair{x.o, x.c} < std::pair{y.o, y.c};
  });
  bool linked = false;
  for (const Candidate& k : candidates) {
    if (p.old_to_new[k.o] != kUnpaired || p.new_to_old[k.c] != kUnpaired) continue;
    link(p, k.o, k.c);
    linked = true;
  }
  if (linked) moves_out_of_order(p);
  return p;
}

bool columns_alike_in_place(const AxisPairing& cols, const GridView& old_view, const GridView& new_view,
                            std::span<const Pair> rows, SheetBudget& budget) {
  if (rows.size() < kMinEvidenceRows) return false;
  for (std::uint32_t oc = 0; oc < cols.old_to_new.size(); ++oc) {
    const std::uint32_t nc = cols.old_to_new[oc];
    if (nc == kUnpaired || old_view.col_meta[oc].signature == new_view.col_meta[nc].signature) continue;
    const ColumnEvidence e =
        compare_columns(old_view, new_view, rows, kSampleRows, oc, nc, UINT32_MAX, budget.columns);
    if (e.equal == 0 && e.seen >= kMinEvidenceRows) return false;
  }
  return true;
}

bool unpair_unrelated_columns(AxisPairing& cols, const GridView& old_view, const GridView& new_view,
                              std::span<const Pair> rows, SheetBudget& budget) {
  // Columns left unpaired, which a weak pair may belong with instead (a few, or none are tried),
  // and those of the pairs that came apart before it: cells shifted a column over part each
  // column from the next, which is the one the next pair belongs with.
  std::vector<std::uint32_t> old_left = unpaired_of(cols.old_to_new), new_left = unpaired_of(cols.new_to_old);
  const bool spares = old_left.size() + new_left.size() <= kMaxSpareColumns;
  if (!spares) old_left.clear(), new_left.clear();
  const auto spare_too = [&](std::uint32_t oc, std::uint32_t nc) {
    if (!spares || old_left.size() + new_left.size() + 2 > kMaxSpareColumns) return;
    old_left.insert(std::upper_bound(old_left.begin(), old_left.end(), oc), oc);
    new_left.insert(std::upper_bound(new_left.begin(), new_left.end(), nc), nc);
  };
  const std::vector<char> moved = axis_pairing::moved_mask(cols.moves, cols.old_to_new.size(), true);
  bool dropped = false;
  for (std::uint32_t oc = 0; oc < cols.old_to_new.size(); ++oc) {
    const std::uint32_t nc = cols.old_to_new[oc];
    if (nc == kUnpaired || old_view.col_meta[oc].signature == new_view.col_meta[nc].signature) continue;
    const bool spare = !moved[oc] && (!old_left.empty() || !new_left.empty());
    const ColumnEvidence e =
        compare_columns(old_view, new_view, rows, kSampleRows, oc, nc, spare ? UINT32_MAX : 1, budget.columns);
    if (e.seen < kMinEvidenceRows) continue;
    bool apart = e.alike == 0;
    // A pair alike on fewer than half its rows where a column left unpaired beside it is alike on
    // more with one of them: a table's cells shifted a column over, which the contents alone
    // mistook. (Cells pasted further off are a moved rectangle, which the pair in place shows.)
    if (!apart && spare && e.share() < kMinColumnShare) {
      const double here = e.share();
      const auto better = [&](std::uint32_t o, std::uint32_t c) {
        const double s =
            compare_columns(old_view, new_view, rows, kSampleRows, o, c, UINT32_MAX, budget.columns).share();
        return s >= kMinColumnShare && s > here;
      };
      const auto beside = [](std::uint32_t a, std::uint32_t b) { return (a > b ? a - b : b - a) <= kMaxShiftColumns; };
      apart = std::any_of(new_left.begin(), new_left.end(),
                          [&](std::uint32_t c) { return beside(c, nc) && better(oc, c); }) ||
              std::any_of(old_left.begin(), old_left.end(), [&](std::uint32_t o) { return beside(o, oc) && better(o, nc); });
    }
    if (!apart) continue;
    cols.old_to_new[oc] = kUnpaired;
    cols.new_to_old[nc] = kUnpaired;
    spare_too(oc, nc);
    dropped = true;
  }
  if (dropped) axis_pairing::drop_broken_moves(cols);
  return dropped;
}

bool pair_columns_over_rows(AxisPairing& cols, const GridView& old_view, const GridView& new_view,
                            std::span<const Pair> rows, bool moves, SheetBudget& budget) {
  const std::vector<std::uint32_t> old_left = unpaired_of(cols.old_to_new), new_left = unpaired_of(cols.new_to_old);
  const std::uint64_t pairs = std::uint64_t{old_left.size()} * new_left.size();
  if (pairs == 0 || pairs > kMaxColumnPairs) return false;
  const std::uint64_t sample = std::max(kMinSampleRows, std::min<std::uint64_t>(kSampleRows, kColumnPairCells / pairs));
  const std::size_t w = new_left.size();
  std::vector<ColumnEvidence> evidence(old_left.size() * w);
  for (std::size_t i = 0; i < old_left.size(); ++i)
    for (std::size_t j = 0; j < w; ++j)
      evidence[i * w + j] =
          compare_columns(old_view, new_view, rows, sample, old_left[i], new_left[j], UINT32_MAX, budget.columns);
  const auto at = [&](std::uint32_t o, std::uint32_t c) {
    const std::size_t i =
        static_cast<std::size_t>(std::lower_bound(old_left.begin(), old_left.end(), o) - old_left.begin());
    const std::size_t j =
        static_cast<std::size_t>(std::lower_bound(new_left.begin(), new_left.end(), c) - new_left.begin());
    return i * w + j;
  };
  const auto share_of = [&](std::uint32_t o, std::uint32_t c) { return evidence[at(o, c)].kind_share(); };
  // In place, two columns pair unless they have nothing in common over many rows.
  const auto related = [&](std::uint32_t o, std::uint32_t c) {
    const ColumnEvidence& e = evidence[at(o, c)];
    return e.alike > 0 || e.seen < kMinEvidenceRows;
  };
  // The evidence is computed already: weighing a pair here costs a look-up, bounded by the pairs
  // compared.
  WorkBudget free_weighing(std::numeric_limits<std::uint64_t>::max() / 4, nullptr);
  for (const Gap& g : axis_pairing::gaps_of(cols))
    axis_pairing::pair_gap(
        g, free_weighing, axis_pairing::GapCosts{},
        [&](std::uint32_t o, std::uint32_t c) {
          const double share = share_of(o, c);
          return share >= kMinColumnShare ? share + evidence[at(o, c)].equal_share() : -1.0;
        },
        related, cols);
  if (moves) {
    std::vector<Pair> moved;
    for (const std::uint32_t o : old_left)
      for (const std::uint32_t c : new_left)
        if (cols.old_to_new[o] == kUnpaired && cols.new_to_old[c] == kUnpaired &&
            share_of(o, c) >= kMinMovedColumnShare) {
          link(cols, o, c);
          moved.emplace_back(o, c);
        }
    axis_pairing::add_moves(cols, std::move(moved));
  }
  return std::any_of(old_left.begin(), old_left.end(), [&](std::uint32_t o) { return cols.old_to_new[o] != kUnpaired; });
}

namespace {

// The old side holds more than twice as many cells as the new side and two besides (what
// removing the column and adding the rest would tell): more emptied cells than the new side holds.
bool emptied(std::uint32_t old_cells, std::uint32_t new_cells) { return old_cells > 2 * new_cells + 2; }

}  // namespace

bool unpair_emptied_columns(AxisPairing& cols, const GridView& old_view, const GridView& new_view,
                            std::span<const Pair> rows, SheetBudget& budget) {
  bool dropped = false;
  for (std::uint32_t oc = 0; oc < cols.old_to_new.size(); ++oc) {
    const std::uint32_t nc = cols.old_to_new[oc];
    // The columns' counts bound what the paired rows can show (a capped count says nothing).
    if (nc == kUnpaired || !emptied(old_view.col_meta[oc].non_blank_count, new_view.col_meta[nc].non_blank_count))
      continue;
    const ColumnEvidence e = compare_columns(old_view, new_view, rows, kSampleRows, oc, nc, UINT32_MAX, budget.columns);
    if (!emptied(e.old_filled, e.new_filled)) continue;
    cols.old_to_new[oc] = kUnpaired;
    cols.new_to_old[nc] = kUnpaired;
    dropped = true;
  }
  if (dropped) axis_pairing::drop_broken_moves(cols);
  return dropped;
}

namespace {

// Rows looked at from the top for the table's header, at most.
constexpr std::size_t kHeaderSearchRows = 64;

// The paired rows that head the table: the first holding cells in more than half of the paired
// columns on both sides (a title above it holds a cell or two), as the extent reads the header.
// None when no such row stands within the first rows looked at.
std::optional<Pair> header_rows(const AxisPairing& cols, const GridView& old_view, const GridView& new_view,
                                std::span<const Pair> rows, WorkBudget& budget) {
  const std::uint64_t paired_cols = static_cast<std::uint64_t>(
      std::count_if(cols.old_to_new.begin(), cols.old_to_new.end(), [](std::uint32_t c) { return c != kUnpaired; }));
  const auto across = [](const RowView& cells, const std::vector<std::uint32_t>& partner) {
    return static_cast<std::uint64_t>(std::count_if(cells.begin(), cells.end(), [&](const RowCell& c) {
      return c.col < partner.size() && partner[c.col] != kUnpaired;
    }));
  };
  for (std::size_t k = 0; k < rows.size() && k < kHeaderSearchRows; ++k) {
    const auto& [o, n] = rows[k];
    if (!budget.spend(old_view.rows[o].size() + new_view.rows[n].size() + 1)) return std::nullopt;
    if (2 * across(old_view.rows[o], cols.old_to_new) > paired_cols &&
        2 * across(new_view.rows[n], cols.new_to_old) > paired_cols)
      return rows[k];
  }
  return std::nullopt;
}

// A row of texts alone, not formulas: labels naming the columns rather than a record.
bool labels_only(const RowView& cells) {
  return std::all_of(cells.begin(), cells.end(), [](const RowCell& c) {
    return !c.cell->has_formula() && c.cell->value() && c.cell->value()->is_text();
  });
}

}  // namespace

namespace {

// The header's text of each column of one side: a label (a text, no formula) standing in the
// header row, kUnpaired for none, and kUnpaired too for a text that heads two columns.
std::vector<StringId> header_labels(const GridView& view, std::uint32_t row) {
  constexpr StringId kNone = kUnpaired;
  std::vector<StringId> labels(view.col_meta.size(), kNone);
  std::vector<StringId> seen;
  for (const RowCell& c : view.rows[row]) {
    if (c.col >= labels.size() || c.cell->has_formula()) continue;
    const std::optional<CellValue> v = c.cell->value();
    if (v && v->is_text()) labels[c.col] = v->as_id();
  }
  std::vector<StringId> sorted;
  for (const StringId id : labels)
    if (id != kNone) sorted.push_back(id);
  std::sort(sorted.begin(), sorted.end());
  for (StringId& id : labels)
    if (id != kNone && std::upper_bound(sorted.begin(), sorted.end(), id) - std::lower_bound(sorted.begin(), sorted.end(), id) > 1)
      id = kNone;
  return labels;
}

// Column pairs of a stretch longer on one side weighed as one column edited throughout, at most;
// the share of rows the best must read as edited, and its lead over the next best.
constexpr std::size_t kMaxEditedGapPairs = 64;
constexpr double kMinEditedLikeness = 0.75;
constexpr double kEditedLikenessMargin = 0.25;
// Out of its stretch, a column pairs as edited throughout only on this much.
constexpr double kMinMovedEditedLikeness = 0.9;

// How far a new column reads as an old one edited throughout, over the paired rows: numbers
// kept near (within a factor of two, of one sign), the share of rows so; texts edited value by
// value (names corrected, codes renamed), which keeps which rows share a value: of the sampled
// rows that hold the value of the row before on either side, the share that do on both (1 when
// neither side repeats a value). 0 with nothing to tell by.
double edited_likeness(const GridView& old_view, const GridView& new_view, std::span<const Pair> rows,
                       std::uint32_t oc, std::uint32_t nc, WorkBudget& budget) {
  if (!budget.spend(std::min<std::uint64_t>(rows.size(), kSampleRows) + 1)) return 0.0;
  std::uint64_t numbers = 0, near = 0, texts = 0, repeated = 0, repeated_both = 0;
  const Cell* prev_a = nullptr;
  const Cell* prev_b = nullptr;
  sampling::for_each_sampled(rows.size(), kSampleRows, [&](std::size_t k) {
    const Cell* a = old_view.grid->get(rows[k].first, oc);
    const Cell* b = new_view.grid->get(rows[k].second, nc);
    if (a == nullptr || b == nullptr || a->is_empty() || b->is_empty()) return true;
    const std::optional<CellValue> va = a->value(), vb = b->value();
    if (va && vb && va->is_number() && vb->is_number()) {
      const double x = va->as_number(), y = vb->as_number();
      ++numbers;
      near += (x == 0 && y == 0) || (x * y > 0 && std::fabs(y) <= 2 * std::fabs(x) && std::fabs(x) <= 2 * std::fabs(y));
    } else if (prev_a != nullptr) {
      ++texts;
      const bool same_a = *a == *prev_a, same_b = *b == *prev_b;
      repeated += same_a || same_b;
      repeated_both += same_a && same_b;
    }
    prev_a = a;
    prev_b = b;
    return true;
  });
  if (numbers == 0 && texts == 0) return 0.0;
  if (numbers >= texts) return static_cast<double>(near) / static_cast<double>(numbers);
  return repeated == 0 ? 1.0 : static_cast<double>(repeated_both) / static_cast<double>(repeated);
}

// The pairing with the listed old columns unpaired.
AxisPairing without_columns(const AxisPairing& cols, std::span<const std::uint32_t> old_cols) {
  AxisPairing out = cols;
  for (const std::uint32_t oc : old_cols) {
    out.new_to_old[out.old_to_new[oc]] = kUnpaired;
    out.old_to_new[oc] = kUnpaired;
  }
  axis_pairing::drop_broken_moves(out);
  return out;
}

// Whether linking (o, n) keeps the order of the pairs outside the moves: the nearest such pairs
// below and above o pair below and above n.
bool keeps_order_with(const AxisPairing& cols, const std::vector<char>& moved, std::uint32_t o, std::uint32_t n) {
  for (std::uint32_t k = o; k-- > 0;)
    if (!moved[k] && cols.old_to_new[k] != kUnpaired) {
      if (cols.old_to_new[k] > n) return false;
      break;
    }
  for (std::uint32_t k = o + 1; k < cols.old_to_new.size(); ++k)
    if (!moved[k] && cols.old_to_new[k] != kUnpaired) return cols.old_to_new[k] > n;
  return true;
}

}  // namespace

std::optional<AxisPairing> columns_keeping_contents(const AxisPairing& cols, const GridView& old_view,
                                                    const GridView& new_view, SheetBudget& budget) {
  std::vector<std::uint32_t> old_cols, new_cols;
  for (std::uint32_t oc = 0; oc < cols.old_to_new.size(); ++oc)
    if (cols.old_to_new[oc] != kUnpaired) old_cols.push_back(oc);
  for (std::uint32_t nc = 0; nc < cols.new_to_old.size(); ++nc)
    if (cols.new_to_old[nc] != kUnpaired) new_cols.push_back(nc);
  std::uint64_t cells = 0;
  for (const GridView* v : {&old_view, &new_view})
    for (const RowView& r : v->rows) cells += r.size();
  if (old_cols.empty() || !budget.cells.spend(cells + 1)) return std::nullopt;
  const Deadline* deadline = budget.cells.deadline();
  const std::vector<ColumnSketch> a = sketches_of(old_view, old_cols, deadline),
                                  b = sketches_of(new_view, new_cols, deadline);
  if (passed(deadline)) return std::nullopt;
  const auto sketch_of_new = [&](std::uint32_t nc) {
    return b[static_cast<std::size_t>(std::lower_bound(new_cols.begin(), new_cols.end(), nc) - new_cols.begin())];
  };
  std::vector<std::uint32_t> changed;
  bool kept = false;
  for (std::size_t k = 0; k < old_cols.size(); ++k) {
    const std::uint32_t oc = old_cols[k];
    const double s = share(a[k].contents, sketch_of_new(cols.old_to_new[oc]).contents);
    if (s < 0.1) changed.push_back(oc);
    kept = kept || s >= 0.9;
  }
  if (changed.empty() || !kept) return std::nullopt;
  return without_columns(cols, changed);
}

std::optional<AxisPairing> without_columns_edited_throughout(const AxisPairing& cols, const GridView& old_view,
                                                             const GridView& new_view, std::span<const Pair> rows,
                                                             SheetBudget& budget) {
  // A column edited throughout holds an equal cell on at most one paired row in ten; the others
  // on at least half of theirs.
  std::vector<std::uint32_t> edited;
  std::uint32_t kept = 0;
  for (std::uint32_t oc = 0; oc < cols.old_to_new.size(); ++oc) {
    const std::uint32_t nc = cols.old_to_new[oc];
    if (nc == kUnpaired) continue;
    const ColumnEvidence e = compare_columns(old_view, new_view, rows, kSampleRows, oc, nc, UINT32_MAX, budget.columns);
    const std::uint32_t both = e.old_filled + e.new_filled - e.seen;
    if (e.seen < kMinEvidenceRows) continue;
    if (both >= kMinEvidenceRows && 10 * std::uint64_t{e.equal} <= both) {
      edited.push_back(oc);
    } else if (2 * std::uint64_t{e.equal} >= both) {
      ++kept;
    } else {
      return std::nullopt;  // rows paired off their places: the columns say nothing yet
    }
  }
  if (edited.empty() || kept == 0) return std::nullopt;
  return without_columns(cols, edited);
}

bool pair_edited_columns(AxisPairing& cols, const GridView& old_view, const GridView& new_view,
                         std::span<const Pair> rows, bool moves, SheetBudget& budget) {
  const std::optional<Pair> header = header_rows(cols, old_view, new_view, rows, budget.columns);
  const bool labelled = header && labels_only(old_view.rows[header->first]) && labels_only(new_view.rows[header->second]);
  bool paired = false;
  if (labelled) {
    const std::vector<StringId> old_labels = header_labels(old_view, header->first);
    const std::vector<StringId> new_labels = header_labels(new_view, header->second);
    std::vector<std::pair<StringId, std::uint32_t>> new_by_label;
    for (std::uint32_t nc = 0; nc < new_labels.size(); ++nc)
      if (new_labels[nc] != kUnpaired && cols.new_to_old[nc] == kUnpaired) new_by_label.emplace_back(new_labels[nc], nc);
    std::sort(new_by_label.begin(), new_by_label.end());
    std::vector<char> moved = axis_pairing::moved_mask(cols.moves, cols.old_to_new.size(), true);
    std::vector<Pair> out_of_order;
    for (std::uint32_t oc = 0; oc < old_labels.size(); ++oc) {
      if (old_labels[oc] == kUnpaired || cols.old_to_new[oc] != kUnpaired) continue;
      const auto at = std::lower_bound(new_by_label.begin(), new_by_label.end(), std::pair{old_labels[oc], 0u});
      if (at == new_by_label.end() || at->first != old_labels[oc]) continue;
      const std::uint32_t nc = at->second;
      if (keeps_order_with(cols, moved, oc, nc)) {
        link(cols, oc, nc);
        paired = true;
      } else if (moves) {
        out_of_order.emplace_back(oc, nc);
      }
    }
    if (!out_of_order.empty()) {
      for (const auto& [o, c] : out_of_order) link(cols, o, c);
      axis_pairing::add_moves(cols, std::move(out_of_order));
      paired = true;
    }
    return paired;
  }
  // No row of labels: a column at its place whose values kept their kinds and rows; where the
  // stretch is longer on one side (a column inserted or deleted beside the edited one), the one
  // column of it whose values read as the old ones edited.
  // With `few_rows`, a table of fewer rows than the evidence asks for may tell it by every row.
  const auto kept_kinds = [&](std::uint32_t oc, std::uint32_t nc, bool few_rows) {
    const ColumnEvidence e = compare_columns(old_view, new_view, rows, kSampleRows, oc, nc, UINT32_MAX, budget.columns);
    if (few_rows && e.seen < kMinEvidenceRows)
      return e.seen >= kMinSmallTableRows && e.seen == rows.size() && e.unlike_kinds() == 0;
    return e.seen >= kMinEvidenceRows && 4 * std::uint64_t{e.unlike_kinds()} <= e.seen;
  };
  // The candidate that reads as old column oc edited throughout, clearly ahead of the others:
  // its index, or candidates.size() for none. A table of fewer rows than the evidence asks for
  // tells it by values of the same kind on every row (beside a column inserted, the other reading
  // is three columns added and removed).
  const auto edited_partner = [&](std::uint32_t oc, std::span<const std::uint32_t> candidates, double at_least) {
    double best = 0, second = 0;
    std::size_t best_k = candidates.size();
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      if (!kept_kinds(oc, candidates[k], true)) continue;
      const double score = edited_likeness(old_view, new_view, rows, oc, candidates[k], budget.columns);
      if (score > best) second = best, best = score, best_k = k;
      else second = std::max(second, score);
    }
    return best < at_least || best - second < kEditedLikenessMargin ? candidates.size() : best_k;
  };
  for (const Gap& g : axis_pairing::gaps_of(cols)) {
    if (g.old_idx.size() == g.new_idx.size()) {
      for (std::size_t k = 0; k < g.old_idx.size(); ++k)
        if (kept_kinds(g.old_idx[k], g.new_idx[k], false)) {
          link(cols, g.old_idx[k], g.new_idx[k]);
          paired = true;
        }
      continue;
    }
    if (g.old_idx.empty() || g.new_idx.empty() || g.old_idx.size() * g.new_idx.size() > kMaxEditedGapPairs) continue;
    std::size_t last = 0;  // new columns before this one are taken or passed
    for (const std::uint32_t oc : g.old_idx) {
      const std::span<const std::uint32_t> rest(g.new_idx.data() + last, g.new_idx.size() - last);
      const std::size_t k = edited_partner(oc, rest, kMinEditedLikeness);
      if (k == rest.size()) continue;
      link(cols, oc, rest[k]);
      last += k + 1;
      paired = true;
    }
  }
  // A column edited throughout beside one that moved past it stands in another stretch than its
  // partner: the one pair of the columns left that reads as edited throughout on nearly every row,
  // as the columns' order allows or, with moves, out of it (the columns between then moved).
  if (!moves) return paired;
  const std::vector<std::uint32_t> old_left = unpaired_of(cols.old_to_new), new_left = unpaired_of(cols.new_to_old);
  if (old_left.empty() || new_left.empty() || old_left.size() * new_left.size() > kMaxEditedGapPairs) return paired;
  bool crossed = false;
  for (const std::uint32_t oc : old_left) {
    std::vector<std::uint32_t> free;
    for (const std::uint32_t nc : new_left)
      if (cols.new_to_old[nc] == kUnpaired) free.push_back(nc);
    const std::size_t k = edited_partner(oc, free, kMinMovedEditedLikeness);
    if (k == free.size()) continue;
    link(cols, oc, free[k]);
    crossed = true;
  }
  if (crossed && !axis_pairing::keeps_order(cols)) moves_out_of_order(cols);
  return paired || crossed;
}

bool unpair_rewritten_columns(AxisPairing& cols, const GridView& old_view, const GridView& new_view,
                              std::span<const Pair> rows, SheetBudget& budget) {
  // A column told apart costs two operations: one of fewer cells, however unalike, stays.
  constexpr std::uint32_t kMinRewrittenCells = 3;
  const std::vector<char> moved = axis_pairing::moved_mask(cols.moves, cols.old_to_new.size(), true);
  // A column keeps its identity through its header: a column under the same header is that
  // column with its values edited (prices raised, dates moved a year), however many. Only a
  // column whose header changed, or in a table headed by no row of labels whose kinds of value
  // or filled rows changed too, may be another column put in its place.
  const std::optional<Pair> header = header_rows(cols, old_view, new_view, rows, budget.columns);
  const bool labelled = header && labels_only(old_view.rows[header->first]);
  const auto same_header = [&](std::uint32_t oc, std::uint32_t nc) {
    if (!header) return false;
    const Cell* a = old_view.grid->get(header->first, oc);
    const Cell* b = new_view.grid->get(header->second, nc);
    return a != nullptr && !a->is_empty() && b != nullptr && *a == *b;
  };
  std::vector<std::uint32_t> apart;
  std::uint32_t pairs = 0;
  for (std::uint32_t oc = 0; oc < cols.old_to_new.size(); ++oc) {
    const std::uint32_t nc = cols.old_to_new[oc];
    if (nc == kUnpaired) continue;
    ++pairs;
    if (moved[oc] || old_view.col_meta[oc].signature == new_view.col_meta[nc].signature) continue;
    if (same_header(oc, nc)) continue;
    const ColumnEvidence e = compare_columns(old_view, new_view, rows, kSampleRows, oc, nc, UINT32_MAX, budget.columns);
    // Values replaced by others of their kind on the same rows (but for one row in four) are one
    // column edited throughout, not dates replaced by sparse notes; a formula replaced by its value
    // keeps its kind.
    if (!labelled && 4 * std::uint64_t{e.unlike_kinds()} <= e.seen) continue;
    // Mostly unalike row by row (fewer than one in four rows holding either), and holding other
    // contents: cells that shifted within the column keep its contents, a rectangle's move.
    if (e.seen >= kMinRewrittenCells && 4 * std::uint64_t{e.alike} < e.seen &&
        sampled_share(old_view, new_view, rows, kSampleRows, oc, nc, budget.columns) < kMinColumnShareInPlace)
      apart.push_back(oc);
  }
  if (apart.empty() || 2 * apart.size() >= pairs) return false;
  for (const std::uint32_t oc : apart) {
    cols.new_to_old[cols.old_to_new[oc]] = kUnpaired;
    cols.old_to_new[oc] = kUnpaired;
  }
  return true;
}

}  // namespace quorvane::engine::column_pairing
