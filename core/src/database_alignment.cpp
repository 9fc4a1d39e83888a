#include "core/src/database_alignment.hpp"

#include <algorithm>
#include <bit>
#include <random>
#include <string_view>

#include "core/src/engine/grid_primitives.hpp"
#include "core/src/support/unicode_case.hpp"

namespace quorvane {

namespace {

// One seed per process: the key tables hash untrusted values, and a seed nobody can read keeps
// crafted keys from piling into one probe chain. No order or result depends on it.
std::uint64_t process_hash_seed() {
  static const std::uint64_t seed = [] {
    std::random_device rd;
    return (std::uint64_t{rd()} << 32) ^ rd();
  }();
  return seed;
}

}  // namespace

// ---- Keys ----

KeyComponent KeyComponent::of(const Cell* cell) {
  if (cell == nullptr) return {};
  const std::optional<CellValue> v = cell->value();
  if (!v) return {};
  switch (v->kind()) {
    case CellValue::Kind::Blank: return {};
    case CellValue::Kind::Number: return {Kind::Number, canonical_number_bits(v->as_number())};
    case CellValue::Kind::Text: return {Kind::Text, v->as_id()};
    case CellValue::Kind::Bool: return {Kind::Bool, v->as_bool() ? 1u : 0u};
    case CellValue::Kind::Error: return {Kind::Error, v->as_id()};
  }
  return {};
}

std::optional<CellValue> KeyComponent::as_cell_value() const {
  switch (kind_) {
    case Kind::Blank: return std::nullopt;
    case Kind::Number: return CellValue::number(std::bit_cast<double>(payload_));
    case Kind::Text: return CellValue::text(static_cast<StringId>(payload_));
    case Kind::Bool: return CellValue::boolean(payload_ != 0);
    case Kind::Error: return CellValue::error(static_cast<StringId>(payload_));
  }
  return std::nullopt;
}

std::vector<std::optional<CellValue>> KeyValue::as_cell_values() const {
  std::vector<std::optional<CellValue>> out;
  out.reserve(components.size());
  for (const KeyComponent& k : components) out.push_back(k.as_cell_value());
  return out;
}

// ---- Key index ----

KeyIndex::KeyIndex(std::uint32_t rows, std::uint32_t width, std::vector<KeyComponent> components)
    : width_(width), row_count_(rows), seed_(process_hash_seed()), components_(std::move(components)) {
  components_.resize(std::size_t{rows} * width);
  slots_.assign(std::bit_ceil(std::max<std::size_t>(16, std::size_t{rows} * 2)), Slot{});
  std::vector<std::uint32_t> key_of_row(rows);
  std::vector<std::uint32_t> counts;
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::span<const KeyComponent> key = key_of(r);
    const std::uint64_t h = hash(key);
    std::size_t slot = 0;
    std::uint32_t g = find(key, h, slot);
    if (g == UINT32_MAX) {
      g = static_cast<std::uint32_t>(group_first_.size());
      group_first_.push_back(r);
      counts.push_back(0);
      slots_[slot] = {g + 1, static_cast<std::uint32_t>(h >> 32)};
    }
    key_of_row[r] = g;
    ++counts[g];
  }
  group_offsets_.assign(counts.size() + 1, 0);
  for (std::size_t g = 0; g < counts.size(); ++g) group_offsets_[g + 1] = group_offsets_[g] + counts[g];
  group_rows_.resize(rows);
  std::vector<std::uint32_t> next(group_offsets_.begin(), group_offsets_.end() - 1);
  for (std::uint32_t r = 0; r < rows; ++r) group_rows_[next[key_of_row[r]]++] = r;
}

std::span<const KeyComponent> KeyIndex::key_of(std::uint32_t row) const {
  return std::span<const KeyComponent>(components_).subspan(std::size_t{row} * width_, width_);
}

std::span<const std::uint32_t> KeyIndex::rows_of_key(std::uint32_t key) const {
  if (key >= group_first_.size()) return {};
  return std::span<const std::uint32_t>(group_rows_)
      .subspan(group_offsets_[key], group_offsets_[key + 1] - group_offsets_[key]);
}

std::span<const std::uint32_t> KeyIndex::rows_with(std::span<const KeyComponent> key) const {
  if (key.size() != width_) return {};
  std::size_t slot = 0;
  return rows_of_key(find(key, hash(key), slot));
}

