// The cell level of the grid diff and the emitters built on it: when two cells are equal, how a
// formula changed, which cells of a row pair to report (or that the row is replaced), the
// positional diffs, and the emitters of a row or column alignment. Every operation reaches the
// sink through engine::hardening::emit_op; the first sink error ends the call and is returned.
//
// Op order of a row-wise emitter: for each row pair in order its cell edits, each run of
// replaced rows at the point where it ends; then added rows, removed rows, moved row blocks, then
// added or removed columns. Cell edits carry new-sheet addresses.
#pragma once
#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/src/alignment/records.hpp"
#include "core/src/config.hpp"
#include "core/src/diff.hpp"
#include "core/src/engine/hardening.hpp"
#include "core/src/formula.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/rect_block_move.hpp"
#include "core/src/workbook.hpp"

namespace quorvane {

// One position of a row pair to report as a cell edit; a null cell is a missing one.
struct PlannedCell {
  const Cell* old_cell = nullptr;
  const Cell* new_cell = nullptr;
  std::uint32_t col = 0;
  friend bool operator==(const PlannedCell&, const PlannedCell&) = default;
};

// The cells of one (old row, new row) pair to report, ascending by column, or the verdict that
// the row is replaced (then cells is empty).
struct RowPairPlan {
  std::vector<PlannedCell> cells;
  bool replace = false;
  friend bool operator==(const RowPairPlan&, const RowPairPlan&) = default;
};

// A skipped pair was not planned: a row outside its view, or (outside exhaustive mode) two rows
// with equal signatures.
struct PlannedRowPair {
  RowPairPlan plan;
  std::uint32_t old_row = 0;
  std::uint32_t new_row = 0;
  bool skipped = false;
};

// The open run of consecutive replaced row pairs of an emitter.
struct ReplacedRowRun {
  std::uint32_t old_start = 0;
  std::uint32_t new_start = 0;
  std::uint32_t count = 0;
};

namespace engine::grid_primitives {

// Reads one row's cells by column: straight from the slots of dense storage, through
// GridStorage::get otherwise.
class RowReader {
 public:
  RowReader(const Grid& grid, std::uint32_t row) : grid_(grid), row_(row) {
    if (!grid.storage.is_dense()) return;
    const auto& d = grid.storage.dense();
    if (d.ncols == 0) return;
    const std::uint32_t start = workbook::slot_index(row, d.ncols, 0);
    if (start >= d.cells.size()) return;
    slots_ = d.cells.data() + start;
    slot_count_ = static_cast<std::uint32_t>(std::min<std::size_t>(d.ncols, d.cells.size() - start));
    dense_ = true;
  }
  const Cell* at(std::uint32_t col) const {
    if (dense_ && col < slot_count_) return slots_[col].is_empty() ? nullptr : &slots_[col];
    return grid_.get(row_, col);
  }

