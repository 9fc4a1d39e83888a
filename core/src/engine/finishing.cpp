#include "core/src/engine/finishing.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/src/engine/extent.hpp"
#include "core/src/engine/moved_block_readings.hpp"
#include "core/src/engine/rect_taking.hpp"

namespace quorvane::engine::finishing {

namespace {

// Whether the old cell (orow, ocol) went to new (nrow, ncol): it holds something, stands there,
// and is not what the pairings put there; nor a value repeated right above or below it, which a
// shift a row further would take there as well.
bool cell_moved(const SheetStructure& s, const GridView& old_view, const GridView& new_view, std::uint32_t orow,
                std::uint32_t ocol, std::uint32_t nrow, std::uint32_t ncol) {
  const Cell* from = old_view.grid->get(orow, ocol);
  const Cell* to = new_view.grid->get(nrow, ncol);
  if (from == nullptr || from->is_empty() || to == nullptr || !(*from == *to)) return false;
  for (const Cell* next : {orow > 0 ? old_view.grid->get(orow - 1, ocol) : nullptr, old_view.grid->get(orow + 1, ocol)})
    if (next != nullptr && *next == *from) return false;
  const std::uint32_t pr = nrow < s.rows.new_to_old.size() ? s.rows.new_to_old[nrow] : axis_pairing::kUnpaired;
  const std::uint32_t pc = ncol < s.cols.new_to_old.size() ? s.cols.new_to_old[ncol] : axis_pairing::kUnpaired;
  const Cell* paired =
      pr == axis_pairing::kUnpaired || pc == axis_pairing::kUnpaired ? nullptr : old_view.grid->get(pr, pc);
  return paired == nullptr || !(*paired == *to);
}

// A rectangle pasted into rows (columns) added whole explains nothing there: the added line brings
// its cells, and a match of a few cells there is chance. Nor does one cut from a line removed
// whole, which takes its cells away itself. Such lines are cut out of the rectangles, which keep
// the rest where it holds two cells or more, or one cell that moved: cells shifted down across a
// row inserted among them are the rectangle above that row, and the cell pushed past the new row
// (with `any_unpaired`, every rectangle that touches an unpaired line, extent or not, goes whole).
// One that loses a column added at its end gains the empty columns past it that paste over what
// it cut there. True when any rectangle changed.
// A rectangle pasted into a column added whole at its end (cells shifted left into the place of
// a column inserted beside them) loses that column, which brings its own cells; but the cells it
// cut there still left the place the pairing puts them. The shift's columns past it, empty on both
// sides over the rectangle's rows, paste over that place: the piece of them that reaches it, at
// most kMaxEmptyColumns columns, none when a cell there is not empty or lies in another rectangle.
// Costs the cells compared, charged to `cells`.
std::optional<RectBlockMove> empties_past_added_column(const SheetStructure& s, const RectBlockMove& r,
                                                       const std::vector<char>& kept_cols, const GridView& old_view,
                                                       const GridView& new_view, WorkBudget& cells) {
  constexpr std::uint32_t kMaxEmptyColumns = 8;
  const std::uint32_t w = r.src_col_count;
  std::uint32_t a = w;
  while (a > 0 && !kept_cols[a - 1]) --a;
  if (a == 0 || a == w) return std::nullopt;
  std::uint64_t reach = 0;  // past the last new column the cut columns' cells are paired with
  for (std::uint32_t k = a; k < w; ++k) {
    const std::uint32_t oc = r.src_start_col + k, nc = r.dst_start_col + k;
    if (oc >= s.cols.old_to_new.size() || nc >= s.cols.new_to_old.size() ||
        s.cols.new_to_old[nc] != axis_pairing::kUnpaired || s.cols.old_to_new[oc] == axis_pairing::kUnpaired)
      return std::nullopt;
    reach = std::max<std::uint64_t>(reach, std::uint64_t{s.cols.old_to_new[oc]} + 1);
  }
  const std::uint64_t first = std::uint64_t{r.dst_start_col} + w;
  if (reach <= first || reach - first > kMaxEmptyColumns ||
      !cells.spend((reach - first) * r.src_row_count + s.rects.size()))
    return std::nullopt;
  const auto empty = [](const Cell* c) { return c == nullptr || c->is_empty(); };
  RectBlockMove piece = r;
  piece.src_start_col = r.src_start_col + w, piece.dst_start_col = static_cast<std::uint32_t>(first);
  piece.src_col_count = static_cast<std::uint32_t>(reach - first);
  for (std::uint32_t j = 0; j < piece.src_col_count; ++j) {
    const std::uint32_t oc = piece.src_start_col + j, nc = piece.dst_start_col + j;
    if (oc >= s.cols.old_to_new.size() || nc >= s.cols.new_to_old.size() ||
        s.cols.old_to_new[oc] == axis_pairing::kUnpaired || s.cols.new_to_old[nc] == axis_pairing::kUnpaired)
      return std::nullopt;
    for (std::uint32_t i = 0; i < r.src_row_count; ++i)
      if (!empty(old_view.grid->get(r.src_start_row + i, oc)) || !empty(new_view.grid->get(r.dst_start_row + i, nc)))
        return std::nullopt;
  }
  const auto overlaps = [](std::uint32_t r0, std::uint32_t c0, const RectBlockMove& p, std::uint32_t q0,
                           std::uint32_t d0, const RectBlockMove& q) {
    return r0 < q0 + q.src_row_count && q0 < r0 + p.src_row_count && c0 < d0 + q.src_col_count &&
           d0 < c0 + p.src_col_count;
  };
  for (const RectBlockMove& q : s.rects)
    if (overlaps(piece.src_start_row, piece.src_start_col, piece, q.src_start_row, q.src_start_col, q) ||
        overlaps(piece.dst_start_row, piece.dst_start_col, piece, q.dst_start_row, q.dst_start_col, q))
      return std::nullopt;
  piece.block_hash.reset();
  return piece;
}

bool clip_rects_to_paired_lines(SheetStructure& s, const GridView& old_view, const GridView& new_view,
                                bool any_unpaired, WorkBudget& work) {
  const auto unpaired = [&](const AxisPairing& p, bool old_side, std::uint64_t i) {
    const std::vector<std::uint32_t>& partner = old_side ? p.old_to_new : p.new_to_old;
    return i < partner.size() && partner[i] == axis_pairing::kUnpaired &&
           (any_unpaired || !axis_pairing::in_extent(p, static_cast<std::uint32_t>(i), old_side));
  };
  // Per line of the rectangle along one axis, whether it is paired on both sides.
  const auto kept_lines = [&](const AxisPairing& p, std::uint32_t src, std::uint32_t dst, std::uint32_t count) {
    std::vector<char> kept(count, 1);
    for (std::uint32_t k = 0; k < count; ++k)
      kept[k] = !unpaired(p, true, std::uint64_t{src} + k) && !unpaired(p, false, std::uint64_t{dst} + k);
    return kept;
  };
  // The runs [first, end) of kept lines.
  const auto runs_of = [](const std::vector<char>& kept) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    for (std::uint32_t k = 0; k < kept.size();) {
      if (!kept[k]) {
        ++k;
        continue;
      }
      std::uint32_t e = k;
      while (e < kept.size() && kept[e]) ++e;
      runs.emplace_back(k, e);
      k = e;
    }
    return runs;
  };
  bool changed = false;
  std::vector<RectBlockMove> out;
  for (const RectBlockMove& r : s.rects) {
    const std::vector<char> rows = kept_lines(s.rows, r.src_start_row, r.dst_start_row, r.src_row_count);
    const std::vector<char> cols = kept_lines(s.cols, r.src_start_col, r.dst_start_col, r.src_col_count);
    const bool whole = std::all_of(rows.begin(), rows.end(), [](char k) { return k; }) &&
                       std::all_of(cols.begin(), cols.end(), [](char k) { return k; });
    if (whole) {
      out.push_back(r);
      continue;
    }
    changed = true;
    if (any_unpaired) continue;
    if (std::all_of(rows.begin(), rows.end(), [](char k) { return k; }))
      if (std::optional<RectBlockMove> empties = empties_past_added_column(s, r, cols, old_view, new_view, work))
        out.push_back(*empties);
    for (const auto& [r0, r1] : runs_of(rows))
      for (const auto& [c0, c1] : runs_of(cols)) {
        if (std::uint64_t{r1 - r0} * (c1 - c0) < 2 &&
            !cell_moved(s, old_view, new_view, r.src_start_row + r0, r.src_start_col + c0, r.dst_start_row + r0,
                        r.dst_start_col + c0))
          continue;
        RectBlockMove piece = r;
        piece.src_start_row += r0, piece.dst_start_row += r0, piece.src_row_count = r1 - r0;
        piece.src_start_col += c0, piece.dst_start_col += c0, piece.src_col_count = c1 - c0;
        out.push_back(piece);
      }
  }
  s.rects = std::move(out);
  return changed;
}

// The extent of both sides, with the rectangles that stay: which lines are extent depends on the
// rectangles (cells they put there or took away), and what stays of the rectangles on the lines
// added or removed whole. Marked again while rectangles change, a few rounds at most; then every
// rectangle touching an unpaired line goes, which no extent then depends on.
void settle_extent(SheetStructure& s, const GridView& old_view, const GridView& new_view, WorkBudget& cells) {
  constexpr int kRounds = 3;
  for (int round = 0;; ++round) {
    axis_pairing::clear_extent(s.rows);
    axis_pairing::clear_extent(s.cols);
    extent::mark_extent(s.rows, s.cols, s.rects, new_view, false, cells);
    extent::mark_extent(s.rows, s.cols, s.rects, old_view, true, cells);
    if (!clip_rects_to_paired_lines(s, old_view, new_view, round == kRounds, cells)) return;
  }
}

// A block of rows (columns) is a move only where it changed its order against the lines paired
// around it (moved ones too: of two blocks swapped, neither is in order); one that crosses no
// other pair is plain pairs.
void drop_moves_in_order(AxisPairing& p) {
  if (p.moves.empty()) return;
  const std::size_t n = p.old_to_new.size();
  // The highest partner of the pairs before each old index, the lowest after it.
  constexpr std::int64_t kNoPartner = std::int64_t{1} << 40;
  std::vector<std::int64_t> max_before(n + 1, -1), min_after(n + 1, kNoPartner);
  for (std::size_t i = 0; i < n; ++i) {
    const bool paired = p.old_to_new[i] != axis_pairing::kUnpaired;
    max_before[i + 1] = std::max(max_before[i], paired ? std::int64_t{p.old_to_new[i]} : -1);
  }
  for (std::size_t i = n; i-- > 0;) {
    const bool paired = p.old_to_new[i] != axis_pairing::kUnpaired;
    min_after[i] = std::min(min_after[i + 1], paired ? std::int64_t{p.old_to_new[i]} : kNoPartner);
  }
  std::erase_if(p.moves, [&](const alignment::BlockMove& m) {
    return max_before[m.src_start] < m.dst_start &&
           min_after[m.src_start + m.len] > std::int64_t{m.dst_start} + m.len - 1;
  });
}

// No move lands on its own place: a block of rows or columns that kept its order stays paired in
// place, and a rectangle whose rows and columns the pairings already put where it went is no move
// (what changed in it shows cell by cell). A rectangle that stayed where it stood while the rows
// around it shifted (cells shifted back after a row above them was deleted) did move against
// them, and stays.
void drop_moves_onto_themselves(SheetStructure& s) {
  drop_moves_in_order(s.rows);
  drop_moves_in_order(s.cols);
  const auto in_place = [](const AxisPairing& p, std::uint32_t src, std::uint32_t dst, std::uint32_t count) {
    for (std::uint32_t k = 0; k < count; ++k)
      if (src + k >= p.old_to_new.size() || p.old_to_new[src + k] != dst + k) return false;
    return true;
  };
  std::erase_if(s.rects, [&](const RectBlockMove& r) {
    return in_place(s.rows, r.src_start_row, r.dst_start_row, r.src_row_count) &&
           in_place(s.cols, r.src_start_col, r.dst_start_col, r.src_col_count);
  });
}

// Lines blank on both sides told added and removed say only that the lines around them moved: a
// block moved with blank lines at its ends or next to them grows over those both sides hold blank
// there, and blank lines left in one gap pair in order. A line whose cells all lie in lines of the
// other axis added or removed is blank to its partner (those lines bring or take their cells), and
// pairs with a blank one. Each pair drops two operations and tells no cell more. Walks the lines,
// the moves and the cells of paired lines, charged to `work`.
void pair_blank_lines(AxisPairing& p, const AxisPairing& other, const GridView& old_view, const GridView& new_view,
                      bool rows, WorkBudget& work) {
  const std::size_t n = p.old_to_new.size(), m = p.new_to_old.size();
  if (!work.spend(2 * (n + m) + p.moves.size() + 2)) return;
  const auto blank = [&](const GridView& view, std::uint64_t i) { return view.blank_line(i, rows); };
  const auto any_blank_told = [&](const std::vector<std::uint32_t>& partner, const GridView& view) {
    for (std::size_t i = 0; i < partner.size(); ++i)
      if (partner[i] == axis_pairing::kUnpaired && blank(view, i)) return true;
    return false;
  };
  if (!any_blank_told(p.old_to_new, old_view) && !any_blank_told(p.new_to_old, new_view)) return;
  // Per line of one side, whether it holds a cell in a line of the other axis paired.
  const auto holding = [&](const GridView& view, bool old_side) -> std::optional<std::vector<char>> {
    const std::vector<std::uint32_t>& across = old_side ? other.old_to_new : other.new_to_old;
    std::vector<char> holds(old_side ? n : m, 0);
    for (std::uint32_t r = 0; r < view.rows.size(); ++r) {
      if (!rows && (r >= across.size() || across[r] == axis_pairing::kUnpaired)) continue;
      const RowView row = view.rows[r];
      if (!work.spend(row.size() + 1)) return std::nullopt;
      for (std::size_t k = 0; k < row.size(); ++k) {
        const std::uint32_t c = row[k].col;
        if (row[k].cell == nullptr || row[k].cell->is_empty()) continue;
        if (rows ? c < across.size() && across[c] != axis_pairing::kUnpaired : true) {
          const std::uint32_t line = rows ? r : c;
          if (line < holds.size()) holds[line] = 1;
        }
      }
    }
    return holds;
  };
  const std::optional<std::vector<char>> old_holds = holding(old_view, true), new_holds = holding(new_view, false);
  if (!old_holds || !new_holds) return;
  const auto alike = [&](std::uint32_t o, std::uint32_t j) {
    return !(*old_holds)[o] && !(*new_holds)[j] && (blank(old_view, o) || blank(new_view, j));
  };
  // Each line joins at most one block, so the growing walks at most the lines.
  axis_pairing::grow_moves_over_free_ends(p, alike, false, [](std::uint64_t) { return true; });
  std::vector<char> old_moved = axis_pairing::moved_mask(p.moves, n, true);
  std::vector<char> new_moved = axis_pairing::moved_mask(p.moves, m, false);
  // A blank line paired in place with one holding cells, next to lines of the other side left
  // unpaired that are blank to it: it pairs with the nearest of those, and its partner's cells
  // come as a line added or removed rather than as edits. A few lines looked at each way, each
  // line looked at charged.
  constexpr std::uint32_t kNear = 2 * axis_pairing::kMaxMovedBlockGap;
  const auto repair = [&](std::vector<std::uint32_t>& from, std::vector<std::uint32_t>& to,
                          const std::vector<char>& from_moved, const std::vector<char>& to_moved,
                          const std::vector<char>& to_holds, const GridView& from_view, bool old_side) {
    // Not past the last pair: lines beyond it may be the sheet's extent, told by no operation.
    std::size_t last = to.size();
    while (last > 0 && to[last - 1] == axis_pairing::kUnpaired) --last;
    for (std::uint32_t i = 0; i < from.size(); ++i) {
      const std::uint32_t w = from[i];
      if (w == axis_pairing::kUnpaired || w + 1 >= last || from_moved[i] || to_moved[w] || !to_holds[w] ||
          !blank(from_view, i))
        continue;
      if (!work.spend(2 * kNear * kNear)) return;
      for (std::uint32_t d = 1; d <= kNear; ++d) {
        std::uint32_t found = axis_pairing::kUnpaired;
        for (const std::int64_t c : {std::int64_t{w} - d, std::int64_t{w} + d}) {
          if (c < 0 || static_cast<std::size_t>(c) + 1 >= last) continue;
          const auto k = static_cast<std::uint32_t>(c);
          // Only across lines unpaired, so that the pairs keep their order.
          bool open = true;
          for (std::uint32_t x = std::min(k, w) + 1; open && x < std::max(k, w); ++x)
            open = to[x] == axis_pairing::kUnpaired && !to_moved[x];
          if (open && to[k] == axis_pairing::kUnpaired && !to_moved[k] &&
              (old_side ? alike(i, k) : alike(k, i))) {
            found = k;
            break;
          }
        }
        if (found == axis_pairing::kUnpaired) continue;
        to[w] = axis_pairing::kUnpaired;
        from[i] = found, to[found] = i;
        break;
      }
    }
  };
  repair(p.old_to_new, p.new_to_old, old_moved, new_moved, *new_holds, old_view, true);
  repair(p.new_to_old, p.old_to_new, new_moved, old_moved, *old_holds, new_view, false);
  // In order within each gap: a line of one side pairs with the next the other side holds blank
  // to it, a line blank on neither side waits for none.
  for (const axis_pairing::Gap& g : axis_pairing::gaps_of(p)) {
    std::size_t i = 0, j = 0;
    while (i < g.old_idx.size() && j < g.new_idx.size()) {
      const std::uint32_t o = g.old_idx[i], w = g.new_idx[j];
      if (alike(o, w)) axis_pairing::link(p, o, w), ++i, ++j;
      else if ((*old_holds)[o] || (!(*new_holds)[w] && !blank(old_view, o))) ++i;
      else ++j;
    }
  }
  // Blank lines still told on both sides, before the last line paired on theirs (past it they
  // are extent, told by no operation): in order, each a blank line moved, one operation for two.
  const auto told = [&](const std::vector<std::uint32_t>& partner, const std::vector<char>& moved) {
    std::vector<std::uint32_t> out;
    std::size_t end = partner.size();
    while (end > 0 && partner[end - 1] == axis_pairing::kUnpaired) --end;
    for (std::uint32_t i = 0; i < end; ++i)
      if (partner[i] == axis_pairing::kUnpaired && !moved[i]) out.push_back(i);
    return out;
  };
  const std::vector<std::uint32_t> olds = told(p.old_to_new, old_moved), news = told(p.new_to_old, new_moved);
  std::vector<axis_pairing::Pair> moved;
  for (std::size_t i = 0, j = 0; i < olds.size() && j < news.size();) {
    const std::uint32_t o = olds[i], w = news[j];
    if (alike(o, w)) moved.emplace_back(o, w), ++i, ++j;
    else if ((*old_holds)[o] || (!(*new_holds)[w] && !blank(old_view, o))) ++i;
    else ++j;
  }
  if (moved.empty()) return;
  for (const auto& [o, w] : moved) axis_pairing::link(p, o, w);
  axis_pairing::add_moves(p, std::move(moved));
  drop_moves_in_order(p);
}

}  // namespace

