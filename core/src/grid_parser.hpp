// The byte scanners of worksheet parts and the shared strings part, and the building of a
// sheet's Grid from the cells they find. Single forward passes over untrusted bytes: no
// document tree, no per-cell allocation beyond interning and the grid's own storage, every
// error a GridParseError positioned by byte line and column. Cell texts (shared and inline
// strings, text results) are their XML character data (references resolved, CDATA markers
// dropped, line ends as line feeds, phonetic runs left out) with the package's escaped
// characters ("_x000D_") decoded. Cells and rows must lie in the 1048576 x 16384 worksheet grid.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/addressing.hpp"
#include "core/src/package_errors.hpp"
#include "core/src/string_pool.hpp"
#include "core/src/workbook.hpp"

namespace quorvane::grid_parser {

// ---- Cell values, addresses and grid building ----

enum class CellType : std::uint8_t { SharedString, Bool, Error, Str, InlineStr, Number };

struct PendingCell {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  std::optional<StringId> formula;
  std::optional<CellValue> value;
  bool is_empty() const { return !formula && !value; }
};

// The size of the range a dimension names (not the position of its end).
struct Dimension {
  std::uint32_t rows = 0;
  std::uint32_t cols = 0;
  friend bool operator==(const Dimension&, const Dimension&) = default;
};

// The largest zero-based row and column holding a cell.
struct UsedBox {
  std::uint32_t max_row = 0;
  std::uint32_t max_col = 0;
};

// "A1" style, letters case-insensitive, 32-bit; zero-based (row, col) or none.
std::optional<CellAddress> parse_a1(std::string_view text);
std::optional<Dimension> parse_dimension(std::string_view text);

// Decodes the raw text of a `v` element by the cell's type. A text result (str, inlineStr) is
// its text untrimmed, white space only and empty alike; a value of any other type with nothing
// but white space is no value. Fails with SharedStringOutOfBounds, or with XmlError carrying the
// message that the scanner then positions.
std::expected<std::optional<CellValue>, GridParseError> parse_cell_value(std::string_view text, CellType type,
                                                                         std::span<const StringId> shared_strings,
                                                                         StringPool& pool);
// The same, decoding texts in the caller's buffer so that a scan allocates nothing per cell.
std::expected<std::optional<CellValue>, GridParseError> parse_cell_value(std::string_view text, CellType type,
                                                                         std::span<const StringId> shared_strings,
                                                                         StringPool& pool, std::string& scratch);

// Dense only when at least 40 % of the extent (or of a used box that covers at least 1/20 of
// it) is filled, and the extent is addressable by 32-bit slot indices.
bool should_use_dense(std::uint32_t rows, std::uint32_t cols, std::uint64_t filled, std::optional<UsedBox> used);

// A grid of extent rows x cols holding the non-empty cells of the list (a later cell at the same
// address replaces an earlier one).
Grid build_grid(std::uint32_t rows, std::uint32_t cols, std::span<const PendingCell> cells,
                std::optional<UsedBox> used);

// The grid at a new extent with a fresh storage choice. When the kind of storage does not change
// no cell is copied: sparse storage takes the new extent, dense storage with the same column
// count gains empty rows at its end.
Grid regrid(Grid grid, std::uint32_t rows, std::uint32_t cols, std::optional<UsedBox> used);

// Collects the cells of one sheet, in document order, into its grid. The finished extent is, per
// axis, the larger of the dimension's size and the largest cell address plus one (0 x 0 when no
// cell came). Cells are buffered until they justify dense storage; empty cells extend the
// extent, and once the grid is built an empty cell clears its slot.
class SheetGridBuilder {
 public:
  void set_dimension(std::optional<Dimension> dimension);
  void add_cell(const PendingCell& cell);
  // add_cell for a cell already packed.
  void add_cell(std::uint32_t row, std::uint32_t col, const Cell& cell);
  Grid finish() &&;

 private:
  void build_if_dense();
  void grow_to(std::uint32_t rows, std::uint32_t cols);
  void store(std::uint32_t row, std::uint32_t col, const Cell& cell);
  std::uint32_t wanted_rows() const;
  std::uint32_t wanted_cols() const;
  std::optional<UsedBox> used() const;

  // Buffered cells in document order, packed (24 bytes each), until the grid is built.
  struct BufferedCell {
    std::uint32_t row;
    std::uint32_t col;
    Cell cell;
  };
  std::vector<BufferedCell> pending_;
  // The storage choice counts only buffered cells that will surely be stored: non-empty ones at
  // addresses beyond every address counted before (so all of a sheet in document order, and no
  // repeat of one address), lest empty or repeated cells buy a dense extent.
  std::uint64_t distinct_pending_ = 0;
  std::uint64_t last_counted_key_ = 0;
  std::optional<Dimension> dimension_;
  bool seen_cell_ = false;
  std::uint32_t max_row_ = 0;
  std::uint32_t max_col_ = 0;
  bool built_ = false;
  // While building, a dense storage may have a wider stride and more rows than the extent, so
  // that growth is amortised; finish() trims it to the extent.
  GridStorage storage_;
  std::uint32_t nrows_ = 0;
  std::uint32_t ncols_ = 0;
  std::uint32_t inserts_since_check_ = 0;
};

// ---- Scanners ----

struct ParsedSheet {
  Grid grid;
  std::vector<std::string> drawing_rel_ids;
};

// Reads one worksheet part into its grid and, when asked, the r:id of its drawing elements.
// Elements are recognised by local name, whatever their prefix. A cell or row without `r` takes
// the place that follows the previous one in its row or sheet. `sheet_name` is the sheet's own
// name, which formulas' relative forms need (relative_formula::write_relative_form). A part that
// ends before its root element closes, or holds no element, fails at its end: a part cut at a row
// boundary is not a smaller sheet. Blanks, comments and instructions may follow the root.
std::expected<ParsedSheet, GridParseError> parse_sheet_xml(std::string_view bytes,
                                                           std::span<const StringId> shared_strings, StringPool& pool,
                                                           bool want_drawings, std::string_view sheet_name = {});

// Reads the shared strings part: one StringId per string item, in document order. It must end as
// a worksheet part must: a cut table is an error of its own part, not an index out of bounds later.
std::expected<std::vector<StringId>, GridParseError> parse_shared_strings(std::string_view bytes, StringPool& pool);

// The positioned error at a byte offset (beyond the end counts as the end).
GridParseError xml_error_at(std::string_view bytes, std::size_t position, std::string message);

// The raw value of the first attribute called `name` in the tag bytes [from, to), or none.
std::optional<std::string_view> find_attribute(std::string_view bytes, std::size_t from, std::size_t to,
                                               std::string_view name);

}  // namespace quorvane::grid_parser
