#include "core/src/engine/grid_diff.hpp"

#include <algorithm>
#include <optional>

#include "core/src/engine/grid_primitives.hpp"
#include "core/src/support/parallel.hpp"
#include "core/src/support/sig_map.hpp"

namespace quorvane::engine::grid_diff {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Hashes the rows of a sorted stored-cell list: f(row, signature) for every row that stores a
// cell, ascending.
template <class F>
void for_each_stored_row_signature(const StoredCells& stored, F&& f) {
  std::vector<RowCell> row_cells;
  const auto& cells = stored.cells;
  for (std::size_t i = 0; i < cells.size();) {
    const std::uint32_t row = stored.row(cells[i]);
    row_cells.clear();
    for (; i < cells.size() && stored.row(cells[i]) == row; ++i)
      row_cells.push_back({stored.col(cells[i]), cells[i].cell});
    f(row, grid_view::row_signature_from_cells(row_cells));
  }
}

// The signatures of the given ascending rows of a grid, in the same order.
std::vector<RowSignature> signatures_of_rows(const Grid& grid, std::span<const std::uint32_t> rows) {
  std::vector<RowSignature> out;
  out.reserve(rows.size());
  if (grid.row_signatures && (rows.empty() || rows.back() < grid.row_signatures->size())) {
    for (const std::uint32_t r : rows) out.push_back((*grid.row_signatures)[r]);
    return out;
  }
  if (!grid.storage.is_sparse()) {
    for (const std::uint32_t r : rows) out.push_back(grid.compute_row_signature(r));
    return out;
  }
  // A sparse row costs a pass over the whole map; hash the wanted rows from one sorted pass.
  const RowSignature empty = grid_view::row_signature_from_cells({});
  out.assign(rows.size(), empty);
  const StoredCells stored =
      grid_primitives::stored_cells_row_major(grid, rows.empty() ? 0 : rows.back() + 1, UINT32_MAX);
  for_each_stored_row_signature(stored, [&](std::uint32_t row, RowSignature sig) {
    const auto it = std::lower_bound(rows.begin(), rows.end(), row);
    if (it != rows.end() && *it == row) out[static_cast<std::size_t>(it - rows.begin())] = sig;
  });
  return out;
}

// Signed counts per signature: +1 per old row, -1 per new row.
struct SignatureBalance {
  SigMap<std::int64_t> counts;

  void add(const RowSignature& old_sig, const RowSignature& new_sig) {
    ++counts[old_sig.hash];
    --counts[new_sig.hash];
  }
  bool all_zero() const {
    bool zero = true;
    counts.for_each([&](u128, std::int64_t n) { zero = zero && n == 0; });
    return zero;
  }
  std::uint64_t balance() const {
    std::uint64_t sum = 0;
    counts.for_each([&](u128, std::int64_t n) {
      sum = saturating_add(sum, n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n));
    });
    return sum / 2;
  }
};

// |A ∩ B| / |A ∪ B| of two signature sets; 1 when both are empty.
double jaccard(std::span<const RowSignature> a, std::span<const RowSignature> b) {
  SigMap<std::uint8_t> seen(a.size() + b.size());
  for (const RowSignature& s : a) seen[s.hash] |= 1;
  for (const RowSignature& s : b) seen[s.hash] |= 2;
  std::uint64_t both = 0;
  seen.for_each([&](u128, std::uint8_t m) { both += m == 3; });
  const std::uint64_t all = seen.size();
  return all == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(all);
}

// Rows 0, step, 2 x step, ... (at most 4096 of them) and the last row.
std::vector<std::uint32_t> sampled_rows(std::uint32_t n) {
  const std::uint32_t s = std::min<std::uint32_t>(n, 4096);
  const std::uint32_t step = std::max<std::uint32_t>(1, s == 0 ? 1 : n / s);
  std::vector<std::uint32_t> rows;
  rows.reserve(s + 1);
  for (std::uint64_t r = 0; rows.size() < s && r < n; r += step) rows.push_back(static_cast<std::uint32_t>(r));
  if (n > 0 && (rows.empty() || rows.back() != n - 1)) rows.push_back(n - 1);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

// The rows whose cells differ, each found at its first differing cell; stops after recording
// one row more than `limit`.
std::vector<std::uint32_t> scan_changed_rows(const Grid& old_grid, const Grid& new_grid, std::uint32_t limit) {
  std::vector<std::uint32_t> changed;
  for (std::uint32_t row = 0; row < old_grid.nrows; ++row) {
    for (std::uint32_t col = 0; col < old_grid.ncols; ++col) {
      if (grid_primitives::cells_content_equal(old_grid.get(row, col), new_grid.get(row, col))) continue;
      changed.push_back(row);
      break;
    }
    if (changed.size() > limit) break;
  }
  return changed;
}

}  // namespace

