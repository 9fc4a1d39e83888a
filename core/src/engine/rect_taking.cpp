#include "core/src/engine/rect_taking.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/src/engine/grid_primitives.hpp"
#include "core/src/engine/rect_cells.hpp"
#include "core/src/support/u128.hpp"
#include "core/src/workbook.hpp"

namespace quorvane::engine::rect_taking {

namespace {

using axis_pairing::kUnpaired;
using grid_primitives::cells_content_equal;

// The line a pairing puts line k at; kUnpaired past its end.
std::uint32_t partner_of(const std::vector<std::uint32_t>& p, std::uint64_t k) {
  return k < p.size() ? p[static_cast<std::size_t>(k)] : kUnpaired;
}

class Taker {
 public:
  Taker(const GridView& old_view, const GridView& new_view, const AxisPairing& rows, const AxisPairing& cols,
        WorkBudget& budget)
      : old_(old_view), new_(new_view), rows_(rows), cols_(cols), budget_(budget) {}

  std::vector<RectBlockMove> run(std::span<const RectBlockMove> candidates) {
    std::vector<RectBlockMove> out;
    std::vector<RectBlockMove> cells_left;
    for (const RectBlockMove& c : candidates) {
      // Looking a candidate up walks its rows on both sides: out of budget, no further one is taken.
      if (!budget_.spend(2 * std::uint64_t{c.src_row_count})) break;
      const std::optional<RectBlockMove> m = free(c) ? c : free_part(c);
      if (!m) {
        if (const std::optional<RectBlockMove> cell = cell_left_below_own_shift(c)) cells_left.push_back(*cell);
        continue;
      }
      take(*m);
      out.push_back(*m);
    }
    join_cells_left_in_a_row(cells_left, out);
    grow_over_lines_cut_elsewhere(out);
    join_pieces_of_one_shift(out);
    drop_rects_explaining_nothing(out, old_, new_, rows_, cols_, budget_);
    return out;
  }

 private:
  // Whether no cell of the rectangle belongs to one taken already, at either place.
  bool free(const RectBlockMove& m) const {
    return !taken_.holds(m.src_start_row, m.src_row_count, m.src_start_col, m.src_col_count) &&
           !covered_.holds(m.dst_start_row, m.src_row_count, m.dst_start_col, m.src_col_count);
  }

  // A rectangle grows over the line beside it that agrees cell for cell between its two places
  // when that saves telling cells there: the search stopped short of it as the pairings explained
  // its cells in place, but another rectangle cut the old cells the pairings put at its new cells
  // (left out, each would be told as an edit). Cutting its old cells must empty nothing: each goes
  // where another rectangle pastes, or where the new sheet holds nothing, or nowhere. At most
  // kMaxGrownLines lines a side, none holding a cell of a rectangle taken; each compared at a cost
  // of its cells.
  static constexpr std::uint32_t kMaxGrownLines = 2;
  void grow_over_lines_cut_elsewhere(std::vector<RectBlockMove>& out) {
    for (RectBlockMove& m : out)
      for (int side = 0; side < 4; ++side)
        for (std::uint32_t k = 0; k < kMaxGrownLines; ++k) {
          const std::optional<RectBlockMove> line = line_beside(m, side);
          if (!line || !saves_cells(*line)) break;
          take(*line);
          if (side < 2) {
            m.src_col_count += 1;
            if (side == 1) --m.src_start_col, --m.dst_start_col;
          } else {
            m.src_row_count += 1;
            if (side == 3) --m.src_start_row, --m.dst_start_row;
          }
          m.block_hash.reset();
        }
  }

  // The line next to m on one side (0 right, 1 left, 2 below, 3 above) as a rectangle of m's
  // shift; none past either sheet's edge.
  std::optional<RectBlockMove> line_beside(const RectBlockMove& m, int side) const {
    RectBlockMove line = m;
    line.block_hash.reset();
    if (side < 2) {
      if (side == 1 && (m.src_start_col == 0 || m.dst_start_col == 0)) return std::nullopt;
      line.src_start_col = side == 0 ? m.src_start_col + m.src_col_count : m.src_start_col - 1;
      line.dst_start_col = side == 0 ? m.dst_start_col + m.src_col_count : m.dst_start_col - 1;
      line.src_col_count = 1;
    } else {
      if (side == 3 && (m.src_start_row == 0 || m.dst_start_row == 0)) return std::nullopt;
      line.src_start_row = side == 2 ? m.src_start_row + m.src_row_count : m.src_start_row - 1;
      line.dst_start_row = side == 2 ? m.dst_start_row + m.src_row_count : m.dst_start_row - 1;
      line.src_row_count = 1;
    }
    if (std::uint64_t{line.src_start_row} + line.src_row_count > old_.grid->nrows ||
        std::uint64_t{line.src_start_col} + line.src_col_count > old_.grid->ncols ||
        std::uint64_t{line.dst_start_row} + line.src_row_count > new_.grid->nrows ||
        std::uint64_t{line.dst_start_col} + line.src_col_count > new_.grid->ncols)
      return std::nullopt;
    return line;
  }

