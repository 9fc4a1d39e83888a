// Formulas as a spreadsheet program carries them through an edit of the workbook: an old formula
// is unchanged exactly when its text, carried, is the new text, and one the spreadsheet would have
// rewritten but that was kept as it was (or re-pointed) is a change. The rules, as measured on the
// files a spreadsheet program writes:
// - Rows or columns inserted or deleted: every reference follows the lines it reads, wherever it
//   stands (the sheet itself, another sheet, a defined name, a chart). A range moves by its
//   corners: it grows with a line inserted inside it and shrinks when its corner line is deleted;
//   a reference whose every line was deleted is #REF! (written alone, its sheet prefix dropped).
//   At the sheet's end: a single line pushed past the last row (column) is #REF!, a range's far
//   corner stops at the last line, and one written at the last line stays there on every insert
//   or delete; a range over every row of its columns is those whole columns ($B$1:$B$1048576 is
//   written $B:$B).
// - Lines moved: each move of an axis read its own way (Reading; a sorted run, a block cut and
//   inserted, two blocks swapped each being one move): followed, a range by its corners;
//   reinserted, as one program does it (the lines deleted where they stood and inserted where
//   they went: a range that only reaches into them keeps the lines around them, one wholly inside
//   a moved block moves with it, and no range is ever left backwards), and where two blocks
//   swapped places either of them may be the one moved; or sorted (nothing is rewritten but the
//   formulas the sort carried, which read as if copied to their new rows: the relative parts of
//   their references into their own sheet move with them, references into other sheets, defined
//   names and charts keep their text). Rows and columns are read apart.
// - A block cut and pasted moves the references that lie wholly inside it, nothing else (a range
//   with one corner inside keeps its text; references to the cells the paste covered too). Cells
//   inserted or deleted with those below (right of) them shifted: a reference within the shifted
//   columns (rows) is carried along them as along lines inserted or deleted (those into the
//   deleted cells are #REF!); one reaching beside them keeps its text.
// - A sheet renamed: every reference naming it follows, the ends of 3-D spans too (each end quoted
//   on its own where its name needs quotes: 'Jan 24':Mar!). A sheet removed: a reference into it
//   is #REF! (one program writes #REF!B2); a 3-D span whose end sheet was removed narrows to the
//   sheets left inside it, to a plain prefix when one is left; sheets inserted or moved rewrite
//   nothing.
// How programs spell what they wrote reads alike: sheet names quoted or not and in any letter
// case, a one-cell range as that cell, and (in a chart) '$' or none.
#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/src/string_pool.hpp"

namespace quorvane::formula_carry {

// An old line with no partner: deleted (the value engine::axis_pairing::kUnpaired has).
inline constexpr std::uint32_t kGone = 0xFFFFFFFFu;

// The sheets renamed between two workbooks, keyed by their old names letter case aside, and the
// old workbook's sheets in their order with those removed: a reference into a removed sheet is the
// #REF! the spreadsheet writes, and a 3-D span whose end sheet was removed narrows to the sheets
// left inside it (a span left with one sheet reads as that sheet; with none, #REF!).
class SheetRenames {
 public:
  void add(std::string_view old_name, std::string_view new_name);
  // The new name (as written) of the sheet an old reference names, letter case aside; none when
  // that sheet kept its name or is no sheet that was renamed.
  const std::string* renamed(std::string_view old_name_lower) const;
  bool empty() const { return renames_.empty() && !any_removed_; }

  // The next sheet of the old workbook, in its order, and whether it was removed.
  void add_sheet(std::string_view old_name, bool removed);
  bool removed(std::string_view old_name_lower) const;
  // The span of old sheets from `first_lower` to `last_lower` without its removed ends: the names
  // of its ends as written, or gone when every sheet of it was removed. A span naming a sheet the
  // workbook does not hold stays as it is.
  struct Span {
    bool gone = false;
    std::string_view first, last;
  };
  Span narrowed(std::string_view first_lower, std::string_view last_lower, std::string_view first,
                std::string_view last) const;

