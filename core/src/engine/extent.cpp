#include "core/src/engine/extent.hpp"

#include <algorithm>
#include <vector>

#include "core/src/engine/rect_index.hpp"

namespace quorvane::engine::extent {

namespace {

// The first of the trailing unpaired indices of a side (its size when its last index is paired).
// Lines of a block moved past the table's end stand among them: the lines between the table and
// the block are the sheet grown as well.
std::uint32_t trailing_from(const std::vector<std::uint32_t>& partner, const std::vector<char>& moved) {
  std::uint32_t from = static_cast<std::uint32_t>(partner.size());
  while (from > 0 && (partner[from - 1] == axis_pairing::kUnpaired || moved[from - 1])) --from;
  while (from < partner.size() && moved[from]) ++from;
  return from;
}

// One axis of one side: the trailing lines from `from` on, their own cells (those no moved
// rectangle covers) counted per line, which of them hold a cell in the table's first line (its
// header), and the cells of the lines before them.
struct Trailing {
  std::uint32_t from = 0;
  std::vector<std::uint32_t> own, held;  // per trailing line: its own cells, all its cells
  std::vector<char> headed;
  std::uint64_t table_cells = 0;
  // Lines before this one were opened by cells inserted in the table's last lines, which pushed
  // what stood there past its end: a few cells typed into one are a record, told at once as the
  // line added (a single cell is as well told as an edit).
  std::uint32_t opened_until = 0;

  // Where the extent starts: after the last trailing line filled like the table's lines (at least
  // half as many own cells as they hold on average when it follows the table or another such
  // line, as many when an empty line stands between: cells typed apart from the table are a
  // note; a line with a cell in the table's header is a line of the table, however sparse);
  // every line when the side may hold no cell of its own there but, with `one_cleared`, lines
  // holding one cell in all (the old side's lines past NEW's end: that cell cleared, told as its
  // edit).
  std::uint32_t extent_from(bool notes_allowed, bool one_cleared) const {
    std::uint32_t last_whole = 0;
    for (std::uint32_t k = 0; k < own.size(); ++k) {
      const std::uint64_t share = std::uint64_t{own[k]} * from * (last_whole == k ? 2 : 1);
      const bool whole = own[k] > 0 && !(one_cleared && held[k] == 1) &&
                         (!notes_allowed || from == 0 || share >= table_cells || (!headed.empty() && headed[k]) ||
                          (from + k < opened_until && own[k] >= 2));
      if (whole) last_whole = k + 1;
    }
    return from + last_whole;
  }
  // The lines before `extent` holding no cell of their own: the empty lines between the table and
  // a line typed far below it (or right of it) are no line added.
  std::vector<std::uint32_t> blank_before(std::uint32_t extent, const std::vector<std::uint32_t>& partner) const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t k = 0; from + k < extent; ++k)
      if (own[k] == 0 && partner[from + k] == axis_pairing::kUnpaired) out.push_back(from + k);
    return out;
  }
};

// Whether the old side's trailing lines from `from` on stand past NEW's end: the line before them
// pairs with NEW's last line, so that they continue NEW line by line where it holds nothing. A
// cell there that the old side held alone on its line was cleared, and is told so at that place;
// the line removed would tell nothing more and hide its value.
bool ends_past_new(const AxisPairing& p, std::uint32_t from) {
  return from > 0 && from < p.old_to_new.size() && !p.new_to_old.empty() &&
         p.old_to_new[from - 1] == p.new_to_old.size() - 1 &&
         std::all_of(p.old_to_new.begin() + from, p.old_to_new.end(),
                     [](std::uint32_t n) { return n == axis_pairing::kUnpaired; });
}

}  // namespace