  bool saves_cells(const RectBlockMove& line) {
    if (!budget_.spend(rect_block_move::area(line)) || !free(line)) return false;
    using rect_cells::filled;
    std::uint64_t saved = 0;
    for (std::uint32_t i = 0; i < line.src_row_count; ++i)
      for (std::uint32_t j = 0; j < line.src_col_count; ++j) {
        const std::uint32_t sr = line.src_start_row + i, sc = line.src_start_col + j;
        const std::uint32_t dr = line.dst_start_row + i, dc = line.dst_start_col + j;
        const Cell* from = old_.grid->get(sr, sc);
        const Cell* to = new_.grid->get(dr, dc);
        if (!cells_content_equal(from, to)) return false;
        if (!filled(to)) continue;
        const std::uint32_t pr = partner_of(rows_.new_to_old, dr), pc = partner_of(cols_.new_to_old, dc);
        if (pr != kUnpaired && pc != kUnpaired && taken_.holds(pr, 1, pc, 1)) ++saved;
        const std::uint32_t qr = partner_of(rows_.old_to_new, sr), qc = partner_of(cols_.old_to_new, sc);
        if (qr != kUnpaired && qc != kUnpaired && !covered_.holds(qr, 1, qc, 1) && filled(new_.grid->get(qr, qc)))
          return false;
      }
    return saved > 0;
  }

  // Rectangles of one shift that lie within a box agreeing between its two places but for a few
  // cells (cells typed into a block after it was shifted leave it in pieces) are that box, the
  // cells that differ edits within it: joined when that tells fewer operations, the box's cells
  // that differ against the pieces saved and the cells the pieces left out that differ from what
  // the pairing puts there. At most kMaxPieces pieces, in a box of at most twice their cells (and
  // no cell of a rectangle of another shift), compared at a cost of its cells.
  static constexpr std::size_t kMaxPieces = 8;
  void join_pieces_of_one_shift(std::vector<RectBlockMove>& out) {
    const auto shift = [](const RectBlockMove& m) {
      return std::pair(std::int64_t{m.dst_start_row} - m.src_start_row,
                       std::int64_t{m.dst_start_col} - m.src_start_col);
    };
    const auto order = [&](const RectBlockMove& m) { return std::tuple(shift(m), m.src_start_row, m.src_start_col); };
    std::sort(out.begin(), out.end(),
              [&](const RectBlockMove& a, const RectBlockMove& b) { return order(a) < order(b); });
    std::vector<RectBlockMove> joined;
    for (std::size_t g0 = 0; g0 < out.size();) {
      std::size_t g1 = g0 + 1;
      while (g1 < out.size() && shift(out[g1]) == shift(out[g0])) ++g1;
      const std::span<const RectBlockMove> pieces(out.data() + g0, g1 - g0);
      if (const std::optional<RectBlockMove> box = joined_box(pieces))
        joined.push_back(*box);
      else
        joined.insert(joined.end(), pieces.begin(), pieces.end());
      g0 = g1;
    }
    out = std::move(joined);
  }

