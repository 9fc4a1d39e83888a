#include "core/tests/support/edited_sheet.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <numeric>
#include <utility>

#include "core/src/addressing.hpp"
#include "core/src/engine/grid_primitives.hpp"
#include "core/src/engine/line_match.hpp"
#include "core/src/relative_formula.hpp"

namespace quorvane::testing {

namespace {

constexpr std::uint32_t kNone = kNoIndex;
// Line ids of lines OLD lacks: inserted by an edit, or grown when cells were pushed past the end.
constexpr std::uint32_t kInsertedLine = kNoIndex - 1;
constexpr std::uint32_t kGrownLine = kNoIndex - 2;
// Edits told either way: at most 2^5 ways are tried, for the first five such edits.
constexpr std::size_t kToldEitherWay = 5;

template <class T>
void move_block(std::vector<T>& v, std::uint32_t from, std::uint32_t count, std::uint32_t to) {
  std::vector<T> block(std::make_move_iterator(v.begin() + from), std::make_move_iterator(v.begin() + from + count));
  v.erase(v.begin() + from, v.begin() + from + count);
  v.insert(v.begin() + to, std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
}

}  // namespace

// The sheet as records by place. Every place of OLD holds a record, empty ones too: a shift moves
// empty cells with the rest, and a rectangle stays whole across them.
struct EditedSheetState {
  struct Record {
    std::uint32_t origin_row = kNone, origin_col = kNone;  // where in OLD; none when typed
    std::optional<Cell> value;
    bool formula = false;
    std::uint32_t a = kNone, b = kNone;  // a product's operands, by record
  };
  std::vector<Record> records;
  std::vector<std::vector<std::uint32_t>> at;  // records by place; kNone where none stands
  std::uint32_t cols = 0;
  std::vector<std::uint32_t> row_line, col_line;  // OLD's line, or an inserted or grown one
  std::vector<char> row_deleted, col_deleted;     // by OLD's line: deleted by an edit
  std::shared_ptr<const Grid> old_grid;           // set by freeze()

  std::uint32_t rows() const { return static_cast<std::uint32_t>(at.size()); }
  std::uint32_t old_rows() const { return old_grid ? old_grid->nrows : 0; }
  std::uint32_t old_cols() const { return old_grid ? old_grid->ncols : 0; }

  bool filled(std::uint32_t r, std::uint32_t c) const {
    if (r >= rows() || c >= cols || at[r][c] == kNone) return false;
    const Record& rec = records[at[r][c]];
    return rec.formula || rec.value.has_value();
  }

  void grow(std::uint32_t nr, std::uint32_t nc) {
    // Before freeze() lines have no ids yet; they are numbered then.
    const std::uint32_t line = old_grid ? kGrownLine : kNone;
    if (nc > cols) {
      for (auto& row : at) row.resize(nc, kNone);
      col_line.resize(nc, line);
      cols = nc;
    }
    if (nr > rows()) {
      at.resize(nr, std::vector<std::uint32_t>(cols, kNone));
      row_line.resize(nr, line);
    }
  }

  // Another way of telling the edits may leave the sheet a few empty lines short of where a later
  // edit acts: it grows by them.
  void reach(std::uint32_t nr, std::uint32_t nc) { grow(std::max(nr, rows()), std::max(nc, cols)); }

  std::uint32_t ensure_record(std::uint32_t r, std::uint32_t c) {
    grow(r + 1, c + 1);
    if (at[r][c] == kNone) {
      at[r][c] = static_cast<std::uint32_t>(records.size());
      records.emplace_back();
    }
    return at[r][c];
  }

  void set(std::uint32_t r, std::uint32_t c, const Cell& cell) {
    Record& rec = records[ensure_record(r, c)];
    rec.formula = false;
    rec.value = cell;
  }

  void product(std::uint32_t r, std::uint32_t c, Place x, Place y) {
    const std::uint32_t a = ensure_record(x.row, x.col), b = ensure_record(y.row, y.col);
    Record& rec = records[ensure_record(r, c)];
    rec.value.reset();
    rec.formula = true;
    rec.a = a;
    rec.b = b;
  }

