#include "core/src/engine/residual.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <tbb/enumerable_thread_specific.h>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/engine/grid_primitives.hpp"
#include "core/src/engine/move_mask.hpp"
#include "core/src/engine/rect_index.hpp"
#include "core/src/support/parallel.hpp"

namespace quorvane::engine::residual {

namespace {

using grid_primitives::cells_content_equal;
using grid_primitives::index_shift;
using hardening::emit_op;

constexpr std::uint32_t kNone = axis_pairing::kUnpaired;

// Every new cell of a paired row and column compared with the cell the pairing and the moved
// rectangles put there: the old cell of its paired row and column, nothing where a moved
// rectangle's source lay, and the rectangle's old cells across its destination. So a moved block
// is compared with its source, and a change inside a moved rectangle or where it came from is
// reported.
class Residual {
 public:
  // Rows and columns by the best window of their signatures.
  Residual(SheetDiffState& s, std::span<const RectBlockMove> rects)
      : s_(s.old_grid, s.new_grid, s.old_view, s.new_view), ctx_(&s.ctx), rects_(rects) {
    pair_by_window(std::span(s_.old_view.row_meta), std::span(s_.new_view.row_meta), row_old_to_new_,
                   row_new_to_old_);
    pair_by_window(std::span(s_.old_view.col_meta), std::span(s_.new_view.col_meta), col_old_to_new_,
                   col_new_to_old_);
  }
  // Pairings given whole; emitting through the state's context, or (without one) counting.
  Residual(const Grid& old_grid, const Grid& new_grid, const GridView& old_view, const GridView& new_view,
           EmitContext* ctx, const DiffConfig& config, const SheetStructure& structure)
      : s_(old_grid, new_grid, old_view, new_view),
        ctx_(ctx),
        row_same_(structure.row_same),
        rects_(structure.rects),
        row_old_to_new_(structure.rows.old_to_new),
        row_new_to_old_(structure.rows.new_to_old),
        col_old_to_new_(structure.cols.old_to_new),
        col_new_to_old_(structure.cols.new_to_old),
        rows_(&structure.rows),
        cols_(&structure.cols),
        col_new_extent_(structure.cols.new_extent_from),
        replace_width_(std::min(old_grid.ncols, new_grid.ncols)),
        replace_limit_(grid_primitives::row_replace_limit(config, replace_width_)) {}

  std::expected<void, DiffError> run(const Deadline* deadline = nullptr, const formula_carry::Texts* texts = nullptr) {
    // Blocks cut and pasted carry the references that lie wholly inside them; cells shifted,
    // those within the shifted lines.
    cuts_ = grid_primitives::cuts_of(rects_, s_.old_grid, s_.new_grid);
    // Rows and columns of moved blocks kept at their places: how references read after a sort.
    const std::vector<std::uint32_t> rows_kept = rows_ != nullptr ? axis_pairing::kept_in_place(*rows_)
                                                                   : std::vector<std::uint32_t>{};
    const std::vector<std::uint32_t> cols_kept = cols_ != nullptr ? axis_pairing::kept_in_place(*cols_)
                                                                   : std::vector<std::uint32_t>{};
    const std::vector<std::uint32_t> rows_blocks = rows_ != nullptr ? axis_pairing::moved_blocks(*rows_)
                                                                     : std::vector<std::uint32_t>{};
    const std::vector<std::uint32_t> cols_blocks = cols_ != nullptr ? axis_pairing::moved_blocks(*cols_)
                                                                     : std::vector<std::uint32_t>{};
    const auto carrier_of = [&](const formula_carry::SheetNames& names) {
      return formula_carry::Carrier(
          names, formula_carry::Axis(row_old_to_new_, s_.new_grid.nrows, rows_kept, rows_blocks),
          formula_carry::Axis(col_old_to_new_, s_.new_grid.ncols, cols_kept, cols_blocks), cuts_);
    };
    if (ctx_ == nullptr) {
      if (texts == nullptr) {
        count_rows(deadline, nullptr, nullptr);
      } else {
        const formula_carry::Carrier carrier = carrier_of(texts->names);
        count_rows(deadline, &carrier, &texts->pool);
      }
      for_each_cleared_past_end(
          deadline, [&](std::uint32_t, std::uint32_t, const Cell&, std::uint32_t, std::uint32_t) { ++counted_; });
      return unpaired_lines();
    }
    // The cells are compared, and their formulas told, under this pairing: a formula the
    // spreadsheet rewrote through the sheet's edit is the same formula, and one it would have
    // rewritten but that was kept reads other cells.
    const formula_carry::Carrier carrier = carrier_of(ctx_->names);
    const formula_carry::Carrier* outer = std::exchange(ctx_->carry, &carrier);
    auto result = emit_all(carrier);
    ctx_->carry = outer;
    return result;
  }