  std::optional<RectBlockMove> joined_box(std::span<const RectBlockMove> pieces) {
    if (pieces.size() < 2 || pieces.size() > kMaxPieces) return std::nullopt;
    std::uint32_t r0 = UINT32_MAX, c0 = UINT32_MAX, r1 = 0, c1 = 0;
    std::uint64_t cells = 0;
    for (const RectBlockMove& m : pieces) {
      r0 = std::min(r0, m.src_start_row), c0 = std::min(c0, m.src_start_col);
      r1 = std::max(r1, m.src_start_row + m.src_row_count), c1 = std::max(c1, m.src_start_col + m.src_col_count);
      cells += std::uint64_t{m.src_row_count} * m.src_col_count;
    }
    const std::uint64_t area = std::uint64_t{r1 - r0} * (c1 - c0);
    if (area > 2 * cells || !budget_.spend(area)) return std::nullopt;
    const std::int64_t dr = std::int64_t{pieces[0].dst_start_row} - pieces[0].src_start_row;
    const std::int64_t dc = std::int64_t{pieces[0].dst_start_col} - pieces[0].src_start_col;
    if (r0 + dr < 0 || c0 + dc < 0 || r1 + dr > new_.grid->nrows || c1 + dc > new_.grid->ncols) return std::nullopt;
    const auto in_piece = [&](std::uint32_t r, std::uint32_t c) {
      return std::any_of(pieces.begin(), pieces.end(), [&](const RectBlockMove& m) {
        return r >= m.src_start_row && r - m.src_start_row < m.src_row_count && c >= m.src_start_col &&
               c - m.src_start_col < m.src_col_count;
      });
    };
    std::uint64_t differ = 0, told_before = 0;
    for (std::uint32_t r = r0; r < r1; ++r)
      for (std::uint32_t c = c0; c < c1; ++c) {
        if (in_piece(r, c)) continue;
        const std::uint64_t nr = static_cast<std::uint64_t>(r + dr), nc = static_cast<std::uint64_t>(c + dc);
        // A cell of another rectangle, at either place, keeps the pieces apart.
        if (taken_.holds(r, 1, c, 1) ||
            covered_.holds(static_cast<std::uint32_t>(nr), 1, static_cast<std::uint32_t>(nc), 1))
          return std::nullopt;
        const Cell* to = rect_cells::cell_at(new_, static_cast<std::int64_t>(nr), static_cast<std::int64_t>(nc));
        const Cell* from = rect_cells::cell_at(old_, r, c);
        differ += !cells_content_equal(from, to);
        // The box cuts the cell from where it stayed (a cell left beside the pieces' shift): put
        // back there by an edit, unless the box itself pastes over that place.
        differ += stayed_outside(from, r, c, r0 + dr, c0 + dc, r1 - r0, c1 - c0);
        told_before += !cells_content_equal(rect_cells::expected_cell(old_, rows_, cols_, nr, nc), to);
      }
    if (1 + differ >= pieces.size() + told_before) return std::nullopt;
    return RectBlockMove{
        r0,          r1 - r0, c0, c1 - c0, static_cast<std::uint32_t>(r0 + dr), static_cast<std::uint32_t>(c0 + dc),
        std::nullopt};
  }

  // Whether the filled old cell (r, c) stands unchanged where the pairings put it, outside the new
  // box of the given corner and size.
  bool stayed_outside(const Cell* from, std::uint32_t r, std::uint32_t c, std::int64_t top, std::int64_t left,
                      std::uint32_t h, std::uint32_t w) const {
    if (!rect_cells::filled(from) || r >= rows_.old_to_new.size() || c >= cols_.old_to_new.size()) return false;
    const std::uint32_t pr = rows_.old_to_new[r], pc = cols_.old_to_new[c];
    if (pr == kUnpaired || pc == kUnpaired) return false;
    if (pr >= top && pr < top + h && pc >= left && pc < left + w) return false;
    return cells_content_equal(from, rect_cells::cell_at(new_, pr, pc));
  }

