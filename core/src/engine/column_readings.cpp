#include "core/src/engine/column_readings.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quorvane::engine::column_readings {

namespace {

using axis_pairing::kUnpaired;

// Whether the rows' pairing holds a rectangle's rows at its own shift, read at its first old row
// paired: then it moved only left or right against the columns (rows of it whose cells shifted
// and were typed may have paired elsewhere or not at all).
bool rows_as_rect_says(const AxisPairing& rows, const RectBlockMove& r) {
  for (std::uint32_t k = 0; k < r.src_row_count; ++k) {
    const std::uint64_t o = std::uint64_t{r.src_start_row} + k;
    if (o < rows.old_to_new.size() && rows.old_to_new[o] != kUnpaired)
      return rows.old_to_new[o] == std::uint64_t{r.dst_start_row} + k;
  }
  return false;
}

// The shift (new less old) at which the columns' pairing holds a rectangle's columns: read at its
// first old column paired; none when the pairing holds none of them.
std::optional<std::int64_t> pairing_shift_at(const AxisPairing& cols, const RectBlockMove& r) {
  for (std::uint32_t k = 0; k < r.src_col_count; ++k) {
    const std::uint64_t o = std::uint64_t{r.src_start_col} + k;
    if (o < cols.old_to_new.size() && cols.old_to_new[o] != kUnpaired)
      return std::int64_t{cols.old_to_new[o]} - static_cast<std::int64_t>(o);
  }
  return std::nullopt;
}

std::int64_t shift_of(const RectBlockMove& r) { return std::int64_t{r.dst_start_col} - std::int64_t{r.src_start_col}; }

// The largest rectangle that moved only left or right against the columns: its rows paired where
// it went, its columns held by the pairing at another shift than its own, or cut from columns
// removed whole (cells shifted out of a column before it was deleted). None when no rectangle
// did.
const RectBlockMove* largest_moved_against_columns(const SheetStructure& s) {
  const RectBlockMove* largest = nullptr;
  using rect_block_move::area;
  for (const RectBlockMove& r : s.rects) {
    if (largest != nullptr && area(r) <= area(*largest)) continue;
    const std::optional<std::int64_t> held = pairing_shift_at(s.cols, r);
    if ((!held || *held != shift_of(r)) && rows_as_rect_says(s.rows, r)) largest = &r;
  }
  return largest;
}

// Sheets equally long whose rows' pairing leaves rows unpaired on both sides.
bool rows_unpaired_on_both_sides(const AxisPairing& rows) {
  const auto unpaired = [](const std::vector<std::uint32_t>& partner) {
    return std::find(partner.begin(), partner.end(), kUnpaired) != partner.end();
  };
  return rows.old_to_new.size() == rows.new_to_old.size() && unpaired(rows.old_to_new) && unpaired(rows.new_to_old);
}

// New columns holding cells that a pairing leaves unpaired before its last pair: added, where
// those past it may be the sheet's extent, holding what rectangles moved there.
std::uint32_t filled_unpaired(const AxisPairing& cols, const GridView& new_view) {
  std::uint32_t end = static_cast<std::uint32_t>(cols.new_to_old.size());
  while (end > 0 && cols.new_to_old[end - 1] == kUnpaired) --end;
  std::uint32_t k = 0;
  for (std::uint32_t c = 0; c < end; ++c)
    k += cols.new_to_old[c] == kUnpaired && new_view.col_meta[c].non_blank_count > 0 ? 1 : 0;
  return k;
}

// Takes `cols` as s's columns when the reading tells no more new columns added: cells typed in
// the rows shifted right would otherwise be columns added (the typed cells all they hold) and the
// rows around them a rectangle moved left, fewer operations for a story that was not made. Rows
// of sheets equally long stand in place with the columns, when the pairing left rows unpaired on
// both sides: rows whose cells shifted right and were typed share too little over the columns as
// first paired to pair, and they are the rectangle the columns in place tell.
bool take(SheetStructure& s, AxisPairing cols, const GridView& new_view) {
  if (cols.old_to_new == s.cols.old_to_new || filled_unpaired(cols, new_view) > filled_unpaired(s.cols, new_view))
    return false;
  s.cols = std::move(cols);
  if (rows_unpaired_on_both_sides(s.rows))
    s.rows = axis_pairing::by_position(s.rows.old_to_new.size(), s.rows.new_to_old.size());
  return true;
}

}  // namespace

