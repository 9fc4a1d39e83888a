#include "core/src/engine/row_pairing.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>

#include "core/src/alignment/common_subsequence.hpp"
#include "core/src/alignment/moved_runs.hpp"
#include "core/src/cell_hash.hpp"
#include "core/src/engine/edited_moved_rows.hpp"
#include "core/src/engine/line_match.hpp"
#include "core/src/engine/rows_in_place.hpp"
#include "core/src/engine/value_counts.hpp"
#include "core/src/support/parallel.hpp"
#include "core/src/support/sig_map.hpp"

namespace quorvane::engine::row_pairing {

namespace {

using axis_pairing::Gap;
using axis_pairing::kUnpaired;
using axis_pairing::link;
using axis_pairing::Pair;
using line_match::Likeness;
using value_counts::Key;
using value_counts::key_of;

// A strong digest of a row's cells with their columns, as lines are aligned by; and (`left_out`)
// one of the values that digest left out, with their columns (the empty digest where it left none):
// equal in both, two rows hold equal cells.
u128 digest_of(std::span<const RowCell> cells, u128* left_out = nullptr) {
  cell_hash::LineHasher h, values;
  bool any = false;
  for (const RowCell& c : cells) {
    h.add_u32(c.col);
    h.add_aligned(*c.cell);
    if (left_out == nullptr || !c.cell->value_follows_sheet()) continue;
    any = true;
    values.add_u32(c.col);
    values.add_value(*c.cell);
  }
  if (left_out != nullptr) *left_out = any ? values.finish() : u128{0};
  return h.finish();
}

// The two digests of each row of a view over the paired columns, mapped by to_new. Past the
// deadline the rows left are given the empty row's digests (the caller drops them).
std::pair<std::vector<u128>, std::vector<u128>> row_digests(const GridView& view, const std::vector<std::uint32_t>& to_new,
                                                            const Deadline* deadline) {
  // A sheet may hold a million empty rows: their digest is taken once.
  static const u128 empty = digest_of({});
  using Both = std::pair<u128, u128>;
  const auto digest = [&](std::size_t r) -> Both {
    if (deadline != nullptr && (r % kRowsPerPoll == 0 ? deadline->passed() : deadline->seen_passed()))
      return {empty, u128{0}};
    if (view.rows[r].empty()) return {empty, u128{0}};
    thread_local std::vector<RowCell> cells;
    line_match::paired_cells(view.rows[r], to_new, cells);
    Both out;
    out.first = digest_of(cells, &out.second);
    return out;
  };
  std::vector<Both> both;
  if (view.rows.size() >= 4096) {
    both = parallel::map_indexed<Both>(view.rows.size(), digest);
  } else {
    both.resize(view.rows.size());
    for (std::size_t r = 0; r < both.size(); ++r) both[r] = digest(r);
  }
  std::pair<std::vector<u128>, std::vector<u128>> out;
  out.first.reserve(both.size());
  out.second.reserve(both.size());
  for (const auto& [a, e] : both) {
    out.first.push_back(a);
    out.second.push_back(e);
  }
  return out;
}

// The map paired_cells takes for the new side: each paired column to itself, added ones left out.
std::vector<std::uint32_t> kept_columns(const AxisPairing& cols) {
  std::vector<std::uint32_t> kept(cols.new_to_old.size());
  for (std::uint32_t c = 0; c < kept.size(); ++c) kept[c] = cols.new_to_old[c] == kUnpaired ? kUnpaired : c;
  return kept;
}

// The row digests of both sides over the paired columns.
RowDigests digests_of(const GridView& old_view, const GridView& new_view, const AxisPairing& cols,
                      const std::vector<std::uint32_t>& new_kept, const Deadline* deadline) {
  RowDigests d;
  parallel::join([&] { std::tie(d.old_rows, d.old_exact) = row_digests(old_view, cols.old_to_new, deadline); },
                 [&] { std::tie(d.new_rows, d.new_exact) = row_digests(new_view, new_kept, deadline); });
  return d;
}

}  // namespace

std::vector<std::uint8_t> rows_unchanged(const AxisPairing& rows, const RowDigests& d) {
  std::vector<std::uint8_t> same(d.new_rows.size(), 0);
  for (std::uint32_t j = 0; j < same.size(); ++j)
    same[j] = rows.new_to_old[j] != kUnpaired && d.old_rows[rows.new_to_old[j]] == d.new_rows[j] &&
              d.old_exact[rows.new_to_old[j]] == d.new_exact[j];
  return same;
}

namespace {

// The rows of one sheet pair over the paired columns, and what comparing two of them costs.
class RowPairer {
 public:
  RowPairer(const GridView& old_view, const GridView& new_view, const AxisPairing& cols, SheetBudget& budget)
      : old_(old_view),
        new_(new_view),
        cols_(cols),
        new_kept_(kept_columns(cols)),
        budget_(budget),
        digests_(digests_of(old_view, new_view, cols, new_kept_, budget.search.deadline())),
        p_(axis_pairing::empty_pairing(old_view.rows.size(), new_view.rows.size())),
        evidence_budget_(budget.cells.take(kEvidenceCounts *
                                           value_counts::counting_cost(old_view, value_counts::kEvidenceSampleRows))) {}