std::expected<void, DiffError> emit_op(EmitContext& ctx, DiffOp op) {
  if (ctx.controller.aborted()) return {};
  if (ctx.controller.check_op_limit(ctx.op_count, ctx.warnings)) return {};
  if (auto e = ctx.sink.emit(std::move(op)); !e) return e;
  if (ctx.op_count != UINT64_MAX) ++ctx.op_count;
  return {};
}

std::pair<GridView, GridView> build_grid_views_in_parallel(const Grid& old_grid, const Grid& new_grid,
                                                           const DiffConfig& config) {
  std::optional<GridView> old_view, new_view;
  parallel::join([&] { old_view.emplace(GridView::from_grid_with_config(old_grid, config)); },
                 [&] { new_view.emplace(GridView::from_grid_with_config(new_grid, config)); });
  return {std::move(*old_view), std::move(*new_view)};
}

std::vector<RowSignature> grid_row_signatures(const Grid& grid) {
  if (grid.row_signatures) return *grid.row_signatures;
  std::vector<RowSignature> out;
  if (!grid.storage.is_sparse()) {
    out.reserve(grid.nrows);
    for (std::uint32_t r = 0; r < grid.nrows; ++r) out.push_back(grid.compute_row_signature(r));
    return out;
  }
  out.assign(grid.nrows, grid_view::row_signature_from_cells({}));
  const StoredCells stored = grid_primitives::stored_cells_row_major(grid, grid.nrows, UINT32_MAX);
  for_each_stored_row_signature(stored, [&](std::uint32_t row, RowSignature sig) { out[row] = sig; });
  return out;
}

std::vector<std::uint32_t> changed_row_positions(std::span<const RowSignature> old_signatures,
                                                 std::span<const RowSignature> new_signatures) {
  std::vector<std::uint32_t> out;
  const std::size_t n = std::min(old_signatures.size(), new_signatures.size());
  for (std::size_t i = 0; i < n; ++i)
    if (!(old_signatures[i] == new_signatures[i])) out.push_back(static_cast<std::uint32_t>(i));
  return out;
}

PreflightDecision preflight_decision_from_grids(const Grid& old_grid, const Grid& new_grid, const DiffConfig& config) {
  const std::uint32_t n = old_grid.nrows;
  if (n != new_grid.nrows || old_grid.ncols != new_grid.ncols || n < config.preflight_min_rows) return {};
  const std::uint32_t max_changed = config.near_identical_max_changed_rows;

  // Well-filled sheets: find the changed rows cell by cell.
  const std::uint64_t cells = std::uint64_t{n} * old_grid.ncols;
  const bool scan = cells > 0 && old_grid.cell_count() > cells / 2 && new_grid.cell_count() > cells / 2;
  if (scan) {
    std::vector<std::uint32_t> changed = scan_changed_rows(old_grid, new_grid, max_changed);
    const double unchanged = static_cast<double>(n - changed.size()) / static_cast<double>(n);
    if (!changed.empty() && changed.size() <= max_changed && unchanged >= config.near_identical_min_unchanged) {
      SignatureBalance balance;
      for (const std::uint32_t r : changed)
        balance.add(old_grid.compute_row_signature(r), new_grid.compute_row_signature(r));
      if (!balance.all_zero() && changed.size() <= balance.balance())
        return {PreflightDecision::NearIdentical{std::move(changed)}};
    }
  }

  const std::vector<std::uint32_t> sample = sampled_rows(n);
  if (config.dissimilar_max_jaccard >
      jaccard(signatures_of_rows(old_grid, sample), signatures_of_rows(new_grid, sample)))
    return {PreflightDecision::Dissimilar{}};
  if (scan) return {};

  // Sparser sheets: judge on every row's signature.
  const std::vector<RowSignature> old_sigs = grid_row_signatures(old_grid);
  const std::vector<RowSignature> new_sigs = grid_row_signatures(new_grid);
  if (config.dissimilar_max_jaccard > jaccard(old_sigs, new_sigs)) return {PreflightDecision::Dissimilar{}};
  const std::size_t common = std::min(old_sigs.size(), new_sigs.size());
  std::uint64_t equal = 0;
  SignatureBalance balance;
  for (std::size_t i = 0; i < old_sigs.size(); ++i) ++balance.counts[old_sigs[i].hash];
  for (std::size_t i = 0; i < new_sigs.size(); ++i) --balance.counts[new_sigs[i].hash];
  for (std::size_t i = 0; i < common; ++i) equal += old_sigs[i] == new_sigs[i];
  const std::uint64_t changed = n - std::min<std::uint64_t>(equal, n);
  const double unchanged = n == 0 ? 1.0 : static_cast<double>(equal) / static_cast<double>(n);
  if (changed <= max_changed && unchanged >= config.near_identical_min_unchanged && !balance.all_zero() &&
      changed <= balance.balance())
    return {PreflightDecision::NearIdentical{changed_row_positions(old_sigs, new_sigs)}};
  return {};
}

}  // namespace quorvane::engine::grid_diff
