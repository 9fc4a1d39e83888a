// Other readings of a sheet pair's columns, read off the rectangles moved left or right against a
// pairing: cells shifted right in most rows of a table and a column deleted may pair the columns
// after the many rows or after the few, and a rectangle found on one reading is the other rows
// telling where the columns stood. Each function turns a structure into one other reading, true
// when it did; the rows stay as paired (but for sheets equally long whose pairing left rows
// unpaired on both sides, which then stand in place), the rectangles are then to be found again
// (over row digests made for the new columns), and the structure keeps the reading told in
// fewest operations.
//
// Costs: a walk over the rectangles' rows and the columns, bounded by what the rectangle finder
// walked to find them, and over the rows when they are put in place; nothing is charged.
#pragma once

#include "core/src/engine/structure.hpp"
#include "core/src/grid_view.hpp"

namespace quorvane::engine::column_readings {

// Every column in place, as far as the narrower sheet reaches, when a rectangle moved only left
// or right against columns the pairing holds off their place: the cells of most rows shifted
// (a column deleted left of them) while a few rows shifted back (cells inserted there before), so
// that the columns paired after the many rows and the few are told moved; in place, the many
// rows are a rectangle or two and the few one more. False when the columns are in place already,
// or when the reading leaves more new columns holding cells unpaired than the pairing did (cells
// typed in the rows shifted would be columns added, the rows around them moved: fewer
// operations for a story that was not made).
bool every_column_in_place(SheetStructure& s, const GridView& new_view);

// The columns around the largest rectangle that moved only left or right against them (its rows
// paired where it went) pair again at the rectangle's own shift: the stretch of columns the
// pairing holds at one shift there, on both sides. The columns paired after the rows that the
// rectangle is not (a column deleted and cells shifted right in most rows: the columns followed
// the few); this reading has them follow the others. False when no rectangle moved so, or the
// stretch would cross pairs outside it or land on columns paired elsewhere, or the reading leaves
// more new columns holding cells unpaired than the pairing did.
bool columns_follow_largest_rect(SheetStructure& s, const GridView& new_view);

// Each column removed whole with a column added at its place (the nearest pair left of it telling
// the shift) paired: the column stood, its cells edited, nothing beside it shifting; told in more
// operations than a column replaced unless the two share cells where they stand (a separator
// column typed in). False when no such pair is found, or more than a few.
bool removed_columns_kept(SheetStructure& s);

}  // namespace quorvane::engine::column_readings
