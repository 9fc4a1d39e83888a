#include "ui_payload/src/snapshot.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include "core/src/support/saturating.hpp"

namespace quorvane::ui_payload::snapshot {

namespace {

// Inclusive bounds.
struct Region {
  std::uint32_t row_start, row_end, col_start, col_end;
};

// The last index of a block of `count` (> 0) from `start` on an axis of n (> 0) positions.
std::uint32_t block_last(std::uint32_t start, std::uint32_t count, std::uint32_t n) {
  return std::min(n - 1, saturating::add(start, count) - 1);
}

// The regions of one sheet's operations before widening, in operation order. The same
// operations serve both workbooks, each clipped to its own side's grid.
class RegionCollector {
 public:
  // Most operations give one region, so their count is the list's first capacity.
  RegionCollector(std::uint32_t nrows, std::uint32_t ncols, const SnapshotCaps& caps, std::size_t ops)
      : nrows_(nrows),
        ncols_(ncols),
        last_window_row_(std::min(nrows, caps.window_rows) - 1),
        last_window_col_(std::min(ncols, caps.window_cols) - 1) {
    regions_.reserve(ops);
  }

  void add(const sheet_ops::SheetOp& op) {
    using K = sheet_ops::SheetOp::Kind;
    switch (op.kind) {
      case K::RowAdded:
      case K::RowRemoved:
      case K::RowReplaced: whole_row(op.row); break;
      case K::DuplicateKeyCluster: {
        const auto& k = *op.op->get_if<DiffOp::DuplicateKeyCluster>();
        for (std::uint32_t r : k.left_rows) whole_row(r);
        for (std::uint32_t r : k.right_rows) whole_row(r);
        break;
      }
      case K::ColumnAdded:
      case K::ColumnRemoved: whole_col(op.col); break;
      case K::BlockMovedRows:
        row_block(op.row, op.row_count);
        row_block(op.dst_row, op.row_count);
        break;
      case K::BlockMovedColumns:
        col_block(op.col, op.col_count);
        col_block(op.dst_col, op.col_count);
        break;
      case K::BlockMovedRect:
        rect(op.row, op.row_count, op.col, op.col_count);
        rect(op.dst_row, op.row_count, op.dst_col, op.col_count);
        break;
      case K::RectReplaced: rect(op.row, op.row_count, op.col, op.col_count); break;
      case K::CellEdited: rect(op.row, 1, op.col, 1); break;
      case K::Sheet: break;  // sheet additions, removals and renames give no region
    }
  }
  std::vector<Region> take() { return std::move(regions_); }

 private:
  void whole_row(std::uint32_t r) {
    if (r < nrows_) regions_.push_back({r, r, 0, last_window_col_});
  }
  void whole_col(std::uint32_t c) {
    if (c < ncols_) regions_.push_back({0, last_window_row_, c, c});
  }
  void row_block(std::uint32_t start, std::uint32_t count) {
    if (count > 0 && start < nrows_) regions_.push_back({start, block_last(start, count, nrows_), 0, last_window_col_});
  }
  void col_block(std::uint32_t start, std::uint32_t count) {
    if (count > 0 && start < ncols_) regions_.push_back({0, last_window_row_, start, block_last(start, count, ncols_)});
  }
  void rect(std::uint32_t row, std::uint32_t rows, std::uint32_t col, std::uint32_t cols) {
    if (rows > 0 && cols > 0 && row < nrows_ && col < ncols_)
      regions_.push_back({row, block_last(row, rows, nrows_), col, block_last(col, cols, ncols_)});
  }

