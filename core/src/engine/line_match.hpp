// How two lines of a sheet pair compare, asked the same way by every step of the sheet structure:
// the one rule for "the same row, edited" (and for a column), used when a gap pairs its rows, when
// a moved block grows over an edited end row, and when rows that moved and were edited pair up;
// a line's cells over the paired columns; and a cheap digest of a cell's contents for sketches
// and lookups.
#pragma once
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/src/grid_view.hpp"
#include "core/src/workbook.hpp"

namespace quorvane::engine::line_match {

// How two rows compare over their paired columns: cells equal, cells alike without being equal
// (see cells_alike), and the number of filled cells of the smaller and of the larger row.
struct Likeness {
  std::uint32_t equal = 0;
  std::uint32_t alike = 0;
  std::uint32_t smaller = 0;
  std::uint32_t larger = 0;
  // A score for choosing among candidate partners: equal cells count fully, alike ones half.
  double score() const { return equal + 0.5 * alike; }
};

// Compares two rows given as (column, cell) ascending by column, over the same columns.
Likeness compare_rows(std::span<const RowCell> a, std::span<const RowCell> b);

// Where a row is weighed against another: at the place the pairing keeps for it (between the
// same neighbours on both sides), or somewhere else (it would have moved).
enum class Place : std::uint8_t { Kept, Moved };

// The same row, edited. In its place: some cell equal, and at least half of the smaller row equal
// or alike (a row that was filled in keeps its place), or every cell of both alike (a totals row
// whose every sum grew). Moved: the stronger evidence that a row
// out of place needs, two equal cells at least (one shared value is often a category or a zero)
// and at least half of the larger row equal (formulas that every row repeats say nothing of
// which row moved).
bool same_line_edited(const Likeness& s, Place place);

// Two cells of one line agree for pairing: equal; formulas on both sides that differ (most often
// a reference that moved: the same formula to a reader); or the same value where only one side
// has a formula (values pasted over formulas, or formulas written for values).
bool cells_alike(const Cell* a, const Cell* b);

// A 64-bit digest of a cell's contents, for sketches and lookups: the canonical cell encoding
// that row and column signatures hash (numbers equal after rounding encode alike, texts and
// errors by id, formulas by their relative form or text).
std::uint64_t content_hash(const Cell& cell);

// A row over the paired columns: its cells as (new column, cell), ascending by new column;
// to_new maps the row's columns to new ones (kUnpaired: left out).
void paired_cells(RowView row, std::span<const std::uint32_t> to_new, std::vector<RowCell>& out);

}  // namespace quorvane::engine::line_match
