#include "cli/src/output/git_diff.hpp"

#include <algorithm>
#include <variant>

#include "cli/src/output/text_lines.hpp"
#include "core/src/addressing.hpp"

namespace quorvane::cli::output {
namespace {

using D = DiffOp;
using WriteResult = std::expected<void, OutputError>;

// The lines of one operation in the unified-diff forms, appended to a reused buffer.
class GitOpLines {
 public:
  GitOpLines(std::string& out, Strings strings) : out_(out), s_(strings) {}

  void operator()(const D::SheetAdded& o) { quoted_status('+', "Sheet \"", o.sheet, "ADDED"); }
  void operator()(const D::SheetRemoved& o) { quoted_status('-', "Sheet \"", o.sheet, "REMOVED"); }
  void operator()(const D::SheetRenamed& o) {
    start('~') += "Sheet renamed: \"";
    name(o.from);
    out_ += "\" -> \"";
    name(o.to);
    out_ += '"';
    end();
  }
  void operator()(const D::RowAdded& o) { row_line('+', o.row_idx, "ADDED"); }
  void operator()(const D::RowRemoved& o) { row_line('-', o.row_idx, "REMOVED"); }
  void operator()(const D::DuplicateKeyCluster& o) {
    start('~') += "Duplicate key cluster: key=[";
    append_key(out_, s_, o.key);
    out_ += "] left_rows=";
    append_u64(out_, o.left_rows.size());
    out_ += " right_rows=";
    append_u64(out_, o.right_rows.size());
    end();
  }
  void operator()(const D::RowReplaced& o) { row_line('~', o.row_idx, "REPLACED"); }
  void operator()(const D::ColumnAdded& o) { column_line('+', o.col_idx, "ADDED"); }
  void operator()(const D::ColumnRemoved& o) { column_line('-', o.col_idx, "REMOVED"); }
  void operator()(const D::BlockMovedRows& o) {
    for (const auto& [mark, start_row] : {std::pair{'-', o.src_start_row}, std::pair{'+', o.dst_start_row}}) {
      start(mark) += "Block: rows ";
      append_row_span(out_, start_row, o.row_count);
      moved();
    }
  }
  void operator()(const D::BlockMovedColumns& o) {
    for (const auto& [mark, start_col] : {std::pair{'-', o.src_start_col}, std::pair{'+', o.dst_start_col}}) {
      start(mark) += "Block: columns ";
      append_column_span(out_, start_col, o.col_count);
      moved();
    }
  }
  void operator()(const D::BlockMovedRect& o) {
    start('-') += "Block: ";
    append_range(out_, o.src_start_row, o.src_start_col, o.src_row_count, o.src_col_count);
    moved();
    start('+') += "Block: ";
    append_range(out_, o.dst_start_row, o.dst_start_col, o.src_row_count, o.src_col_count);
    moved();
  }
  void operator()(const D::RectReplaced& o) {
    start('~') += "Rect replaced: ";
    append_range(out_, o.start_row, o.start_col, o.row_count, o.col_count);
    end();
  }
  void operator()(const D::CellEdited& o) {
    for (const auto& [mark, side] : {std::pair{'-', &o.from}, std::pair{'+', &o.to}}) {
      start(mark) += "Cell ";
      addressing::append_address(out_, o.addr.row, o.addr.col);
      out_ += ": ";
      append_cell_value(out_, s_, side->value);
      end();
    }
  }
  void operator()(const D::VbaModuleAdded& o) { quoted_status('+', "VBA module \"", o.name, "ADDED"); }
  void operator()(const D::VbaModuleRemoved& o) { quoted_status('-', "VBA module \"", o.name, "REMOVED"); }
  void operator()(const D::VbaModuleChanged& o) { quoted_status('~', "VBA module \"", o.name, "CHANGED"); }
  void operator()(const D::NamedRangeAdded& o) { quoted_status('+', "Named range \"", o.name, "ADDED"); }
  void operator()(const D::NamedRangeRemoved& o) { quoted_status('-', "Named range \"", o.name, "REMOVED"); }
  void operator()(const D::NamedRangeChanged& o) {
    for (const auto& [mark, ref] : {std::pair{'-', o.old_ref}, std::pair{'+', o.new_ref}}) {
      start(mark) += "Named range \"";
      name(o.name);
      out_ += "\": ";
      name(ref);
      end();
    }
  }
  void operator()(const D::ChartAdded& o) { quoted_status('+', "Chart \"", o.name, "ADDED"); }
  void operator()(const D::ChartRemoved& o) { quoted_status('-', "Chart \"", o.name, "REMOVED"); }
  void operator()(const D::ChartChanged& o) { quoted_status('~', "Chart \"", o.name, "CHANGED"); }
  void operator()(const D::QueryAdded& o) { quoted_status('+', "Query \"", o.name, "ADDED"); }
  void operator()(const D::QueryRemoved& o) { quoted_status('-', "Query \"", o.name, "REMOVED"); }
  void operator()(const D::QueryRenamed& o) {
    start('-') += "Query \"";
    name(o.from);
    out_ += '"';
    end();
    start('+') += "Query \"";
    name(o.to);
    out_ += "\" (renamed)";
    end();
  }
  void operator()(const D::QueryDefinitionChanged& o) {
    start('~') += "Query \"";
    name(o.name);
    out_ += "\": definition changed (";
    out_ += query_change_kind_word(o.change_kind);
    out_ += ')';
    end();
    if (o.semantic_detail) query_detail(*o.semantic_detail);
  }
  void operator()(const D::QueryMetadataChanged& o) {
    for (const auto& [mark, value] : {std::pair{'-', &o.old_value}, std::pair{'+', &o.new_value}}) {
      start(mark) += "Query \"";
      name(o.name);
      out_ += "\".";
      out_ += query_metadata_field_word(o.field);
      out_ += ": ";
      if (*value)
        name(**value);
      else
        out_ += "<none>";
      end();
    }
  }
  void operator()(const D::TableAdded& o) { quoted_status('+', "Table \"", o.name, "ADDED"); }
  void operator()(const D::TableRemoved& o) { quoted_status('-', "Table \"", o.name, "REMOVED"); }
  void operator()(const D::ModelColumnAdded& o) {
    column_head('+', o.table, o.name);
    out_ += "ADDED";
    if (o.data_type && *o.data_type < s_.size()) {
      out_ += " (type=";
      name(*o.data_type);
      out_ += ')';
    }
    end();
  }
  void operator()(const D::ModelColumnRemoved& o) {
    column_head('-', o.table, o.name);
    out_ += "REMOVED";
    end();
  }
  void operator()(const D::ModelColumnTypeChanged& o) {
    for (const auto& [mark, type] : {std::pair{'-', &o.old_type}, std::pair{'+', &o.new_type}}) {
      column_head(mark, o.table, o.name);
      out_ += "type: ";
      append_property_value(out_, s_, *type);
      end();
    }
  }
  void operator()(const D::ModelColumnPropertyChanged& o) {
    for (const auto& [mark, value] : {std::pair{'-', &o.old_value}, std::pair{'+', &o.new_value}}) {
      column_head(mark, o.table, o.name);
      out_ += model_column_property_name(o.field);
      out_ += ": ";
      append_property_value(out_, s_, *value);
      end();
    }
  }
  void operator()(const D::CalculatedColumnDefinitionChanged& o) {
    start('~') += "Calculated column \"";
    name(o.table);
    out_ += '.';
    name(o.name);
    out_ += "\": definition changed (";
    out_ += model_change_kind_word(o.change_kind);
    out_ += ')';
    end();
  }
  void operator()(const D::RelationshipAdded& o) { relationship_status('+', o, "ADDED"); }
  void operator()(const D::RelationshipRemoved& o) { relationship_status('-', o, "REMOVED"); }
  void operator()(const D::RelationshipPropertyChanged& o) {
    for (const auto& [mark, value] : {std::pair{'-', &o.old_value}, std::pair{'+', &o.new_value}}) {
      start(mark) += "Relationship ";
      append_relationship(out_, s_, o.from_table, o.from_column, o.to_table, o.to_column);
      out_ += ": ";
      out_ += relationship_property_name(o.field);
      out_ += ": ";
      append_property_value(out_, s_, *value);
      end();
    }
  }
  void operator()(const D::MeasureAdded& o) { quoted_status('+', "Measure \"", o.name, "ADDED"); }
  void operator()(const D::MeasureRemoved& o) { quoted_status('-', "Measure \"", o.name, "REMOVED"); }
  void operator()(const D::MeasureDefinitionChanged& o) {
    start('~') += "Measure \"";
    name(o.name);
    out_ += "\": definition changed (";
    out_ += model_change_kind_word(o.change_kind);
    out_ += ')';
    end();
  }