std::uint64_t KeyIndex::hash(std::span<const KeyComponent> key) const {
  // A 64-bit finaliser (of splitmix64) per component, chained through the seed.
  const auto mix = [](std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
  };
  std::uint64_t h = seed_;
  for (const KeyComponent& k : key) h = mix(h ^ mix(k.payload() + seed_) ^ static_cast<std::uint64_t>(k.kind()));
  return h;
}

std::uint32_t KeyIndex::find(std::span<const KeyComponent> key, std::uint64_t h, std::size_t& slot) const {
  const std::size_t mask = slots_.size() - 1;
  const auto high = static_cast<std::uint32_t>(h >> 32);
  std::size_t i = static_cast<std::size_t>(h) & mask;
  for (; slots_[i].key_plus_one != 0; i = (i + 1) & mask) {
    if (slots_[i].hash_high != high) continue;
    const std::uint32_t g = slots_[i].key_plus_one - 1;
    const std::span<const KeyComponent> other = key_of(group_first_[g]);
    if (std::equal(key.begin(), key.end(), other.begin(), other.end())) {
      slot = i;
      return g;
    }
  }
  slot = i;
  return UINT32_MAX;
}

namespace database_alignment {

namespace {

using engine::grid_diff::emit_op;
using engine::grid_primitives::cells_content_equal;

// ---- Key suggestion ----

// The components of the column's data rows, or false at its first blank data cell.
bool column_values(const Grid& grid, std::uint32_t col, std::uint32_t first_data_row, std::vector<KeyComponent>& out) {
  out.clear();
  for (std::uint32_t r = first_data_row; r < grid.nrows; ++r) {
    const KeyComponent k = KeyComponent::of(grid.get(r, col));
    if (k.kind() == KeyComponent::Kind::Blank) return false;
    out.push_back(k);
  }
  return true;
}

// The columns that may be blank-free, ascending. A sparse sheet's extent may dwarf what it
// stores: there only a column with a non-blank cell in every data row qualifies.
std::vector<std::uint32_t> columns_worth_walking(const Grid& grid, std::uint32_t first_data_row,
                                                 std::uint32_t data_rows) {
  std::vector<std::uint32_t> out;
  if (!grid.storage.is_sparse()) {
    out.resize(grid.ncols);
    for (std::uint32_t c = 0; c < grid.ncols; ++c) out[c] = c;
    return out;
  }
  if (data_rows > grid.cell_count()) return out;
  std::vector<std::uint32_t> cols;
  grid.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    if (r >= first_data_row && r < grid.nrows && c < grid.ncols &&
        KeyComponent::of(&cell).kind() != KeyComponent::Kind::Blank)
      cols.push_back(c);
  });
  return engine::grid_diff::values_by_count(std::move(cols), [&](std::size_t n) { return n == data_rows; });
}

struct ColumnFacts {
  std::uint32_t col = 0;
  bool key_named = false;
  bool unique = false;
  bool half_distinct = false;  // at least half of the data rows hold distinct values
};

// ---- Keyed sheet diff ----

constexpr std::string_view kNoKeyColumns = "database-mode: no key columns provided; falling back to spreadsheet mode";
constexpr std::string_view kInvalidKeyColumns = "database-mode: invalid key columns; falling back to spreadsheet mode";
constexpr std::string_view kNoKeys = "database-mode: no non-empty keys found; falling back to spreadsheet mode";

// Membership in an ascending list of indices, by a bitmap over [lo, hi] when that is not much
// larger than the list, else by binary search.
class IndexSet {
 public:
  IndexSet(const std::vector<std::uint32_t>& sorted, std::uint32_t lo, std::uint32_t hi) : sorted_(sorted), lo_(lo) {
    const std::uint64_t span = hi < lo ? 0 : std::uint64_t{hi} - lo + 1;
    if (span > 64 * std::uint64_t{sorted.size()} + 65536) return;
    bits_.assign(span, false);
    for (const std::uint32_t x : sorted)
      if (x >= lo && x <= hi) bits_[x - lo] = true;
    use_bits_ = true;
  }
  bool contains(std::uint32_t x) const {
    if (use_bits_) return x >= lo_ && x - lo_ < bits_.size() && bits_[x - lo_];
    return std::binary_search(sorted_.begin(), sorted_.end(), x);
  }

 private:
  const std::vector<std::uint32_t>& sorted_;
  std::vector<bool> bits_;
  std::uint32_t lo_;
  bool use_bits_ = false;
};

bool covers(const std::vector<std::uint32_t>& sorted, std::uint32_t lo, std::uint32_t hi) {
  return !sorted.empty() && sorted.front() == lo && sorted.back() == hi && sorted.size() == std::uint64_t{hi} - lo + 1;
}

