/*
 * Finds blocks of items that moved between the old and new sequences. select_block_moves runs the
 * main path: it indexes each side's unanchored eligible items by signature, pairs equal signatures
 * up to a cap, and groups the sorted pairs into runs at one offset. It then scores those
 * candidates in parallel, numbers the surviving blocks as sources and destinations, and assigns
 * them at minimum cost one connected group at a time through the sparse solver. The assigned
 * blocks are re-checked and chosen greedily without overlap. Once the deadline has passed, every
 * stage returns nothing. moves_from_matched_pairs is a separate, simpler path over pairs that are
 * already matched.
 */
#include "core/src/alignment/move_extraction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "core/src/alignment/lap.hpp"
#include "core/src/support/parallel.hpp"

namespace quorvane::alignment::move_extraction {

namespace {

// The cost of every pair that has no candidate. cost_of maps score 1.0 to 0 and score 0.0 to 1000,
// so a candidate with a positive score costs less than leaving the source unmoved.
constexpr std::int64_t kNoMoveCost = 1000;

// Only items that are not low-info and whose frequency class is Unique or Rare can seed a move.
bool eligible_for_moves(const Item& it) {
  return !it.is_low_info &&
         (it.frequency_class == FrequencyClass::Unique || it.frequency_class == FrequencyClass::Rare);
}

// Collects one side's index from each anchor of the chain and sorts it, as
// signature_index_for_moves expects.
std::vector<std::uint32_t> sorted_indices(std::span<const Anchor> chain, bool old_side) {
  std::vector<std::uint32_t> out;
  out.reserve(chain.size());
  for (const Anchor& a : chain) out.push_back(old_side ? a.old_index : a.new_index);
  std::sort(out.begin(), out.end());
  return out;
}

// Pairs the first k old indices with the first k new indices of each signature found on both
// sides, visiting signatures in old-side order so that the cap cuts the same pairs on every run.
// For example, with k = 2, olds {3, 9, 12} and news {5}, the pairs are (3,5) and (9,5).
std::vector<std::pair<std::uint32_t, std::uint32_t>> gather_candidate_pairs(const SignatureIndex& old_index,
                                                                            const SignatureIndex& new_index,
                                                                            std::uint32_t k, std::uint32_t cap) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (const u128 sig : old_index.order) {
    auto found = new_index.positions.find(sig);
    if (found == new_index.positions.end()) continue;
    const auto& olds = old_index.positions.find(sig)->second;
    const auto& news = found->second;
    const std::size_t ko = std::min<std::size_t>(k, olds.size()), kn = std::min<std::size_t>(k, news.size());
    for (std::size_t a = 0; a < ko; ++a) {
      for (std::size_t b = 0; b < kn; ++b) {
        pairs.emplace_back(olds[a], news[b]);
        if (pairs.size() >= cap) return pairs;  // a cap of 0 still lets one pair through
      }
    }
  }
  return pairs;
}

// Expects pairs sorted by old index and then new index. Each maximal run of consecutive pairs that
// share the offset new - old, with strictly rising old indices and steps of at most max_step,
// becomes one candidate. For example, (3,10), (4,11), (6,13) with max_step 2 make old_start 3,
// new_start 10, old_end 6, which is length 4.
std::vector<MoveCandidate> group_pairs(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs,
                                       std::uint32_t min_len, std::uint32_t max_len, std::uint32_t max_step) {
  std::vector<MoveCandidate> candidates;
  CandidateSet seen;
  auto offset = [](const std::pair<std::uint32_t, std::uint32_t>& p) {
    return static_cast<std::int64_t>(p.second) - static_cast<std::int64_t>(p.first);
  };
  std::size_t begin = 0;
  while (begin < pairs.size()) {
    const std::int64_t group_offset = offset(pairs[begin]);
    std::size_t end = begin + 1;
    while (end < pairs.size()) {
      const auto prev_old = pairs[end - 1].first, old = pairs[end].first;
      // A second pair with the same old index, or a jump wider than max_step, ends the group.
      if (offset(pairs[end]) != group_offset || old <= prev_old || old - prev_old > max_step) break;
      ++end;
    }
    push_move_candidate(pairs[begin].first, pairs[begin].second, pairs[end - 1].first, min_len, max_len, candidates,
                        seen);
    begin = end;
  }
  return candidates;
}

// A score of 0.75 gives cost 250. NaN gives 0, and values beyond the int64 range are clamped
// instead of converted.
std::int64_t cost_of(double score) {
  const double c = std::round((1.0 - score) * 1000.0);
  if (std::isnan(c)) return 0;
  if (c >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (c <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(c);
}

// Packs a into the high 32 bits and b into the low 32 bits, so distinct (a, b) pairs give distinct
// keys.
std::uint64_t key2(std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; }

// Disjoint half-open ranges of one side, for the greedy overlap test.
class RangeSet {
 public:
  // The first range starting at or after lo overlaps if it starts before hi. Failing that, only
  // the range just before it can overlap, and it does so if it ends past lo. An empty query never
  // overlaps.
  bool overlaps(std::uint32_t lo, std::uint32_t hi) const {
    if (lo >= hi) return false;
    auto next = ranges_.lower_bound(lo);
    if (next != ranges_.end() && next->first < hi) return true;
    if (next == ranges_.begin()) return false;
    return std::prev(next)->second > lo;
  }
  void insert(std::uint32_t lo, std::uint32_t hi) {
    // Does not check for overlap itself; the caller inserts only after overlaps returns false,
    // which keeps the stored ranges disjoint.
    if (lo < hi) ranges_.emplace(lo, hi);
  }

 private:
  std::map<std::uint32_t, std::uint32_t> ranges_;
};

// Union-find over the sources and destinations of the move search.
class Groups {
 public:
  explicit Groups(std::size_t n) : parent_(n) {
    for (std::size_t i = 0; i < n; ++i) parent_[i] = i;
  }
  std::size_t find(std::size_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }
  void unite(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    // The smaller root becomes the parent, so every root is the smallest member of its group.
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<std::size_t> parent_;
};

// The destination of each source (destination_count for none) in a minimum-cost assignment of
// the sources to the destinations, where costs lists each source's candidates (ascending by
// column) and every other pair costs kNoMoveCost. Pairs at kNoMoveCost are as good as no pair,
// so the total splits over the connected groups of the candidate graph, and each group is
// solved alone: the solver's cubic time then follows the largest group, not all blocks. Within
// a group sources and destinations keep their relative order, so ties are settled the same way
// on every run.
std::vector<std::size_t> assign_by_group(std::span<const std::vector<lap::SparseEntry>> costs,
                                         std::size_t destination_count, MoveSearchStats& st, const Deadline* deadline) {
  // Nodes 0..source_count-1 are sources, and source_count + d is destination d.
  const std::size_t source_count = costs.size();
  // Sources that end up with no destination keep the value destination_count.
  std::vector<std::size_t> assignment(source_count, destination_count);
  Groups groups(source_count + destination_count);
  // Destinations that no source lists join no group and get no matrix column.
  std::vector<char> destination_used(destination_count, 0);
  for (std::size_t s = 0; s < source_count; ++s) {
    for (const lap::SparseEntry& e : costs[s]) {
      groups.unite(s, source_count + e.column);
      destination_used[e.column] = 1;
    }
  }
  // Groups numbered by their smallest member; members listed in ascending order.
  constexpr std::size_t kNoGroup = static_cast<std::size_t>(-1);
  std::vector<std::size_t> group_of_root(source_count + destination_count, kNoGroup);
  std::vector<std::vector<std::size_t>> group_sources, group_destinations;
  // Gives a group its number the first time any of its members is looked up. Sources are visited
  // first in ascending order, so numbering follows the smallest source.
  const auto group_index = [&](std::size_t node) {
    std::size_t& g = group_of_root[groups.find(node)];
    if (g == kNoGroup) {
      g = group_sources.size();
      group_sources.emplace_back();
      group_destinations.emplace_back();
    }
    return g;
  };
  for (std::size_t s = 0; s < source_count; ++s)
    if (!costs[s].empty()) group_sources[group_index(s)].push_back(s);
  for (std::size_t d = 0; d < destination_count; ++d)
    if (destination_used[d]) group_destinations[group_index(source_count + d)].push_back(d);

  st.components = group_sources.size();
  std::vector<std::size_t> local_column(destination_count, 0);
  std::vector<std::vector<lap::SparseEntry>> rows;
  for (std::size_t g = 0; g < group_sources.size(); ++g) {
    const std::vector<std::size_t>& sources = group_sources[g];
    const std::vector<std::size_t>& destinations = group_destinations[g];
    // local_column can be reused across groups because each destination belongs to exactly one
    // group.
    for (std::size_t k = 0; k < destinations.size(); ++k) local_column[destinations[k]] = k;
    rows.assign(sources.size(), {});
    for (std::size_t k = 0; k < sources.size(); ++k)
      for (const lap::SparseEntry& e : costs[sources[k]]) rows[k].push_back({local_column[e.column], e.cost});
    // The matrix is square, so the shorter side is padded with rows or columns that are all
    // kNoMoveCost. A source solved onto a padding column (local index of destinations.size() or
    // more) gets no destination.
    const std::size_t side = std::max(sources.size(), destinations.size());
    st.matrix_side = std::max(st.matrix_side, side);
    const std::vector<std::size_t> local = lap::solve_assignment_sparse(rows, side, kNoMoveCost, deadline);
    // Past the deadline the solver's result may not be an assignment, so the partial result is
    // returned and the caller discards it.
    if (deadline != nullptr && deadline->passed()) return assignment;
    for (std::size_t k = 0; k < sources.size(); ++k)
      if (local[k] < destinations.size()) assignment[sources[k]] = destinations[local[k]];
  }
  return assignment;
}

}  // namespace

SignatureIndex signature_index_for_moves(std::span<const Item> items, std::span<const std::uint32_t> anchored,
                                         std::uint32_t k) {
  SignatureIndex index;
  // With k = 0 no pairs could be formed, so the index stays empty.
  if (k == 0) return index;
  // Most eligible items are anchored; a flag per index answers that without a search each.
  std::uint32_t end = 0;
  // end is one past the largest row_idx; add_sat keeps this from wrapping at the 32-bit maximum.
  for (const Item& it : items) end = std::max(end, add_sat(it.row_idx, 1));
  std::vector<char> is_anchored(end, 0);
  // Anchors at or beyond end cannot match any item and are skipped.
  for (const std::uint32_t a : anchored)
    if (a < end) is_anchored[a] = 1;
  for (const Item& it : items) {
    if (!eligible_for_moves(it) || is_anchored[it.row_idx]) continue;
    auto [slot, fresh] = index.positions.try_emplace(it.signature.hash);
    // order gets each signature once, at its first eligible item.
    if (fresh) index.order.push_back(it.signature.hash);
    slot->second.push_back(it.row_idx);
  }
  return index;
}

void push_move_candidate(std::uint32_t old_start, std::uint32_t new_start, std::uint32_t old_end, std::uint32_t min_len,
                         std::uint32_t max_len, std::vector<MoveCandidate>& candidates, CandidateSet& seen) {
  if (old_end < old_start) return;
  // Length is inclusive. For example, old_start 3 and old_end 6 give 4.
  const std::uint32_t len = add_sat(old_end - old_start, 1);
  if (len < min_len || len > max_len) return;
  // seen rejects a triple already proposed, so each candidate appears once.
  if (!seen.emplace(old_start, new_start, len).second) return;
  candidates.push_back({old_start, new_start, len});
}

double block_match_score(std::span<const Item> old_items, std::span<const Item> new_items, const MoveCandidate& c) {
  // The bounds are summed in 64 bits so that a start near the 32-bit maximum cannot wrap past the
  // check.
  if (c.len == 0 || std::uint64_t{c.old_start} + c.len > old_items.size() ||
      std::uint64_t{c.new_start} + c.len > new_items.size()) {
    return 0.0;
  }
  std::uint32_t matched = 0;
  for (std::uint32_t i = 0; i < c.len; ++i) {
    const Item& a = old_items[c.old_start + i];
    const Item& b = new_items[c.new_start + i];
    if (is_informative(a) && is_informative(b) && a.signature == b.signature) ++matched;
  }
  // Smoothed by one, so a block with no matches still scores 1/(len+1). For example, len 4 with 3
  // matches gives 4/5 = 0.8.
  return (static_cast<double>(matched) + 1.0) / (static_cast<double>(c.len) + 1.0);
}

std::vector<BlockMove> select_block_moves(std::span<const Item> old_items, std::span<const Item> new_items,
                                          std::span<const Anchor> chain, const DiffConfig& config,
                                          MoveSearchStats* stats, const Deadline* deadline) {
  MoveSearchStats local;
  // Without a caller's stats the counts go into a local that is discarded; either way they start
  // from zero.
  MoveSearchStats& st = stats ? *stats : local;
  st = {};
  const std::uint32_t k = config.move_max_rows_per_signature;
  const std::vector<std::uint32_t> old_anchored = sorted_indices(chain, true);
  const std::vector<std::uint32_t> new_anchored = sorted_indices(chain, false);
  const SignatureIndex old_index = signature_index_for_moves(old_items, old_anchored, k);
  const SignatureIndex new_index = signature_index_for_moves(new_items, new_anchored, k);

  // The pair cap is move_max_block_rows.
  auto pairs = gather_candidate_pairs(old_index, new_index, k, config.move_max_block_rows);
  // group_pairs relies on this ascending (old, new) order.
  std::sort(pairs.begin(), pairs.end());
  st.pairs = pairs.size();
  if (pairs.empty()) return {};

  const std::uint32_t min_len = std::max<std::uint32_t>(1, config.move_min_block_rows);
  const std::uint32_t max_len = std::max<std::uint32_t>(1, config.move_max_block_rows);
  const std::uint32_t max_step = std::max<std::uint32_t>(1, config.small_gap_threshold);
  // With fuzzy moves off, only score 1.0 passes, which means every offset of the block must match.
  const double threshold = config.enable_fuzzy_moves ? config.fuzzy_similarity_threshold : 1.0;

  const std::vector<MoveCandidate> candidates = group_pairs(pairs, min_len, max_len, max_step);
  const std::vector<double> scores = parallel::map_indexed<double>(candidates.size(), [&](std::size_t i) {
    // Past the deadline each task returns 0 at once; the check that follows throws away all
    // scores.
    if (deadline != nullptr && deadline->passed()) return 0.0;
    return block_match_score(old_items, new_items, candidates[i]);
  });
  if (deadline != nullptr && deadline->passed()) return {};

  std::vector<ScoredCandidate> accepted;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (scores[i] >= threshold)
      accepted.push_back({scores[i], candidates[i].old_start, candidates[i].new_start, candidates[i].len});
  }
  // This order (score descending, then old_start, new_start, longer first) fixes the numbering of
  // sources and destinations and so how ties are settled.
  std::stable_sort(accepted.begin(), accepted.end(), [](const ScoredCandidate& a, const ScoredCandidate& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.old_start != b.old_start) return a.old_start < b.old_start;
    if (a.new_start != b.new_start) return a.new_start < b.new_start;
    return a.len > b.len;
  });
  st.candidates = candidates.size();
  st.accepted = accepted.size();
  if (accepted.empty()) return {};

  // Blocks are numbered in order of first appearance in the sorted list.
  struct Block {
    std::uint32_t start, len;
  };
  std::vector<Block> sources, destinations;
  // A block is keyed by start and length, so the same start with two lengths gives two distinct
  // blocks.
  std::unordered_map<std::uint64_t, std::uint32_t> source_number, destination_number;
  std::unordered_map<std::uint64_t, double> recorded;  // (source, destination) -> score
  for (const ScoredCandidate& c : accepted) {
    auto [s, s_fresh] = source_number.try_emplace(key2(c.old_start, c.len), static_cast<std::uint32_t>(sources.size()));
    if (s_fresh) sources.push_back({c.old_start, c.len});
    auto [d, d_fresh] =
        destination_number.try_emplace(key2(c.new_start, c.len), static_cast<std::uint32_t>(destinations.size()));
    if (d_fresh) destinations.push_back({c.new_start, c.len});
    auto [r, r_fresh] = recorded.try_emplace(key2(s->second, d->second), c.score);
    // When the same source and destination recur, the highest score is kept.
    if (!r_fresh) r->second = std::max(r->second, c.score);
  }

  // Each source's recorded destinations over a filler of kNoMoveCost: the matrix is mostly
  // filler and would take n * n costs written out. Built from the sorted list rather than by
  // walking the map, so nothing depends on its order.
  std::vector<std::vector<lap::SparseEntry>> costs(sources.size());
  for (const ScoredCandidate& c : accepted) {
    const std::uint32_t s = source_number.at(key2(c.old_start, c.len));
    const std::uint32_t d = destination_number.at(key2(c.new_start, c.len));
    const double score = recorded.at(key2(s, d));
    // Every occurrence of a pair reads the best score from recorded, so any duplicates carry one
    // cost.
    if (score >= threshold && sources[s].len == destinations[d].len) costs[s].push_back({d, cost_of(score)});
  }
  for (auto& row : costs) {
    // A pair recorded twice carries the same cost both times: its best score.
    std::sort(row.begin(), row.end(),
              [](const lap::SparseEntry& a, const lap::SparseEntry& b) { return a.column < b.column; });
    row.erase(std::unique(row.begin(), row.end(),
                          [](const lap::SparseEntry& a, const lap::SparseEntry& b) { return a.column == b.column; }),
              row.end());
  }
  const std::vector<std::size_t> assignment = assign_by_group(costs, destinations.size(), st, deadline);
  if (deadline != nullptr && deadline->passed()) return {};

  std::vector<ScoredCandidate> retained;
  for (std::size_t s = 0; s < sources.size(); ++s) {
    const std::size_t d = assignment[s];
    if (d >= destinations.size()) continue;
    auto r = recorded.find(key2(static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(d)));
    // The solver can place a source on a destination it has no candidate for, at filler cost; such
    // a pair has no recorded score and is skipped.
    if (r == recorded.end() || r->second < threshold) continue;
    if (sources[s].len == 0 || sources[s].len != destinations[d].len) continue;
    const MoveCandidate block{sources[s].start, destinations[d].start, sources[s].len};
    // The block formed from the assigned source and destination is scored again and kept only if
    // it still reaches the threshold.
    if (block_match_score(old_items, new_items, block) >= threshold)
      retained.push_back({r->second, block.old_start, block.new_start, block.len});
  }
  // Better scores come first, then longer blocks, so the greedy pass below prefers them.
  std::stable_sort(retained.begin(), retained.end(), [](const ScoredCandidate& a, const ScoredCandidate& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.len != b.len) return a.len > b.len;
    if (a.old_start != b.old_start) return a.old_start < b.old_start;
    return a.new_start < b.new_start;
  });