 private:
  // old name lower-cased -> new name as written; looked up once per reference, so a tree: a
  // workbook of hundreds of sheets renamed costs a logarithm per reference, not a walk.
  std::map<std::string, std::string, std::less<>> renames_;
  // The old sheets in order: (name lower-cased, as written), removed or not; and their places by
  // name.
  struct OldSheet {
    std::string lower, written;
    bool removed = false;
  };
  std::vector<OldSheet> sheets_;
  std::map<std::string, std::size_t, std::less<>> sheet_at_;
  bool any_removed_ = false;
};

// How one move of an axis was made, which decides how references to its lines read:
// - Followed: cut and inserted, every reference following its lines, a range by its corners;
// - Reinserted: cut and inserted as one spreadsheet does it, the moved lines deleted where they
//   stood and inserted where they went: a reference to the moved lines alone (a range that lies
//   in one moved block) follows them, a range that only reaches into them keeps the lines around
//   them (SUM(E2:E36) with row 36 moved to 3 stays SUM(E2:E36));
// - Swapped: the same, for two blocks that swapped places, told the other way round: the block
//   the pairing kept in place is the one that was cut and inserted (row 2 moved below row 3 is
//   row 3 moved above row 2, and SUM(D2:D11) reads as the first keeps it). Only such a move
//   reads otherwise than Reinserted.
// - Sorted: references keep the lines they read, and a formula the sort carried to another line
//   reads as if copied there (the relative parts of its references into its own sheet move with
//   it; those into other sheets stay).
// Either: not decided, each formula judged under every reading (while a pairing is still weighed,
// or where no reference tells them apart).
enum class Reading : std::uint8_t { Either, Followed, Reinserted, Sorted, Swapped };
inline constexpr Reading kReadings[] = {Reading::Followed, Reading::Reinserted, Reading::Sorted, Reading::Swapped};
inline constexpr std::size_t kReadingCount = std::size(kReadings);

// Which reading a line of an axis is read by: its move's, as decided; `tried` where that is not
// decided; but the move numbered `move` (from 1; 0: none) is read `as`, decided or not.
struct Selector {
  Reading tried = Reading::Followed;
  std::uint32_t move = 0;
  Reading as = Reading::Followed;
  friend bool operator==(const Selector&, const Selector&) = default;
};

// Where a formula stands: its old cell and its new cell (zero-based), for the re-basing of a sort.
struct Place {
  std::uint32_t old_row = 0, old_col = 0, new_row = 0, new_col = 0;
};

// One axis of a sheet pair: where each old line went.
class Axis {
 public:
  // Line i at i: positions compared as they stand.
  static Axis in_place(std::uint32_t old_count, std::uint32_t new_count);
  // old_to_new[i] is the new line of old line i, kGone when it was deleted; the lists are
  // borrowed. `kept`, when given (as kept_in_place makes it), is the same pairing with the lines
  // of moved blocks kept at their places: what a sort leaves references reading. `blocks`, when
  // given, numbers the moved block each old line lies in from 1 (0: none): a range that lies
  // wholly in one moved block moves with it, one that only reaches into moved lines is carried as
  // if they had been deleted where they stood and inserted where they went.
  Axis(std::span<const std::uint32_t> old_to_new, std::uint32_t new_count, std::span<const std::uint32_t> kept = {},
       std::span<const std::uint32_t> blocks = {});
  Axis(const Axis& other);
  Axis& operator=(const Axis&) = delete;

  // The new line of old line i (zero-based), its move read as `read` selects; none when it is
  // gone. A line past the old side's last moves by `beyond`.
  std::optional<std::uint32_t> line(std::uint32_t i, std::int64_t beyond, const Selector& read = {}) const;
  // The new line of a range's corner i, the range spanning [lo, hi], read as `read` selects: the
  // corner's partner, or when that line is gone the nearest line of the range toward its other
  // end that is not (a range whose corner row is deleted shrinks); none when no line of the range
  // is left.
  std::optional<std::uint32_t> corner(std::uint32_t i, std::uint32_t lo, std::uint32_t hi, std::int64_t beyond,
                                      const Selector& read = {}) const;
  // Whether lines moved, so that the pairing with them kept in place reads otherwise.
  bool has_kept() const { return !kept_.empty(); }