  // The rectangle less the lines at its ends that hold a cell of one taken before (a run that
  // grew over the end of another, as across a row inserted between them), when what is left is
  // free and keeps most of the rectangle's lines (so that its weighed evidence still stands); or
  // less the columns at its ends that lie whole in a rectangle of the same shift taken before: a
  // cell typed into a shifted block after the move parts it into a wider and a longer piece, and
  // what the longer one leaves of the wider is a piece of the same block (joined below).
  std::optional<RectBlockMove> free_part(const RectBlockMove& whole) const {
    const auto row_taken = [&](const RectBlockMove& m, std::uint32_t i) {
      return taken_.holds(m.src_start_row + i, 1, m.src_start_col, m.src_col_count) ||
             covered_.holds(m.dst_start_row + i, 1, m.dst_start_col, m.src_col_count);
    };
    const auto col_taken = [&](const RectBlockMove& m, std::uint32_t j) {
      return taken_.holds(m.src_start_row, m.src_row_count, m.src_start_col + j, 1) ||
             covered_.holds(m.dst_start_row, m.src_row_count, m.dst_start_col + j, 1);
    };
    const auto trim_cols = [&](RectBlockMove& m) {
      while (m.src_col_count > 0 && col_taken(m, 0)) ++m.src_start_col, ++m.dst_start_col, --m.src_col_count;
      while (m.src_col_count > 0 && col_taken(m, m.src_col_count - 1)) --m.src_col_count;
    };
    const auto usable = [&](const RectBlockMove& m) {
      return std::uint64_t{m.src_row_count} * m.src_col_count >= 2 && free(m);
    };
    const std::uint32_t h = whole.src_row_count, w = whole.src_col_count;
    RectBlockMove m = whole;
    while (m.src_row_count > 0 && row_taken(m, 0)) ++m.src_start_row, ++m.dst_start_row, --m.src_row_count;
    while (m.src_row_count > 0 && row_taken(m, m.src_row_count - 1)) --m.src_row_count;
    trim_cols(m);
    if (usable(m) && 2 * m.src_col_count >= w &&
        (2 * m.src_row_count >= h || (rows_given_up_to_own_shift(whole, m) && holds_values_apart(m))))
      return m;
    // Fewer rows than this in the piece left say little: a few common values beside a block of
    // their shift match it by chance.
    constexpr std::uint32_t kPieceRows = 8;
    RectBlockMove narrower = whole;
    trim_cols(narrower);
    if (narrower.src_col_count < w && h >= kPieceRows && usable(narrower) &&
        given_up_to_own_shift(whole, narrower.src_start_col, narrower.src_col_count))
      return narrower;
    // Less the columns at its ends that one of its own shift holds from its first row on, then
    // the lines at its ends others hold: cells shifted in two columns from one row, then in one
    // of them and the columns beside it further below, leave the first shift's other column one
    // long piece and this one's rows below the second shift taken by it. (Held from another row,
    // the columns left are cells that matched beside the block by chance.)
    RectBlockMove own = whole;
    while (own.src_col_count > 0 && held_by_own_shift(whole, own.src_start_col, true))
      ++own.src_start_col, ++own.dst_start_col, --own.src_col_count;
    while (own.src_col_count > 0 && held_by_own_shift(whole, own.src_start_col + own.src_col_count - 1, true))
      --own.src_col_count;
    if (own.src_col_count == w) return std::nullopt;
    while (own.src_row_count > 0 && row_taken(own, 0)) ++own.src_start_row, ++own.dst_start_row, --own.src_row_count;
    while (own.src_row_count > 0 && row_taken(own, own.src_row_count - 1)) --own.src_row_count;
    if (usable(own) && 2 * own.src_row_count >= h) return own;
    return std::nullopt;
  }

  // The one cell a column of a rectangle keeps past the rows a rectangle of its shift holds: the
  // end row of a shifted block, some of its cells pasted over by another block, leaves its other
  // columns as such cells, each too small to tell a move but together the rest of that row at the
  // block's shift.
  std::optional<RectBlockMove> cell_left_below_own_shift(const RectBlockMove& whole) const {
    if (whole.src_col_count != 1 || whole.src_row_count < 2 || !budget_.spend(whole.src_row_count)) return std::nullopt;
    RectBlockMove m = whole;
    const auto row_taken = [&](std::uint32_t i) {
      return taken_.holds(m.src_start_row + i, 1, m.src_start_col, 1) ||
             covered_.holds(m.dst_start_row + i, 1, m.dst_start_col, 1);
    };
    while (m.src_row_count > 0 && row_taken(0)) ++m.src_start_row, ++m.dst_start_row, --m.src_row_count;
    while (m.src_row_count > 0 && row_taken(m.src_row_count - 1)) --m.src_row_count;
    if (m.src_row_count != 1 || !free(m) || !rows_given_up_to_own_shift(whole, m)) return std::nullopt;
    return m;
  }

