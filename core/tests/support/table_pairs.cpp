/*
 * Builds random OLD/NEW table pairs whose expected diff is known exactly, then turns that expected
 * diff into counts, text and a report. A Generator keeps a logical sheet whose rows and columns
 * carry ids that never change, and whose formulas name rows and columns by id. make() builds a
 * base, renders OLD, applies the edits (structural ones first) as a spreadsheet would, and renders
 * NEW. The truth then comes from the ids: align_axis pairs each axis and picks the moved blocks,
 * moved rectangles are resolved from their corner ids, and settle_truth counts the structure and,
 * through changed_cells, the cells that still differ. truth_report writes that truth as DiffOps.
 */
#include "core/tests/support/table_pairs.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <set>
#include <utility>

#include "core/src/addressing.hpp"
#include "core/src/engine/grid_primitives.hpp"
#include "core/src/relative_formula.hpp"

namespace quorvane::testing {

namespace {

// Marks a position that does not exist on one side, and a Value field that names nothing; a first
// running total reads no row above, so its row_a holds this.
constexpr std::uint32_t kNone = kNoIndex;
// A formula's row reference whose row was deleted: the formula shows #REF! there.
constexpr std::uint32_t kRefLost = kNoIndex - 1;
// Tries an edit makes at finding a spot that changes something before it gives up.
constexpr int kAttempts = 12;

// ---- The logical sheet ----

// The base's kinds come first, then those of inserted columns; Extra columns lie right of the
// table and hold pasted cells only.
enum class ColumnKind : std::uint8_t {
  Id,
  Date,
  Amount,
  Quantity,
  Category,
  Notes,
  LineTotal,
  Running,
  Owner,
  Discount,
  Due,
  // Pasted-into columns right of the table: they get no header and no fresh values, and
  // table_width stops counting at the first of them.
  Extra,
};

// Only these kinds hold formulas in data rows; value_columns and is_free_column skip them, so cell
// edits, swaps and cut-and-paste never land on a formula. A total row's SUM sits in whatever
// column it sums, whatever that column's kind.
bool is_formula_kind(ColumnKind k) { return k == ColumnKind::LineTotal || k == ColumnKind::Running; }

// A column keeps `id`, drawn from Sheet::col_ids, through every move, so cells and formulas find
// it by id whatever its position.
struct Column {
  std::uint32_t id = 0;
  ColumnKind kind = ColumnKind::Extra;
  std::string header;
  std::vector<std::string> choices;  // the few texts of a category-like column
  std::string id_prefix;             // "INV-" for an id column
};

// Data rows form the one contiguous run that data_begin and data_end find; Title, Blank and Header
// stand above it, Total and Note below, and Extra rows, which hold pasted cells only, are appended
// last.
enum class RowRole : std::uint8_t { Title, Blank, Header, Data, Total, Note, Extra };

// One cell. Formulas name the columns and rows they read by identity, so that they render for
// wherever those end up, as a spreadsheet moves references with the cells they name.
struct Value {
  // Order matters: is_formula tests kind >= Product, so value kinds must go before Product and
  // formula kinds after it.
  enum class Kind : std::uint8_t {
    Empty,
    Text,
    Number,
    Product,  // col_a * col_b of its own row
    Scaled,   // ROUND(col_a * 1.2, 2) of its own row
    Running,  // col_a of row_a (the row above when filled; none for the first row) + col_b of its own row
    Sum,      // SUM over col_a from row row_a to row row_b
  };
  Kind kind = Kind::Empty;
  std::string text;
  double number = 0;
  // Column ids, not positions; col_b is kNone for Scaled and Sum, and both are kNone for Text and
  // Number.
  std::uint32_t col_a = kNone, col_b = kNone;
  // Row ids, read by Running (row_a) and Sum (row_a to row_b); kRefLost once delete_row removed
  // the row they named.
  std::uint32_t row_a = kNone, row_b = kNone;
  bool is_formula() const { return kind >= Kind::Product; }
  // Compares every field, so two formulas are equal only when they read the same ids; swap_cells
  // and move_rect use it to skip edits that would show nothing.
  friend bool operator==(const Value&, const Value&) = default;
};

Value text_value(std::string s) {
  Value v;
  v.kind = Value::Kind::Text;
  v.text = std::move(s);
  return v;
}

Value number_value(double x) {
  Value v;
  v.kind = Value::Kind::Number;
  v.number = x;
  return v;
}

// Rows default to kNone; a Running value gets the row it reads only from place_record or
// relink_running_totals.
Value formula_value(Value::Kind kind, std::uint32_t col_a, std::uint32_t col_b, std::uint32_t row_a = kNone,
                    std::uint32_t row_b = kNone) {
  Value v;
  v.kind = kind;
  v.col_a = col_a;
  v.col_b = col_b;
  v.row_a = row_a;
  v.row_b = row_b;
  return v;
}

// A row keeps `id`, drawn from Sheet::row_ids, through every move. Cells are indexed by column id,
// so a column erased from Sheet::columns leaves its cells here, no longer rendered.
struct Row {
  RowRole role = RowRole::Data;
  std::uint32_t id = 0;
  std::vector<Value> cells;  // by column id

  // Reads past the end return one shared Empty value, so a row needs no slot for columns it never
  // set.
  const Value& at(std::uint32_t col) const {
    static const Value kEmpty;
    return col < cells.size() ? cells[col] : kEmpty;
  }
  // Writing grows the vector up to the column id; the slots in between stay Empty.
  Value& at(std::uint32_t col) {
    if (col >= cells.size()) cells.resize(col + 1);
    return cells[col];
  }
};

// Rows and columns in sheet order; data rows are contiguous, extra rows and columns come last.
struct Sheet {
  std::vector<Column> columns;
  std::vector<Row> rows;
  std::uint32_t row_ids = 0, col_ids = 0;  // ids handed out so far

