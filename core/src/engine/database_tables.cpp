#include "core/src/engine/database_tables.hpp"

#include <algorithm>

#include "core/src/engine/grid_primitives.hpp"
#include "core/src/matching/hungarian.hpp"

namespace quorvane::engine::database_tables {

namespace {

bool is_key_cell(const Cell* cell) {
  if (cell == nullptr) return false;
  const std::optional<CellValue> v = cell->value();
  return v && !v->is_blank();
}

// Rows in which every key column holds a value other than Blank, ascending.
std::vector<std::uint32_t> key_rows_of_side(const Grid& grid, std::span<const std::uint32_t> key_columns) {
  std::vector<std::uint32_t> rows;
  if (grid.nrows == 0 || grid.ncols == 0 || key_columns.empty()) return rows;
  for (const std::uint32_t k : key_columns)
    if (k >= grid.ncols) return rows;
  if (!grid.storage.is_sparse()) {
    for (std::uint32_t r = 0; r < grid.nrows; ++r)
      if (std::all_of(key_columns.begin(), key_columns.end(),
                      [&](std::uint32_t k) { return is_key_cell(grid.get(r, k)); }))
        rows.push_back(r);
    return rows;
  }
  // A sparse grid's extent may be far larger than what it stores: count, per row, the key
  // columns that hold a key cell, from the stored cells alone.
  const std::vector<std::uint32_t> keys = sorted_union(key_columns, {});
  std::vector<std::uint32_t> hits;
  grid.for_each_cell_any_order([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    if (std::binary_search(keys.begin(), keys.end(), c) && is_key_cell(&cell)) hits.push_back(r);
  });
  return values_by_count(std::move(hits), [&](std::size_t n) { return n == keys.size(); });
}

// Whether cell-by-cell insertion of `count` cells into a new grid of this extent would have
// switched it to dense storage (the count only grows, so the final count decides).
bool dense_after_insertion(std::uint32_t nrows, std::uint32_t ncols, std::uint64_t count) {
  return workbook::dense_storage_pays(std::uint64_t{nrows} * ncols, count);
}

// A new grid of the given extent holding the non-empty cells that visit(f) passes to f
// (distinct positions inside the extent), stored as inserting them one by one would store them.
// Visits twice, counting first, so that no list of the cells is held in between.
template <class Visit>
Grid grid_from_cells(std::uint32_t nrows, std::uint32_t ncols, Visit&& visit) {
  std::uint64_t count = 0;
  visit([&](std::uint32_t, std::uint32_t, const Cell& cell) { count += !cell.is_empty(); });
  Grid out(nrows, ncols);
  if (dense_after_insertion(nrows, ncols, count)) {
    out.storage = GridStorage::dense(nrows, ncols);
    auto& d = out.storage.dense();
    visit([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
      if (!cell.is_empty()) d.cells[std::size_t{r} * ncols + c] = cell;
    });
    d.non_empty = count;
    return out;
  }
  out.storage.sparse().cells.reserve(count);
  visit([&](std::uint32_t r, std::uint32_t c, const Cell& cell) { out.storage.insert(r, c, cell); });
  return out;
}

// (sheet index, list position) of every entry, sorted, for looking positions up by index.
std::vector<std::pair<std::uint32_t, std::uint32_t>> positions_by_index(std::span<const std::uint32_t> list) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) out.emplace_back(list[i], static_cast<std::uint32_t>(i));
  std::sort(out.begin(), out.end());
  return out;
}

std::span<const std::pair<std::uint32_t, std::uint32_t>> positions_of(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sorted, std::uint32_t index) {
  const auto lo = std::lower_bound(sorted.begin(), sorted.end(), std::pair<std::uint32_t, std::uint32_t>{index, 0});
  auto hi = lo;
  while (hi != sorted.end() && hi->first == index) ++hi;
  return {lo, hi};
}

// Number of value columns in which the two table rows differ.
std::int64_t pair_cost(const Grid& old_table, const Grid& new_table, std::uint32_t left, std::uint32_t right,
                       std::span<const std::uint32_t> value_columns) {
  const grid_primitives::RowReader a(old_table, left), b(new_table, right);
  std::int64_t cost = 0;
  for (const std::uint32_t c : value_columns) cost += !grid_primitives::cells_content_equal(a.at(c), b.at(c));
  return cost;
}