  // The moves of the axis, numbered from 1: the moved lines that were displaced together, each
  // with the lines they passed (a sorted run, a block cut and inserted with the lines it jumped).
  // Two moves never share a line, and each holds a run of old lines.
  std::uint32_t move_count() const { return moves_ ? static_cast<std::uint32_t>(moves_->moves.size()) - 1 : 0; }
  // The move old line i belongs to; 0 for a line no move displaced (every reading of it is one).
  std::uint32_t move_of(std::uint32_t i) const {
    return moves_ && i < moves_->of_line.size() ? moves_->of_line[i] : 0;
  }
  // Whether move m is two blocks that swapped places (told either way round: Swapped).
  bool swaps(std::uint32_t m) const { return moves_ && m < moves_->moves.size() && moves_->moves[m].swap; }
  // The first and last old lines of move m.
  std::pair<std::uint32_t, std::uint32_t> move_lines(std::uint32_t m) const {
    return {moves_->moves[m].lo, moves_->moves[m].hi};
  }
  // For two blocks swapped, the first and last old lines of the block the pairing kept in place.
  std::pair<std::uint32_t, std::uint32_t> other_block(std::uint32_t m) const {
    return {moves_->moves[m].other_lo, moves_->moves[m].other_hi};
  }
  // How move m reads (Either until decided).
  Reading reading(std::uint32_t m) const { return m < readings_.size() ? readings_[m] : Reading::Followed; }
  void set_reading(std::uint32_t m, Reading r) {
    if (m == 0 || m >= readings_.size()) return;
    readings_[m] = r;
    if (r != Reading::Either) choices_[m] = bit_of(r);
  }
  // Move m read `r` for now, while the readings of `choices` (bits of kReadings) are still weighed:
  // those the references weighed so far carry alike.
  void set_reading(std::uint32_t m, Reading r, std::uint8_t choices) {
    if (m == 0 || m >= readings_.size()) return;
    readings_[m] = r;
    choices_[m] = choices;
  }
  // The readings move m may still be read by (bits of kReadings).
  std::uint8_t choices(std::uint32_t m) const;
  // Whether move m is read for good: decided, and no other reading still weighed.
  bool settled(std::uint32_t m) const {
    return m >= readings_.size() || (readings_[m] != Reading::Either && std::popcount(choices_[m]) == 1);
  }
  static constexpr std::uint8_t kAllReadings = (1u << kReadingCount) - 1;
  static std::uint8_t bit_of(Reading r) {
    for (std::size_t k = 0; k < kReadingCount; ++k)
      if (kReadings[k] == r) return static_cast<std::uint8_t>(1u << k);
    return kAllReadings;
  }
  // Every move read `r`.
  void set_reading(Reading r);
  // Every move read as `other`'s of the same number, where the two axes hold the same moves.
  void copy_readings(const Axis& other);
  // Whether some move's reading is not decided.
  bool undecided() const;
  // How old line i reads under `read`: its move's reading as decided or selected; Followed for a
  // line no move displaced.
  Reading read_of(std::uint32_t i, const Selector& read) const;
  // How far a formula the sort carried from old line `o` to new line `n` was moved, as a sort
  // re-bases it: from the place it keeps among the lines to its own; 0 for one that stayed, or
  // that its line did not carry there (a block cut and pasted did).
  std::int64_t sort_shift(std::uint32_t o, std::uint32_t n) const;
  // The shifts a line past the old side's last may have moved by: with every line inserted or
  // deleted (the sides' lengths apart), or with those alone that lie before the last lines of
  // both sides that kept a partner: lines past them on the new side were typed at the end, and
  // those past them on the old side cleared, neither moving what lies beyond. A moved line
  // changes neither. Equal when the two agree.
  std::pair<std::int64_t, std::int64_t> beyond_shifts() const;
  // Whether old line i lies past the old side's last, where `beyond` moves it.
  bool past_end(std::uint32_t i) const { return !in_place_ && i >= old_count_; }
  // Whether every line stayed at its place and none was added or removed.
  bool unmoved() const;
  // The shift of every line, when each old line moved by the same one and the sides' lengths are
  // that far apart (lines inserted or deleted before all of them, none after): a reference to any
  // line, past the last too, then moves by it.
  std::optional<std::int64_t> uniform_shift() const;

