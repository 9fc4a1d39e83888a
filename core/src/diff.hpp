// The result vocabulary of every diff: the closed set of change operations (DiffOp) with their
// nested records and value enumerations (a query's semantic detail in query_detail.hpp), the
// collected DiffReport, the DiffSummary of a streamed diff, the engine's DiffError and the
// ProgressCallback interface. Operations own all their data and refer to texts only by StringId
// into the string table that travels with them. Writing them out is the writers' business
// (output/json_pretty.hpp, output/json_lines.hpp); nothing here knows a writer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/src/addressing.hpp"
#include "core/src/formula_diff_result.hpp"
#include "core/src/query_detail.hpp"
#include "core/src/string_pool.hpp"
#include "core/src/support/error_chain.hpp"
#include "core/src/workbook.hpp"

namespace quorvane {

// ---- Value enumerations (each serialised by the name its *_name function returns) ----

enum class QueryChangeKind : std::uint8_t { Semantic = 0, FormattingOnly = 1, Renamed = 2 };
enum class ModelChangeKind : std::uint8_t { Semantic = 0, FormattingOnly = 1, Unknown = 2 };
enum class QueryMetadataField : std::uint8_t { LoadToSheet = 0, LoadToModel = 1, GroupPath = 2, ConnectionOnly = 3 };
enum class ModelColumnProperty : std::uint8_t { Hidden = 0, FormatString = 1, SortBy = 2, SummarizeBy = 3 };
enum class RelationshipProperty : std::uint8_t { CrossFilteringBehavior = 0, Cardinality = 1, IsActive = 2 };

std::string_view query_change_kind_name(QueryChangeKind v);
std::string_view model_change_kind_name(ModelChangeKind v);
std::string_view query_metadata_field_name(QueryMetadataField v);
std::string_view model_column_property_name(ModelColumnProperty v);
std::string_view relationship_property_name(RelationshipProperty v);

// ---- Nested records ----

// The state of one cell on one side of an edit.
struct CellSnapshot {
  CellAddress addr;
  std::optional<CellValue> value;   // written as null when absent
  std::optional<StringId> formula;  // written as null when absent
  friend bool operator==(const CellSnapshot&, const CellSnapshot&) = default;
};

// ---- Operations ----

// One change. The alternative index of `payload` is the kind index (0 to 40); the order is part
// of the output formats and must not change. Optional members marked "omitted" are left out of
// the serialised form when absent; those marked "null" are written as null.
class DiffOp {
 public:
  struct SheetAdded {
    StringId sheet = 0;
    friend bool operator==(const SheetAdded&, const SheetAdded&) = default;
  };
  struct SheetRemoved {
    StringId sheet = 0;
    friend bool operator==(const SheetRemoved&, const SheetRemoved&) = default;
  };
  // sheet and to hold the new name, from the old one.
  struct SheetRenamed {
    StringId sheet = 0;
    StringId from = 0;
    StringId to = 0;
    friend bool operator==(const SheetRenamed&, const SheetRenamed&) = default;
  };
  struct RowAdded {
    StringId sheet = 0;
    std::uint32_t row_idx = 0;                  // in the new grid
    std::optional<RowSignature> row_signature;  // omitted
    friend bool operator==(const RowAdded&, const RowAdded&) = default;
  };
  struct RowRemoved {
    StringId sheet = 0;
    std::uint32_t row_idx = 0;                  // in the old grid
    std::optional<RowSignature> row_signature;  // omitted
    friend bool operator==(const RowRemoved&, const RowRemoved&) = default;
  };
  struct DuplicateKeyCluster {
    StringId sheet = 0;
    std::vector<std::optional<CellValue>> key;  // an absent element is null
    std::vector<std::uint32_t> left_rows;
    std::vector<std::uint32_t> right_rows;
    friend bool operator==(const DuplicateKeyCluster&, const DuplicateKeyCluster&) = default;
  };
  struct RowReplaced {
    StringId sheet = 0;
    std::uint32_t row_idx = 0;
    friend bool operator==(const RowReplaced&, const RowReplaced&) = default;
  };
  struct ColumnAdded {
    StringId sheet = 0;
    std::uint32_t col_idx = 0;
    std::optional<ColSignature> col_signature;  // omitted
    friend bool operator==(const ColumnAdded&, const ColumnAdded&) = default;
  };
  struct ColumnRemoved {
    StringId sheet = 0;
    std::uint32_t col_idx = 0;
    std::optional<ColSignature> col_signature;  // omitted
    friend bool operator==(const ColumnRemoved&, const ColumnRemoved&) = default;
  };
  struct BlockMovedRows {
    StringId sheet = 0;
    std::uint32_t src_start_row = 0;
    std::uint32_t row_count = 0;
    std::uint32_t dst_start_row = 0;
    std::optional<std::uint64_t> block_hash;  // omitted
    friend bool operator==(const BlockMovedRows&, const BlockMovedRows&) = default;
  };
  struct BlockMovedColumns {
    StringId sheet = 0;
    std::uint32_t src_start_col = 0;
    std::uint32_t col_count = 0;
    std::uint32_t dst_start_col = 0;
    std::optional<std::uint64_t> block_hash;  // omitted
    friend bool operator==(const BlockMovedColumns&, const BlockMovedColumns&) = default;
  };
  struct BlockMovedRect {
    StringId sheet = 0;
    std::uint32_t src_start_row = 0;
    std::uint32_t src_row_count = 0;
    std::uint32_t src_start_col = 0;
    std::uint32_t src_col_count = 0;
    std::uint32_t dst_start_row = 0;
    std::uint32_t dst_start_col = 0;
    std::optional<std::uint64_t> block_hash;  // omitted
    friend bool operator==(const BlockMovedRect&, const BlockMovedRect&) = default;
  };
  struct RectReplaced {
    StringId sheet = 0;
    std::uint32_t start_row = 0;
    std::uint32_t row_count = 0;
    std::uint32_t start_col = 0;
    std::uint32_t col_count = 0;
    friend bool operator==(const RectReplaced&, const RectReplaced&) = default;
  };
  struct CellEdited {
    StringId sheet = 0;
    CellAddress addr;
    CellSnapshot from;
    CellSnapshot to;
    FormulaDiffResult formula_diff = FormulaDiffResult::Unknown;
    // A formula kept word for word where the edit of the sheet would have rewritten it: the text
    // the spreadsheet would have written (empty otherwise). Shown by the readable reports; no JSON
    // form writes it, and it is no text of the string table (it exists only once the lines are
    // paired, after the table is handed on).
    std::string carried;
    friend bool operator==(const CellEdited&, const CellEdited&) = default;
  };
  struct VbaModuleAdded {
    StringId name = 0;
    friend bool operator==(const VbaModuleAdded&, const VbaModuleAdded&) = default;
  };
  struct VbaModuleRemoved {
    StringId name = 0;
    friend bool operator==(const VbaModuleRemoved&, const VbaModuleRemoved&) = default;
  };
  struct VbaModuleChanged {
    StringId name = 0;
    friend bool operator==(const VbaModuleChanged&, const VbaModuleChanged&) = default;
  };
  struct NamedRangeAdded {
    StringId name = 0;
    friend bool operator==(const NamedRangeAdded&, const NamedRangeAdded&) = default;
  };
  struct NamedRangeRemoved {
    StringId name = 0;
    friend bool operator==(const NamedRangeRemoved&, const NamedRangeRemoved&) = default;
  };
  struct NamedRangeChanged {
    StringId name = 0;
    StringId old_ref = 0;
    StringId new_ref = 0;
    // A reference kept as written where the edit of the workbook would have rewritten it: the text
    // the spreadsheet would have written (empty otherwise). Shown by the readable reports alone,
    // as CellEdited::carried.
    std::string carried;
    friend bool operator==(const NamedRangeChanged&, const NamedRangeChanged&) = default;
  };
  struct ChartAdded {
    StringId sheet = 0;
    StringId name = 0;
    friend bool operator==(const ChartAdded&, const ChartAdded&) = default;
  };
  struct ChartRemoved {
    StringId sheet = 0;
    StringId name = 0;
    friend bool operator==(const ChartRemoved&, const ChartRemoved&) = default;
  };
  struct ChartChanged {
    StringId sheet = 0;
    StringId name = 0;
    // The first series reference kept as written where the edit would have rewritten it, and the
    // text the spreadsheet would have written (both empty otherwise). Readable reports alone.
    std::string kept, carried;
    friend bool operator==(const ChartChanged&, const ChartChanged&) = default;
  };
  struct QueryAdded {
    StringId name = 0;
    friend bool operator==(const QueryAdded&, const QueryAdded&) = default;
  };
  struct QueryRemoved {
    StringId name = 0;
    friend bool operator==(const QueryRemoved&, const QueryRemoved&) = default;
  };
  struct QueryRenamed {
    StringId from = 0;
    StringId to = 0;
    friend bool operator==(const QueryRenamed&, const QueryRenamed&) = default;
  };
  struct QueryDefinitionChanged {
    StringId name = 0;
    QueryChangeKind change_kind = QueryChangeKind::Semantic;
    std::uint64_t old_hash = 0;
    std::uint64_t new_hash = 0;
    std::optional<QuerySemanticDetail> semantic_detail;  // omitted
    friend bool operator==(const QueryDefinitionChanged&, const QueryDefinitionChanged&) = default;
  };
  // Serialised as "old" and "new".
  struct QueryMetadataChanged {
    StringId name = 0;
    QueryMetadataField field = QueryMetadataField::LoadToSheet;
    std::optional<StringId> old_value;  // null
    std::optional<StringId> new_value;  // null
    friend bool operator==(const QueryMetadataChanged&, const QueryMetadataChanged&) = default;
  };
  struct TableAdded {
    StringId name = 0;
    friend bool operator==(const TableAdded&, const TableAdded&) = default;
  };
  struct TableRemoved {
    StringId name = 0;
    friend bool operator==(const TableRemoved&, const TableRemoved&) = default;
  };
  struct ModelColumnAdded {
    StringId table = 0;
    StringId name = 0;
    std::optional<StringId> data_type;  // omitted
    friend bool operator==(const ModelColumnAdded&, const ModelColumnAdded&) = default;
  };
  struct ModelColumnRemoved {
    StringId table = 0;
    StringId name = 0;
    friend bool operator==(const ModelColumnRemoved&, const ModelColumnRemoved&) = default;
  };
  struct ModelColumnTypeChanged {
    StringId table = 0;
    StringId name = 0;
    std::optional<StringId> old_type;  // omitted
    std::optional<StringId> new_type;  // omitted
    friend bool operator==(const ModelColumnTypeChanged&, const ModelColumnTypeChanged&) = default;
  };
  // Serialised as "old" and "new".
  struct ModelColumnPropertyChanged {
    StringId table = 0;
    StringId name = 0;
    ModelColumnProperty field = ModelColumnProperty::Hidden;
    std::optional<StringId> old_value;  // omitted
    std::optional<StringId> new_value;  // omitted
    friend bool operator==(const ModelColumnPropertyChanged&, const ModelColumnPropertyChanged&) = default;
  };
  struct CalculatedColumnDefinitionChanged {
    StringId table = 0;
    StringId name = 0;
    ModelChangeKind change_kind = ModelChangeKind::Semantic;
    std::uint64_t old_hash = 0;
    std::uint64_t new_hash = 0;
    friend bool operator==(const CalculatedColumnDefinitionChanged&,
                           const CalculatedColumnDefinitionChanged&) = default;
  };
  struct RelationshipAdded {
    StringId from_table = 0;
    StringId from_column = 0;
    StringId to_table = 0;
    StringId to_column = 0;
    friend bool operator==(const RelationshipAdded&, const RelationshipAdded&) = default;
  };
  struct RelationshipRemoved {
    StringId from_table = 0;
    StringId from_column = 0;
    StringId to_table = 0;
    StringId to_column = 0;
    friend bool operator==(const RelationshipRemoved&, const RelationshipRemoved&) = default;
  };
  // Serialised as "old" and "new".
  struct RelationshipPropertyChanged {
    StringId from_table = 0;
    StringId from_column = 0;
    StringId to_table = 0;
    StringId to_column = 0;
    RelationshipProperty field = RelationshipProperty::CrossFilteringBehavior;
    std::optional<StringId> old_value;  // omitted
    std::optional<StringId> new_value;  // omitted
    friend bool operator==(const RelationshipPropertyChanged&, const RelationshipPropertyChanged&) = default;
  };
  struct MeasureAdded {
    StringId name = 0;
    friend bool operator==(const MeasureAdded&, const MeasureAdded&) = default;
  };
  struct MeasureRemoved {
    StringId name = 0;
    friend bool operator==(const MeasureRemoved&, const MeasureRemoved&) = default;
  };
  struct MeasureDefinitionChanged {
    StringId name = 0;
    ModelChangeKind change_kind = ModelChangeKind::Semantic;
    std::uint64_t old_hash = 0;
    std::uint64_t new_hash = 0;
    friend bool operator==(const MeasureDefinitionChanged&, const MeasureDefinitionChanged&) = default;
  };