  void freeze(StringPool& pool) {
    std::uint32_t nr = 0, nc = 0;
    for (std::uint32_t r = 0; r < rows(); ++r)
      for (std::uint32_t c = 0; c < cols; ++c)
        if (filled(r, c)) nr = std::max(nr, r + 1), nc = std::max(nc, c + 1);
    at.resize(nr);
    for (auto& row : at) row.resize(nc, kNone);
    cols = nc;
    for (std::uint32_t r = 0; r < nr; ++r)
      for (std::uint32_t c = 0; c < nc; ++c) {
        Record& rec = records[ensure_record(r, c)];
        rec.origin_row = r;
        rec.origin_col = c;
      }
    row_line.resize(nr);
    col_line.resize(nc);
    std::iota(row_line.begin(), row_line.end(), 0u);
    std::iota(col_line.begin(), col_line.end(), 0u);
    row_deleted.assign(nr, 0);
    col_deleted.assign(nc, 0);
    old_grid = std::make_shared<const Grid>(render(pool));
  }

  void insert_rows(std::uint32_t r, std::uint32_t count) {
    reach(r, 0);
    at.insert(at.begin() + r, count, std::vector<std::uint32_t>(cols, kNone));
    row_line.insert(row_line.begin() + r, count, kInsertedLine);
  }

  void delete_rows(std::uint32_t r, std::uint32_t count) {
    reach(r + count, 0);
    for (std::uint32_t i = r; i < r + count; ++i)
      if (row_line[i] < old_rows()) row_deleted[row_line[i]] = 1;
    at.erase(at.begin() + r, at.begin() + r + count);
    row_line.erase(row_line.begin() + r, row_line.begin() + r + count);
  }

  void move_rows(std::uint32_t from, std::uint32_t count, std::uint32_t to) {
    reach(std::max(from, to) + count, 0);
    move_block(at, from, count, to);
    move_block(row_line, from, count, to);
  }

  void insert_columns(std::uint32_t c, std::uint32_t count) {
    reach(0, c);
    for (auto& row : at) row.insert(row.begin() + c, count, kNone);
    col_line.insert(col_line.begin() + c, count, kInsertedLine);
    cols += count;
  }

  void delete_columns(std::uint32_t c, std::uint32_t count) {
    reach(0, c + count);
    for (std::uint32_t j = c; j < c + count; ++j)
      if (col_line[j] < old_cols()) col_deleted[col_line[j]] = 1;
    for (auto& row : at) row.erase(row.begin() + c, row.begin() + c + count);
    col_line.erase(col_line.begin() + c, col_line.begin() + c + count);
    cols -= count;
  }

  void move_columns(std::uint32_t from, std::uint32_t count, std::uint32_t to) {
    reach(0, std::max(from, to) + count);
    for (auto& row : at) move_block(row, from, count, to);
    move_block(col_line, from, count, to);
  }

  void cells_down(std::uint32_t row, std::uint32_t col, std::uint32_t ncols, std::uint32_t count) {
    reach(0, col + ncols);
    bool spills = false;
    for (std::uint32_t r = std::max(row, rows() > count ? rows() - count : 0); r < rows(); ++r)
      for (std::uint32_t c = col; c < col + ncols; ++c) spills |= filled(r, c);
    if (spills) grow(rows() + count, cols);
    for (std::uint32_t c = col; c < col + ncols; ++c) {
      for (std::uint32_t r = rows(); r-- > row + count;) at[r][c] = at[r - count][c];
      for (std::uint32_t r = row; r < std::min(row + count, rows()); ++r) at[r][c] = kNone;
    }
  }

  void cells_up(std::uint32_t row, std::uint32_t col, std::uint32_t ncols, std::uint32_t count) {
    reach(0, col + ncols);
    for (std::uint32_t c = col; c < col + ncols; ++c)
      for (std::uint32_t r = row; r < rows(); ++r) at[r][c] = r + count < rows() ? at[r + count][c] : kNone;
  }

  void cells_right(std::uint32_t row, std::uint32_t nrows, std::uint32_t col, std::uint32_t count) {
    reach(row + nrows, 0);
    bool spills = false;
    for (std::uint32_t r = row; r < row + nrows; ++r)
      for (std::uint32_t c = std::max(col, cols > count ? cols - count : 0); c < cols; ++c) spills |= filled(r, c);
    if (spills) grow(rows(), cols + count);
    for (std::uint32_t r = row; r < row + nrows; ++r) {
      std::vector<std::uint32_t>& line = at[r];
      for (std::uint32_t c = cols; c-- > col + count;) line[c] = line[c - count];
      for (std::uint32_t c = col; c < std::min(col + count, cols); ++c) line[c] = kNone;
    }
  }

  void cells_left(std::uint32_t row, std::uint32_t nrows, std::uint32_t col, std::uint32_t count) {
    reach(row + nrows, 0);
    for (std::uint32_t r = row; r < row + nrows; ++r) {
      std::vector<std::uint32_t>& line = at[r];
      for (std::uint32_t c = col; c < cols; ++c) line[c] = c + count < cols ? line[c + count] : kNone;
    }
  }

