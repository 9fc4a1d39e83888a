#include "core/src/database_alignment.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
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

using engine::hardening::emit_op;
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
  grid.for_each_cell_any_order([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    if (r >= first_data_row && r < grid.nrows && c < grid.ncols &&
        KeyComponent::of(&cell).kind() != KeyComponent::Kind::Blank)
      cols.push_back(c);
  });
  return engine::database_tables::values_by_count(std::move(cols), [&](std::size_t n) { return n == data_rows; });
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

// One side's table: its grid and the sheet row of each table row.
struct SideTable {
  const Grid* sheet = nullptr;
  std::optional<TableGrid> owned;  // absent when the sheet itself is the table
  std::span<const std::uint32_t> row_map;
  const Grid& grid() const { return owned ? owned->grid : *sheet; }
};

// The table of one sheet. A sheet whose every row is a key row and whose columns are the table's
// in order is its own table grid, so it is read in place instead of copied.
SideTable side_table(const Grid& sheet, const std::vector<std::uint32_t>& rows,
                     const std::vector<std::uint32_t>& cols) {
  SideTable side{&sheet, std::nullopt, rows};
  bool whole = rows.size() == sheet.nrows && cols.size() == sheet.ncols;
  for (std::size_t j = 0; whole && j < cols.size(); ++j) whole = cols[j] == j;
  if (!whole) side.owned = engine::database_tables::build_table_grid(sheet, rows, cols);
  return side;
}

// The two tables of a sheet pair and how their columns are read.
struct Tables {
  const TableScope& scope;
  SideTable old_side;
  SideTable new_side;
  std::vector<std::uint32_t> key_positions;  // table columns of the keys, on both sides
  std::vector<std::uint32_t> value_columns;  // paired table columns that are not keys, by new sheet column
};

void settle_value_columns(Tables& t) {
  t.value_columns.clear();
  for (std::uint32_t c = 0; c < t.scope.paired; ++c)
    if (std::find(t.key_positions.begin(), t.key_positions.end(), c) == t.key_positions.end())
      t.value_columns.push_back(c);
  std::sort(t.value_columns.begin(), t.value_columns.end(),
            [&](std::uint32_t a, std::uint32_t b) { return t.scope.new_cols[a] < t.scope.new_cols[b]; });
}

bool rows_equal(const Tables& t, std::uint32_t old_row, std::uint32_t new_row) {
  const engine::grid_primitives::RowReader old_cells(t.old_side.grid(), old_row), new_cells(t.new_side.grid(), new_row);
  return std::all_of(t.value_columns.begin(), t.value_columns.end(),
                     [&](std::uint32_t c) { return cells_content_equal(old_cells.at(c), new_cells.at(c)); });
}

// ---- Columns paired by header ----

// Which paired column a one-sided column follows on its side: the paired column nearest to its
// left, as an index into the paired prefix, or -1 at the table's left edge.
std::vector<std::int64_t> anchors_of(std::span<const std::uint32_t> paired, std::span<const std::uint32_t> lone) {
  std::vector<std::pair<std::uint32_t, std::int64_t>> by_col;
  for (std::size_t p = 0; p < paired.size(); ++p) by_col.emplace_back(paired[p], static_cast<std::int64_t>(p));
  std::sort(by_col.begin(), by_col.end());
  std::vector<std::int64_t> out;
  for (const std::uint32_t c : lone) {
    const auto at = std::lower_bound(by_col.begin(), by_col.end(), std::pair<std::uint32_t, std::int64_t>{c, -1});
    out.push_back(at == by_col.begin() ? -1 : std::prev(at)->second);
  }
  return out;
}

// Whether two table columns hold equal cells in at least half of the matched data rows that
// fill either, and there is such a row: a column that kept its place but not its header.
bool same_column_content(const Tables& t, const TableKeyDiff& diff, std::uint32_t old_col, std::uint32_t new_col) {
  std::uint64_t filled = 0, equal = 0;
  for (const auto& [l, r] : diff.matched) {
    if (l == 0 && r == 0) continue;  // the header rows, which differ by definition
    const Cell* a = t.old_side.grid().get(l, old_col);
    const Cell* b = t.new_side.grid().get(r, new_col);
    if (a == nullptr && b == nullptr) continue;
    ++filled;
    equal += cells_content_equal(a, b);
  }
  return filled > 0 && 2 * equal >= filled;
}