  // The operations counted, without a context.
  std::uint64_t counted() const { return counted_; }

 private:
  std::expected<void, DiffError> emit_all(const formula_carry::Carrier& carrier) {
    formula_carry::Scratch scratch;
    const Carrying carrying{&carrier, &ctx_->pool, &scratch};
    progress(0.0f);
    const std::uint32_t rows = s_.new_grid.nrows;
    // The rows are compared in chunks over the pool (carrying long formulas is the dear part),
    // and their operations emitted in row order. The deadline is read before each block.
    constexpr std::uint32_t kChunkRows = 4096, kBlockRows = 128;
    const Deadline* deadline = &ctx_->controller.deadline();
    std::vector<Compared> chunk;
    for (std::uint32_t from = 0; from < rows; from += kChunkRows) {
      const std::uint32_t to = std::min(rows, from + kChunkRows);
      chunk.assign(to - from, Compared{});
      parallel::for_each_block(to - from, kBlockRows, [&](std::size_t, std::size_t first, std::size_t last) {
        std::vector<Expected> expected;
        // The thread's forms read for this carrier serve its next blocks too; they go with the
        // sheet pair.
        const Carrying mine{&carrier, &ctx_->pool, &scratches_.local()};
        for (std::size_t k = first; k < last; ++k) {
          // Rows of long formulas are dear: the deadline is read every few rows.
          if ((k - first) % kRowsPerDeadline == 0 && passed(deadline)) return;
          const auto r = static_cast<std::uint32_t>(from + k);
          chunk[k].known = known_same(r, mine);
          if (!chunk[k].known) differing_in_row(r, expected, chunk[k].differing, mine);
        }
      });
      if (passed(deadline)) {
        ctx_->controller.check_timeout_now(ctx_->warnings);
        return {};
      }
      for (std::uint32_t r = from; r < to; ++r) {
        if (ctx_->controller.check_timeout(ctx_->warnings)) return {};
        if (r % 64 == 0) progress(static_cast<float>(static_cast<double>(r) / rows));
        if (chunk[r - from].known) {
          if (auto e = flush_replaced(); !e) return e;
          continue;
        }
        if (auto e = emit_row(r, chunk[r - from].differing, carrying); !e) return e;
      }
    }
    if (auto e = flush_replaced(); !e) return e;
    std::expected<void, DiffError> cleared;
    for_each_cleared_past_end(&ctx_->controller.deadline(), [&](std::uint32_t r, std::uint32_t c, const Cell& cell,
                                                                std::uint32_t o, std::uint32_t oc) {
      if (cleared)
        cleared = grid_primitives::emit_cell_edit(*ctx_, r, c, &cell, nullptr, index_shift(r, o), index_shift(c, oc));
    });
    if (!cleared) return cleared;
    progress(1.0f);
    return unpaired_lines();
  }

