// Synthetic aligner input for tests: one item per letter (or key), classed by how often its
// signature occurs in its own sequence, as the grid view classes rows. '.' is a low-information
// row. Indices are positions.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "grid_view.hpp"

namespace quorvane::testing {

inline constexpr std::uint64_t kLowInfoKey = '.';

inline std::vector<RowMeta> items_from_keys(std::span<const std::uint64_t> keys, std::uint32_t rare_threshold = 5) {
  std::unordered_map<std::uint64_t, std::uint32_t> counts;
  for (auto k : keys) ++counts[k];
  std::vector<RowMeta> out(keys.size());
  for (std::size_t p = 0; p < keys.size(); ++p) {
    RowMeta& m = out[p];
    // Spread the key over both halves so that equal keys are the only equal signatures.
    m.signature.hash = (u128{keys[p] * 0x9E3779B97F4A7C15ull} << 64) | (keys[p] + 1);
    m.row_idx = static_cast<std::uint32_t>(p);
    if (keys[p] == kLowInfoKey) {
      m.non_blank_count = 0;
      m.frequency_class = FrequencyClass::LowInfo;
      m.is_low_info = true;
      continue;
    }
    m.non_blank_count = 3;
    const std::uint32_t c = counts[keys[p]];
    m.frequency_class = c == 1 ? FrequencyClass::Unique
                               : (c > rare_threshold ? FrequencyClass::Common : FrequencyClass::Rare);
  }
  return out;
}

inline std::vector<RowMeta> items(std::string_view letters) {
  std::vector<std::uint64_t> keys(letters.begin(), letters.end());
  return items_from_keys(keys);
}

}  // namespace quorvane::testing
