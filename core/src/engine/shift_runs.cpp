#include "core/src/engine/shift_runs.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <tuple>

namespace quorvane::engine::shift_runs {

namespace {

// Rows of a piece looked at for one the rows' pairing holds: its first rows may be rows removed
// or added, or edited into another's twin.
constexpr std::uint32_t kRowsLooked = 3;
// Rows between a piece and the band it carries on: a band's last rows whose values stand where
// the pairing puts them as well (a value repeated down a column) ride along, and the band is
// found without them.
constexpr std::uint64_t kRowsBetween = 3;
// Columns between two pieces of one cut and paste: those of the block that went elsewhere.
constexpr std::uint64_t kColumnsBetween = 2;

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
    // A held edge within kRowsBetween of the piece's: at or past its end, at or before its start.
    // Or a few rows into the piece: a band of a few common values grows by chance over the first
    // rows that moved apart from it, which the taking gives back; the piece keeps one row at least.
    const auto within = [](const std::vector<Edge>& edges, Edge lo, std::uint64_t rows) {
      Edge hi = lo;
      std::get<4>(hi) += rows;
      const auto it = std::lower_bound(edges.begin(), edges.end(), lo);
      return it != edges.end() && *it <= hi;
    };
    // A single cell says too little to span rows that ride along: it must touch the band.
    const std::uint64_t between = rect_block_move::area(r) < 2 ? 0 : kRowsBetween;
    const std::uint64_t into = std::min<std::uint64_t>(r.src_row_count - 1, kRowsBetween);
    Edge after = end, before = start;
    std::get<4>(after) -= into;
    std::get<4>(before) -= std::min<std::uint64_t>(std::get<4>(start), between);
    carried[k] = within(starts, after, into + between) ||
                 within(ends, before, std::get<4>(start) - std::get<4>(before) + into);
  }
}

// Marks in `carried` the weak pieces beside a held one of the same cut and paste: the same rows
// at both places and the same shift against the columns' pairing, a few columns apart at most (a
// column of the block that went elsewhere, shifted within it, lies between them). Columns moved
// before the cells shifted keep the pieces together against the new columns (destination less the
// partner of the source), columns moved after against the old ones (the partner of the
// destination less the source).
void carry_beside(std::span<const RectBlockMove> rects, std::span<const char> held, const AxisPairing& cols,
                  bool new_cols, std::vector<char>& carried) {
  // The rows at both places and the columns' shift; then where the columns begin and end.
  using Piece = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::int64_t, std::uint32_t, std::uint64_t>;
  const auto piece = [&](const RectBlockMove& r) {
    const std::vector<std::uint32_t>& partner = new_cols ? cols.old_to_new : cols.new_to_old;
    const std::uint32_t from = new_cols ? r.src_start_col : r.dst_start_col;
    const std::uint32_t there = from < partner.size() ? partner[from] : axis_pairing::kUnpaired;
    const std::int64_t at = there == axis_pairing::kUnpaired ? std::int64_t{from} : std::int64_t{there};
    return Piece{r.src_start_row, r.src_row_count,
                 r.dst_start_row, new_cols ? std::int64_t{r.dst_start_col} - at : at - std::int64_t{r.src_start_col},
                 r.src_start_col, std::uint64_t{r.src_start_col} + r.src_col_count};
  };
  std::vector<Piece> pieces;
  for (std::size_t k = 0; k < rects.size(); ++k)
    if (held[k]) pieces.push_back(piece(rects[k]));
  if (pieces.empty()) return;
  std::sort(pieces.begin(), pieces.end());
  for (std::size_t k = 0; k < rects.size(); ++k) {
    if (held[k] || carried[k]) continue;
    const Piece p = piece(rects[k]);
    const auto same_move = [&](const Piece& q) {
      return std::get<0>(q) == std::get<0>(p) && std::get<1>(q) == std::get<1>(p) && std::get<2>(q) == std::get<2>(p) &&
             std::get<3>(q) == std::get<3>(p);
    };
    // The held pieces of that move starting at or after this one's first column, and the one before.
    const auto after = std::lower_bound(pieces.begin(), pieces.end(), p);
    const bool next =
        after != pieces.end() && same_move(*after) && std::get<4>(*after) <= std::get<5>(p) + kColumnsBetween;
    const bool prev = after != pieces.begin() && same_move(*std::prev(after)) &&
                      std::get<5>(*std::prev(after)) + kColumnsBetween >= std::get<4>(p);
    carried[k] = next || prev;
  }
}