// Clusters with more candidate pairs than this pair their rows in input order.
constexpr std::uint64_t kMaxClusterCandidatePairs = 1000000;
// Clusters with more rows than this on a side are paired greedily instead of optimally.
constexpr std::size_t kMaxOptimalClusterRows = 16;

// Membership in an ascending list of rows: a bitmap up to its last entry when that is not much
// larger than the list, else a binary search (a sparse sheet's rows may lie billions apart).
class RowSet {
 public:
  explicit RowSet(std::span<const std::uint32_t> sorted) : sorted_(sorted) {
    if (sorted.empty()) return;
    const std::uint64_t span = std::uint64_t{sorted.back()} + 1;
    if (span > 64 * std::uint64_t{sorted.size()} + 65536) return;
    bits_.assign(span, false);
    for (const std::uint32_t x : sorted) bits_[x] = true;
  }
  bool contains(std::uint32_t x) const {
    if (!bits_.empty()) return x < bits_.size() && bits_[x];
    return std::binary_search(sorted_.begin(), sorted_.end(), x);
  }

 private:
  std::span<const std::uint32_t> sorted_;
  std::vector<bool> bits_;
};

// Calls f(row, col, cell) for every non-empty cell outside the rows; a dense grid skips the
// listed rows whole.
template <class F>
void for_each_cell_outside_rows(const Grid& grid, std::span<const std::uint32_t> rows, F&& f) {
  const RowSet listed(rows);
  if (grid.storage.is_dense()) {
    const auto& d = grid.storage.dense();
    if (d.ncols == 0) return;
    const std::size_t slot_rows = d.cells.size() / d.ncols;
    for (std::size_t r = 0; r < slot_rows; ++r) {
      if (listed.contains(static_cast<std::uint32_t>(r))) continue;
      const Cell* slots = d.cells.data() + r * d.ncols;
      for (std::uint32_t c = 0; c < d.ncols; ++c)
        if (!slots[c].is_empty()) f(static_cast<std::uint32_t>(r), c, slots[c]);
    }
    return;
  }
  grid.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    if (!listed.contains(r)) f(r, c, cell);
  });
}

// The text a header cell names its column by; none for a cell holding anything else.
std::optional<StringId> header_text(const Cell* cell) {
  if (cell == nullptr) return std::nullopt;
  const std::optional<CellValue> v = cell->value();
  if (!v || !v->is_text()) return std::nullopt;
  return v->as_id();
}

// The texts of `row` in the columns (in the order given), or none unless each column holds a
// text and no text stands twice.
std::optional<std::vector<StringId>> header_names(const Grid& grid, std::uint32_t row,
                                                  std::span<const std::uint32_t> cols) {
  std::vector<StringId> names;
  names.reserve(cols.size());
  const grid_primitives::RowReader reader(grid, row);
  for (const std::uint32_t c : cols) {
    const std::optional<StringId> text = header_text(reader.at(c));
    if (!text) return std::nullopt;
    names.push_back(*text);
  }
  std::vector<StringId> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
  return names;
}

struct HeaderRow {
  std::uint32_t row = 0;
  std::vector<std::uint32_t> cols;  // the column of each text
};