  using Payload =
      std::variant<SheetAdded, SheetRemoved, SheetRenamed, RowAdded, RowRemoved, DuplicateKeyCluster, RowReplaced,
                   ColumnAdded, ColumnRemoved, BlockMovedRows, BlockMovedColumns, BlockMovedRect, RectReplaced,
                   CellEdited, VbaModuleAdded, VbaModuleRemoved, VbaModuleChanged, NamedRangeAdded, NamedRangeRemoved,
                   NamedRangeChanged, ChartAdded, ChartRemoved, ChartChanged, QueryAdded, QueryRemoved, QueryRenamed,
                   QueryDefinitionChanged, QueryMetadataChanged, TableAdded, TableRemoved, ModelColumnAdded,
                   ModelColumnRemoved, ModelColumnTypeChanged, ModelColumnPropertyChanged,
                   CalculatedColumnDefinitionChanged, RelationshipAdded, RelationshipRemoved,
                   RelationshipPropertyChanged, MeasureAdded, MeasureRemoved, MeasureDefinitionChanged>;
  static constexpr std::size_t kKindCount = std::variant_size_v<Payload>;

  // Any kind converts to an operation, so producers write sink.emit(DiffOp::SheetAdded{id}).
  template <class K>
  requires std::is_constructible_v<Payload, K&&> &&(!std::is_same_v<std::remove_cvref_t<K>, DiffOp>)DiffOp(K&& kind)
      : payload(std::forward<K>(kind)) {}

