/*
 * Lines up each sheet's old and new rows and columns for a preview, using only the diff's line
 * operations: added and removed rows or columns, and row or column block moves. read_sheet_ops
 * gathers these into sorted index sets and move maps for each axis. axis_shape checks that the
 * unnamed lines on the two sides can pair up, and gives an upper bound on the merged length.
 * build_axis_alignment walks both sides into entries. align_sheet checks the size caps and
 * consistency twice: before building from the shape bound, and after building from the real entry
 * count. build_alignments runs this for every sheet name, following renames back to old sheets.
 */
#include "ui_payload/src/alignment.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "core/src/support/saturating.hpp"

namespace quorvane::ui_payload::alignment {

namespace {

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Binary search, so the set must already be sorted, which make_set ensures.
bool holds(const IndexSet& set, std::uint32_t index) { return std::binary_search(set.begin(), set.end(), index); }

// Sorting and then removing duplicates lets holds use binary search and lets a set's size count
// each index once.
void make_set(IndexSet& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// What one axis of one sheet's operations says.
struct AxisOps {
  IndexSet inserted, deleted;
  MoveMap sources, destinations;
};

struct Shape {
  std::uint32_t counted_new = 0;  // inserted or moved in
  std::uint32_t counted_old = 0;  // deleted or moved out
  bool consistent = false;
  std::uint32_t length = 0;  // of the merged sequence
};

// One past the highest index that the set or the map names; 0 when they name none.
std::uint64_t named_end(const IndexSet& set, const MoveMap& map) {
  // Example: set {2, 5} and a map whose ranges end at 4 give max(6, 4) = 6.
  return std::max(set.empty() ? std::uint64_t{0} : std::uint64_t{set.back()} + 1, map.end());
}

// The lines that no operation names pair in order. Where one side has `surplus` more of them,
// the sheet grew or shrank past the other side's lines (a rectangle pasted below the data, a note
// typed beside it), and the engine then names none of them as lines: they must be that side's
// last lines, with no operation naming any of them or anything beyond. Anything else is a report
// whose line operations do not fit the sheets.
bool surplus_is_trailing(std::uint32_t count, std::uint32_t surplus, const IndexSet& named, const MoveMap& moved) {
  return named_end(named, moved) <= count - surplus;
}

// Counting through union_count means an index that is both inserted and a move destination counts
// once. Example: 5 old lines, 6 new lines and one insert give counted_new 1 and counted_old 0.
// That leaves 5 unnamed lines on each side, so the shape is consistent, with length max(6 + 0, 5 +
// 1) = 6.
Shape axis_shape(std::uint32_t old_count, std::uint32_t new_count, const IndexSet& inserted, const IndexSet& deleted,
                 const MoveMap& sources, const MoveMap& destinations, bool trailing_lines_are_extent) {
  Shape s;
  s.counted_new = union_count(inserted, destinations);
  s.counted_old = union_count(deleted, sources);
  // When operations name more lines than a side has, consistent stays false.
  if (new_count >= s.counted_new && old_count >= s.counted_old) {
    const std::uint32_t unnamed_new = new_count - s.counted_new, unnamed_old = old_count - s.counted_old;
    if (unnamed_new == unnamed_old)
      s.consistent = true;
    else if (trailing_lines_are_extent)
      s.consistent = unnamed_new > unnamed_old
                         ? surplus_is_trailing(new_count, unnamed_new - unnamed_old, inserted, destinations)
                         : surplus_is_trailing(old_count, unnamed_old - unnamed_new, deleted, sources);
  }
  // The sums are taken in 64 bits, so two counts near the 32-bit limit do not wrap before the
  // conversion.
  s.length =
      saturating::to_u32(std::max(std::uint64_t{new_count} + s.counted_old, std::uint64_t{old_count} + s.counted_new));
  return s;
}

// The checks run in order (rows, then columns, then consistency), and only the first that fails
// gives the reason.
std::optional<std::string> skip_reason(std::size_t rows_len, std::size_t cols_len, bool consistent) {
  if (rows_len > kMaxAlignedRows)
    return "Preview disabled: sheet has " + std::to_string(rows_len) + " rows (cap is " +
           std::to_string(kMaxAlignedRows) + ").";
  if (cols_len > kMaxAlignedCols)
    return "Preview disabled: sheet has " + std::to_string(cols_len) + " columns (cap is " +
           std::to_string(kMaxAlignedCols) + ").";
  if (!consistent) return "Preview disabled: alignment inconsistent.";
  return std::nullopt;
}

struct SheetOps {
  AxisOps rows, cols;
  std::vector<AlignmentMove> moves;
};

// Zero-length moves are dropped. Sets are sorted and deduplicated only after every operation is
// read, while move maps keep their order of addition.
SheetOps read_sheet_ops(std::span<const sheet_ops::SheetOp> ops) {
  using K = sheet_ops::SheetOp::Kind;
  SheetOps s;
  for (const sheet_ops::SheetOp& op : ops) {
    switch (op.kind) {
      case K::RowAdded: s.rows.inserted.push_back(op.row); break;
      case K::RowRemoved: s.rows.deleted.push_back(op.row); break;
      case K::ColumnAdded: s.cols.inserted.push_back(op.col); break;
      case K::ColumnRemoved: s.cols.deleted.push_back(op.col); break;
      case K::BlockMovedRows:
        if (op.row_count > 0) {
          // The id is copied into moves and sources before being moved into destinations last,
          // because a moved-from string can no longer be used.
          std::string id = sheet_ops::row_move_id(op);
          s.moves.push_back({id, "row", op.row, op.dst_row, op.row_count});
          s.rows.sources.add(op.row, op.row_count, id);
          s.rows.destinations.add(op.dst_row, op.row_count, std::move(id));
        }
        break;
      case K::BlockMovedColumns:
        if (op.col_count > 0) {
          std::string id = sheet_ops::column_move_id(op);
          s.moves.push_back({id, "col", op.col, op.dst_col, op.col_count});
          s.cols.sources.add(op.col, op.col_count, id);
          s.cols.destinations.add(op.dst_col, op.col_count, std::move(id));
        }
        break;
      default: break;  // replaced rows and rectangles, rectangle moves, clusters and cell edits
    }
  }
  make_set(s.rows.inserted);
  make_set(s.rows.deleted);
  make_set(s.cols.inserted);
  make_set(s.cols.deleted);
  return s;
}

// A missing snapshot counts as zero rows and zero columns, so its lines appear only through
// operations.
SheetAlignment align_sheet(std::string name, std::span<const sheet_ops::SheetOp> ops, const SheetSnapshot* old_snap,
                           const SheetSnapshot* new_snap) {
  SheetOps s = read_sheet_ops(ops);
  const std::uint32_t old_rows = old_snap ? old_snap->nrows : 0, old_cols = old_snap ? old_snap->ncols : 0;
  const std::uint32_t new_rows = new_snap ? new_snap->nrows : 0, new_cols = new_snap ? new_snap->ncols : 0;

  SheetAlignment out;
  out.sheet = std::move(name);
  out.moves = std::move(s.moves);
  // A sheet on one side only did not grow or shrink: its lines count only through operations.
  const bool on_both_sides = old_snap != nullptr && new_snap != nullptr;
  const Shape rows = axis_shape(old_rows, new_rows, s.rows.inserted, s.rows.deleted, s.rows.sources,
                                s.rows.destinations, on_both_sides);
  const Shape cols = axis_shape(old_cols, new_cols, s.cols.inserted, s.cols.deleted, s.cols.sources,
                                s.cols.destinations, on_both_sides);
  // Checked before building so that an oversized sheet is never laid out.
  out.skip_reason = skip_reason(rows.length, cols.length, rows.consistent && cols.consistent);
  if (!out.skip_reason) {
    AxisAlignment r = build_axis_alignment(old_rows, new_rows, s.rows.inserted, s.rows.deleted, s.rows.sources,
                                           s.rows.destinations, on_both_sides);
    AxisAlignment c = build_axis_alignment(old_cols, new_cols, s.cols.inserted, s.cols.deleted, s.cols.sources,
                                           s.cols.destinations, on_both_sides);
    // The second check uses the number of entries actually built and the builder's own
    // consistency, rather than the bound from axis_shape.
    out.skip_reason = skip_reason(r.entries.size(), c.entries.size(), r.consistent && c.consistent);
    if (!out.skip_reason) {
      out.rows = std::move(r.entries);
      out.cols = std::move(c.entries);
    }
  }
  // skipped always mirrors whether skip_reason holds a value.
  out.skipped = out.skip_reason.has_value();
  return out;
}

}  // namespace

// The end is exclusive and clamped to kU32Max. Example: start kU32Max - 5 with count 10 ends at
// kU32Max, so index kU32Max itself is never covered.
void MoveMap::add(std::uint32_t start, std::uint32_t count, std::string id) {
  if (count == 0) return;
  ranges_.push_back({start, std::min<std::uint64_t>(std::uint64_t{start} + count, kU32Max), std::move(id)});
}

// Ranges are searched newest first, so where two ranges overlap, the one added later gives the id.
// The search is linear in the number of ranges.
const std::string* MoveMap::find(std::uint32_t index) const {
  for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it)
    if (index >= it->start && index < it->end) return &it->id;
  return nullptr;
}

// Returns 0 when no range has been added.
std::uint64_t MoveMap::end() const {
  std::uint64_t end = 0;
  for (const Range& r : ranges_) end = std::max(end, r.end);
  return end;
}

// Sorting the spans and advancing covered_to counts each index once even where ranges overlap; set
// must be sorted. Example: ranges [2,5) and [4,7) with set {3}. The first span counts 3 - 1 = 2
// and covers up to 5. The second is trimmed to [5,7) and counts 2, for a total of 4.
std::uint64_t MoveMap::count_outside(const IndexSet& set) const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  spans.reserve(ranges_.size());
  for (const Range& r : ranges_) spans.emplace_back(r.start, r.end);
  std::sort(spans.begin(), spans.end());
  std::uint64_t count = 0;
  std::uint64_t covered_to = 0;  // everything below is counted
  for (auto [start, end] : spans) {
    start = std::max(start, covered_to);
    if (start >= end) continue;
    const auto in_set = std::lower_bound(set.begin(), set.end(), end) - std::lower_bound(set.begin(), set.end(), start);
    count += end - start - static_cast<std::uint64_t>(in_set);
    covered_to = end;
  }
  return count;
}

