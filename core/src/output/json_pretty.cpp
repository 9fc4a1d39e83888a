/*
 * Writes a DiffReport as one pretty JSON document through a BufferedWriter, and exposes single
 * operations and cell values as pretty fragments. The report's own members are laid out by hand in
 * one scratch buffer. Each operation goes to layout::op through a PrettyEmitter that starts at the
 * right depth.
 */
#include "core/src/output/json_pretty.hpp"

#include "core/src/output/json_write.hpp"
#include "core/src/output/op_layout.hpp"

namespace quorvane::output::json_pretty {

void write_op(ByteBuffer& buf, const DiffOp& op, std::string_view indent, unsigned depth) {
  // The caller's depth becomes the emitter's base, so each line it writes is indented as if that
  // many containers were already open.
  json_emitter::PrettyEmitter e(buf, indent, depth);
  layout::op(e, op);
}

void write_cell_value(ByteBuffer& buf, const std::optional<CellValue>& value, std::string_view indent, unsigned depth) {
  json_emitter::PrettyEmitter e(buf, indent, depth);
  layout::optional_cell_value(e, value);
}

namespace {

// Builds the document piece by piece in one reused scratch buffer (at most one operation or one
// text at a time) and hands each piece to the writer, so the document is never held whole.
class ReportWriter {
 public:
  ReportWriter(BufferedWriter& out, std::string_view indent, unsigned base_depth)
      : out_(out), indent_(indent), base_(base_depth) {}

  std::expected<void, OutputError> write(const DiffReport& r) {
    scratch_.clear();
    scratch_.push_back('{');
    // Members come in a fixed order: version, strings, ops, complete, then warnings only when
    // there are any. Only the first member has no leading comma.
    member_start("version", 1);
    json_write::write_escaped_str(scratch_, r.version);
    member_start("strings", 1, true);
    if (auto s = text_array(r.strings); !s) return s;
    member_start("ops", 1, true);
    if (r.ops.empty()) {
      scratch_.append("[]");
    } else {
      scratch_.push_back('[');
      for (std::size_t i = 0; i < r.ops.size(); ++i) {
        if (i > 0) scratch_.push_back(',');
        newline(2);
        // An operation sits inside the report object and its ops array, hence two levels past the
        // base. With a two-space indent and base 0, each operation starts four spaces in.
        write_op(scratch_, r.ops[i], indent_, base_ + 2);
        // Draining after each operation bounds the scratch buffer to one operation plus the text
        // before it.
        if (auto s = drain(); !s) return s;
      }
      newline(1);
      scratch_.push_back(']');
    }
    member_start("complete", 1, true);
    scratch_.append(r.complete ? "true" : "false");
    if (!r.warnings.empty()) {
      member_start("warnings", 1, true);
      if (auto s = text_array(r.warnings); !s) return s;
    }
    newline(0);
    scratch_.push_back('}');
    return drain();
  }

 private:
  void newline(unsigned depth) {
    scratch_.push_back('\n');
    for (unsigned i = 0; i < base_ + depth; ++i) scratch_.append(indent_);
  }
  void member_start(std::string_view key, unsigned depth, bool comma = false) {
    if (comma) scratch_.push_back(',');
    newline(depth);
    json_write::write_escaped_str(scratch_, key);
    scratch_.append(": ");
  }
  std::expected<void, OutputError> text_array(const std::vector<std::string>& texts) {
    // An empty array stays on one line as [], as the emitter writes an empty container.
    if (texts.empty()) {
      scratch_.append("[]");
      return {};
    }
    scratch_.push_back('[');
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) scratch_.push_back(',');
      newline(2);
      json_write::write_escaped_str(scratch_, texts[i]);
      // Texts are drained only once the scratch passes the writer's capacity, so many short texts
      // go to the writer in one piece.
      if (scratch_.size() >= BufferedWriter::kCapacity) {
        if (auto s = drain(); !s) return s;
      }
    }
    newline(1);
    scratch_.push_back(']');
    return {};
  }
  std::expected<void, OutputError> drain() {
    auto r = out_.write_all(scratch_.view());
    scratch_.clear();
    return r;
  }

  BufferedWriter& out_;
  std::string_view indent_;
  unsigned base_;
  ByteBuffer scratch_;
};

}  // namespace

std::expected<void, OutputError> write_report(BufferedWriter& out, const DiffReport& report, std::string_view indent,
                                              unsigned base_depth) {
  return ReportWriter(out, indent, base_depth).write(report);
}

}  // namespace quorvane::output::json_pretty