// The structure as it is reported: no move onto its own place, the blocks told as moved the
// fewest the pairs allow, of as many the fewest rows (a row moved past a few others is that row,
// not the run it passed), the extent settled (its passes charged to `cells`).
void finish(SheetStructure& s, const GridView& old_view, const GridView& new_view, WorkBudget& cells) {
  drop_moves_onto_themselves(s);
  moved_block_readings::fewest_moved_blocks(s, cells, true);
  pair_blank_lines(s.rows, s.cols, old_view, new_view, true, cells);
  pair_blank_lines(s.cols, s.rows, old_view, new_view, false, cells);
  settle_extent(s, old_view, new_view, cells);
  // What a rectangle keeps of its lines paired may explain nothing there; the extent is settled
  // again without it.
  if (rect_taking::drop_rects_explaining_nothing(s.rects, old_view, new_view, s.rows, s.cols, cells))
    settle_extent(s, old_view, new_view, cells);
}

Unseen unseen_of(const SheetStructure& s, const GridView& old_view, const GridView& new_view) {
  Unseen u;
  const auto blank = [&](const AxisPairing& p, bool rows, bool old_side) {
    const std::vector<std::uint32_t>& partner = old_side ? p.old_to_new : p.new_to_old;
    const GridView& view = old_side ? old_view : new_view;
    for (std::uint32_t i = 0; i < partner.size(); ++i) {
      if (partner[i] != axis_pairing::kUnpaired || axis_pairing::in_extent(p, i, old_side)) continue;
      u.blank_lines += view.blank_line(i, rows);
    }
  };
  for (const bool old_side : {false, true}) {
    blank(s.rows, true, old_side);
    blank(s.cols, false, old_side);
  }
  for (const AxisPairing* p : {&s.rows, &s.cols})
    for (const alignment::BlockMove& m : p->moves) u.onto_own += m.src_start == m.dst_start;
  return u;
}

}  // namespace quorvane::engine::finishing
