// The check that a sheet's report is exact: starting from OLD, apply the report's grid operations
// and compare with NEW cell for cell.
//
// How the operations apply. Rows pair by the structural operations: removed rows and the sources
// of moved row blocks leave the old side, added rows and the destinations of moved blocks enter
// the new side, a moved block pairs old src + k with new dst + k, and the remaining rows of the
// two sides pair in order; remaining rows that one side has beyond the other's are its extent
// (the sheet grew or shrank there): on the new side they start empty (but for the cells of added
// lines crossing them), on the old side they must hold nothing but moved rectangles' sources and
// the cells of removed lines crossing them. Columns likewise. Every new cell then holds the OLD
// cell of its paired row and column, or NEW's cell in an added row or column. A moved rectangle first empties the new
// positions its source pairs with, then (after every rectangle has emptied its source) copies
// OLD's source area onto its destination, given in new coordinates. Replaced rows and rectangles
// take NEW's cells; each cell edit sets its `to` cell. Cells compare as the engine compares them:
// a formula by its relative form, so a formula that moved with its row is the same formula. Also
// checked: no operation repeats, no two cell edits share an address, each edit's `from` is the
// cell it replaces and its `to` is NEW's cell (both by formula text). Given the pool the formulas
// were read into, a rebuilt cell also equals NEW's when its formula, carried through the rebuild's
// pairing of rows and columns as a spreadsheet rewrites references (those naming `sheet` too),
// reads as NEW's.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/diff.hpp"
#include "core/src/string_pool.hpp"
#include "core/src/workbook.hpp"

namespace quorvane::testing {

// "" when the operations rebuild NEW from OLD, otherwise what went wrong first. Only the grid
// operations are read (sheet-level ones are ignored); all must belong to one sheet.
std::string check_rebuild(const Grid& old_grid, const Grid& new_grid, std::span<const DiffOp> ops,
                          const StringPool* pool = nullptr, std::string_view sheet = "Sheet1");

// A grid as text, one line per row, cells separated by '|', for a failing case's message.
std::string grid_text(const Grid& grid, const StringPool& pool);

}  // namespace quorvane::testing