  // The old cells that the extent took on lines past NEW's end (a line there holding one cell of
  // its own, which was cleared), each as f(new row, new column, cell, old row, old column): its
  // place continues NEW line by line past its end. A cell of a line removed goes with the line;
  // one a rectangle moved is told by the rectangle. Stops at the deadline.
  template <class F>
  void for_each_cleared_past_end(const Deadline* deadline, F&& f) const {
    if (rows_ == nullptr || cols_ == nullptr) return;
    const std::uint32_t old_rows = s_.old_grid.nrows, old_cols = s_.old_grid.ncols;
    const std::uint32_t row_from = rows_->old_extent_from, col_from = cols_->old_extent_from;
    if (row_from >= old_rows && col_from >= old_cols) return;
    // Where each old line stands: its partner, or past NEW's end the next place after those of the
    // extent's lines before it (lines removed take none).
    const auto places = [](const std::vector<std::uint32_t>& old_to_new, const AxisPairing& p,
                           std::uint32_t new_count) {
      std::vector<std::uint32_t> at = old_to_new;
      std::uint32_t past = static_cast<std::uint32_t>(at.size());
      while (past > 0 && at[past - 1] == kNone) --past;
      for (std::uint32_t i = past, next = new_count; i < at.size(); ++i)
        if (axis_pairing::in_extent(p, i, true)) at[i] = next++;
      return at;
    };
    const std::vector<std::uint32_t> row_at = places(row_old_to_new_, *rows_, s_.new_grid.nrows);
    const std::vector<std::uint32_t> col_at = places(col_old_to_new_, *cols_, s_.new_grid.ncols);
    const auto visit = [&](std::uint32_t o, const RowCell& c) {
      if (c.cell->is_empty() || c.col >= col_at.size() || sources_.contains(o, c.col)) return;
      const std::uint32_t r = row_at[o], col = col_at[c.col];
      // Past NEW's end on one axis at least: a cell of lines paired on both is compared in place.
      const bool past = row_old_to_new_[o] == kNone || col_old_to_new_[c.col] == kNone;
      if (past && r != kNone && col != kNone) f(r, col, *c.cell, o, c.col);
    };
    DeadlinePoll poll(deadline, kRowsPerPoll);
    for (std::uint32_t o = 0; o < old_rows; ++o) {
      if (poll.tick()) return;
      const RowView row = s_.old_view.rows[o];
      if (o >= row_from) {
        for (const RowCell& c : row) visit(o, c);
        continue;
      }
      const auto first = std::lower_bound(row.begin(), row.end(), col_from,
                                          [](const RowCell& c, std::uint32_t col) { return c.col < col; });
      for (auto it = first; it != row.end(); ++it) visit(o, *it);
    }
  }

  // One cell the moves put at a new column: the old cell and where it stood (for the shifts).
  struct Expected {
    std::uint32_t col;
    const Cell* cell;
    std::uint32_t old_row, old_col;
  };

  // One axis: every index in order when both sides are equally long, otherwise the shorter side
  // against the window of the longer one where the signatures agree best.
  template <class Meta>
  static void pair_by_window(std::span<const Meta> old_meta, std::span<const Meta> new_meta,
                             std::vector<std::uint32_t>& old_to_new, std::vector<std::uint32_t>& new_to_old) {
    old_to_new.assign(old_meta.size(), kNone);
    new_to_old.assign(new_meta.size(), kNone);
    std::vector<std::uint32_t> old_all(old_meta.size()), new_all(new_meta.size());
    for (std::uint32_t k = 0; k < old_all.size(); ++k) old_all[k] = k;
    for (std::uint32_t k = 0; k < new_all.size(); ++k) new_all[k] = k;
    for (const auto& [o, n] : move_mask::window_pairs<Meta>(old_all, new_all, old_meta, new_meta)) {
      old_to_new[o] = n;
      new_to_old[n] = o;
    }
  }

  static bool inside(std::uint32_t i, std::uint32_t start, std::uint32_t count) {
    return i >= start && std::uint64_t{i} < std::uint64_t{start} + count;
  }

  // The cells the moves put in new row r, ascending by column.
  void expected_row(std::uint32_t r, std::vector<Expected>& out) const {
    out.clear();
    const std::uint32_t old_row = row_new_to_old_[r];
    bool sorted = true;
    if (old_row != kNone) {
      for (const RowCell& c : s_.old_view.rows[old_row]) {
        const std::uint32_t col = col_old_to_new_[c.col];
        if (col == kNone) continue;
        sorted = sorted && (out.empty() || out.back().col < col);
        out.push_back({col, c.cell, old_row, c.col});
      }
      // Where a rectangle's source lay the moves leave nothing (one lookup a cell, however many
      // rectangles the row holds).
      if (!sources_.at_row(old_row).empty())
        std::erase_if(out, [&](const Expected& e) { return sources_.contains(old_row, e.old_col); });
    }
    if (!destinations_.at_row(r).empty())
      std::erase_if(out, [&](const Expected& e) { return destinations_.contains(r, e.col); });
    for (const std::uint32_t k : destinations_.at_row(r)) {
      const RectBlockMove& m = rects_[k];
      const std::uint32_t src_row = m.src_start_row + (r - m.dst_start_row);
      if (src_row >= s_.old_grid.nrows) continue;
      // The source row's cells within the rectangle's columns, found by their first.
      const RowView src = s_.old_view.rows[src_row];
      const auto first = std::lower_bound(src.begin(), src.end(), m.src_start_col,
                                          [](const RowCell& c, std::uint32_t col) { return c.col < col; });
      for (auto it = first; it != src.end() && inside(it->col, m.src_start_col, m.src_col_count); ++it) {
        const RowCell& c = *it;
        const std::uint32_t col = m.dst_start_col + (c.col - m.src_start_col);
        if (col < s_.new_grid.ncols) out.push_back({col, c.cell, src_row, c.col});
      }
      sorted = false;
    }
    if (!sorted) std::sort(out.begin(), out.end(), [](const Expected& a, const Expected& b) { return a.col < b.col; });
  }

