// Interest rectangles: the regions of the old and the new sheet that a user interface highlights
// for each sheet operation (rows, columns, move sources and destinations, replaced rectangles,
// edited cells), widened by the snapshot context and clamped to the sheet's extent on the side
// they refer to. Identical rectangles of one sheet are kept once; ids count from "ir-1" per sheet.
// Sheets come out in name-byte order, rectangles in operation order.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ui_payload/src/payload.hpp"
#include "ui_payload/src/sheet_ops.hpp"
#include "ui_payload/src/snapshot.hpp"

namespace quorvane::ui_payload::interest_rects {

// Appends one rectangle to a sheet's list, numbered after the ones before it; repeats are dropped
// when the sheet is done (drop_repeated_rects).
void push_interest_rect(std::vector<InterestRect>& rects, InterestKind kind, InterestSide side, std::uint32_t row_start,
                        std::uint32_t row_end, std::uint32_t col_start, std::uint32_t col_end,
                        const std::string* move_id = nullptr);

// Keeps the first of every set of identical rectangles (same kind, side, bounds and move id), in
// order, numbered "ir-1", "ir-2" and so on. A sheet can carry a rectangle per edited cell, so
// repeats are looked for only when the keys do not rise strictly, and then a slice of hashes at
// a time, each slice's table small enough to stay in cache.
void drop_repeated_rects(std::vector<InterestRect>& rects);

// One entry per group that yields at least one rectangle. The extents come from the snapshot of
// exactly the group's name on each side (renames are not followed).
std::vector<SheetInterestRects> build_interest_rects(const sheet_ops::SheetOpGroups& groups,
                                                     std::span<const SheetSnapshot> old_sheets,
                                                     std::span<const SheetSnapshot> new_sheets,
                                                     const snapshot::SnapshotCaps& caps);

}  // namespace quorvane::ui_payload::interest_rects