void mark_extent(AxisPairing& rows, AxisPairing& cols, std::span<const RectBlockMove> rects, const GridView& view,
                 bool old_side, WorkBudget& cells) {
  const std::vector<std::uint32_t>& row_partner = old_side ? rows.old_to_new : rows.new_to_old;
  const std::vector<std::uint32_t>& col_partner = old_side ? cols.old_to_new : cols.new_to_old;
  Trailing tr, tc;
  const std::vector<char> moved_rows = axis_pairing::moved_mask(rows.moves, row_partner.size(), old_side);
  tr.from = trailing_from(row_partner, moved_rows);
  tc.from = trailing_from(col_partner, axis_pairing::moved_mask(cols.moves, col_partner.size(), old_side));
  if (tr.from == row_partner.size() && tc.from == col_partner.size()) return;
  tr.own.assign(row_partner.size() - tr.from, 0);
  tc.own.assign(col_partner.size() - tc.from, 0);
  tr.held.assign(tr.own.size(), 0);
  tc.held.assign(tc.own.size(), 0);
  tc.headed.assign(tc.own.size(), 0);
  // The table's header: its first row holding cells in more than half of its columns (a title
  // above it holds a cell or two), else its first row holding any of its cells. Trailing columns
  // with a cell in each candidate are kept apart until the walk tells which one it is.
  std::uint32_t first_row = axis_pairing::kUnpaired, header_row = axis_pairing::kUnpaired;
  std::vector<char> in_first_row(tc.own.size(), 0);
  const auto col_trails = [&](std::uint32_t col) {
    return col >= tc.from && (col >= col_partner.size() || col_partner[col] == axis_pairing::kUnpaired);
  };
  const RectIndex index(rects, old_side, static_cast<std::uint32_t>(view.rows.size()));
  for (std::uint32_t r = 0; r < view.rows.size(); ++r) {
    if (!cells.spend(view.rows[r].size() + 1)) return;
    const bool row_trails = r >= tr.from && row_partner[r] == axis_pairing::kUnpaired;
    if (!row_trails && header_row == axis_pairing::kUnpaired && !tc.own.empty()) {
      if (!cells.spend(view.rows[r].size())) return;
      const std::uint64_t across = static_cast<std::uint64_t>(std::count_if(
          view.rows[r].begin(), view.rows[r].end(), [&](const RowCell& c) { return !col_trails(c.col); }));
      if (across > 0 && first_row == axis_pairing::kUnpaired) first_row = r;
      if (2 * across > tc.from) header_row = r;
    }
    for (const RowCell& c : view.rows[r]) {
      const bool col_trails_here = col_trails(c.col);
      if (!c.cell->is_empty()) {
        if (row_trails) ++tr.held[r - tr.from];
        if (col_trails_here && c.col < col_partner.size()) ++tc.held[c.col - tc.from];
      }
      if (!row_trails) ++tr.table_cells;
      if (!col_trails_here && c.col < col_partner.size()) ++tc.table_cells;
      if ((!row_trails && !col_trails_here) || index.contains(r, c.col)) continue;
      // A cell of a line added or removed whole comes and goes with that line.
      const bool in_unpaired_col =
          !col_trails_here && c.col < col_partner.size() && col_partner[c.col] == axis_pairing::kUnpaired;
      const bool in_unpaired_row = !row_trails && row_partner[r] == axis_pairing::kUnpaired;
      if (row_trails && !in_unpaired_col) ++tr.own[r - tr.from];
      if (col_trails_here && c.col < col_partner.size() && !in_unpaired_row) {
        ++tc.own[c.col - tc.from];
        tc.headed[c.col - tc.from] |= r == header_row;
        in_first_row[c.col - tc.from] |= r == first_row;
      }
    }
  }
  if (header_row == axis_pairing::kUnpaired) tc.headed = std::move(in_first_row);
  const bool notes_allowed = !old_side;
  if (!old_side)
    for (const RectBlockMove& m : rects)
      if (m.src_start_col == m.dst_start_col && m.dst_start_row > tr.from && m.src_start_row < rows.old_to_new.size() &&
          rows.old_to_new[m.src_start_row] < tr.from)
        tr.opened_until = std::max(tr.opened_until, m.dst_start_row);
  const std::uint32_t row_extent = tr.extent_from(notes_allowed, old_side && ends_past_new(rows, tr.from)),
                      col_extent = tc.extent_from(notes_allowed, old_side && ends_past_new(cols, tc.from));
  (old_side ? rows.old_extent_from : rows.new_extent_from) = row_extent;
  (old_side ? cols.old_extent_from : cols.new_extent_from) = col_extent;
  (old_side ? rows.old_blank : rows.new_blank) = tr.blank_before(row_extent, row_partner);
  (old_side ? cols.old_blank : cols.new_blank) = tc.blank_before(col_extent, col_partner);
}

}  // namespace quorvane::engine::extent