  // Whether new cell (r, c) is compared: its row and column are paired, it lies in the new
  // side's extent and in no added line (a note typed past the table, compared with nothing), or
  // a rectangle's destination covers it. A cell of an added line comes with its line.
  bool compared(std::uint32_t r, std::uint32_t c) const {
    const bool row_paired = row_new_to_old_[r] != kNone, col_paired = col_new_to_old_[c] != kNone;
    if (row_paired && col_paired) return true;
    const bool row_extent = !row_paired && extent(true, r, false), col_extent = !col_paired && extent(false, c, false);
    if ((row_paired || row_extent) && (col_paired || col_extent)) return true;
    return destinations_.contains(r, c);
  }
  // Whether unpaired index i of one axis and side is extent: no line added or removed (never,
  // with pairings by window).
  bool extent(bool rows, std::uint32_t i, bool old_side) const {
    const AxisPairing* p = rows ? rows_ : cols_;
    return p != nullptr && axis_pairing::in_extent(*p, i, old_side);
  }

  // One differing position of a row: the cell the pairing puts there and where it came from.
  struct Differing {
    std::uint32_t col;
    const Cell* want;
    const Cell* have;
    std::uint32_t old_row, old_col;
  };

  // How formulas are carried while comparing: none, or the carrier, the pool of the formulas'
  // texts and the thread's buffers.
  struct Carrying {
    const formula_carry::Carrier* carrier = nullptr;
    const StringPool* pool = nullptr;
    formula_carry::Scratch* scratch = nullptr;
  };

  // The positions of new row r that differ from what the moves put there, in `differing`; a
  // formula the carrier carries to the new one does not.
  void differing_in_row(std::uint32_t r, std::vector<Expected>& expected, std::vector<Differing>& differing,
                        const Carrying& carrying) const {
    expected_row(r, expected);
    const RowView actual = s_.new_view.rows[r];
    differing.clear();
    std::size_t i = 0, j = 0;
    while (i < expected.size() || j < actual.size()) {
      const std::uint32_t ce = i < expected.size() ? expected[i].col : kNone;
      const std::uint32_t ca = j < actual.size() ? actual[j].col : kNone;
      const std::uint32_t col = std::min(ce, ca);
      const Expected* want = ce == col ? &expected[i++] : nullptr;
      const Cell* have = ca == col ? actual[j++].cell : nullptr;
      if (want == nullptr && !compared(r, col)) continue;
      if (want == nullptr ? cells_content_equal(nullptr, have) : same(*want, r, col, have, carrying)) continue;
      differing.push_back({col, want ? want->cell : nullptr, have, want ? want->old_row : row_new_to_old_[r],
                           want ? want->old_col : col_new_to_old_[col]});
    }
  }
  // A paired row rewritten past the replacement threshold is one replaced row (runs of them one
  // replaced rectangle), as in a row-aligned comparison.
  bool replaced(std::uint32_t r, std::size_t differing) const {
    return replace_limit_ && row_new_to_old_[r] != kNone && differing > 0 && differing >= *replace_limit_;
  }

