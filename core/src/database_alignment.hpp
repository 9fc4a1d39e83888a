// Database mode: one sheet of each workbook compared as a keyed table. Rows pair by the values
// in key columns (a KeyValue per row), not by position; a key that more than one row carries on
// a side forms a cluster whose rows pair by content. diff_sheet_by_keys runs the whole keyed
// comparison of a sheet pair into the emit context's sink, so collected and streamed results
// come from one code path; suggest_key_columns proposes key columns for a sheet.
// Every order comes from row order, never from a hash table.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/src/diff.hpp"
#include "core/src/engine/database_tables.hpp"
#include "core/src/engine/grid_diff.hpp"
#include "core/src/engine/hardening.hpp"
#include "core/src/workbook.hpp"

namespace quorvane {

// The normalised value of one key cell. Numbers are rounded to 15 significant digits (every
// NaN is one NaN, both zeros are +0, and numbers too small or too large for the rounding keep
// their exact value); texts and errors compare by id. Two components are equal when kind and
// payload are.
class KeyComponent {
 public:
  enum class Kind : std::uint8_t { Blank = 0, Number = 1, Text = 2, Bool = 3, Error = 4 };

  KeyComponent() = default;
  // Blank for no cell, a cell without a value (a formula without a cached value) and Blank.
  static KeyComponent of(const Cell* cell);

  Kind kind() const { return kind_; }
  // The bits of the rounded number, the id of a text or error, 0 or 1 for a Bool; 0 for Blank.
  std::uint64_t payload() const { return payload_; }
  // The value of the same kind and payload; none for Blank.
  std::optional<CellValue> as_cell_value() const;

  friend bool operator==(const KeyComponent&, const KeyComponent&) = default;

 private:
  KeyComponent(Kind kind, std::uint64_t payload) : payload_(payload), kind_(kind) {}
  std::uint64_t payload_ = 0;
  Kind kind_ = Kind::Blank;
};

// The key of one row: one component per key column, in the order of the key-column list.
struct KeyValue {
  std::vector<KeyComponent> components;

  // One entry per component; Blank becomes an absent value (written as null).
  std::vector<std::optional<CellValue>> as_cell_values() const;
  friend bool operator==(const KeyValue&, const KeyValue&) = default;
};

// The keys of a table's rows, grouped: every row's key, and for each distinct key the ascending
// rows that carry it, the keys numbered in order of first appearance. Held flat (no allocation
// per row); the lookup table's hash is seeded per index, which no result depends on.
class KeyIndex {
 public:
  // Groups `rows` rows of a row-major list of components, `width` per row.
  KeyIndex(std::uint32_t rows, std::uint32_t width, std::vector<KeyComponent> components);

  std::uint32_t row_count() const { return row_count_; }
  std::span<const KeyComponent> key_of(std::uint32_t row) const;
  // The rows carrying the key, ascending; empty when none does.
  std::span<const std::uint32_t> rows_with(std::span<const KeyComponent> key) const;
  // Distinct keys, numbered by first appearance in row order.
  std::uint32_t key_count() const { return static_cast<std::uint32_t>(group_first_.size()); }
  std::span<const std::uint32_t> rows_of_key(std::uint32_t key) const;

 private:
  // An open-addressing slot: the key number + 1 (0: free) and the high half of the key's hash.
  struct Slot {
    std::uint32_t key_plus_one = 0;
    std::uint32_t hash_high = 0;
  };

  std::uint64_t hash(std::span<const KeyComponent> key) const;
  // The key number of an equal key, or UINT32_MAX; `slot` is where the probe stopped.
  std::uint32_t find(std::span<const KeyComponent> key, std::uint64_t h, std::size_t& slot) const;

