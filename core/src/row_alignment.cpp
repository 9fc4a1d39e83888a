/*
 * Detects row edits between two grid views by comparing row signatures: a block of rows moved
 * while the row count stays the same (through find_exact_block_move or by similarity), or one row
 * or a block of rows inserted or deleted. Each detector first checks grid size limits, how many
 * rows carry little content and how often a signature repeats, and answers nothing when a check
 * fails or, for the fuzzy move, when more than one candidate fits. The grid-taking entry points
 * pass the view-taking ones to grid_view::on_fresh_views. Results name rows by the metas' row_idx,
 * not by list position.
 */
#include "core/src/row_alignment.hpp"

#include <algorithm>
#include <unordered_set>

namespace quorvane::row_alignment {

namespace {

using alignment::AmrAlignment;

// More than half of the rows carry too little content to be matched by signature.
bool low_info_majority(const GridView& view) {
  std::size_t low = 0;
  for (const RowMeta& m : view.row_meta)
    if (m.frequency_class == FrequencyClass::LowInfo || m.is_low_info) ++low;
  // Strictly more than half: 3 low rows of 5 trips it, 2 of 4 does not.
  return 2 * low > view.row_meta.size();
}

// Dimensions, limits, low-information majority and the repeat limit, in that order.
std::optional<HashStats<RowSignature>> block_move_guards(const GridView& old_view, const GridView& new_view,
                                                         const DiffConfig& config) {
  const Grid& og = *old_view.grid;
  const Grid& ng = *new_view.grid;
  if (og.nrows != ng.nrows || og.ncols != ng.ncols) return std::nullopt;
  if (og.nrows == 0) return std::nullopt;
  if (og.nrows > config.max_align_rows || og.ncols > config.max_align_cols) return std::nullopt;
  if (low_info_majority(old_view) || low_info_majority(new_view)) return std::nullopt;
  if (old_view.row_meta.size() != new_view.row_meta.size()) return std::nullopt;
  auto stats = HashStats<RowSignature>::from_row_meta(old_view.row_meta, new_view.row_meta);
  if (stats.max_frequency() > config.max_hash_repeat) return std::nullopt;
  return stats;
}

RowBlockMove to_move(std::span<const RowMeta> old_list, std::span<const RowMeta> new_list, const BlockCandidate& c) {
  return {old_list[c.src].row_idx, new_list[c.dst].row_idx, static_cast<std::uint32_t>(c.len)};
}

std::optional<AmrAlignment> align_row_block_change(std::span<const RowMeta> old_list, std::span<const RowMeta> new_list,
                                                   const HashStats<RowSignature>& stats, std::size_t delta) {
  const bool insertion = new_list.size() > old_list.size();
  const auto longer = insertion ? new_list : old_list;
  const auto shorter = insertion ? old_list : new_list;
  if (delta == 0 || delta != longer.size() - shorter.size()) return std::nullopt;
  std::size_t i = 0;
  while (i < shorter.size() && old_list[i].signature == new_list[i].signature) ++i;
  std::size_t j = 0;
  // j is capped at what the prefix left of the shorter list, so prefix and suffix never claim the
  // same item.
  while (j < shorter.size() - i &&
         old_list[old_list.size() - 1 - j].signature == new_list[new_list.size() - 1 - j].signature)
    ++j;
  // The shorter list must be exactly its prefix plus its suffix, which places the delta extra
  // items at positions i to i + delta - 1 of the longer one. With old 5 rows, new 7, prefix 2 and
  // suffix 3, new positions 2 and 3 are the insertion.
  if (i + j != shorter.size()) return std::nullopt;
  AmrAlignment out;
  auto& block = insertion ? out.inserted : out.deleted;
  block.reserve(delta);
  for (std::size_t p = i; p < i + delta; ++p) {
    const auto& sig = longer[p].signature;
    if (!(insertion ? stats.is_unique_to_new(sig) : stats.is_unique_to_old(sig))) return std::nullopt;
    block.push_back(longer[p].row_idx);
  }
  std::sort(block.begin(), block.end());
  out.matched.reserve(shorter.size());
  for (std::size_t h = 0; h < shorter.size(); ++h) {
    // Shorter item h pairs with longer position h before the gap and h + delta after it; in the
    // example above, old position 2 pairs with new position 4.
    const std::size_t lp = h < i ? h : h + delta;
    out.matched.emplace_back(insertion ? shorter[h].row_idx : longer[lp].row_idx,
                             insertion ? longer[lp].row_idx : shorter[h].row_idx);
  }
  return out;
}

}  // namespace

double block_similarity(std::span<const RowMeta> a, std::span<const RowMeta> b) {
  std::unordered_set<RowSignature, SignatureHash> sa, sb;
  for (const auto& m : a) sa.insert(m.signature);
  for (const auto& m : b) sb.insert(m.signature);
  std::size_t common = 0;
  for (const auto& s : sa) common += sb.contains(s);
  // Jaccard over distinct signatures, 0 when both sets are empty; the positional score counts
  // equal signatures at equal offsets, plus one, over a's length plus one.
  const std::size_t uni = sa.size() + sb.size() - common;
  const double jaccard = uni == 0 ? 0.0 : static_cast<double>(common) / static_cast<double>(uni);
  std::size_t equal = 0;
  for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) equal += a[k].signature == b[k].signature;
  // Two blocks of three distinct signatures sharing two give Jaccard 2/4 = 0.5, and one positional
  // match gives (1 + 1)/(3 + 1) = 0.5 too; two empty blocks score 1 by position.
  const double positional = static_cast<double>(equal + 1) / static_cast<double>(a.size() + 1);
  return std::max(jaccard, positional);
}

