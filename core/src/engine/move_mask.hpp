// Region masks at work on a sheet pair: the rows, columns and cells a mask leaves active, copied
// into projections of their own, and the search for one rectangle of cells moved whole on what
// the masks leave visible. Also the pairing of two index lists by the best window of their
// signatures. The search never emits, warns or fails; "none" only means no such move was found.
// It polls the deadline it is given and finds nothing once it has passed.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/src/config.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/rect_block_move.hpp"
#include "core/src/region_mask.hpp"
#include "core/src/support/deadline.hpp"
#include "core/src/support/u128.hpp"
#include "core/src/workbook.hpp"

namespace quorvane {

// Some rows and columns of a grid copied into a grid of their own: projected row i stands for
// source row row_map[i], projected column j for source column col_map[j]. Cells inside an
// excluded rectangle are left out, their rows and columns stay.
struct MaskedProjection {
  std::vector<std::uint32_t> row_map;
  Grid grid;
  std::vector<std::uint32_t> col_map;
};

namespace engine::move_mask {

// The active rows (or columns) of a mask: 0 .. count - 1 minus its excluded set, ascending.
std::vector<std::uint32_t> active_rows(const RegionMask& mask);
std::vector<std::uint32_t> active_cols(const RegionMask& mask);

// The active rows and columns of the grid with the cells active under the mask. The mask must
// have the grid's extent.
MaskedProjection masked_projection(const Grid& grid, const RegionMask& mask);
// The same for the listed rows and columns (each below the grid's extent); a row or column listed
// twice receives its cells at its later position. Cells must still be active under the mask.
MaskedProjection masked_projection_subset(const Grid& grid, const RegionMask& mask, std::span<const std::uint32_t> rows,
                                          std::span<const std::uint32_t> cols);

// The indices sorted, without repeats, cut into maximal runs of consecutive values: (first, last)
// pairs, ascending. (4, 2, 3, 3, 9) gives (2, 4), (9, 9).
std::vector<std::pair<std::uint32_t, std::uint32_t>> contiguous_ranges(std::vector<std::uint32_t> indices);

// The offset o at which `shorter` laid over longer[o, o + shorter.size()) agrees in the most
// positions; the smallest such offset on a tie. Requires shorter.size() <= longer.size().
std::size_t best_window_offset(std::span<const u128> shorter, std::span<const u128> longer);

// The signatures of the listed metas, in that order.
template <class Meta>
std::vector<u128> signatures_at(std::span<const Meta> metas, std::span<const std::uint32_t> indices) {
  std::vector<u128> out;
  out.reserve(indices.size());
  for (const std::uint32_t i : indices) out.push_back(metas[i].signature.hash);
  return out;
}

// Pairs two ascending index lists: position by position when equally long, otherwise the shorter
// list against the window of the longer one where the signatures agree best.
template <class Meta>
std::vector<std::pair<std::uint32_t, std::uint32_t>> window_pairs(std::span<const std::uint32_t> old_list, std::span<const std::uint32_t> new_list,
                               std::span<const Meta> old_meta, std::span<const Meta> new_meta) {
  std::size_t old_offset = 0, new_offset = 0;
  const std::size_t n = std::min(old_list.size(), new_list.size());
  if (old_list.size() < new_list.size()) {
    new_offset = best_window_offset(signatures_at(old_meta, old_list), signatures_at(new_meta, new_list));
  } else if (new_list.size() < old_list.size()) {
    old_offset = best_window_offset(signatures_at(new_meta, new_list), signatures_at(old_meta, old_list));
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  pairs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(old_list[old_offset + i], new_list[new_offset + i]);
  return pairs;
}

// One rectangle of cells moved whole, found on what the masks leave visible, the two sides cut to
// equally many active rows and columns where their signatures agree best, and the differing cells
// split into bands of rows whose pairs are tried as source and destination. The views are those
// of the two whole grids. Start positions are indices of the full grids.
std::optional<RectBlockMove> detect_exact_rect_block_move_masked(const Grid& old_grid, const Grid& new_grid,
                                                                 const RegionMask& old_mask, const RegionMask& new_mask,
                                                                 const GridView& old_view, const GridView& new_view,
                                                                 const DiffConfig& config,
                                                                 const Deadline* deadline = nullptr);

}  // namespace engine::move_mask
}  // namespace quorvane
