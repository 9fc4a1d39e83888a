/*
 * Aligns old and new item sequences by signature into matched pairs, inserted and deleted indices,
 * and block moves. align_sequences_amr tries cheap shortcuts first: identical sequences, one
 * shared run, then run-by-run pairing. Otherwise it chains unique anchors, asks the move search
 * for block moves and hands both to assemble_from_anchors. That function walks the chain and calls
 * align_gap for each range between consecutive anchors; align_gap picks a strategy per gap, which
 * may anchor again inside the gap at depth + 1 or set the moved blocks aside before aligning the
 * rest. Gap results are concatenated, and the lists are sorted once at the end.
 */
#include "core/src/alignment/assembly.hpp"

#include <algorithm>

#include "core/src/alignment/anchor_chain.hpp"
#include "core/src/alignment/move_extraction.hpp"

namespace quorvane::alignment::assembly {

namespace {

// Order is not kept here; callers sort every list after the last append.
void append(AmrAlignment& into, AmrAlignment&& from) {
  into.matched.insert(into.matched.end(), from.matched.begin(), from.matched.end());
  into.inserted.insert(into.inserted.end(), from.inserted.begin(), from.inserted.end());
  into.deleted.insert(into.deleted.end(), from.deleted.begin(), from.deleted.end());
  into.moves.insert(into.moves.end(), from.moves.begin(), from.moves.end());
}

void sort_all(AmrAlignment& a) {
  std::sort(a.matched.begin(), a.matched.end());
  std::sort(a.inserted.begin(), a.inserted.end());
  std::sort(a.deleted.begin(), a.deleted.end());
  std::sort(a.moves.begin(), a.moves.end());
}

// Compares signatures position by position, not row indices, so the identity path pairs items by
// position.
bool is_identity(std::span<const Item> old_items, std::span<const Item> new_items) {
  if (old_items.size() != new_items.size()) return false;
  for (std::size_t p = 0; p < old_items.size(); ++p) {
    if (old_items[p].signature != new_items[p].signature) return false;
  }
  return true;
}

// Pairs two runs of one signature position by position; the longer run's surplus is unpaired.
void pair_runs(const SignatureRun& o, const SignatureRun& n, AmrAlignment& out) {
  // Old run at 10 of length 5 against new run at 20 of length 3 pairs 10-20, 11-21 and 12-22, then
  // deletes 13 and 14.
  const std::uint32_t k = std::min(o.len, n.len);
  for (std::uint32_t i = 0; i < k; ++i) out.matched.emplace_back(o.start + i, n.start + i);
  for (std::uint32_t i = k; i < o.len; ++i) out.deleted.push_back(o.start + i);
  for (std::uint32_t i = k; i < n.len; ++i) out.inserted.push_back(n.start + i);
}

// The items of an ascending sequence whose indices lie in [lo, hi). Equals cutting by offset
// from the first index whenever indices are consecutive; after moved items were taken out of a
// gap it still selects exactly the items that belong to the range.
std::span<const Item> slice(std::span<const Item> items, std::uint32_t lo, std::uint32_t hi) {
  // Two binary searches on row_idx, so items must be ascending by index; an empty or reversed
  // range gives an empty span.
  if (hi <= lo) return {};
  auto by_index = [](const Item& it, std::uint32_t idx) { return it.row_idx < idx; };
  auto first = std::lower_bound(items.begin(), items.end(), lo, by_index);
  auto last = std::lower_bound(first, items.end(), hi, by_index);
  return items.subspan(static_cast<std::size_t>(first - items.begin()), static_cast<std::size_t>(last - first));
}

std::vector<std::uint32_t> indices_of(std::span<const Item> items) {
  std::vector<std::uint32_t> out;
  out.reserve(items.size());
  for (const Item& it : items) out.push_back(it.row_idx);
  return out;
}

// A gap too long for an exact alignment pairs by hash inside diff_gap_sequences.
AmrAlignment direct_diff(std::span<const Item> a, std::span<const Item> b, const DiffConfig& config,
                         const Deadline* deadline) {
  return diff_gap_sequences(a, b, config.max_lcs_cells, config.max_lcs_gap, deadline);
}

AmrAlignment align_around_moves(std::span<const Item> old_items, std::span<const Item> new_items,
                                std::span<const BlockMove> inside, const DiffConfig& config, std::uint32_t depth,
                                const Deadline* deadline) {
  AmrAlignment out;
  // One flag per position marks items covered by a move, so the items that remain can be copied
  // out and aligned separately.
  std::vector<char> old_moved(old_items.size(), 0), new_moved(new_items.size(), 0);
  auto mark = [](std::span<const Item> items, std::vector<char>& moved, std::uint32_t start, std::uint32_t len) {
    const std::span<const Item> part = slice(items, start, add_sat(start, len));
    // The slice's offset within items lines the flags up with positions rather than with row
    // indices.
    const auto offset = static_cast<std::size_t>(part.data() - items.data());
    std::fill_n(moved.begin() + static_cast<std::ptrdiff_t>(offset), part.size(), 1);
  };
  for (const BlockMove& mv : inside) {
    out.moves.push_back(mv);
    // Each move contributes len matched pairs, source and destination stepping together.
    for (std::uint32_t i = 0; i < mv.len; ++i)
      out.matched.emplace_back(add_sat(mv.src_start, i), add_sat(mv.dst_start, i));
    mark(old_items, old_moved, mv.src_start, mv.len);
    mark(new_items, new_moved, mv.dst_start, mv.len);
  }
  std::vector<Item> old_rest, new_rest;
  for (std::size_t p = 0; p < old_items.size(); ++p)
    if (!old_moved[p]) old_rest.push_back(old_items[p]);
  for (std::size_t p = 0; p < new_items.size(); ++p)
    if (!new_moved[p]) new_rest.push_back(new_items[p]);
  // The remaining items are aligned with moves switched off, so no move is honoured twice and this
  // path cannot recurse back into MoveAware.
  append(out, align_gap_without_moves(old_rest, new_rest, config, depth, deadline));
  return out;
}

}  // namespace

std::optional<AmrAlignment> align_runs(std::span<const SignatureRun> old_runs, std::span<const SignatureRun> new_runs) {
  // Only the first r runs pair with each other; the surplus runs on the longer side are deleted or
  // inserted whole.
  const std::size_t r = std::min(old_runs.size(), new_runs.size());
  AmrAlignment out;
  for (std::size_t i = 0; i < r; ++i) {
    // A signature mismatch at any shared position abandons run pairing, and the caller falls
    // through to anchoring.
    if (old_runs[i].signature != new_runs[i].signature) return std::nullopt;
    pair_runs(old_runs[i], new_runs[i], out);
  }
  for (std::size_t i = r; i < old_runs.size(); ++i)
    for (std::uint32_t j = 0; j < old_runs[i].len; ++j) out.deleted.push_back(old_runs[i].start + j);
  for (std::size_t i = r; i < new_runs.size(); ++i)
    for (std::uint32_t j = 0; j < new_runs[i].len; ++j) out.inserted.push_back(new_runs[i].start + j);
  sort_all(out);
  return out;
}

std::optional<AmrAlignment> align_sequences_amr(std::span<const Item> old_items, std::span<const Item> new_items,
                                                const DiffConfig& config, const Deadline* deadline) {
  // Pairs come out ascending already, so this path skips sorting.
  if (is_identity(old_items, new_items)) {
    AmrAlignment out;
    out.matched.reserve(old_items.size());
    for (std::size_t p = 0; p < old_items.size(); ++p)
      out.matched.emplace_back(old_items[p].row_idx, new_items[p].row_idx);
    return out;
  }

  const std::vector<SignatureRun> old_runs = runs::compress_runs(old_items);
  const std::vector<SignatureRun> new_runs = runs::compress_runs(new_items);
  // One shared run on each side, say 7 blank rows against 4, pairs the first 4 and deletes 3 with
  // no further work.
  if (old_runs.size() == 1 && new_runs.size() == 1 && old_runs[0].signature == new_runs[0].signature) {
    AmrAlignment out;
    pair_runs(old_runs[0], new_runs[0], out);
    return out;
  }
  // Run pairing is tried only when runs at least halve one side: 10 items in 5 runs qualify, 10
  // items in 6 runs do not.
  const bool compressed = old_items.size() >= 2 * old_runs.size() || new_items.size() >= 2 * new_runs.size();
  if (!old_runs.empty() && !new_runs.empty() && compressed) {
    if (auto by_runs = align_runs(old_runs, new_runs)) return by_runs;
  }

  std::vector<Anchor> chain =
      anchor_chain::longest_increasing_chain(anchor_discovery::discover_unique_anchors(old_items, new_items));
  std::vector<BlockMove> moves;
  // A max_move_iterations of zero skips the move search, leaving moves empty, so no gap chooses
  // MoveAware.
  if (config.max_move_iterations != 0)
    moves = move_extraction::select_block_moves(old_items, new_items, chain, config, nullptr, deadline);
  AmrAlignment out = assemble_from_anchors(old_items, new_items, std::move(chain), config, 0, moves, deadline);
  // Work finished after the deadline may be partial, so it is discarded rather than returned.
  if (deadline != nullptr && deadline->passed()) return std::nullopt;
  return out;
}

std::optional<AmrRowAlignment> align_rows_amr_with_signatures_from_views(const GridView& old_view,
                                                                         const GridView& new_view,
                                                                         const DiffConfig& config,
                                                                         const Deadline* deadline) {
  std::optional<AmrAlignment> core = align_sequences_amr(old_view.row_meta, new_view.row_meta, config, deadline);
  if (!core) return std::nullopt;
  AmrRowAlignment out;
  // Assigns the base part first; the signature vectors are then filled from the row metas in row
  // order.
  static_cast<AmrAlignment&>(out) = std::move(*core);
  out.old_signatures.reserve(old_view.row_meta.size());
  for (const RowMeta& m : old_view.row_meta) out.old_signatures.push_back(m.signature);
  out.new_signatures.reserve(new_view.row_meta.size());
  for (const RowMeta& m : new_view.row_meta) out.new_signatures.push_back(m.signature);
  return out;
}

AmrAlignment assemble_from_anchors(std::span<const Item> old_items, std::span<const Item> new_items,
                                   std::vector<Anchor> chain, const DiffConfig& config, std::uint32_t depth,
                                   std::span<const BlockMove> moves, const Deadline* deadline) {
  AmrAlignment out;
  if (old_items.empty() && new_items.empty()) return out;
  // Ranges start at the first index actually present, so a sequence need not begin at index zero.
  std::uint32_t old_lo = old_items.empty() ? 0 : old_items.front().row_idx;
  std::uint32_t new_lo = new_items.empty() ? 0 : new_items.front().row_idx;
  DeadlinePoll poll(deadline, 256);
  for (const Anchor& a : chain) {
    // When the poll reports the deadline passed, the partial and unsorted result is returned for
    // the caller to drop.
    if (poll.tick()) return out;
    append(out,
           align_gap(old_lo, a.old_index, new_lo, a.new_index, old_items, new_items, config, depth, moves, deadline));
    out.matched.emplace_back(a.old_index, a.new_index);
    // The next gap begins just past this anchor on both sides.
    old_lo = add_sat(a.old_index, 1);
    new_lo = add_sat(a.new_index, 1);
  }
  // The final gap runs to one past the last index; an empty side gets an empty range.
  const std::uint32_t old_hi = old_items.empty() ? old_lo : add_sat(old_items.back().row_idx, 1);
  const std::uint32_t new_hi = new_items.empty() ? new_lo : add_sat(new_items.back().row_idx, 1);
  append(out, align_gap(old_lo, old_hi, new_lo, new_hi, old_items, new_items, config, depth, moves, deadline));
  sort_all(out);
  return out;
}

AmrAlignment align_gap(std::uint32_t old_lo, std::uint32_t old_hi, std::uint32_t new_lo, std::uint32_t new_hi,
                       std::span<const Item> old_items, std::span<const Item> new_items, const DiffConfig& config,
                       std::uint32_t depth, std::span<const BlockMove> moves, const Deadline* deadline) {
  const std::span<const Item> a = slice(old_items, old_lo, old_hi);
  const std::span<const Item> b = slice(new_items, new_lo, new_hi);

  // A move that straddles a gap boundary is never honoured. The moves are sorted by src_start,
  // so only those starting inside the old range are looked at.
  std::vector<BlockMove> inside;
  // The binary search skips moves that start before the gap, and the loop stops at the first move
  // starting at or past old_hi.
  auto mv = std::lower_bound(moves.begin(), moves.end(), old_lo,
                             [](const BlockMove& m, std::uint32_t lo) { return m.src_start < lo; });
  for (; mv != moves.end() && mv->src_start < old_hi; ++mv) {
    // A zero-length move, or one whose old or new block crosses a gap edge, is not honoured here.
    if (mv->len != 0 && add_sat(mv->src_start, mv->len) <= old_hi && mv->dst_start >= new_lo &&
        add_sat(mv->dst_start, mv->len) <= new_hi) {
      inside.push_back(*mv);
    }
  }

  const bool at_depth_limit = depth >= config.max_recursion_depth;
  AmrAlignment out;
  switch (choose_gap_strategy(a, b, config, at_depth_limit, !inside.empty())) {
    case GapStrategy::Empty: break;
    case GapStrategy::InsertAll: out.inserted = indices_of(b); break;
    case GapStrategy::DeleteAll: out.deleted = indices_of(a); break;
    case GapStrategy::Lcs:
    // Both cases go to the same diff, which itself falls back to hash pairing when the gap is too
    // large for the exact table.
    case GapStrategy::HashFallback: out = direct_diff(a, b, config, deadline); break;
    case GapStrategy::MoveAware: out = align_around_moves(a, b, inside, config, depth, deadline); break;
    case GapStrategy::Recursive: out = align_gap_recursive(a, b, config, depth, moves, deadline); break;
  }
  return out;
}

AmrAlignment align_gap_without_moves(std::span<const Item> old_items, std::span<const Item> new_items,
                                     const DiffConfig& config, std::uint32_t depth, const Deadline* deadline) {
  const bool at_depth_limit = depth >= config.max_recursion_depth;
  AmrAlignment out;
  // has_moves is false, so MoveAware is never chosen; it appears only so that the switch covers
  // every strategy.
  switch (choose_gap_strategy(old_items, new_items, config, at_depth_limit, false)) {
    case GapStrategy::Empty: break;
    case GapStrategy::InsertAll: out.inserted = indices_of(new_items); break;
    case GapStrategy::DeleteAll: out.deleted = indices_of(old_items); break;
    case GapStrategy::Recursive: out = align_gap_recursive(old_items, new_items, config, depth, {}, deadline); break;
    case GapStrategy::Lcs:
    case GapStrategy::HashFallback:
    case GapStrategy::MoveAware: out = direct_diff(old_items, new_items, config, deadline); break;
  }
  return out;
}

AmrAlignment align_gap_recursive(std::span<const Item> old_items, std::span<const Item> new_items,
                                 const DiffConfig& config, std::uint32_t depth, std::span<const BlockMove> moves,
                                 const Deadline* deadline) {
  // At the depth limit there is no more anchoring, only a direct diff.
  if (depth >= config.max_recursion_depth) return direct_diff(old_items, new_items, config, deadline);
  std::vector<Anchor> anchors;
  // At the top level the sheet-wide Unique class is used; deeper gaps count uniqueness inside the
  // gap. When nothing there is unique, windows of gap_anchor_window items are tried, then wider
  // ones, and window anchors are also added when fewer unique anchors than gap_anchor_window were
  // found.
  if (depth == 0) {
    anchors = anchor_discovery::discover_unique_anchors(old_items, new_items);
  } else {
    anchors = anchor_discovery::discover_gap_unique_anchors(old_items, new_items);
    if (anchors.empty()) {
      anchors = anchor_discovery::discover_window_anchors(old_items, new_items, config.gap_anchor_window);
      if (anchors.empty())
        anchors = anchor_discovery::discover_window_anchors(old_items, new_items, config.gap_anchor_window_wide);
    } else if (anchors.size() < config.gap_anchor_window) {
      std::vector<Anchor> windows =
          anchor_discovery::discover_window_anchors(old_items, new_items, config.gap_anchor_window);
      anchors.insert(anchors.end(), windows.begin(), windows.end());
    }
  }
  std::vector<Anchor> chain = anchor_chain::longest_increasing_chain(std::move(anchors));
  // Without a chain there is nothing to split the gap on, so it is diffed directly instead of
  // recursing without progress.
  if (chain.empty()) return direct_diff(old_items, new_items, config, deadline);
  return assemble_from_anchors(old_items, new_items, std::move(chain), config, depth + 1, moves, deadline);
}

GapStrategy choose_gap_strategy(std::span<const Item> old_items, std::span<const Item> new_items,
                                const DiffConfig& config, bool at_depth_limit, bool has_moves) {
  const std::size_t n = old_items.size(), m = new_items.size();
  // Empty sides are settled before anything else; moves come next, so a gap holding moves is never
  // sent to the exact diff.
  if (n == 0) return m == 0 ? GapStrategy::Empty : GapStrategy::InsertAll;
  if (m == 0) return GapStrategy::DeleteAll;
  if (has_moves) return GapStrategy::MoveAware;
  // small is capped by max_lcs_gap, so a gap judged small never exceeds what the exact diff
  // accepts.
  const std::size_t small = std::min(config.small_gap_threshold, config.max_lcs_gap);
  if (n <= small && m <= small) return GapStrategy::Lcs;
  // With small_gap_threshold 50, recursive_gap_threshold 200 and max_lcs_gap 2000: 30 by 40 is Lcs
  // and 300 by 10 is Recursive; at the depth limit, 300 by 10 is Lcs and 3000 by 10 is
  // HashFallback.
  if (!at_depth_limit && (n > config.recursive_gap_threshold || m > config.recursive_gap_threshold))
    return GapStrategy::Recursive;
  if (n > config.max_lcs_gap || m > config.max_lcs_gap) return GapStrategy::HashFallback;
  return GapStrategy::Lcs;
}

}  // namespace quorvane::alignment::assembly
