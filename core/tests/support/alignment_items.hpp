// Synthetic aligner input for tests: one item per letter (or key), classed by how often its
// signature occurs in its own sequence, as the grid view classes rows. '.' is a low-information
// row. Indices are positions.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/src/grid_view.hpp"

namespace quorvane::testing {

inline constexpr std::uint64_t kLowInfoKey = '.';

inline std::vector<RowMeta> items_from_keys(std::span<const std::uint64_t> keys, std::uint32_t rare_threshold = 5) {
  std::vector<RowMeta> out(keys.size());
  for (std::size_t p = 0; p < keys.size(); ++p) {
    RowMeta& m = out[p];
    // Spread the key over both halves so that equal keys are the only equal signatures.
    m.signature.hash = (u128{keys[p] * 0x9E3779B97F4A7C15ull} << 64) | (keys[p] + 1);
    m.row_idx = static_cast<std::uint32_t>(p);
    const bool low_info = keys[p] == kLowInfoKey;
    m.non_blank_count = low_info ? 0 : 3;
    m.frequency_class = low_info ? FrequencyClass::LowInfo : FrequencyClass::Common;
    m.is_low_info = low_info;
  }
  grid_view::classify_frequencies(out, rare_threshold, 2);
  return out;
}

inline std::vector<RowMeta> items(std::string_view letters) {
  std::vector<std::uint64_t> keys(letters.begin(), letters.end());
  return items_from_keys(keys);
}

}  // namespace quorvane::testing