  // The first Data row, or rows.size() when there is none; with a title, its blank row and a
  // header above the data, this is 3.
  std::uint32_t data_begin() const {
    std::uint32_t i = 0;
    while (i < rows.size() && rows[i].role != RowRole::Data) ++i;
    return i;
  }
  // One past the first run of Data rows: title, blank, header, five data rows and a total give 3
  // and 8, so data_count is 5.
  std::uint32_t data_end() const {
    std::uint32_t i = data_begin();
    while (i < rows.size() && rows[i].role == RowRole::Data) ++i;
    return i;
  }
  std::uint32_t data_count() const { return data_end() - data_begin(); }
  // Columns before the first Extra one; move_rect only appends Extra columns, so these are the
  // table's own.
  std::uint32_t table_width() const {
    std::uint32_t n = 0;
    while (n < columns.size() && columns[n].kind != ColumnKind::Extra) ++n;
    return n;
  }
  // Position by id, kNone for an id no longer (or not yet) in the sheet.
  std::vector<std::uint32_t> row_positions() const {
    // Sized to row_ids, so every id ever handed out indexes it; ids of deleted rows keep kNone.
    std::vector<std::uint32_t> pos(row_ids, kNone);
    for (std::uint32_t i = 0; i < rows.size(); ++i) pos[rows[i].id] = i;
    return pos;
  }
  std::vector<std::uint32_t> col_positions() const {
    std::vector<std::uint32_t> pos(col_ids, kNone);
    for (std::uint32_t i = 0; i < columns.size(); ++i) pos[columns[i].id] = i;
    return pos;
  }
  // Row ids in sheet order; truth() hands align_axis this list for OLD and for NEW.
  std::vector<std::uint32_t> row_order() const {
    std::vector<std::uint32_t> ids;
    for (const Row& r : rows) ids.push_back(r.id);
    return ids;
  }
  std::vector<std::uint32_t> col_order() const {
    std::vector<std::uint32_t> ids;
    for (const Column& c : columns) ids.push_back(c.id);
    return ids;
  }
  // Whether a formula outside column `col` reads it.
  bool read_by_other_column(std::uint32_t col) const {
    // Scans every cell of every other column. A Running value names its own column as col_a and a
    // SUM its own column, so neither marks its own column as read; a Product marks both of its
    // inputs.
    for (const Column& c : columns) {
      if (c.id == col) continue;
      for (const Row& r : rows) {
        const Value& v = r.at(c.id);
        if (v.is_formula() && (v.col_a == col || v.col_b == col)) return true;
      }
    }
    return false;
  }
};

// ---- Rendering ----

void append_ref(std::string& out, std::uint32_t col, std::uint32_t row) {
  // Rows are 0-based here and 1-based in the text, so row 4 renders as 5.
  addressing::append_column_letters(out, col);
  out += std::to_string(row + 1);
}

// The formula text of `v` standing in sheet row `row`, as the reader keeps it (no leading "=").
std::string formula_text(const Value& v, std::uint32_t row, const std::vector<std::uint32_t>& row_pos,
                         const std::vector<std::uint32_t>& col_pos) {
  // Ids become positions through row_pos and col_pos, so a formula renders for wherever its rows
  // and columns now stand; a Product on row 4 reads row 5 of both columns in its text.
  std::string f;
  switch (v.kind) {
    case Value::Kind::Product:
      append_ref(f, col_pos[v.col_a], row);
      f += '*';
      append_ref(f, col_pos[v.col_b], row);
      break;
    case Value::Kind::Scaled:
      f = "ROUND(";
      append_ref(f, col_pos[v.col_a], row);
      f += "*1.2,2)";
      break;
    case Value::Kind::Running:
      if (v.row_a == kRefLost) {
        f = "#REF!+";
      } else if (v.row_a != kNone) {
        append_ref(f, col_pos[v.col_a], row_pos[v.row_a]);
        f += '+';
      }
      append_ref(f, col_pos[v.col_b], row);
      break;
    case Value::Kind::Sum:
      if (v.row_a == kRefLost) return "SUM(#REF!)";
      f = "SUM(";
      // Min and max keep the range in order when moves put its ends the other way round.
      append_ref(f, col_pos[v.col_a], std::min(row_pos[v.row_a], row_pos[v.row_b]));
      f += ':';
      append_ref(f, col_pos[v.col_a], std::max(row_pos[v.row_a], row_pos[v.row_b]));
      f += ')';
      break;
    default: break;
  }
  return f;
}

// The sheet as the reader would give it: formulas without cached values, carrying their
// relative form.
Grid render(const Sheet& s, StringPool& pool) {
  // The grid spans every row and column of the sheet, Extra lines included; Empty values leave no
  // cell at all.
  const std::vector<std::uint32_t> row_pos = s.row_positions(), col_pos = s.col_positions();
  Grid g(static_cast<std::uint32_t>(s.rows.size()), static_cast<std::uint32_t>(s.columns.size()));
  std::string scratch;
  for (std::uint32_t r = 0; r < s.rows.size(); ++r)
    for (std::uint32_t c = 0; c < s.columns.size(); ++c) {
      const Value& v = s.rows[r].at(s.columns[c].id);
      switch (v.kind) {
        case Value::Kind::Empty: break;
        case Value::Kind::Text: g.insert_cell(r, c, Cell(std::nullopt, CellValue::text(pool.intern(v.text)))); break;
        case Value::Kind::Number: g.insert_cell(r, c, Cell(std::nullopt, CellValue::number(v.number))); break;
        default: {
          const std::string text = formula_text(v, r, row_pos, col_pos);
          Cell cell;
          cell.set_formula(pool.intern(text), relative_formula::intern_form(pool, text, r, c, scratch));
          g.insert_cell(r, c, cell);
        }
      }
    }
  return g;
}

// ---- The truth ----

// A cut-and-pasted rectangle by the ids of its corner lines; resolved to positions at the end.
struct RectByIds {
  // Ids of the source's top-left row and column and of the destination's, plus the rectangle's
  // size; truth() turns the ids into OLD positions for the source and NEW positions for the
  // destination.
  std::uint32_t src_row, src_col, rows, cols, dst_row, dst_col;
};

// new_of_old is indexed by OLD position and holds the NEW position or kNone; removed lists OLD
// positions, added NEW positions, and each move holds a run's OLD start, count and NEW start.
struct AxisTruth {
  std::vector<std::uint32_t> new_of_old;
  std::vector<std::uint32_t> removed, added;
  std::vector<MovedLines> moves;
};

// Maps one axis by identity. The lines kept on both sides fall into runs that stay together
// (consecutive on both sides); the runs that keep their order are the most runs in increasing
// new position (then the most lines, then the earliest), the others moved, one block each.
AxisTruth align_axis(const std::vector<std::uint32_t>& old_ids, const std::vector<std::uint32_t>& new_ids,
                     std::uint32_t id_count) {
  AxisTruth t;
  std::vector<std::uint32_t> new_pos(id_count, kNone), old_pos(id_count, kNone);
  for (std::uint32_t j = 0; j < new_ids.size(); ++j) new_pos[new_ids[j]] = j;
  for (std::uint32_t i = 0; i < old_ids.size(); ++i) old_pos[old_ids[i]] = i;
  t.new_of_old.assign(old_ids.size(), kNone);
  for (std::uint32_t i = 0; i < old_ids.size(); ++i) {
    t.new_of_old[i] = new_pos[old_ids[i]];
    if (t.new_of_old[i] == kNone) t.removed.push_back(i);
  }
  for (std::uint32_t j = 0; j < new_ids.size(); ++j)
    if (old_pos[new_ids[j]] == kNone) t.added.push_back(j);

  std::vector<MovedLines> runs;  // src = old start, dst = new start
  for (std::uint32_t i = 0; i < old_ids.size(); ++i) {
    const std::uint32_t p = t.new_of_old[i];
    if (p == kNone) continue;
    if (!runs.empty()) {
      MovedLines& last = runs.back();
      // A line joins the last run only when it directly follows it on both sides, so a removed or
      // added line in between starts a new run.
      if (last.src + last.count == i && last.dst + last.count == p) {
        ++last.count;
        continue;
      }
    }
    runs.push_back({i, 1, p});
  }
  struct Best {
    std::uint32_t runs = 0, lines = 0, prev = kNone;
  };
  // best[k] is the chain of runs ending at run k whose NEW starts increase, with the most runs,
  // then the most lines; prev links back along it. The search is quadratic in the number of runs.
  std::vector<Best> best(runs.size());
  for (std::uint32_t k = 0; k < runs.size(); ++k) {
    best[k] = {1, runs[k].count, kNone};
    for (std::uint32_t j = 0; j < k; ++j) {
      if (runs[j].dst >= runs[k].dst) continue;
      const Best cand{best[j].runs + 1, best[j].lines + runs[k].count, j};
      if (cand.runs > best[k].runs || (cand.runs == best[k].runs && cand.lines > best[k].lines)) best[k] = cand;
    }
  }
  std::vector<char> kept(runs.size(), 0);
  std::uint32_t end = kNone;
  // Picks the chain's end: most runs, then most lines; on a tie the earlier run stays, since only
  // a strict gain replaces it.
  for (std::uint32_t k = 0; k < runs.size(); ++k)
    if (end == kNone || best[k].runs > best[end].runs ||
        (best[k].runs == best[end].runs && best[k].lines > best[end].lines))
      end = k;
  // Walks the prev links back from the chosen end to mark the kept runs.
  for (std::uint32_t k = end; k != kNone; k = best[k].prev) kept[k] = 1;
  for (std::uint32_t k = 0; k < runs.size(); ++k)
    if (!kept[k]) t.moves.push_back(runs[k]);
  return t;
}

using Slot = std::optional<Cell>;

// One changed cell at NEW positions; `from` is nullopt when OLD, once the structure is applied,
// leaves that spot empty.
struct ChangedCell {
  std::uint32_t row, col;
  Slot from;              // what OLD puts there once the structure is applied
  CellAddress from_addr;  // where in OLD that came from
};

// A missing cell and one whose is_empty() holds both become nullopt, so they compare alike.
Slot slot_of(const Cell* c) {
  if (c == nullptr || c->is_empty()) return std::nullopt;
  return *c;
}

// The cells NEW holds differently from OLD once rows and columns are paired and the rectangles
// moved, applied as the rebuild check applies a report's structural operations.
std::vector<ChangedCell> changed_cells(const Grid& old_grid, const Grid& new_grid, const TableTruth& t) {
  // Inverts the truth's maps: old_row[r] is the OLD row paired with NEW row r, or kNone.
  const std::uint32_t nr = new_grid.nrows, nc = new_grid.ncols;
  std::vector<std::uint32_t> old_row(nr, kNone), old_col(nc, kNone);
  for (std::uint32_t i = 0; i < t.new_row_of_old.size(); ++i)
    if (t.new_row_of_old[i] != kNone) old_row[t.new_row_of_old[i]] = i;
  for (std::uint32_t i = 0; i < t.new_col_of_old.size(); ++i)
    if (t.new_col_of_old[i] != kNone) old_col[t.new_col_of_old[i]] = i;
  // `compare` stays false on added lines: their cells are new by definition and never counted.
  struct Expected {
    Slot cell;
    CellAddress from;
    bool compare = false;
  };
  // A new line that is neither paired nor added is the sheet's extent grown: it starts empty, so
  // what was typed there is a changed cell.
  std::vector<char> added_row(nr, 0), added_col(nc, 0);
  for (const std::uint32_t r : t.added_rows) added_row[r] = 1;
  for (const std::uint32_t c : t.added_cols) added_col[c] = 1;
  std::vector<std::vector<Expected>> out(nr, std::vector<Expected>(nc));
  for (std::uint32_t r = 0; r < nr; ++r)
    for (std::uint32_t c = 0; c < nc; ++c) {
      if (added_row[r] || added_col[c]) continue;
      // Paired cells expect OLD's content; a line that is neither paired nor added expects
      // emptiness and names its own position.
      if (old_row[r] != kNone && old_col[c] != kNone)
        out[r][c] = {slot_of(old_grid.get(old_row[r], old_col[c])), {old_row[r], old_col[c]}, true};
      else
        out[r][c] = {std::nullopt, {r, c}, true};
    }
  // Every source is cleared before any destination is filled, so a rectangle pasted where another
  // was cut keeps its pasted cells. Sources are OLD positions carried to NEW; a source cell whose
  // row or column is gone is skipped.
  for (const MovedRect& m : t.moved_rects)
    for (std::uint32_t i = 0; i < m.rows; ++i)
      for (std::uint32_t j = 0; j < m.cols; ++j) {
        const std::uint32_t r = t.new_row_of_old[m.src_row + i], c = t.new_col_of_old[m.src_col + j];
        if (r != kNone && c != kNone) out[r][c].cell.reset();
      }
  // Destinations are already NEW positions; they take OLD's source cells, and from_addr names the
  // source.
  for (const MovedRect& m : t.moved_rects)
    for (std::uint32_t i = 0; i < m.rows; ++i)
      for (std::uint32_t j = 0; j < m.cols; ++j)
        out[m.dst_row + i][m.dst_col + j] = {
            slot_of(old_grid.get(m.src_row + i, m.src_col + j)), {m.src_row + i, m.src_col + j}, true};
  // Maps both axes from OLD to NEW within Sheet1, so carried_same can judge a formula against how
  // the structure would carry it.
  const formula_carry::Carrier carrier({"Sheet1", "Sheet1", nullptr}, formula_carry::Axis(t.new_row_of_old, nr),
                                       formula_carry::Axis(t.new_col_of_old, nc));
  formula_carry::Scratch scratch;
  std::vector<ChangedCell> changed;
  for (std::uint32_t r = 0; r < nr; ++r)
    for (std::uint32_t c = 0; c < nc; ++c) {
      const Expected& e = out[r][c];
      const Cell* from = e.cell ? &*e.cell : nullptr;
      const Cell* to = new_grid.get(r, c);
      // A cell counts as changed only when the contents differ and, with a pool set, carried_same
      // does not accept the pair; without a pool, any content difference counts.
      if (e.compare && !engine::grid_primitives::cells_content_equal(from, to) &&
          !(t.pool != nullptr && engine::grid_primitives::carried_same(carrier, *t.pool, from, to, scratch)))
        changed.push_back({r, c, e.cell, e.from});
    }
  return changed;
}

// ---- The generator ----

bool is_structural(TableEdit e) {
  // Edits that add, remove or reorder rows or columns; make() applies them before all others.
  switch (e) {
    case TableEdit::RowInserted:
    case TableEdit::RowDeleted:
    case TableEdit::RowsMoved:
    case TableEdit::RowsMovedWithEdit:
    case TableEdit::ColumnInserted:
    case TableEdit::ColumnDeleted:
    case TableEdit::ColumnMoved:
    case TableEdit::DuplicateInsertedOrMoved: return true;
    default: return false;
  }
}

// In a table of identical rows these edits change nothing or cannot say which row they touched.
bool suits_identical_rows(TableEdit e) {
  // An edit listed false here clears Needs::identical_allowed, and mixed_edits leaves it out when
  // the base rows are identical.
  switch (e) {
    case TableEdit::CellsSwapped:
    case TableEdit::RowsMoved:
    case TableEdit::RowsMovedWithEdit:
    case TableEdit::RectMovedInside:
    case TableEdit::RectMovedRight:
    case TableEdit::RectMovedBelow: return false;
    default: return true;
  }
}

// The three rectangle edits; each asks the base for free columns.
bool is_rect(TableEdit e) {
  return e == TableEdit::RectMovedInside || e == TableEdit::RectMovedRight || e == TableEdit::RectMovedBelow;
}

// What the base must offer for the edits a mode always makes.
struct Needs {
  // Each flag is set when any edit of the mode needs it; identical_allowed holds only when every
  // edit tolerates identical rows.
  bool title_or_note = false;
  bool duplicates = false;
  bool free_columns = false;  // adjacent value columns no formula reads, for rectangles
  bool identical_allowed = true;
};

// A mixed mode lists no edits, so it gets the defaults: identical rows allowed, nothing forced.
Needs needs_of(const TablePairMode& mode) {
  Needs n;
  for (const TableEdit e : mode.edits) {
    n.title_or_note |= e == TableEdit::TitleOrNoteEdited;
    n.duplicates |= e == TableEdit::DuplicateEdited || e == TableEdit::DuplicateInsertedOrMoved;
    n.free_columns |= is_rect(e);
    n.identical_allowed &= suits_identical_rows(e);
  }
  return n;
}

constexpr double kFirstDate = 45292;  // 1 January 2024 as a spreadsheet date

// Builds one pair. t_ is the logical sheet every step edits, and make() appends the base to it, so
// each pair needs a fresh Generator, as random_table_pair gives.
class Generator {
 public:
  Generator(Choices& choices, StringPool& pool) : c_(choices), pool_(pool) {}