// The first row in which each of the (distinct) texts stands exactly once. A dense grid is read
// row by row and stops there; a sparse one is read once, whatever its extent.
std::optional<HeaderRow> find_header_row(const Grid& grid, std::span<const StringId> texts) {
  const auto which = [&](const Cell* cell) -> std::size_t {
    const std::optional<StringId> text = header_text(cell);
    if (!text) return texts.size();
    return static_cast<std::size_t>(std::find(texts.begin(), texts.end(), *text) - texts.begin());
  };
  std::vector<std::uint32_t> seen(texts.size());
  HeaderRow found;
  found.cols.resize(texts.size());
  const auto complete = [&] { return std::all_of(seen.begin(), seen.end(), [](std::uint32_t n) { return n == 1; }); };
  if (grid.storage.is_dense()) {
    for (std::uint32_t r = 0; r < grid.nrows; ++r) {
      std::fill(seen.begin(), seen.end(), 0);
      const grid_primitives::RowReader reader(grid, r);
      for (std::uint32_t c = 0; c < grid.ncols; ++c) {
        const std::size_t k = which(reader.at(c));
        if (k == texts.size()) continue;
        ++seen[k];
        found.cols[k] = c;
      }
      if (complete()) {
        found.row = r;
        return found;
      }
    }
    return std::nullopt;
  }
  struct Hit {
    std::uint32_t row, col;
    std::size_t k;
  };
  std::vector<Hit> hits;
  grid.for_each_cell_any_order([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    if (const std::size_t k = which(&cell); k < texts.size()) hits.push_back({r, c, k});
  });
  std::sort(hits.begin(), hits.end(),
            [](const Hit& a, const Hit& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
  for (std::size_t i = 0; i < hits.size();) {
    std::fill(seen.begin(), seen.end(), 0);
    const std::uint32_t row = hits[i].row;
    for (; i < hits.size() && hits[i].row == row; ++i) {
      ++seen[hits[i].k];
      found.cols[hits[i].k] = hits[i].col;
    }
    if (complete()) {
      found.row = row;
      return found;
    }
  }
  return std::nullopt;
}

// The scope whose columns pair by header text, or none when a side's first key row does not name
// each of its table columns once, or the new sheet has no such row holding the key headers.
std::optional<TableScope> scope_by_header(const Grid& old_grid, const Grid& new_grid,
                                          std::span<const std::uint32_t> key_columns,
                                          const std::vector<std::uint32_t>& old_rows,
                                          const std::vector<std::uint32_t>& old_cols) {
  if (old_rows.empty() || key_columns.empty()) return std::nullopt;
  const std::optional<std::vector<StringId>> old_names = header_names(old_grid, old_rows.front(), old_cols);
  if (!old_names) return std::nullopt;
  std::vector<StringId> key_texts;
  for (const std::uint32_t k : key_columns) {
    const auto at = std::lower_bound(old_cols.begin(), old_cols.end(), k);
    if (at == old_cols.end() || *at != k) return std::nullopt;
    key_texts.push_back((*old_names)[static_cast<std::size_t>(at - old_cols.begin())]);
  }
  std::vector<StringId> distinct = key_texts;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const std::optional<HeaderRow> header = find_header_row(new_grid, distinct);
  if (!header) return std::nullopt;

  TableScope scope;
  scope.by_header = true;
  for (const StringId t : key_texts) {
    const auto at = std::lower_bound(distinct.begin(), distinct.end(), t);
    scope.new_key_columns.push_back(header->cols[static_cast<std::size_t>(at - distinct.begin())]);
  }
  scope.new_rows = key_rows_of_side(new_grid, scope.new_key_columns);
  if (scope.new_rows.empty() || scope.new_rows.front() != header->row) return std::nullopt;
  const std::vector<std::uint32_t> new_cols = table_columns_of_side(new_grid, scope.new_rows, scope.new_key_columns);
  const std::optional<std::vector<StringId>> new_names = header_names(new_grid, header->row, new_cols);
  if (!new_names) return std::nullopt;

  std::vector<std::pair<StringId, std::uint32_t>> new_by_name;  // (text, position in new_cols)
  for (std::uint32_t j = 0; j < new_cols.size(); ++j) new_by_name.emplace_back((*new_names)[j], j);
  std::sort(new_by_name.begin(), new_by_name.end());
  std::vector<char> new_used(new_cols.size(), 0);
  std::vector<std::uint32_t> old_only;
  for (std::size_t i = 0; i < old_cols.size(); ++i) {
    const auto at = std::lower_bound(new_by_name.begin(), new_by_name.end(),
                                     std::pair<StringId, std::uint32_t>{(*old_names)[i], 0});
    if (at == new_by_name.end() || at->first != (*old_names)[i]) {
      old_only.push_back(old_cols[i]);
      continue;
    }
    scope.old_cols.push_back(old_cols[i]);
    scope.new_cols.push_back(new_cols[at->second]);
    new_used[at->second] = 1;
  }
  scope.paired = static_cast<std::uint32_t>(scope.old_cols.size());
  scope.old_cols.insert(scope.old_cols.end(), old_only.begin(), old_only.end());
  for (std::size_t j = 0; j < new_cols.size(); ++j)
    if (!new_used[j]) scope.new_cols.push_back(new_cols[j]);
  scope.old_rows = old_rows;
  return scope;
}

// A total order on cells that calls two cells equal exactly when cells_content_equal does: the
// value by kind and canonical payload, then the formula by its relative form (or its text when
// it has none). A missing cell and an empty one come first.
struct CellOrderKey {
  std::uint8_t value_kind = 0;  // 0: no value, else the kind + 1
  std::uint64_t payload = 0;
  std::uint8_t formula_kind = 0;  // 0: none, 1: by form, 2: by text
  std::uint32_t formula_id = 0;
  friend auto operator<=>(const CellOrderKey&, const CellOrderKey&) = default;
};

CellOrderKey cell_order_key(const Cell* cell) {
  CellOrderKey key;
  if (cell == nullptr || cell->is_empty()) return key;
  if (const std::optional<CellValue> v = cell->value()) {
    key.value_kind = static_cast<std::uint8_t>(static_cast<std::uint8_t>(v->kind()) + 1);
    switch (v->kind()) {
      case CellValue::Kind::Blank: break;
      case CellValue::Kind::Number: key.payload = canonical_number_bits(v->as_number()); break;
      case CellValue::Kind::Text:
      case CellValue::Kind::Error: key.payload = v->as_id(); break;
      case CellValue::Kind::Bool: key.payload = v->as_bool() ? 1 : 0; break;
    }
  }
  if (const std::optional<std::uint32_t> form = cell->formula_form()) {
    key.formula_kind = 1;
    key.formula_id = *form;
  } else if (const std::optional<StringId> text = cell->formula()) {
    key.formula_kind = 2;
    key.formula_id = *text;
  }
  return key;
}

// -1, 0 or 1 as row a of table x orders before, with or after row b of table y over the columns.
int compare_table_rows(const Grid& x, std::uint32_t a, const Grid& y, std::uint32_t b,
                       std::span<const std::uint32_t> cols) {
  const grid_primitives::RowReader ra(x, a), rb(y, b);
  for (const std::uint32_t c : cols) {
    const auto order = cell_order_key(ra.at(c)) <=> cell_order_key(rb.at(c));
    if (order != 0) return order < 0 ? -1 : 1;
  }
  return 0;
}

}  // namespace

std::vector<std::uint32_t> sorted_union(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  std::vector<std::uint32_t> out;
  out.reserve(a.size() + b.size());
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::uint32_t> table_columns_of_side(const Grid& grid, std::span<const std::uint32_t> rows,
                                                 std::span<const std::uint32_t> key_columns) {
  if (grid.ncols == 0) return {};
  std::vector<std::uint32_t> cols;
  for (const std::uint32_t k : key_columns)
    if (k < grid.ncols) cols.push_back(k);
  if (!rows.empty()) {
    if (!grid.storage.is_sparse()) {
      // A dense row reads its slots straight; the walk ends once every column is in.
      std::vector<char> hit(grid.ncols, 0);
      std::uint32_t found = 0;
      for (std::size_t i = 0; i < rows.size() && found < grid.ncols; ++i) {
        const grid_primitives::RowReader row(grid, rows[i]);
        for (std::uint32_t c = 0; c < grid.ncols; ++c)
          if (!hit[c] && row.at(c) != nullptr) hit[c] = 1, ++found;
      }
      for (std::uint32_t c = 0; c < grid.ncols; ++c)
        if (hit[c]) cols.push_back(c);
    } else {
      std::vector<std::uint32_t> sorted_rows(rows.begin(), rows.end());
      if (!std::is_sorted(sorted_rows.begin(), sorted_rows.end())) std::sort(sorted_rows.begin(), sorted_rows.end());
      const RowSet listed(sorted_rows);
      // A flag per column while the columns are no more than the cells; a sheet a million columns
      // wide that stores a few cells lists the columns it meets instead.
      if (grid.ncols <= grid.cell_count() + 65536) {
        std::vector<char> hit(grid.ncols, 0);
        grid.for_each_cell_any_order([&](std::uint32_t r, std::uint32_t c, const Cell&) {
          if (c < grid.ncols && listed.contains(r)) hit[c] = 1;
        });
        for (std::uint32_t c = 0; c < grid.ncols; ++c)
          if (hit[c]) cols.push_back(c);
      } else {
        grid.for_each_cell_any_order([&](std::uint32_t r, std::uint32_t c, const Cell&) {
          if (c < grid.ncols && listed.contains(r)) cols.push_back(c);
        });
      }
    }
  }
  return sorted_union(cols, {});
}

std::optional<TableScope> build_table_scope(const Grid& old_grid, const Grid& new_grid,
                                            std::span<const std::uint32_t> key_columns) {
  std::vector<std::uint32_t> old_rows = key_rows_of_side(old_grid, key_columns);
  const std::vector<std::uint32_t> old_cols = table_columns_of_side(old_grid, old_rows, key_columns);
  std::optional<TableScope> scope = scope_by_header(old_grid, new_grid, key_columns, old_rows, old_cols);
  if (!scope) {
    scope.emplace();
    scope->old_rows = std::move(old_rows);
    scope->new_rows = key_rows_of_side(new_grid, key_columns);
    scope->old_cols = sorted_union(old_cols, table_columns_of_side(new_grid, scope->new_rows, key_columns));
    scope->new_cols = scope->old_cols;
    scope->paired = static_cast<std::uint32_t>(scope->old_cols.size());
    scope->new_key_columns.assign(key_columns.begin(), key_columns.end());
  }
  // The first key row of a side is its header when it has one: keys below it are what pairs rows.
  if (scope->old_rows.size() < 2 && scope->new_rows.size() < 2) return std::nullopt;
  return scope;
}

TableGrid build_table_grid(const Grid& grid, std::span<const std::uint32_t> rows, std::span<const std::uint32_t> cols) {
  TableGrid out;
  out.row_map.assign(rows.begin(), rows.end());
  const auto nrows = static_cast<std::uint32_t>(rows.size());
  const auto ncols = static_cast<std::uint32_t>(cols.size());
  const std::uint64_t area = std::uint64_t{nrows} * ncols;
  if (area <= 4 * grid.cell_count() + 65536) {
    // A table about as large as what the sheet stores: read it position by position.
    out.grid = grid_from_cells(nrows, ncols, [&](auto&& f) {
      for (std::uint32_t i = 0; i < nrows; ++i) {
        const grid_primitives::RowReader row(grid, rows[i]);
        for (std::uint32_t j = 0; j < ncols; ++j)
          if (const Cell* cell = row.at(cols[j])) f(i, j, *cell);
      }
    });
    return out;
  }
  // A table far larger than what the sheet stores (a wide column scope from the other side, a
  // sparse sheet): place each stored cell instead.
  const auto row_pos = positions_by_index(rows);
  const auto col_pos = positions_by_index(cols);
  out.grid = grid_from_cells(nrows, ncols, [&](auto&& f) {
    grid.for_each_cell_any_order([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
      const auto at_rows = positions_of(row_pos, r);
      if (at_rows.empty()) return;
      const auto at_cols = positions_of(col_pos, c);
      for (const auto& [sheet_row, i] : at_rows)
        for (const auto& [sheet_col, j] : at_cols) f(i, j, cell);
    });
  });
  return out;
}

std::optional<std::vector<std::uint32_t>> map_key_columns(std::span<const std::uint32_t> key_columns,
                                                          std::span<const std::uint32_t> table_columns) {
  std::vector<std::uint32_t> out;
  out.reserve(key_columns.size());
  for (const std::uint32_t k : key_columns) {
    const auto it = std::find(table_columns.begin(), table_columns.end(), k);
    if (it == table_columns.end()) return std::nullopt;
    out.push_back(static_cast<std::uint32_t>(it - table_columns.begin()));
  }
  return out;
}

std::pair<std::uint32_t, std::uint32_t> extent_outside_rows(const Grid& grid, std::span<const std::uint32_t> rows) {
  std::uint32_t nrows = 0, ncols = 0;
  for_each_cell_outside_rows(grid, rows, [&](std::uint32_t r, std::uint32_t c, const Cell&) {
    if (r >= grid.nrows || c >= grid.ncols) return;
    nrows = std::max(nrows, r + 1);
    ncols = std::max(ncols, c + 1);
  });
  return {nrows, ncols};
}

Grid grid_outside_rows(const Grid& grid, std::span<const std::uint32_t> rows, std::uint32_t nrows,
                       std::uint32_t ncols) {
  return grid_from_cells(nrows, ncols, [&](auto&& f) {
    for_each_cell_outside_rows(grid, rows, [&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
      if (r < nrows && c < ncols) f(r, c, cell);
    });
  });
}

DuplicateMatch match_duplicate_cluster(const Grid& old_table, const Grid& new_table,
                                       std::span<const std::uint32_t> left_rows,
                                       std::span<const std::uint32_t> right_rows,
                                       std::span<const std::uint32_t> value_columns, const Deadline* deadline) {
  DuplicateMatch out;
  const auto unpaired = [&] {
    DuplicateMatch all;
    all.unmatched_left.assign(left_rows.begin(), left_rows.end());
    all.unmatched_right.assign(right_rows.begin(), right_rows.end());
    return all;
  };
  if (left_rows.empty() || right_rows.empty()) return unpaired();

  // At most half of the value columns (rounded down) may differ; 1 when there are none.
  const auto limit = static_cast<std::int64_t>(value_columns.size() / 2) + 1;
  const std::size_t nl = left_rows.size(), nr = right_rows.size();
  DeadlinePoll poll(deadline, 256);
  const auto cost = [&](std::size_t i, std::size_t j) {
    return pair_cost(old_table, new_table, left_rows[i], right_rows[j], value_columns);
  };
  std::vector<bool> right_used(nr, false);
  const auto finish = [&](std::vector<bool> left_used) {
    for (std::size_t i = 0; i < nl; ++i)
      if (!left_used[i]) out.unmatched_left.push_back(left_rows[i]);
    for (std::size_t j = 0; j < nr; ++j)
      if (!right_used[j]) out.unmatched_right.push_back(right_rows[j]);
    return std::move(out);
  };
  std::vector<bool> left_used(nl, false);

  if (std::max(nl, nr) <= kMaxOptimalClusterRows) {
    std::vector<std::vector<std::int64_t>> costs(nl, std::vector<std::int64_t>(nr));
    for (std::size_t i = 0; i < nl; ++i)
      for (std::size_t j = 0; j < nr; ++j) costs[i][j] = cost(i, j);
    const std::vector<std::size_t> assigned = matching::hungarian::solve_rectangular(costs, limit);
    for (std::size_t i = 0; i < nl; ++i) {
      const std::size_t j = assigned[i];
      if (j >= nr || costs[i][j] >= limit) continue;
      out.matched.emplace_back(left_rows[i], right_rows[j]);
      left_used[i] = right_used[j] = true;
    }
    return finish(std::move(left_used));
  }

  if (std::uint64_t{nl} * nr <= kMaxClusterCandidatePairs) {
    struct Candidate {
      std::int64_t cost;
      std::uint32_t i, j;
    };
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < nl; ++i)
      for (std::size_t j = 0; j < nr; ++j) {
        if (poll.tick()) return unpaired();
        const std::int64_t c = cost(i, j);
        if (c < limit) candidates.push_back({c, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
      }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      return a.cost != b.cost ? a.cost < b.cost : a.i != b.i ? a.i < b.i : a.j < b.j;
    });
    for (const Candidate& c : candidates) {
      if (left_used[c.i] || right_used[c.j]) continue;
      out.matched.emplace_back(left_rows[c.i], right_rows[c.j]);
      left_used[c.i] = right_used[c.j] = true;
    }
    return finish(std::move(left_used));
  }

  // Too many candidate pairs to weigh (a key column that is nearly one value). Rows with equal
  // cells pair first, each group in input order, so that a cluster that was only re-ordered pairs
  // up whole; then the rest first with first.
  const auto ordered = [&](const Grid& table, std::span<const std::uint32_t> rows) {
    std::vector<std::uint32_t> order(rows.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
      return compare_table_rows(table, rows[x], table, rows[y], value_columns) < 0;
    });
    return order;
  };
  const std::vector<std::uint32_t> left_order = ordered(old_table, left_rows);
  const std::vector<std::uint32_t> right_order = ordered(new_table, right_rows);
  for (std::size_t i = 0, j = 0; i < nl && j < nr;) {
    if (poll.tick()) return unpaired();
    const int order =
        compare_table_rows(old_table, left_rows[left_order[i]], new_table, right_rows[right_order[j]], value_columns);
    if (order < 0) {
      ++i;
    } else if (order > 0) {
      ++j;
    } else {
      left_used[left_order[i]] = right_used[right_order[j]] = true;
      out.matched.emplace_back(left_rows[left_order[i++]], right_rows[right_order[j++]]);
    }
  }
  std::vector<std::uint32_t> left_rest, right_rest;
  for (std::uint32_t i = 0; i < nl; ++i)
    if (!left_used[i]) left_rest.push_back(i);
  for (std::uint32_t j = 0; j < nr; ++j)
    if (!right_used[j]) right_rest.push_back(j);
  for (std::size_t k = 0; k < std::min(left_rest.size(), right_rest.size()); ++k) {
    if (poll.tick()) return unpaired();
    const std::uint32_t i = left_rest[k], j = right_rest[k];
    if (cost(i, j) >= limit) continue;
    out.matched.emplace_back(left_rows[i], right_rows[j]);
    left_used[i] = right_used[j] = true;
  }
  return finish(std::move(left_used));
}

}  // namespace quorvane::engine::database_tables