  // Cells left beside a block of their shift that stand in one row are the rest of that row
  // when, joined as one piece, the cells between them that differ are fewer than what they save
  // (joined_box's test); the piece is taken when still free.
  void join_cells_left_in_a_row(std::vector<RectBlockMove>& cells, std::vector<RectBlockMove>& out) {
    const auto order = [](const RectBlockMove& m) {
      return std::tuple(std::int64_t{m.dst_start_row} - m.src_start_row,
                        std::int64_t{m.dst_start_col} - m.src_start_col, m.src_start_row, m.src_start_col);
    };
    std::sort(cells.begin(), cells.end(),
              [&](const RectBlockMove& a, const RectBlockMove& b) { return order(a) < order(b); });
    for (std::size_t g0 = 0; g0 < cells.size();) {
      const auto [dr, dc, row, col] = order(cells[g0]);
      std::size_t g1 = g0 + 1;
      while (g1 < cells.size() && std::get<0>(order(cells[g1])) == dr && std::get<1>(order(cells[g1])) == dc &&
             cells[g1].src_start_row == row)
        ++g1;
      const std::span<const RectBlockMove> pieces(cells.data() + g0, g1 - g0);
      g0 = g1;
      if (!std::all_of(pieces.begin(), pieces.end(), [&](const RectBlockMove& m) { return free(m); })) continue;
      const std::optional<RectBlockMove> box = joined_box(pieces);
      if (!box || !free(*box)) continue;
      take(*box);
      out.push_back(*box);
    }
  }

  // Whether the columns of `whole` outside [first, first + count) lie, over all its rows, in
  // rectangles taken before at the same shift.
  bool given_up_to_own_shift(const RectBlockMove& whole, std::uint32_t first, std::uint32_t count) const {
    for (std::uint32_t c = whole.src_start_col; c < whole.src_start_col + whole.src_col_count; ++c)
      if ((c < first || c >= first + count) && !held_by_own_shift(whole, c)) return false;
    return true;
  }

  // Whether old column c lies, over all the rows of `whole`, in a rectangle taken before at its
  // shift (with `from_top`, one starting at its first row). Looks at the first kSameShiftLooks of
  // them only: pieces of one block are few.
  bool held_by_own_shift(const RectBlockMove& whole, std::uint32_t c, bool from_top = false) const {
    constexpr std::size_t kSameShiftLooks = 8;
    const auto it = taken_by_shift_.find(shift_key(whole));
    if (it == taken_by_shift_.end()) return false;
    const std::size_t looks = std::min(it->second.size(), kSameShiftLooks);
    return std::any_of(
        it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(looks), [&](const RectBlockMove& t) {
          return (from_top ? t.src_start_row == whole.src_start_row : t.src_start_row <= whole.src_start_row) &&
                 t.src_start_row + t.src_row_count >= whole.src_start_row + whole.src_row_count &&
                 c >= t.src_start_col && c - t.src_start_col < t.src_col_count;
        });
  }

  // Whether the rows of `whole` outside those of `part` lie, over part's columns, in rectangles
  // taken before at the same shift: a block whose lower rows were shifted narrower (cells of its
  // first columns replaced) grows over the wider rows above, and what it leaves to them is the
  // same block, so the few rows kept still carry its evidence. Looks at the first kSameShiftLooks
  // of them only; the rows given up are charged to the budget.
  bool rows_given_up_to_own_shift(const RectBlockMove& whole, const RectBlockMove& part) const {
    constexpr std::size_t kSameShiftLooks = 8;
    const auto it = taken_by_shift_.find(shift_key(whole));
    if (it == taken_by_shift_.end() || !budget_.spend(whole.src_row_count - part.src_row_count)) return false;
    const std::size_t looks = std::min(it->second.size(), kSameShiftLooks);
    const auto held = [&](std::uint32_t r) {
      return std::any_of(it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(looks),
                         [&](const RectBlockMove& t) {
                           return r >= t.src_start_row && r - t.src_start_row < t.src_row_count &&
                                  t.src_start_col <= part.src_start_col &&
                                  t.src_start_col + t.src_col_count >= part.src_start_col + part.src_col_count;
                         });
    };
    for (std::uint32_t r = whole.src_start_row; r < part.src_start_row; ++r)
      if (!held(r)) return false;
    for (std::uint32_t r = part.src_start_row + part.src_row_count; r < whole.src_start_row + whole.src_row_count; ++r)
      if (!held(r)) return false;
    return true;
  }

  // Whether the rectangle's old cells hold kPieceValues values or more: one or two values (a flag,
  // a category) beside a block match it at its shift by chance. Stops at the last one needed; the
  // cells read are charged to the budget.
  bool holds_values_apart(const RectBlockMove& m) const {
    constexpr std::size_t kPieceValues = 3;
    std::array<const Cell*, kPieceValues> seen{};
    std::size_t found = 0;
    for (std::uint32_t i = 0; i < m.src_row_count; ++i)
      for (std::uint32_t j = 0; j < m.src_col_count; ++j) {
        if (!budget_.spend(1)) return false;
        const Cell* c = rect_cells::cell_at(old_, std::int64_t{m.src_start_row} + i, std::int64_t{m.src_start_col} + j);
        if (!rect_cells::filled(c) || std::any_of(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(found),
                                                  [&](const Cell* s) { return cells_content_equal(s, c); }))
          continue;
        seen[found++] = c;
        if (found == kPieceValues) return true;
      }
    return false;
  }