// Positions inside the table rectangle where a cell that neither the keyed nor the positional
// diff compares (outside its side's key rows or outside the table columns) differs from the
// other sheet's cell at the same position.
std::uint64_t count_uncompared_differences(const Grid& old_grid, const Grid& new_grid, const TableScope& scope) {
  const bool cols_full = covers(scope.cols, scope.col_start, scope.col_end);
  const bool old_full = cols_full && covers(scope.old_rows, scope.row_start, scope.row_end);
  const bool new_full = cols_full && covers(scope.new_rows, scope.row_start, scope.row_end);
  if (old_full && new_full) return 0;
  const IndexSet cols(scope.cols, scope.col_start, scope.col_end);
  const IndexSet old_rows(scope.old_rows, scope.row_start, scope.row_end);
  const IndexSet new_rows(scope.new_rows, scope.row_start, scope.row_end);
  const auto inside = [&](std::uint32_t r, std::uint32_t c) {
    return r >= scope.row_start && r <= scope.row_end && c >= scope.col_start && c <= scope.col_end;
  };
  const auto old_uncompared = [&](std::uint32_t r, std::uint32_t c) {
    return !old_full && (!old_rows.contains(r) || !cols.contains(c));
  };
  const auto new_uncompared = [&](std::uint32_t r, std::uint32_t c) {
    return !new_full && (!new_rows.contains(r) || !cols.contains(c));
  };
  std::uint64_t n = 0;
  old_grid.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    if (inside(r, c) && old_uncompared(r, c) && !cells_content_equal(&cell, new_grid.get(r, c))) ++n;
  });
  new_grid.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    if (!inside(r, c) || !new_uncompared(r, c)) return;
    const Cell* old_cell = old_grid.get(r, c);
    if (old_cell != nullptr && old_uncompared(r, c)) return;  // counted above
    if (!cells_content_equal(old_cell, &cell)) ++n;
  });
  return n;
}

// One side's table: its grid and the sheet row of each table row.
struct SideTable {
  const Grid* sheet = nullptr;
  std::optional<TableGrid> owned;  // absent when the sheet itself is the table
  std::span<const std::uint32_t> row_map;
  const Grid& grid() const { return owned ? owned->grid : *sheet; }
};

// The table of one sheet. A sheet whose every row is a key row and every column a table column
// is its own table grid, so it is read in place instead of copied.
SideTable side_table(const Grid& sheet, const std::vector<std::uint32_t>& rows,
                     const std::vector<std::uint32_t>& cols) {
  SideTable side{&sheet, std::nullopt, rows};
  if (rows.size() != sheet.nrows || cols.size() != sheet.ncols)
    side.owned = engine::grid_diff::build_table_grid(sheet, rows, cols);
  return side;
}

// The two tables of a sheet pair and how their columns are read.
struct Tables {
  const TableScope& scope;
  SideTable old_side;
  SideTable new_side;
  std::vector<std::uint32_t> value_columns;  // table columns that are not key columns, ascending
};

// The cell edits of a matched pair of table rows, addressed at the new sheet row.
std::expected<void, DiffError> emit_pair_edits(EmitContext& ctx, const Tables& t, std::uint32_t old_row,
                                               std::uint32_t new_row) {
  if (old_row >= t.old_side.row_map.size() || new_row >= t.new_side.row_map.size()) return {};
  const std::uint32_t sheet_old_row = t.old_side.row_map[old_row];
  const std::uint32_t sheet_new_row = t.new_side.row_map[new_row];
  const std::int32_t shift = engine::grid_primitives::index_shift(sheet_new_row, sheet_old_row);
  const engine::grid_primitives::RowReader old_cells(t.old_side.grid(), old_row), new_cells(t.new_side.grid(), new_row);
  for (const std::uint32_t c : t.value_columns) {
    const Cell* old_cell = old_cells.at(c);
    const Cell* new_cell = new_cells.at(c);
    if (cells_content_equal(old_cell, new_cell)) continue;
    if (auto e =
            engine::grid_primitives::emit_cell_edit(ctx, sheet_new_row, t.scope.cols[c], old_cell, new_cell, shift, 0);
        !e)
      return e;
  }
  return {};
}

std::expected<void, DiffError> emit_row_removed(EmitContext& ctx, const Tables& t, std::uint32_t row) {
  if (row >= t.old_side.row_map.size()) return {};
  return emit_op(ctx, DiffOp::RowRemoved{ctx.sheet, t.old_side.row_map[row], std::nullopt});
}