  // Order: build the base, render OLD and record its ids and positions, apply the edits, render
  // NEW, then derive the truth from the ids; old_row_pos_ and old_col_pos_ must be set before any
  // edit, as move_rect reads them.
  TablePair make(const TablePairMode& mode) {
    build_base(needs_of(mode));
    TablePair out;
    out.old_grid = render(t_, pool_);
    old_rows_ = t_.row_order();
    old_cols_ = t_.col_order();
    old_row_pos_ = t_.row_positions();
    old_col_pos_ = t_.col_positions();
    // Every id an edit hands out lies at or above these, which is how is_original_row and
    // is_original_col keep later edits off lines OLD lacks.
    first_new_row_ = t_.row_ids;
    first_new_col_ = t_.col_ids;

    // A mixed mode draws its edits only now, once the base exists, since the draw depends on the
    // base's rows.
    std::vector<TableEdit> edits = mode.mixed ? mixed_edits() : mode.edits;
    // Structure first, then contents: every content edit then knows where its cells end up.
    std::stable_partition(edits.begin(), edits.end(), is_structural);
    for (const TableEdit e : edits) {
      const std::string step = apply(e);
      // steps_ already holds the base's description; an edit that found no spot returns "" and
      // leaves no trace here.
      if (!step.empty()) steps_ += "; " + std::string(table_edit_name(e)) + ": " + step;
    }
    out.new_grid = render(t_, pool_);
    out.truth = truth(out.old_grid, out.new_grid);
    out.steps = std::move(steps_);
    return out;
  }

 private:
  // Every random choice goes through the Choices source; pick(n) gives an index into a range of n,
  // as one_of uses it.
  std::uint32_t pick(std::uint32_t n) { return c_.pick(n); }
  // True when pick(100) falls below `percent`, so chance(0) never holds.
  bool chance(std::uint32_t percent) { return c_.pick(100) < percent; }
  template <class T>
  const T& one_of(const std::vector<T>& v) {
    return v[pick(static_cast<std::uint32_t>(v.size()))];
  }
  // Fisher–Yates over pick: each step swaps the last unshuffled kind with one at or before it.
  void shuffle(std::vector<ColumnKind>& v) {
    for (std::uint32_t i = static_cast<std::uint32_t>(v.size()); i > 1; --i) std::swap(v[i - 1], v[pick(i)]);
  }

  // ---- The base table ----

  Column& add_column(ColumnKind kind, std::uint32_t at) {
    // Ids come from col_ids, so a new column never reuses a deleted one's id; `style` picks one of
    // three header sets, with the matching prefix or choices.
    Column col;
    col.id = t_.col_ids++;
    col.kind = kind;
    const std::uint32_t style = pick(3);
    switch (kind) {
      case ColumnKind::Id:
        col.header = std::array{"Invoice", "Order", "Item"}[style];
        col.id_prefix = std::array{"INV-", "ORD-", "SKU-"}[style];
        break;
      case ColumnKind::Date: col.header = std::array{"Date", "Booked", "Shipped"}[style]; break;
      case ColumnKind::Amount: col.header = std::array{"Amount", "Price", "Net"}[style]; break;
      case ColumnKind::Quantity: col.header = std::array{"Qty", "Units", "Count"}[style]; break;
      case ColumnKind::Category:
        col.header = std::array{"Region", "Category", "Channel"}[style];
        col.choices = style == 0   ? std::vector<std::string>{"North", "South", "East", "West", "Central"}
                      : style == 1 ? std::vector<std::string>{"Hardware", "Software", "Services", "Training"}
                                   : std::vector<std::string>{"Online", "Retail", "Partner"};
        break;
      case ColumnKind::Notes: col.header = std::array{"Notes", "Comment", "Remarks"}[style]; break;
      case ColumnKind::LineTotal: col.header = std::array{"Total", "Line total", "Value"}[style]; break;
      case ColumnKind::Running: col.header = std::array{"Running total", "Cumulative", "Balance"}[style]; break;
      case ColumnKind::Owner:
        col.header = "Owner";
        col.choices = {"Team A", "Team B", "Team C", "Team D"};
        break;
      case ColumnKind::Discount: col.header = "Discount"; break;
      case ColumnKind::Due: col.header = "Due"; break;
      case ColumnKind::Extra: break;
    }
    // Returns a reference into t_.columns, good only until the next insertion into it.
    return *t_.columns.insert(t_.columns.begin() + at, std::move(col));
  }

