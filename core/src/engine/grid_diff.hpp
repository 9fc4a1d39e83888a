// The per-sheet grid diff. diff_grids decides, in a fixed order of short cuts, how much work a
// sheet pair deserves: nothing for two empty or identical grids; a position-by-position
// comparison beyond the alignment limits, over the memory budget or for dissimilar sheets; the
// changed rows and their context alone for near-identical sheets; otherwise both grid views and
// the pair's structure (engine::structure: which rows and columns became which, moved blocks and
// rectangles), its moves emitted first and every paired cell then compared with its partner. Only
// sheets with no row or no column in common take the older road: a bounded search for moved
// blocks (each emitted at once and masked), then the masked residual diff or the chain of
// alignment strategies.
//
// Also here: the one road of a grid operation to the sink (emit_op), the side-by-side build of
// the two views, and the preflight that tells the driver what two large sheets of equal size look
// like before any view is built. Nothing here depends on hash seeds or on the pool's size.
//
// Also the grid side of database mode: the table scope of a sheet pair, the table grids cut out
// of the sheets, the rest of a sheet outside its table, and the pairing of rows that share a key.
// These only read their grids; none emits, warns or fails. Their cost follows the cells a grid
// stores, never its extent.
#pragma once
#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/config.hpp"
#include "core/src/diff.hpp"
#include "core/src/engine/hardening.hpp"
#include "core/src/formula.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/sink.hpp"
#include "core/src/string_pool.hpp"
#include "core/src/support/deadline.hpp"
#include "core/src/workbook.hpp"