std::expected<void, DiffError> emit_row_added(EmitContext& ctx, const Tables& t, std::uint32_t row) {
  if (row >= t.new_side.row_map.size()) return {};
  return emit_op(ctx, DiffOp::RowAdded{ctx.sheet, t.new_side.row_map[row], std::nullopt});
}

std::vector<std::uint32_t> sheet_rows(const SideTable& side, std::span<const std::uint32_t> rows) {
  std::vector<std::uint32_t> out;
  out.reserve(rows.size());
  for (const std::uint32_t r : rows)
    if (r < side.row_map.size()) out.push_back(side.row_map[r]);
  return out;
}

// One cluster: the cluster op, then its pairing's edits, removals and additions. False when the
// time-out or an abort stopped it.
std::expected<bool, DiffError> emit_cluster(EmitContext& ctx, const Tables& t, const KeyCluster& cluster) {
  HardeningController& controller = ctx.controller;
  if (auto e = emit_op(ctx, DiffOp::DuplicateKeyCluster{ctx.sheet, cluster.key.as_cell_values(),
                                                        sheet_rows(t.old_side, cluster.left_rows),
                                                        sheet_rows(t.new_side, cluster.right_rows)});
      !e)
    return std::unexpected(e.error());
  const DuplicateMatch m =
      engine::grid_diff::match_duplicate_cluster(t.old_side.grid(), t.new_side.grid(), cluster.left_rows,
                                                 cluster.right_rows, t.value_columns, &controller.deadline());
  if (controller.deadline_passed(ctx.warnings)) return false;
  for (const auto& [l, r] : m.matched) {
    if (controller.check_timeout(ctx.warnings)) return false;
    if (auto e = emit_pair_edits(ctx, t, l, r); !e) return std::unexpected(e.error());
  }
  for (const std::uint32_t r : m.unmatched_left) {
    if (controller.check_timeout(ctx.warnings)) return false;
    if (auto e = emit_row_removed(ctx, t, r); !e) return std::unexpected(e.error());
  }
  for (const std::uint32_t r : m.unmatched_right) {
    if (controller.check_timeout(ctx.warnings)) return false;
    if (auto e = emit_row_added(ctx, t, r); !e) return std::unexpected(e.error());
  }
  return true;
}

// Removed rows, added rows, matched pairs, clusters; the time-out (or an abort) is checked before
// each and ends the keyed part.
std::expected<void, DiffError> emit_keyed_ops(EmitContext& ctx, const Tables& t, const TableKeyDiff& diff) {
  const auto stopped = [&] { return ctx.controller.check_timeout(ctx.warnings); };
  for (const std::uint32_t r : diff.left_only) {
    if (stopped()) return {};
    if (auto e = emit_row_removed(ctx, t, r); !e) return e;
  }
  for (const std::uint32_t r : diff.right_only) {
    if (stopped()) return {};
    if (auto e = emit_row_added(ctx, t, r); !e) return e;
  }
  for (const auto& [l, r] : diff.matched) {
    if (stopped()) return {};
    if (auto e = emit_pair_edits(ctx, t, l, r); !e) return e;
  }
  for (const KeyCluster& cluster : diff.duplicate_clusters) {
    if (stopped()) return {};
    auto done = emit_cluster(ctx, t, cluster);
    if (!done) return std::unexpected(done.error());
    if (!*done) return {};
  }
  return {};
}

// What lies outside the table rectangle, position by position; and the warning about cells
// inside it that nothing compared.
std::expected<void, DiffError> diff_rest_of_sheet(EmitContext& ctx, const Grid& old_grid, const Grid& new_grid,
                                                  const TableScope& scope) {
  if (ctx.controller.aborted()) return {};
  if (const std::uint64_t n = count_uncompared_differences(old_grid, new_grid, scope); n > 0)
    ctx.warnings.push_back("database-mode: " + std::to_string(n) +
                           " cells inside the table lie outside its key rows or table columns and were not "
                           "compared; results may be incomplete");
  const std::uint32_t r0 = scope.row_start, r1 = scope.row_end, c0 = scope.col_start, c1 = scope.col_end;
  if (!engine::grid_diff::has_cells_outside_rect(old_grid, r0, r1, c0, c1) &&
      !engine::grid_diff::has_cells_outside_rect(new_grid, r0, r1, c0, c1))
    return {};
  const Grid old_rest = engine::grid_diff::mask_grid_excluding_rect(old_grid, r0, r1, c0, c1);
  const Grid new_rest = engine::grid_diff::mask_grid_excluding_rect(new_grid, r0, r1, c0, c1);
  if (ctx.controller.check_timeout(ctx.warnings)) return {};
  return engine::grid_primitives::diff_positional(ctx, old_rest, new_rest);
}

}  // namespace