  void cut_paste(Place from, std::uint32_t nrows, std::uint32_t ncols, Place to) {
    reach(std::max(from.row, to.row) + nrows, std::max(from.col, to.col) + ncols);
    std::vector<std::uint32_t> block;
    for (std::uint32_t i = 0; i < nrows; ++i)
      for (std::uint32_t j = 0; j < ncols; ++j) {
        block.push_back(at[from.row + i][from.col + j]);
        at[from.row + i][from.col + j] = kNone;
      }
    for (std::uint32_t i = 0; i < nrows; ++i)
      for (std::uint32_t j = 0; j < ncols; ++j) at[to.row + i][to.col + j] = block[i * ncols + j];
  }

  void trim_extent() {
    const auto row_filled = [&](std::uint32_t r) {
      for (std::uint32_t c = 0; c < cols; ++c)
        if (filled(r, c)) return true;
      return false;
    };
    while (rows() > 0 && !row_filled(rows() - 1)) {
      at.pop_back();
      row_line.pop_back();
    }
    const auto col_filled = [&](std::uint32_t c) {
      for (std::uint32_t r = 0; r < rows(); ++r)
        if (filled(r, c)) return true;
      return false;
    };
    while (cols > 0 && !col_filled(cols - 1)) {
      for (auto& row : at) row.pop_back();
      col_line.pop_back();
      --cols;
    }
  }