  std::uint32_t nrows_, ncols_;
  std::uint32_t last_window_row_, last_window_col_;
  std::vector<Region> regions_;
};

void widen(std::vector<Region>& regions, std::uint32_t nrows, std::uint32_t ncols, const SnapshotCaps& caps) {
  for (Region& r : regions) {
    r.row_start = saturating::sub(r.row_start, caps.context_rows);
    r.row_end = std::min(nrows - 1, saturating::add(r.row_end, caps.context_rows));
    r.col_start = saturating::sub(r.col_start, caps.context_cols);
    r.col_end = std::min(ncols - 1, saturating::add(r.col_end, caps.context_cols));
  }
}

std::uint64_t covered_area(std::span<const Region> regions) {
  std::uint64_t area = 0;
  for (const Region& r : regions) {
    // Each factor is below 2^32, so the product fits; only the sum can pass the top.
    const std::uint64_t a = (std::uint64_t{r.row_end} - r.row_start + 1) * (std::uint64_t{r.col_end} - r.col_start + 1);
    area = a > std::numeric_limits<std::uint64_t>::max() - area ? std::numeric_limits<std::uint64_t>::max() : area + a;
  }
  return area;
}

// Answers "does any region hold (row, col)?" for positions visited in row-major order, in
// O(log regions) each: a sweep over rows keeps the columns of the regions open at the current row
// as +1/-1 steps in a Fenwick tree over the regions' column bounds. Testing each cell against
// every region instead would cost cells x regions, which a sheet of many edits makes huge.
class RegionCover {
 public:
  explicit RegionCover(std::span<const Region> regions) : regions_(regions) {
    std::uint64_t top = 0;
    for (const Region& r : regions) top = std::max<std::uint64_t>(top, std::uint64_t{r.col_end} + 1);
    // Bounds index the tree directly unless the columns spread far wider than the regions are
    // many; only then are they sorted and numbered.
    direct_ = top <= 2 * std::uint64_t{regions.size()} + 65536;
    if (!direct_) {
      for (const Region& r : regions) {
        bounds_.push_back(r.col_start);
        bounds_.push_back(std::uint64_t{r.col_end} + 1);
      }
      std::sort(bounds_.begin(), bounds_.end());
      bounds_.erase(std::unique(bounds_.begin(), bounds_.end()), bounds_.end());
    }
    tree_.assign((direct_ ? static_cast<std::size_t>(top) + 1 : bounds_.size()) + 1, 0);
    by_start_ = rows_in_order(regions, &Region::row_start);
    by_end_ = rows_in_order(regions, &Region::row_end);
  }

  // `row` must not decrease from one call to the next.
  bool contains(std::uint32_t row, std::uint32_t col) {
    while (next_start_ < regions_.size() && nth(by_start_, next_start_).row_start <= row)
      step(nth(by_start_, next_start_++), +1);
    while (next_end_ < regions_.size() && nth(by_end_, next_end_).row_end < row) step(nth(by_end_, next_end_++), -1);
    // Open regions covering col = sum of the steps at bounds <= col.
    const std::size_t pos =
        direct_ ? std::min<std::size_t>(std::size_t{col} + 1, tree_.size() - 1)
                : static_cast<std::size_t>(std::upper_bound(bounds_.begin(), bounds_.end(), col) - bounds_.begin());
    std::int64_t open = 0;
    for (std::size_t i = pos; i > 0; i -= i & (~i + 1)) open += tree_[i];
    return open > 0;
  }

 private:
  // Region indices ordered by one row bound; empty when the regions are in that order already,
  // as they mostly are: operations mostly come in row order, and so do their regions.
  static std::vector<std::uint32_t> rows_in_order(std::span<const Region> regions, std::uint32_t Region::*bound) {
    const auto below = [&](std::uint32_t a, std::uint32_t b) { return regions[a].*bound < regions[b].*bound; };
    std::vector<std::uint32_t> order;
    for (std::size_t i = 1; i < regions.size(); ++i) {
      if (regions[i - 1].*bound <= regions[i].*bound) continue;
      order.resize(regions.size());
      for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<std::uint32_t>(k);
      std::sort(order.begin(), order.end(), below);
      break;
    }
    return order;
  }
  // The i-th region in the order that `order` gives.
  const Region& nth(const std::vector<std::uint32_t>& order, std::size_t i) const {
    return regions_[order.empty() ? i : order[i]];
  }