  // The first column of the kind in sheet order, or nullptr when there is none.
  const Column* first_of(ColumnKind kind) const {
    for (const Column& c : t_.columns)
      if (c.kind == kind) return &c;
    return nullptr;
  }

  // The prefix and a zero-padded serial of at least four digits: prefix "INV-" and serial 7 give
  // "INV-0007".
  std::string fresh_id(const Column& col) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%04u", col.id_prefix.c_str(), next_serial_);
    // The serial grows by 1, or one time in five by 1 to 3, leaving gaps; since it only grows, a
    // fresh id never equals an earlier one.
    next_serial_ += 1 + (chance(20) ? pick(3) : 0);
    return buf;
  }

  // A new value for a data cell of `col`; formulas as filled in that row (a running total reads
  // no previous row until the row is placed).
  Value fresh_value(const Column& col) {
    switch (col.kind) {
      case ColumnKind::Id: return text_value(fresh_id(col));
      // next_date_ grows by 0 to 2 per record, so base dates never decrease and may repeat.
      case ColumnKind::Date: next_date_ += pick(3); return number_value(next_date_);
      case ColumnKind::Due: return number_value(kFirstDate + 30 + pick(400));
      // From 1.00 to 5000.99, drawn in cents.
      case ColumnKind::Amount: return number_value((100 + pick(500000)) / 100.0);
      case ColumnKind::Quantity: return number_value(1 + pick(60));
      case ColumnKind::Discount: return number_value(5.0 * pick(4));
      case ColumnKind::Category:
      case ColumnKind::Owner: return text_value(one_of(col.choices));
      case ColumnKind::Notes: return chance(50) ? Value{} : text_value(one_of(kNotes));
      // Quantity times amount when a Quantity column exists, else ROUND(amount*1.2,2); build_base
      // always adds an Amount column.
      case ColumnKind::LineTotal: {
        const Column* amount = first_of(ColumnKind::Amount);
        const Column* qty = first_of(ColumnKind::Quantity);
        return qty != nullptr ? formula_value(Value::Kind::Product, qty->id, amount->id)
                              : formula_value(Value::Kind::Scaled, amount->id, kNone);
      }
      // Reads its own column (col_a) in the row above, plus the line total of its own row, or the
      // amount when there is no line total.
      case ColumnKind::Running: {
        const Column* line = first_of(ColumnKind::LineTotal);
        return formula_value(Value::Kind::Running, col.id, (line != nullptr ? line : first_of(ColumnKind::Amount))->id);
      }
      case ColumnKind::Extra: break;
    }
    return {};
  }

  // Fills every table column of a row under a new id; Extra columns stay empty.
  Row fresh_record() {
    Row row;
    row.id = t_.row_ids++;
    for (const Column& col : t_.columns)
      if (col.kind != ColumnKind::Extra) row.at(col.id) = fresh_value(col);
    return row;
  }

  // Places a filled-in data row at data index `at`; its running total reads the row above, as a
  // filled-down formula does. The rows below keep what they read, as in a spreadsheet.
  void place_record(Row row, std::uint32_t at) {
    // `at` is a data index from 0 to data_count. Inserting at 3 leaves the row pushed down to 4
    // still reading data row 2, not the new row, since its row_a is untouched.
    const std::uint32_t pos = t_.data_begin() + at;
    const std::uint32_t above = at > 0 ? t_.rows[pos - 1].id : kNone;
    for (Value& v : row.cells)
      if (v.kind == Value::Kind::Running) v.row_a = above;
    t_.rows.insert(t_.rows.begin() + pos, std::move(row));
  }

  // Same cells under a new id, so the copy repeats the source's content while staying a line of
  // its own; place_record then relinks its running total.
  Row copy_of(const Row& src) {
    Row row = src;
    row.id = t_.row_ids++;
    return row;
  }

  // An empty row of the given role under a new id.
  Row special_row(RowRole role) {
    Row row;
    row.role = role;
    row.id = t_.row_ids++;
    return row;
  }

  // The shape, the column headers and the extra rows are written to steps_ as the pair's
  // description.
  void build_base(const Needs& needs) {
    // Identical rows half the time when duplicates are needed, else 8 times in 100, and never when
    // an edit of the mode cannot work on them.
    identical_ = needs.identical_allowed && chance(needs.duplicates ? 50 : 8);
    const bool identical = identical_;
    // An identical base already repeats every row, so only other bases get extra repeats.
    const bool duplicates = !identical && (needs.duplicates || chance(15));
    bool title = chance(50), note = chance(30);
    if (needs.title_or_note && !title && !note) (pick(2) == 0 ? title : note) = true;
    const bool total = chance(50);
    next_serial_ = 1 + pick(900);
    next_date_ = kFirstDate + pick(300);

    // Columns: ids, dates and categories lead, then the numbers, the formulas, notes last or
    // after the leading texts.
    std::vector<ColumnKind> lead, numbers;
    // Identical bases get no Id column, since fresh ids would set each row apart; rectangle modes
    // always get Id, Date and Category, which no formula reads, giving runs of adjacent free
    // columns.
    if (!identical && (needs.free_columns || chance(85))) lead.push_back(ColumnKind::Id);
    std::vector<ColumnKind> more;
    if (needs.free_columns || chance(75)) more.push_back(ColumnKind::Date);
    if (needs.free_columns || chance(70)) more.push_back(ColumnKind::Category);
    shuffle(more);
    lead.insert(lead.end(), more.begin(), more.end());
    numbers.push_back(ColumnKind::Amount);
    if (chance(65)) numbers.push_back(ColumnKind::Quantity);
    shuffle(numbers);
    std::vector<ColumnKind> kinds = lead;
    const bool notes = chance(55), notes_early = chance(30);
    if (notes && notes_early) kinds.push_back(ColumnKind::Notes);
    kinds.insert(kinds.end(), numbers.begin(), numbers.end());
    if (chance(55)) kinds.push_back(ColumnKind::LineTotal);
    if (chance(30)) kinds.push_back(ColumnKind::Running);
    if (notes && !notes_early) kinds.push_back(ColumnKind::Notes);
    for (const ColumnKind k : kinds) add_column(k, static_cast<std::uint32_t>(t_.columns.size()));

    // A title sits in the first column, with a blank row between it and the header.
    if (title) {
      Row row = special_row(RowRole::Title);
      row.at(t_.columns[0].id) = text_value(one_of(kTitles));
      t_.rows.push_back(std::move(row));
      t_.rows.push_back(special_row(RowRole::Blank));
    }
    Row header = special_row(RowRole::Header);
    for (const Column& col : t_.columns) header.at(col.id) = text_value(col.header);
    t_.rows.push_back(std::move(header));

    // 5 to 300 data rows.
    const std::uint32_t n = 5 + pick(296);
    // Drawn in every case; identical bases place copies of it, other bases fresh records.
    const Row model = fresh_record();
    for (std::uint32_t i = 0; i < n; ++i) place_record(identical ? copy_of(model) : fresh_record(), i);
    std::string shape = std::to_string(n) + (identical ? " identical" : "") + " data rows";
    // One or two copies of random data rows, each right below its source half the time, else
    // anywhere in the data.
    if (duplicates) {
      const std::uint32_t copies = 1 + pick(2);
      for (std::uint32_t k = 0; k < copies; ++k) {
        const std::uint32_t src = pick(t_.data_count());
        const std::uint32_t at = chance(50) ? src + 1 : pick(t_.data_count() + 1);
        place_record(copy_of(t_.rows[t_.data_begin() + src]), at);
        shape += ", data row " + std::to_string(src) + " repeated at " + std::to_string(at);
      }
    }
    // place_record left each copy, and the row after it, reading the neighbours of the moment;
    // relinking makes every running total read the row right above it.
    relink_running_totals();

    if (total) add_total_row();
    if (note) {
      t_.rows.push_back(special_row(RowRole::Blank));
      Row row = special_row(RowRole::Note);
      row.at(t_.columns[0].id) = text_value(one_of(kNotesBelow));
      t_.rows.push_back(std::move(row));
    }
    steps_ = shape + "; columns";
    for (const Column& col : t_.columns) steps_ += " " + col.header;
    if (title) steps_ += "; title";
    if (total) steps_ += "; total row";
    if (note) steps_ += "; note row";
  }

  // Each running total reads the one above it, the first none: a base table filled down.
  void relink_running_totals() {
    // E.g. data rows with ids 5, 9 and 7, in that order, get row_a none, 5 and 9.
    std::uint32_t above = kNone;
    for (std::uint32_t i = t_.data_begin(); i < t_.data_end(); ++i) {
      for (Value& v : t_.rows[i].cells)
        if (v.kind == Value::Kind::Running) v.row_a = above;
      above = t_.rows[i].id;
    }
  }