  // Past the deadline (read between the steps, and within each step's walks) the steps left are
  // not run: what was paired is returned, for the caller to drop.
  RowPairing run(bool moves) {
    const auto steps = [&] {
      if (late()) return;
      pair_equal_rows(moves);
      if (late()) return;
      unpair_runs_of_chance();
      if (late()) return;
      if (moves) pair_moved_blocks();
      if (late()) return;
      for (const Gap& g : axis_pairing::gaps_of(p_)) pair_gap(g);
      if (late()) return;
      if (moves)
        edited_moved_rows::pair_edited_moved_rows(p_, old_, new_, cols_, new_kept_, digests_.old_rows,
                                                  digests_.new_rows, budget_);
      if (late()) return;
      rows_in_place::keep_rows_in_place_when_no_dearer(p_, old_, new_, cols_, new_kept_, digests_.old_rows,
                                                        digests_.new_rows, budget_.cells);
    };
    steps();
    RowPairing out;
    out.same = rows_unchanged(p_, digests_);
    out.rows = std::move(p_);
    out.digests = std::move(digests_);
    return out;
  }

 private:
  bool late() const { return passed(budget_.search.deadline()); }

  // How old row o and new row n compare over the paired columns; charges nothing.
  Likeness compare(std::uint32_t o, std::uint32_t n) {
    line_match::paired_cells(old_.rows[o], cols_.old_to_new, old_cells_);
    line_match::paired_cells(new_.rows[n], new_kept_, new_cells_);
    return line_match::compare_rows(old_cells_, new_cells_);
  }
  // The same, charged to the weighing budget; none out of budget.
  std::optional<Likeness> weigh(std::uint32_t o, std::uint32_t n) {
    if (!budget_.weigh.spend(old_.rows[o].size() + new_.rows[n].size() + 1)) return std::nullopt;
    return compare(o, n);
  }

  // Links each row of a moved block, counting those whose contents are equal.
  void link_block(const alignment::BlockMove& blk) {
    for (std::uint32_t k = 0; k < blk.len; ++k) {
      link(p_, blk.src_start + k, blk.dst_start + k);
      p_.equal += digests_.old_rows[blk.src_start + k] == digests_.new_rows[blk.dst_start + k];
    }
  }