// The number of distinct indices in the set or in any of the map's ranges.
std::uint32_t union_count(const IndexSet& set, const MoveMap& map) {
  return saturating::to_u32(std::uint64_t{set.size()} + map.count_outside(set));
}

// Each step first tries the new side: a move destination becomes MoveDst, and an inserted index,
// or any new index once old is used up, becomes Insert. Otherwise the old side emits MoveSrc, then
// Delete (when deleted or new is used up), or else a Match pairing the two. Example: 3 lines each,
// inserted {1}, deleted {2} gives Match(0,0), Insert(1), Match(1,2), Delete(2).
AxisAlignment build_axis_alignment(std::uint32_t old_count, std::uint32_t new_count, const IndexSet& inserted,
                                   const IndexSet& deleted, const MoveMap& sources, const MoveMap& destinations,
                                   bool trailing_lines_are_extent) {
  AxisAlignment out;
  std::uint32_t i = 0;  // next new index
  std::uint32_t j = 0;  // next old index
  auto emit = [&](std::optional<std::uint32_t> old, std::optional<std::uint32_t> nw, AlignmentKind kind,
                  const std::string* move_id) {
    AlignmentEntry& e = out.entries.emplace_back();
    e.old = old;
    e.new_ = nw;
    e.kind = kind;
    if (move_id != nullptr) e.move_id = *move_id;
  };
  while (i < new_count || j < old_count) {
    if (i < new_count) {
      if (const std::string* id = destinations.find(i)) {
        emit(std::nullopt, i++, AlignmentKind::MoveDst, id);
        continue;
      }
      if (holds(inserted, i) || j >= old_count) {
        emit(std::nullopt, i++, AlignmentKind::Insert, nullptr);
        continue;
      }
    }
    if (const std::string* id = sources.find(j)) {
      emit(j++, std::nullopt, AlignmentKind::MoveSrc, id);
    } else if (holds(deleted, j) || i >= new_count) {
      emit(j++, std::nullopt, AlignmentKind::Delete, nullptr);
    } else {
      emit(j++, i++, AlignmentKind::Match, nullptr);
    }
  }
  // Consistency comes from axis_shape alone, not from the walk; the walk always ends because every
  // step advances i, j or both.
  out.consistent =
      axis_shape(old_count, new_count, inserted, deleted, sources, destinations, trailing_lines_are_extent).consistent;
  return out;
}

