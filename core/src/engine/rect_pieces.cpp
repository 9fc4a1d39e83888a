#include "core/src/engine/rect_pieces.hpp"

#include <algorithm>
#include <optional>
#include <tuple>

#include "core/src/engine/grid_primitives.hpp"
#include "core/src/engine/rect_cells.hpp"

namespace quorvane::engine::rect_pieces {

namespace {

using axis_pairing::kUnpaired;
using grid_primitives::cells_content_equal;

// Columns before a rectangle of chance where a kept piece of its shift is looked for, and columns
// a piece grown beside a rectangle takes at most.
constexpr std::uint32_t kMaxPieceColumns = 8;

// The shift of a rectangle against the columns' pairing, when the pairing holds its columns side
// by side; none otherwise.
std::optional<std::int64_t> shift_against(const AxisPairing& cols, const RectBlockMove& m) {
  const std::uint32_t first = cols.old_to_new[m.src_start_col];
  const std::uint32_t last = cols.old_to_new[m.src_start_col + m.src_col_count - 1];
  if (first == kUnpaired || last == kUnpaired || last - first != m.src_col_count - 1) return std::nullopt;
  return std::int64_t{m.dst_start_col} - first;
}

// The same from where it went: the old columns its new columns pair with, less its own, when they
// stand side by side; none otherwise.
std::optional<std::int64_t> shift_against_old(const AxisPairing& cols, const RectBlockMove& m) {
  if (std::uint64_t{m.dst_start_col} + m.src_col_count > cols.new_to_old.size()) return std::nullopt;
  const std::uint32_t first = cols.new_to_old[m.dst_start_col];
  const std::uint32_t last = cols.new_to_old[m.dst_start_col + m.src_col_count - 1];
  if (first == kUnpaired || last == kUnpaired || last - first != m.src_col_count - 1) return std::nullopt;
  return std::int64_t{first} - m.src_start_col;
}

}  // namespace

void keep_pieces_beside_others(std::span<const RectBlockMove> rects, const AxisPairing& cols, std::vector<char>& chance,
                               const std::vector<char>& moved) {
  const auto band = [](const RectBlockMove& m) {
    return std::tuple(m.src_start_row, m.dst_start_row, m.src_row_count);
  };
  std::vector<std::size_t> kept;
  for (std::size_t k = 0; k < rects.size(); ++k)
    if (!chance[k]) kept.push_back(k);
  const auto start_key = [&](std::size_t k) { return std::tuple(band(rects[k]), rects[k].dst_start_col); };
  std::sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) { return start_key(a) < start_key(b); });
  const auto kept_starting_at = [&](const RectBlockMove& m, std::uint32_t col) -> const RectBlockMove* {
    const auto key = std::tuple(band(m), col);
    const auto it = std::lower_bound(kept.begin(), kept.end(), key,
                                     [&](std::size_t k, const auto& want) { return start_key(k) < want; });
    return it != kept.end() && start_key(*it) == key ? &rects[*it] : nullptr;
  };
  for (std::size_t k = 0; k < rects.size(); ++k) {
    const RectBlockMove& m = rects[k];
    if (!chance[k] || !moved[k]) continue;
    const std::optional<std::int64_t> shift = shift_against(cols, m);
    if (!shift) continue;
    // The kept piece right after it where they went, or right before it (found by its start
    // among the few columns before m's).
    const RectBlockMove* next = kept_starting_at(m, m.dst_start_col + m.src_col_count);
    const bool after = next != nullptr && shift_against(cols, *next) == shift;
    bool before = false;
    for (std::uint32_t w = 1; w <= kMaxPieceColumns && w <= m.dst_start_col && !before; ++w)
      if (const RectBlockMove* prev = kept_starting_at(m, m.dst_start_col - w))
        before = prev->src_col_count == w && shift_against(cols, *prev) == shift;
    if (after || before) chance[k] = 0;
  }
}

