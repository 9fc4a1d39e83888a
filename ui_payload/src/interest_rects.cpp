#include "ui_payload/src/interest_rects.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/src/string_pool.hpp"
#include "core/src/support/saturating.hpp"

namespace quorvane::ui_payload::interest_rects {

namespace {

struct Span {
  std::uint32_t first, last;
};

// The extent of one side of a sheet, with the spans that the rectangles on that side use.
struct Side {
  std::uint32_t rows = 0, cols = 0;
  const snapshot::SnapshotCaps* caps = nullptr;

  // One index widened by the context: the row (or column) span of index i, with n > i.
  static Span around(std::uint32_t i, std::uint32_t n, std::uint32_t context) {
    return {saturating::sub(i, context), std::min(n - 1, saturating::add(i, context))};
  }
  // A block of count (> 0) from start (< n), widened.
  static Span block(std::uint32_t start, std::uint32_t count, std::uint32_t n, std::uint32_t context) {
    const std::uint32_t last = std::min(n - 1, saturating::add(start, count) - 1);
    return {saturating::sub(start, context), std::min(n - 1, saturating::add(last, context))};
  }
  Span row(std::uint32_t r) const { return around(r, rows, caps->context_rows); }
  Span col(std::uint32_t c) const { return around(c, cols, caps->context_cols); }
  Span row_block(std::uint32_t s, std::uint32_t k) const { return block(s, k, rows, caps->context_rows); }
  Span col_block(std::uint32_t s, std::uint32_t k) const { return block(s, k, cols, caps->context_cols); }
  // Whole-row rectangles cover the column window plus context; needs cols > 0.
  Span row_window() const {
    return {0, std::min(cols - 1, saturating::add(std::min(cols, caps->window_cols) - 1, caps->context_cols))};
  }
  // Whole-column rectangles cover the row window plus context; needs rows > 0.
  Span col_window() const {
    return {0, std::min(rows - 1, saturating::add(std::min(rows, caps->window_rows) - 1, caps->context_rows))};
  }
};

class SheetRects {
 public:
  // Most operations give one rectangle or none, so their count is the list's first capacity.
  SheetRects(Side old_side, Side new_side, const snapshot::SnapshotCaps& caps, std::size_t ops)
      : old_(old_side),
        new_(new_side),
        both_{std::min(old_side.rows, new_side.rows), std::min(old_side.cols, new_side.cols), &caps} {
    rects_.reserve(ops);
  }

  void add(const sheet_ops::SheetOp& op) {
    using K = sheet_ops::SheetOp::Kind;
    switch (op.kind) {
      case K::RowAdded: row(InterestKind::RowAdded, InterestSide::New, op.row); break;
      case K::RowRemoved: row(InterestKind::RowRemoved, InterestSide::Old, op.row); break;
      case K::RowReplaced:
        row(InterestKind::RowReplaced, InterestSide::Old, op.row);
        row(InterestKind::RowReplaced, InterestSide::New, op.row);
        break;
      case K::DuplicateKeyCluster: {
        const auto& k = *op.op->get_if<DiffOp::DuplicateKeyCluster>();
        for (std::uint32_t r : k.left_rows) row(InterestKind::RowCluster, InterestSide::Old, r);
        for (std::uint32_t r : k.right_rows) row(InterestKind::RowCluster, InterestSide::New, r);
        break;
      }
      case K::ColumnAdded: col(InterestKind::ColAdded, InterestSide::New, op.col); break;
      case K::ColumnRemoved: col(InterestKind::ColRemoved, InterestSide::Old, op.col); break;
      case K::BlockMovedRows: rows_moved(op); break;
      case K::BlockMovedColumns: columns_moved(op); break;
      case K::BlockMovedRect: rect_moved(op); break;
      case K::RectReplaced:
        if (op.row_count > 0 && op.col_count > 0 && op.row < both_.rows && op.col < both_.cols)
          push(InterestKind::RectReplaced, InterestSide::Both, both_.row_block(op.row, op.row_count),
               both_.col_block(op.col, op.col_count));
        break;
      case K::CellEdited:
        if (op.row < both_.rows && op.col < both_.cols)
          push(InterestKind::Cell, InterestSide::Both, both_.row(op.row), both_.col(op.col));
        break;
      case K::Sheet: break;  // sheet additions, removals and renames are not regions
    }
  }
  std::vector<InterestRect> take() {
    drop_repeated_rects(rects_);
    return std::move(rects_);
  }