 private:
  // The nearest line at or before i (not before lo) / at or after i (not after hi) that has a
  // partner, or (`unmoved`) one outside every moved block; kGone when none.
  std::uint32_t nearest_left(std::uint32_t i, std::uint32_t lo, bool unmoved) const;
  std::uint32_t nearest_right(std::uint32_t i, std::uint32_t hi, bool unmoved) const;
  // A move's lines: the old lines [lo, hi]; for two blocks swapped, the block the pairing kept
  // in place [other_lo, other_hi] (the one Swapped reads as moved).
  struct Move {
    std::uint32_t lo = 0, hi = 0;
    bool swap = false;
    std::uint32_t other_lo = 0, other_hi = 0;
  };
  // The moves found from the pairing, shared by the copies of an axis.
  struct Moves {
    std::vector<std::uint32_t> of_line;  // per old line, its move (0: none)
    std::vector<Move> moves;             // moves[0] unused
  };
  static std::shared_ptr<const Moves> find_moves(std::span<const std::uint32_t> old_to_new,
                                                 std::span<const std::uint32_t> kept,
                                                 std::span<const std::uint32_t> blocks);
  // Whether old line k is one that move m, read `way` (Reinserted or Swapped), moved; and whether
  // the range [lo, hi] lies wholly in one block it moved.
  bool moved_by(std::uint32_t m, std::uint32_t k, Reading way) const;
  bool wholly_moved(std::uint32_t m, std::uint32_t lo, std::uint32_t hi, Reading way) const;
  // The nearest line with a partner toward `bound` from corner i of move m (read `way`) that the
  // move did not move: what a range that only reaches into the moved lines keeps.
  std::uint32_t kept_around(std::uint32_t m, std::uint32_t i, std::uint32_t bound, bool right, Reading way) const;
  std::span<const std::uint32_t> old_to_new_, kept_, blocks_;
  std::uint32_t old_count_ = 0;
  std::uint32_t new_count_ = 0;
  bool in_place_ = false;
  std::shared_ptr<const Moves> moves_;
  std::vector<Reading> readings_;       // per move (readings_[0] unused), Either until decided
  std::vector<std::uint8_t> choices_;   // per move, the readings still weighed (bits of kReadings)
  // The nearest line with a partner at or before / at or after each old line, built on the first
  // range whose corner was deleted (none is for most sheets); the shifts beyond the last line,
  // found on the first reference past it.
  struct Nearest {
    std::vector<std::uint32_t> left, right;
  };
  mutable std::once_flag nearest_once_[2], beyond_once_, uniform_once_;
  mutable std::unique_ptr<Nearest> nearest_[2];  // lines paired; lines paired outside moved blocks
  mutable std::pair<std::int64_t, std::int64_t> beyond_{0, 0};
  mutable std::optional<std::int64_t> uniform_;
};

// The pairing `old_to_new` read as a sort reads it, when some line moved (`moved` flags one per
// old line): the paired old lines, in their old order, at the places the paired lines hold on the
// new side, in their order. A sort reorders a table's contents without rewriting a reference; a
// cut and insert of lines rewrites them. Where nothing moved, empty.
std::vector<std::uint32_t> kept_in_place(std::span<const std::uint32_t> old_to_new, std::span<const std::uint8_t> moved);

// A block of cells cut and pasted: its old top-left corner and size, and its new top-left corner
// (zero-based).
// A block pasted over is read as cut and pasted: a reference that lies wholly inside it follows
// it, any other keeps its lines. A shift is cells inserted or deleted with those below (right of)
// them moved along their columns (rows) to the sheet's end: a reference within the shifted
// columns (rows) is carried along them as lines are (the part deleted is #REF!, a range with a
// corner in the moved part grows or shrinks with it); one reaching outside them keeps its lines.
// A block that moved along its columns (rows) to their end, apart from where it stood, may be
// either (cells cut and pasted below, or cells inserted above it): how the references read tells.
enum class CutKind : std::uint8_t { Pasted, Shifted, Either };
struct Cut {
  std::uint32_t src_row = 0, src_col = 0, rows = 0, cols = 0, dst_row = 0, dst_col = 0;
  CutKind kind = CutKind::Pasted;
};

// A sheet's cuts by the lines they hold, so that a reference finds the few that may carry it
// without walking them all (a sheet of thousands of blocks moved). Answers as walking the cuts in
// their order would: the first that fits.
class CutIndex {
 public:
  CutIndex() = default;
  explicit CutIndex(std::span<const Cut> cuts);
  // The first cut whose source holds rows [r_lo, r_hi] and columns [c_lo, c_hi].
  std::optional<std::size_t> holding(std::span<const Cut> cuts, std::uint32_t r_lo, std::uint32_t r_hi,
                                     std::uint32_t c_lo, std::uint32_t c_hi) const;
  // The first shift down its columns (`down`) or right along its rows whose strip holds the lines
  // [lo, hi] across it: of kind Shifted, or also Either when `with_either`.
  std::optional<std::size_t> first_shift(bool down, bool with_either, std::uint32_t lo, std::uint32_t hi) const;

