/*
 * Checks that write_payload renders a UiPayload as JSON indented by two spaces, written through a
 * BufferedWriter into an in-memory output. serialize drives the writer and its flush.
 * small_payload builds one fixture that fills every section, with optional fields both present and
 * absent. The tests compare exact text, escaping, nesting at a base depth, and how writing stops
 * once the output fails.
 */
#include "ui_payload/src/payload.hpp"

#include <gtest/gtest.h>
#include <string>

#include "core/tests/support/memory_output.hpp"

namespace quorvane::ui_payload {
namespace {

using output::BufferedWriter;
using testing::MemoryOutput;

// Returns only what reached the output; the writer buffers, so without the flush the tail of the
// document would be missing. A failed write or flush counts as a test failure, but the partial
// text is still returned.
std::string serialize(const UiPayload& payload, unsigned base_depth = 0) {
  MemoryOutput out;
  BufferedWriter writer(out);
  EXPECT_TRUE(write_payload(writer, payload, base_depth).has_value());
  EXPECT_TRUE(writer.flush().has_value());
  return out.data;
}

// Empty optionals print in two ways, which the expected text shows side by side: cell value, cell
// formula and alignment positions print as null, while note, move_id, skip_reason and moveId are
// left out of their objects.
UiPayload small_payload() {
  UiPayload p;
  p.report.strings = {"", "S"};
  // Sheet 1 indexes report.strings, here "S"; the empty third field does not appear in the output.
  p.report.ops.push_back(DiffOp::RowAdded{1, 1, std::nullopt});
  SheetSnapshot old_sheet;
  old_sheet.name = "S";
  old_sheet.nrows = 1;
  old_sheet.ncols = 2;
  // An empty-string value and an absent value differ: the first prints as "", the second as null.
  old_sheet.cells = {{0, 0, "", std::nullopt}, {0, 1, std::nullopt, "=A1"}};
  old_sheet.included_cells = 2;
  old_sheet.total_non_empty_cells = 2;
  SheetSnapshot new_sheet;
  new_sheet.name = "S";
  new_sheet.nrows = 2;
  new_sheet.ncols = 2;
  new_sheet.cells = {{1, 0, "1", std::nullopt}};
  new_sheet.truncated = true;
  new_sheet.included_cells = 1;
  new_sheet.total_non_empty_cells = 3;
  new_sheet.note = "Preview limited: showing 1 of 3 non-empty cells.";
  p.sheets.old.sheets = {old_sheet};
  p.sheets.new_.sheets = {new_sheet};
  SheetAlignment shown;
  shown.sheet = "S";
  shown.rows = {{0, 0, AlignmentKind::Match, std::nullopt}, {std::nullopt, 1, AlignmentKind::Insert, std::nullopt}};
  shown.cols = {{0, std::nullopt, AlignmentKind::MoveSrc, "c:0+1->1"}, {0, 1, AlignmentKind::Match, std::nullopt}};
  SheetAlignment skipped;
  skipped.sheet = "T";
  skipped.moves = {{"r:0+2->5", "row", 0, 5, 2}};
  skipped.skipped = true;
  skipped.skip_reason = "Preview disabled: alignment inconsistent.";
  p.alignments = {shown, skipped};
  // Interest rectangles are grouped under a sheet name and use camelCase keys, unlike the
  // snake_case keys elsewhere.
  p.interest_rects = {{"S",
                       {{"ir-1", InterestKind::RowAdded, InterestSide::New, 0, 1, 0, 1, std::nullopt},
                        {"ir-2", InterestKind::MoveDst, InterestSide::New, 1, 1, 0, 1, "r:0+2->5"}}}};
  return p;
}

// The fixture sets neither version nor complete, so "1" and true come from UiPayload's own
// defaults.
TEST(PayloadJson, WholeDocument) {
  EXPECT_EQ(serialize(small_payload()), R"({
  "report": {
    "version": "1",
    "strings": [
      "",
      "S"
    ],
    "ops": [
      {
        "kind": "RowAdded",
        "sheet": 1,
        "row_idx": 1
      }
    ],
    "complete": true
  },
  "sheets": {
    "old": {
      "sheets": [
        {
          "name": "S",
          "nrows": 1,
          "ncols": 2,
          "cells": [
            {
              "row": 0,
              "col": 0,
              "value": "",
              "formula": null
            },
            {
              "row": 0,
              "col": 1,
              "value": null,
              "formula": "=A1"
            }
          ],
          "truncated": false,
          "included_cells": 2,
          "total_non_empty_cells": 2
        }
      ]
    },
    "new": {
      "sheets": [
        {
          "name": "S",
          "nrows": 2,
          "ncols": 2,
          "cells": [
            {
              "row": 1,
              "col": 0,
              "value": "1",
              "formula": null
            }
          ],
          "truncated": true,
          "included_cells": 1,
          "total_non_empty_cells": 3,
          "note": "Preview limited: showing 1 of 3 non-empty cells."
        }
      ]
    }
  },
  "alignments": [
    {
      "sheet": "S",
      "rows": [
        {
          "old": 0,
          "new": 0,
          "kind": "match"
        },
        {
          "old": null,
          "new": 1,
          "kind": "insert"
        }
      ],
      "cols": [
        {
          "old": 0,
          "new": null,
          "kind": "move_src",
          "move_id": "c:0+1->1"
        },
        {
          "old": 0,
          "new": 1,
          "kind": "match"
        }
      ],
      "moves": [],
      "skipped": false
    },
    {
      "sheet": "T",
      "rows": [],
      "cols": [],
      "moves": [
        {
          "id": "r:0+2->5",
          "axis": "row",
          "src_start": 0,
          "dst_start": 5,
          "count": 2
        }
      ],
      "skipped": true,
      "skip_reason": "Preview disabled: alignment inconsistent."
    }
  ],
  "interest_rects": [
    {
      "sheet": "S",
      "rects": [
        {
          "id": "ir-1",
          "kind": "row_added",
          "side": "new",
          "rowStart": 0,
          "rowEnd": 1,
          "colStart": 0,
          "colEnd": 1
        },
        {
          "id": "ir-2",
          "kind": "move_dst",
          "side": "new",
          "rowStart": 1,
          "rowEnd": 1,
          "colStart": 0,
          "colEnd": 1,
          "moveId": "r:0+2->5"
        }
      ]
    }
  ]
})");
}

// With no rectangles the interest_rects key is dropped, while empty alignments and empty sheet
// lists still print as [].
TEST(PayloadJson, ReportOnlyPayloadHasEmptyListsAndNoRectangles) {
  UiPayload p;
  p.report.strings = {""};
  EXPECT_EQ(serialize(p), R"({
  "report": {
    "version": "1",
    "strings": [
      ""
    ],
    "ops": [],
    "complete": true
  },
  "sheets": {
    "old": {
      "sheets": []
    },
    "new": {
      "sheets": []
    }
  },
  "alignments": []
})");
}