  // Equal rows in order; with moves, runs of rows found whole at another place first (they
  // stand out also among repeated rows), then the order kept that found them, and the order of
  // the rest between its pairs.
  void pair_equal_rows(bool moves) {
    const std::vector<u128>& a = digests_.old_rows;
    const std::vector<u128>& b = digests_.new_rows;
    alignment::moved_runs::Found found;
    if (moves) found = alignment::moved_runs::find(a, b, budget_.search);
    if (found.runs.empty()) {
      for (const auto& [i, j] : alignment::common_subsequence::pairs(a, b, budget_.search)) {
        link(p_, i, j);
        ++p_.equal;
      }
      return;
    }
    p_.moves = std::move(found.runs);
    for (const alignment::BlockMove& m : p_.moves) link_block(m);
    for (const auto& [i, j] : found.kept) {
      link(p_, i, j);
      ++p_.equal;
    }
    // The rows left between consecutive kept pairs (before the first, after the last).
    std::vector<std::uint32_t> old_rest, new_rest;
    std::vector<u128> a_rest, b_rest;
    const auto pair_rest = [&](std::uint32_t old_lo, std::uint32_t old_hi, std::uint32_t new_lo, std::uint32_t new_hi) {
      old_rest.clear(), new_rest.clear(), a_rest.clear(), b_rest.clear();
      for (std::uint32_t i = old_lo; i < old_hi; ++i)
        if (p_.old_to_new[i] == kUnpaired) old_rest.push_back(i), a_rest.push_back(a[i]);
      for (std::uint32_t j = new_lo; j < new_hi; ++j)
        if (p_.new_to_old[j] == kUnpaired) new_rest.push_back(j), b_rest.push_back(b[j]);
      if (a_rest.empty() || b_rest.empty()) return;
      for (const auto& [i, j] : alignment::common_subsequence::pairs(a_rest, b_rest, budget_.search)) {
        link(p_, old_rest[i], new_rest[j]);
        ++p_.equal;
      }
    };
    std::uint32_t old_lo = 0, new_lo = 0;
    for (const auto& [i, j] : found.kept) {
      pair_rest(old_lo, i, new_lo, j);
      old_lo = i + 1, new_lo = j + 1;
    }
    pair_rest(old_lo, static_cast<std::uint32_t>(a.size()), new_lo, static_cast<std::uint32_t>(b.size()));
  }

  // Equal rows left unpaired on both sides, each the only one of its content among them, moved:
  // blocks of them, grown over the same rows edited at their ends and joined across a few.
  void pair_moved_blocks() {
    const std::vector<u128>& a = digests_.old_rows;
    const std::vector<u128>& b = digests_.new_rows;
    const std::size_t n = a.size(), m = b.size();
    // Runs found among repeated rows grow over equal rows that the order left unpaired at their
    // ends, or paired with a chance twin nearby.
    if (!p_.moves.empty()) {
      std::vector<char> old_moved = axis_pairing::moved_mask(p_.moves, n, true);
      std::vector<char> new_moved = axis_pairing::moved_mask(p_.moves, m, false);
      for (alignment::BlockMove& blk : p_.moves) grow_over_sliding_gaps(blk, old_moved, new_moved);
    }
    pair_moved_stretches();
    if (late()) return;
    // Each walk below polls the deadline; past it no block is found.
    DeadlinePoll poll(budget_.search.deadline());
    SigMap<std::uint32_t> old_count, new_count;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (poll.tick()) return;
      if (p_.old_to_new[i] == kUnpaired) ++old_count[a[i]];
    }
    for (std::uint32_t j = 0; j < m; ++j) {
      if (poll.tick()) return;
      if (p_.new_to_old[j] == kUnpaired) ++new_count[b[j]];
    }
    SigMap<std::uint32_t> new_at;
    for (std::uint32_t j = 0; j < m; ++j) {
      if (poll.tick()) return;
      if (p_.new_to_old[j] == kUnpaired && *new_count.find(b[j]) == 1) new_at[b[j]] = j;
    }
    std::vector<Pair> moved;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (poll.tick()) return;
      if (p_.old_to_new[i] != kUnpaired || *old_count.find(a[i]) != 1) continue;
      const std::uint32_t* j = new_at.find(a[i]);
      // An empty row is no content to follow.
      if (j == nullptr || old_.rows[i].empty()) continue;
      moved.emplace_back(i, *j);
    }
    std::vector<alignment::BlockMove> blocks = axis_pairing::blocks_of(std::move(moved));
    drop_blocks_of_chance(blocks);
    if (late()) return;
    // A single row equal to one elsewhere, where a new row between its neighbours is the same row
    // edited, was edited in place: among repeated rows its twin elsewhere is chance.
    std::erase_if(blocks, [&](const alignment::BlockMove& blk) {
      if (blk.len != 1) return false;
      const std::uint32_t o = blk.src_start;
      std::uint32_t c = kUnpaired;
      if (o > 0 && p_.old_to_new[o - 1] != kUnpaired) c = p_.old_to_new[o - 1] + 1;
      else if (o + 1 < n && p_.old_to_new[o + 1] != kUnpaired && p_.old_to_new[o + 1] > 0) c = p_.old_to_new[o + 1] - 1;
      if (c >= m || c == blk.dst_start || p_.new_to_old[c] != kUnpaired) return false;
      const std::optional<Likeness> s = weigh(o, c);
      return s && line_match::same_line_edited(*s, line_match::Place::Kept);
    });
    // A row next to a moved block joins it only when it is mostly the same row: neighbours of a
    // block's old and new places often differ too (a running total reads the row above).
    axis_pairing::extend_blocks(blocks, p_, [&](std::uint32_t o, std::uint32_t c) {
      const std::optional<Likeness> s = weigh(o, c);
      return s && line_match::same_line_edited(*s, line_match::Place::Moved);
    });
    const std::vector<char> in_block = axis_pairing::moved_mask(blocks, m, false);
    blocks = axis_pairing::join_blocks_across_gaps(blocks, [&](std::uint32_t o, std::uint32_t c) {
      return p_.old_to_new[o] == kUnpaired && p_.new_to_old[c] == kUnpaired && !in_block[c];
    });
    for (const alignment::BlockMove& blk : blocks) link_block(blk);
    // A run found whole and the rows at its ends found on their own are one block.
    axis_pairing::add_blocks(p_, blocks);
    absorb_single_rows_into_blocks();
  }