  std::uint32_t width_ = 0;
  std::uint32_t row_count_ = 0;
  std::uint64_t seed_ = 0;
  std::vector<KeyComponent> components_;
  std::vector<std::uint32_t> group_first_;    // first row of each key
  std::vector<std::uint32_t> group_offsets_;  // rows of key g: group_rows_[offsets[g], offsets[g + 1])
  std::vector<std::uint32_t> group_rows_;
  std::vector<Slot> slots_;
};

// Rows that share a key: its old table rows and new table rows, each ascending, one side
// possibly empty.
struct KeyCluster {
  KeyValue key;
  std::vector<std::uint32_t> left_rows;
  std::vector<std::uint32_t> right_rows;
  friend bool operator==(const KeyCluster&, const KeyCluster&) = default;
};

// The keyed matching of two table grids. Keys carried by exactly one row on each side pair up
// (in old row order); keys on one side only give left-only (old row order) or right-only (new
// row order) rows; every other key is a cluster, in order of first appearance (old rows first).
struct TableKeyDiff {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> matched;
  std::vector<std::uint32_t> left_only;
  std::vector<std::uint32_t> right_only;
  std::vector<KeyCluster> duplicate_clusters;
};

// How diff_sheet_by_keys ended.
enum class KeyedSheetOutcome : std::uint8_t {
  // The pair was compared (keyed, or position by position beyond the alignment limits), or the
  // time-out had passed before anything was compared.
  Compared = 0,
  // The keys cannot be used; the fall-back warning is added, nothing was emitted, and the caller
  // compares the pair with the ordinary grid diff.
  SpreadsheetFallback = 1,
};

namespace database_alignment {

// One key per table row, the components read from the key columns (table columns) in order.
KeyIndex build_key_index(const Grid& table, std::span<const std::uint32_t> key_columns);

// The key columns are table columns (engine::database_tables::map_key_columns).
TableKeyDiff diff_table_by_key(const Grid& old_table, const Grid& new_table,
                               std::span<const std::uint32_t> key_columns);

// Whether the column's header (row 0) is a text that, lower-cased over all of Unicode, is "key"
// or "sku", ends with "id" or contains "_id". `strings` is the string table.
bool is_key_like_header(const Grid& grid, std::span<const std::string> strings, std::uint32_t col);

// One column whose values identify every data row, or a pair that does so together (ascending),
// preferring key-like headers; empty when the evidence is missing or ambiguous. Row 0 is the
// header and the rest are data rows, unless the sheet has one row, which is then both.
std::vector<std::uint32_t> suggest_key_columns(const Grid& grid, std::span<const std::string> strings);

// The keyed comparison of one sheet pair, emitting through engine::hardening::emit_op with the
// context's sheet (the old sheet's name). In order: keys missing, beyond the old sheet's columns
// (or, unless found by their headers, the new sheet's), or holding no value below the first key
// row give the fall-back; a table beyond the alignment limits is handled by on_limit_exceeded (an
// error, or the positional diff of the whole sheets, with a warning under
// return_partial_result); otherwise, when the columns pair by header, removed columns, added
// columns and moved column blocks (a one-sided column at the same place on both sides that holds
// the same cells by key is one column whose header changed); then removed rows, added rows, the
// cell edits of matched rows, then each duplicate-key cluster with the edits, removals and
// additions of its pairing (nothing for a cluster whose rows pair up with equal cells); then the
// rows without a key, position by position over the extent their cells reach. Every cell of a
// key row is compared with its keyed partner; cells compare as the engine compares them, a
// formula by its relative form. The time-out ends the keyed part between rows, pairs and
// clusters and inside a cluster's pairing. A sink error is returned.
// `pairing`, when given, receives the sheet rows and columns the comparison paired (old, new): the
// keyed rows (those of a duplicate-key cluster left out), the rows outside both tables where they
// stand, the table's columns, and the columns outside both tables where they stand; empty unless
// the table was compared by its keys.
struct KeyedPairing {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rows, cols;
};
std::expected<KeyedSheetOutcome, DiffError> diff_sheet_by_keys(EmitContext& ctx, const Grid& old_grid,
                                                               const Grid& new_grid,
                                                               std::span<const std::uint32_t> key_columns,
                                                               KeyedPairing* pairing = nullptr);

// Whether one of the warnings is that of a fall-back to spreadsheet mode: what a streamed result,
// which carries its warnings alone, tells of it.
bool warns_of_spreadsheet_fallback(std::span<const std::string> warnings);

}  // namespace database_alignment
}  // namespace quorvane