 private:
  std::string& start(char mark) {
    out_ += mark;
    out_ += ' ';
    return out_;
  }
  void end() { out_ += '\n'; }
  void moved() {
    out_ += " (moved)";
    end();
  }
  void name(StringId id) { append_name(out_, s_, id); }

  void quoted_status(char mark, std::string_view head, StringId id, std::string_view status) {
    start(mark) += head;
    name(id);
    out_ += "\": ";
    out_ += status;
    end();
  }
  void row_line(char mark, std::uint32_t row, std::string_view status) {
    start(mark) += "Row ";
    append_u64(out_, std::uint64_t{row} + 1);
    out_ += ": ";
    out_ += status;
    end();
  }
  void column_line(char mark, std::uint32_t col, std::string_view status) {
    start(mark) += "Column ";
    addressing::append_column_letters(out_, col);
    out_ += ": ";
    out_ += status;
    end();
  }
  void column_head(char mark, StringId table, StringId column) {
    start(mark) += "Column \"";
    name(table);
    out_ += '.';
    name(column);
    out_ += "\": ";
  }
  template <class O>
  void relationship_status(char mark, const O& o, std::string_view status) {
    start(mark) += "Relationship ";
    append_relationship(out_, s_, o.from_table, o.from_column, o.to_table, o.to_column);
    out_ += ": ";
    out_ += status;
    end();
  }
  void query_detail(const QuerySemanticDetail& d) {
    constexpr std::size_t kShownSteps = 3;
    if (!d.step_diffs.empty()) {
      out_ += "~   ";
      append_step_counts(out_, d.step_diffs);
      end();
      const std::size_t shown = std::min(kShownSteps, d.step_diffs.size());
      for (std::size_t i = 0; i < shown; ++i) {
        out_ += "~   ";
        append_step_line(out_, s_, d.step_diffs[i]);
        end();
      }
      if (d.step_diffs.size() > kShownSteps) {
        out_ += "~   ... (";
        append_u64(out_, d.step_diffs.size() - kShownSteps);
        out_ += " more)";
        end();
      }
      return;
    }
    if (!d.ast_summary) return;
    out_ += "~   ast:";
    append_ast_counts(out_, *d.ast_summary);
    end();
  }