  void step(const Region& r, std::int64_t sign) {
    add_step(r.col_start, sign);
    add_step(std::uint64_t{r.col_end} + 1, -sign);
  }
  void add_step(std::uint64_t bound, std::int64_t delta) {
    const auto idx =
        direct_ ? static_cast<std::size_t>(bound)
                : static_cast<std::size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), bound) - bounds_.begin());
    for (std::size_t i = idx + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
  }

  std::span<const Region> regions_;
  bool direct_ = false;
  std::vector<std::uint64_t> bounds_;             // the distinct column bounds, when not direct
  std::vector<std::int64_t> tree_;                // 1-based Fenwick tree over the bounds
  std::vector<std::uint32_t> by_start_, by_end_;  // empty: the regions' own order
  std::size_t next_start_ = 0, next_end_ = 0;
};

constexpr std::uint64_t kVisitsAll = std::numeric_limits<std::uint64_t>::max();

// Calls visit(row, col, cell) for the grid's stored cells in row-major order until it returns
// false. Sparse storage is a hash map whose order depends on its history, so its cells are sorted
// first; a caller that takes every cell it is shown until it stops passes `at_most`, and then only
// that many are put in order.
template <class Visit>
void walk_row_major(const Grid& grid, std::uint64_t at_most, Visit&& visit) {
  const GridStorage& storage = grid.storage;
  if (storage.is_dense()) {
    const auto& d = storage.dense();
    if (d.ncols == 0) return;
    for (std::size_t slot = 0; slot < d.cells.size(); ++slot) {
      const Cell& c = d.cells[slot];
      if (c.is_empty()) continue;
      if (!visit(static_cast<std::uint32_t>(slot / d.ncols), static_cast<std::uint32_t>(slot % d.ncols), c)) return;
    }
    return;
  }
  std::vector<std::pair<std::uint64_t, const Cell*>> cells;
  cells.reserve(storage.sparse().cells.size());
  for (const auto& [key, c] : storage.sparse().cells) cells.emplace_back(key, &c);
  const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (at_most < cells.size()) {
    std::partial_sort(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(at_most), cells.end(), by_key);
    cells.resize(static_cast<std::size_t>(at_most));
  } else {
    std::sort(cells.begin(), cells.end(), by_key);
  }
  for (const auto& [key, c] : cells)
    if (!visit(static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key & 0xFFFFFFFFu), *c)) return;
}

// The partial preview of a sheet that stores more cells than its limit. Returns the number of
// cells previewed.
std::uint64_t preview_part(const Grid& grid, std::span<const Region> regions, std::uint64_t total, std::uint64_t limit,
                           const StringPool& pool, std::vector<PreviewCell>& out) {
  std::uint64_t taken = 0;
  const auto take = [&](std::uint32_t row, std::uint32_t col, const Cell& c) {
    push_preview_cell(out, pool, row, col, c);
    return ++taken < limit;
  };
  if (regions.empty()) {
    walk_row_major(grid, limit, take);
  } else if (covered_area(regions) > total) {
    RegionCover cover(regions);
    walk_row_major(grid, kVisitsAll, [&](std::uint32_t row, std::uint32_t col, const Cell& c) {
      return !cover.contains(row, col) || take(row, col, c);
    });
  } else {
    // Probing is bounded by the area, which here is at most the stored cell count. Only a
    // previewed position can be met twice with effect, so only those are remembered.
    std::unordered_set<std::uint64_t> previewed;
    for (const Region& r : regions) {
      for (std::uint64_t row = r.row_start; row <= r.row_end; ++row) {
        for (std::uint64_t col = r.col_start; col <= r.col_end; ++col) {
          const Cell* c = grid.get(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col));
          if (c == nullptr || !previewed.insert(workbook::cell_key(row, col)).second) continue;
          if (!take(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col), *c)) return taken;
        }
      }
    }
  }
  return taken;
}

