// The data model of a Power BI file as read from its DataModelSchema part (JSON): tables with
// their columns, relationships and measures, each reduced to the properties the model diff
// compares. Reading is a pure function of the bytes: a strict typed read of the document, or,
// when it holds no model or no table list, a generic read that searches it for measures only.
// Every schema that leaves the reader is in canonical order with exact repeated measures dropped.
#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/package_errors.hpp"
#include "core/src/string_pool.hpp"

namespace quorvane {

// Optional texts are never empty: an empty text in the document is stored as absent.
struct ColumnSchema {
  std::string name;  // may be empty
  std::optional<std::string> data_type;
  std::optional<std::string> format_string;
  std::optional<std::string> sort_by_column;
  std::optional<std::string> summarize_by;
  std::optional<std::string> expression;  // the definition of a calculated column
  std::optional<bool> is_hidden;
  friend bool operator==(const ColumnSchema&, const ColumnSchema&) = default;
};

struct TableSchema {
  std::string name;  // never empty
  std::vector<ColumnSchema> columns;
  friend bool operator==(const TableSchema&, const TableSchema&) = default;
};

struct RelationshipSchema {
  std::string from_table;
  std::string from_column;
  std::string to_table;
  std::string to_column;
  std::optional<std::string> cross_filtering_behavior;
  std::optional<std::string> cardinality;
  std::optional<bool> is_active;
  std::optional<std::string> name;
  friend bool operator==(const RelationshipSchema&, const RelationshipSchema&) = default;
};

struct MeasureSchema {
  std::string name;        // "Table/Measure" when the table has a name, else the measure's own name
  std::string expression;  // empty when the document gives none
  friend bool operator==(const MeasureSchema&, const MeasureSchema&) = default;
};

struct TabularSchema {
  std::vector<TableSchema> tables;
  std::vector<RelationshipSchema> relationships;
  std::vector<MeasureSchema> measures;
  friend bool operator==(const TabularSchema&, const TabularSchema&) = default;
};

namespace tabular_schema {

// Reads the raw bytes of a DataModelSchema part (any length). An expression written as an
// array of strings (one per line) reads as its lines joined with line feeds. Fails only with
// PackageError::UnsupportedFormat: "DataModelSchema is not UTF-8: ..." or
// "DataModelSchema JSON parse error: <description> at line L column C".
std::expected<TabularSchema, PackageError> parse_data_model_schema(std::span<const std::byte> bytes);

// Name order: full Unicode lower-case forms compared bytewise, ties broken by the texts themselves.
// Negative, zero or positive.
int cmp_name_ci(std::string_view a, std::string_view b);
// True when a comes before b: the four names, then cross filtering, cardinality and name (absent
// as empty text) in name order, then is_active (absent < false < true).
bool cmp_relationship(const RelationshipSchema& a, const RelationshipSchema& b);
// Canonical order: measures, tables, each table's columns and relationships sorted stably;
// adjacent measures equal in name and expression are reduced to the first.
void sort_schema(TabularSchema& schema);

}  // namespace tabular_schema

// The interned model the model diff compares: a schema's texts as ids of the comparison's pool,
// its lists in the schema's order, one element per schema element. Optional ids are absent
// exactly when the schema's text is absent.
struct ModelColumn {
  StringId name = 0;
  std::optional<StringId> data_type;
  std::optional<StringId> format_string;
  std::optional<StringId> sort_by_column;
  std::optional<StringId> summarize_by;
  std::optional<StringId> expression;
  std::optional<bool> is_hidden;
  friend bool operator==(const ModelColumn&, const ModelColumn&) = default;
};

struct ModelTable {
  StringId name = 0;
  std::vector<ModelColumn> columns;
  friend bool operator==(const ModelTable&, const ModelTable&) = default;
};

struct ModelRelationship {
  StringId from_table = 0;
  StringId from_column = 0;
  StringId to_table = 0;
  StringId to_column = 0;
  std::optional<StringId> cross_filtering_behavior;
  std::optional<StringId> cardinality;
  std::optional<StringId> name;
  std::optional<bool> is_active;
  friend bool operator==(const ModelRelationship&, const ModelRelationship&) = default;
};

struct ModelMeasure {
  StringId name = 0;        // qualified with its table's name
  StringId expression = 0;  // the empty text when the schema had none
  friend bool operator==(const ModelMeasure&, const ModelMeasure&) = default;
};

struct TabularModel {
  std::vector<ModelMeasure> measures;
  std::vector<ModelTable> tables;
  std::vector<ModelRelationship> relationships;
  friend bool operator==(const TabularModel&, const TabularModel&) = default;
};

namespace tabular_schema {

// Interns every text of `schema` into `pool` in a fixed order, which fixes the ids new texts get:
// each table's name and then its columns' texts (name, data type, format string, sort-by column,
// summarize-by, expression), then each relationship's texts (the four names, cross filtering,
// cardinality, name), then each measure's name and expression. Absent texts are skipped.
TabularModel build_model(const TabularSchema& schema, StringPool& pool);

}  // namespace tabular_schema
}  // namespace quorvane
