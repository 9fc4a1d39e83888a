// Interest rectangles: the regions of the old and the new sheet that a user interface highlights
// for each sheet operation (rows, columns, move sources and destinations, replaced rectangles,
// edited cells), widened by the snapshot context and clamped to the sheet's extent on the side
// they refer to. Identical rectangles of one sheet are kept once; ids count from "ir-1" per sheet.
// Sheets come out in name-byte order, rectangles in operation order.
#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ui_payload/src/payload.hpp"
#include "ui_payload/src/sheet_ops.hpp"
#include "ui_payload/src/snapshot.hpp"

namespace quorvane::ui_payload::interest_rects {

// What makes two rectangles of one sheet the same.
struct RectKey {
  InterestKind kind = InterestKind::Cell;
  InterestSide side = InterestSide::Both;
  std::uint32_t row_start = 0, row_end = 0, col_start = 0, col_end = 0;
  std::optional<std::string> move_id;
  friend auto operator<=>(const RectKey&, const RectKey&) = default;
};
using SeenRects = std::set<RectKey>;

// Appends the rectangle with the next id unless an identical one is already in `seen`; `counter`
// is the number the next id gets (from 1) and advances only when a rectangle is added.
void push_interest_rect(std::vector<InterestRect>& rects, SeenRects& seen, std::uint32_t& counter, RectKey key);

// One entry per group that yields at least one rectangle. The extents come from the snapshot of
// exactly the group's name on each side (renames are not followed).
std::vector<SheetInterestRects> build_interest_rects(const sheet_ops::SheetOpGroups& groups,
                                                     std::span<const SheetSnapshot> old_sheets,
                                                     std::span<const SheetSnapshot> new_sheets,
                                                     const snapshot::SnapshotCaps& caps);

}  // namespace quorvane::ui_payload::interest_rects