// Marks in `carried` the weak pieces that a row shifted sideways took from a band shifted up or
// down: at both places the piece carries on a held one, at its destination one shifted along the
// same rows as far sideways (the rest of the row), at its source one of its columns shifted as far
// up or down (the band, its rows ending where the piece's begin or beginning where they end).
void carry_across(std::span<const RectBlockMove> rects, std::span<const char> held, std::vector<char>& carried) {
  const auto dr = [](const RectBlockMove& r) { return std::int64_t{r.dst_start_row} - r.src_start_row; };
  const auto dc = [](const RectBlockMove& r) { return std::int64_t{r.dst_start_col} - r.src_start_col; };
  // Held pieces by their destination rows, sideways shift and where their columns begin (end);
  // and by their source columns, shift up or down and where their rows begin (end).
  using Along = std::tuple<std::uint32_t, std::uint32_t, std::int64_t, std::uint64_t>;
  std::vector<Along> begins, ends, band_tops, band_bottoms;
  for (std::size_t k = 0; k < rects.size(); ++k) {
    if (!held[k]) continue;
    const RectBlockMove& r = rects[k];
    begins.emplace_back(r.dst_start_row, r.src_row_count, dc(r), r.dst_start_col);
    ends.emplace_back(r.dst_start_row, r.src_row_count, dc(r), std::uint64_t{r.dst_start_col} + r.src_col_count);
    band_tops.emplace_back(r.src_start_col, r.src_col_count, dr(r), r.src_start_row);
    band_bottoms.emplace_back(r.src_start_col, r.src_col_count, dr(r),
                              std::uint64_t{r.src_start_row} + r.src_row_count);
  }
  if (begins.empty()) return;
  for (std::vector<Along>* v : {&begins, &ends, &band_tops, &band_bottoms}) std::sort(v->begin(), v->end());
  const auto has = [](const std::vector<Along>& v, const Along& a) {
    return std::binary_search(v.begin(), v.end(), a);
  };
  for (std::size_t k = 0; k < rects.size(); ++k) {
    const RectBlockMove& r = rects[k];
    if (held[k] || carried[k] || dr(r) == 0 || dc(r) == 0) continue;
    const bool along =
        has(begins, {r.dst_start_row, r.src_row_count, dc(r), std::uint64_t{r.dst_start_col} + r.src_col_count}) ||
        has(ends, {r.dst_start_row, r.src_row_count, dc(r), r.dst_start_col});
    const bool band =
        has(band_bottoms, {r.src_start_col, r.src_col_count, dr(r), r.src_start_row}) ||
        has(band_tops, {r.src_start_col, r.src_col_count, dr(r), std::uint64_t{r.src_start_row} + r.src_row_count});
    carried[k] = along && band;
  }
}

}  // namespace

std::vector<char> continue_held_shifts(std::span<const RectBlockMove> rects, std::span<const char> held,
                                       const AxisPairing& rows, const AxisPairing& cols) {
  std::vector<char> carried(rects.size(), 0);
  carry(rects, held, rows, true, carried);
  carry(rects, held, rows, false, carried);
  carry_beside(rects, held, cols, true, carried);
  carry_beside(rects, held, cols, false, carried);
  carry_across(rects, held, carried);
  return carried;
}

}  // namespace quorvane::engine::shift_runs