  // The SUM range is held by the ids of the first and last data rows, so rows inserted between
  // them widen it by position, while rows placed past either end stay outside.
  void add_total_row() {
    Row row = special_row(RowRole::Total);
    const std::uint32_t first = t_.rows[t_.data_begin()].id, last = t_.rows[t_.data_end() - 1].id;
    bool labelled = false;
    for (const Column& col : t_.columns) {
      // Amount and line-total columns are always summed, quantities half the time.
      const bool summed = col.kind == ColumnKind::Amount || col.kind == ColumnKind::LineTotal ||
                          (col.kind == ColumnKind::Quantity && chance(50));
      if (summed) {
        row.at(col.id) = formula_value(Value::Kind::Sum, col.id, kNone, first, last);
      } else if (!labelled && &col == &t_.columns[0]) {
        row.at(col.id) = text_value("Total");
        labelled = true;
      }
    }
    t_.rows.push_back(std::move(row));
  }

  // ---- Edits on the logical sheet, as a spreadsheet carries them out ----

  // Deletes the row at `pos`: formulas that read it show #REF!, a SUM whose end it was shrinks.
  void delete_row(std::uint32_t pos) {
    // Positions are taken before the erase, so lo and hi are the SUM's ends as the sheet stands
    // now.
    const std::uint32_t id = t_.rows[pos].id;
    const std::vector<std::uint32_t> row_pos = t_.row_positions();
    for (Row& row : t_.rows)
      for (Value& v : row.cells) {
        // A running total that read the deleted row shows #REF! in its place.
        if (v.kind == Value::Kind::Running && v.row_a == id) v.row_a = kRefLost;
        // Only a SUM with an end on this row changes; one whose range merely contains the row
        // shrinks by position once it is erased.
        if (v.kind != Value::Kind::Sum || v.row_a == kRefLost || (v.row_a != id && v.row_b != id)) continue;
        std::uint32_t lo = row_pos[v.row_a], hi = row_pos[v.row_b];
        if (lo > hi) std::swap(lo, hi);
        // A one-row range keeps nothing: the SUM shows #REF!.
        if (lo == hi) {
          v.row_a = v.row_b = kRefLost;
        } else {
          // The end moves one row inward: deleting the last row of a SUM over positions 4 to 9
          // moves that end to the row at 8.
          const std::uint32_t inward = pos == lo ? t_.rows[lo + 1].id : t_.rows[hi - 1].id;
          (v.row_a == id ? v.row_a : v.row_b) = inward;
        }
      }
    t_.rows.erase(t_.rows.begin() + pos);
  }

  // Cut and insert: references follow the rows they name.
  void move_rows(std::uint32_t from, std::uint32_t count, std::uint32_t to) {
    // `to` counts positions after the block left; no reference needs rewriting, since formulas
    // name rows by id.
    std::vector<Row> block(std::make_move_iterator(t_.rows.begin() + from),
                           std::make_move_iterator(t_.rows.begin() + from + count));
    t_.rows.erase(t_.rows.begin() + from, t_.rows.begin() + from + count);
    t_.rows.insert(t_.rows.begin() + to, std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
  }

  // Same as move_rows for columns; formulas follow by id.
  void move_columns(std::uint32_t from, std::uint32_t count, std::uint32_t to) {
    std::vector<Column> block(t_.columns.begin() + from, t_.columns.begin() + from + count);
    t_.columns.erase(t_.columns.begin() + from, t_.columns.begin() + from + count);
    t_.columns.insert(t_.columns.begin() + to, block.begin(), block.end());
  }

  // ---- What edits may touch ----

  bool is_original_row(std::uint32_t pos) const { return t_.rows[pos].id < first_new_row_; }
  // Lines OLD had carry ids below first_new_row_ and first_new_col_.
  bool is_original_col(std::uint32_t pos) const { return t_.columns[pos].id < first_new_col_; }
  // Touches are keyed by ids, so a cell stays touched after its row or column moves; edits skip
  // touched cells, so no cell is changed twice.
  bool touched(std::uint32_t row_pos, std::uint32_t col_pos) const {
    return touched_.contains({t_.rows[row_pos].id, t_.columns[col_pos].id});
  }
  void touch(std::uint32_t row_pos, std::uint32_t col_pos) {
    touched_.insert({t_.rows[row_pos].id, t_.columns[col_pos].id});
  }
  // Takes sheet positions and returns a reference; writing grows the row's cells.
  Value& cell(std::uint32_t row_pos, std::uint32_t col_pos) { return t_.rows[row_pos].at(t_.columns[col_pos].id); }

  // Positions of data rows that OLD has too.
  std::vector<std::uint32_t> original_data_rows() const {
    // Inserted rows are left out, so content edits land on cells OLD also holds.
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = t_.data_begin(); i < t_.data_end(); ++i)
      if (is_original_row(i)) out.push_back(i);
    return out;
  }

  // Positions of table columns holding values (no formulas) that OLD has too.
  std::vector<std::uint32_t> value_columns() const {
    // Inserted columns and formula columns are left out; Extra columns lie past table_width.
    std::vector<std::uint32_t> out;
    for (std::uint32_t c = 0; c < t_.table_width(); ++c)
      if (is_original_col(c) && !is_formula_kind(t_.columns[c].kind)) out.push_back(c);
    return out;
  }

  // Value columns whose cells may be cut and pasted: no formula of another column reads them.
  bool is_free_column(std::uint32_t c) const {
    // Formula columns are refused even when unread, and a column read by another column's formula
    // stays put, so moving cells never changes what a formula reads.
    return c < t_.table_width() && is_original_col(c) && !is_formula_kind(t_.columns[c].kind) &&
           !t_.read_by_other_column(t_.columns[c].id);
  }

  // A different value for a data cell of `col`.
  Value changed_value(const Value& old, const Column& col) {
    // Each named kind yields a value unlike `old`; any other kind adds 1 to the number, and
    // callers pass only value columns.
    switch (col.kind) {
      // A fresh serial, above every serial handed out so far.
      case ColumnKind::Id: return text_value(fresh_id(col));
      case ColumnKind::Date:
      case ColumnKind::Due:
        return number_value(old.kind == Value::Kind::Number ? old.number + 1 + pick(30) : kFirstDate + pick(400));
      // Adds 0.01 to 999.99, working in cents.
      case ColumnKind::Amount: return number_value((old.number * 100 + 1 + pick(99999)) / 100.0);
      case ColumnKind::Quantity:
      case ColumnKind::Discount: return number_value(old.number + 1 + pick(9));
      case ColumnKind::Category:
      case ColumnKind::Owner: {
        const auto n = static_cast<std::uint32_t>(col.choices.size());
        const auto at = static_cast<std::uint32_t>(std::find(col.choices.begin(), col.choices.end(), old.text) -
                                                   col.choices.begin());
        // An offset of 1 to n-1 from the old choice never lands on it: with four choices and old
        // index 1, picks 0 to 2 give indices 2, 3 and 0.
        return text_value(col.choices[(at + 1 + pick(n - 1)) % n]);
      }
      case ColumnKind::Notes: {
        // An empty note gets a text; a written one is cleared half the time, else replaced by a
        // different note, found the same way as a category.
        if (old.kind == Value::Kind::Empty) return text_value(one_of(kNotes));
        if (chance(50)) return {};
        const auto n = static_cast<std::uint32_t>(kNotes.size());
        const auto at = static_cast<std::uint32_t>(std::find(kNotes.begin(), kNotes.end(), old.text) - kNotes.begin());
        return text_value(kNotes[(at + 1 + pick(n - 1)) % n]);
      }
      default: break;
    }
    return number_value(old.number + 1);
  }

  // Sheet positions at the time of the edit, for the step text.
  std::string at_text(std::uint32_t r, std::uint32_t c) const {
    return "(" + std::to_string(r) + "," + std::to_string(c) + ")";
  }

  // Edits one untouched value cell of row `r` (a sheet position); "" when none could be.
  std::string edit_cell_in_row(std::uint32_t r) {
    // Tries up to kAttempts random value columns of the row, skipping touched cells.
    const std::vector<std::uint32_t> cols = value_columns();
    if (cols.empty()) return "";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      const std::uint32_t c = one_of(cols);
      if (touched(r, c)) continue;
      cell(r, c) = changed_value(cell(r, c), t_.columns[c]);
      touch(r, c);
      return "cell " + at_text(r, c);
    }
    return "";
  }

  // Keys telling data rows apart as a comparison would: equal keys, equal rows.
  std::string row_key(const Row& row) const {
    // A running total enters only as reading a row or not, so relinked totals of equal rows still
    // match; numbers go through to_string, with six decimals.
    std::string k;
    for (const Column& col : t_.columns) {
      const Value& v = row.at(col.id);
      k += std::to_string(static_cast<int>(v.kind)) + ":" + v.text + ":" + std::to_string(v.number) + ":" +
           std::to_string(v.col_a) + ":" + std::to_string(v.col_b) + ":" + (v.row_a == kNone ? "-" : "+") + "|";
    }
    return k;
  }