namespace quorvane {

// What the preflight advises for a sheet pair.
struct PreflightDecision {
  struct RunFull {
    friend bool operator==(const RunFull&, const RunFull&) = default;
  };
  // Only these rows differ (ascending, no duplicates).
  struct NearIdentical {
    std::vector<std::uint32_t> changed_rows;
    friend bool operator==(const NearIdentical&, const NearIdentical&) = default;
  };
  struct Dissimilar {
    friend bool operator==(const Dissimilar&, const Dissimilar&) = default;
  };
  std::variant<RunFull, NearIdentical, Dissimilar> decision;
  friend bool operator==(const PreflightDecision&, const PreflightDecision&) = default;
};

// The part of a sheet pair that database mode treats as a table. A side's key rows are its rows
// in which every key column holds a value other than Blank; its table columns are the key
// columns and every column holding a value or a formula in one of its key rows, however few.
// Columns pair by their header text (the side's first key row) when that row names every table
// column once on both sides, the new side's key columns found by their headers; otherwise they
// pair by sheet column, over the columns of both sides, and the key columns are the same.
struct TableScope {
  std::vector<std::uint32_t> old_rows;  // ascending
  std::vector<std::uint32_t> new_rows;  // ascending
  // The sheet columns of each side's table. Entries below `paired` are one column of the table
  // on both sides, in ascending old order; the rest are one side's alone, ascending.
  std::vector<std::uint32_t> old_cols;
  std::vector<std::uint32_t> new_cols;
  std::uint32_t paired = 0;
  std::vector<std::uint32_t> new_key_columns;  // the key columns in the new sheet, in key order
  bool by_header = false;
  friend bool operator==(const TableScope&, const TableScope&) = default;
};

// A table cut out of a sheet: table row i is sheet row row_map[i], table column j the j-th of
// the columns it was cut with.
struct TableGrid {
  Grid grid;
  std::vector<std::uint32_t> row_map;
};

// The pairing of a duplicate-key cluster's rows (table rows, as passed in).
struct DuplicateMatch {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> matched;
  std::vector<std::uint32_t> unmatched_left;   // in input order
  std::vector<std::uint32_t> unmatched_right;  // in input order
  friend bool operator==(const DuplicateMatch&, const DuplicateMatch&) = default;
};

namespace engine::grid_diff {

// Compares the grids of one sheet pair and emits its grid operations, all naming `sheet`. The
// grids, configuration and pool are only read. Fails only with a sink error, or with
// LimitsExceeded for a sheet beyond the alignment limits under LimitBehavior::ReturnError
// (nothing emitted then). A time-out or the operation limit ends the pair early, successfully,
// with the controller aborted; operations delivered before an error stay delivered.
std::expected<void, DiffError> diff_grids(StringId sheet, const Grid& old_grid, const Grid& new_grid,
                                          const DiffConfig& config, const StringPool& pool, DiffSink& sink,
                                          std::uint64_t& op_count, std::vector<std::string>& warnings,
                                          FormulaCache& formula_cache, HardeningController& controller);

// The distinct values of `values`, ascending, each that occurs a number of times `keep` accepts.
template <class Keep>
std::vector<std::uint32_t> values_by_count(std::vector<std::uint32_t> values, Keep keep) {
  std::sort(values.begin(), values.end());
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < values.size();) {
    std::size_t j = i;
    while (j < values.size() && values[j] == values[i]) ++j;
    if (keep(j - i)) out.push_back(values[i]);
    i = j;
  }
  return out;
}

// Whether a comparison `rows` x `cols` large passes the configured alignment limits.
bool beyond_alignment_limits(std::uint32_t rows, std::uint32_t cols, const DiffConfig& config);

// Such a comparison: under LimitBehavior::ReturnError fails with LimitsExceeded and emits
// nothing; under ReturnPartialResult adds the "alignment limits exceeded" warning; then compares
// the grids position by position.
std::expected<void, DiffError> diff_beyond_alignment_limits(EmitContext& ctx, const Grid& old_grid,
                                                            const Grid& new_grid, std::uint32_t rows,
                                                            std::uint32_t cols);

// Whether two grids of equal extent hold the same cells: cell counts first, then cached row
// signature lists that differ, then cell by cell.
bool grids_non_blank_cells_equal(const Grid& old_grid, const Grid& new_grid);

// The rows of an ascending list each widened by `context` rows on both sides within
// [0, row_count), ascending without repeats; the list unchanged when it is empty or context is 0.
std::vector<std::uint32_t> rows_with_context(std::span<const std::uint32_t> rows, std::uint32_t context,
                                             std::uint32_t row_count);

// The bytes charged against the memory budget for comparing two grids in full (saturating): per
// grid 68 per row, 620 per column and 16 per stored cell, and 32 per row and column of the larger
// extents. Two fully filled 10-column sheets cost 488 bytes more for each row added to both.
std::uint64_t sheet_memory_estimate(const Grid& old_grid, const Grid& new_grid);

// Drops the operation once the controller is aborted or the operation limit is reached (the
// check adds its warning); otherwise hands it to the sink and counts it. A sink error is
// returned unchanged and leaves the count alone.
std::expected<void, DiffError> emit_op(EmitContext& ctx, DiffOp op);

// Builds both views as one fork-join pair on the pool and returns when both exist. Safe to call
// from inside a pool job (the other view is offered to idle workers, or built here when none
// takes it). Each view equals GridView::from_grid_with_config of its grid.
// Under a deadline that passes the views are to be dropped (see GridView::from_grid_with_config).
std::pair<GridView, GridView> build_grid_views_in_parallel(const Grid& old_grid, const Grid& new_grid,
                                                           const DiffConfig& config,
                                                           const Deadline* deadline = nullptr);

// Decides only for equal-sized sheets of at least preflight_min_rows rows; RunFull otherwise.
// Well-filled sheets are scanned cell by cell up to the first near_identical_max_changed_rows + 1
// changed rows; sparser ones are judged on their row signatures.
PreflightDecision preflight_decision_from_grids(const Grid& old_grid, const Grid& new_grid, const DiffConfig& config);

// One signature per row in row order: the grid's cached list when present, otherwise computed
// (a sparse grid in one pass over its sorted stored cells).
std::vector<RowSignature> grid_row_signatures(const Grid& grid);

// Every index below the shorter list's length whose two signatures differ, ascending.
std::vector<std::uint32_t> changed_row_positions(std::span<const RowSignature> old_signatures,
                                                 std::span<const RowSignature> new_signatures);

// ---- Database mode ----

// None when no key column holds a value below the first key row on either side: a table of a
// header alone identifies nothing. A side has no key rows when the key list is empty or a key
// column lies outside its columns.
std::optional<TableScope> build_table_scope(const Grid& old_grid, const Grid& new_grid,
                                            std::span<const std::uint32_t> key_columns);
// The key columns inside the grid, and every column holding a value or a formula in one of the
// (ascending) rows; ascending. A cell of formatting alone is no cell.
std::vector<std::uint32_t> table_columns_of_side(const Grid& grid, std::span<const std::uint32_t> rows,
                                                 std::span<const std::uint32_t> key_columns);
// Both lists' members, ascending, without duplicates.
std::vector<std::uint32_t> sorted_union(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);
// The cells of the listed rows and columns (each list in any order), at their positions in the
// two lists. The storage is what cell-by-cell insertion would give (dense once 40 % of at least
// 4096 slots are filled).
TableGrid build_table_grid(const Grid& grid, std::span<const std::uint32_t> rows, std::span<const std::uint32_t> cols);
// The position of each key column in the table columns; none as soon as one is missing.
std::optional<std::vector<std::uint32_t>> map_key_columns(std::span<const std::uint32_t> key_columns,
                                                          std::span<const std::uint32_t> table_columns);
// One past the last row and the last column holding a cell outside the (ascending) table rows;
// (0, 0) when every cell lies in a table row.
std::pair<std::uint32_t, std::uint32_t> extent_outside_rows(const Grid& grid, std::span<const std::uint32_t> rows);
// A grid of nrows x ncols holding the cells outside the (ascending) table rows that lie inside
// that extent: the rest of a sheet, for the position-by-position comparison.
Grid grid_outside_rows(const Grid& grid, std::span<const std::uint32_t> rows, std::uint32_t nrows, std::uint32_t ncols);

// Pairs the rows of one duplicate-key cluster (table rows of the two table grids) by the number
// of value columns in which they differ. A pair is accepted only while at most half of the value
// columns (rounded down) differ. Up to 16 rows a side the pairing has the least total cost
// (matched in left order); up to 1,000,000 candidate pairs it is greedy by ascending cost, then
// left row, then right row; beyond that rows with equal cells pair first (each in input order)
// and the others in input order (first with first), which keeps a cluster made by a nearly
// constant key column linear in time and memory. Unpaired rows are listed in input order. When
// the deadline trips the pairing stops and every row is left unpaired; the caller records the
// time-out.
DuplicateMatch match_duplicate_cluster(const Grid& old_table, const Grid& new_table,
                                       std::span<const std::uint32_t> left_rows,
                                       std::span<const std::uint32_t> right_rows,
                                       std::span<const std::uint32_t> value_columns,
                                       const Deadline* deadline = nullptr);

}  // namespace engine::grid_diff
}  // namespace quorvane