 private:
  // Intervals [lo, end) sorted by lo; reach is the largest end up to each, so that a look-up
  // stops where no earlier interval reaches the lines asked.
  struct Span {
    std::uint32_t lo = 0;
    std::uint64_t end = 0, reach = 0;
    std::size_t first = 0, first_either = 0;  // the cut (or, for strips, the first of each kind)
  };
  static void close(std::vector<Span>& spans);
  template <class Visit>
  static void containing(const std::vector<Span>& spans, std::uint32_t lo, std::uint32_t hi, Visit visit);
  std::vector<Span> rows_;          // every cut's source rows
  std::vector<Span> down_, right_;  // shift strips: columns of those down, rows of those right
};

// How one sheet's lines went: both axes, the blocks cut and pasted (borrowed), and how its blocks
// that may be either were read (Pasted, Shifted, or Either while not decided); `index`, when
// given, finds the cuts a reference lies in.
struct SheetLines {
  const Axis* rows = nullptr;
  const Axis* cols = nullptr;
  std::span<const Cut> cuts;
  CutKind either_read_as = CutKind::Either;
  const CutIndex* index = nullptr;
};

// The lines of every sheet pair whose rows, columns or cells moved, by the old sheet's name;
// a sheet that is not here kept its cells where they were.
class SheetPairings {
 public:
  SheetPairings() = default;
  SheetPairings(const SheetPairings&) = delete;
  SheetPairings& operator=(const SheetPairings&) = delete;
  SheetPairings(SheetPairings&&) = default;
  SheetPairings& operator=(SheetPairings&&) = default;

  // The pairing of the sheet named `old_name` in OLD: where each old row and column went, the
  // new side's counts, and the blocks cut and pasted. A pairing that moved nothing is not kept.
  void add(std::string_view old_name, std::vector<std::uint32_t> rows, std::uint32_t new_rows,
           std::vector<std::uint32_t> cols, std::uint32_t new_cols, std::vector<Cut> cuts,
           std::vector<std::uint32_t> rows_kept = {}, std::vector<std::uint32_t> cols_kept = {},
           std::vector<std::uint32_t> rows_blocks = {}, std::vector<std::uint32_t> cols_blocks = {});
  // The lines of the old sheet named `old_name_lower` (lower-cased), none when they stayed.
  std::optional<SheetLines> find(std::string_view old_name_lower) const;
  bool empty() const { return entries_.empty(); }
  // Whether some sheet's lines moved and their reading is not decided.
  bool any_undecided() const;
  // Whether the old sheet `old_name_lower` has blocks that may be either, not decided yet.
  bool undecided_cuts(std::string_view old_name_lower) const;
  // Decides how every move of the old sheet named `old_name_lower` reads (nothing when it moved
  // none); or one move, numbered from 1, of its rows (`cols` false) or columns.
  void set_reading(std::string_view old_name_lower, Reading rows, Reading cols);
  void set_reading(std::string_view old_name_lower, bool cols, std::uint32_t move, Reading reading);
  // Reads that move `reading` for now, while the readings of `choices` are still weighed.
  void set_reading(std::string_view old_name_lower, bool cols, std::uint32_t move, Reading reading,
                   std::uint8_t choices);
  // Decides how its blocks that may be either read (Pasted or Shifted).
  void set_cuts_reading(std::string_view old_name_lower, CutKind read_as);
  // A sheet pair whose pairing was not found (the deadline passed first): a reference into it
  // cannot be judged, and is neither carried nor told changed.
  void mark_unjudged(std::string_view old_name);
  void mark_unjudged_all() { all_unjudged_ = true; }
  // Whether `text` reads a sheet marked unjudged.
  bool reads_unjudged(std::string_view text) const;
  bool any_unjudged() const { return all_unjudged_ || !unjudged_.empty(); }