TEST(PayloadJson, TextsEscapeOnlyQuoteBackslashAndControlCharacters) {
  UiPayload p;
  SheetAlignment a;
  a.sheet = "q\"b\\t\tn\n\x01\x1f\x7f\xc3\xa9";
  p.alignments = {a};
  const std::string json = serialize(p);
  // The tail is an ordinary literal because hex escapes are not read inside a raw string.
  EXPECT_NE(json.find(R"("sheet": "q\"b\\t\tn\n\u0001\u001f)"
                      "\x7f\xc3\xa9\""),
            std::string::npos)
      << json;
}

TEST(PayloadJson, NestsAtAnyDepth) {
  // Nested one level down, every line but the first carries one more indent unit.
  const std::string top = serialize(small_payload());
  const std::string nested = serialize(small_payload(), 1);
  std::string expected;
  for (char c : top) {
    expected.push_back(c);
    // Every newline, including the one before the closing brace, gains one two-space unit.
    if (c == '\n') expected += "  ";
  }
  EXPECT_EQ(nested, expected);
}

TEST(PayloadJson, StopsAtTheFirstWriteError) {
  UiPayload p = small_payload();
  // Enough cells to pass the writer's buffer several times over.
  for (std::uint32_t i = 0; i < 2000; ++i) p.sheets.old.sheets[0].cells.push_back({i, 0, "x", std::nullopt});
  MemoryOutput out;
  // The first call to the output succeeds and the second fails, so one buffer's worth is written
  // before the error.
  out.fail_from_call = 2;
  BufferedWriter writer(out);
  const auto r = write_payload(writer, p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, output::OutputError::Kind::Io);
  EXPECT_EQ(r.error().display(), "Broken pipe");
  EXPECT_EQ(out.calls, 2u);  // nothing more was tried after the failure
  // What was written stays: the start of the document.
  EXPECT_FALSE(out.data.empty());
  // Matching a successful run shows that the failed run wrote an unaltered prefix.
  EXPECT_TRUE(serialize(p).starts_with(out.data));
}

}  // namespace
}  // namespace quorvane::ui_payload