KeyIndex build_key_index(const Grid& table, std::span<const std::uint32_t> key_columns) {
  const auto width = static_cast<std::uint32_t>(key_columns.size());
  std::vector<KeyComponent> components;
  components.reserve(std::size_t{table.nrows} * width);
  for (std::uint32_t r = 0; r < table.nrows; ++r) {
    const engine::grid_primitives::RowReader row(table, r);
    for (const std::uint32_t c : key_columns) components.push_back(KeyComponent::of(row.at(c)));
  }
  return KeyIndex(table.nrows, width, std::move(components));
}

TableKeyDiff diff_table_by_key(const Grid& old_table, const Grid& new_table,
                               std::span<const std::uint32_t> key_columns) {
  const KeyIndex old_index = build_key_index(old_table, key_columns);
  const KeyIndex new_index = build_key_index(new_table, key_columns);
  TableKeyDiff out;
  const auto place = [&](std::span<const KeyComponent> key, std::span<const std::uint32_t> left,
                         std::span<const std::uint32_t> right) {
    if (left.size() > 1 || right.size() > 1) {
      out.duplicate_clusters.push_back(
          {KeyValue{{key.begin(), key.end()}}, {left.begin(), left.end()}, {right.begin(), right.end()}});
    } else if (left.size() == 1 && right.size() == 1) {
      out.matched.emplace_back(left[0], right[0]);
    } else if (left.size() == 1) {
      out.left_only.push_back(left[0]);
    } else {
      out.right_only.push_back(right[0]);
    }
  };
  // Keys in order of first appearance: the old table's, then those only the new table has.
  for (std::uint32_t g = 0; g < old_index.key_count(); ++g) {
    const std::span<const std::uint32_t> left = old_index.rows_of_key(g);
    const std::span<const KeyComponent> key = old_index.key_of(left.front());
    place(key, left, new_index.rows_with(key));
  }
  for (std::uint32_t g = 0; g < new_index.key_count(); ++g) {
    const std::span<const std::uint32_t> right = new_index.rows_of_key(g);
    const std::span<const KeyComponent> key = new_index.key_of(right.front());
    if (old_index.rows_with(key).empty()) place(key, {}, right);
  }
  return out;
}

bool is_key_like_header(const Grid& grid, std::span<const std::string> strings, std::uint32_t col) {
  const Cell* cell = grid.get(0, col);
  if (cell == nullptr) return false;
  const std::optional<CellValue> v = cell->value();
  if (!v || !v->is_text() || v->as_id() >= strings.size()) return false;
  const std::string t = unicode_case::lowered(strings[v->as_id()]);
  // A text ending in "id" has at least two characters.
  return t == "key" || t == "sku" || t.ends_with("id") || t.find("_id") != std::string::npos;
}

