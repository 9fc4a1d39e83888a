/*
 * Writes a UiPayload as one pretty JSON object with the members "report", "sheets" (with "old" and
 * "new"), "alignments" and, only when there are any, "interest_rects". PayloadWriter builds the
 * document on the emitter it gets from PrettyDocument. The nested report is written by
 * json_pretty::write_report straight to the writer, so the document is drained just before that
 * call. Long lists of cells, alignment entries and rectangles call drain_if_full after each item.
 * The first error from a drain or from the report writer is returned at once, and the document
 * stops wherever it stands.
 */
#include "ui_payload/src/payload.hpp"

#include "core/src/output/byte_buffer.hpp"
#include "core/src/output/json_emitter.hpp"
#include "core/src/output/json_pretty.hpp"

namespace quorvane::ui_payload {

// Gives the JSON text of an alignment kind. A value that matches no enumerator falls out of the
// switch and is written as "match".
std::string_view alignment_kind_name(AlignmentKind kind) {
  switch (kind) {
    case AlignmentKind::Match: return "match";
    case AlignmentKind::Insert: return "insert";
    case AlignmentKind::Delete: return "delete";
    case AlignmentKind::MoveSrc: return "move_src";
    case AlignmentKind::MoveDst: return "move_dst";
  }
  return "match";
}

// Gives the JSON text of an interest kind. A value outside the enumerators falls through to
// "cell".
std::string_view interest_kind_name(InterestKind kind) {
  switch (kind) {
    case InterestKind::RowAdded: return "row_added";
    case InterestKind::RowRemoved: return "row_removed";
    case InterestKind::RowReplaced: return "row_replaced";
    case InterestKind::RowCluster: return "row_cluster";
    case InterestKind::ColAdded: return "col_added";
    case InterestKind::ColRemoved: return "col_removed";
    case InterestKind::RectReplaced: return "rect_replaced";
    case InterestKind::Cell: return "cell";
    case InterestKind::MoveSrc: return "move_src";
    case InterestKind::MoveDst: return "move_dst";
  }
  return "cell";
}

// Gives the JSON text of an interest side. A value outside the enumerators falls through to
// "both".
std::string_view interest_side_name(InterestSide side) {
  switch (side) {
    case InterestSide::Old: return "old";
    case InterestSide::New: return "new";
    case InterestSide::Both: return "both";
  }
  return "both";
}

namespace {

using output::BufferedWriter;
using output::ByteBuffer;
using output::OutputError;
using Result = std::expected<void, OutputError>;

// The same indent goes to the document and to write_report, so the nested report lines up with the
// text around it.
constexpr std::string_view kIndent = "  ";

// The nested report writes itself to the writer; the rest goes through the document's buffer.
class PayloadWriter : output::json_emitter::PrettyDocument {
 public:
  // base_ keeps the depth so the nested report can be written one level deeper, at base_ + 1.
  PayloadWriter(BufferedWriter& out, unsigned base_depth)
      : PrettyDocument(out, kIndent, base_depth), base_(base_depth) {}

  Result write(const UiPayload& p) {
    e_.begin_object();
    e_.key("report");
    // The emitter's text so far, up to the "report" key, must reach the writer before the report's
    // own bytes. Without this drain the report would land ahead of its key.
    if (auto r = drain(); !r) return r;
    // The report sits inside the payload object, so its depth is one more than the payload's own.
    if (auto r = output::json_pretty::write_report(out(), p.report, kIndent, base_ + 1); !r) return r;
    e_.key("sheets");
    e_.begin_object();
    e_.key("old");
    if (auto r = workbook(p.sheets.old); !r) return r;
    e_.key("new");
    if (auto r = workbook(p.sheets.new_); !r) return r;
    e_.end_object();
    e_.key("alignments");
    e_.begin_array();
    for (const SheetAlignment& a : p.alignments) {
      e_.element();
      if (auto r = alignment(a); !r) return r;
    }
    e_.end_array();
    // The key is left out entirely when the list is empty. It is not written as an empty array.
    if (!p.interest_rects.empty()) {
      e_.key("interest_rects");
      e_.begin_array();
      for (const SheetInterestRects& s : p.interest_rects) {
        e_.element();
        if (auto r = interest_rects(s); !r) return r;
      }
      e_.end_array();
    }
    e_.end_object();
    // The closing braces are still in the emitter's buffer, and this last drain hands them to the
    // writer.
    return drain();
  }

