// The walk that recognises one inserted or deleted item between two lists of metas (rows or
// columns) that otherwise agree in order, answered on signatures alone: the column side's single
// change uses it. An empty result means "not this situation", never an error.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "core/src/alignment/records.hpp"
#include "core/src/config.hpp"
#include "core/src/grid_view.hpp"

namespace quorvane::row_alignment {

inline std::uint32_t meta_index(const RowMeta& m) { return m.row_idx; }
inline std::uint32_t meta_index(const ColMeta& m) { return m.col_idx; }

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

}  // namespace quorvane::row_alignment