  Grid render(StringPool& pool) const {
    std::vector<Place> where(records.size(), Place{kNone, kNone});
    for (std::uint32_t r = 0; r < rows(); ++r)
      for (std::uint32_t c = 0; c < cols; ++c)
        if (at[r][c] != kNone) where[at[r][c]] = {r, c};
    const auto ref = [&](std::string& out, std::uint32_t id) {
      out += where[id].row == kNone ? "#REF!" : addressing::index_to_address(where[id].row, where[id].col);
    };
    Grid g(rows(), cols);
    std::string text, scratch;
    for (std::uint32_t r = 0; r < rows(); ++r)
      for (std::uint32_t c = 0; c < cols; ++c) {
        if (at[r][c] == kNone) continue;
        const Record& rec = records[at[r][c]];
        if (rec.formula) {
          text.clear();
          ref(text, rec.a);
          text += '*';
          ref(text, rec.b);
          Cell cell;
          cell.set_formula(pool.intern(text), relative_formula::intern_form(pool, text, r, c, scratch));
          g.insert_cell(r, c, cell);
        } else if (rec.value) {
          g.insert_cell(r, c, *rec.value);
        }
      }
    return g;
  }
};

// ---- The truth ----

namespace {

// One axis of the truth. Lines of OLD that NEW lacks are removed, but for those trimmed off the
// end with nothing left in them to carry (the sheet shrinking); lines NEW has beyond OLD's are
// added, but for those grown past the end by cells pushed there (the sheet growing), unless told
// as added. The rebuild pairs the lines left in order, so a shrunk or grown line must come after
// every paired one.
struct AxisPlan {
  std::vector<std::uint32_t> new_of_old, old_of_new;  // kNone where unpaired
  std::vector<std::uint32_t> removed, added;
  std::vector<MovedLines> moves;
  std::vector<char> is_removed, is_added;  // by old line, by new line
};

AxisPlan plan_axis(const std::vector<std::uint32_t>& line, const std::vector<char>& deleted, std::uint32_t old_count,
                   const std::vector<char>& removed_anyway, const std::vector<char>& added_anyway) {
  const auto new_count = static_cast<std::uint32_t>(line.size());
  std::vector<std::uint32_t> old_ids(old_count), new_ids(new_count);
  std::iota(old_ids.begin(), old_ids.end(), 0u);
  for (std::uint32_t j = 0; j < new_count; ++j) new_ids[j] = line[j] < old_count ? line[j] : old_count + j;
  LineAlignment a = align_lines(old_ids, new_ids, old_count + new_count);

  AxisPlan p;
  p.new_of_old = std::move(a.new_of_old);
  p.moves = std::move(a.moves);
  std::vector<char> moved_old(old_count, 0), moved_new(new_count, 0);
  for (const MovedLines& m : p.moves)
    for (std::uint32_t k = 0; k < m.count; ++k) moved_old[m.src + k] = moved_new[m.dst + k] = 1;
  std::int64_t last_old = -1, last_new = -1;  // the last lines paired in order
  for (std::uint32_t i = 0; i < old_count; ++i)
    if (p.new_of_old[i] != kNone && !moved_old[i]) last_old = i;
  for (std::uint32_t j = 0; j < new_count; ++j)
    if (line[j] < old_count && !moved_new[j]) last_new = j;
  bool shrinks = false;
  for (const std::uint32_t i : a.removed) {
    if (!deleted[i] && !removed_anyway[i] && static_cast<std::int64_t>(i) > last_old)
      shrinks = true;
    else
      p.removed.push_back(i);
  }
  std::vector<std::uint32_t> grown;
  for (const std::uint32_t j : a.added) {
    if (line[j] == kGrownLine && static_cast<std::int64_t>(j) > last_new && !added_anyway[j])
      grown.push_back(j);
    else
      p.added.push_back(j);
  }
  // Both would pair with each other in the rebuild.
  if (shrinks && !grown.empty()) {
    p.added.insert(p.added.end(), grown.begin(), grown.end());
    std::sort(p.added.begin(), p.added.end());
  }
  p.old_of_new.assign(new_count, kNone);
  for (std::uint32_t i = 0; i < old_count; ++i)
    if (p.new_of_old[i] != kNone) p.old_of_new[p.new_of_old[i]] = i;
  p.is_removed.assign(old_count, 0);
  p.is_added.assign(new_count, 0);
  for (const std::uint32_t i : p.removed) p.is_removed[i] = 1;
  for (const std::uint32_t j : p.added) p.is_added[j] = 1;
  return p;
}

using Cells = std::vector<Place>;

// Covers cells (sorted by row, then column) with rectangles made greedily: from each cell not yet
// covered, as wide as the run goes, then as deep as whole runs go; or with rows and columns
// swapped. The fewer rectangles of the two, as (top, left, rows, cols).
std::vector<std::array<std::uint32_t, 4>> cover(const Cells& cells) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, char> in;  // place -> covered
  for (const Place& p : cells) in[{p.row, p.col}] = 0;
  const auto best = [&](bool across) {
    std::vector<std::array<std::uint32_t, 4>> out;
    for (auto& [k, covered] : in) covered = 0;
    const auto free = [&](std::uint32_t major, std::uint32_t minor) {
      const auto it = in.find(across ? std::pair{major, minor} : std::pair{minor, major});
      return it != in.end() && !it->second;
    };
    std::vector<Place> order = cells;
    if (!across)
      std::sort(order.begin(), order.end(), [](const Place& x, const Place& y) {
        return std::pair{x.col, x.row} < std::pair{y.col, y.row};
      });
    for (const Place& p : order) {
      const std::uint32_t major = across ? p.row : p.col, minor = across ? p.col : p.row;
      if (!free(major, minor)) continue;
      std::uint32_t width = 1, depth = 1;
      while (free(major, minor + width)) ++width;
      for (;; ++depth) {
        bool whole = true;
        for (std::uint32_t k = 0; k < width && whole; ++k) whole = free(major + depth, minor + k);
        if (!whole) break;
      }
      for (std::uint32_t d = 0; d < depth; ++d)
        for (std::uint32_t k = 0; k < width; ++k)
          in[across ? std::pair{major + d, minor + k} : std::pair{minor + k, major + d}] = 1;
      out.push_back(across ? std::array{p.row, p.col, depth, width} : std::array{p.row, p.col, width, depth});
    }
    return out;
  };
  std::vector<std::array<std::uint32_t, 4>> rows_first = best(true), cols_first = best(false);
  return cols_first.size() < rows_first.size() ? cols_first : rows_first;
}

bool empty_at(const Grid& g, std::uint32_t r, std::uint32_t c) {
  const Cell* cell = g.get(r, c);
  return cell == nullptr || cell->is_empty();
}

// Whether the rectangle's first or last row (or column) is empty in OLD's source and NEW's
// destination: moving it changes nothing.
bool empty_edge(const Grid& old_grid, const Grid& new_grid, const MovedRect& m, bool row, bool last) {
  const std::uint32_t n = row ? m.cols : m.rows, at = last ? (row ? m.rows : m.cols) - 1 : 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t i = row ? at : k, j = row ? k : at;
    if (!empty_at(old_grid, m.src_row + i, m.src_col + j) || !empty_at(new_grid, m.dst_row + i, m.dst_col + j))
      return false;
  }
  return true;
}

// Drops empty edges; a rectangle with nothing left goes.
std::vector<MovedRect> trimmed(const Grid& old_grid, const Grid& new_grid, std::vector<MovedRect> rects) {
  std::vector<MovedRect> out;
  for (MovedRect m : rects) {
    while (m.rows > 0 && m.cols > 0) {
      if (empty_edge(old_grid, new_grid, m, true, false)) {
        ++m.src_row, ++m.dst_row, --m.rows;
      } else if (empty_edge(old_grid, new_grid, m, true, true)) {
        --m.rows;
      } else if (empty_edge(old_grid, new_grid, m, false, false)) {
        ++m.src_col, ++m.dst_col, --m.cols;
      } else if (empty_edge(old_grid, new_grid, m, false, true)) {
        --m.cols;
      } else {
        break;
      }
    }
    if (m.rows > 0 && m.cols > 0) out.push_back(m);
  }
  return out;
}

std::uint64_t changed_with(const Grid& old_grid, const Grid& new_grid, TableTruth t, std::vector<MovedRect> rects) {
  t.moved_rects = std::move(rects);
  settle_truth(old_grid, new_grid, t);
  return t.changed_cells;
}

// Cells standing elsewhere than their old line pair puts them, grouped by displacement (new place
// minus old place) and covered by rectangles. Cells in added lines come with their line; cells
// from removed lines cannot be cut from there and count as typed.
std::vector<MovedRect> displaced_rects(const EditedSheetState& s, const AxisPlan& rows, const AxisPlan& cols) {
  std::map<std::pair<std::int64_t, std::int64_t>, Cells> groups;
  for (std::uint32_t r = 0; r < s.rows(); ++r) {
    if (rows.is_added[r]) continue;
    for (std::uint32_t c = 0; c < s.cols; ++c) {
      if (cols.is_added[c] || s.at[r][c] == kNone) continue;
      const EditedSheetState::Record& rec = s.records[s.at[r][c]];
      if (rec.origin_row == kNone || rows.is_removed[rec.origin_row] || cols.is_removed[rec.origin_col]) continue;
      if (rows.old_of_new[r] == rec.origin_row && cols.old_of_new[c] == rec.origin_col) continue;
      groups[{std::int64_t{r} - rec.origin_row, std::int64_t{c} - rec.origin_col}].push_back({r, c});
    }
  }
  std::vector<MovedRect> rects;
  for (const auto& [shift, cells] : groups)
    for (const auto& [top, left, h, w] : cover(cells))
      rects.push_back({static_cast<std::uint32_t>(top - shift.first), static_cast<std::uint32_t>(left - shift.second),
                       h, w, top, left});
  return rects;
}

// The truth of one way of telling the edits: the sheet's lines as edited (grown ones told as
// added where `added_rows` / `added_cols` say), the rectangles its displaced cells make.
TableTruth truth_of(const EditedSheetState& s, const Grid& old_grid, const Grid& new_grid,
                    const std::vector<char>& added_rows, const std::vector<char>& added_cols, const StringPool& pool) {
  std::vector<char> removed_rows(old_grid.nrows, 0), removed_cols(old_grid.ncols, 0);
  for (;;) {
    const AxisPlan rows = plan_axis(s.row_line, s.row_deleted, old_grid.nrows, removed_rows, added_rows);
    const AxisPlan cols = plan_axis(s.col_line, s.col_deleted, old_grid.ncols, removed_cols, added_cols);
    TableTruth t;
    t.pool = &pool;
    t.new_row_of_old = rows.new_of_old;
    t.new_col_of_old = cols.new_of_old;
    t.removed_rows = rows.removed;
    t.added_rows = rows.added;
    t.moved_rows = rows.moves;
    t.removed_cols = cols.removed;
    t.added_cols = cols.added;
    t.moved_cols = cols.moves;
    std::vector<MovedRect> rects = displaced_rects(s, rows, cols);

    // An old cell on a line trimmed off the end must be carried off by a rectangle; where one is
    // left behind (deleted, pasted over), its line was removed instead.
    std::vector<char> carried(std::size_t{old_grid.nrows} * old_grid.ncols, 0);
    for (const MovedRect& m : rects)
      for (std::uint32_t i = 0; i < m.rows; ++i)
        for (std::uint32_t j = 0; j < m.cols; ++j)
          carried[std::size_t{m.src_row + i} * old_grid.ncols + m.src_col + j] = 1;
    bool again = false;
    old_grid.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
      if (again || cell.is_empty() || rows.is_removed[r] || cols.is_removed[c]) return;
      const bool row_gone = rows.new_of_old[r] == kNone, col_gone = cols.new_of_old[c] == kNone;
      if ((row_gone || col_gone) && !carried[std::size_t{r} * old_grid.ncols + c]) {
        (row_gone ? removed_rows[r] : removed_cols[c]) = 1;
        again = true;
      }
    });
    if (again) continue;