 private:
  struct Entry {
    Entry(std::string key, std::vector<std::uint32_t> row_lines, std::uint32_t new_rows,
          std::vector<std::uint32_t> col_lines, std::uint32_t new_cols, std::vector<Cut> cut_list,
          std::vector<std::uint32_t> rows_kept, std::vector<std::uint32_t> cols_kept,
          std::vector<std::uint32_t> rows_blocks, std::vector<std::uint32_t> cols_blocks);
    std::string key;
    std::vector<std::uint32_t> row_lines, col_lines, row_kept, col_kept, row_blocks, col_blocks;
    std::vector<Cut> cuts;
    CutIndex index;
    Axis rows, cols;
    CutKind either_read_as = CutKind::Either;
  };
  std::deque<Entry> entries_;  // a deque: the axes borrow their entry's lists
  std::map<std::string, Entry*, std::less<>> by_key_;
  std::size_t undecided_ = 0;  // entries whose moved lines' or blocks' reading is not decided
  static bool undecided(const Entry& e);
  static bool cuts_undecided(const Entry& e);
  std::set<std::string, std::less<>> unjudged_;  // lower-cased old names
  bool all_unjudged_ = false;
};

// The sheet pair a formula stands in: its names on both sides, the workbooks' renames and the
// other sheets' pairings.
struct SheetNames {
  std::string_view old_name;
  std::string_view new_name;
  const SheetRenames* renames = nullptr;
  const SheetPairings* sheets = nullptr;
  // The old cells' relative forms are those of their texts carried through other sheets' pairings
  // (engine::carried_forms), not of their own texts: two texts may then share a form without
  // sharing their references, and the references read for a form are kept per text.
  bool forms_carried = false;
};

// What carrying a comparison's formulas reads: the pool of their texts and the sheet pair's names.
// `external`, when given, holds the old and new texts of the references into the sheet from
// outside it (other sheets' formulas, defined names, chart series): a pairing of the sheet that
// does not carry one to its new text adds an edit elsewhere, which its reading is weighed by.
struct Texts {
  const StringPool& pool;
  SheetNames names;
  std::span<const std::pair<std::string_view, std::string_view>> external = {};
};

// The lines a reference names (zero-based; kGone where it names none): first corner's column and
// row, second corner's.
struct Lines {
  std::uint32_t col1 = kGone, row1 = kGone, col2 = kGone, row2 = kGone;
  friend bool operator==(const Lines&, const Lines&) = default;
};

// Which parts a reference has, whether it is a range, and which parts are absolute (bits 1, 2, 4
// and 8: col1, row1, col2, row2).
struct Shape {
  bool col1 = false, row1 = false, col2 = false, row2 = false, range = false;
  std::uint8_t absolute = 0;
};

// One reference of a formula's relative form, as Carrier::same_moved weighs it: its shape, its
// sheet's lines (none: kept as written), whether it reads the formula's own sheet (its relative
// parts then moved with the cell), and its parts: a relative part of the own sheet as its distance
// from the formula's old cell, any other as the line written.
struct FormRef {
  Shape shape;
  std::optional<SheetLines> lines;
  bool own = false;
  bool absolute[4] = {false, false, false, false};  // col1, row1, col2, row2
  std::int64_t value[4] = {0, 0, 0, 0};

  // Whether part `k` (col1, row1, col2, row2) is written.
  bool has(int k) const {
    const bool parts[4] = {shape.col1, shape.row1, shape.col2 && shape.range, shape.row2 && shape.range};
    return parts[k];
  }
  // Whether part `k` moves with the formula's cell (a relative part of its own sheet).
  bool moves(int k) const { return own && !absolute[k]; }
  // The line part `k` reads for the formula in cell (row, col).
  std::int64_t at(int k, std::uint32_t row, std::uint32_t col) const {
    return value[k] + (moves(k) ? std::int64_t{k % 2 == 0 ? col : row} : 0);
  }
};

// Reused buffers of one thread, and the references of the relative forms one carrier weighed.
struct Scratch {
  std::string a, b, lowered, unquoted, first;
  std::uint64_t forms_of = 0;  // the carrier the forms were read for (Carrier's id)
  // A form read: its references [begin, end) in refs (begin == end + 1: compare the texts whole),
  // and whether they all read the own sheet through relative parts alone.
  struct Form {
    std::uint32_t begin = 0, end = 0;
    bool relative_only = false;
    std::string_view text;  // the text read (the pool's)
  };
  std::unordered_map<std::uint32_t, Form> forms;
  std::vector<FormRef> refs;
  std::vector<std::pair<bool, std::uint32_t>> moves;  // Carrier::moves_read's, for its caller
};

// Appends the names, lower-cased, of the sheets whose cells `text` reads through a prefix naming
// one sheet (not a 3-D span, not another workbook's sheet).
void append_named_sheets(std::string_view text, std::vector<std::string>& out);
// Whether `text` reads the sheet whose lower-cased name is `name_lower` through a prefix: naming
// it alone, or as an end of a 3-D span.
bool names_sheet(std::string_view text, std::string_view name_lower);

// Which reading undecided moves are tried under: `tried`; but move `move` of the axis `forced` is
// read `forced_as`, decided or not. Blocks that may be either are read as shifted when `shifted`
// (and undecided); those of the sheet whose rows axis is `cuts_of` as `forced_cuts` when that is
// not Either.
struct ReadingTrial {
  Reading tried = Reading::Followed;
  const Axis* forced = nullptr;
  std::uint32_t move = 0;
  Reading forced_as = Reading::Followed;
  bool shifted = false;
  const Axis* cuts_of = nullptr;
  CutKind forced_cuts = CutKind::Either;
};

// How a sheet pair's formulas were carried: its names, its two axes and its blocks cut and pasted.
class Carrier {
 public:
  Carrier(SheetNames names, Axis rows, Axis cols, std::span<const Cut> cuts = {});
  Carrier(const Carrier& other);
  Carrier& operator=(const Carrier&) = delete;

