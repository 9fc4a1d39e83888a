// The grid side of database mode: the table scope of a sheet pair, the table grids cut out of the
// sheets, the rest of a sheet outside its table, and the pairing of rows that share a key. These
// only read their grids; none emits, warns or fails. Their cost follows the cells a grid stores,
// never its extent.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/src/string_pool.hpp"
#include "core/src/support/deadline.hpp"
#include "core/src/workbook.hpp"

namespace quorvane {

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

namespace engine::database_tables {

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

}  // namespace engine::database_tables
}  // namespace quorvane
