#include "ui_payload/src/interest_rects.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <variant>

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
  SheetRects(Side old_side, Side new_side, const snapshot::SnapshotCaps& caps)
      : old_(old_side),
        new_(new_side),
        both_{std::min(old_side.rows, new_side.rows), std::min(old_side.cols, new_side.cols), &caps} {}

  void add(const DiffOp& op) {
    std::visit([this](const auto& k) { on(k); }, op.payload);
  }
  std::vector<InterestRect> take() { return std::move(rects_); }

 private:
  void push(InterestKind kind, InterestSide side, Span rows, Span cols, const std::string* move_id = nullptr) {
    RectKey key;
    key.kind = kind;
    key.side = side;
    key.row_start = rows.first;
    key.row_end = rows.last;
    key.col_start = cols.first;
    key.col_end = cols.last;
    if (move_id != nullptr) key.move_id = *move_id;
    push_interest_rect(rects_, seen_, counter_, std::move(key));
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

  void on(const DiffOp::RowAdded& k) { row(InterestKind::RowAdded, InterestSide::New, k.row_idx); }
  void on(const DiffOp::RowRemoved& k) { row(InterestKind::RowRemoved, InterestSide::Old, k.row_idx); }
  void on(const DiffOp::RowReplaced& k) {
    row(InterestKind::RowReplaced, InterestSide::Old, k.row_idx);
    row(InterestKind::RowReplaced, InterestSide::New, k.row_idx);
  }
  void on(const DiffOp::DuplicateKeyCluster& k) {
    for (std::uint32_t r : k.left_rows) row(InterestKind::RowCluster, InterestSide::Old, r);
    for (std::uint32_t r : k.right_rows) row(InterestKind::RowCluster, InterestSide::New, r);
  }
  void on(const DiffOp::ColumnAdded& k) { col(InterestKind::ColAdded, InterestSide::New, k.col_idx); }
  void on(const DiffOp::ColumnRemoved& k) { col(InterestKind::ColRemoved, InterestSide::Old, k.col_idx); }
  void on(const DiffOp::BlockMovedRows& k) {
    if (k.row_count == 0) return;
    const std::string id = sheet_ops::row_move_id(k);
    if (old_.cols > 0 && k.src_start_row < old_.rows)
      push(InterestKind::MoveSrc, InterestSide::Old, old_.row_block(k.src_start_row, k.row_count), old_.row_window(),
           &id);
    if (new_.cols > 0 && k.dst_start_row < new_.rows)
      push(InterestKind::MoveDst, InterestSide::New, new_.row_block(k.dst_start_row, k.row_count), new_.row_window(),
           &id);
  }
  void on(const DiffOp::BlockMovedColumns& k) {
    if (k.col_count == 0) return;
    const std::string id = sheet_ops::column_move_id(k);
    if (old_.rows > 0 && k.src_start_col < old_.cols)
      push(InterestKind::MoveSrc, InterestSide::Old, old_.col_window(), old_.col_block(k.src_start_col, k.col_count),
           &id);
    if (new_.rows > 0 && k.dst_start_col < new_.cols)
      push(InterestKind::MoveDst, InterestSide::New, new_.col_window(), new_.col_block(k.dst_start_col, k.col_count),
           &id);
  }
  void on(const DiffOp::BlockMovedRect& k) {
    if (k.src_row_count == 0 || k.src_col_count == 0) return;
    const std::string id = sheet_ops::rect_move_id(k);
    if (k.src_start_row < old_.rows && k.src_start_col < old_.cols)
      push(InterestKind::MoveSrc, InterestSide::Old, old_.row_block(k.src_start_row, k.src_row_count),
           old_.col_block(k.src_start_col, k.src_col_count), &id);
    if (k.dst_start_row < new_.rows && k.dst_start_col < new_.cols)
      push(InterestKind::MoveDst, InterestSide::New, new_.row_block(k.dst_start_row, k.src_row_count),
           new_.col_block(k.dst_start_col, k.src_col_count), &id);
  }
  void on(const DiffOp::RectReplaced& k) {
    if (k.row_count > 0 && k.col_count > 0 && k.start_row < both_.rows && k.start_col < both_.cols)
      push(InterestKind::RectReplaced, InterestSide::Both, both_.row_block(k.start_row, k.row_count),
           both_.col_block(k.start_col, k.col_count));
  }
  void on(const DiffOp::CellEdited& k) {
    if (k.addr.row < both_.rows && k.addr.col < both_.cols)
      push(InterestKind::Cell, InterestSide::Both, both_.row(k.addr.row), both_.col(k.addr.col));
  }
  void on(const auto&) {}  // sheet additions, removals and renames are not regions

  Side old_, new_, both_;
  std::vector<InterestRect> rects_;
  SeenRects seen_;
  std::uint32_t counter_ = 1;
};

Side side_of(const snapshot::SnapshotIndex& index, std::string_view name, const snapshot::SnapshotCaps& caps) {
  const SheetSnapshot* s = snapshot::find_by_name(index, name);
  if (s == nullptr) return {0, 0, &caps};
  return {s->nrows, s->ncols, &caps};
}

}  // namespace

void push_interest_rect(std::vector<InterestRect>& rects, SeenRects& seen, std::uint32_t& counter, RectKey key) {
  const auto [it, added] = seen.insert(std::move(key));
  if (!added) return;
  InterestRect& r = rects.emplace_back();
  r.id = "ir-" + std::to_string(counter);
  counter = saturating::add(counter, std::uint32_t{1});
  r.kind = it->kind;
  r.side = it->side;
  r.row_start = it->row_start;
  r.row_end = it->row_end;
  r.col_start = it->col_start;
  r.col_end = it->col_end;
  r.move_id = it->move_id;
}

std::vector<SheetInterestRects> build_interest_rects(const sheet_ops::SheetOpGroups& groups,
                                                     std::span<const SheetSnapshot> old_sheets,
                                                     std::span<const SheetSnapshot> new_sheets,
                                                     const snapshot::SnapshotCaps& caps) {
  const auto old_by_name = snapshot::index_by_name(old_sheets);
  const auto new_by_name = snapshot::index_by_name(new_sheets);
  std::vector<SheetInterestRects> out;
  for (const auto& [name, ops] : groups) {
    SheetRects sheet(side_of(old_by_name, name, caps), side_of(new_by_name, name, caps), caps);
    for (const DiffOp* op : ops) sheet.add(*op);
    std::vector<InterestRect> rects = sheet.take();
    if (!rects.empty()) out.push_back({name, std::move(rects)});
  }
  return out;
}

}  // namespace quorvane::ui_payload::interest_rects