 private:
  const Grid& grid_;
  const Cell* slots_ = nullptr;
  std::uint32_t row_;
  std::uint32_t slot_count_ = 0;
  bool dense_ = false;
};

// How the carry reads a moved rectangle: a shift (cells inserted or deleted before it) when it
// moved along its own columns (rows) and neither sheet holds a cell of those columns (rows) past
// it; otherwise a block cut and pasted.
// Each side's last filled line of a column (row) is sought once for all the rectangles.
std::vector<formula_carry::Cut> cuts_of(std::span<const RectBlockMove> rects, const Grid& old_grid,
                                        const Grid& new_grid);

// The cell difference rule: equal when both are missing, when the one present is empty, or when
// both have equal value options (CellValue::eq; Blank is a value) and the same formula id.
bool cells_content_equal(const Cell* old_cell, const Cell* new_cell);

// Whether the pairing of lines explains the new cell where the old one went: equal as cells
// compare, or the same formula (equal relative forms) whose value follows from its own sheet
// (Cell::value_follows_sheet): a recalculation, told as a value edit, which no moved block is
// sought to explain.
bool cells_alike_where_paired(const Cell* old_cell, const Cell* new_cell);

// Whether two cells that differ as cells compare are the same once the old formula is carried
// through the sheet pair's edit: both hold formulas, equal values (or none), and `carry` carries
// the old formula's text to the new one's. Only asked where cells_content_equal is false.
bool carried_same(const formula_carry::Carrier& carry, const StringPool& pool, const Cell* old_cell,
                  const Cell* new_cell, formula_carry::Scratch& scratch, const formula_carry::Place* place = nullptr);

// Whether the new cell is the old one as the sheet pair's edit left it: equal as cells compare,
// with a formula that the carrier carries to the new one's text (an equal relative form is not
// enough: the lines it reads may have moved otherwise than the cell), or a formula the carrier
// carries to a new text that differs (carried_same). The shifts are the cell's new position minus
// its old one.
bool carried_equal(const formula_carry::Carrier& carry, const StringPool& pool, const Cell* old_cell,
                   const Cell* new_cell, std::int64_t row_shift, std::int64_t col_shift,
                   formula_carry::Scratch& scratch);
// The same, given where the old cell stood and where the new one stands: a relative form's
// references are then read once per carrier and thread, not once per cell.
bool carried_equal(const formula_carry::Carrier& carry, const StringPool& pool, const Cell* old_cell,
                   const Cell* new_cell, CellAddress old_at, CellAddress new_at, formula_carry::Scratch& scratch);

// How the formula changed between the two cells of the sheet `own_sheet`; the shifts are the
// cell's new position minus its old one. With `carry`, a formula the carrier carries to the new
// text is unchanged, and one it carries elsewhere is told against what it was carried to. Never
// Unknown.
FormulaDiffResult compute_formula_diff(const StringPool& pool, FormulaCache& cache, const Cell* old_cell,
                                       const Cell* new_cell, std::int32_t row_shift, std::int32_t col_shift,
                                       const DiffConfig& config, std::string_view own_sheet = {},
                                       const formula_carry::Carrier* carry = nullptr);

// new_index - old_index in 32-bit wrapping arithmetic: the one place where indices do not
// saturate, so that a shift across the whole sheet keeps its sign.
inline std::int32_t index_shift(std::uint32_t new_index, std::uint32_t old_index) {
  return static_cast<std::int32_t>(new_index - old_index);
}

// Whether two rows of two views hold the same cells in the same columns, as far as their
// signatures prove it. A row signature feeds no position, so equal signatures alone would let a
// cell that moved within its row pass as unchanged; the rows' layouts (their cells' columns,
// hashed with the view) settle it. The values a signature left out are compared cell by cell.
bool view_rows_equal(const GridView& old_view, std::uint32_t old_row, const GridView& new_view, std::uint32_t new_row);

// The number of differing positions from which a row pair of ncols columns is reported as a
// replaced row, or none when the shortcut is off (exhaustive mode, fewer than row_replace_min_cols
// columns, a threshold that is not a positive finite number).
std::optional<std::uint64_t> row_replace_limit(const DiffConfig& config, std::uint32_t ncols);

// Both planners list the differing positions below ncols (every visited position in exhaustive
// mode) and, outside exhaustive mode with at least row_replace_min_cols columns, stop with the
// replace verdict once ceil(row_replace_threshold x ncols) positions differ. The sparse planner
// visits the columns where either row stores a cell, the dense one every column.
RowPairPlan diff_row_pair_sparse_plan(const DiffConfig& config, std::uint32_t ncols, RowView old_row, RowView new_row);
RowPairPlan diff_row_pair_dense_plan(const DiffConfig& config, const Grid& old_grid, const Grid& new_grid,
                                     std::uint32_t old_row, std::uint32_t new_row, std::uint32_t ncols);

// One element per pair, in pair order; pairs are planned side by side on the pool.
std::vector<PlannedRowPair> plan_row_pair_chunk(const GridView& old_view, const GridView& new_view,
                                                std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs,
                                                std::uint32_t ncols, const DiffConfig& config);

// Row pairs per planning chunk for rows w columns wide: 1024, 256 from 512 columns, 64 from 2048.
std::uint32_t row_pair_chunk_size(std::uint32_t w);

// One CellEdited at (row, col) of the new sheet, both snapshots at that address; none when the
// context's carrier finds the two cells the same (carried_same). `carried_same_text`, when given,
// is whether the context's carrier carries the old formula to the new one's text, as the caller
// already asked it.
std::expected<void, DiffError> emit_cell_edit(EmitContext& ctx, std::uint32_t row, std::uint32_t col,
                                              const Cell* old_cell, const Cell* new_cell, std::int32_t row_shift,
                                              std::int32_t col_shift,
                                              std::optional<bool> carried_same_text = std::nullopt);
// One CellEdited per planned cell at (new_row, col), row shift new_row - old_row; no second
// equality test.
std::expected<void, DiffError> emit_cell_edits(EmitContext& ctx, std::uint32_t old_row, std::uint32_t new_row,
                                               std::span<const PlannedCell> cells);

// Adds a replaced row pair to the open run when it continues it; otherwise emits the run (as
// flush_replaced_rows does) and opens a new one with the pair.
std::expected<void, DiffError> extend_replaced_rows(EmitContext& ctx, std::optional<ReplacedRowRun>& run,
                                                    std::uint32_t old_row, std::uint32_t new_row, std::uint32_t w);
// Emits the open run and closes it: one RectReplaced over columns [0, w) when the run has at
// least rect_replace_min_rows rows (never when that is 0), else one RowReplaced per row.
std::expected<void, DiffError> flush_replaced_rows(EmitContext& ctx, std::optional<ReplacedRowRun>& run,
                                                   std::uint32_t w);

// Row i against row i for every common row, over the common width, then the trailing rows and
// columns of the larger sheet that hold cells (grid_extent::trailing_lines). Outside exhaustive
// mode only rows that store cells are visited, so the cost follows the stored cells; the
// operations are those of a walk over every position.
std::expected<void, DiffError> diff_positional(EmitContext& ctx, const Grid& old_grid, const Grid& new_grid);
// The same for the listed rows only (any order, duplicates allowed); trailing ranges as above.
std::expected<void, DiffError> diff_positional_rows(EmitContext& ctx, const Grid& old_grid, const Grid& new_grid,
                                                    std::span<const std::uint32_t> rows);
// The same over two views: rows with equal signatures are not compared cell by cell.
std::expected<void, DiffError> diff_positional_from_views(EmitContext& ctx, std::uint32_t old_rows,
                                                          std::uint32_t old_cols, std::uint32_t new_rows,
                                                          std::uint32_t new_cols, const GridView& old_view,
                                                          const GridView& new_view);

// The cells of a moved row block, old row src + k against new row dst + k over the common width,
// planned in chunks: cell edits at the new rows (a row past the replacement threshold as one
// RowReplaced). A signature feeds no position, so rows that moved whole are still compared.
std::expected<void, DiffError> emit_moved_row_edits(EmitContext& ctx, const GridView& old_view,
                                                    const GridView& new_view, std::uint32_t src, std::uint32_t dst,
                                                    std::uint32_t count);

// Emits a row alignment: the matched pairs planned in chunks (a time-out stops the planning),
// then inserted rows, deleted rows, each move followed by the edits of its rows, and the trailing
// columns.
std::expected<void, DiffError> diff_aligned_rows_chunked(EmitContext& ctx, const GridView& old_view,
                                                         const GridView& new_view,
                                                         const alignment::AmrAlignment& alignment);
// Emits a column alignment: the differing cells of the matched columns row by row over the
// common rows, then inserted columns, deleted columns, and each move followed by the differing
// cells of its columns.
std::expected<void, DiffError> emit_column_aligned_diff(EmitContext& ctx, const Grid& old_grid, const Grid& new_grid,
                                                        const alignment::AmrAlignment& alignment);

}  // namespace engine::grid_primitives
}  // namespace quorvane