  // Whether `old_text`, its references carried, reads as `new_text`: the same text but for how
  // sheet names are quoted and their letter case. A formula of a cell is given its `place`, for
  // the re-basing of a sort; a name's or chart's reference stands nowhere.
  bool same(std::string_view old_text, std::string_view new_text, Scratch& scratch,
            const Place* place = nullptr) const;
  // Whether the old text carries to the new with move `move` of the rows (`cols` false) or columns
  // of the sheet named `sheet_lower` (the own sheet: its old name) read each way of kReadings, in
  // its order; every other move as decided (undecided ones as Followed). Weighs the reading of a
  // move.
  std::array<bool, kReadingCount> same_each_way(std::string_view old_text, std::string_view new_text,
                                                std::string_view sheet_lower, bool cols, std::uint32_t move,
                                                Scratch& scratch, const Place* place = nullptr) const;
  // The same answer for a formula whose old and new texts share the relative form `form`, standing
  // at `place`: a reference that lands alike under every reading is weighed without writing text.
  std::array<bool, kReadingCount> same_each_way_moved(std::string_view old_text, std::string_view new_text,
                                                      std::uint32_t form, const Place& place,
                                                      std::string_view sheet_lower, bool cols, std::uint32_t move,
                                                      Scratch& scratch) const;
  // Whether the old text carries to the new with the blocks of the sheet named `sheet_lower` that
  // may be either read as pasted, and as shifted; the rest as decided. Weighs how they were made.
  std::array<bool, 2> same_each_cut(std::string_view old_text, std::string_view new_text, std::string_view sheet_lower,
                                    Scratch& scratch, const Place* place = nullptr) const;
  // References compared by the cells they read alone, '$' aside: a chart's references read
  // absolute whatever they write (a program writes a title's E1 as $F$1:$F$1 once moved).
  void compare_cells_alone() { cells_alone_ = true; }
  // Whether `text` reads, through a prefix, a sheet that another's pairing, a rename or a removal
  // rewrites: one scan, no carry.
  bool reads_rewritten_sheet(std::string_view text, Scratch& scratch) const;
  // How every move of the own sheet reads, as decided (a copy of the sheet's pairing carries it).
  void set_reading(Reading rows, Reading cols) {
    rows_.set_reading(rows);
    cols_.set_reading(cols);
  }
  // The moves of the own sheet's rows (`cols` false) or columns, and of the sheet named
  // `sheet_lower`'s: the axis the carrier reads them by (none for a sheet whose lines stayed).
  const Axis* axis_of(std::string_view sheet_lower, bool cols) const;
  // Appends the moves (cols, move) that references of `text` into the sheet `sheet_lower` have a
  // corner in, and those of the formula's own cell at `place` when that sheet is its own: the
  // moves whose reading may change how the text carries. Each once, in the order met.
  // `form`, where given, is the text's relative form at `place`: its references are then read once
  // per form.
  void moves_read(std::string_view text, std::string_view sheet_lower, const Place* place,
                  std::vector<std::pair<bool, std::uint32_t>>& out, Scratch& scratch,
                  std::optional<std::uint32_t> form = std::nullopt) const;
  void set_cuts_reading(CutKind read_as) { cuts_read_as_ = read_as; }
  // The same answer for two formulas whose cell moved by (dr, dc), given whether their relative
  // forms are equal: then each reference is checked where it lands, without writing either text
  // (the cost of a scan), and only a formula that reads otherwise is compared whole.
  bool same_moved(std::string_view old_text, std::string_view new_text, bool same_form, std::int64_t dr,
                  std::int64_t dc, Scratch& scratch) const;
  // The same answer again, for formulas of relative form `form` standing in old cell (row, col)
  // before it moved by (dr, dc): the form's references are read once per carrier and thread.
  bool same_form_moved(std::string_view old_text, std::string_view new_text, std::uint32_t form, std::uint32_t row,
                       std::uint32_t col, std::int64_t dr, std::int64_t dc, Scratch& scratch) const;
  // How carried_text quotes a sheet's name: where the name needs it (as one spreadsheet writes
  // them), or also where it reads as a reference (as another does).
  enum class Quoting : std::uint8_t { Needed, ReferenceLike };
  // The old formula's text as carried (references at their new lines, renamed sheets under their
  // new names, quoted as `quoting` says, #REF! for a reference whose every line was deleted), for
  // telling how it differs from the new text; moves read as decided, undecided ones as
  // `undecided_as` (cut and inserted, unless told otherwise).
  std::string carried_text(std::string_view old_text, const Place* place = nullptr,
                           Quoting quoting = Quoting::Needed, Reading undecided_as = Reading::Followed) const;