  std::size_t kind_index() const { return payload.index(); }
  std::string_view kind_name() const { return kind_name(payload.index()); }
  static std::string_view kind_name(std::size_t kind_index);

  template <class K>
  const K* get_if() const {
    return std::get_if<K>(&payload);
  }

  Payload payload;
  friend bool operator==(const DiffOp&, const DiffOp&) = default;
};

// ---- Results ----

// The collected result of a diff. Every StringId in ops is below strings.size().
struct DiffReport {
  std::string version = "1";
  std::vector<std::string> strings;
  std::vector<DiffOp> ops;
  bool complete = true;  // false whenever warnings is not empty
  std::vector<std::string> warnings;
  // A limit (the time-out, the operation limit or the memory budget) cut the comparison short, so
  // an empty result may only mean it stopped first. Other warnings leave a comparison run to its end.
  bool stopped_by_limit = false;
  // Database mode could not use the keys and compared the sheet as a spreadsheet; one of the
  // warnings says why. Readers tell this case by the flag, never by a warning's wording.
  bool spreadsheet_fallback = false;

  // Always clears complete: a warning means the result is not the whole story.
  void add_warning(std::string text);
};

// The result of a diff whose operations went to a sink.
struct DiffSummary {
  bool complete = true;
  std::vector<std::string> warnings;
  bool stopped_by_limit = false;  // as in DiffReport
  std::uint64_t op_count = 0;  // saturating

