#include "core/src/engine/preflight.hpp"

#include <algorithm>
#include <bit>
#include <optional>

#include "core/src/cell_hash.hpp"
#include "core/src/engine/grid_extent.hpp"
#include "core/src/engine/grid_primitives.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/support/parallel.hpp"
#include "core/src/support/saturating.hpp"
#include "core/src/support/sig_map.hpp"

namespace quorvane::engine::preflight {

namespace {

// The rows of a sorted stored-cell list: f(row, its cells by column) for every row that stores a
// cell, ascending, until the deadline passes.
template <class F>
void for_each_stored_row(const grid_extent::StoredCells& stored, const Deadline* deadline, F&& f) {
  std::vector<RowCell> row_cells;
  const auto& cells = stored.cells;
  DeadlinePoll poll(deadline, kRowsPerPoll);
  for (std::size_t i = 0; i < cells.size();) {
    if (poll.tick()) return;
    const std::uint32_t row = stored.row(cells[i]);
    row_cells.clear();
    for (; i < cells.size() && stored.row(cells[i]) == row; ++i)
      row_cells.push_back({stored.col(cells[i]), cells[i].cell});
    f(row, std::span<const RowCell>(row_cells));
  }
}

// The signatures of the given ascending rows of a grid, in the same order.
std::vector<RowSignature> signatures_of_rows(const Grid& grid, std::span<const std::uint32_t> rows,
                                             const Deadline* deadline) {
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
  const grid_extent::StoredCells stored =
      grid_extent::stored_cells_row_major(grid, rows.empty() ? 0 : rows.back() + 1, UINT32_MAX, deadline);
  for_each_stored_row(stored, deadline, [&](std::uint32_t row, std::span<const RowCell> cells) {
    const RowSignature sig = grid_view::row_signature_from_cells(cells);
    const auto it = std::lower_bound(rows.begin(), rows.end(), row);
    if (it != rows.end() && *it == row) out[static_cast<std::size_t>(it - rows.begin())] = sig;
  });
  return out;
}

// Every row's signature and layout (the columns of its cells, as its view would hold them: what
// a signature leaves out, so that a row whose cell moved to another column does not pass as
// unchanged), from one pass over the stored cells.
struct RowDigests {
  std::vector<RowSignature> signatures;
  std::vector<u128> layouts;
};

RowDigests row_digests(const Grid& grid, const Deadline* deadline) {
  RowDigests out;
  out.signatures.assign(grid.nrows, grid_view::row_signature_from_cells({}));
  out.layouts.assign(grid.nrows, grid_view::row_layout({}));
  const auto digest = [&](std::uint32_t row, std::span<const RowCell> cells) {
    out.signatures[row] = grid_view::row_signature_from_cells(cells);
    out.layouts[row] = grid_view::row_layout(cells);
  };
  if (grid.storage.is_dense()) {
    // Row by row from the slots: no list of every cell for a grid that stores most of its slots.
    std::vector<RowCell> cells;
    DeadlinePoll poll(deadline, kRowsPerPoll);
    for (std::uint32_t row = 0; row < grid.nrows; ++row) {
      if (poll.tick()) break;
      cells.clear();
      const grid_primitives::RowReader reader(grid, row);
      for (std::uint32_t col = 0; col < grid.ncols; ++col)
        if (const Cell* cell = reader.at(col)) cells.push_back({col, cell});
      digest(row, cells);
    }
  } else {
    for_each_stored_row(grid_extent::stored_cells_row_major(grid, grid.nrows, UINT32_MAX, deadline), deadline, digest);
  }
  if (grid.row_signatures) out.signatures = *grid.row_signatures;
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
      sum = saturating::add(sum, n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n));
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

// What a sheet's cells tell of staying, from one pass over them: each column's cells as a multiset
// (a column kept whole, wherever it stands) and two samples drawn by hash, by the same rule in both
// sheets so that they meet on what both hold: the cells with their positions (cells in place), and
// their values (a value held once: every copy of a value falls in the sample or none does, so a
// value alone in the sample is alone in the sheet).
struct CellDigest {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> columns;  // (contents, cells), ascending
  std::vector<std::uint64_t> placed, values;                     // ascending
};

bool sampled(std::uint64_t key, unsigned level) { return level == 0 || key >> (64 - level) == 0; }

CellDigest cell_digest(const Grid& grid, unsigned level, const Deadline* deadline) {
  CellDigest out;
  std::vector<std::uint64_t> sums(grid.ncols), counts(grid.ncols);
  grid.for_each_cell_any_order(
      [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
        if (cell.is_empty() || col >= grid.ncols) return;
        const std::uint64_t value = cell_hash::content_hash(cell);
        sums[col] += value;
        ++counts[col];
        if (sampled(value, level)) out.values.push_back(value);
        const std::uint64_t placed = cell_hash::avalanche(value ^ cell_hash::avalanche(workbook::cell_key(row, col)));
        if (sampled(placed, level)) out.placed.push_back(placed);
      },
      deadline);
  for (std::uint32_t col = 0; col < grid.ncols; ++col)
    if (counts[col] != 0)
      out.columns.emplace_back(cell_hash::avalanche(sums[col] ^ (counts[col] * 0x9E3779B97F4A7C15ull)), counts[col]);
  std::sort(out.columns.begin(), out.columns.end());
  std::sort(out.placed.begin(), out.placed.end());
  std::sort(out.values.begin(), out.values.end());
  return out;
}

// The values of an ascending list that it holds once.
std::vector<std::uint64_t> held_once(std::span<const std::uint64_t> values) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < values.size();) {
    std::size_t j = i + 1;
    while (j < values.size() && values[j] == values[i]) ++j;
    if (j == i + 1) out.push_back(values[i]);
    i = j;
  }
  return out;
}