  // A match of rows is a move, or a pair out of step with the rows around it, only when their
  // cells say more than chance would: rows of few distinct values (flags, categories) match a
  // stranger as often as not. The evidence of each block of old rows (value_counts), in bits;
  // none when the counts set aside for it (kEvidenceCounts) could not be afforded.
  std::vector<double> evidence_of(std::span<const alignment::BlockMove> blocks) {
    std::vector<Key> keys;
    std::vector<RowCell> cells;
    const auto for_each_key = [&](const alignment::BlockMove& blk, auto&& f) {
      for (std::uint32_t k = 0; k < blk.len; ++k) {
        line_match::paired_cells(old_.rows[blk.src_start + k], cols_.old_to_new, cells);
        for (const RowCell& c : cells) f(key_of(c.col, *c.cell));
      }
    };
    for (const alignment::BlockMove& blk : blocks) for_each_key(blk, [&](const Key& k) { keys.push_back(k); });
    value_counts::ValueCounts counts(std::move(keys));
    if (!counts.count(old_, cols_.old_to_new, evidence_budget_, value_counts::kEvidenceSampleRows)) return {};
    // Past the deadline no evidence is weighed: every block stays, and the pairing is dropped.
    std::vector<double> out;
    DeadlinePoll poll(budget_.search.deadline(), 16);
    for (const alignment::BlockMove& blk : blocks) {
      if (poll.tick()) return {};
      double bits = 0;
      for_each_key(blk, [&](const Key& k) { bits += counts.bits(k); });
      out.push_back(bits);
    }
    return out;
  }
  // The evidence a match among `candidates` rows needs: kMinEvidenceBits beyond the log2 of the
  // rows it might have matched by chance.
  static double evidence_needed(double candidates) {
    constexpr double kMinEvidenceBits = 4.0;
    return std::log2(candidates + 1.0) + kMinEvidenceBits;
  }

  // Blocks of equal rows unique among those left unpaired, without the evidence of a move, are no
  // move: any row left unpaired might have met any other by chance. Out of budget every block
  // stays.
  void drop_blocks_of_chance(std::vector<alignment::BlockMove>& blocks) {
    if (blocks.empty()) return;
    const std::vector<double> bits = evidence_of(blocks);
    if (bits.empty()) return;
    const auto unpaired = [](const std::vector<std::uint32_t>& partner) {
      return static_cast<double>(std::count(partner.begin(), partner.end(), kUnpaired));
    };
    const double needed = evidence_needed(unpaired(p_.old_to_new) * unpaired(p_.new_to_old));
    std::size_t k = 0;
    std::erase_if(blocks, [&](const alignment::BlockMove&) { return bits[k++] < needed; });
  }