  // One key per data row, in sheet order.
  std::vector<std::string> data_keys() const {
    std::vector<std::string> keys;
    for (std::uint32_t i = t_.data_begin(); i < t_.data_end(); ++i) keys.push_back(row_key(t_.rows[i]));
    return keys;
  }

  // Whether moving `count` data rows from data index `from` to `to` (after they left) changes
  // what the table shows.
  bool move_shows(std::uint32_t from, std::uint32_t count, std::uint32_t to) const {
    // E.g. keys a b a: moving the first row to the end gives b a a and shows; moving a row among
    // equal neighbours does not.
    std::vector<std::string> keys = data_keys();
    const std::vector<std::string> before = keys;
    std::vector<std::string> block(keys.begin() + from, keys.begin() + from + count);
    keys.erase(keys.begin() + from, keys.begin() + from + count);
    keys.insert(keys.begin() + to, block.begin(), block.end());
    return keys != before;
  }

  // Moves a block of original data rows; the data indices of the block in its new place, or none.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> move_row_block(std::uint32_t min_count,
                                                                        std::uint32_t max_count, std::string& step) {
    // Needs at least twice min_count data rows before it tries.
    const std::uint32_t n = t_.data_count(), begin = t_.data_begin();
    if (n < 2 * min_count) return std::nullopt;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      // count runs from min_count up to max_count, capped at half the data rows.
      const std::uint32_t count = min_count + pick(std::min(max_count, n / 2) - min_count + 1);
      // from and to are data indices; to counts after the block left, as in move_rows.
      const std::uint32_t from = pick(n - count + 1), to = pick(n - count + 1);
      if (to == from || !move_shows(from, count, to)) continue;
      bool original = true;
      // Only blocks of rows OLD has, so the truth can map them back.
      for (std::uint32_t i = 0; i < count; ++i) original &= is_original_row(begin + from + i);
      if (!original) continue;
      move_rows(begin + from, count, begin + to);
      step = std::to_string(count) + " rows at " + std::to_string(begin + from) + " to " + std::to_string(begin + to);
      // to and count let the caller find the block in its new place.
      return std::pair{to, count};
    }
    return std::nullopt;
  }

  // Applies one edit to t_ and returns its step text, or "" when no spot was found; structural
  // edits ran earlier, so content edits see the positions the structure left.
  std::string apply(TableEdit e) {
    const auto n = [](std::uint32_t x) { return std::to_string(x); };
    switch (e) {
      case TableEdit::CellEdited: {
        const std::vector<std::uint32_t> rows = original_data_rows();
        return rows.empty() ? "" : edit_cell_in_row(one_of(rows));
      }
      case TableEdit::CellsSwapped: return swap_cells();
      case TableEdit::RowInserted: {
        // One row, or two one time in four, placed together at a data index from 0 to data_count.
        const std::uint32_t count = chance(25) ? 2 : 1, at = pick(t_.data_count() + 1);
        for (std::uint32_t i = 0; i < count; ++i) place_record(fresh_record(), at + i);
        return n(count) + " at " + n(t_.data_begin() + at);
      }
      case TableEdit::RowDeleted: {
        const std::uint32_t count = chance(25) ? 2 : 1;
        // At least three data rows remain after the delete.
        if (t_.data_count() < count + 3) return "";
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
          const std::uint32_t pos = t_.data_begin() + pick(t_.data_count() - count + 1);
          if (!is_original_row(pos) || !is_original_row(pos + count - 1)) continue;
          // Deleting at the same position count times removes consecutive rows, as each delete
          // pulls the next row up.
          for (std::uint32_t i = 0; i < count; ++i) delete_row(pos);
          return n(count) + " at " + n(pos);
        }
        return "";
      }
      case TableEdit::RowsMoved: {
        std::string step;
        return move_row_block(1, 6, step) ? step : "";
      }
      case TableEdit::RowsMovedWithEdit: {
        std::string step;
        const auto moved = move_row_block(2, 6, step);
        if (!moved) return "";
        // Edits the middle row of the moved block: five rows landing at data index 10 get an edit
        // in data row 12.
        const std::uint32_t r = t_.data_begin() + moved->first + moved->second / 2;
        return step + ", then " + edit_cell_in_row(r);
      }
      case TableEdit::ColumnInserted: {
        // Only within the table, never among the Extra columns.
        const std::uint32_t at = pick(t_.table_width() + 1);
        const ColumnKind kind = std::array{ColumnKind::Owner, ColumnKind::Discount, ColumnKind::Due}[pick(3)];
        const Column& col = add_column(kind, at);
        for (Row& row : t_.rows) {
          // Only data and header rows get cells; title, total and note rows stay empty there.
          if (row.role == RowRole::Data) row.at(col.id) = fresh_value(col);
          if (row.role == RowRole::Header) row.at(col.id) = text_value(col.header);
        }
        return col.header + " at " + n(at);
      }
      case TableEdit::ColumnDeleted: {
        if (t_.table_width() < 2) return "";
        std::vector<std::uint32_t> free;
        for (std::uint32_t c = 0; c < t_.table_width(); ++c)
          if (is_original_col(c) && !t_.read_by_other_column(t_.columns[c].id)) free.push_back(c);
        if (free.empty()) return "";
        const std::uint32_t c = one_of(free);
        const std::string step = t_.columns[c].header + " at " + n(c);
        // The rows keep the column's cells under its id; they are simply no longer rendered.
        t_.columns.erase(t_.columns.begin() + c);
        return step;
      }
      case TableEdit::ColumnMoved: {
        const std::uint32_t w = t_.table_width();
        // Two columns only in tables four or more wide, and then one time in four.
        const std::uint32_t count = w >= 4 && chance(25) ? 2 : 1;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
          const std::uint32_t from = pick(w - count + 1), to = pick(w - count + 1);
          if (from == to || !is_original_col(from) || !is_original_col(from + count - 1)) continue;
          move_columns(from, count, to);
          return n(count) + " at " + n(from) + " to " + n(to);
        }
        return "";
      }
      case TableEdit::RectMovedInside:
      case TableEdit::RectMovedRight:
      case TableEdit::RectMovedBelow: return move_rect(e);
      case TableEdit::TitleOrNoteEdited: {
        std::vector<std::uint32_t> lines;
        for (std::uint32_t i = 0; i < t_.rows.size(); ++i)
          if (t_.rows[i].role == RowRole::Title || t_.rows[i].role == RowRole::Note) lines.push_back(i);
        if (lines.empty()) return "";
        Row& row = t_.rows[one_of(lines)];
        // Appends to the first text value of the row, which for a title or note row is its only
        // cell.
        for (Value& v : row.cells)
          if (v.kind == Value::Kind::Text) {
            v.text += row.role == RowRole::Title ? std::string(" (revised)") : std::string(", checked");
            return row.role == RowRole::Title ? "title" : "note";
          }
        return "";
      }
      case TableEdit::DuplicateEdited: {
        const std::vector<std::uint32_t> rows = repeated_rows();
        return rows.empty() ? "" : edit_cell_in_row(one_of(rows));
      }
      case TableEdit::DuplicateInsertedOrMoved: return insert_or_move_duplicate();
    }
    return "";
  }

  // Original data rows whose content another data row repeats.
  std::vector<std::uint32_t> repeated_rows() const {
    // Quadratic in data rows: each key is counted across all keys.
    const std::vector<std::string> keys = data_keys();
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
      const std::uint32_t pos = t_.data_begin() + i;
      if (is_original_row(pos) && std::count(keys.begin(), keys.end(), keys[i]) > 1) out.push_back(pos);
    }
    return out;
  }

  // Swaps one column's values between two original data rows, skipping equal values, whose swap
  // would show nothing.
  std::string swap_cells() {
    const std::vector<std::uint32_t> rows = original_data_rows(), cols = value_columns();
    if (rows.size() < 2 || cols.empty()) return "";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      const std::uint32_t r1 = one_of(rows), r2 = one_of(rows), c = one_of(cols);
      if (r1 == r2 || touched(r1, c) || touched(r2, c) || cell(r1, c) == cell(r2, c)) continue;
      std::swap(cell(r1, c), cell(r2, c));
      touch(r1, c);
      touch(r2, c);
      return at_text(r1, c) + " with " + at_text(r2, c);
    }
    return "";
  }

  // Half the time, when repeats exist, moves one repeated row; otherwise, or when no move shows,
  // inserts a copy of an original data row, right below it half the time.
  std::string insert_or_move_duplicate() {
    const std::uint32_t begin = t_.data_begin();
    const std::vector<std::uint32_t> repeated = repeated_rows();
    if (!repeated.empty() && chance(50)) {
      for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // to is a data index counted after the row left, from 0 to data_count - 1.
        const std::uint32_t from = one_of(repeated) - begin, to = pick(t_.data_count());
        if (from == to || !move_shows(from, 1, to)) continue;
        move_rows(begin + from, 1, begin + to);
        return "moved row " + std::to_string(begin + from) + " to " + std::to_string(begin + to);
      }
    }
    const std::vector<std::uint32_t> rows = original_data_rows();
    if (rows.empty()) return "";
    const std::uint32_t src = one_of(rows) - begin;
    const std::uint32_t at = chance(50) ? src + 1 : pick(t_.data_count() + 1);
    place_record(copy_of(t_.rows[begin + src]), at);
    return "row " + std::to_string(begin + src) + " repeated at " + std::to_string(begin + at);
  }

  // Cuts 2x2 to 4x3 cells of free columns and pastes them elsewhere in the table, into new
  // columns right of it or into new rows below it.
  std::string move_rect(TableEdit e) {
    // Needs four data rows.
    const std::uint32_t begin = t_.data_begin(), end = t_.data_end();
    if (end - begin < 4) return "";
    // h is 2 with four or five data rows, up to 3 with six or seven, up to 4 from eight on; w is 2
    // or 3.
    const std::uint32_t h = 2 + pick(std::min<std::uint32_t>(3, (end - begin) / 2 - 1)), w = 2 + pick(2);
    // Left columns of runs of w free columns, adjacent in OLD too.
    std::vector<std::uint32_t> lefts;
    // Adjacency in OLD makes the cut a rectangle of OLD as well, which a MovedRect needs.
    for (std::uint32_t c = 0; c + w <= t_.table_width(); ++c) {
      bool ok = true;
      for (std::uint32_t j = 0; j < w && ok; ++j)
        ok = is_free_column(c + j) && old_col_pos_[t_.columns[c + j].id] == old_col_pos_[t_.columns[c].id] + j;
      if (ok) lefts.push_back(c);
    }
    if (lefts.empty()) return "";
    // The rows must be original and consecutive in OLD too, for the same reason.
    const auto rows_ok = [&](std::uint32_t top) {
      for (std::uint32_t i = 0; i < h; ++i)
        if (!is_original_row(top + i) || old_row_pos_[t_.rows[top + i].id] != old_row_pos_[t_.rows[top].id] + i)
          return false;
      return true;
    };
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      const std::uint32_t top = begin + pick(end - begin - h + 1), left = one_of(lefts);
      if (!rows_ok(top)) continue;
      std::vector<Value> block;
      std::uint32_t filled = 0;
      bool fresh = true;
      for (std::uint32_t i = 0; i < h; ++i)
        for (std::uint32_t j = 0; j < w; ++j) {
          block.push_back(cell(top + i, left + j));
          filled += block.back().kind != Value::Kind::Empty;
          fresh &= !touched(top + i, left + j);
        }
      // Skips blocks already edited and blocks less than half filled, such as Notes cells left
      // empty.
      if (!fresh || 2 * filled < h * w) continue;

      std::uint32_t dst_top = 0, dst_left = 0;
      // Inside: a spot among the data rows and the runs of free columns that neither overlaps the
      // source, nor already holds the same values, nor has touched cells.
      if (e == TableEdit::RectMovedInside) {
        dst_top = begin + pick(end - begin - h + 1);
        dst_left = one_of(lefts);
        const bool overlaps = dst_top < top + h && top < dst_top + h && dst_left < left + w && left < dst_left + w;
        if (overlaps) continue;
        bool differs = false, untouched = true;
        for (std::uint32_t i = 0; i < h; ++i)
          for (std::uint32_t j = 0; j < w; ++j) {
            differs |= !(cell(dst_top + i, dst_left + j) == block[i * w + j]);
            untouched &= !touched(dst_top + i, dst_left + j);
          }
        if (!differs || !untouched) continue;
      } else if (e == TableEdit::RectMovedRight) {
        // Right: 0 or 1 empty Extra columns, then w more to paste into, in the same rows half the
        // time.
        const std::uint32_t gap = pick(2);
        dst_left = static_cast<std::uint32_t>(t_.columns.size()) + gap;
        for (std::uint32_t j = 0; j < gap + w; ++j)
          add_column(ColumnKind::Extra, static_cast<std::uint32_t>(t_.columns.size()));
        dst_top = chance(50) ? top : begin + pick(end - begin - h + 1);
      } else {
        // Below: 0 or 1 empty Extra rows past every row, then h to paste into, under the same
        // columns half the time.
        const std::uint32_t gap = pick(2);
        dst_top = static_cast<std::uint32_t>(t_.rows.size()) + gap;
        for (std::uint32_t i = 0; i < gap + h; ++i) t_.rows.push_back(special_row(RowRole::Extra));
        dst_left = chance(50) ? left : pick(t_.table_width() - w + 1);
      }
      // Cut before paste, and both rectangles are marked touched so no later edit reuses them.
      for (std::uint32_t i = 0; i < h; ++i)
        for (std::uint32_t j = 0; j < w; ++j) {
          cell(top + i, left + j) = {};
          touch(top + i, left + j);
        }
      for (std::uint32_t i = 0; i < h; ++i)
        for (std::uint32_t j = 0; j < w; ++j) {
          cell(dst_top + i, dst_left + j) = block[i * w + j];
          touch(dst_top + i, dst_left + j);
        }
      // Stored by ids so truth() can find both corners in OLD and NEW.
      rects_.push_back({t_.rows[top].id, t_.columns[left].id, h, w, t_.rows[dst_top].id, t_.columns[dst_left].id});
      return std::to_string(h) + "x" + std::to_string(w) + " at " + at_text(top, left) + " to " +
             at_text(dst_top, dst_left);
    }
    return "";
  }

  // 3 to 8 edits of different kinds, each of a kind the base allows.
  std::vector<TableEdit> mixed_edits() {
    // Kinds are taken in enum order, then filtered by what the base offers.
    std::vector<TableEdit> kinds;
    for (std::uint32_t k = 0; k < kTableEditKinds; ++k) {
      const auto e = static_cast<TableEdit>(k);
      if (identical_ && !suits_identical_rows(e)) continue;
      if (e == TableEdit::DuplicateEdited && repeated_rows().empty()) continue;
      // Skips the kind when the sheet starts with its header and ends with no note, since then no
      // title or note exists.
      if (e == TableEdit::TitleOrNoteEdited && t_.rows[0].role == RowRole::Header &&
          t_.rows.back().role != RowRole::Note)
        continue;
      kinds.push_back(e);
    }
    const std::uint32_t count = std::min<std::uint32_t>(3 + pick(6), static_cast<std::uint32_t>(kinds.size()));
    // Partial Fisher–Yates: the first `count` slots end up holding distinct kinds drawn from all
    // of them.
    for (std::uint32_t i = 0; i < count; ++i)
      std::swap(kinds[i], kinds[i + pick(static_cast<std::uint32_t>(kinds.size()) - i)]);
    kinds.resize(count);
    return kinds;
  }

  // Lines are paired by id on both axes; rectangle corners become OLD positions for the source and
  // NEW positions for the destination.
  TableTruth truth(const Grid& old_grid, const Grid& new_grid) const {
    TableTruth t;
    AxisTruth rows = align_axis(old_rows_, t_.row_order(), t_.row_ids);
    AxisTruth cols = align_axis(old_cols_, t_.col_order(), t_.col_ids);
    const std::vector<std::uint32_t> row_pos = t_.row_positions(), col_pos = t_.col_positions();
    for (const RectByIds& r : rects_)
      t.moved_rects.push_back(
          {old_row_pos_[r.src_row], old_col_pos_[r.src_col], r.rows, r.cols, row_pos[r.dst_row], col_pos[r.dst_col]});
    // Lines a pasted rectangle brought in beyond the old sheet's last line are the sheet's
    // extent growing around the pasted cells, not added lines.
    const auto trim_extent = [](std::vector<std::uint32_t>& added, std::size_t count, auto is_extra) {
      // `added` is ascending, as align_axis builds it, which binary_search needs. Walking back
      // from the last line while lines are both Extra and added finds where the grown extent
      // starts: two Extra rows appended as NEW rows 40 and 41, the last two, are dropped from
      // added.
      std::size_t from = count;
      while (from > 0 && is_extra(from - 1) && std::binary_search(added.begin(), added.end(), from - 1)) --from;
      std::erase_if(added, [&](std::uint32_t i) { return i >= from; });
    };
    trim_extent(rows.added, t_.rows.size(), [&](std::size_t i) { return t_.rows[i].role == RowRole::Extra; });
    trim_extent(cols.added, t_.columns.size(), [&](std::size_t i) { return t_.columns[i].kind == ColumnKind::Extra; });
    t.new_row_of_old = std::move(rows.new_of_old);
    t.new_col_of_old = std::move(cols.new_of_old);
    t.removed_rows = std::move(rows.removed);
    t.added_rows = std::move(rows.added);
    t.moved_rows = std::move(rows.moves);
    t.removed_cols = std::move(cols.removed);
    t.added_cols = std::move(cols.added);
    t.moved_cols = std::move(cols.moves);
    // Lets changed_cells call carried_same.
    t.pool = &pool_;
    // Counts come last, from the finished lists.
    settle_truth(old_grid, new_grid, t);
    return t;
  }

  // Distinct entries, so changed_value's offset always picks a different note.
  static inline const std::vector<std::string> kNotes = {"paid late",        "check total", "backorder",
                                                         "urgent",           "see email",   "partial delivery",
                                                         "discount applied", "returned"};
  static inline const std::vector<std::string> kTitles = {"Sales 2024", "Orders Q3", "Stock list", "Invoices (open)"};
  static inline const std::vector<std::string> kNotesBelow = {"Amounts in EUR", "Source: ledger export",
                                                              "Figures not audited"};

  // Every choice the generator makes is drawn from here, in call order.
  Choices& c_;
  StringPool& pool_;
  Sheet t_;
  bool identical_ = false;  // every data row of the base alike
  std::string steps_;
  std::uint32_t next_serial_ = 1;
  double next_date_ = kFirstDate;
  std::vector<std::uint32_t> old_rows_, old_cols_;             // ids in OLD's order
  std::vector<std::uint32_t> old_row_pos_, old_col_pos_;       // OLD's position by id
  std::uint32_t first_new_row_ = 0, first_new_col_ = 0;        // ids from here on are not in OLD
  std::set<std::pair<std::uint32_t, std::uint32_t>> touched_;  // (row id, column id) set by an edit
  // Rectangles moved, by corner ids, in the order of the edits.
  std::vector<RectByIds> rects_;
};

}  // namespace