// One-sided columns that stand at the same place on both sides (after the same paired column)
// and hold the same cells by key are one column whose header changed; they pair in order.
// Returns how many pairs joined the paired prefix (kept in ascending old order).
std::uint32_t pair_renamed_columns(TableScope& scope, const Tables& t, const TableKeyDiff& diff) {
  const std::uint32_t paired = scope.paired;
  const std::span<const std::uint32_t> old_lone = std::span(scope.old_cols).subspan(paired);
  const std::span<const std::uint32_t> new_lone = std::span(scope.new_cols).subspan(paired);
  if (old_lone.empty() || new_lone.empty()) return 0;
  const std::vector<std::int64_t> old_anchor = anchors_of(std::span(scope.old_cols).first(paired), old_lone);
  const std::vector<std::int64_t> new_anchor = anchors_of(std::span(scope.new_cols).first(paired), new_lone);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> renamed;  // positions in the lone lists
  std::vector<char> new_taken(new_lone.size(), 0);
  std::size_t next_new = 0;  // pairs keep their order inside a place
  for (std::size_t i = 0; i < old_lone.size(); ++i) {
    if (i > 0 && old_anchor[i] != old_anchor[i - 1]) next_new = 0;
    for (std::size_t j = next_new; j < new_lone.size(); ++j) {
      if (new_taken[j] || new_anchor[j] != old_anchor[i]) continue;
      if (!same_column_content(t, diff, static_cast<std::uint32_t>(paired + i), static_cast<std::uint32_t>(paired + j)))
        continue;
      renamed.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
      new_taken[j] = 1;
      next_new = j + 1;
      break;
    }
  }
  if (renamed.empty()) return 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::uint32_t p = 0; p < paired; ++p) pairs.emplace_back(scope.old_cols[p], scope.new_cols[p]);
  std::vector<char> old_taken(old_lone.size(), 0);
  for (const auto& [i, j] : renamed) {
    pairs.emplace_back(old_lone[i], new_lone[j]);
    old_taken[i] = 1;
  }
  std::sort(pairs.begin(), pairs.end());
  std::vector<std::uint32_t> old_cols, new_cols;
  for (const auto& [o, n] : pairs) old_cols.push_back(o), new_cols.push_back(n);
  for (std::size_t i = 0; i < old_lone.size(); ++i)
    if (!old_taken[i]) old_cols.push_back(old_lone[i]);
  for (std::size_t j = 0; j < new_lone.size(); ++j)
    if (!new_taken[j]) new_cols.push_back(new_lone[j]);
  scope.old_cols = std::move(old_cols);
  scope.new_cols = std::move(new_cols);
  scope.paired = static_cast<std::uint32_t>(pairs.size());
  return static_cast<std::uint32_t>(renamed.size());
}

// Positions (into the list) of a longest strictly increasing subsequence, ascending.
std::vector<std::size_t> longest_increasing(std::span<const std::uint32_t> seq) {
  std::vector<std::size_t> tails, before(seq.size(), SIZE_MAX);
  for (std::size_t i = 0; i < seq.size(); ++i) {
    const auto at = std::lower_bound(tails.begin(), tails.end(), seq[i],
                                     [&](std::size_t k, std::uint32_t v) { return seq[k] < v; });
    if (at != tails.begin()) before[i] = *std::prev(at);
    if (at == tails.end()) {
      tails.push_back(i);
    } else {
      *at = i;
    }
  }
  std::vector<std::size_t> out;
  for (std::size_t k = tails.empty() ? SIZE_MAX : tails.back(); k != SIZE_MAX; k = before[k]) out.push_back(k);
  std::reverse(out.begin(), out.end());
  return out;
}

// Columns of one side, then moves: the paired columns outside a longest run that kept its order,
// each stretch of neighbours on both sides as one block.
std::expected<void, DiffError> emit_column_ops(EmitContext& ctx, const TableScope& scope) {
  if (!scope.by_header || ctx.controller.check_timeout(ctx.warnings)) return {};
  for (std::size_t j = scope.paired; j < scope.old_cols.size(); ++j)
    if (auto e = emit_op(ctx, DiffOp::ColumnRemoved{ctx.sheet, scope.old_cols[j], std::nullopt}); !e) return e;
  for (std::size_t j = scope.paired; j < scope.new_cols.size(); ++j)
    if (auto e = emit_op(ctx, DiffOp::ColumnAdded{ctx.sheet, scope.new_cols[j], std::nullopt}); !e) return e;
  const std::span<const std::uint32_t> old_cols = std::span(scope.old_cols).first(scope.paired);
  const std::span<const std::uint32_t> new_cols = std::span(scope.new_cols).first(scope.paired);
  std::vector<char> kept(scope.paired, 0);
  for (const std::size_t p : longest_increasing(new_cols)) kept[p] = 1;
  for (std::size_t p = 0; p < scope.paired;) {
    if (kept[p]) {
      ++p;
      continue;
    }
    std::size_t q = p + 1;
    while (q < scope.paired && !kept[q] && old_cols[q] == old_cols[q - 1] + 1 && new_cols[q] == new_cols[q - 1] + 1)
      ++q;
    if (auto e = emit_op(ctx, DiffOp::BlockMovedColumns{ctx.sheet, old_cols[p], static_cast<std::uint32_t>(q - p),
                                                        new_cols[p], std::nullopt});
        !e)
      return e;
    p = q;
  }
  return {};
}

