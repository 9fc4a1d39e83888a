// The diff of two Power BI data models: tables with their columns, relationships and measures,
// matched by the full Unicode lower-case form of their names and visited in the byte order of
// those keys (of several elements of one side with one key, the first in list order counts).
// Operations come in a fixed order: tables (each shared table's columns in place), then
// relationships, then measures. Definitions compare by the DAX semantic hash when the
// configuration asks for it and by raw text hashes otherwise. The operation limit cuts the list
// to a prefix of that order and marks the result incomplete with one warning.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/config.hpp"
#include "core/src/diff.hpp"
#include "core/src/string_pool.hpp"
#include "core/src/tabular_schema.hpp"

namespace quorvane {

// How two differing definitions differ, with the hashes compared.
struct ExpressionChange {
  ModelChangeKind change_kind = ModelChangeKind::Unknown;
  std::uint64_t old_hash = 0;
  std::uint64_t new_hash = 0;
  friend bool operator==(const ExpressionChange&, const ExpressionChange&) = default;
};

struct ModelDiffResult {
  std::vector<DiffOp> ops;
  std::vector<std::string> warnings;  // empty, or the one truncation warning
  bool complete = true;               // false exactly when the operation limit cut the diff short
};

namespace model_diff {

// Both models must be built with `pool`; the diff may intern "true" and "false" into it (the
// values of changed flags). Reads max_ops, enable_dax_semantic_diff and
// report_formatting_only_changes of the configuration. Never fails.
ModelDiffResult diff_models(const TabularModel& old_model, const TabularModel& new_model, StringPool& pool,
                            const DiffConfig& config);

// None when the texts are byte-equal, or when they hash equal semantically and formatting-only
// changes are not reported. `unknown` with text hashes when semantic comparison is off or either
// text does not parse.
std::optional<ExpressionChange> compare_expressions(std::string_view old_text, std::string_view new_text, bool semantic,
                                                    bool report_formatting_only);

// XXH64 (seed 0) of the text's bytes followed by one 0xFF byte.
std::uint64_t text_hash(std::string_view text);

}  // namespace model_diff
}  // namespace quorvane
