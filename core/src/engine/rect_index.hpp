// Which moved rectangles cover a row, on one side of a sheet pair: their sources on the old side,
// their destinations on the new side. Rectangles of one side never overlap, so those covering a
// row are ordered by their first column and one cell is looked up by binary search. Built in time
// and memory linear in the rows and the rectangles' heights.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/rect_block_move.hpp"

namespace quorvane::engine {

class RectIndex {
 public:
  RectIndex() = default;
  // Rows at or past `nrows` are not indexed (no rectangle covers them then).
  RectIndex(std::span<const RectBlockMove> rects, bool old_side, std::uint32_t nrows);

  // The rectangles (indices into the list given) covering row r, ascending by first column.
  std::span<const std::uint32_t> at_row(std::uint32_t r) const;
  // The rectangle covering (r, c), if any.
  const RectBlockMove* covering(std::uint32_t r, std::uint32_t c) const;
  bool contains(std::uint32_t r, std::uint32_t c) const { return covering(r, c) != nullptr; }

  // The rectangle's first row and column on this index's side.
  std::uint32_t top(const RectBlockMove& m) const { return old_side_ ? m.src_start_row : m.dst_start_row; }
  std::uint32_t left(const RectBlockMove& m) const { return old_side_ ? m.src_start_col : m.dst_start_col; }

 private:
  std::span<const RectBlockMove> rects_;
  bool old_side_ = false;
  std::vector<std::uint32_t> offsets_;  // per row, where its ids begin in ids_; one more at the end
  std::vector<std::uint32_t> ids_;
};

}  // namespace quorvane::engine