std::uint64_t common_count(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  std::uint64_t n = 0;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++n, ++i, ++j;
    }
  }
  return n;
}

// Whether the sheets' cells share little, not only their rows: cells shifted in a few columns
// beside columns that stood, or tables shifted against one another, change every row's signature
// while most cells stayed. Columns kept whole and values held once in both count when more than a
// small share of the cells stayed so; cells in place only when most did, since cells of a few
// values (codes 1 to 5) stand equal in place by chance. Linear in the cells, one hash each; the
// samples hold about 2^14 cells.
bool cells_share_little(const Grid& old_grid, const Grid& new_grid, double max_share, const Deadline* deadline) {
  const std::uint64_t most = std::max(old_grid.cell_count(), new_grid.cell_count());
  const auto level = static_cast<unsigned>(std::bit_width(most >> 14));
  CellDigest a, b;
  parallel::join([&] { a = cell_digest(old_grid, level, deadline); }, [&] { b = cell_digest(new_grid, level, deadline); });
  if (passed(deadline)) return false;
  const auto below = [](double share, std::uint64_t common, std::uint64_t of) {
    return common == 0 || static_cast<double>(common) < share * static_cast<double>(of);
  };
  std::uint64_t columns_kept = 0;
  for (std::size_t i = 0, j = 0; i < a.columns.size() && j < b.columns.size();) {
    if (a.columns[i].first < b.columns[j].first) {
      ++i;
    } else if (b.columns[j].first < a.columns[i].first) {
      ++j;
    } else {
      columns_kept += std::min(a.columns[i++].second, b.columns[j++].second);
    }
  }
  return below(max_share, columns_kept, most) &&
         below(max_share, common_count(held_once(a.values), held_once(b.values)),
               std::max(a.values.size(), b.values.size())) &&
         below(0.5, common_count(a.placed, b.placed), std::max(a.placed.size(), b.placed.size()));
}

