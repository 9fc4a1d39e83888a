// A sheet under edit that remembers, for each cell, where in OLD it stood (or that it was typed
// since), and states the truth of the edits made to it: the line maps from the line edits, the
// moved rectangles from the cells displaced against those maps (maximal rectangles of one
// displacement, none that its cell edits would beat), the changed cells as settle_truth finds
// them. Edits act as a spreadsheet's do: references follow the cells they name, cells pushed past
// the last line grow the sheet.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/string_pool.hpp"
#include "core/src/workbook.hpp"

#include "core/tests/support/table_pairs.hpp"

namespace quorvane::testing {

struct Place {
  std::uint32_t row = 0, col = 0;
};

struct EditedSheetState;

// A sheet under edit. Positions are zero-based and current: each edit sees the sheet as the edits
// before it left it. The truth is the fewest operations among the ways of telling the edits made:
// a line inserted or deleted may also be told as its cells inserted or deleted with the rest
// shifting across the sheet, cells shifted as whole lines where that leaves the same sheet, and a
// line of typed cells the sheet grew by as an added line.
class EditedSheet {
 public:
  explicit EditedSheet(StringPool& pool);
  ~EditedSheet();
  EditedSheet(const EditedSheet&) = delete;
  EditedSheet& operator=(const EditedSheet&) = delete;

  // Cells set before freeze() make OLD; set after it, they are typed over what stands there (an
  // old cell keeps its place in the truth, an edited one).
  void text(std::uint32_t row, std::uint32_t col, std::string_view s);
  void number(std::uint32_t row, std::uint32_t col, double x);
  // The product of the cells now at `a` and `b`. It follows them wherever they move and reads
  // #REF! for one deleted or pasted over, as a spreadsheet's references do.
  void product(std::uint32_t row, std::uint32_t col, Place a, Place b);
  // OLD is the sheet as filled so far, its extent ending at its last filled row and column.
  void freeze();

  // Whole lines; a move's `to` counts the lines without the block.
  void insert_rows(std::uint32_t at, std::uint32_t count);
  void delete_rows(std::uint32_t at, std::uint32_t count);
  void move_rows(std::uint32_t from, std::uint32_t count, std::uint32_t to);
  void insert_columns(std::uint32_t at, std::uint32_t count);
  void delete_columns(std::uint32_t at, std::uint32_t count);
  void move_columns(std::uint32_t from, std::uint32_t count, std::uint32_t to);
  // Cells inserted (empty) or deleted in part of the sheet; the cells after them in those columns
  // (down, up) or rows (right, left) shift to the sheet's end. Filled cells pushed past the last
  // line grow the sheet.
  void insert_cells_down(std::uint32_t row, std::uint32_t col, std::uint32_t cols, std::uint32_t count);
  void delete_cells_up(std::uint32_t row, std::uint32_t col, std::uint32_t cols, std::uint32_t count);
  void insert_cells_right(std::uint32_t row, std::uint32_t rows, std::uint32_t col, std::uint32_t count);
  void delete_cells_left(std::uint32_t row, std::uint32_t rows, std::uint32_t col, std::uint32_t count);
  // The area's cells land at `to`, replacing what stood there; the area is left empty.
  void cut_paste(Place from, std::uint32_t rows, std::uint32_t cols, Place to);

  std::uint32_t rows() const;
  std::uint32_t cols() const;
  bool filled(std::uint32_t row, std::uint32_t col) const;
  // The cell's value; nullopt for an empty cell or a formula.
  std::optional<Cell> value(std::uint32_t row, std::uint32_t col) const;
  // Whether the line is one of OLD's (not inserted, not grown).
  bool original_row(std::uint32_t row) const;
  bool original_col(std::uint32_t col) const;

  // OLD, NEW (its extent ending at its last filled line) and the truth of the edits made.
  TablePair finish(std::string steps);

 private:
  // An edit made after freeze(), kept to be made again on OLD for another way of telling the
  // edits: `other_way` tells a line edit as its cells shifting, a shift as whole lines.
  using Edit = std::function<void(EditedSheetState& s, bool other_way)>;
  void run(Edit edit, bool either_way);

  StringPool& pool_;
  std::unique_ptr<EditedSheetState> now_, old_;
  std::vector<Edit> edits_;
  std::vector<char> either_way_;  // by edit: may be told the other way
};

}  // namespace quorvane::testing
