// The shared vocabulary of the aligners and their consumers: the items they align (RowMeta, one
// per row or column; its row_idx is the item's index), the word informative, and the alignment
// records. Results of the anchor-based aligner come sorted: matched by old then new index,
// inserted and deleted ascending, moves by src_start, dst_start, len. The lists are not a
// partition: rows inside a move may also stand in matched, inserted or deleted.
#pragma once
#include <compare>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/src/grid_view.hpp"

namespace quorvane::alignment {

using Item = RowMeta;

// Low-information items are never anchored and never proposed as moves.
inline bool is_informative(const Item& item) {
  return !item.is_low_info && item.frequency_class != FrequencyClass::LowInfo;
}

struct BlockMove {
  std::uint32_t src_start = 0;  // first old index
  std::uint32_t dst_start = 0;  // first new index
  std::uint32_t len = 0;
  friend bool operator==(const BlockMove&, const BlockMove&) = default;
  friend auto operator<=>(const BlockMove&, const BlockMove&) = default;  // src, dst, len
};

struct AmrAlignment {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> matched;  // (old index, new index)
  std::vector<std::uint32_t> inserted;                           // new indices
  std::vector<std::uint32_t> deleted;                            // old indices
  std::vector<BlockMove> moves;
  friend bool operator==(const AmrAlignment&, const AmrAlignment&) = default;
};

// A row alignment with the old and the new sheet's row signatures, one per row in row order.
struct AmrRowAlignment : AmrAlignment {
  std::vector<RowSignature> old_signatures;
  std::vector<RowSignature> new_signatures;
};

inline std::uint32_t add_sat(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t s = std::uint64_t{a} + b;
  return s > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(s);
}

}  // namespace quorvane::alignment