// The rows whose cells differ, each found at its first differing cell; stops after recording
// one row more than `limit`.
std::vector<std::uint32_t> scan_changed_rows(const Grid& old_grid, const Grid& new_grid, std::uint32_t limit,
                                             const Deadline* deadline) {
  std::vector<std::uint32_t> changed;
  DeadlinePoll poll(deadline, kRowsPerPoll);
  for (std::uint32_t row = 0; row < old_grid.nrows; ++row) {
    if (poll.tick()) break;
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

PreflightDecision preflight_decision_from_grids(const Grid& old_grid, const Grid& new_grid, const DiffConfig& config,
                                                const Deadline* deadline) {
  const std::uint32_t n = old_grid.nrows;
  if (n != new_grid.nrows || old_grid.ncols != new_grid.ncols || n < config.preflight_min_rows) return {};
  const std::uint32_t max_changed = config.near_identical_max_changed_rows;

  // Well-filled sheets: find the changed rows cell by cell.
  const std::uint64_t cells = std::uint64_t{n} * old_grid.ncols;
  const bool scan = cells > 0 && old_grid.cell_count() > cells / 2 && new_grid.cell_count() > cells / 2;
  if (scan) {
    std::vector<std::uint32_t> changed = scan_changed_rows(old_grid, new_grid, max_changed, deadline);
    if (passed(deadline)) return {};
    const double unchanged = static_cast<double>(n - changed.size()) / static_cast<double>(n);
    if (!changed.empty() && changed.size() <= max_changed && unchanged >= config.near_identical_min_unchanged) {
      SignatureBalance balance;
      for (const std::uint32_t r : changed)
        balance.add(old_grid.compute_row_signature(r), new_grid.compute_row_signature(r));
      if (!balance.all_zero() && changed.size() <= balance.balance())
        return {PreflightDecision::NearIdentical{std::move(changed)}};
    }
  }

  // A sample taken at fixed positions misjudges sheets whose rows moved: a moved block or a sort
  // puts the same contents at other positions, so the two samples hold different rows of one set
  // of contents. A low sampled similarity is therefore confirmed on every row's signature, and
  // then on the cells, before the sheets count as dissimilar (a confirmed verdict costs a few
  // hashing passes over both sheets).
  std::optional<RowDigests> old_rows, new_rows;
  const auto judge_all_rows = [&] {
    old_rows = row_digests(old_grid, deadline);
    new_rows = row_digests(new_grid, deadline);
    return !passed(deadline) && config.dissimilar_max_jaccard > jaccard(old_rows->signatures, new_rows->signatures) &&
           !passed(deadline) && cells_share_little(old_grid, new_grid, config.dissimilar_max_jaccard, deadline);
  };
  const std::vector<std::uint32_t> sample = sampled_rows(n);
  const std::vector<RowSignature> old_sample = signatures_of_rows(old_grid, sample, deadline);
  const std::vector<RowSignature> new_sample = signatures_of_rows(new_grid, sample, deadline);
  if (passed(deadline)) return {};
  if (config.dissimilar_max_jaccard > jaccard(old_sample, new_sample) && judge_all_rows())
    return {PreflightDecision::Dissimilar{}};
  if (scan || passed(deadline)) return {};

  // Sparser sheets: judge on every row's signature.
  if (!old_rows && judge_all_rows()) return {PreflightDecision::Dissimilar{}};
  if (passed(deadline)) return {};
  const std::vector<RowSignature>& old_sigs = old_rows->signatures;
  const std::vector<RowSignature>& new_sigs = new_rows->signatures;
  // A row is unchanged when its signature and the columns of its cells agree.
  std::vector<std::uint32_t> changed_rows;
  for (std::uint32_t i = 0; i < std::min(old_sigs.size(), new_sigs.size()); ++i)
    if (!(old_sigs[i] == new_sigs[i]) || old_rows->layouts[i] != new_rows->layouts[i]) changed_rows.push_back(i);
  SignatureBalance balance;
  for (std::size_t i = 0; i < old_sigs.size(); ++i) ++balance.counts[old_sigs[i].hash];
  for (std::size_t i = 0; i < new_sigs.size(); ++i) --balance.counts[new_sigs[i].hash];
  const std::uint64_t changed = changed_rows.size();
  const double unchanged = n == 0 ? 1.0 : static_cast<double>(n - std::min<std::uint64_t>(changed, n)) / n;
  if (changed <= max_changed && unchanged >= config.near_identical_min_unchanged && !balance.all_zero() &&
      changed <= balance.balance())
    return {PreflightDecision::NearIdentical{std::move(changed_rows)}};
  return {};
}

std::vector<std::uint32_t> rows_with_context(std::span<const std::uint32_t> rows, std::uint32_t context,
                                             std::uint32_t row_count) {
  if (rows.empty() || context == 0) return {rows.begin(), rows.end()};
  const std::uint32_t last = row_count == 0 ? 0 : row_count - 1;
  std::vector<std::uint32_t> out;
  for (const std::uint32_t r : rows) {
    const std::uint32_t lo = r > context ? r - context : 0;
    const std::uint32_t hi =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r} + context, std::uint64_t{last}));
    if (lo > last) continue;
    for (std::uint64_t i = lo; i <= hi; ++i) out.push_back(static_cast<std::uint32_t>(i));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace quorvane::engine::preflight
