/*
 * Builds a compressed per-row table of rectangles: a count per row, prefix sums into offsets_,
 * then a fill pass writing each row's ids, each row's slice sorted by first column. at_row returns
 * that slice; covering binary searches it and checks the rectangle's width.
 */
#include "core/src/engine/rect_index.hpp"

#include <algorithm>

namespace quorvane::engine {

RectIndex::RectIndex(std::span<const RectBlockMove> rects, bool old_side, std::uint32_t nrows)
    : rects_(rects), old_side_(old_side) {
  if (rects.empty()) return;
  offsets_.assign(std::size_t{nrows} + 1, 0);
  const auto rows_of = [&](const RectBlockMove& m, auto&& f) {
    // Worked in 64 bits so first plus height cannot wrap; rows at or past nrows are clipped away.
    const std::uint64_t first = top(m), last = std::min<std::uint64_t>(first + m.src_row_count, nrows);
    for (std::uint64_t r = first; r < last; ++r) f(static_cast<std::uint32_t>(r));
  };
  for (const RectBlockMove& m : rects) rows_of(m, [&](std::uint32_t r) { ++offsets_[r + 1]; });
  // Counts become starts: counts 2, 0, 1 give offsets 0, 2, 2, 3.
  for (std::size_t r = 0; r < nrows; ++r) offsets_[r + 1] += offsets_[r];
  ids_.resize(offsets_[nrows]);
  std::vector<std::uint32_t> fill(offsets_.begin(), offsets_.end() - 1);
  for (std::uint32_t k = 0; k < rects.size(); ++k) rows_of(rects[k], [&](std::uint32_t r) { ids_[fill[r]++] = k; });
  for (std::size_t r = 0; r < nrows; ++r)
    std::sort(ids_.begin() + offsets_[r], ids_.begin() + offsets_[r + 1],
              [&](std::uint32_t a, std::uint32_t b) { return left(rects_[a]) < left(rects_[b]); });
}

std::span<const std::uint32_t> RectIndex::at_row(std::uint32_t r) const {
  // Empty when no rectangles were given or r is past the indexed rows.
  if (offsets_.empty() || std::size_t{r} + 1 >= offsets_.size()) return {};
  return std::span(ids_).subspan(offsets_[r], offsets_[r + 1] - offsets_[r]);
}

const RectBlockMove* RectIndex::covering(std::uint32_t r, std::uint32_t c) const {
  const std::span<const std::uint32_t> ids = at_row(r);
  // The last rectangle starting at or before c.
  const auto it = std::upper_bound(ids.begin(), ids.end(), c,
                                   [&](std::uint32_t col, std::uint32_t id) { return col < left(rects_[id]); });
  if (it == ids.begin()) return nullptr;
  const RectBlockMove& m = rects_[*(it - 1)];
  // c is at or past left(m) here, so the unsigned difference cannot wrap; left 3, width 2 covers
  // only columns 3 and 4.
  return c - left(m) < m.src_col_count ? &m : nullptr;
}

}  // namespace quorvane::engine