    // Edges that move nothing are left out; a rectangle goes when its cells cost no more as edits
    // (but one that carries cells off a line the sheet shrank by must stay).
    std::uint64_t changed = changed_with(old_grid, new_grid, t, rects);
    std::vector<MovedRect> tight = trimmed(old_grid, new_grid, rects);
    if (const std::uint64_t n = changed_with(old_grid, new_grid, t, tight); n <= changed) {
      rects = std::move(tight);
      changed = n;
    }
    const auto carries_off = [&](const MovedRect& m) {
      for (std::uint32_t i = 0; i < m.rows; ++i)
        for (std::uint32_t j = 0; j < m.cols; ++j) {
          const std::uint32_t r = m.src_row + i, c = m.src_col + j;
          if (!empty_at(old_grid, r, c) && (rows.new_of_old[r] == kNone || cols.new_of_old[c] == kNone)) return true;
        }
      return false;
    };
    for (std::size_t k = rects.size(); k-- > 0;) {
      if (carries_off(rects[k])) continue;
      std::vector<MovedRect> without = rects;
      without.erase(without.begin() + static_cast<std::ptrdiff_t>(k));
      if (const std::uint64_t n = changed_with(old_grid, new_grid, t, without); n <= changed) {
        rects = std::move(without);
        changed = n;
      }
    }
    t.moved_rects = std::move(rects);
    settle_truth(old_grid, new_grid, t);
    return t;
  }
}

