/*
 * Renders a DiffReport as a unified diff. write_git_diff writes the header with both escaped
 * paths, then hands the operations to write_sections with the hunk headings in kForm, which calls
 * append_git_diff_ops once per operation. Each operation is dispatched on its payload's type at
 * compile time. Kinds with a shared mark reuse the text report's line behind that mark; the rest
 * go to GitOpLines, which writes most of them as a '-' line for the old side, then a '+' line for
 * the new. A report cut short ends with a hunk of its warnings, and every step returns the
 * writer's first error.
 */
#include "cli/src/output/git_diff.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "cli/src/output/text_lines.hpp"
#include "core/src/addressing.hpp"

namespace quorvane::cli::output {
namespace {

using D = DiffOp;
using WriteResult = std::expected<void, OutputError>;

// The kinds whose unified-diff line is the text report's line behind a mark ("+ " only on the
// new side, "- " only on the old side, "~ " changed in place); the other kinds have forms of
// their own in GitOpLines.
template <class O, class... Ks>
constexpr bool is_any = (std::is_same_v<O, Ks> || ...);

// Chosen from the payload type at compile time. The empty string returned for any other kind is
// what sends that kind to GitOpLines, so a kind in none of these lists needs an overload there or
// the visit does not compile.
template <class O>
constexpr std::string_view shared_mark() {
  if constexpr (is_any<O, D::SheetAdded, D::RowAdded, D::ColumnAdded, D::VbaModuleAdded, D::NamedRangeAdded,
                       D::ChartAdded, D::QueryAdded, D::TableAdded, D::RelationshipAdded, D::MeasureAdded>)
    return "+ ";
  else if constexpr (is_any<O, D::SheetRemoved, D::RowRemoved, D::ColumnRemoved, D::VbaModuleRemoved,
                            D::NamedRangeRemoved, D::ChartRemoved, D::QueryRemoved, D::TableRemoved,
                            D::ModelColumnRemoved, D::RelationshipRemoved, D::MeasureRemoved>)
    return "- ";
  else if constexpr (is_any<O, D::SheetRenamed, D::DuplicateKeyCluster, D::RowReplaced, D::RectReplaced,
                            D::VbaModuleChanged, D::ChartChanged, D::CalculatedColumnDefinitionChanged,
                            D::MeasureDefinitionChanged>)
    return "~ ";
  else
    return "";
}

// The lines of the kinds whose unified-diff forms differ from the text report's.
class GitOpLines {
 public:
  // Appends to the caller's string and never touches the writer; verbose is set from verbosity 2
  // or more.
  GitOpLines(std::string& out, Strings strings, bool verbose) : out_(out), s_(strings), verbose_(verbose) {}