// Names the modes and the step texts; "?" for a value outside the enum.
std::string_view table_edit_name(TableEdit edit) {
  switch (edit) {
    case TableEdit::CellEdited: return "cell edited";
    case TableEdit::CellsSwapped: return "cells swapped";
    case TableEdit::RowInserted: return "row inserted";
    case TableEdit::RowDeleted: return "row deleted";
    case TableEdit::RowsMoved: return "rows moved";
    case TableEdit::RowsMovedWithEdit: return "rows moved, one edited";
    case TableEdit::ColumnInserted: return "column inserted";
    case TableEdit::ColumnDeleted: return "column deleted";
    case TableEdit::ColumnMoved: return "column moved";
    case TableEdit::RectMovedInside: return "rect moved inside";
    case TableEdit::RectMovedRight: return "rect moved right";
    case TableEdit::RectMovedBelow: return "rect moved below";
    case TableEdit::TitleOrNoteEdited: return "title or note edited";
    case TableEdit::DuplicateEdited: return "duplicate edited";
    case TableEdit::DuplicateInsertedOrMoved: return "duplicate inserted or moved";
  }
  return "?";
}

// Relies on TableEdit values 0 to kTableEditKinds - 1, each with a case in table_edit_name.
std::vector<TablePairMode> table_pair_modes() {
  std::vector<TablePairMode> modes;
  for (std::uint32_t k = 0; k < kTableEditKinds; ++k) {
    const auto e = static_cast<TableEdit>(k);
    modes.push_back({std::string(table_edit_name(e)), {e}, false});
  }
  // Then one mixed mode and three fixed pairs of a row edit and a column edit.
  modes.push_back({"mixed", {}, true});
  modes.push_back({"row + column inserted", {TableEdit::RowInserted, TableEdit::ColumnInserted}, false});
  modes.push_back({"row deleted + column inserted", {TableEdit::RowDeleted, TableEdit::ColumnInserted}, false});
  modes.push_back({"column moved + row inserted", {TableEdit::ColumnMoved, TableEdit::RowInserted}, false});
  return modes;
}

