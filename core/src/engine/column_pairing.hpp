// Which old columns became which new ones. First on what a change of rows leaves nearly intact:
// equal column signatures in order, and the columns between them by place when every stretch is
// equally long (columns_in_place), or by the set of each column's contents (pair_columns: a
// bottom-kSketchSize sketch of its distinct cells, which an inserted or deleted row barely
// alters; moved columns when they share most of it). Once the rows are paired, columns are
// checked cell by cell over the paired rows: columns still unpaired pair when they are alike
// (a column whose formulas all changed their references pairs with itself), and columns paired
// by place alone that have nothing in common over many rows come apart.
//
// Costs: the searches charge budget.search, the weighing of column pairs budget.weigh, the checks
// over rows budget.columns; out of budget each pairs less, never wrongly.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/engine/structure_budget.hpp"
#include "core/src/grid_view.hpp"

namespace quorvane::engine::column_pairing {

using Pair = axis_pairing::Pair;

// The columns with equal signatures, the rest by position, when that pairs every column: what a
// change of rows alone leaves. When some stretch between equal columns differs in length: every
// column by position over the shorter side, with *pasted set, if the equal columns stand across
// empty columns only and telling them as moved rectangles is cheaper than as empty columns added
// and removed (contents pasted further right); otherwise none.
std::optional<AxisPairing> columns_in_place(const GridView& old_view, const GridView& new_view, SheetBudget& budget,
                                            bool* pasted = nullptr);

// When every column a pairing leaves unpaired, on either side, is empty, or holds only what the
// other side holds at the same places (what was left where a column's other cells were cut),
// while some pairs stand across such columns at another place (the contents of columns cut and
// pasted further right, or columns inserted empty): the columns by position over the shorter
// side, if telling the shifted runs of columns (and cells pasted where the old sheet had an empty
// column) as moved rectangles is cheaper than the columns added and removed, empty ones counted
// only as many as one side holds more between two pairs. Reading the cells is one pass over NEW's stored cells charged to `work`
// (none once the account runs dry).
std::optional<AxisPairing> pasted_in_place(const AxisPairing& p, const GridView& old_view, const GridView& new_view,
                                           WorkBudget& work);

// Columns: equal signatures in order, then by content between them (moved columns only when
// `moves` is set); the stretches left pair by place, when strict_in_place only columns whose
// contents overlap.
AxisPairing pair_columns(const GridView& old_view, const GridView& new_view, bool moves, bool strict_in_place,
                         SheetBudget& budget);

// The three checks over the paired rows (old, new), ascending by new row; `rows` may be any
// subset of the pairs.

// Whether every paired column, over many paired rows, holds an equal cell with its partner
// somewhere (a column that moved pairs in place with a stranger, which it equals nowhere).
bool columns_alike_in_place(const AxisPairing& cols, const GridView& old_view, const GridView& new_view,
                            std::span<const Pair> rows, SheetBudget& budget);

// Columns paired that have nothing in common over many paired rows come apart (one column
// deleted and another inserted, not one column edited throughout), and so do columns paired in
// place that are alike on fewer than half their rows when a column left unpaired is alike on
// more with one of them (cells shifted one column over). True when any did.
bool unpair_unrelated_columns(AxisPairing& cols, const GridView& old_view, const GridView& new_view,
                              std::span<const Pair> rows, SheetBudget& budget);

// Columns paired whose old side, over the paired rows, holds more than twice the cells of the
// new side and two besides: a column deleted whose place the next column's cells took in a few
// rows only (cells shifted into it, or one alike by chance), which the pair tells as every
// emptied cell edited. They come apart. A rectangle cut from a column empties it as well, so this
// is a reading for the caller to weigh, not a rule. Comparing a pair charges budget.columns;
// only pairs whose cell counts allow it are compared. True when any came apart.
bool unpair_emptied_columns(AxisPairing& cols, const GridView& old_view, const GridView& new_view,
                            std::span<const Pair> rows, SheetBudget& budget);

// Columns paired in place (outside moved blocks) whose cells over the paired rows are mostly
// unalike: a column removed and another put at its place, which the pair tells as every cell
// edited. They come apart, while fewer than half of the pairs would; whether they were one column
// edited throughout is for the caller to weigh (the cells they share where they stand count
// against the two columns). Comparing a pair charges budget.columns; only pairs whose signatures
// differ are compared. True when any came apart.
bool unpair_rewritten_columns(AxisPairing& cols, const GridView& old_view, const GridView& new_view,
                              std::span<const Pair> rows, SheetBudget& budget);

// The pairing without its columns edited throughout: paired columns whose cells differ on nearly
// every paired row while the other paired columns mostly hold equal cells (a column of names
// corrected, every price raised). Rows compared over the others tell a sort made with such an
// edit as rows moved. None when no column is so, or when no other column would be left.
std::optional<AxisPairing> without_columns_edited_throughout(const AxisPairing& cols, const GridView& old_view,
                                                             const GridView& new_view, std::span<const Pair> rows,
                                                             SheetBudget& budget);

// The pairing without its columns whose contents all changed (their distinct values shared with
// their partner's on few rows, by sketch) while another paired column kept its contents whole, in
// whatever order of rows: over the columns kept, a sort made with a column edited throughout shows
// as the rows reordered. None when no column is so. One walk over both sheets' cells, charged to
// budget.cells (none out of it).
std::optional<AxisPairing> columns_keeping_contents(const AxisPairing& cols, const GridView& old_view,
                                                    const GridView& new_view, SheetBudget& budget);

// Columns still unpaired that are one column edited throughout pair: under the same header on
// both sides (a header text naming one column on each side), wherever they stand (out of order,
// as a moved column when `moves` is set); and in a table headed by no row of labels, a column at
// the same place of a stretch left between pairs, equally long on both sides, whose cells hold
// values of the same kinds on the same rows (prices raised, names corrected). A column replaced
// under another header, or by values of another kind, stays apart. True when a column paired.
bool pair_edited_columns(AxisPairing& cols, const GridView& old_view, const GridView& new_view,
                         std::span<const Pair> rows, bool moves, SheetBudget& budget);

// Columns still unpaired, compared cell by cell over the paired rows, pair as before the column
// gaps (alike in at least half of the rows holding either), then as moved columns (alike in
// most) when `moves` is set. True when a column paired.
bool pair_columns_over_rows(AxisPairing& cols, const GridView& old_view, const GridView& new_view,
                            std::span<const Pair> rows, bool moves, SheetBudget& budget);

}  // namespace quorvane::engine::column_pairing
