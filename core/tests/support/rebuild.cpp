#include "core/tests/support/rebuild.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "core/src/engine/grid_primitives.hpp"
#include "core/src/support/overload.hpp"

#include "core/tests/support/engine_fixture.hpp"

namespace quorvane::testing {

namespace {

using Slot = std::optional<Cell>;
constexpr std::uint32_t kNone = UINT32_MAX;
constexpr std::uint32_t kExtent = UINT32_MAX - 1;

struct Block {
  std::uint32_t src, count, dst;
};

// One axis (rows or columns): what leaves the old side, what enters the new side, the moves.
struct Axis {
  std::vector<std::uint32_t> removed, added;
  std::vector<Block> moves;
};

// new index -> old index (kNone for an added index), or an error text.
std::string pair_axis(const Axis& axis, std::uint32_t old_count, std::uint32_t new_count, const char* what,
                      std::vector<std::uint32_t>& new_to_old, std::vector<std::uint32_t>& old_to_new) {
  std::vector<char> old_pinned(old_count, 0), new_pinned(new_count, 0);
  new_to_old.assign(new_count, kNone);
  old_to_new.assign(old_count, kNone);
  const auto pin = [&](std::vector<char>& pinned, std::uint32_t i, const char* side) -> std::string {
    if (i >= pinned.size())
      return std::string(what) + " index " + std::to_string(i) + " outside the " + side + " sheet";
    if (pinned[i]) return std::string(what) + " " + std::to_string(i) + " of the " + side + " sheet used twice";
    pinned[i] = 1;
    return "";
  };
  for (const std::uint32_t i : axis.removed)
    if (auto e = pin(old_pinned, i, "old"); !e.empty()) return e;
  for (const std::uint32_t i : axis.added)
    if (auto e = pin(new_pinned, i, "new"); !e.empty()) return e;
  for (const Block& m : axis.moves)
    for (std::uint32_t k = 0; k < m.count; ++k) {
      if (auto e = pin(old_pinned, m.src + k, "old"); !e.empty()) return e;
      if (auto e = pin(new_pinned, m.dst + k, "new"); !e.empty()) return e;
      new_to_old[m.dst + k] = m.src + k;
      old_to_new[m.src + k] = m.dst + k;
    }
  std::vector<std::uint32_t> old_rest, new_rest;
  for (std::uint32_t i = 0; i < old_count; ++i)
    if (!old_pinned[i]) old_rest.push_back(i);
  for (std::uint32_t i = 0; i < new_count; ++i)
    if (!new_pinned[i]) new_rest.push_back(i);
  // The rest pair in order; what one side has beyond the other's rest is its extent (the sheet
  // grew or shrank there): the new side's starts empty, the old side's is dropped.
  const std::size_t common = std::min(old_rest.size(), new_rest.size());
  for (std::size_t k = 0; k < common; ++k) {
    new_to_old[new_rest[k]] = old_rest[k];
    old_to_new[old_rest[k]] = new_rest[k];
  }
  for (std::size_t k = common; k < new_rest.size(); ++k) new_to_old[new_rest[k]] = kExtent;
  for (std::size_t k = common; k < old_rest.size(); ++k) old_to_new[old_rest[k]] = kExtent;
  return "";
}

Slot slot_of(const Cell* c) {
  if (c == nullptr || c->is_empty()) return std::nullopt;
  return *c;
}

std::string cell_text(const Slot& s) {
  if (!s) return "(empty)";
  return snapshot_text(CellSnapshot{{}, s->value(), s->formula()});
}

// Whether a snapshot describes the cell: the same value and the same formula text.
bool snapshot_matches(const CellSnapshot& s, const Slot& cell) {
  if (!cell) return !s.value && !s.formula;
  const auto v = cell->value();
  const bool values = v.has_value() == s.value.has_value() && (!v || CellValue::eq(*v, *s.value));
  return values && cell->formula() == s.formula;
}

std::string addr_text(std::uint32_t r, std::uint32_t c) {
  return "(" + std::to_string(r) + "," + std::to_string(c) + ")";
}

}  // namespace

std::string check_rebuild(const Grid& old_grid, const Grid& new_grid, std::span<const DiffOp> ops,
                          const StringPool* pool, std::string_view sheet) {
  Axis rows, cols;
  std::vector<DiffOp::BlockMovedRect> rects;
  std::vector<DiffOp::RowReplaced> replaced_rows;
  std::vector<DiffOp::RectReplaced> replaced_rects;
  std::vector<DiffOp::CellEdited> edits;
  std::set<std::string> seen;
  for (const DiffOp& op : ops) {
    const std::string text = op_text(op);
    if (!seen.insert(text).second) return "operation emitted twice: " + text;
    std::visit(Overload{
                   [&](const DiffOp::RowAdded& e) { rows.added.push_back(e.row_idx); },
                   [&](const DiffOp::RowRemoved& e) { rows.removed.push_back(e.row_idx); },
                   [&](const DiffOp::ColumnAdded& e) { cols.added.push_back(e.col_idx); },
                   [&](const DiffOp::ColumnRemoved& e) { cols.removed.push_back(e.col_idx); },
                   [&](const DiffOp::BlockMovedRows& e) {
                     rows.moves.push_back({e.src_start_row, e.row_count, e.dst_start_row});
                   },
                   [&](const DiffOp::BlockMovedColumns& e) {
                     cols.moves.push_back({e.src_start_col, e.col_count, e.dst_start_col});
                   },
                   [&](const DiffOp::BlockMovedRect& e) { rects.push_back(e); },
                   [&](const DiffOp::RowReplaced& e) { replaced_rows.push_back(e); },
                   [&](const DiffOp::RectReplaced& e) { replaced_rects.push_back(e); },
                   [&](const DiffOp::CellEdited& e) { edits.push_back(e); },
                   [&](const auto&) {},
               },
               op.payload);
  }

  // Sheets without rows (or without columns) on both sides hold no cell: how their other axis
  // pairs changes nothing.
  std::vector<std::uint32_t> row_old, row_new, col_old, col_new;
  const bool no_rows = old_grid.nrows == 0 && new_grid.nrows == 0;
  const bool no_cols = old_grid.ncols == 0 && new_grid.ncols == 0;
  if (auto e = pair_axis(rows, old_grid.nrows, new_grid.nrows, "row", row_old, row_new); !e.empty() && !no_cols)
    return e;
  if (auto e = pair_axis(cols, old_grid.ncols, new_grid.ncols, "column", col_old, col_new); !e.empty() && !no_rows)
    return e;
  if (no_rows || no_cols) return "";

  const std::uint32_t nr = new_grid.nrows, nc = new_grid.ncols;
  std::vector<std::vector<Slot>> out(nr, std::vector<Slot>(nc));
  // An added line brings all its cells, in the extent of the other axis too.
  for (std::uint32_t r = 0; r < nr; ++r)
    for (std::uint32_t c = 0; c < nc; ++c) {
      if (row_old[r] == kNone || col_old[c] == kNone)
        out[r][c] = slot_of(new_grid.get(r, c));
      else if (row_old[r] != kExtent && col_old[c] != kExtent)
        out[r][c] = slot_of(old_grid.get(row_old[r], col_old[c]));
    }
  // An edit past the new sheet's end clears an old cell standing there: the old lines the sheet
  // shrank by continue the new ones past its end, in order.
  const auto past_end = [](const std::vector<std::uint32_t>& new_of_old, const std::vector<std::uint32_t>& old_of_new,
                           std::uint32_t i) -> std::uint32_t {
    if (i < old_of_new.size()) return old_of_new[i] < kExtent ? old_of_new[i] : kNone;
    std::uint64_t k = i - old_of_new.size();
    for (std::uint32_t o = 0; o < new_of_old.size(); ++o)
      if (new_of_old[o] == kExtent && k-- == 0) return o;
    return kNone;
  };
  std::set<std::pair<std::uint32_t, std::uint32_t>> cleared_past_end;
  for (const auto& e : edits) {
    if (e.addr.row < nr && e.addr.col < nc) continue;
    const std::uint32_t o = past_end(row_new, row_old, e.addr.row), oc = past_end(col_new, col_old, e.addr.col);
    const Slot was = o == kNone || oc == kNone ? std::nullopt : slot_of(old_grid.get(o, oc));
    if (!was || e.to.value || e.to.formula || !snapshot_matches(e.from, was) ||
        (row_new[o] != kExtent && col_new[oc] != kExtent))
      return "cell edit outside the new sheet at " + addr_text(e.addr.row, e.addr.col) +
             " clears no old cell past its end";
    if (!cleared_past_end.insert({o, oc}).second) return "two cell edits at " + addr_text(e.addr.row, e.addr.col);
  }
  // The old sheet's extent beyond the new one's holds nothing but what rectangles moved away, or
  // cells cleared past its end.
  const auto moved_away = [&](std::uint64_t r, std::uint64_t c) {
    if (cleared_past_end.contains({static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)})) return true;
    for (const auto& m : rects)
      if (r >= m.src_start_row && r - m.src_start_row < m.src_row_count && c >= m.src_start_col &&
          c - m.src_start_col < m.src_col_count)
        return true;
    return false;
  };
  std::string dropped;
  old_grid.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    if (dropped.empty() && !cell.is_empty() && (row_new[r] == kExtent || col_new[c] == kExtent) &&
        row_new[r] != kNone && col_new[c] != kNone && !moved_away(r, c))
      dropped = std::string("old cell at ")
                    .append(addr_text(r, c))
                    .append(" lies beyond the new sheet's extent and no operation moved it");
  });
  if (!dropped.empty()) return dropped;

  // An added line brings NEW's cells and a removed one takes OLD's away: no other operation may
  // touch a cell of one (it would be counted twice).
  const auto in_added = [&](std::uint64_t r, std::uint64_t c) {
    return (r < nr && row_old[r] == kNone) || (c < nc && col_old[c] == kNone);
  };
  const auto in_removed = [&](std::uint64_t r, std::uint64_t c) {
    return (r < old_grid.nrows && row_new[r] == kNone) || (c < old_grid.ncols && col_new[c] == kNone);
  };
  for (const auto& m : rects)
    for (std::uint64_t i = 0; i < m.src_row_count; ++i)
      for (std::uint64_t j = 0; j < m.src_col_count; ++j) {
        if (in_added(m.dst_start_row + i, m.dst_start_col + j))
          return "moved rectangle pasted into an added line: " + op_text(DiffOp(m));
        if (in_removed(m.src_start_row + i, m.src_start_col + j))
          return "moved rectangle cut from a removed line: " + op_text(DiffOp(m));
      }
  for (const auto& m : replaced_rows)
    if (m.row_idx < nr && row_old[m.row_idx] == kNone) return "replaced row is an added row: " + op_text(DiffOp(m));
  for (const auto& m : replaced_rects)
    for (std::uint64_t r = m.start_row; r < std::uint64_t{m.start_row} + m.row_count; ++r)
      for (std::uint64_t c = m.start_col; c < std::uint64_t{m.start_col} + m.col_count; ++c)
        if (in_added(r, c)) return "replaced rectangle over an added line: " + op_text(DiffOp(m));
  for (const auto& e : edits)
    if (in_added(e.addr.row, e.addr.col)) return "cell edit in an added line at " + addr_text(e.addr.row, e.addr.col);

  const auto inside_old = [&](std::uint64_t r, std::uint64_t c) { return r < old_grid.nrows && c < old_grid.ncols; };
  for (const auto& m : rects) {
    for (std::uint64_t i = 0; i < m.src_row_count; ++i)
      for (std::uint64_t j = 0; j < m.src_col_count; ++j) {
        const std::uint64_t r = m.src_start_row + i, c = m.src_start_col + j;
        if (!inside_old(r, c)) return "moved rectangle source outside the old sheet: " + op_text(DiffOp(m));
        if (row_new[r] < kExtent && col_new[c] < kExtent) out[row_new[r]][col_new[c]].reset();
      }
  }
  for (const auto& m : rects) {
    for (std::uint64_t i = 0; i < m.src_row_count; ++i)
      for (std::uint64_t j = 0; j < m.src_col_count; ++j) {
        const std::uint64_t r = m.dst_start_row + i, c = m.dst_start_col + j;
        if (r >= nr || c >= nc) return "moved rectangle destination outside the new sheet: " + op_text(DiffOp(m));
        out[r][c] = slot_of(old_grid.get(static_cast<std::uint32_t>(m.src_start_row + i),
                                         static_cast<std::uint32_t>(m.src_start_col + j)));
      }
  }
  for (const auto& m : replaced_rows) {
    if (m.row_idx >= nr) return "replaced row outside the new sheet: " + std::to_string(m.row_idx);
    for (std::uint32_t c = 0; c < nc; ++c) out[m.row_idx][c] = slot_of(new_grid.get(m.row_idx, c));
  }
  for (const auto& m : replaced_rects) {
    for (std::uint64_t r = m.start_row; r < std::uint64_t{m.start_row} + m.row_count; ++r)
      for (std::uint64_t c = m.start_col; c < std::uint64_t{m.start_col} + m.col_count; ++c) {
        if (r >= nr || c >= nc) return "replaced rectangle outside the new sheet";
        out[r][c] = slot_of(new_grid.get(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)));
      }
  }
  std::set<std::pair<std::uint32_t, std::uint32_t>> edited;
  for (const auto& e : edits) {
    const std::uint32_t r = e.addr.row, c = e.addr.col;
    if (r >= nr || c >= nc) continue;  // cleared past the end, above
    if (!edited.insert({r, c}).second) return "two cell edits at " + addr_text(r, c);
    // Snapshots name formulas by their text: `from` must be the OLD cell that the rebuild holds
    // there, `to` NEW's cell, which then takes its place. The rebuilt sheet is compared with NEW
    // below as cells compare, formulas by their relative form.
    const Slot from = e.from.value || e.from.formula ? Slot(Cell(e.from.formula, e.from.value)) : std::nullopt;
    if (!snapshot_matches(e.from, out[r][c]))
      return "cell edit at " + addr_text(r, c) + " says it replaces " + cell_text(from) + " but the rebuild holds " +
             cell_text(out[r][c]) + " there";
    const Slot to = e.to.value || e.to.formula ? Slot(Cell(e.to.formula, e.to.value)) : std::nullopt;
    const Slot want = slot_of(new_grid.get(r, c));
    if (!snapshot_matches(e.to, want))
      return "cell edit at " + addr_text(r, c) + " sets " + cell_text(to) + " but NEW holds " + cell_text(want);
    out[r][c] = want;
  }
  // The spreadsheet rewrote each formula's references through the lines as they now pair; a line
  // that is the sheet's extent is no line a reference can follow.
  const auto carried_lines = [](std::vector<std::uint32_t> old_to_new) {
    for (std::uint32_t& n : old_to_new)
      if (n == kExtent) n = formula_carry::kGone;
    return old_to_new;
  };
  const std::vector<std::uint32_t> carried_rows = carried_lines(row_new), carried_cols = carried_lines(col_new);
  // Lines moved may have been sorted, which leaves the references to them as they were: either
  // reading stands, as the engine reads it.
  const auto kept = [](const std::vector<std::uint32_t>& old_to_new, const std::vector<Block>& moves) {
    if (moves.empty()) return std::vector<std::uint32_t>{};
    std::vector<std::uint8_t> moved(old_to_new.size(), 0);
    for (const Block& m : moves)
      for (std::uint64_t i = m.src; i < std::uint64_t{m.src} + m.count && i < moved.size(); ++i) moved[i] = 1;
    return formula_carry::kept_in_place(old_to_new, moved);
  };
  const std::vector<std::uint32_t> kept_rows = kept(carried_rows, rows.moves), kept_cols = kept(carried_cols, cols.moves);
  // Blocks cut and pasted carry the references wholly inside them; cells shifted, those within the
  // shifted lines: read as the engine reads them.
  std::vector<RectBlockMove> moved;
  for (const auto& m : rects)
    moved.push_back({m.src_start_row, m.src_row_count, m.src_start_col, m.src_col_count, m.dst_start_row,
                     m.dst_start_col, std::nullopt});
  const std::vector<formula_carry::Cut> cuts = engine::grid_primitives::cuts_of(moved, old_grid, new_grid);
  // A range that reaches into moved lines reads around them when they were reinserted.
  const auto blocks = [](std::size_t count, const std::vector<Block>& moves) {
    if (moves.empty()) return std::vector<std::uint32_t>{};
    std::vector<std::uint32_t> out(count, 0);
    for (std::size_t k = 0; k < moves.size(); ++k)
      for (std::uint64_t i = moves[k].src; i < std::uint64_t{moves[k].src} + moves[k].count && i < count; ++i)
        out[i] = static_cast<std::uint32_t>(k + 1);
    return out;
  };
  const std::vector<std::uint32_t> row_blocks = blocks(carried_rows.size(), rows.moves),
                                   col_blocks = blocks(carried_cols.size(), cols.moves);
  const formula_carry::Carrier carrier({sheet, sheet, nullptr},
                                       formula_carry::Axis(carried_rows, nr, kept_rows, row_blocks),
                                       formula_carry::Axis(carried_cols, nc, kept_cols, col_blocks), cuts);
  // Where each rebuilt cell stood in OLD, for a formula a sort carried to another row: a moved
  // rectangle's cells stood in its source (the last one pasted over a cell put it there), the
  // others in their paired lines (an added line's and an edit's cells are NEW's already).
  const auto origin = [&](std::uint32_t r, std::uint32_t c) -> std::optional<formula_carry::Place> {
    for (auto it = rects.rbegin(); it != rects.rend(); ++it) {
      const auto& m = *it;
      if (r >= m.dst_start_row && r - m.dst_start_row < m.src_row_count && c >= m.dst_start_col &&
          c - m.dst_start_col < m.src_col_count)
        return formula_carry::Place{m.src_start_row + (r - m.dst_start_row), m.src_start_col + (c - m.dst_start_col),
                                    r, c};
    }
    if (row_old[r] >= kExtent || col_old[c] >= kExtent) return std::nullopt;
    return formula_carry::Place{row_old[r], col_old[c], r, c};
  };
  formula_carry::Scratch scratch;
  for (std::uint32_t r = 0; r < nr; ++r)
    for (std::uint32_t c = 0; c < nc; ++c) {
      const Cell* want = new_grid.get(r, c);
      const Cell* have = out[r][c] ? &*out[r][c] : nullptr;
      const auto carried = [&] {
        const std::optional<formula_carry::Place> place = origin(r, c);
        return engine::grid_primitives::carried_same(carrier, *pool, have, want, scratch, place ? &*place : nullptr);
      };
      if (!engine::grid_primitives::cells_content_equal(have, want) && !(pool != nullptr && carried()))
        return "rebuild differs from NEW at " + addr_text(r, c) + ": rebuilt " + cell_text(out[r][c]) + ", NEW holds " +
               cell_text(slot_of(want));
    }
  return "";
}

std::string grid_text(const Grid& grid, const StringPool& pool) {
  std::string out;
  for (std::uint32_t r = 0; r < grid.nrows; ++r) {
    for (std::uint32_t c = 0; c < grid.ncols; ++c) {
      if (c > 0) out += '|';
      const Cell* cell = grid.get(r, c);
      if (cell == nullptr || cell->is_empty()) continue;
      if (cell->formula()) out += "=" + std::string(pool.resolve(*cell->formula())) + ":";
      const auto v = cell->value();
      if (v && v->is_text()) {
        out += "'" + std::string(pool.resolve(v->as_id()));
      } else {
        out += value_text(v);
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace quorvane::testing
