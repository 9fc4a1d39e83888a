// Narrow questions about the rows of two sheets, answered on row signatures alone: one block of
// rows moved unchanged (exact), one block moved and possibly edited (fuzzy), and one row or one
// contiguous block of rows inserted or deleted. An empty result means "not this situation",
// never an error; the caller goes on with its next strategy.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "core/src/alignment/records.hpp"
#include "core/src/config.hpp"
#include "core/src/grid_view.hpp"

namespace quorvane {

struct RowBlockMove {
  std::uint32_t src_start_row = 0;
  std::uint32_t dst_start_row = 0;
  std::uint32_t row_count = 0;
  friend bool operator==(const RowBlockMove&, const RowBlockMove&) = default;
};

namespace row_alignment {

std::optional<RowBlockMove> detect_exact_row_block_move_from_views(const GridView& old_view, const GridView& new_view,
                                                                   const DiffConfig& config);
std::optional<RowBlockMove> detect_fuzzy_row_block_move_from_views(const GridView& old_view, const GridView& new_view,
                                                                   const DiffConfig& config);
// The grid forms build both views first; nothing once the deadline (if any) has passed.
std::optional<RowBlockMove> detect_exact_row_block_move(const Grid& old_grid, const Grid& new_grid,
                                                        const DiffConfig& config, const Deadline* deadline = nullptr);
std::optional<RowBlockMove> detect_fuzzy_row_block_move(const Grid& old_grid, const Grid& new_grid,
                                                        const DiffConfig& config, const Deadline* deadline = nullptr);

// allow_blocks admits a contiguous block of more than one inserted or deleted row.
std::optional<alignment::AmrAlignment> align_row_changes_from_views(const GridView& old_view, const GridView& new_view,
                                                                    bool allow_blocks, const DiffConfig& config);

// max(jaccard of the distinct signatures, (equal positions + 1) / (|a| + 1)).
double block_similarity(std::span<const RowMeta> a, std::span<const RowMeta> b);

// Shared with the column side: the generic scans over two lists of metas.
// First position in [start, end) where the signatures differ, or end.
template <class Meta>
std::size_t first_signature_mismatch(std::span<const Meta> a, std::span<const Meta> b, std::size_t start,
                                     std::size_t end) {
  for (std::size_t k = start; k < end; ++k)
    if (!(a[k].signature == b[k].signature)) return k;
  return end;
}

// First position i in [start, end) of `in` whose signature equals `target`, or none.
template <class Meta, class Sig>
std::optional<std::size_t> find_block_source(std::span<const Meta> in, const Sig& target, std::size_t start,
                                             std::size_t end) {
  for (std::size_t i = start; i < end && i < in.size(); ++i)
    if (in[i].signature == target) return i;
  return std::nullopt;
}

// Verification and single-change walks shared with the column side, generic over the meta type
// (RowMeta or ColMeta) and its statistics.
inline std::uint32_t meta_index(const RowMeta& m) { return m.row_idx; }
inline std::uint32_t meta_index(const ColMeta& m) { return m.col_idx; }

// A verified block move as positions in the two lists.
struct BlockCandidate {
  std::size_t src = 0;
  std::size_t dst = 0;
  std::size_t len = 0;
};

// Verifies that the old block starting at s moved to d, everything else equal in order, every
// block signature once on each side. end bounds the mismatch region.
template <class Meta, class Stats>
std::optional<BlockCandidate> try_block_move(std::span<const Meta> old_list, std::span<const Meta> new_list,
                                             const Stats& stats, std::size_t s, std::size_t d, std::size_t end) {
  const std::size_t n = old_list.size();
  if (!(s < end && d < end)) return std::nullopt;
  std::size_t len = 0;
  while (s + len < end && d + len < end && old_list[s + len].signature == new_list[d + len].signature) ++len;
  if (len == 0) return std::nullopt;
  if (s + len > d && d + len > s) return std::nullopt;
  std::size_t i = 0, k = 0;
  while (true) {
    if (i == s) i += len;
    if (k == d) k += len;
    const bool old_done = i >= n, new_done = k >= new_list.size();
    if (old_done || new_done) {
      if (old_done != new_done) return std::nullopt;
      break;
    }
    if (!(old_list[i].signature == new_list[k].signature)) return std::nullopt;
    ++i;
    ++k;
  }
  for (std::size_t m = 0; m < len; ++m) {
    const auto& sig = old_list[s + m].signature;
    if (stats.old_count(sig) != 1 || stats.new_count(sig) != 1) return std::nullopt;
  }
  return BlockCandidate{s, d, len};
}

// The first mismatch t and the end of the mismatch region (before the equal suffix), or none
// when the lists agree position for position.
template <class Meta>
std::optional<std::pair<std::size_t, std::size_t>> mismatch_region(std::span<const Meta> old_list,
                                                                   std::span<const Meta> new_list) {
  const std::size_t n = old_list.size();
  const std::size_t shorter = std::min(n, new_list.size());
  const std::size_t t = first_signature_mismatch(old_list, new_list, 0, shorter);
  if (t == shorter) return std::nullopt;
  std::size_t j = 0;
  while (j < n - t && n - 1 - j < new_list.size() && old_list[n - 1 - j].signature == new_list[n - 1 - j].signature)
    ++j;
  return std::pair{t, n - j};
}

// Steps shared by the exact row and column block-move detectors once their guards have passed.
template <class Meta, class Stats>
std::optional<BlockCandidate> find_exact_block_move(std::span<const Meta> old_list, std::span<const Meta> new_list,
                                                    const Stats& stats) {
  const auto region = mismatch_region(old_list, new_list);
  if (!region) return std::nullopt;
  const auto [t, end] = *region;
  if (auto i = find_block_source(old_list, new_list[t].signature, t, end)) {
    if (auto c = try_block_move(old_list, new_list, stats, *i, t, end)) return c;
  }
  if (auto i = find_block_source(new_list, old_list[t].signature, t, end)) {
    if (auto c = try_block_move(old_list, new_list, stats, t, *i, end)) return c;
  }
  return std::nullopt;
}

// One deleted (or, with insertion, one inserted) item, every other item equal and in order.
template <class Meta, class Stats>
std::optional<alignment::AmrAlignment> align_single_change(std::span<const Meta> old_list,
                                                           std::span<const Meta> new_list, const Stats& stats,
                                                           bool insertion) {
  // Walk from the point of view of the longer side: for an insertion the roles swap.
  const auto longer = insertion ? new_list : old_list;
  const auto shorter = insertion ? old_list : new_list;
  if (longer.size() != shorter.size() + 1) return std::nullopt;
  alignment::AmrAlignment out;
  out.matched.reserve(shorter.size());
  auto pair_of = [&](std::size_t li, std::size_t si) {
    return insertion ? std::pair{meta_index(shorter[si]), meta_index(longer[li])}
                     : std::pair{meta_index(longer[li]), meta_index(shorter[si])};
  };
  std::size_t k = 0;
  while (k < shorter.size() && longer[k].signature == shorter[k].signature) {
    out.matched.push_back(pair_of(k, k));
    ++k;
  }
  const auto& sig = longer[k].signature;  // k < longer.size() since longer is one item longer
  if (!(insertion ? stats.is_unique_to_new(sig) : stats.is_unique_to_old(sig))) return std::nullopt;
  (insertion ? out.inserted : out.deleted).push_back(meta_index(longer[k]));
  for (std::size_t m = k; m < shorter.size(); ++m) {
    if (!(longer[m + 1].signature == shorter[m].signature)) return std::nullopt;
    out.matched.push_back(pair_of(m + 1, m));
  }
  return out;
}

}  // namespace row_alignment
}  // namespace quorvane