 private:
  // Writes the comparable form of a side's text into out: on the old side a reference whose every
  // line is gone as the #REF! the spreadsheet writes for it. `row_opt` and `col_opt` choose which
  // of the axes' shifts beyond their last line is taken (0 or 1, Axis::beyond_shifts); `kept`,
  // whether lines of moved blocks are read where they stood (as after a sort).
  // `others_differ`, when given, is set where the readings the undecided are also tried under
  // would carry some reference elsewhere. With a `target`, writing may stop once what is written
  // can no longer be it (out then differs from it).
  void write_form(std::string_view text, bool old_side, int row_opt, int col_opt, const ReadingTrial& trial,
                  const Place* place, bool& beyond_used, std::string& out, Scratch& scratch,
                  bool* others_differ = nullptr, const std::string* target = nullptr) const;
  // Whether some sheet's moved lines, this one's or another's, are read either way.
  bool any_undecided() const;
  // Whether the old text's form, written for `trial` (with the readings past a sheet's end tried),
  // is the new text's form already in scratch.b.
  bool same_form_written(std::string_view old_text, const ReadingTrial& trial, const Place* place, Scratch& scratch,
                         bool* others_differ = nullptr) const;
  // This pair's own lines: its axes and blocks as it reads them.
  SheetLines own_lines() const;
  // The lines of the old sheet named `old_name_lower`: this pair's own, another pair's, or none
  // (a sheet whose cells stayed, or no sheet of the workbook).
  std::optional<SheetLines> lines_of(std::string_view old_name_lower) const;
  // The name a reference's prefix writes on the old side, lower-cased, under its new name when the
  // sheet was renamed (into `out`).
  void carried_name(std::string_view name, std::string& out) const;
  // The references of the relative form `form` of `old_text`, standing in old cell (row, col), read
  // once per carrier and thread into scratch.refs (kept there while it holds the form).
  const Scratch::Form& form_read(std::string_view old_text, std::uint32_t form, std::uint32_t row, std::uint32_t col,
                                 Scratch& scratch) const;
  // The references of `text`, read as same_moved reads them, with relative parts of the own sheet
  // as distances from (row, col); false when the text is to be compared whole.
  bool read_form(std::string_view text, std::uint32_t row, std::uint32_t col, std::vector<FormRef>& out,
                 Scratch& scratch) const;
  SheetNames names_;
  Axis rows_, cols_;
  std::span<const Cut> cuts_;
  CutIndex cut_index_;
  std::string old_own_, new_own_;  // the sheet's names lower-cased
  std::uint64_t id_;               // tells the form caches of Scratch apart
  bool cells_alone_ = false;
  CutKind cuts_read_as_ = CutKind::Either;  // the own sheet's blocks that may be either
};

}  // namespace quorvane::formula_carry
