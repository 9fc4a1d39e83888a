// The read-only digest of one sheet's grid on which alignment and move detection work: every
// row's non-empty cells sorted by column, and per row and column its signature, cell count,
// first non-empty position and (rows only) frequency class. A view borrows its grid and must
// not outlive it. Building never fails; a stored cell outside the grid's extent is a broken
// invariant and stops the process. Large sparse grids split the work over the data-parallel
// pool; the resulting view never depends on whether they did.
#pragma once
#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/src/cell_hash.hpp"
#include "core/src/config.hpp"
#include "core/src/support/deadline.hpp"
#include "core/src/support/sig_map.hpp"
#include "core/src/workbook.hpp"

namespace quorvane {

enum class FrequencyClass : std::uint8_t {
  Unique = 0,   // the signature occurs once in its list
  Rare = 1,     // more than once and at most rare_threshold times
  Common = 2,   // more often
  LowInfo = 3,  // too little content: never an anchor or a move candidate
};

// One non-empty cell of a row and its column.
struct RowCell {
  std::uint32_t col = 0;
  const Cell* cell = nullptr;
};

// The non-empty cells of one row, ascending by column (columns are unique). The cells live in
// the owning GridView.
struct RowView {
  std::span<const RowCell> cells;

  auto begin() const { return cells.begin(); }
  auto end() const { return cells.end(); }
  std::size_t size() const { return cells.size(); }
  bool empty() const { return cells.empty(); }
  const RowCell& operator[](std::size_t i) const { return cells[i]; }
};

struct RowMeta {
  // The row's cells as lines are aligned by (cell_hash::encode_cell_aligned): a formula whose
  // value follows from its own sheet counts by its formula alone.
  RowSignature signature;
  // The columns of the row's non-empty cells, hashed as strongly as the signature (XXH3, 128
  // bits): the signature feeds no position, so two rows agree cell for cell only when both this
  // and the signature agree, no value was left out of the signature (`values_left_out`), and no
  // row can be built to pass for another.
  u128 layout = 0;
  std::uint32_t row_idx = 0;
  std::uint16_t non_blank_count = 0;      // non-empty cells (Blank counts), capped at 65535
  std::uint16_t first_non_blank_col = 0;  // capped at 65535; 0 when the row is empty
  FrequencyClass frequency_class = FrequencyClass::Common;
  bool is_low_info = false;
  bool values_left_out = false;  // some formula counted by its formula alone
};

struct ColMeta {
  ColSignature signature;
  std::uint32_t col_idx = 0;
  std::uint16_t non_blank_count = 0;      // capped at 65535
  std::uint16_t first_non_blank_row = 0;  // capped at 65535; 0 when the column is empty
};

class GridView {
 public:
  std::vector<RowView> rows;      // one per row of the grid
  std::vector<RowMeta> row_meta;  // one per row, in row order
  std::vector<ColMeta> col_meta;  // one per column, in column order
  const Grid* grid = nullptr;     // the source grid (borrowed)

  // Reads rare_threshold, low_info_threshold and max_memory_mb of the configuration. The build
  // polls the deadline, if one is given, and skips the rest of its work once it has passed: the
  // view then has every list at its full length but unspecified contents, and must be dropped.
  static GridView from_grid_with_config(const Grid& grid, const DiffConfig& config, const Deadline* deadline = nullptr);

  // Whether row (or column) i holds no cell; false past the view's lines.
  bool blank_line(std::uint64_t i, bool row) const {
    return row ? i < row_meta.size() && row_meta[i].non_blank_count == 0
               : i < col_meta.size() && col_meta[i].non_blank_count == 0;
  }

  // Bytes of heap the view itself holds (its lists' capacities), not counting the grid.
  std::size_t heap_bytes() const;

  // Points the view at `other`, a grid of the same extent holding a cell wherever the view's grid
  // does: its cells are the ones read from then on, the signatures stay as built.
  void rebind(const Grid& other);

  // Move-only: rows point into cells_, which a move carries along but a copy would not.
  GridView(GridView&&) = default;
  GridView& operator=(GridView&&) = default;
  GridView(const GridView&) = delete;
  GridView& operator=(const GridView&) = delete;