// ---- Rows ----

// The cell edits of a matched pair of table rows, addressed at the new sheet row and column.
std::expected<void, DiffError> emit_pair_edits(EmitContext& ctx, const Tables& t, std::uint32_t old_row,
                                               std::uint32_t new_row) {
  if (old_row >= t.old_side.row_map.size() || new_row >= t.new_side.row_map.size()) return {};
  const std::uint32_t sheet_old_row = t.old_side.row_map[old_row];
  const std::uint32_t sheet_new_row = t.new_side.row_map[new_row];
  const std::int32_t row_shift = engine::grid_primitives::index_shift(sheet_new_row, sheet_old_row);
  const engine::grid_primitives::RowReader old_cells(t.old_side.grid(), old_row), new_cells(t.new_side.grid(), new_row);
  for (const std::uint32_t c : t.value_columns) {
    const Cell* old_cell = old_cells.at(c);
    const Cell* new_cell = new_cells.at(c);
    if (cells_content_equal(old_cell, new_cell)) continue;
    const std::uint32_t old_col = t.scope.old_cols[c], new_col = t.scope.new_cols[c];
    if (auto e = engine::grid_primitives::emit_cell_edit(ctx, sheet_new_row, new_col, old_cell, new_cell, row_shift,
                                                         engine::grid_primitives::index_shift(new_col, old_col));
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

// One cluster: the cluster op, then its pairing's edits, removals and additions; nothing when
// its rows pair up whole with equal cells (the same rows, perhaps re-ordered). False when the
// time-out or an abort stopped it.
std::expected<bool, DiffError> emit_cluster(EmitContext& ctx, const Tables& t, const KeyCluster& cluster) {
  HardeningController& controller = ctx.controller;
  const DuplicateMatch m =
      engine::database_tables::match_duplicate_cluster(t.old_side.grid(), t.new_side.grid(), cluster.left_rows,
                                                 cluster.right_rows, t.value_columns, &controller.deadline());
  if (controller.deadline_passed(ctx.warnings)) return false;
  if (m.unmatched_left.empty() && m.unmatched_right.empty() &&
      std::all_of(m.matched.begin(), m.matched.end(), [&](const auto& p) { return rows_equal(t, p.first, p.second); }))
    return true;
  if (auto e = emit_op(ctx, DiffOp::DuplicateKeyCluster{ctx.sheet, cluster.key.as_cell_values(),
                                                        sheet_rows(t.old_side, cluster.left_rows),
                                                        sheet_rows(t.new_side, cluster.right_rows)});
      !e)
    return std::unexpected(e.error());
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

// The rows that carry no key, position by position. Both sides are read over one extent, the
// one their cells reach, so rows and columns holding nothing (formatting alone) never count.
std::expected<void, DiffError> diff_rest_of_sheet(EmitContext& ctx, const Grid& old_grid, const Grid& new_grid,
                                                  const TableScope& scope) {
  if (ctx.controller.aborted()) return {};
  const auto [old_rows, old_cols] = engine::database_tables::extent_outside_rows(old_grid, scope.old_rows);
  const auto [new_rows, new_cols] = engine::database_tables::extent_outside_rows(new_grid, scope.new_rows);
  const std::uint32_t nrows = std::max(old_rows, new_rows), ncols = std::max(old_cols, new_cols);
  if (nrows == 0 || ncols == 0) return {};
  const Grid old_rest = engine::database_tables::grid_outside_rows(old_grid, scope.old_rows, nrows, ncols);
  const Grid new_rest = engine::database_tables::grid_outside_rows(new_grid, scope.new_rows, nrows, ncols);
  if (ctx.controller.check_timeout(ctx.warnings)) return {};
  return engine::grid_primitives::diff_positional(ctx, old_rest, new_rest);
}

// The sheet lines the keyed comparison pairs: table lines through the keys (rows) and the scope
// (columns), the lines outside both tables where they stand.
KeyedPairing keyed_pairing(const Grid& old_grid, const Grid& new_grid, const TableScope& scope,
                           const TableKeyDiff& diff) {
  KeyedPairing out;
  for (const auto& [a, b] : diff.matched)
    if (a < scope.old_rows.size() && b < scope.new_rows.size())
      out.rows.emplace_back(scope.old_rows[a], scope.new_rows[b]);
  for (std::uint32_t c = 0; c < scope.paired && c < scope.old_cols.size() && c < scope.new_cols.size(); ++c)
    out.cols.emplace_back(scope.old_cols[c], scope.new_cols[c]);
  const auto outside = [](const std::vector<std::uint32_t>& lines, std::uint32_t count) {
    std::vector<char> in(count, 0);
    for (const std::uint32_t i : lines)
      if (i < count) in[i] = 1;
    return in;
  };
  const std::vector<char> old_rows = outside(scope.old_rows, old_grid.nrows), new_rows = outside(scope.new_rows, new_grid.nrows);
  for (std::uint32_t r = 0; r < std::min(old_grid.nrows, new_grid.nrows); ++r)
    if (!old_rows[r] && !new_rows[r]) out.rows.emplace_back(r, r);
  const std::vector<char> old_cols = outside(scope.old_cols, old_grid.ncols), new_cols = outside(scope.new_cols, new_grid.ncols);
  for (std::uint32_t c = 0; c < std::min(old_grid.ncols, new_grid.ncols); ++c)
    if (!old_cols[c] && !new_cols[c]) out.cols.emplace_back(c, c);
  return out;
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
                                                               std::span<const std::uint32_t> key_columns,
                                                               KeyedPairing* pairing) {
  const auto fall_back = [&](std::string_view warning) {
    ctx.warnings.emplace_back(warning);
    return KeyedSheetOutcome::SpreadsheetFallback;
  };
  if (ctx.controller.check_timeout(ctx.warnings)) return KeyedSheetOutcome::Compared;
  if (key_columns.empty()) return fall_back(kNoKeyColumns);
  const auto beyond = [&](std::uint32_t ncols) {
    return std::any_of(key_columns.begin(), key_columns.end(), [&](std::uint32_t k) { return k >= ncols; });
  };
  if (beyond(old_grid.ncols)) return fall_back(kInvalidKeyColumns);
  std::optional<TableScope> built = engine::database_tables::build_table_scope(old_grid, new_grid, key_columns);
  // Keys found by their headers may stand elsewhere in the new sheet; otherwise they are the same
  // columns there.
  if ((!built || !built->by_header) && beyond(new_grid.ncols)) return fall_back(kInvalidKeyColumns);
  if (!built) return fall_back(kNoKeys);
  TableScope scope = std::move(*built);

  const auto rows = static_cast<std::uint32_t>(std::max(scope.old_rows.size(), scope.new_rows.size()));
  const auto cols = static_cast<std::uint32_t>(scope.old_cols.size() + scope.new_cols.size() - scope.paired);
  if (engine::grid_diff::beyond_alignment_limits(rows, cols, ctx.config)) {
    if (auto e = engine::grid_diff::diff_beyond_alignment_limits(ctx, old_grid, new_grid, rows, cols); !e)
      return std::unexpected(e.error());
    return KeyedSheetOutcome::Compared;
  }

  const auto paired_old = [&] { return std::span<const std::uint32_t>(scope.old_cols).first(scope.paired); };
  std::optional<std::vector<std::uint32_t>> key_positions =
      engine::database_tables::map_key_columns(key_columns, paired_old());
  if (!key_positions) return fall_back(kInvalidKeyColumns);
  Tables t{scope,
           side_table(old_grid, scope.old_rows, scope.old_cols),
           side_table(new_grid, scope.new_rows, scope.new_cols),
           std::move(*key_positions),
           {}};
  settle_value_columns(t);
  const TableKeyDiff diff = diff_table_by_key(t.old_side.grid(), t.new_side.grid(), t.key_positions);
  if (scope.by_header && pair_renamed_columns(scope, t, diff) > 0) {
    // The rows stay as they were keyed; only the columns' places in the tables moved.
    t.old_side = side_table(old_grid, scope.old_rows, scope.old_cols);
    t.new_side = side_table(new_grid, scope.new_rows, scope.new_cols);
    t.key_positions = *engine::database_tables::map_key_columns(key_columns, paired_old());
    settle_value_columns(t);
  }

  if (pairing != nullptr) *pairing = keyed_pairing(old_grid, new_grid, scope, diff);
  if (auto e = emit_column_ops(ctx, scope); !e) return std::unexpected(e.error());
  if (auto e = emit_keyed_ops(ctx, t, diff); !e) return std::unexpected(e.error());
  if (auto e = diff_rest_of_sheet(ctx, old_grid, new_grid, scope); !e) return std::unexpected(e.error());
  return KeyedSheetOutcome::Compared;
}

bool warns_of_spreadsheet_fallback(std::span<const std::string> warnings) {
  return std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
    return w == kNoKeyColumns || w == kInvalidKeyColumns || w == kNoKeys;
  });
}

}  // namespace database_alignment
}  // namespace quorvane
