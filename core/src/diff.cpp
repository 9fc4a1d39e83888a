/*
 * Maps the diff result enumerations and operation kinds to the names they are serialised under,
 * records warnings on a report or summary, and renders the engine's error as user-facing text and
 * as debug text. Each *_name function switches over its enumeration and returns a fixed fallback
 * for a value outside the named enumerators. DiffOp::kind_name reads a table indexed by the
 * payload variant's alternative index. A compile-time check ties that table's length to the number
 * of kinds. Both add_warning methods also clear the complete flag. DiffError::display and
 * DiffError::debug each visit the payload with a local visitor, and the debug form quotes texts
 * through append_debug_text.
 */
#include "core/src/diff.hpp"

#include <iterator>

namespace quorvane {

std::string_view query_change_kind_name(QueryChangeKind v) {
  switch (v) {
    case QueryChangeKind::Semantic: return "semantic";
    case QueryChangeKind::FormattingOnly: return "formatting_only";
    case QueryChangeKind::Renamed: return "renamed";
  }
  // Reached only for a value outside the named enumerators, such as one cast from a stray integer,
  // which then reads as "semantic".
  return "semantic";
}

std::string_view model_change_kind_name(ModelChangeKind v) {
  switch (v) {
    case ModelChangeKind::Semantic: return "semantic";
    case ModelChangeKind::FormattingOnly: return "formatting_only";
    case ModelChangeKind::Unknown: return "unknown";
  }
  // An out-of-range value falls back to "unknown", the same text Unknown produces.
  return "unknown";
}

std::string_view query_metadata_field_name(QueryMetadataField v) {
  switch (v) {
    case QueryMetadataField::LoadToSheet: return "LoadToSheet";
    case QueryMetadataField::LoadToModel: return "LoadToModel";
    case QueryMetadataField::GroupPath: return "GroupPath";
    case QueryMetadataField::ConnectionOnly: return "ConnectionOnly";
  }
  // The fallback is the name of enumerator 0, as in the two functions below.
  return "LoadToSheet";
}

std::string_view model_column_property_name(ModelColumnProperty v) {
  switch (v) {
    case ModelColumnProperty::Hidden: return "hidden";
    case ModelColumnProperty::FormatString: return "format_string";
    case ModelColumnProperty::SortBy: return "sort_by";
    case ModelColumnProperty::SummarizeBy: return "summarize_by";
  }
  return "hidden";
}

std::string_view relationship_property_name(RelationshipProperty v) {
  switch (v) {
    case RelationshipProperty::CrossFilteringBehavior: return "cross_filtering_behavior";
    case RelationshipProperty::Cardinality: return "cardinality";
    case RelationshipProperty::IsActive: return "is_active";
  }
  return "cross_filtering_behavior";
}

std::string_view DiffOp::kind_name(std::size_t kind_index) {
  // A name's position here is its kind index: for example, the alternative at index 13 of
  // DiffOp::Payload is CellEdited, so kind_name(13) returns "CellEdited".
  static constexpr std::string_view kNames[] = {
      "SheetAdded",
      "SheetRemoved",
      "SheetRenamed",
      "RowAdded",
      "RowRemoved",
      "DuplicateKeyCluster",
      "RowReplaced",
      "ColumnAdded",
      "ColumnRemoved",
      "BlockMovedRows",
      "BlockMovedColumns",
      "BlockMovedRect",
      "RectReplaced",
      "CellEdited",
      "VbaModuleAdded",
      "VbaModuleRemoved",
      "VbaModuleChanged",
      "NamedRangeAdded",
      "NamedRangeRemoved",
      "NamedRangeChanged",
      "ChartAdded",
      "ChartRemoved",
      "ChartChanged",
      "QueryAdded",
      "QueryRemoved",
      "QueryRenamed",
      "QueryDefinitionChanged",
      "QueryMetadataChanged",
      "TableAdded",
      "TableRemoved",
      "ModelColumnAdded",
      "ModelColumnRemoved",
      "ModelColumnTypeChanged",
      "ModelColumnPropertyChanged",
      "CalculatedColumnDefinitionChanged",
      "RelationshipAdded",
      "RelationshipRemoved",
      "RelationshipPropertyChanged",
      "MeasureAdded",
      "MeasureRemoved",
      "MeasureDefinitionChanged",
  };
  // Only the count is checked, so a kind added without a name fails to compile, but the names must
  // be kept in variant order by hand.
  static_assert(std::size(kNames) == kKindCount, "one name per operation kind, in kind order");
  // An index of kKindCount or more yields an empty view instead of reading past the table;
  // payload.index() returns variant_npos for a valueless variant, which also lands here.
  return kind_index < std::size(kNames) ? kNames[kind_index] : std::string_view();
}

void DiffReport::add_warning(std::string text) {
  warnings.push_back(std::move(text));
  // Every warning clears complete and nothing here sets it back, which keeps complete false
  // whenever warnings is non-empty.
  complete = false;
}

void DiffSummary::add_warning(std::string text) {
  warnings.push_back(std::move(text));
  // Same rule as DiffReport::add_warning; op_count is left untouched.
  complete = false;
}

namespace {

// Writes text as a double-quoted literal, escaping only the quote and the backslash: a"b becomes
// "a\"b". Newlines and other control bytes pass through unchanged.
void append_debug_text(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

std::string DiffError::display() const {
  struct Visitor {
    std::string operator()(const LimitsExceeded& e) const {
      // The sheet is shown as its numeric StringId, because an error carries no string table to
      // resolve it.
      return "[GWEAVE_DIFF_001] alignment limits exceeded for sheet '" + std::to_string(e.sheet) +
             "': rows=" + std::to_string(e.rows) + ", cols=" + std::to_string(e.cols) +
             " (limits: rows=" + std::to_string(e.max_rows) + ", cols=" + std::to_string(e.max_cols) +
             "). Suggestion: increase `max_align_rows`/`max_align_cols` or change `on_limit_exceeded`.";
    }
    std::string operator()(const SinkError& e) const {
      return "[GWEAVE_DIFF_002] sink error: " + e.message + ". Suggestion: check the output destination and retry.";
    }
    std::string operator()(const SheetNotFound& e) const {
      // Joins the names with ", "; an empty list leaves nothing after "Available sheets: ".
      std::string names;
      for (std::size_t i = 0; i < e.available.size(); ++i) {
        if (i > 0) names += ", ";
        names += e.available[i];
      }
      return "[GWEAVE_DIFF_003] sheet '" + e.requested + "' not found. Available sheets: " + names +
             ". Suggestion: check the sheet name and casing.";
    }
    std::string operator()(const InternalError& e) const {
      return "[GWEAVE_DIFF_004] internal error: " + e.message +
             ". Suggestion: report a bug with the input file if possible.";
    }
  };
  return std::visit(Visitor{}, payload);
}

std::string DiffError::debug() const {
  struct Visitor {
    // Numbers are written bare, while the other alternatives quote their texts so that an embedded
    // quote cannot be mistaken for the end of a field.
    std::string operator()(const LimitsExceeded& e) const {
      return "LimitsExceeded { sheet: StringId(" + std::to_string(e.sheet) + "), rows: " + std::to_string(e.rows) +
             ", cols: " + std::to_string(e.cols) + ", max_rows: " + std::to_string(e.max_rows) +
             ", max_cols: " + std::to_string(e.max_cols) + " }";
    }
    std::string operator()(const SinkError& e) const {
      std::string out = "SinkError { message: ";
      append_debug_text(out, e.message);
      return out + " }";
    }
    std::string operator()(const SheetNotFound& e) const {
      std::string out = "SheetNotFound { requested: ";
      append_debug_text(out, e.requested);
      out += ", available: [";
      for (std::size_t i = 0; i < e.available.size(); ++i) {
        if (i > 0) out += ", ";
        append_debug_text(out, e.available[i]);
      }
      return out + "] }";
    }
    std::string operator()(const InternalError& e) const {
      std::string out = "InternalError { message: ";
      append_debug_text(out, e.message);
      return out + " }";
    }
  };
  return std::visit(Visitor{}, payload);
}

}  // namespace quorvane