namespace {

// How many cells old column o carries onto new column n over m's rows that differ from what the
// pairings put there; none (nullopt) when some cell differs between the two places. An emptied
// cell counts only with `emptied_moves` (the cut carried a gap). Charges a unit per row compared.
std::optional<std::uint32_t> cells_moving(const RectBlockMove& m, std::int64_t o, std::int64_t n,
                                          const GridView& old_view, const GridView& new_view, const AxisPairing& rows,
                                          const AxisPairing& cols, WorkBudget& work, bool emptied_moves) {
  std::uint32_t moving = 0;
  for (std::uint32_t i = 0; i < m.src_row_count; ++i) {
    if (!work.spend(1)) return std::nullopt;
    const std::int64_t r = std::int64_t{m.dst_start_row} + i;
    const Cell* to = rect_cells::cell_at(new_view, r, n);
    if (!cells_content_equal(rect_cells::cell_at(old_view, std::int64_t{m.src_start_row} + i, o), to))
      return std::nullopt;
    if (!emptied_moves && !rect_cells::filled(to)) continue;
    moving += r >= 0 && n >= 0 &&
              !cells_content_equal(rect_cells::expected_cell(old_view, rows, cols, static_cast<std::uint64_t>(r),
                                                             static_cast<std::uint64_t>(n)),
                                   to);
  }
  return moving;
}

// How old column o lands on new column n over m's rows: cell for cell or not, and whether some
// filled cell moves.
enum class Landing : std::uint8_t { Differs, Rides, Moves };
Landing landing(const RectBlockMove& m, std::int64_t o, std::int64_t n, const GridView& old_view,
                const GridView& new_view, const AxisPairing& rows, const AxisPairing& cols, WorkBudget& work) {
  const std::optional<std::uint32_t> moving = cells_moving(m, o, n, old_view, new_view, rows, cols, work, false);
  return !moving ? Landing::Differs : *moving > 0 ? Landing::Moves : Landing::Rides;
}

}  // namespace

void add_pieces_across_added_columns(std::vector<RectBlockMove>& rects, const GridView& old_view,
                                     const GridView& new_view, const AxisPairing& rows, const AxisPairing& cols,
                                     WorkBudget& work) {
  const std::int64_t old_cols = static_cast<std::int64_t>(cols.old_to_new.size());
  const std::int64_t new_cols = static_cast<std::int64_t>(cols.new_to_old.size());
  const auto added = [&](std::int64_t n) {
    return n >= 0 && n < new_cols && cols.new_to_old[static_cast<std::size_t>(n)] == kUnpaired;
  };
  std::vector<RectBlockMove> grown;
  for (const RectBlockMove& m : rects) {
    for (const int side : {-1, 1}) {
      std::int64_t o = side < 0 ? std::int64_t{m.src_start_col} - 1 : std::int64_t{m.src_start_col} + m.src_col_count;
      std::int64_t n = side < 0 ? std::int64_t{m.dst_start_col} - 1 : std::int64_t{m.dst_start_col} + m.src_col_count;
      // The columns added right beside where the rectangle went, skipped: the piece lies past them.
      std::uint32_t skipped = 0;
      while (skipped < kMaxPieceColumns && added(n)) n += side, ++skipped;
      if (skipped == 0 || added(n)) continue;
      // Up to the last column that moves something: empty cells between ride along.
      std::uint32_t walked = 0, taken = 0;
      while (walked < kMaxPieceColumns && o >= 0 && o < old_cols && n >= 0 && n < new_cols && !added(n)) {
        const Landing l = landing(m, o, n, old_view, new_view, rows, cols, work);
        if (l == Landing::Differs) break;
        ++walked;
        o += side;
        n += side;
        if (l == Landing::Moves) taken = walked;
      }
      if (taken == 0) continue;
      o -= side * std::int64_t{walked - taken};
      n -= side * std::int64_t{walked - taken};
      RectBlockMove piece = m;
      piece.src_col_count = taken;
      piece.src_start_col = static_cast<std::uint32_t>(side < 0 ? o + 1 : o - taken);
      piece.dst_start_col = static_cast<std::uint32_t>(side < 0 ? n + 1 : n - taken);
      piece.block_hash.reset();
      grown.push_back(piece);
    }
  }
  rects.insert(rects.end(), grown.begin(), grown.end());
}