// The sheet's truth with each line it grew by told as added where that takes fewer operations, one
// line at a time: a line of typed cells only, as a record typed below a table is an added row.
// A line holding old cells pushed there is the sheet growing by a shift.
TableTruth truth_of(const EditedSheetState& s, const Grid& old_grid, const Grid& new_grid, const StringPool& pool) {
  std::vector<char> added_rows(s.rows(), 0), added_cols(s.cols, 0);
  TableTruth best = truth_of(s, old_grid, new_grid, added_rows, added_cols, pool);
  const auto holds_old = [&](bool row, std::uint32_t j) {
    for (std::uint32_t k = 0; k < (row ? s.cols : s.rows()); ++k) {
      const std::uint32_t r = row ? j : k, c = row ? k : j;
      if (s.filled(r, c) && s.records[s.at[r][c]].origin_row != kNone) return true;
    }
    return false;
  };
  const auto try_each = [&](const std::vector<std::uint32_t>& line, std::vector<char>& added) {
    const bool row = &added == &added_rows;
    for (std::uint32_t j = 0; j < line.size(); ++j) {
      if (line[j] != kGrownLine || holds_old(row, j)) continue;
      added[j] = 1;
      TableTruth t = truth_of(s, old_grid, new_grid, added_rows, added_cols, pool);
      if (t.ideal_ops() < best.ideal_ops())
        best = std::move(t);
      else
        added[j] = 0;
    }
  };
  try_each(s.row_line, added_rows);
  try_each(s.col_line, added_cols);
  return best;
}

}  // namespace

// ---- The sheet under edit ----

namespace {

// The old lines a telling pastes moved rectangles over whole (every cell under a destination, at
// the place the lines' pairing puts it, none moved away), each holding a value NEW holds nowhere:
// a deletion told as the cells beside it shifted over it, showing the deleted values nowhere. The
// engine tells such lines removed where that costs at most one operation a line more.
std::uint64_t lines_lost(const TableTruth& t, const Grid& old_grid, const Grid& new_grid) {
  if (t.moved_rects.empty()) return 0;
  const auto at = [](const Grid& g, std::uint32_t r, std::uint32_t c) { return std::size_t{r} * g.ncols + c; };
  std::vector<char> source(std::size_t{old_grid.nrows} * old_grid.ncols, 0);
  std::vector<char> destination(std::size_t{new_grid.nrows} * new_grid.ncols, 0);
  for (const MovedRect& m : t.moved_rects)
    for (std::uint32_t i = 0; i < m.rows; ++i)
      for (std::uint32_t j = 0; j < m.cols; ++j) {
        if (m.src_row + i < old_grid.nrows && m.src_col + j < old_grid.ncols)
          source[at(old_grid, m.src_row + i, m.src_col + j)] = 1;
        if (m.dst_row + i < new_grid.nrows && m.dst_col + j < new_grid.ncols)
          destination[at(new_grid, m.dst_row + i, m.dst_col + j)] = 1;
      }
  std::vector<std::uint64_t> in_new;
  new_grid.for_each_cell([&](std::uint32_t, std::uint32_t, const Cell& c) {
    if (!c.is_empty()) in_new.push_back(engine::line_match::content_hash(c));
  });
  std::sort(in_new.begin(), in_new.end());
  // Per old row and column: cells held, cells under a destination, whether one is held nowhere.
  struct Line {
    std::uint32_t held = 0, under = 0;
    bool lost = false;
  };
  std::vector<Line> rows(old_grid.nrows), cols(old_grid.ncols);
  old_grid.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    if (cell.is_empty()) return;
    const std::uint32_t n = t.new_row_of_old[r], nc = t.new_col_of_old[c];
    const bool under = n != kNone && nc != kNone && n < new_grid.nrows && nc < new_grid.ncols &&
                       !source[at(old_grid, r, c)] && destination[at(new_grid, n, nc)];
    const bool nowhere = !std::binary_search(in_new.begin(), in_new.end(), engine::line_match::content_hash(cell));
    for (Line* line : {&rows[r], &cols[c]}) {
      ++line->held;
      line->under += under;
      line->lost = line->lost || nowhere;
    }
  });
  std::uint64_t lost = 0;
  for (const std::vector<Line>* lines : {&rows, &cols})
    for (const Line& line : *lines) lost += line.held > 0 && line.under == line.held && line.lost;
  return lost;
}