std::optional<RowBlockMove> detect_exact_row_block_move_from_views(const GridView& old_view, const GridView& new_view,
                                                                   const DiffConfig& config) {
  const auto stats = block_move_guards(old_view, new_view, config);
  if (!stats) return std::nullopt;
  const std::span<const RowMeta> old_list = old_view.row_meta, new_list = new_view.row_meta;
  const auto c = find_exact_block_move(old_list, new_list, *stats);
  if (!c) return std::nullopt;
  return to_move(old_list, new_list, *c);
}

std::optional<RowBlockMove> detect_fuzzy_row_block_move_from_views(const GridView& old_view, const GridView& new_view,
                                                                   const DiffConfig& config) {
  if (!block_move_guards(old_view, new_view, config)) return std::nullopt;
  const std::span<const RowMeta> old_list = old_view.row_meta, new_list = new_view.row_meta;
  const auto region = mismatch_region(old_list, new_list);
  if (!region) return std::nullopt;
  const auto [t, end] = *region;
  const std::size_t len = end - t;
  // A region under two rows leaves no room for a block beside a remainder; v runs only up to len -
  // 1, so at least one row of the region stays outside the block.
  if (len < 2) return std::nullopt;
  const std::size_t u = std::min<std::size_t>(len - 1, config.fuzzy_move_max_block_rows);
  if (u == 0) return std::nullopt;
  const double threshold = config.fuzzy_similarity_threshold;

  auto rest_equal = [&](std::size_t old_from, std::size_t new_from, std::size_t count) {
    for (std::size_t m = 0; m < count; ++m)
      if (!(old_list[old_from + m].signature == new_list[new_from + m].signature)) return false;
    return true;
  };
  // Candidates are gathered over every block length and both shapes; a second one that passes the
  // threshold makes the whole answer empty.
  std::optional<BlockCandidate> found;
  for (std::size_t v = 1; v <= u; ++v) {
    // First shape: the last v old rows of the region reappear at its start in the new grid;
    // second: the first v old rows reappear at its end. The rest must then match shifted by v:
    // with len 4 and v 1, the first shape needs old t..t+2 equal to new t+1..t+3.
    const BlockCandidate shapes[2] = {{end - v, t, v}, {t, end - v, v}};
    const bool rest[2] = {rest_equal(t, t + v, len - v), rest_equal(t + v, t, len - v)};
    for (int k = 0; k < 2; ++k) {
      if (!rest[k]) continue;
      const auto& c = shapes[k];
      if (block_similarity(old_list.subspan(c.src, v), new_list.subspan(c.dst, v)) < threshold) continue;
      if (found) return std::nullopt;  // ambiguous
      found = c;
    }
  }
  if (!found) return std::nullopt;
  return to_move(old_list, new_list, *found);
}

std::optional<RowBlockMove> detect_exact_row_block_move(const Grid& old_grid, const Grid& new_grid,
                                                        const DiffConfig& config, const Deadline* deadline) {
  return grid_view::on_fresh_views(old_grid, new_grid, config, detect_exact_row_block_move_from_views, deadline);
}

std::optional<RowBlockMove> detect_fuzzy_row_block_move(const Grid& old_grid, const Grid& new_grid,
                                                        const DiffConfig& config, const Deadline* deadline) {
  return grid_view::on_fresh_views(old_grid, new_grid, config, detect_fuzzy_row_block_move_from_views, deadline);
}

std::optional<AmrAlignment> align_row_changes_from_views(const GridView& old_view, const GridView& new_view,
                                                         bool allow_blocks, const DiffConfig& config) {
  const Grid& og = *old_view.grid;
  const Grid& ng = *new_view.grid;
  if (std::max(og.nrows, ng.nrows) > config.max_align_rows) return std::nullopt;
  if (std::max(og.ncols, ng.ncols) > config.max_align_cols) return std::nullopt;
  if (og.ncols != ng.ncols || og.nrows == ng.nrows) return std::nullopt;
  const std::int64_t d = std::int64_t{ng.nrows} - og.nrows;
  const std::uint64_t size = d < 0 ? -d : d;
  // Without blocks only a one-row change passes; with them a one-row change or a difference up to
  // max_row_block_delta. Old 100 rows against new 97 gives d = -3, a three-row deletion.
  if (!allow_blocks ? size != 1 : (size != 1 && size > config.max_row_block_delta)) return std::nullopt;
  if (low_info_majority(old_view) || low_info_majority(new_view)) return std::nullopt;
  const auto stats = HashStats<RowSignature>::from_row_meta(old_view.row_meta, new_view.row_meta);
  if (stats.max_frequency() > config.max_hash_repeat) return std::nullopt;
  const std::span<const RowMeta> old_list = old_view.row_meta, new_list = new_view.row_meta;
  // A positive d means the new grid has more rows, so the single change is an insertion.
  if (size == 1) return align_single_change(old_list, new_list, stats, d > 0);
  return align_row_block_change(old_list, new_list, stats, size);
}

}  // namespace quorvane::row_alignment