 private:
  GridView() = default;
  friend struct GridViewBuilder;
  std::vector<RowCell> cells_;  // every row's cells, row after row
};

namespace grid_view {

// Builds the old view, then the new one, calls detect(old_view, new_view, config) and drops both
// views before returning: the grid-level form of every detector. Once the deadline (if any) has
// passed it returns an empty result without detecting.
template <class Detect>
auto on_fresh_views(const Grid& old_grid, const Grid& new_grid, const DiffConfig& config, Detect detect,
                    const Deadline* deadline = nullptr) {
  using Result = decltype(detect(std::declval<const GridView&>(), std::declval<const GridView&>(), config));
  const GridView old_view = GridView::from_grid_with_config(old_grid, config, deadline);
  const GridView new_view = GridView::from_grid_with_config(new_grid, config, deadline);
  if (deadline != nullptr && deadline->passed()) return Result{};
  return detect(old_view, new_view, config);
}

// The bytes a view of a grid with this extent and these stored cells is charged (saturating):
// 68 per row, 620 per column, 16 per stored cell.
std::uint64_t memory_estimate(std::uint64_t stored_cells, std::uint32_t nrows, std::uint32_t ncols);

// Sets frequency_class and is_low_info of every meta: by how often its signature occurs in the
// list (once Unique, up to rare_threshold times Rare, more often Common), then LowInfo when
// non_blank_count is below low_info_threshold or is_low_info is already set. Metas that are
// LowInfo on entry stay as they are. A view's build calls it on its row metas, whose entry class
// is LowInfo for an empty row or a row whose only cell is a formula-less Blank or empty text.
void classify_frequencies(std::span<RowMeta> metas, std::uint32_t rare_threshold, std::uint32_t low_info_threshold);

// Feeds the value part of a cell's canonical encoding into a streaming XXH3-128 state.
void hash_cell_value(const std::optional<CellValue>& value, XXH3_state_t* state);

// The XXH3-128 digest of the columns of the given cells (a row's cells by column, each as 4
// bytes little-endian): RowMeta::layout.
u128 row_layout(std::span<const RowCell> cells);

// The signature of exactly the given cells in the given order (value part, then formula part
// of each, every value fed); columns are not fed. An empty list gives the digest of empty input.
RowSignature row_signature_from_cells(std::span<const RowCell> cells);
// The same with each cell encoded as lines are aligned by (RowMeta::signature).
RowSignature aligned_row_signature(std::span<const RowCell> cells);

// Whether a sparse build hashes its columns as parallel jobs: only for grids of at least 200000
// stored cells and 8 columns and, under a memory budget, only while the build's memory estimate
// stays below 80 % of the budget.
bool hashes_columns_in_parallel(std::uint64_t stored_cells, std::uint32_t nrows, std::uint32_t ncols,
                                std::optional<std::uint32_t> max_memory_mb);

}  // namespace grid_view

// Counts of the signatures of an old and a new list of row or column metas, for the detectors.
// The counts live in flat signature maps (no allocation per entry: the detectors build these
// over whole sheets). The new positions of a signature are found on demand from the borrowed new
// list, which must outlive the stats; no detector needs them on its hot path.
template <class Sig>
struct HashStats {
  SigMap<std::uint32_t> old_counts;
  SigMap<std::uint32_t> new_counts;

  static HashStats from_row_meta(std::span<const RowMeta> old_meta,
                                 std::span<const RowMeta> new_meta) requires std::same_as<Sig, RowSignature> {
    return build(old_meta, new_meta);
  }
  static HashStats from_col_meta(std::span<const ColMeta> old_meta,
                                 std::span<const ColMeta> new_meta) requires std::same_as<Sig, ColSignature> {
    return build(old_meta, new_meta);
  }

  std::uint32_t old_count(const Sig& sig) const {
    const auto* n = old_counts.find(sig.hash);
    return n ? *n : 0;
  }
  std::uint32_t new_count(const Sig& sig) const {
    const auto* n = new_counts.find(sig.hash);
    return n ? *n : 0;
  }
  // The index (row_idx or col_idx) of every new meta with the signature, in new-list order.
  std::vector<std::uint32_t> new_positions(const Sig& sig) const {
    std::vector<std::uint32_t> out;
    if constexpr (std::same_as<Sig, RowSignature>) {
      for (const RowMeta& m : new_rows_)
        if (m.signature == sig) out.push_back(m.row_idx);
    } else {
      for (const ColMeta& m : new_cols_)
        if (m.signature == sig) out.push_back(m.col_idx);
    }
    return out;
  }

  // Once in the old list and absent from the new one: a candidate for a pure deletion.
  bool is_unique_to_old(const Sig& sig) const { return old_count(sig) == 1 && new_count(sig) == 0; }
  // Absent from the old list and once in the new one: a candidate for a pure insertion.
  bool is_unique_to_new(const Sig& sig) const { return old_count(sig) == 0 && new_count(sig) == 1; }
  // The largest count on either side; 0 when both lists were empty.
  std::uint32_t max_frequency() const {
    std::uint32_t best = 0;
    old_counts.for_each([&](u128, std::uint32_t n) { best = std::max(best, n); });
    new_counts.for_each([&](u128, std::uint32_t n) { best = std::max(best, n); });
    return best;
  }

 private:
  template <class Meta>
  static HashStats build(std::span<const Meta> old_meta, std::span<const Meta> new_meta) {
    HashStats s;
    s.old_counts.reserve(old_meta.size());
    s.new_counts.reserve(new_meta.size());
    for (const Meta& m : old_meta) add_saturating(s.old_counts[m.signature.hash]);
    for (const Meta& m : new_meta) add_saturating(s.new_counts[m.signature.hash]);
    if constexpr (std::same_as<Meta, RowMeta>) {
      s.new_rows_ = new_meta;
    } else {
      s.new_cols_ = new_meta;
    }
    return s;
  }
  static void add_saturating(std::uint32_t& n) {
    if (n != UINT32_MAX) ++n;
  }
  std::span<const RowMeta> new_rows_;
  std::span<const ColMeta> new_cols_;
};

}  // namespace quorvane