bool same_cells(const Grid& a, const Grid& b) {
  if (a.nrows != b.nrows || a.ncols != b.ncols) return false;
  for (std::uint32_t r = 0; r < a.nrows; ++r)
    for (std::uint32_t c = 0; c < a.ncols; ++c)
      if (!engine::grid_primitives::cells_content_equal(a.get(r, c), b.get(r, c))) return false;
  return true;
}

}  // namespace

EditedSheet::EditedSheet(StringPool& pool) : pool_(pool), now_(std::make_unique<EditedSheetState>()) {}

EditedSheet::~EditedSheet() = default;

void EditedSheet::run(Edit edit, bool either_way) {
  edit(*now_, false);
  if (old_ == nullptr) return;
  edits_.push_back(std::move(edit));
  either_way_.push_back(either_way);
}

void EditedSheet::text(std::uint32_t row, std::uint32_t col, std::string_view s) {
  const Cell cell(std::nullopt, CellValue::text(pool_.intern(s)));
  run([=](EditedSheetState& st, bool) { st.set(row, col, cell); }, false);
}

void EditedSheet::number(std::uint32_t row, std::uint32_t col, double x) {
  const Cell cell(std::nullopt, CellValue::number(x));
  run([=](EditedSheetState& st, bool) { st.set(row, col, cell); }, false);
}

void EditedSheet::product(std::uint32_t row, std::uint32_t col, Place a, Place b) {
  run([=](EditedSheetState& st, bool) { st.product(row, col, a, b); }, false);
}

void EditedSheet::freeze() {
  now_->freeze(pool_);
  old_ = std::make_unique<EditedSheetState>(*now_);
}

void EditedSheet::insert_rows(std::uint32_t at, std::uint32_t count) {
  run([=](EditedSheetState& s,
          bool as_cells) { as_cells ? s.cells_down(at, 0, s.cols, count) : s.insert_rows(at, count); },
      true);
}

void EditedSheet::delete_rows(std::uint32_t at, std::uint32_t count) {
  run([=](EditedSheetState& s,
          bool as_cells) { as_cells ? s.cells_up(at, 0, s.cols, count) : s.delete_rows(at, count); },
      true);
}

void EditedSheet::move_rows(std::uint32_t from, std::uint32_t count, std::uint32_t to) {
  run([=](EditedSheetState& s, bool) { s.move_rows(from, count, to); }, false);
}

void EditedSheet::insert_columns(std::uint32_t at, std::uint32_t count) {
  run([=](EditedSheetState& s,
          bool as_cells) { as_cells ? s.cells_right(0, s.rows(), at, count) : s.insert_columns(at, count); },
      true);
}

void EditedSheet::delete_columns(std::uint32_t at, std::uint32_t count) {
  run([=](EditedSheetState& s,
          bool as_cells) { as_cells ? s.cells_left(0, s.rows(), at, count) : s.delete_columns(at, count); },
      true);
}

void EditedSheet::move_columns(std::uint32_t from, std::uint32_t count, std::uint32_t to) {
  run([=](EditedSheetState& s, bool) { s.move_columns(from, count, to); }, false);
}

void EditedSheet::insert_cells_down(std::uint32_t row, std::uint32_t col, std::uint32_t cols, std::uint32_t count) {
  run([=](EditedSheetState& s,
          bool as_lines) { as_lines ? s.insert_rows(row, count) : s.cells_down(row, col, cols, count); },
      true);
}