 private:
  void push(InterestKind kind, InterestSide side, Span rows, Span cols, const std::string* move_id = nullptr) {
    push_interest_rect(rects_, kind, side, rows.first, rows.last, cols.first, cols.last, move_id);
  }
  const Side& side(InterestSide s) const { return s == InterestSide::Old ? old_ : new_; }

  // A whole row of one side.
  void row(InterestKind kind, InterestSide s, std::uint32_t r) {
    const Side& d = side(s);
    if (d.cols > 0 && r < d.rows) push(kind, s, d.row(r), d.row_window());
  }
  // A whole column of one side.
  void col(InterestKind kind, InterestSide s, std::uint32_t c) {
    const Side& d = side(s);
    if (d.rows > 0 && c < d.cols) push(kind, s, d.col_window(), d.col(c));
  }

  void rows_moved(const sheet_ops::SheetOp& m) {
    if (m.row_count == 0) return;
    const std::string id = sheet_ops::row_move_id(m);
    if (old_.cols > 0 && m.row < old_.rows)
      push(InterestKind::MoveSrc, InterestSide::Old, old_.row_block(m.row, m.row_count), old_.row_window(), &id);
    if (new_.cols > 0 && m.dst_row < new_.rows)
      push(InterestKind::MoveDst, InterestSide::New, new_.row_block(m.dst_row, m.row_count), new_.row_window(), &id);
  }
  void columns_moved(const sheet_ops::SheetOp& m) {
    if (m.col_count == 0) return;
    const std::string id = sheet_ops::column_move_id(m);
    if (old_.rows > 0 && m.col < old_.cols)
      push(InterestKind::MoveSrc, InterestSide::Old, old_.col_window(), old_.col_block(m.col, m.col_count), &id);
    if (new_.rows > 0 && m.dst_col < new_.cols)
      push(InterestKind::MoveDst, InterestSide::New, new_.col_window(), new_.col_block(m.dst_col, m.col_count), &id);
  }
  void rect_moved(const sheet_ops::SheetOp& m) {
    if (m.row_count == 0 || m.col_count == 0) return;
    const std::string id = sheet_ops::rect_move_id(m);
    if (m.row < old_.rows && m.col < old_.cols)
      push(InterestKind::MoveSrc, InterestSide::Old, old_.row_block(m.row, m.row_count),
           old_.col_block(m.col, m.col_count), &id);
    if (m.dst_row < new_.rows && m.dst_col < new_.cols)
      push(InterestKind::MoveDst, InterestSide::New, new_.row_block(m.dst_row, m.row_count),
           new_.col_block(m.dst_col, m.col_count), &id);
  }

  Side old_, new_, both_;
  std::vector<InterestRect> rects_;
};

Side side_of(const snapshot::SnapshotIndex& index, std::string_view name, const snapshot::SnapshotCaps& caps) {
  const SheetSnapshot* s = snapshot::find_by_name(index, name);
  if (s == nullptr) return {0, 0, &caps};
  return {s->nrows, s->ncols, &caps};
}

bool same_rect(const InterestRect& a, const InterestRect& b) {
  return a.kind == b.kind && a.side == b.side && a.row_start == b.row_start && a.row_end == b.row_end &&
         a.col_start == b.col_start && a.col_end == b.col_end && a.move_id == b.move_id;
}

// True when each rectangle's key is above the one before in a fixed order of keys, so that none
// can repeat: the usual case of a sheet's cell edits, which come in row order.
bool strictly_increasing(std::span<const InterestRect> rects) {
  const auto key = [](const InterestRect& r) {
    return std::tie(r.row_start, r.col_start, r.row_end, r.col_end, r.kind, r.side, r.move_id);
  };
  for (std::size_t i = 1; i < rects.size(); ++i)
    if (!(key(rects[i - 1]) < key(rects[i]))) return false;
  return true;
}

std::uint64_t rect_hash(const InterestRect& r) {
  std::uint64_t h = std::uint64_t{static_cast<std::uint8_t>(r.kind)} << 8 | static_cast<std::uint8_t>(r.side);
  for (const std::uint32_t w : {r.row_start, r.row_end, r.col_start, r.col_end}) h = string_pool::hash_step(h, w);
  if (r.move_id) h = string_pool::hash_step(h, string_pool::text_hash(*r.move_id));
  // The top bits pick the slice and the low ones the slot: fold the two halves together.
  return h ^ (h >> 32);
}

// Marks every rectangle equal to an earlier one. The hashes are first split by their top bits
// into slices of about kSlice, each in ascending position, so that each slice is checked against
// a table of its own that fits in cache; the rectangles themselves are read only when two hashes
// agree.
std::vector<bool> find_repeats(std::span<const InterestRect> rects) {
  constexpr std::size_t kSlice = 2048;
  const std::size_t n = rects.size();
  const int bits = n <= kSlice ? 0 : std::bit_width((n - 1) / kSlice);
  const auto slice_of = [bits](std::uint64_t h) {
    return bits == 0 ? std::size_t{0} : static_cast<std::size_t>(h >> (64 - bits));
  };
  std::vector<std::uint64_t> hashes(n);
  for (std::size_t i = 0; i < n; ++i) hashes[i] = rect_hash(rects[i]);

  std::vector<std::uint32_t> starts((std::size_t{1} << bits) + 1, 0);
  for (const std::uint64_t h : hashes) ++starts[slice_of(h) + 1];
  for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  struct Entry {
    std::uint64_t hash;
    std::uint32_t pos;
  };
  std::vector<Entry> sliced(n);
  {
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t pos = 0; pos < n; ++pos)
      sliced[next[slice_of(hashes[pos])]++] = {hashes[pos], static_cast<std::uint32_t>(pos)};
  }