  RangeSet old_taken, new_taken;
  std::vector<BlockMove> chosen;
  for (const ScoredCandidate& c : retained) {
    const std::uint32_t old_end = add_sat(c.old_start, c.len), new_end = add_sat(c.new_start, c.len);
    // A block is dropped if it overlaps any block already taken, on either side.
    if (old_taken.overlaps(c.old_start, old_end) || new_taken.overlaps(c.new_start, new_end)) continue;
    old_taken.insert(c.old_start, old_end);
    new_taken.insert(c.new_start, new_end);
    chosen.push_back({c.old_start, c.new_start, c.len});
  }
  // The result is sorted by src_start, dst_start, len.
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

std::vector<BlockMove> moves_from_matched_pairs(std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted(pairs.begin(), pairs.end());
  // After sorting by first and then second, the pairs of a run lie next to each other.
  std::sort(sorted.begin(), sorted.end());
  std::vector<BlockMove> moves;
  std::size_t begin = 0;
  while (begin < sorted.size()) {
    std::size_t end = begin + 1;
    // The comparison is done in 64 bits so that +1 on the 32-bit maximum does not wrap into a
    // false step. A repeated pair breaks the run.
    while (end < sorted.size() && std::uint64_t{sorted[end].first} == std::uint64_t{sorted[end - 1].first} + 1 &&
           std::uint64_t{sorted[end].second} == std::uint64_t{sorted[end - 1].second} + 1) {
      ++end;
    }
    // Every step of a run is (+1, +1), so checking the first pair for a zero offset covers the
    // whole run. For example, (2,5), (3,6), (4,7), (9,9) yield the move {2, 5, 3}, and the lone
    // (9,9) is dropped.
    if (end - begin >= 2 && sorted[begin].first != sorted[begin].second)
      moves.push_back({sorted[begin].first, sorted[begin].second, static_cast<std::uint32_t>(end - begin)});
    begin = end;
  }
  return moves;
}

}  // namespace quorvane::alignment::move_extraction