  // Counting alone, the rows are compared in blocks over the pool: a row's count is its own. The
  // deadline is read before each block.
  void count_rows(const Deadline* deadline, const formula_carry::Carrier* carrier, const StringPool* pool) {
    constexpr std::size_t kBlockRows = 2048;
    const std::uint32_t rows = s_.new_grid.nrows;
    std::vector<std::uint64_t> counts(parallel::blocks_of(rows, kBlockRows), 0);
    parallel::for_each_block(rows, kBlockRows, [&](std::size_t b, std::size_t first, std::size_t last) {
      std::vector<Expected> expected;
      std::vector<Differing> differing;
      const Carrying carrying{carrier, pool, &scratches_.local()};
      for (auto r = static_cast<std::uint32_t>(first); r < last; ++r) {
        if ((r - first) % kRowsPerDeadline == 0 && passed(deadline)) return;
        if (known_same(r, carrying)) continue;
        differing_in_row(r, expected, differing, carrying);
        counts[b] += replaced(r, differing.size()) ? 1 : differing.size();
      }
    });
    for (const std::uint64_t n : counts) counted_ += n;
  }
  // The added rows, removed rows, added columns and removed columns, in that order.
  std::expected<void, DiffError> unpaired_lines() {
    if (auto e = emit_unpaired(row_new_to_old_, true, false); !e) return e;
    if (auto e = emit_unpaired(row_old_to_new_, true, true); !e) return e;
    if (auto e = emit_unpaired(col_new_to_old_, false, false); !e) return e;
    return emit_unpaired(col_old_to_new_, false, true);
  }

  // A new row's comparison: whether it is known the same, else its differing cells.
  struct Compared {
    bool known = false;
    std::vector<Differing> differing;
  };

  std::expected<void, DiffError> emit_row(std::uint32_t r, const std::vector<Differing>& differing,
                                          const Carrying& carrying) {
    if (replaced(r, differing.size()))
      return grid_primitives::extend_replaced_rows(*ctx_, run_, row_new_to_old_[r], r, replace_width_);
    if (auto e = flush_replaced(); !e) return e;
    for (const Differing& d : differing) {
      const std::int32_t row_shift = d.old_row == kNone ? 0 : index_shift(r, d.old_row);
      const std::int32_t col_shift = d.old_col == kNone ? 0 : index_shift(d.col, d.old_col);
      if (auto e = grid_primitives::emit_cell_edit(*ctx_, r, d.col, d.want, d.have, row_shift, col_shift,
                                                   carried_verdict(d, carrying));
          !e)
        return e;
    }
    return {};
  }

  // What comparing the row told of a differing cell's formulas: two cells that differ as cells
  // compare, formulas both and equal values, differ because the old formula does not carry to
  // the new one's text (same asked the carrier so); else nothing is known.
  static std::optional<bool> carried_verdict(const Differing& d, const Carrying& carrying) {
    if (carrying.carrier == nullptr || d.want == nullptr || d.have == nullptr || !d.want->has_formula() ||
        !d.have->has_formula() || cells_content_equal(d.want, d.have))
      return std::nullopt;
    if (d.want->value() != d.have->value()) return std::nullopt;
    return false;
  }

  std::expected<void, DiffError> flush_replaced() {
    return grid_primitives::flush_replaced_rows(*ctx_, run_, replace_width_);
  }
  void progress(float fraction) {
    ctx_->controller.progress("cell_diff", fraction);
  }

  // Added rows (or columns) of the new side, or removed ones of the old side: the indices no
  // pair and no move covers, ascending.
  std::expected<void, DiffError> emit_unpaired(const std::vector<std::uint32_t>& partner, bool rows, bool old_side) {
    for (std::uint32_t i = 0; i < partner.size(); ++i) {
      if (partner[i] != kNone || extent(rows, i, old_side)) continue;
      if (ctx_ == nullptr) {
        ++counted_;
        continue;
      }
      const StringId sheet = ctx_->sheet;
      DiffOp op = rows ? (old_side ? DiffOp(DiffOp::RowRemoved{sheet, i, std::nullopt})
                                   : DiffOp(DiffOp::RowAdded{sheet, i, std::nullopt}))
                       : (old_side ? DiffOp(DiffOp::ColumnRemoved{sheet, i, std::nullopt})
                                   : DiffOp(DiffOp::ColumnAdded{sheet, i, std::nullopt}));
      if (auto e = emit_op(*ctx_, std::move(op)); !e) return e;
    }
    return {};
  }