  void add_warning(std::string text);
};

// The engine's error. It has a display text and never an underlying cause.
class DiffError final : public ChainedError {
 public:
  struct LimitsExceeded {
    StringId sheet = 0;
    std::uint32_t rows = 0;
    std::uint32_t cols = 0;
    std::uint32_t max_rows = 0;
    std::uint32_t max_cols = 0;
    friend bool operator==(const LimitsExceeded&, const LimitsExceeded&) = default;
  };
  struct SinkError {
    std::string message;
    friend bool operator==(const SinkError&, const SinkError&) = default;
  };
  struct SheetNotFound {
    std::string requested;
    std::vector<std::string> available;
    friend bool operator==(const SheetNotFound&, const SheetNotFound&) = default;
  };
  struct InternalError {
    std::string message;
    friend bool operator==(const InternalError&, const InternalError&) = default;
  };
  using Payload = std::variant<LimitsExceeded, SinkError, SheetNotFound, InternalError>;

  template <class K>
  requires std::is_constructible_v<Payload, K&&> &&
      (!std::is_same_v<std::remove_cvref_t<K>, DiffError>)DiffError(K&& kind)
      : payload(std::forward<K>(kind)) {}

  template <class K>
  const K* get_if() const {
    return std::get_if<K>(&payload);
  }
  std::string display() const override;
  std::string debug() const;

  Payload payload;
  friend bool operator==(const DiffError& a, const DiffError& b) { return a.payload == b.payload; }
};

// Progress of a long diff: a phase name and the fraction (0 to 1) done within it. Called only on
// the thread that runs the diff.
class ProgressCallback {
 public:
  virtual ~ProgressCallback() = default;
  virtual void on_progress(std::string_view phase, float fraction) = 0;
};

}  // namespace quorvane