  static u128 shift_key(const RectBlockMove& m) {
    const std::int64_t dr = std::int64_t{m.dst_start_row} - m.src_start_row;
    const std::int64_t dc = std::int64_t{m.dst_start_col} - m.src_start_col;
    return u128{static_cast<std::uint64_t>(dr)} << 64 | static_cast<std::uint64_t>(dc);
  }

  void take(const RectBlockMove& m) {
    taken_.add(m.src_start_row, m.src_row_count, m.src_start_col, m.src_col_count);
    covered_.add(m.dst_start_row, m.src_row_count, m.dst_start_col, m.src_col_count);
    taken_by_shift_[shift_key(m)].push_back(m);
  }

  // The rectangles taken on one side, by bands of kBandRows rows. A band lists the rectangles
  // meeting it while they are few (a block of 100,000 rows moved whole is one entry a band, and a
  // sheet of small rectangles keeps no list per row); once it holds more than kDenseBand, each of
  // its rows keeps its column ranges [first, end) in order, so that a look-up is a binary search a
  // row however many narrow rectangles stand side by side on the same rows.
  class RowRanges {
   public:
    bool holds(std::uint32_t r0, std::uint32_t h, std::uint32_t c0, std::uint32_t w) const {
      if (h == 0) return false;
      const std::uint64_t r1 = std::uint64_t{r0} + h, c1 = std::uint64_t{c0} + w;
      for (std::uint64_t b = r0 / kBandRows; b <= (r1 - 1) / kBandRows && b < bands_.size(); ++b) {
        const Band& band = bands_[b];
        if (!band.dense) {
          for (const std::uint32_t k : band.rects) {
            const Rect& x = rects_[k];
            if (x.r0 < r1 && x.r1 > r0 && x.c0 < c1 && x.c1 > c0) return true;
          }
          continue;
        }
        const std::uint64_t first = std::max<std::uint64_t>(r0, b * kBandRows);
        const std::uint64_t last = std::min<std::uint64_t>(r1, (b + 1) * kBandRows);
        for (std::uint64_t r = first; r < last; ++r) {
          const std::vector<Range>& row = band.rows[r - b * kBandRows];
          // The last range starting before c1 is the only one that may reach past c0.
          const auto after =
              std::lower_bound(row.begin(), row.end(), c1, [](const Range& x, std::uint64_t c) { return x.first < c; });
          if (after != row.begin() && std::prev(after)->second > c0) return true;
        }
      }
      return false;
    }
    void add(std::uint32_t r0, std::uint32_t h, std::uint32_t c0, std::uint32_t w) {
      if (h == 0) return;
      const std::uint32_t k = static_cast<std::uint32_t>(rects_.size());
      rects_.push_back({r0, std::uint64_t{r0} + h, c0, std::uint64_t{c0} + w});
      const std::uint64_t last = (rects_.back().r1 - 1) / kBandRows;
      if (bands_.size() <= last) bands_.resize(last + 1);
      for (std::uint64_t b = r0 / kBandRows; b <= last; ++b) {
        Band& band = bands_[b];
        if (band.dense) {
          add_rows(band, b, rects_[k]);
          continue;
        }
        band.rects.push_back(k);
        if (band.rects.size() <= kDenseBand) continue;
        band.dense = true;
        band.rows.resize(kBandRows);
        for (const std::uint32_t j : band.rects) add_rows(band, b, rects_[j]);
        std::vector<std::uint32_t>().swap(band.rects);
      }
    }

   private:
    static constexpr std::uint64_t kBandRows = 64;
    static constexpr std::size_t kDenseBand = 32;
    using Range = std::pair<std::uint64_t, std::uint64_t>;
    struct Rect {
      std::uint64_t r0, r1, c0, c1;
    };
    struct Band {
      bool dense = false;
      std::vector<std::uint32_t> rects;       // while not dense
      std::vector<std::vector<Range>> rows;  // once dense: per row of the band
    };
    static void add_rows(Band& band, std::uint64_t b, const Rect& x) {
      const std::uint64_t first = std::max(x.r0, b * kBandRows), last = std::min(x.r1, (b + 1) * kBandRows);
      for (std::uint64_t r = first; r < last; ++r) {
        std::vector<Range>& row = band.rows[r - b * kBandRows];
        const Range range{x.c0, x.c1};
        row.insert(std::lower_bound(row.begin(), row.end(), range), range);
      }
    }
    std::vector<Rect> rects_;
    std::vector<Band> bands_;
  };