void add_pieces_across_removed_columns(std::vector<RectBlockMove>& rects, const GridView& old_view,
                                       const GridView& new_view, const AxisPairing& rows, const AxisPairing& cols,
                                       WorkBudget& work) {
  const std::int64_t new_cols = static_cast<std::int64_t>(cols.new_to_old.size());
  const auto agrees = [&](const RectBlockMove& m, std::int64_t o, std::int64_t n) {
    return landing(m, o, n, old_view, new_view, rows, cols, work) == Landing::Moves;
  };
  std::vector<RectBlockMove> grown;
  for (const RectBlockMove& m : rects) {
    if (!shift_against(cols, m)) continue;
    for (const int side : {-1, 1}) {
      // The rectangle's edge column, its partner, and the next old column in the pairing's order.
      const std::int64_t edge = side < 0 ? m.src_start_col : std::int64_t{m.src_start_col} + m.src_col_count - 1;
      std::int64_t target = std::int64_t{cols.old_to_new[static_cast<std::size_t>(edge)]} + side;
      std::int64_t dst = side < 0 ? std::int64_t{m.dst_start_col} - 1 : std::int64_t{m.dst_start_col} + m.src_col_count;
      std::int64_t near = kUnpaired;
      std::uint32_t taken = 0;
      while (taken < kMaxPieceColumns && target >= 0 && target < new_cols && dst >= 0 && dst < new_cols) {
        const std::uint32_t o = cols.new_to_old[static_cast<std::size_t>(target)];
        // The first column must stand apart from the rectangle's (a column removed between);
        // the next ones side by side with the piece.
        const std::int64_t want = taken == 0 ? edge + 2 * side : near + side;
        if (o == kUnpaired || (taken == 0 ? (side < 0 ? o > want : o < want) : o != want) || !agrees(m, o, dst)) break;
        near = o;
        ++taken;
        target += side;
        dst += side;
      }
      if (taken == 0) continue;
      RectBlockMove piece = m;
      piece.src_col_count = taken;
      piece.src_start_col = static_cast<std::uint32_t>(side < 0 ? near : near - (taken - 1));
      piece.dst_start_col = static_cast<std::uint32_t>(side < 0 ? dst + 1 : dst - taken);
      piece.block_hash.reset();
      grown.push_back(piece);
    }
  }
  rects.insert(rects.end(), grown.begin(), grown.end());
}

void add_pieces_across_moved_columns(std::vector<RectBlockMove>& rects, const GridView& old_view,
                                     const GridView& new_view, const AxisPairing& rows, const AxisPairing& cols,
                                     WorkBudget& work) {
  const std::int64_t old_cols = static_cast<std::int64_t>(cols.old_to_new.size());
  std::vector<RectBlockMove> grown;
  for (const RectBlockMove& m : rects) {
    // The rectangle's shift against the old columns: where it went, its columns' partners stand
    // side by side.
    const std::optional<std::int64_t> against_old = shift_against_old(cols, m);
    if (!against_old) continue;
    const std::int64_t shift = *against_old;
    for (const int side : {-1, 1}) {
      std::int64_t o = side < 0 ? std::int64_t{m.src_start_col} - 1 : std::int64_t{m.src_start_col} + m.src_col_count;
      std::int64_t edge =
          side < 0 ? std::int64_t{m.dst_start_col} : std::int64_t{m.dst_start_col} + m.src_col_count - 1;
      std::uint32_t walked = 0, taken = 0, moving = 0, moving_taken = 0;
      std::int64_t n_taken = 0;
      while (walked < kMaxPieceColumns && o >= 0 && o < old_cols && o + shift >= 0 && o + shift < old_cols) {
        const std::uint32_t n = cols.old_to_new[static_cast<std::size_t>(o + shift)];
        // The first column stands apart from where the rectangle went (a column moved between,
        // which the search, growing side by side, never crosses); the next ones side by side.
        if (n == kUnpaired || (walked == 0 ? n == edge + side : n != edge + side)) break;
        const std::optional<std::uint32_t> carried =
            cells_moving(m, o, n, old_view, new_view, rows, cols, work, true);
        if (!carried) break;
        ++walked;
        moving += *carried;
        if (*carried > 0) taken = walked, moving_taken = moving, n_taken = n;
        edge = n;
        o += side;
      }
      // One cell moved is told as well by an edit.
      if (moving_taken < 2) continue;
      RectBlockMove piece = m;
      piece.src_col_count = taken;
      const std::int64_t o_last = o - side * std::int64_t{walked - taken + 1};
      piece.src_start_col = static_cast<std::uint32_t>(side < 0 ? o_last : o_last - (taken - 1));
      piece.dst_start_col = static_cast<std::uint32_t>(side < 0 ? n_taken : n_taken - (taken - 1));
      piece.block_hash.reset();
      grown.push_back(piece);
    }
  }
  rects.insert(rects.end(), grown.begin(), grown.end());
}

}  // namespace quorvane::engine::rect_pieces