 private:
  Result workbook(const WorkbookSnapshot& w) {
    e_.begin_object();
    e_.key("sheets");
    e_.begin_array();
    for (const SheetSnapshot& s : w.sheets) {
      e_.element();
      if (auto r = sheet(s); !r) return r;
    }
    e_.end_array();
    e_.end_object();
    return {};
  }

  // Null value and formula members are written as JSON null. The note member is left out when it
  // is absent. The check after each cell keeps a large preview from piling up in the buffer.
  Result sheet(const SheetSnapshot& s) {
    e_.begin_object();
    text_member("name", s.name);
    u64_member("nrows", s.nrows);
    u64_member("ncols", s.ncols);
    e_.key("cells");
    e_.begin_array();
    for (const PreviewCell& c : s.cells) {
      e_.element();
      e_.begin_object();
      u64_member("row", c.row);
      u64_member("col", c.col);
      nullable_text_member("value", c.value);
      nullable_text_member("formula", c.formula);
      e_.end_object();
      if (auto r = drain_if_full(); !r) return r;
    }
    e_.end_array();
    bool_member("truncated", s.truncated);
    u64_member("included_cells", s.included_cells);
    u64_member("total_non_empty_cells", s.total_non_empty_cells);
    if (s.note) text_member("note", *s.note);
    e_.end_object();
    return {};
  }

  // The moves array is written without a check after each move. There is only one drain check,
  // made after the whole sheet's object.
  Result alignment(const SheetAlignment& a) {
    e_.begin_object();
    text_member("sheet", a.sheet);
    e_.key("rows");
    if (auto r = entries(a.rows); !r) return r;
    e_.key("cols");
    if (auto r = entries(a.cols); !r) return r;
    e_.key("moves");
    e_.begin_array();
    for (const AlignmentMove& m : a.moves) {
      e_.element();
      e_.begin_object();
      text_member("id", m.id);
      text_member("axis", m.axis);
      u64_member("src_start", m.src_start);
      u64_member("dst_start", m.dst_start);
      u64_member("count", m.count);
      e_.end_object();
    }
    e_.end_array();
    bool_member("skipped", a.skipped);
    if (a.skip_reason) text_member("skip_reason", *a.skip_reason);
    e_.end_object();
    return drain_if_full();
  }

  Result entries(const std::vector<AlignmentEntry>& list) {
    e_.begin_array();
    for (const AlignmentEntry& x : list) {
      e_.element();
      e_.begin_object();
      nullable_u64_member("old", x.old);
      nullable_u64_member("new", x.new_);
      text_member("kind", alignment_kind_name(x.kind));
      if (x.move_id) text_member("move_id", *x.move_id);
      e_.end_object();
      if (auto r = drain_if_full(); !r) return r;
    }
    e_.end_array();
    return {};
  }

  // These rectangle keys are camelCase (rowStart, moveId), while the other records use snake_case.
  Result interest_rects(const SheetInterestRects& s) {
    e_.begin_object();
    text_member("sheet", s.sheet);
    e_.key("rects");
    e_.begin_array();
    for (const InterestRect& x : s.rects) {
      e_.element();
      e_.begin_object();
      text_member("id", x.id);
      text_member("kind", interest_kind_name(x.kind));
      text_member("side", interest_side_name(x.side));
      u64_member("rowStart", x.row_start);
      u64_member("rowEnd", x.row_end);
      u64_member("colStart", x.col_start);
      u64_member("colEnd", x.col_end);
      if (x.move_id) text_member("moveId", *x.move_id);
      e_.end_object();
      if (auto r = drain_if_full(); !r) return r;
    }
    e_.end_array();
    e_.end_object();
    return {};
  }

  unsigned base_;
  // Bases are built before members, so e() already refers to a built document when this reference
  // is bound.
  output::json_emitter::PrettyEmitter& e_ = e();
};

}  // namespace

// A fresh writer is used for each call. The payload is only read.
Result write_payload(BufferedWriter& out, const UiPayload& payload, unsigned base_depth) {
  return PayloadWriter(out, base_depth).write(payload);
}

}  // namespace quorvane::ui_payload