// Widens to 64 bits before adding, so seven 32-bit counts cannot wrap.
std::uint64_t StructureCounts::total() const {
  return std::uint64_t{rows_added} + rows_removed + columns_added + columns_removed + row_blocks_moved +
         column_blocks_moved + rects_moved;
}

// Counts a report's structural operations by kind; cell edits and any other operations are not
// counted.
StructureCounts structure_of(std::span<const DiffOp> ops) {
  StructureCounts s;
  for (const DiffOp& op : ops) {
    const auto& p = op.payload;
    s.rows_added += std::holds_alternative<DiffOp::RowAdded>(p);
    s.rows_removed += std::holds_alternative<DiffOp::RowRemoved>(p);
    s.columns_added += std::holds_alternative<DiffOp::ColumnAdded>(p);
    s.columns_removed += std::holds_alternative<DiffOp::ColumnRemoved>(p);
    s.row_blocks_moved += std::holds_alternative<DiffOp::BlockMovedRows>(p);
    s.column_blocks_moved += std::holds_alternative<DiffOp::BlockMovedColumns>(p);
    s.rects_moved += std::holds_alternative<DiffOp::BlockMovedRect>(p);
  }
  return s;
}

// E.g. two rows added and one rectangle moved give "RowAdded 2, BlockMovedRect 1"; all counts zero
// give "none".
std::string structure_text(const StructureCounts& s) {
  std::string out;
  const auto add = [&](const char* name, std::uint32_t n) {
    if (n > 0) out += (out.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(n);
  };
  add("RowAdded", s.rows_added);
  add("RowRemoved", s.rows_removed);
  add("ColumnAdded", s.columns_added);
  add("ColumnRemoved", s.columns_removed);
  add("BlockMovedRows", s.row_blocks_moved);
  add("BlockMovedColumns", s.column_blocks_moved);
  add("BlockMovedRect", s.rects_moved);
  return out.empty() ? "none" : out;
}

// A fresh Generator per pair, as make() builds into the generator's own sheet.
TablePair random_table_pair(Choices& choices, StringPool& pool, const TablePairMode& mode) {
  return Generator(choices, pool).make(mode);
}

// Fills t.structure and t.changed_cells from the truth's lists; call it only after every list and
// map is final.
void settle_truth(const Grid& old_grid, const Grid& new_grid, TableTruth& t) {
  const auto count = [](const auto& v) { return static_cast<std::uint32_t>(v.size()); };
  // In StructureCounts field order: added and removed rows, added and removed columns, moved row
  // and column blocks, moved rectangles.
  t.structure = {count(t.added_rows), count(t.removed_rows), count(t.added_cols), count(t.removed_cols),
                 count(t.moved_rows), count(t.moved_cols),   count(t.moved_rects)};
  t.changed_cells = changed_cells(old_grid, new_grid, t).size();
}

// align_axis over spans, copied into vectors; every id must be below id_count.
LineAlignment align_lines(std::span<const std::uint32_t> old_ids, std::span<const std::uint32_t> new_ids,
                          std::uint32_t id_count) {
  AxisTruth a = align_axis({old_ids.begin(), old_ids.end()}, {new_ids.begin(), new_ids.end()}, id_count);
  return {std::move(a.new_of_old), std::move(a.removed), std::move(a.added), std::move(a.moves)};
}

// Writes the truth as a report in a fixed order: removed rows, added rows, removed and added
// columns, row and column moves, rectangles, then one CellEdited per changed cell.
std::vector<DiffOp> truth_report(const TablePair& pair, StringId sheet) {
  const TableTruth& t = pair.truth;
  std::vector<DiffOp> ops;
  for (const std::uint32_t r : t.removed_rows) ops.emplace_back(DiffOp::RowRemoved{sheet, r, std::nullopt});
  for (const std::uint32_t r : t.added_rows) ops.emplace_back(DiffOp::RowAdded{sheet, r, std::nullopt});
  for (const std::uint32_t c : t.removed_cols) ops.emplace_back(DiffOp::ColumnRemoved{sheet, c, std::nullopt});
  for (const std::uint32_t c : t.added_cols) ops.emplace_back(DiffOp::ColumnAdded{sheet, c, std::nullopt});
  for (const MovedLines& m : t.moved_rows)
    ops.emplace_back(DiffOp::BlockMovedRows{sheet, m.src, m.count, m.dst, std::nullopt});
  for (const MovedLines& m : t.moved_cols)
    ops.emplace_back(DiffOp::BlockMovedColumns{sheet, m.src, m.count, m.dst, std::nullopt});
  for (const MovedRect& m : t.moved_rects)
    ops.emplace_back(
        DiffOp::BlockMovedRect{sheet, m.src_row, m.rows, m.src_col, m.cols, m.dst_row, m.dst_col, std::nullopt});
  // Each edit's old snapshot names where in OLD the cell came from; the formula comparison is left
  // Unknown.
  for (const ChangedCell& c : changed_cells(pair.old_grid, pair.new_grid, t)) {
    const Cell* now = pair.new_grid.get(c.row, c.col);
    const Slot to = slot_of(now);
    const CellAddress at{c.row, c.col};
    ops.emplace_back(DiffOp::CellEdited{
        sheet, at,
        CellSnapshot{c.from_addr, c.from ? c.from->value() : std::nullopt, c.from ? c.from->formula() : std::nullopt},
        CellSnapshot{at, to ? to->value() : std::nullopt, to ? to->formula() : std::nullopt},
        FormulaDiffResult::Unknown, {}});
  }
  return ops;
}

}  // namespace quorvane::testing