  // A row whose pairing says it holds its partner's cells in the paired columns, and that no
  // rectangle touches (as destination, or as source through its partner), has nothing to report
  // unless it holds a cell in the extent (cells of added columns are never compared), or a formula
  // that reads other cells than its partner's once carried.
  bool known_same(std::uint32_t r, const Carrying& carrying) const {
    if (r >= row_same_.size() || !row_same_[r]) return false;
    const RowView row = s_.new_view.rows[r];
    if (row.size() > 0 && row[row.size() - 1].col >= col_new_extent_) return false;
    if (!destinations_.at_row(r).empty() || !sources_.at_row(row_new_to_old_[r]).empty()) return false;
    if (carrying.carrier == nullptr) return true;
    const std::uint32_t old_row = row_new_to_old_[r];
    for (const RowCell& c : row) {
      if (!c.cell->formula()) continue;
      const std::uint32_t old_col = col_new_to_old_[c.col];
      if (old_col == kNone) continue;
      const Expected want{c.col, s_.old_grid.get(old_row, old_col), old_row, old_col};
      if (!same(want, r, c.col, c.cell, carrying)) return false;
    }
    return true;
  }

  // Whether the new cell at (r, col) is the cell the moves put there: equal as cells compare, and
  // a formula carried through the pairing to the new one.
  static bool same(const Expected& want, std::uint32_t r, std::uint32_t col, const Cell* have,
                   const Carrying& carrying) {
    const bool equal = cells_content_equal(want.cell, have);
    if (carrying.carrier == nullptr) return equal;
    // Most cells hold no formula: equal, or not, as cells compare.
    if (equal ? want.cell == nullptr || !want.cell->has_formula()
              : want.cell == nullptr || have == nullptr || !want.cell->has_formula() || !have->has_formula())
      return equal;
    return grid_primitives::carried_equal(*carrying.carrier, *carrying.pool, want.cell, have,
                                          CellAddress{want.old_row, want.old_col}, CellAddress{r, col},
                                          *carrying.scratch);
  }

  // Rows compared between two readings of the deadline within a block: a row of long formulas
  // carried costs up to a millisecond.
  static constexpr std::size_t kRowsPerDeadline = 8;

  // The grids and views compared.
  struct Sides {
    const Grid& old_grid;
    const Grid& new_grid;
    const GridView& old_view;
    const GridView& new_view;
  };
  Sides s_;
  EmitContext* ctx_;  // none: count the operations instead
  // Each thread's buffers and the forms it read, for this sheet pair alone.
  tbb::enumerable_thread_specific<formula_carry::Scratch> scratches_;
  std::uint64_t counted_ = 0;
  std::span<const std::uint8_t> row_same_;
  std::span<const RectBlockMove> rects_;
  std::vector<formula_carry::Cut> cuts_;
  // The rectangles covering each row: their sources on the old side, destinations on the new.
  RectIndex sources_{rects_, true, s_.old_grid.nrows};
  RectIndex destinations_{rects_, false, s_.new_grid.nrows};
  std::vector<std::uint32_t> row_old_to_new_, row_new_to_old_, col_old_to_new_, col_new_to_old_;
  // The structure's pairings, whose extent marks say which unpaired lines are no line added or
  // removed; none with pairings by window. A row with a cell from col_new_extent_ on holds a note.
  const AxisPairing* rows_ = nullptr;
  const AxisPairing* cols_ = nullptr;
  std::uint32_t col_new_extent_ = kNone;
  // Replaced rows (pairings given whole only): the width they cover, the threshold, the open run.
  std::uint32_t replace_width_ = 0;
  std::optional<std::uint64_t> replace_limit_;
  std::optional<ReplacedRowRun> run_;
};

}  // namespace

std::expected<void, DiffError> diff_paired_residual(SheetDiffState& state, const SheetStructure& structure) {
  return Residual(state.old_grid, state.new_grid, state.old_view, state.new_view, &state.ctx, state.ctx.config,
                  structure)
      .run();
}

std::uint64_t report_size(const GridView& old_view, const GridView& new_view, const DiffConfig& config,
                          const SheetStructure& structure, const Deadline* deadline,
                          const formula_carry::Texts* texts) {
  Residual counter(*old_view.grid, *new_view.grid, old_view, new_view, nullptr, config, structure);
  (void)counter.run(deadline, texts);
  return structure.rows.moves.size() + structure.cols.moves.size() + structure.rects.size() + counter.counted();
}

std::expected<void, DiffError> diff_window_residual(SheetDiffState& state, std::span<const RectBlockMove> rects) {
  return Residual(state, rects).run();
}

}  // namespace quorvane::engine::residual
