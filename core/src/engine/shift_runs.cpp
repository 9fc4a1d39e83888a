#include "core/src/engine/shift_runs.hpp"

#include <algorithm>
#include <optional>
#include <tuple>

namespace quorvane::engine::shift_runs {

namespace {

// Rows of a piece looked at for one the rows' pairing holds: its first rows may be rows removed
// or added, or edited into another's twin.
constexpr std::uint32_t kRowsLooked = 3;

// A piece's shift against the rows' pairing at its first paired row among the first few: against
// the new rows (destination less the partner of its source) or against the old ones (the partner
// of its destination less its source). None when those rows are all unpaired.
std::optional<std::int64_t> shift_against_rows(const RectBlockMove& r, const AxisPairing& rows, bool new_rows) {
  const std::vector<std::uint32_t>& partner = new_rows ? rows.old_to_new : rows.new_to_old;
  const std::uint32_t from = new_rows ? r.src_start_row : r.dst_start_row;
  for (std::uint32_t k = 0; k < r.src_row_count && k < kRowsLooked; ++k) {
    const std::uint64_t i = std::uint64_t{from} + k;
    if (i >= partner.size() || partner[i] == axis_pairing::kUnpaired) continue;
    const std::int64_t there = std::int64_t{partner[i]} - k;
    return new_rows ? std::int64_t{r.dst_start_row} - there : there - std::int64_t{r.src_start_row};
  }
  return std::nullopt;
}

// The columns at both places and the shift: what two pieces of one band share; then a row where
// a piece begins or ends.
using Edge = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::int64_t, std::uint64_t>;

// Marks in `carried` the weak pieces that touch a held one of their band, against the new rows
// (touching at their destinations) or the old ones (at their sources).
void carry(std::span<const RectBlockMove> rects, std::span<const char> held, const AxisPairing& rows, bool new_rows,
           std::vector<char>& carried) {
  std::vector<std::optional<std::int64_t>> shifts(rects.size());
  std::vector<Edge> starts, ends;
  const auto first_row = [&](const RectBlockMove& r) {
    return std::uint64_t{new_rows ? r.dst_start_row : r.src_start_row};
  };
  for (std::size_t k = 0; k < rects.size(); ++k) {
    const RectBlockMove& r = rects[k];
    if (carried[k]) continue;
    shifts[k] = shift_against_rows(r, rows, new_rows);
    if (!held[k] || !shifts[k]) continue;
    starts.emplace_back(r.src_start_col, r.dst_start_col, r.src_col_count, *shifts[k], first_row(r));
    ends.emplace_back(r.src_start_col, r.dst_start_col, r.src_col_count, *shifts[k], first_row(r) + r.src_row_count);
  }
  if (starts.empty()) return;
  std::sort(starts.begin(), starts.end());
  std::sort(ends.begin(), ends.end());
  for (std::size_t k = 0; k < rects.size(); ++k) {
    const RectBlockMove& r = rects[k];
    if (held[k] || carried[k] || !shifts[k]) continue;
    const Edge end{r.src_start_col, r.dst_start_col, r.src_col_count, *shifts[k], first_row(r) + r.src_row_count};
    const Edge start{r.src_start_col, r.dst_start_col, r.src_col_count, *shifts[k], first_row(r)};
    carried[k] = std::binary_search(starts.begin(), starts.end(), end) ||
                 std::binary_search(ends.begin(), ends.end(), start);
  }
}

}  // namespace

std::vector<char> continue_held_shifts(std::span<const RectBlockMove> rects, std::span<const char> held,
                                       const AxisPairing& rows) {
  std::vector<char> carried(rects.size(), 0);
  carry(rects, held, rows, true, carried);
  carry(rects, held, rows, false, carried);
  return carried;
}

}  // namespace quorvane::engine::shift_runs
