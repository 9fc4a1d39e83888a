// Alignment previews: per sheet name, one merged sequence of rows and one of columns in which
// every old and every new index has its place as a match, an insertion, a deletion, or the
// source or destination of a block move. Built from the report's row, column and block-move
// operations and the snapshots' extents, never from cells. A sheet whose extents and operations
// do not fit together, or whose sequence would pass the caps, is skipped with a message. Lines
// that a sheet present on both sides has past the other side's, and that no operation names, are
// the sheet growing or shrinking: they are shown as inserted or deleted lines.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ui_payload/src/payload.hpp"
#include "ui_payload/src/sheet_ops.hpp"
#include "ui_payload/src/snapshot.hpp"

namespace quorvane::ui_payload::alignment {

inline constexpr std::uint32_t kMaxAlignedRows = 10000;
inline constexpr std::uint32_t kMaxAlignedCols = 200;

// Indices of one axis, ascending without repeats.
using IndexSet = std::vector<std::uint32_t>;

// Index -> move id on one axis, held as the moves' index ranges so that a block of a million rows
// costs one entry. Where ranges overlap the later one wins.
class MoveMap {
 public:
  // Maps [start, start + count) (the end saturating) to `id`; a count of 0 maps nothing.
  void add(std::uint32_t start, std::uint32_t count, std::string id);
  // The id of the latest range holding `index`, or null.
  const std::string* find(std::uint32_t index) const;
  // One past the highest mapped index; 0 when nothing is mapped.
  std::uint64_t end() const;
  // The number of mapped indices that `set` does not hold.
  std::uint64_t count_outside(const IndexSet& set) const;

 private:
  struct Range {
    std::uint32_t start;
    std::uint64_t end;  // exclusive
    std::string id;
  };
  std::vector<Range> ranges_;
};

// The distinct indices in the set and among the map's keys together, saturated to u32.
std::uint32_t union_count(const IndexSet& set, const MoveMap& map);

struct AxisAlignment {
  std::vector<AlignmentEntry> entries;
  bool consistent = false;
};

// The merged sequence of one axis. At each step the next new index is settled before the next
// old one: a destination wins over an insertion of the same index, a source over a deletion.
// Lines that no operation names pair in order; what one side has left over comes last, as
// insertions or deletions. The axis is consistent when both sides have as many such lines, or,
// with `trailing_lines_are_extent` (the sheet exists on both sides), when the side with more has
// them as its last lines and no operation names any of them or any index beyond them.
AxisAlignment build_axis_alignment(std::uint32_t old_count, std::uint32_t new_count, const IndexSet& inserted,
                                   const IndexSet& deleted, const MoveMap& sources, const MoveMap& destinations,
                                   bool trailing_lines_are_extent);

// One alignment per sheet name (the groups' names, the new sheets' names and the old sheets'
// names that no rename replaced), sorted by name bytes. A renamed sheet is aligned under its new
// name against the old sheet of its old name.
std::vector<SheetAlignment> build_alignments(std::span<const std::string> strings,
                                             const sheet_ops::SheetOpGroups& groups,
                                             std::span<const SheetSnapshot> old_sheets,
                                             std::span<const SheetSnapshot> new_sheets);

}  // namespace quorvane::ui_payload::alignment
