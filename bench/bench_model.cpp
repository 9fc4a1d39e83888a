// The model diff of two generated data models (200 tables of 50 columns, 400 relationships and
// 5,000 measures, 10 % of the columns, relationships and measures changed), against building the
// two models from their schemas as the baseline measured in the same run. Reported for the
// default preset (definitions by text hash) and the most precise one (DAX semantic hash).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/src/config.hpp"
#include "core/src/model_diff.hpp"
#include "core/src/tabular_schema.hpp"

namespace {

using namespace quorvane;

// These sizes fix the model: 200 × 50 = 10,000 columns, plus 400 relationships and 5,000 measures.
constexpr unsigned kTables = 200;
constexpr unsigned kColumns = 50;
constexpr unsigned kRelationships = 400;
constexpr unsigned kMeasures = 5000;

std::string table_name(unsigned t) { return "Table " + std::to_string(t); }
std::string column_name(unsigned c) { return "Column_" + std::to_string(c); }

std::string enclosed(char open, const std::string& text, char close) {
  std::string out(1, open);
  out += text;
  out += close;
  return out;
}

// i % 5 picks the DAX template. A changed measure gets n + 1000 instead of n, or " * 2" in case 0.
// For example, i = 107 gives n = 10, and 1010 when changed.
std::string measure_text(unsigned i, bool changed) {
  const std::string t = enclosed('\'', table_name(i % kTables), '\'');
  const std::string c = enclosed('[', column_name(i % kColumns), ']');
  const std::string d = enclosed('[', column_name((i / 7) % kColumns), ']');
  const std::string n = std::to_string(changed ? i % 97 + 1000 : i % 97);
  switch (i % 5) {
    case 0: return "SUM(" + t + c + ")" + (changed ? " * 2" : "");
    case 1: return "CALCULATE(SUM(" + t + c + "), FILTER(ALL(" + t + "), " + t + d + " > " + n + "))";
    case 2:
      return "VAR total = SUM(" + t + c + ")\nVAR part = SUM(" + t + d + ")\nRETURN DIVIDE(part, total, " + n + ")";
    case 3:
      // Case 3 refers to measure i − 1. Here i % 5 == 3 means i is at least 3, so the unsigned
      // subtraction never wraps.
      return "IF(ISBLANK([Measure " + std::to_string(i - 1) + "]), 0, [Measure " + std::to_string(i - 1) + "] / " + n +
             ")";
    default: return "AVERAGEX(VALUES(" + t + d + "), " + t + c + " * " + n + " + 0.5)";
  }
}

// Every tenth element of each list differs in the new model.
TabularSchema make_schema(bool changed) {
  TabularSchema s;
  for (unsigned t = 0; t < kTables; ++t) {
    TableSchema table{table_name(t), {}};
    for (unsigned c = 0; c < kColumns; ++c) {
      const unsigned k = t * kColumns + c;
      // Because 50 is a multiple of 10, k % 10 equals c % 10. The edited columns are therefore 3,
      // 13, 23, 33 and 43 of every table, which is 10 % of all columns.
      const bool edit = changed && k % 10 == 3;
      ColumnSchema col;
      col.name = column_name(c);
      // The inequality works as an exclusive or: every third column is int64, and an edited column
      // with k % 20 == 3 flips its type. For example, t = 0, c = 3 gives k = 3, which turns int64
      // into string. An edited column has k % 20 of either 3 or 13, so it gets exactly one change:
      // its type or the hidden flag.
      col.data_type = (c % 3 == 0) != (edit && k % 20 == 3) ? "int64" : "string";
      col.summarize_by = c % 3 == 0 ? std::optional<std::string>("sum") : std::nullopt;
      col.format_string = c % 4 == 0 ? std::optional<std::string>("0.00") : std::nullopt;
      col.is_hidden = edit && k % 20 == 13;
      if (c % 10 == 9) col.expression = enclosed('[', column_name(c - 1), ']') + (edit ? " * 3" : " * 2");
      table.columns.push_back(std::move(col));
    }
    s.tables.push_back(std::move(table));
  }
  for (unsigned r = 0; r < kRelationships; ++r) {
    RelationshipSchema rel;
    rel.from_table = table_name(r % kTables);
    rel.from_column = column_name(r % kColumns);
    rel.to_table = table_name((r * 7 + 1) % kTables);
    rel.to_column = column_name(0);
    rel.cardinality = "one";
    // Relationships with r % 10 == 5 become inactive in the new model, which is 40 of 400.
    rel.is_active = !(changed && r % 10 == 5);
    s.relationships.push_back(std::move(rel));
  }
  // The name encodes the table as "Table t/Measure i". Measures with i % 10 == 7 change (500 of
  // 5,000), and such an i always has i % 5 == 2, so every change lands in the VAR/DIVIDE template.
  for (unsigned i = 0; i < kMeasures; ++i)
    s.measures.push_back(
        {table_name(i % kTables) + "/Measure " + std::to_string(i), measure_text(i, changed && i % 10 == 7)});
  // Both schemas go through the same sort, so their lists are in the same order before they are
  // built.
  tabular_schema::sort_schema(s);
  return s;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  const TabularSchema old_schema = make_schema(false);
  const TabularSchema new_schema = make_schema(true);
  struct Preset {
    const char* name;
    DiffConfig config;
  };
  const Preset presets[] = {{"balanced (text hashes)", DiffConfig::balanced()},
                            {"most_precise (DAX hash)", DiffConfig::most_precise()}};
  bool within = true;
  std::printf("models: %u tables x %u columns, %u relationships, %u measures; 10%% changed\n", kTables, kColumns,
              kRelationships, kMeasures);
  for (const Preset& preset : presets) {
    // Build and diff alternate so both see the same machine load; the best round counts.
    double build_ms = 1e300, diff_ms = 1e300;
    std::size_t ops = 0, unknown = 0;
    for (int round = 0; round < 9; ++round) {
      // Each round uses a new pool, shared by both builds and the diff that reads them.
      StringPool pool;
      auto t0 = std::chrono::steady_clock::now();
      const TabularModel a = tabular_schema::build_model(old_schema, pool);
      const TabularModel b = tabular_schema::build_model(new_schema, pool);
      build_ms = std::min(build_ms, ms_since(t0));
      t0 = std::chrono::steady_clock::now();
      const ModelDiffResult r = model_diff::diff_models(a, b, pool, preset.config);
      diff_ms = std::min(diff_ms, ms_since(t0));
      ops = r.ops.size();
      // Counts definition changes whose kind is Unknown. The output labels these as measures
      // compared by text hash.
      unknown = static_cast<std::size_t>(std::count_if(r.ops.begin(), r.ops.end(), [](const DiffOp& op) {
        const auto* m = op.get_if<DiffOp::MeasureDefinitionChanged>();
        return m && m->change_kind == ModelChangeKind::Unknown;
      }));
    }
    const double ratio = diff_ms / build_ms;
    std::printf(
        "%-24s build both models %7.2f ms, model diff %7.2f ms (%zu ops, %zu measures by text hash), ratio %.2fx "
        "(target <= 2x)\n",
        preset.name, build_ms, diff_ms, ops, unknown, ratio);
    // The exit code is 0 only if every preset keeps diff/build at 2x or below.
    within = within && ratio <= 2.0;
  }
  return within ? 0 : 1;
}