  std::vector<bool> repeat(n, false);
  std::vector<Entry> table;  // pos 0: free, else a position + 1; at most half full
  for (std::size_t s = 0; s + 1 < starts.size(); ++s) {
    const std::span<const Entry> slice(sliced.data() + starts[s], starts[s + 1] - starts[s]);
    if (slice.size() < 2) continue;
    table.assign(std::bit_ceil(slice.size() * 2), Entry{0, 0});
    const std::size_t mask = table.size() - 1;
    for (const Entry& e : slice) {
      std::size_t i = static_cast<std::size_t>(e.hash) & mask;
      while (table[i].pos != 0 && !(table[i].hash == e.hash && same_rect(rects[table[i].pos - 1], rects[e.pos])))
        i = (i + 1) & mask;
      if (table[i].pos != 0)
        repeat[e.pos] = true;
      else
        table[i] = {e.hash, e.pos + 1};
    }
  }
  return repeat;
}

// "ir-" and the rectangle's number; numbers saturate at the u32 maximum, as a counter of that
// width would.
void number_rect(InterestRect& r, std::size_t position) {
  const std::uint32_t number = saturating::to_u32(std::uint64_t{position} + 1);
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  r.id.assign("ir-").append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

void push_interest_rect(std::vector<InterestRect>& rects, InterestKind kind, InterestSide side, std::uint32_t row_start,
                        std::uint32_t row_end, std::uint32_t col_start, std::uint32_t col_end,
                        const std::string* move_id) {
  InterestRect& r = rects.emplace_back();
  number_rect(r, rects.size() - 1);
  r.kind = kind;
  r.side = side;
  r.row_start = row_start;
  r.row_end = row_end;
  r.col_start = col_start;
  r.col_end = col_end;
  if (move_id != nullptr) r.move_id = *move_id;
}

void drop_repeated_rects(std::vector<InterestRect>& rects) {
  if (strictly_increasing(rects)) return;
  const std::vector<bool> repeat = find_repeats(rects);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    if (repeat[i]) continue;
    if (kept != i) {
      rects[kept] = std::move(rects[i]);
      number_rect(rects[kept], kept);
    }
    ++kept;
  }
  rects.resize(kept);
}

std::vector<SheetInterestRects> build_interest_rects(const sheet_ops::SheetOpGroups& groups,
                                                     std::span<const SheetSnapshot> old_sheets,
                                                     std::span<const SheetSnapshot> new_sheets,
                                                     const snapshot::SnapshotCaps& caps) {
  const auto old_by_name = snapshot::index_by_name(old_sheets);
  const auto new_by_name = snapshot::index_by_name(new_sheets);
  std::vector<SheetInterestRects> out;
  for (const auto& [name, ops] : groups) {
    SheetRects sheet(side_of(old_by_name, name, caps), side_of(new_by_name, name, caps), caps, ops.size());
    for (const sheet_ops::SheetOp& op : ops) sheet.add(op);
    std::vector<InterestRect> rects = sheet.take();
    if (!rects.empty()) out.push_back({name, std::move(rects)});
  }
  return out;
}

}  // namespace quorvane::ui_payload::interest_rects