  const GridView& old_;
  const GridView& new_;
  const AxisPairing& rows_;
  const AxisPairing& cols_;
  WorkBudget& budget_;
  // Found rectangles by their shift.
  std::unordered_map<u128, std::vector<RectBlockMove>, SignatureHash> taken_by_shift_;
  RowRanges taken_;    // old cells of found rectangles
  RowRanges covered_;  // new cells of found rectangles
};

}  // namespace

bool drop_rects_explaining_nothing(std::vector<RectBlockMove>& rects, const GridView& old_view,
                                   const GridView& new_view, const AxisPairing& rows, const AxisPairing& cols,
                                   WorkBudget& work) {
  // Whether every cell where m went equals what the pairings put there; with the box of the old
  // cells those are (rows r0..r1, columns c0..c1), empty when no cell has a partner.
  struct Box {
    std::uint32_t r0 = UINT32_MAX, r1 = 0, c0 = UINT32_MAX, c1 = 0;
  };
  const auto in_place = [&](const RectBlockMove& m, Box& box) {
    for (std::uint32_t i = 0; i < m.src_row_count; ++i) {
      if (!work.spend(m.src_col_count)) return false;
      const std::uint32_t pr = partner_of(rows.new_to_old, std::uint64_t{m.dst_start_row} + i);
      for (std::uint32_t j = 0; j < m.src_col_count; ++j) {
        const std::uint32_t pc = partner_of(cols.new_to_old, std::uint64_t{m.dst_start_col} + j);
        const Cell* is =
            rect_cells::cell_at(new_view, std::int64_t{m.dst_start_row} + i, std::int64_t{m.dst_start_col} + j);
        if (!cells_content_equal(rect_cells::expected_cell(old_view, rows, cols, std::uint64_t{m.dst_start_row} + i,
                                                           std::uint64_t{m.dst_start_col} + j),
                                 is))
          return false;
        if (pr == kUnpaired || pc == kUnpaired) continue;
        box.r0 = std::min(box.r0, pr), box.r1 = std::max(box.r1, pr);
        box.c0 = std::min(box.c0, pc), box.c1 = std::max(box.c1, pc);
      }
    }
    return true;
  };
  const auto cuts_into = [](const RectBlockMove& o, const Box& b) {
    return b.r0 <= b.r1 && o.src_start_row <= b.r1 && b.r0 < std::uint64_t{o.src_start_row} + o.src_row_count &&
           o.src_start_col <= b.c1 && b.c0 < std::uint64_t{o.src_start_col} + o.src_col_count;
  };
  // The rectangles in place go together (of a run of equal values matched a line off, each cuts
  // what the next would put back, and none is needed once all go); one that a rectangle staying
  // cuts into stays, which may keep others in turn. A few rounds; past them the rest stay.
  constexpr int kRounds = 4;
  std::vector<char> drop(rects.size(), 0);
  std::vector<Box> boxes(rects.size());
  for (std::size_t k = 0; k < rects.size(); ++k) drop[k] = in_place(rects[k], boxes[k]);
  for (int round = 0;; ++round) {
    bool kept_more = false;
    for (std::size_t k = 0; k < rects.size(); ++k) {
      if (!drop[k]) continue;
      if (round == kRounds || !work.spend(rects.size())) {
        drop[k] = 0;
        continue;
      }
      for (std::size_t o = 0; o < rects.size() && drop[k]; ++o)
        if (!drop[o] && cuts_into(rects[o], boxes[k])) drop[k] = 0, kept_more = true;
    }
    if (!kept_more || round == kRounds) break;
  }
  std::size_t kept = 0;
  for (std::size_t k = 0; k < rects.size(); ++k)
    if (!drop[k]) rects[kept++] = rects[k];
  const bool dropped = kept < rects.size();
  rects.resize(kept);
  return dropped;
}

bool moves_on_paired_lines(const RectBlockMove& m, const GridView& old_view, const GridView& new_view,
                           const AxisPairing& rows, const AxisPairing& cols, WorkBudget& work) {
  // Each place's cells against those the pairings put in their stead: the old cells it took
  // against their partners, the new cells it put against theirs.
  const auto stands = [&](bool old_side, std::int64_t r, std::int64_t c) {
    const std::vector<std::uint32_t>& row_to = old_side ? rows.old_to_new : rows.new_to_old;
    const std::vector<std::uint32_t>& col_to = old_side ? cols.old_to_new : cols.new_to_old;
    const std::uint32_t pr = partner_of(row_to, static_cast<std::uint64_t>(r));
    const std::uint32_t pc = partner_of(col_to, static_cast<std::uint64_t>(c));
    if (pr == kUnpaired || pc == kUnpaired) return true;
    const GridView& here = old_side ? old_view : new_view;
    const GridView& there = old_side ? new_view : old_view;
    return cells_content_equal(rect_cells::cell_at(here, r, c), rect_cells::cell_at(there, pr, pc));
  };
  for (std::uint32_t i = 0; i < m.src_row_count; ++i) {
    if (!work.spend(2 * std::uint64_t{m.src_col_count})) return true;
    for (std::uint32_t j = 0; j < m.src_col_count; ++j)
      if (!stands(true, std::int64_t{m.src_start_row} + i, std::int64_t{m.src_start_col} + j) ||
          !stands(false, std::int64_t{m.dst_start_row} + i, std::int64_t{m.dst_start_col} + j))
        return true;
  }
  return false;
}

std::vector<RectBlockMove> take_rects(std::span<const RectBlockMove> candidates, const GridView& old_view,
                                      const GridView& new_view, const AxisPairing& rows, const AxisPairing& cols,
                                      WorkBudget& work) {
  return Taker(old_view, new_view, rows, cols, work).run(candidates);
}

bool widen_over_riding_formulas(std::vector<RectBlockMove>& rects, const GridView& old_view,
                                const GridView& new_view, WorkBudget& work) {
  const Grid& old_grid = *old_view.grid;
  const Grid& new_grid = *new_view.grid;
  // Whether the column `dc` columns right of the rectangle's first (left when negative) rides
  // along: inside both sheets, in no other rectangle, its cells agree, one a formula at least.
  const auto rides = [&](std::size_t k, std::int64_t dc) {
    const RectBlockMove& m = rects[k];
    const std::int64_t sc = std::int64_t{m.src_start_col} + dc, nc = std::int64_t{m.dst_start_col} + dc;
    if (sc < 0 || nc < 0 || sc >= old_grid.ncols || nc >= new_grid.ncols) return false;
    if (std::uint64_t{m.src_start_row} + m.src_row_count > old_grid.nrows ||
        std::uint64_t{m.dst_start_row} + m.src_row_count > new_grid.nrows)
      return false;
    if (!work.spend(m.src_row_count + 1)) return false;
    bool formula = false;
    for (std::uint32_t i = 0; i < m.src_row_count; ++i) {
      const Cell* a = old_grid.get(m.src_start_row + i, static_cast<std::uint32_t>(sc));
      const Cell* b = new_grid.get(m.dst_start_row + i, static_cast<std::uint32_t>(nc));
      if (!cells_content_equal(a, b)) return false;
      formula = formula || (b != nullptr && b->has_formula());
    }
    if (!formula) return false;
    // A column another rectangle holds at either place is that one's.
    if (!work.spend(rects.size())) return false;
    for (std::size_t j = 0; j < rects.size(); ++j) {
      const RectBlockMove& o = rects[j];
      if (j == k) continue;
      const auto covers = [&](std::uint32_t row0, std::uint32_t col0, std::int64_t col, std::uint32_t top) {
        return col >= col0 && col < std::int64_t{col0} + o.src_col_count && top < std::uint64_t{row0} + o.src_row_count &&
               row0 < std::uint64_t{top} + m.src_row_count;
      };
      if (covers(o.src_start_row, o.src_start_col, sc, m.src_start_row) ||
          covers(o.dst_start_row, o.dst_start_col, nc, m.dst_start_row))
        return false;
    }
    return true;
  };
  bool grew = false;
  for (std::size_t k = 0; k < rects.size(); ++k) {
    while (rides(k, rects[k].src_col_count)) {
      ++rects[k].src_col_count;
      grew = true;
    }
    while (rides(k, -1)) {
      --rects[k].src_start_col;
      --rects[k].dst_start_col;
      ++rects[k].src_col_count;
      grew = true;
    }
  }
  return grew;
}

}  // namespace quorvane::engine::rect_taking