void EditedSheet::delete_cells_up(std::uint32_t row, std::uint32_t col, std::uint32_t cols, std::uint32_t count) {
  run([=](EditedSheetState& s,
          bool as_lines) { as_lines ? s.delete_rows(row, count) : s.cells_up(row, col, cols, count); },
      true);
}

void EditedSheet::insert_cells_right(std::uint32_t row, std::uint32_t rows, std::uint32_t col, std::uint32_t count) {
  run([=](EditedSheetState& s,
          bool as_lines) { as_lines ? s.insert_columns(col, count) : s.cells_right(row, rows, col, count); },
      true);
}

void EditedSheet::delete_cells_left(std::uint32_t row, std::uint32_t rows, std::uint32_t col, std::uint32_t count) {
  run([=](EditedSheetState& s,
          bool as_lines) { as_lines ? s.delete_columns(col, count) : s.cells_left(row, rows, col, count); },
      true);
}

void EditedSheet::cut_paste(Place from, std::uint32_t rows, std::uint32_t cols, Place to) {
  run([=](EditedSheetState& s, bool) { s.cut_paste(from, rows, cols, to); }, false);
}

std::uint32_t EditedSheet::rows() const { return now_->rows(); }
std::uint32_t EditedSheet::cols() const { return now_->cols; }
bool EditedSheet::filled(std::uint32_t row, std::uint32_t col) const { return now_->filled(row, col); }

std::optional<Cell> EditedSheet::value(std::uint32_t row, std::uint32_t col) const {
  if (row >= now_->rows() || col >= now_->cols || now_->at[row][col] == kNone) return std::nullopt;
  return now_->records[now_->at[row][col]].value;
}

bool EditedSheet::original_row(std::uint32_t row) const { return now_->row_line[row] < now_->old_rows(); }
bool EditedSheet::original_col(std::uint32_t col) const { return now_->col_line[col] < now_->old_cols(); }

TablePair EditedSheet::finish(std::string steps) {
  now_->trim_extent();
  TablePair out;
  out.old_grid = *now_->old_grid;
  out.new_grid = now_->render(pool_);
  out.steps = std::move(steps);
  // Told as cells, a line edit leaves the same cells in the same places; told as lines, a shift
  // does where the cells beside it are empty or go (a column deleted later): NEW is the same, only
  // the truth differs. The fewest operations win (with the lines a telling loses, below); of
  // equals, the fewest edits told otherwise.
  std::vector<std::size_t> either;
  for (std::size_t i = 0; i < edits_.size() && either.size() < kToldEitherWay; ++i)
    if (either_way_[i]) either.push_back(i);
  std::vector<std::uint32_t> ways(std::size_t{1} << either.size());
  std::iota(ways.begin(), ways.end(), 0u);
  std::stable_sort(ways.begin(), ways.end(),
                   [](std::uint32_t x, std::uint32_t y) { return std::popcount(x) < std::popcount(y); });
  std::vector<StructureCounts> tellings;
  // A telling that shows a deleted line's values nowhere owes the operation that would: lines it
  // loses count as operations, and of tellings equal so the one losing fewer is the ideal.
  const auto weight = [&](const TableTruth& t) {
    const std::uint64_t lost = lines_lost(t, out.old_grid, out.new_grid);
    return std::pair{t.ideal_ops() + lost, lost};
  };
  std::pair<std::uint64_t, std::uint64_t> ideal;
  for (const std::uint32_t way : ways) {
    if (way == 0) {
      out.truth = truth_of(*now_, out.old_grid, out.new_grid, pool_);
      tellings.push_back(out.truth.structure);
      ideal = weight(out.truth);
      continue;
    }
    EditedSheetState s = *old_;
    std::vector<char> other_way(edits_.size(), 0);
    for (std::size_t k = 0; k < either.size(); ++k) other_way[either[k]] = (way >> k) & 1;
    for (std::size_t i = 0; i < edits_.size(); ++i) edits_[i](s, other_way[i]);
    s.trim_extent();
    if (!same_cells(s.render(pool_), out.new_grid)) continue;
    TableTruth t = truth_of(s, out.old_grid, out.new_grid, pool_);
    tellings.push_back(t.structure);
    if (const auto w = weight(t); w < ideal) {
      out.truth = std::move(t);
      ideal = w;
    }
  }
  for (const StructureCounts& c : tellings)
    if (!out.truth.told_as_made(c)) out.truth.other_tellings.push_back(c);
  return out;
}

}  // namespace quorvane::testing
