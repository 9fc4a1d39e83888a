/*
 * Defines the grid's row and column signatures: one template walks a line's cells in ascending
 * position and feeds each non-empty cell's exact encoding into one XXH3-128 state. It chooses its
 * walk by how the grid stores its cells.
 */
#include "core/src/cell_hash.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

// Gathers one line (row or column) of cells in order and hashes them.
template <bool kRow>
u128 line_signature(const Grid& g, std::uint32_t index) {
  XXH3_state_t state;
  XXH3_128bits_reset(&state);
  const std::uint32_t length = kRow ? g.ncols : g.nrows;
  // Dense storage: a zero-column grid or a slot past the cell vector is skipped rather than read,
  // and empty cells add nothing, so a line of blanks digests like a line with no cells.
  if (g.storage.is_dense()) {
    const auto& d = g.storage.dense();
    for (std::uint32_t k = 0; k < length; ++k) {
      const std::uint32_t idx =
          kRow ? workbook::slot_index(index, d.ncols, k) : workbook::slot_index(k, d.ncols, index);
      if (d.ncols == 0 || idx >= d.cells.size()) continue;
      if (!d.cells[idx].is_empty()) cell_hash::feed_cell(&state, d.cells[idx]);
    }
  } else {
    const auto& m = g.storage.sparse().cells;
    // When the sparse map holds fewer cells than the line is long, one scan of the map plus a sort
    // of the line's hits costs less than a lookup per position. Keys carry the row in their high
    // 32 bits and the column in their low 32 bits. Both branches feed cells in ascending position,
    // so the digest is the same whichever is taken.
    if (m.size() < length) {
      std::vector<std::pair<std::uint32_t, const Cell*>> line;
      for (const auto& [key, c] : m) {
        const auto r = static_cast<std::uint32_t>(key >> 32);
        const auto col = static_cast<std::uint32_t>(key);
        if (kRow ? r == index : col == index) line.emplace_back(kRow ? col : r, &c);
      }
      std::sort(line.begin(), line.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
      for (const auto& [pos, c] : line) cell_hash::feed_cell(&state, *c);
    } else {
      for (std::uint32_t k = 0; k < length; ++k) {
        auto it = m.find(kRow ? workbook::cell_key(index, k) : workbook::cell_key(k, index));
        if (it != m.end()) cell_hash::feed_cell(&state, it->second);
      }
    }
  }
  return cell_hash::digest(&state);
}

}  // namespace

RowSignature Grid::compute_row_signature(std::uint32_t row) const { return {line_signature<true>(*this, row)}; }
ColSignature Grid::compute_col_signature(std::uint32_t col) const { return {line_signature<false>(*this, col)}; }

}  // namespace quorvane