  // A short run of equal rows paired in order at another offset than the runs on both sides of it
  // (a row that changed into the twin of a row a few places off) stands out of step; without the
  // evidence of a match it is chance, and its rows are left to pair as rows edited in place. Such a
  // run could have been met at any old row against any new one.
  void unpair_runs_of_chance() {
    constexpr std::uint32_t kMaxChanceRun = 16;
    const std::size_t n = p_.old_to_new.size(), m = p_.new_to_old.size();
    const std::vector<char> moved = axis_pairing::moved_mask(p_.moves, n, true);
    // The runs of pairs in order, as blocks, between the sheets' starts and ends.
    std::vector<Pair> in_order;
    for (std::uint32_t i = 0; i < n; ++i)
      if (p_.old_to_new[i] != kUnpaired && !moved[i]) in_order.emplace_back(i, p_.old_to_new[i]);
    const std::vector<alignment::BlockMove> runs = axis_pairing::blocks_of(std::move(in_order));
    const auto offset = [](const alignment::BlockMove& r) { return std::int64_t{r.dst_start} - r.src_start; };
    std::vector<alignment::BlockMove> suspects;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const std::int64_t before = k > 0 ? offset(runs[k - 1]) : 0;
      const std::int64_t after = k + 1 < runs.size() ? offset(runs[k + 1]) : std::int64_t(m) - std::int64_t(n);
      if (runs[k].len <= kMaxChanceRun && offset(runs[k]) != before && offset(runs[k]) != after)
        suspects.push_back(runs[k]);
    }
    if (suspects.empty()) return;
    const std::vector<double> bits = evidence_of(suspects);
    for (std::size_t k = 0; k < bits.size(); ++k) {
      if (bits[k] >= evidence_needed(static_cast<double>(n) * static_cast<double>(m))) continue;
      for (std::uint32_t t = 0; t < suspects[k].len; ++t) {
        p_.new_to_old[suspects[k].dst_start + t] = p_.old_to_new[suspects[k].src_start + t] = kUnpaired;
        --p_.equal;
      }
    }
  }

  // Stretches of two rows or more left unpaired on both sides, holding the same rows in the same
  // order and no empty row, each the only one of its contents on its side: a block moved among
  // repeated rows, too short or too common for a run of unique windows to find.
  void pair_moved_stretches() {
    constexpr std::size_t kChanceStretches = 64;
    struct Stretch {
      std::uint32_t start, len;
      u128 digest;  // of its rows' digests
    };
    // Rows held by a move are paired too: the unpaired rows are the ones left.
    const auto stretches_of = [](const std::vector<u128>& items, const std::vector<std::uint32_t>& to_other,
                                 const GridView& view) {
      std::vector<Stretch> out;
      for (std::uint32_t i = 0; i < items.size();) {
        if (to_other[i] != kUnpaired) {
          ++i;
          continue;
        }
        std::uint32_t e = i;
        bool empty_row = false;
        while (e < items.size() && to_other[e] == kUnpaired) empty_row |= view.rows[e++].empty();
        if (e - i >= 2 && !empty_row)
          out.push_back({i, e - i, cell_hash::to_u128(XXH3_128bits(items.data() + i, (e - i) * sizeof(u128)))});
        i = e;
      }
      return out;
    };
    const std::vector<Stretch> olds = stretches_of(digests_.old_rows, p_.old_to_new, old_);
    const std::vector<Stretch> news = stretches_of(digests_.new_rows, p_.new_to_old, new_);
    if (olds.empty() || news.empty()) return;
    // Each digest's stretch on each side, none where it repeats.
    SigMap<std::uint32_t> old_at, new_at;
    for (const auto& [side, at] : {std::pair{&olds, &old_at}, std::pair{&news, &new_at}})
      for (std::uint32_t k = 0; k < side->size(); ++k) {
        const bool seen = at->contains((*side)[k].digest);
        (*at)[(*side)[k].digest] = seen ? kUnpaired : k;
      }
    std::vector<alignment::BlockMove> found;
    for (const Stretch& o : olds) {
      const std::uint32_t* k = new_at.find(o.digest);
      if (k == nullptr || *k == kUnpaired || *old_at.find(o.digest) == kUnpaired || news[*k].len != o.len) continue;
      found.push_back({o.start, news[*k].start, o.len});
    }
    // Among many stretches left on both sides, stretches of rows of few values meet their twins
    // by chance (a stretch alone on each side has no other to meet).
    if (!found.empty() && olds.size() * news.size() >= kChanceStretches) {
      const std::vector<double> bits = evidence_of(found);
      const double needed = evidence_needed(static_cast<double>(olds.size()) * static_cast<double>(news.size()));
      std::size_t k = 0;
      if (!bits.empty()) std::erase_if(found, [&](const alignment::BlockMove&) { return bits[k++] < needed; });
    }
    for (const alignment::BlockMove& blk : found) link_block(blk);
    p_.moves.insert(p_.moves.end(), found.begin(), found.end());
  }

  // A run grows past either end over the next rows that are equal on both sides, where each is
  // unpaired or paired in order and can be freed: a stretch of unpaired rows nearby slides through
  // the rows paired in order up to it, each pair taking the row one place along, while the rows
  // it passes repeat the stretch. Among repeated rows the order of the rest took a chance twin
  // where the run's own rows belong (a block whose last rows equal those before its destination
  // would read as two moves, the run and those rows, otherwise).
  void grow_over_sliding_gaps(alignment::BlockMove& blk, std::vector<char>& old_moved, std::vector<char>& new_moved) {
    const std::vector<u128>& a = digests_.old_rows;
    const std::vector<u128>& b = digests_.new_rows;
    for (const bool forward : {true, false}) {
      while (true) {
        if (!forward && (blk.src_start == 0 || blk.dst_start == 0)) break;
        const std::uint64_t o = forward ? std::uint64_t{blk.src_start} + blk.len : blk.src_start - 1;
        const std::uint64_t c = forward ? std::uint64_t{blk.dst_start} + blk.len : blk.dst_start - 1;
        if (o >= a.size() || c >= b.size() || old_moved[o] || new_moved[c] || a[o] != b[c]) break;
        if (p_.old_to_new[o] == c) break;
        const Side old_side{a, p_.old_to_new, p_.new_to_old, old_moved, blk.src_start, blk.src_start + blk.len};
        const Side new_side{b, p_.new_to_old, p_.old_to_new, new_moved, blk.dst_start, blk.dst_start + blk.len};
        std::optional<Slide> free_o, free_c;
        if (p_.old_to_new[o] != kUnpaired && !(free_o = slide_to_free(old_side, static_cast<std::uint32_t>(o)))) break;
        if (p_.new_to_old[c] != kUnpaired && !(free_c = slide_to_free(new_side, static_cast<std::uint32_t>(c)))) break;
        if (free_o) apply(old_side, *free_o);
        if (free_c) apply(new_side, *free_c);
        // The slides keep every pair they pass equal; o and c make one equal pair more.
        link(p_, static_cast<std::uint32_t>(o), static_cast<std::uint32_t>(c));
        ++p_.equal;
        old_moved[o] = new_moved[c] = 1;
        if (!forward) --blk.src_start, --blk.dst_start;
        ++blk.len;
      }
    }
  }

  // One side of the pairing as a slide sees it: its digests, its partners, the other side's
  // partners, the rows held by moves, and the growing block's rows [block_lo, block_hi).
  struct Side {
    const std::vector<u128>& items;
    std::vector<std::uint32_t>& to_other;
    std::vector<std::uint32_t>& from_other;
    const std::vector<char>& moved;
    std::uint32_t block_lo, block_hi;
  };
  // The rows not moved that a slide walks from x outward: x and the rows paired in order up to
  // the stretch, then the `unpaired` rows of the stretch that slide.
  struct Slide {
    std::vector<std::uint32_t> rows;
    std::size_t unpaired = 0;
  };

  // Frees row x, paired in order: the nearest stretch of unpaired rows below x (else above) slides
  // to it when every row paired in order that it passes equals the row as many places along (the
  // one row of the stretch nearest x tried when the whole stretch cannot pass). The walk steps
  // over the growing block at once and looks at most kMaxSlideScan rows further, so that many
  // blocks cost no more than their ends.
  static std::optional<Slide> slide_to_free(const Side& s, std::uint32_t x) {
    constexpr std::uint32_t kMaxSlideScan = 64;
    const auto size = static_cast<std::int64_t>(s.items.size());
    for (const bool down : {true, false}) {
      std::vector<std::uint32_t> walk = {x};
      std::size_t stretch = 0;
      std::int64_t r = x;
      for (std::uint32_t step = 0; step < kMaxSlideScan; ++step) {
        r += down ? -1 : 1;
        if (r >= s.block_lo && r < s.block_hi) r = down ? std::int64_t{s.block_lo} - 1 : s.block_hi;
        if (r < 0 || r >= size) break;
        const auto row = static_cast<std::uint32_t>(r);
        if (s.moved[row]) continue;
        const bool free = s.to_other[row] == kUnpaired;
        if (!free && stretch > 0) break;
        walk.push_back(row);
        stretch += free;
      }
      if (stretch == 0) continue;
      const std::size_t k = walk.size() - stretch;
      for (const std::size_t len : {stretch, std::size_t{1}}) {
        bool fits = true;
        for (std::size_t i = 0; i < k && fits; ++i) fits = s.items[walk[i]] == s.items[walk[i + len]];
        if (fits) {
          walk.resize(k + len);
          return Slide{std::move(walk), len};
        }
        if (stretch == 1) break;
      }
    }
    return std::nullopt;
  }

  // Each row paired in order on the slide hands its partner to the row `unpaired` places further
  // along, farthest first, so that x ends unpaired.
  static void apply(const Side& s, const Slide& slide) {
    const std::size_t k = slide.rows.size() - slide.unpaired;
    for (std::size_t i = k; i-- > 0;) {
      const std::uint32_t from = slide.rows[i], to = slide.rows[i + slide.unpaired];
      const std::uint32_t partner = s.to_other[from];
      s.to_other[to] = partner;
      s.from_other[partner] = to;
      s.to_other[from] = kUnpaired;
    }
  }

  // A row moved on its own next to a moved block's destination, where the row next to the block's
  // source is its twin paired in order: among repeated rows the two were taken for one another.
  // The twin joins the block and the lone row takes the twin's place in order, when that crosses
  // no pair in order.
  void absorb_single_rows_into_blocks() {
    const std::vector<u128>& a = digests_.old_rows;
    const std::size_t n = p_.old_to_new.size(), m = p_.new_to_old.size();
    std::vector<char> moved = axis_pairing::moved_mask(p_.moves, n, true);
    // Blocks of two rows or more by the new row where they start and the one after their end.
    std::vector<std::uint32_t> starts_at(m + 1, kUnpaired), ends_at(m + 1, kUnpaired);
    for (std::uint32_t k = 0; k < p_.moves.size(); ++k)
      if (p_.moves[k].len >= 2) {
        starts_at[p_.moves[k].dst_start] = k;
        ends_at[p_.moves[k].dst_start + p_.moves[k].len] = k;
      }
    bool changed = false;
    for (alignment::BlockMove& lone : p_.moves) {
      if (lone.len != 1) continue;
      for (const bool before : {true, false}) {
        const std::uint32_t k = before ? starts_at[lone.dst_start + 1] : ends_at[lone.dst_start];
        if (k == kUnpaired) continue;
        alignment::BlockMove& blk = p_.moves[k];
        if (before ? blk.src_start == 0 : blk.src_start + blk.len >= n) continue;
        const std::uint32_t twin = before ? blk.src_start - 1 : blk.src_start + blk.len;
        const std::uint32_t place = p_.old_to_new[twin];
        if (moved[twin] || place == kUnpaired || a[twin] != a[lone.src_start]) continue;
        if (!in_order_without(lone.src_start, place, twin, moved)) continue;
        link(p_, twin, lone.dst_start);
        link(p_, lone.src_start, place);
        moved[twin] = 1;
        moved[lone.src_start] = 0;
        if (before) {
          starts_at[blk.dst_start] = kUnpaired;
          --blk.src_start, --blk.dst_start;
          starts_at[blk.dst_start] = k;
        } else {
          ends_at[blk.dst_start + blk.len] = kUnpaired;
          ends_at[blk.dst_start + blk.len + 1] = k;
        }
        ++blk.len;
        lone.len = 0;
        changed = true;
        break;
      }
    }
    if (changed) std::erase_if(p_.moves, [](const alignment::BlockMove& mv) { return mv.len == 0; });
  }

  // Whether old row o paired with new row n would keep the order of the rows paired in order
  // (not moved) around o, `twin` left out.
  bool in_order_without(std::uint32_t o, std::uint32_t n, std::uint32_t twin, const std::vector<char>& moved) const {
    // The nearest rows paired in order on each side, looked for over at most kMaxOrderScan rows
    // (farther means no answer, and no trade): a sheet of moves everywhere stays linear.
    constexpr std::uint32_t kMaxOrderScan = 64;
    const auto order_keeps = [&](std::uint32_t i, bool below) -> std::optional<bool> {
      if (i == twin || moved[i] || p_.old_to_new[i] == kUnpaired) return std::nullopt;
      return below ? p_.old_to_new[i] < n : p_.old_to_new[i] > n;
    };
    // Each side: the order kept, broken, or no answer within the scan (the sheet's edge answers
    // that nothing stands there).
    for (const bool below : {true, false}) {
      bool answered = false;
      for (std::uint32_t step = 1; step <= kMaxOrderScan && !answered; ++step) {
        if (below ? step > o : std::uint64_t{o} + step >= p_.old_to_new.size()) {
          answered = true;
          break;
        }
        if (const std::optional<bool> keeps = order_keeps(below ? o - step : o + step, below)) {
          if (!*keeps) return false;
          answered = true;
        }
      }
      if (!answered) return false;
    }
    return true;
  }

  // Rows left between the same neighbours pair as edited rows when they are the same row edited.
  void pair_gap(const Gap& g) {
    // Weighing a pair walks both rows: each row's stored cells, as often as it is weighed.
    old_costs_.clear();
    new_costs_.clear();
    for (const std::uint32_t o : g.old_idx) old_costs_.push_back(old_.rows[o].size());
    for (const std::uint32_t c : g.new_idx) new_costs_.push_back(new_.rows[c].size());
    // A gap past axis_pairing::kMaxGapPairs is weighed on its narrowest band already.
    const bool bounded = std::uint64_t{g.old_idx.size()} * g.new_idx.size() <= axis_pairing::kMaxGapPairs;
    axis_pairing::pair_gap(
        g, budget_.weigh, axis_pairing::GapCosts{1, old_costs_, new_costs_},
        [&](std::uint32_t o, std::uint32_t c) -> double {
          const Likeness s = compare(o, c);
          return line_match::same_line_edited(s, line_match::Place::Kept) ? s.score() : -1.0;
        },
        [](std::uint32_t, std::uint32_t) { return true; }, p_, bounded ? kGapPairsPerRow : 0);
  }
  // Pairs a gap's row may be weighed against: a gap of rows all edited is weighed near its
  // diagonal, within a constant times its rows, not over its square (a list whose every value
  // changed would otherwise cost the square of its length whatever the budget's floor).
  static constexpr std::uint64_t kGapPairsPerRow = 8;

  const GridView& old_;
  const GridView& new_;
  const AxisPairing& cols_;
  const std::vector<std::uint32_t> new_kept_;
  SheetBudget& budget_;
  RowDigests digests_;
  AxisPairing p_;
  std::vector<RowCell> old_cells_, new_cells_;
  std::vector<std::uint64_t> old_costs_, new_costs_;  // of one gap's rows, by position in it
  // Weighing the evidence of matches (runs out of step, then moved blocks), set aside before the
  // passes over whole sheets spend the rest.
  static constexpr std::uint64_t kEvidenceCounts = 2;
  WorkBudget evidence_budget_;
};

}  // namespace

RowPairing pair_rows(const GridView& old_view, const GridView& new_view, const AxisPairing& cols, bool moves,
                     SheetBudget& budget) {
  return RowPairer(old_view, new_view, cols, budget).run(moves);
}

RowDigests row_digests(const GridView& old_view, const GridView& new_view, const AxisPairing& cols,
                       const Deadline* deadline) {
  return digests_of(old_view, new_view, cols, kept_columns(cols), deadline);
}

std::vector<Pair> paired_rows(const AxisPairing& rows, const GridView& old_view, const GridView& new_view) {
  std::vector<Pair> out;
  for (std::uint32_t r = 0; r < rows.new_to_old.size(); ++r) {
    const std::uint32_t o = rows.new_to_old[r];
    if (o != kUnpaired && (!old_view.rows[o].empty() || !new_view.rows[r].empty())) out.emplace_back(o, r);
  }
  return out;
}

}  // namespace quorvane::engine::row_pairing