std::vector<std::uint32_t> suggest_key_columns(const Grid& grid, std::span<const std::string> strings) {
  if (grid.nrows == 0 || grid.ncols == 0) return {};
  const std::uint32_t first_data_row = grid.nrows >= 2 ? 1 : 0;
  const std::uint32_t data_rows = grid.nrows - first_data_row;

  // The blank-free columns and what they hold.
  std::vector<ColumnFacts> blank_free;
  std::vector<KeyComponent> values;
  for (const std::uint32_t c : columns_worth_walking(grid, first_data_row, data_rows)) {
    if (!column_values(grid, c, first_data_row, values)) continue;
    const std::uint32_t distinct = KeyIndex(data_rows, 1, std::move(values)).key_count();
    values = {};
    blank_free.push_back(
        {c, is_key_like_header(grid, strings, c), distinct == data_rows, 2 * std::uint64_t{distinct} >= data_rows});
  }
  const bool any_key_named = std::any_of(blank_free.begin(), blank_free.end(), [](auto& f) { return f.key_named; });

  std::vector<std::uint32_t> unique, key_named_unique;
  for (const ColumnFacts& f : blank_free) {
    if (f.unique) unique.push_back(f.col);
    if (f.unique && f.key_named) key_named_unique.push_back(f.col);
  }
  if (key_named_unique.size() == 1) return key_named_unique;
  if (key_named_unique.size() > 1) return {};  // ambiguous

  // Candidates for a pair: columns with at least half distinct values; once key-like headers
  // exist, a unique column without one is no candidate.
  std::vector<ColumnFacts> candidates;
  for (const ColumnFacts& f : blank_free)
    if (f.half_distinct && !(any_key_named && f.unique && !f.key_named)) candidates.push_back(f);
  if (candidates.empty()) return {};
  if (candidates.size() > 6) candidates.resize(6);  // at most 15 pairs to test

  std::vector<std::vector<KeyComponent>> candidate_values(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i)
    column_values(grid, candidates[i].col, first_data_row, candidate_values[i]);
  std::vector<std::vector<std::uint32_t>> unique_pairs, key_named_pairs;
  for (std::size_t a = 0; a < candidates.size(); ++a)
    for (std::size_t b = a + 1; b < candidates.size(); ++b) {
      std::vector<KeyComponent> pair_values(std::size_t{data_rows} * 2);
      for (std::uint32_t r = 0; r < data_rows; ++r) {
        pair_values[2 * std::size_t{r}] = candidate_values[a][r];
        pair_values[2 * std::size_t{r} + 1] = candidate_values[b][r];
      }
      if (KeyIndex(data_rows, 2, std::move(pair_values)).key_count() != data_rows) continue;
      unique_pairs.push_back({candidates[a].col, candidates[b].col});
      if (candidates[a].key_named || candidates[b].key_named) key_named_pairs.push_back(unique_pairs.back());
    }

  if (any_key_named) {
    if (key_named_pairs.size() == 1) return key_named_pairs.front();
    if (key_named_pairs.size() > 1) return {};
  }
  if (unique.size() == 1) return unique;
  if (unique.size() > 1) return {};
  return unique_pairs.size() == 1 ? unique_pairs.front() : std::vector<std::uint32_t>{};
}

std::expected<KeyedSheetOutcome, DiffError> diff_sheet_by_keys(EmitContext& ctx, const Grid& old_grid,
                                                               const Grid& new_grid,
                                                               std::span<const std::uint32_t> key_columns) {
  const auto fall_back = [&](std::string_view warning) {
    ctx.warnings.emplace_back(warning);
    return KeyedSheetOutcome::SpreadsheetFallback;
  };
  if (ctx.controller.check_timeout(ctx.warnings)) return KeyedSheetOutcome::Compared;
  if (key_columns.empty()) return fall_back(kNoKeyColumns);
  const std::uint32_t width = std::min(old_grid.ncols, new_grid.ncols);
  if (std::any_of(key_columns.begin(), key_columns.end(), [&](std::uint32_t k) { return k >= width; }))
    return fall_back(kInvalidKeyColumns);
  const std::optional<TableScope> scope = engine::grid_diff::build_table_scope(old_grid, new_grid, key_columns);
  if (!scope) return fall_back(kNoKeys);

  const auto rows = static_cast<std::uint32_t>(std::max(scope->old_rows.size(), scope->new_rows.size()));
  const auto cols = static_cast<std::uint32_t>(scope->cols.size());
  if (engine::grid_diff::beyond_alignment_limits(rows, cols, ctx.config)) {
    if (auto e = engine::grid_diff::diff_beyond_alignment_limits(ctx, old_grid, new_grid, rows, cols); !e)
      return std::unexpected(e.error());
    return KeyedSheetOutcome::Compared;
  }

  Tables t{*scope,
           side_table(old_grid, scope->old_rows, scope->cols),
           side_table(new_grid, scope->new_rows, scope->cols),
           {}};
  const std::optional<std::vector<std::uint32_t>> key_positions =
      engine::grid_diff::map_key_columns(key_columns, scope->cols);
  if (!key_positions) return fall_back(kInvalidKeyColumns);
  for (std::uint32_t c = 0; c < cols; ++c)
    if (std::find(key_positions->begin(), key_positions->end(), c) == key_positions->end())
      t.value_columns.push_back(c);

  const TableKeyDiff diff = diff_table_by_key(t.old_side.grid(), t.new_side.grid(), *key_positions);
  if (auto e = emit_keyed_ops(ctx, t, diff); !e) return std::unexpected(e.error());
  if (auto e = diff_rest_of_sheet(ctx, old_grid, new_grid, *scope); !e) return std::unexpected(e.error());
  return KeyedSheetOutcome::Compared;
}

}  // namespace database_alignment
}  // namespace quorvane