  std::string& out_;
  Strings s_;
};

void append_git_diff_ops(std::string& out, Strings strings, const DiffOp& op) {
  std::visit(GitOpLines(out, strings), op.payload);
}

WriteResult write_hunk(BufferedWriter& out, std::string& buf, std::string_view header,
                       const std::vector<const DiffOp*>& ops, Strings strings) {
  if (ops.empty()) return {};
  buf.clear();
  buf += header;
  buf += '\n';
  if (auto w = out.write_all(buf); !w) return w;
  for (const DiffOp* op : ops) {
    buf.clear();
    append_git_diff_ops(buf, strings, *op);
    if (auto w = out.write_all(buf); !w) return w;
  }
  return {};
}

}  // namespace

WriteResult write_git_diff_ops(BufferedWriter& out, Strings strings, const DiffOp& op) {
  std::string buf;
  append_git_diff_ops(buf, strings, op);
  return out.write_all(buf);
}

WriteResult write_git_diff(BufferedWriter& out, const DiffReport& report, std::string_view old_path,
                           std::string_view new_path) {
  // Paths are escaped too: under a version-control tool they are names from a repository.
  std::string old_text;
  std::string new_text;
  append_escaped(old_text, old_path);
  append_escaped(new_text, new_path);
  std::string buf =
      "diff --git a/" + old_text + " b/" + new_text + "\n--- a/" + old_text + "\n+++ b/" + new_text + "\n";
  if (report.ops.empty()) buf += "@@ No differences @@\n";
  if (auto w = out.write_all(buf); !w) return w;
  if (!report.ops.empty()) {
    const ReportSections sections = group_sections(report);
    const Strings strings = report.strings;
    if (auto w = write_hunk(out, buf, "@@ Workbook @@", sections.workbook, strings); !w) return w;
    std::string header;
    for (const auto& [sheet, ops] : sections.sheets) {
      header = "@@ Sheet \"";
      append_escaped(header, sheet);
      header += "\" @@";
      if (auto w = write_hunk(out, buf, header, ops, strings); !w) return w;
    }
    if (auto w = write_hunk(out, buf, "@@ Power Query @@", sections.power_query, strings); !w) return w;
    if (auto w = write_hunk(out, buf, "@@ Model @@", sections.model, strings); !w) return w;
  }
  return out.flush();
}

}  // namespace quorvane::cli::output
