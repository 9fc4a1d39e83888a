// The records a user interface gets for one comparison of two workbooks, and their JSON document:
// the report unchanged, capped previews of the changed sheets of each side, a row and column
// alignment per sheet, and rectangles to highlight. A payload owns every text it holds; nothing
// refers back to the workbooks or the string pool. The JSON form is written while it is
// produced, so a payload is never held twice in memory.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/diff.hpp"
#include "core/src/output/buffered_writer.hpp"

namespace quorvane::ui_payload {

struct PreviewCell {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  std::optional<std::string> value;    // null when the cell has no value
  std::optional<std::string> formula;  // with its leading "="; null when there is none
  friend bool operator==(const PreviewCell&, const PreviewCell&) = default;
};

struct SheetSnapshot {
  std::string name;
  std::uint32_t nrows = 0;  // the sheet's extent, not the preview's
  std::uint32_t ncols = 0;
  std::vector<PreviewCell> cells;
  bool truncated = false;  // fewer cells previewed than the sheet stores
  std::uint32_t included_cells = 0;
  std::uint32_t total_non_empty_cells = 0;
  std::optional<std::string> note;  // why the preview is limited; omitted when absent
  friend bool operator==(const SheetSnapshot&, const SheetSnapshot&) = default;
};

struct WorkbookSnapshot {
  std::vector<SheetSnapshot> sheets;  // in workbook order
  friend bool operator==(const WorkbookSnapshot&, const WorkbookSnapshot&) = default;
};

struct PayloadSheets {
  WorkbookSnapshot old;
  WorkbookSnapshot new_;  // serialised as "new"
  friend bool operator==(const PayloadSheets&, const PayloadSheets&) = default;
};

enum class AlignmentKind : std::uint8_t { Match, Insert, Delete, MoveSrc, MoveDst };
std::string_view alignment_kind_name(AlignmentKind kind);

// A match has both indices, an insert and a move destination only `new_`, a delete and a move
// source only `old`.
struct AlignmentEntry {
  std::optional<std::uint32_t> old;
  std::optional<std::uint32_t> new_;  // serialised as "new"
  AlignmentKind kind = AlignmentKind::Match;
  std::optional<std::string> move_id;  // omitted when absent
  friend bool operator==(const AlignmentEntry&, const AlignmentEntry&) = default;
};

struct AlignmentMove {
  std::string id;
  std::string axis;  // "row" or "col"
  std::uint32_t src_start = 0;
  std::uint32_t dst_start = 0;
  std::uint32_t count = 0;
  friend bool operator==(const AlignmentMove&, const AlignmentMove&) = default;
};

struct SheetAlignment {
  std::string sheet;
  std::vector<AlignmentEntry> rows;  // empty when skipped
  std::vector<AlignmentEntry> cols;  // empty when skipped
  std::vector<AlignmentMove> moves;  // kept when skipped
  bool skipped = false;
  std::optional<std::string> skip_reason;  // present exactly when skipped
  friend bool operator==(const SheetAlignment&, const SheetAlignment&) = default;
};

enum class InterestKind : std::uint8_t {
  RowAdded,
  RowRemoved,
  RowReplaced,
  RowCluster,
  ColAdded,
  ColRemoved,
  RectReplaced,
  Cell,
  MoveSrc,
  MoveDst,
};
std::string_view interest_kind_name(InterestKind kind);

// Which snapshot the bounds refer to.
enum class InterestSide : std::uint8_t { Old, New, Both };
std::string_view interest_side_name(InterestSide side);

struct InterestRect {
  std::string id;  // "ir-" and the rectangle's number within its sheet, from 1
  InterestKind kind = InterestKind::Cell;
  InterestSide side = InterestSide::Both;
  std::uint32_t row_start = 0;  // all four inclusive
  std::uint32_t row_end = 0;
  std::uint32_t col_start = 0;
  std::uint32_t col_end = 0;
  std::optional<std::string> move_id;  // moves only; omitted when absent
  friend bool operator==(const InterestRect&, const InterestRect&) = default;
};

struct SheetInterestRects {
  std::string sheet;
  std::vector<InterestRect> rects;  // in the order they were added
  friend bool operator==(const SheetInterestRects&, const SheetInterestRects&) = default;
};

struct UiPayload {
  DiffReport report;
  PayloadSheets sheets;
  std::vector<SheetAlignment> alignments;          // one per sheet name, by name bytes
  std::vector<SheetInterestRects> interest_rects;  // omitted from the JSON form when empty
};

// The pretty JSON document of `payload` (two-space indent, no final line feed). `base_depth` is
// the number of containers open around it when it is nested in another document. The first
// write error stops the document where it stands and is returned.
std::expected<void, output::OutputError> write_payload(output::BufferedWriter& out, const UiPayload& payload,
                                                       unsigned base_depth = 0);

}  // namespace quorvane::ui_payload