  void operator()(const D::BlockMovedRows& o) {
    // The old position goes on the '-' line and the new one on the '+' line, each ending "
    // (moved)". For example, a block moved from row 10 to row 20 gives a '-' span starting at 10,
    // then a '+' span starting at 20.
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
    // Cells that stood still while the lines around them moved: one line, as the text tells it.
    if (o.src_start_row == o.dst_start_row && o.src_start_col == o.dst_start_col) {
      start('~') += "Block: ";
      append_range(out_, o.src_start_row, o.src_start_col, o.src_row_count, o.src_col_count);
      out_ += " (stayed in place)";
      end();
      return;
    }
    start('-') += "Block: ";
    append_range(out_, o.src_start_row, o.src_start_col, o.src_row_count, o.src_col_count);
    moved();
    start('+') += "Block: ";
    // Both ranges use the source's row and column counts, so the two lines show a block of the
    // same size.
    append_range(out_, o.dst_start_row, o.dst_start_col, o.src_row_count, o.src_col_count);
    moved();
  }
  void operator()(const D::CellEdited& o) {
    // Decided once for both sides, so the '-' and '+' lines take the same form whenever the
    // formula carries the edit.
    const bool by_formula = formula_carries_edit(s_, o);
    for (const auto& [mark, side] : {std::pair{'-', &o.from}, std::pair{'+', &o.to}}) {
      start(mark) += "Cell ";
      addressing::append_address(out_, o.addr.row, o.addr.col);
      out_ += ": ";
      // When a formula was kept (carried not empty), only the '+' line shows the kept formula; the
      // '-' line goes through the formula-or-value branch below.
      if (!o.carried.empty() && mark == '+') {
        append_kept_formula(out_, s_, o);
      } else if (by_formula || !o.carried.empty() || (verbose_ && has_formula(s_, *side))) {
        append_formula_or_value(out_, s_, *side);
        append_shared_value(out_, s_, *side);
      } else {
        append_cell_value(out_, s_, side->value);
      }
      end();
    }
  }
  void operator()(const D::NamedRangeChanged& o) {
    for (const auto& [mark, ref] : {std::pair{'-', o.old_ref}, std::pair{'+', o.new_ref}}) {
      start(mark) += "Named range \"";
      quoted(o.name);
      out_ += "\": ";
      name(ref);
      // Kept as it was, the two sides read alike: the new one says what the edit would have made it.
      if (mark == '+' && !o.carried.empty()) {
        out_ += ", kept where the edit would have made it ";
        append_escaped(out_, o.carried);
      }
      end();
    }
  }
  void operator()(const D::QueryRenamed& o) {
    start('-') += "Query \"";
    quoted(o.from);
    out_ += '"';
    end();
    start('+') += "Query \"";
    quoted(o.to);
    out_ += "\" (renamed)";
    end();
  }
  void operator()(const D::QueryDefinitionChanged& o) {
    start('~');
    append_query_definition_changed(out_, s_, o);
    end();
    // The semantic detail adds up to five '~   ' lines below this one, so one definition change
    // gives at most six lines.
    if (o.semantic_detail) query_detail(*o.semantic_detail);
  }
  void operator()(const D::QueryMetadataChanged& o) {
    for (const auto& [mark, value] : {std::pair{'-', &o.old_value}, std::pair{'+', &o.new_value}}) {
      start(mark) += "Query \"";
      quoted(o.name);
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
  void operator()(const D::ModelColumnAdded& o) {
    column_head('+', o.table, o.name);
    out_ += "ADDED";
    // The type is named only when there is an id and that id lies inside the string table;
    // otherwise the line ends at ADDED.
    if (o.data_type && *o.data_type < s_.size()) {
      out_ += " (type=";
      name(*o.data_type);
      out_ += ')';
    }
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
  void quoted(StringId id) { append_quoted_name(out_, s_, id); }

  void column_head(char mark, StringId table, StringId column) {
    start(mark) += "Column \"";
    quoted(table);
    out_ += '.';
    quoted(column);
    out_ += "\": ";
  }
  void query_detail(const QuerySemanticDetail& d) {
    // With 5 step diffs this writes the counts line, the first 3 steps, then "~   ... (2 more)".
    // With no step diffs it falls back to a single AST summary line, and with neither it writes
    // nothing.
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
  bool verbose_;  // each side of a changed cell that holds a formula shows it
};

// Formats one operation into a string, not into the writer; the default verbosity of 1 leaves
// GitOpLines' verbose mode off.
void append_git_diff_ops(std::string& out, Strings strings, const DiffOp& op, std::uint8_t verbosity) {
  std::visit(
      [&](const auto& o) {
        using O = std::decay_t<decltype(o)>;
        // A non-empty shared mark means the text report's own line serves; otherwise the kind has
        // its own form in GitOpLines.
        if constexpr (!shared_mark<O>().empty())
          append_text_op_lines(out, shared_mark<O>(), strings, op, 1);
        else
          GitOpLines(out, strings, verbosity >= 2)(o);
      },
      op.payload);
}

// The last hunk of a comparison cut short: its status, then why, one warning a line behind the
// mark a unified diff gives a remark ("\\ "), so that no tool reads the hunks above as the whole.
std::string incomplete_hunk(const DiffReport& report) {
  std::string out = "@@ ";
  out.append(kIncompleteStatus).append(" @@\n");
  for (const std::string& warning : report.warnings) {
    out += "\\ ";
    append_escaped(out, warning);
    out += '\n';
  }
  return out;
}

}  // namespace

// Builds the lines in a local string, then hands them to the writer in one write_all call.
WriteResult write_git_diff_ops(BufferedWriter& out, Strings strings, const DiffOp& op, std::uint8_t verbosity) {
  std::string buf;
  append_git_diff_ops(buf, strings, op, verbosity);
  return out.write_all(buf);
}

WriteResult write_git_diff(BufferedWriter& out, const DiffReport& report, std::string_view old_path,
                           std::string_view new_path, std::uint8_t verbosity) {
  // Paths are escaped too: under a version-control tool they are names from a repository.
  std::string old_text;
  std::string new_text;
  append_escaped(old_text, old_path);
  append_escaped(new_text, new_path);
  std::string buf =
      "diff --git a/" + old_text + " b/" + new_text + "\n--- a/" + old_text + "\n+++ b/" + new_text + "\n";
  // Only a complete report with no operations says "No differences"; an empty report that is
  // incomplete goes straight to the incomplete hunk.
  if (report.ops.empty() && report.complete) buf += "@@ No differences @@\n";
  if (auto w = out.write_all(buf); !w) return w;
  // The headings write_sections puts at the start of each section's hunk.
  static constexpr SectionForm kForm{"@@ Workbook @@", "@@ Sheet \"", "\" @@", "@@ Power Query @@", "@@ Model @@", ""};
  if (!report.ops.empty())
    if (auto w = write_sections(out, report, kForm, append_git_diff_ops, verbosity); !w) return w;
  // Written after every section, so the reason the comparison stopped comes last.
  if (!report.complete)
    if (auto w = out.write_all(incomplete_hunk(report)); !w) return w;
  // Reached only when every write above succeeded; a failed write returns before any flush.
  return out.flush();
}

}  // namespace quorvane::cli::output