// The output follows the byte order of the name set, so the result is sorted by sheet name.
std::vector<SheetAlignment> build_alignments(std::span<const std::string> strings,
                                             const sheet_ops::SheetOpGroups& groups,
                                             std::span<const SheetSnapshot> old_sheets,
                                             std::span<const SheetSnapshot> new_sheets) {
  // New name -> old name; a later rename of the same new name replaces an earlier one. Renames
  // are grouped under their new name, so each group holds every rename to it, in report order.
  std::map<std::string, std::string, std::less<>> renames;
  for (const auto& [name, list] : groups) {
    for (const sheet_ops::SheetOp& op : list) {
      if (const DiffOp::SheetRenamed* r = sheet_ops::rename_of(op))
        renames.insert_or_assign(name, std::string(sheet_ops::name_or_unknown(strings, r->from)));
    }
  }
  // These views point into the renames map's strings, which outlive the name set.
  std::set<std::string_view> renamed_from;
  for (const auto& [to, from] : renames) renamed_from.insert(from);

  const auto old_by_name = snapshot::index_by_name(old_sheets);
  const auto new_by_name = snapshot::index_by_name(new_sheets);

  std::set<std::string_view> names;  // by name bytes
  for (const auto& [name, list] : groups) names.insert(name);
  for (const SheetSnapshot& s : new_sheets) names.insert(s.name);
  // An old sheet that was renamed away is left out, so it appears only under its new name.
  for (const SheetSnapshot& s : old_sheets)
    if (!renamed_from.contains(s.name)) names.insert(s.name);

  std::vector<SheetAlignment> out;
  out.reserve(names.size());
  for (std::string_view name : names) {
    // An old sheet with the same name takes precedence, so a rename is consulted only when no such
    // sheet exists.
    const SheetSnapshot* old_snap = snapshot::find_by_name(old_by_name, name);
    if (old_snap == nullptr) {
      if (const auto it = renames.find(name); it != renames.end())
        old_snap = snapshot::find_by_name(old_by_name, it->second);
    }
    out.push_back(align_sheet(std::string(name), sheet_ops::ops_of(groups, name), old_snap,
                              snapshot::find_by_name(new_by_name, name)));
  }
  return out;
}

}  // namespace quorvane::ui_payload::alignment