SheetSnapshot snapshot_sheet(const Sheet& sheet, const StringPool& pool, std::span<const sheet_ops::SheetOp> ops,
                             const SnapshotCaps& caps, std::uint64_t& budget) {
  const Grid& grid = sheet.grid;
  SheetSnapshot snap;
  snap.name = std::string(pool.resolve(sheet.name));
  snap.nrows = grid.nrows;
  snap.ncols = grid.ncols;
  const std::uint64_t total = grid.cell_count();
  snap.total_non_empty_cells = saturating::to_u32(total);
  const std::uint64_t limit = std::min(budget, caps.max_cells_per_sheet);
  if (total == 0) return snap;
  if (total <= limit) {
    snap.cells.reserve(static_cast<std::size_t>(total));
    walk_row_major(grid, total, [&](std::uint32_t row, std::uint32_t col, const Cell& c) {
      push_preview_cell(snap.cells, pool, row, col, c);
      return true;
    });
    budget -= total;
    snap.included_cells = snap.total_non_empty_cells;
    return snap;
  }
  snap.truncated = true;
  if (limit == 0) {
    snap.note = "Preview limited: snapshot budget reached.";
    return snap;
  }
  std::vector<Region> regions;
  if (grid.nrows > 0 && grid.ncols > 0) {
    RegionCollector collector(grid.nrows, grid.ncols, caps, ops.size());
    for (const sheet_ops::SheetOp& op : ops) collector.add(op);
    regions = collector.take();
    widen(regions, grid.nrows, grid.ncols, caps);
  }
  const std::uint64_t taken = preview_part(grid, regions, total, limit, pool, snap.cells);
  budget -= taken;
  snap.included_cells = saturating::to_u32(taken);
  snap.truncated = snap.included_cells < snap.total_non_empty_cells;
  if (snap.truncated)
    snap.note = "Preview limited: showing " + std::to_string(snap.included_cells) + " of " +
                std::to_string(snap.total_non_empty_cells) + " non-empty cells.";
  return snap;
}

}  // namespace

std::string number_text(double x) {
  if (std::isnan(x)) return "NaN";
  // Fixed notation with no precision gives the shortest digits that round-trip, positionally;
  // the longest (denormals) need about 330 characters.
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, end);
}

void push_preview_cell(std::vector<PreviewCell>& cells, const StringPool& pool, std::uint32_t row, std::uint32_t col,
                       const Cell& cell) {
  PreviewCell& p = cells.emplace_back();
  p.row = row;
  p.col = col;
  if (const std::optional<CellValue> v = cell.value()) {
    switch (v->kind()) {
      case CellValue::Kind::Blank: p.value.emplace(); break;
      case CellValue::Kind::Number: p.value = number_text(v->as_number()); break;
      case CellValue::Kind::Text:
      case CellValue::Kind::Error: p.value = std::string(pool.resolve(v->as_id())); break;
      case CellValue::Kind::Bool: p.value = v->as_bool() ? "TRUE" : "FALSE"; break;
    }
  }
  if (const std::optional<StringId> f = cell.formula()) {
    const std::string_view text = pool.resolve(*f);
    std::string formula;
    formula.reserve(text.size() + 1);
    formula.push_back('=');
    formula.append(text);
    p.formula = std::move(formula);
  }
}

SnapshotIndex index_by_name(std::span<const SheetSnapshot> sheets) {
  SnapshotIndex index;
  for (const SheetSnapshot& s : sheets) index.emplace(s.name, &s);
  return index;
}

const SheetSnapshot* find_by_name(const SnapshotIndex& index, std::string_view name) {
  const auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

std::vector<SheetSnapshot> build_workbook_snapshot(std::span<const Sheet> sheets, const StringPool& pool,
                                                   const sheet_ops::TouchedSheets& touched,
                                                   const sheet_ops::SheetOpGroups& groups, const SnapshotCaps& caps,
                                                   std::uint64_t& budget) {
  std::vector<SheetSnapshot> out;
  for (const Sheet& sheet : sheets) {
    if (!sheet_ops::is_touched(touched, sheet.name)) continue;
    out.push_back(snapshot_sheet(sheet, pool, sheet_ops::ops_of(groups, pool.resolve(sheet.name)), caps, budget));
  }
  return out;
}

}  // namespace quorvane::ui_payload::snapshot