bool every_column_in_place(SheetStructure& s, const GridView& new_view) {
  if (largest_moved_against_columns(s) == nullptr) return false;
  return take(s, axis_pairing::by_position(s.cols.old_to_new.size(), s.cols.new_to_old.size()), new_view);
}

bool columns_follow_largest_rect(SheetStructure& s, const GridView& new_view) {
  AxisPairing cols = s.cols;
  const RectBlockMove* r = largest_moved_against_columns(s);
  if (r == nullptr || !cols.moves.empty()) return false;
  const std::optional<std::int64_t> held = pairing_shift_at(cols, *r);
  if (!held) return false;
  const std::int64_t d = *held, t = shift_of(*r);
  const std::int64_t n = static_cast<std::int64_t>(cols.old_to_new.size());
  const std::int64_t m = static_cast<std::int64_t>(cols.new_to_old.size());
  const auto at_shift = [&](std::int64_t o) {
    return cols.old_to_new[static_cast<std::size_t>(o)] != kUnpaired &&
           std::int64_t{cols.old_to_new[static_cast<std::size_t>(o)]} - o == d;
  };
  // Old columns [lo, hi): the rectangle's, and the run held at shift d around them.
  std::int64_t lo = r->src_start_col, hi = std::min<std::int64_t>(n, std::int64_t{r->src_start_col} + r->src_col_count);
  while (lo > 0 && at_shift(lo - 1)) --lo;
  while (hi < n && at_shift(hi)) ++hi;
  if (lo + t < 0 || hi + t > m) return false;
  // The new columns it goes to hold no column paired from outside it, and the pairs around it keep
  // their order.
  for (std::int64_t j = lo + t; j < hi + t; ++j) {
    const std::uint32_t o = cols.new_to_old[static_cast<std::size_t>(j)];
    if (o != kUnpaired && (o < lo || o >= hi)) return false;
  }
  for (std::int64_t o = lo - 1; o >= 0; --o) {
    const std::uint32_t j = cols.old_to_new[static_cast<std::size_t>(o)];
    if (j == kUnpaired) continue;
    if (j >= lo + t) return false;
    break;
  }
  for (std::int64_t o = hi; o < n; ++o) {
    const std::uint32_t j = cols.old_to_new[static_cast<std::size_t>(o)];
    if (j == kUnpaired) continue;
    if (j < hi + t) return false;
    break;
  }
  for (std::int64_t o = lo; o < hi; ++o) {
    const std::uint32_t j = cols.old_to_new[static_cast<std::size_t>(o)];
    if (j != kUnpaired) cols.new_to_old[j] = kUnpaired;
    cols.old_to_new[static_cast<std::size_t>(o)] = kUnpaired;
  }
  for (std::int64_t j = lo + t; j < hi + t; ++j) {
    const std::uint32_t o = cols.new_to_old[static_cast<std::size_t>(j)];
    if (o != kUnpaired) cols.old_to_new[o] = kUnpaired;
    cols.new_to_old[static_cast<std::size_t>(j)] = kUnpaired;
  }
  for (std::int64_t o = lo; o < hi; ++o)
    axis_pairing::link(cols, static_cast<std::uint32_t>(o), static_cast<std::uint32_t>(o + t));
  return take(s, std::move(cols), new_view);
}

bool removed_columns_kept(SheetStructure& s) {
  // More columns replaced than this are a block of columns rewritten, not cells typed in columns
  // that stood: no reading, which would only cost another search for rectangles.
  constexpr std::uint32_t kColumnsKept = 4;
  AxisPairing cols = s.cols;
  const std::vector<char> moved = axis_pairing::moved_mask(cols.moves, cols.old_to_new.size(), true);
  std::uint32_t kept = 0;
  std::int64_t offset = 0;
  for (std::uint32_t c = 0; c < cols.old_to_new.size(); ++c) {
    if (cols.old_to_new[c] != kUnpaired) {
      if (!moved[c]) offset = std::int64_t{cols.old_to_new[c]} - std::int64_t{c};
      continue;
    }
    const std::int64_t q = std::int64_t{c} + offset;
    if (q < 0 || q >= static_cast<std::int64_t>(cols.new_to_old.size())) continue;
    const std::uint32_t at = static_cast<std::uint32_t>(q);
    if (cols.new_to_old[at] != kUnpaired) continue;
    if (++kept > kColumnsKept) return false;
    axis_pairing::link(cols, c, at);
  }
  if (kept == 0) return false;
  s.cols = std::move(cols);
  return true;
}

}  // namespace quorvane::engine::column_readings
