// Sheets written as rows of cell texts (see table_fixture.hpp) diffed through the grid diff: the
// report as labels of kind and place, and whether it rebuilds NEW, for tests that name the report
// an edit should give.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <variant>
#include <vector>

#include "core/src/engine/grid_diff.hpp"

#include "core/tests/support/engine_fixture.hpp"
#include "core/tests/support/rebuild.hpp"
#include "core/tests/support/table_fixture.hpp"

namespace quorvane::testing {

using Ops = std::vector<std::string>;
using Rows = std::vector<std::vector<std::string>>;

// The label of an operation without its cells: kind and place.
inline std::string label(const DiffOp& op) {
  if (const auto* e = std::get_if<DiffOp::CellEdited>(&op.payload))
    return "Edit " + std::to_string(e->addr.row) + "," + std::to_string(e->addr.col);
  return op_text(op);
}

inline Grid grid_of_rows(StringPool& pool, const Rows& rows) {
  std::vector<std::string> lines;
  for (const auto& r : rows) {
    std::string line;
    for (std::size_t c = 0; c < r.size(); ++c) line += (c ? "|" : "") + r[c];
    lines.push_back(line);
  }
  return sheet_of(pool, lines);
}

struct Outcome {
  Ops ops;
  std::string rebuild;  // "" when the report rebuilds NEW
};

inline Outcome diff_rows(const Rows& a, const Rows& b, const DiffConfig& config) {
  EngineFixture f(config);
  const Grid old_grid = grid_of_rows(f.pool, a);
  const Grid new_grid = grid_of_rows(f.pool, b);
  auto result = engine::grid_diff::diff_grids(f.sheet, old_grid, new_grid, f.config, f.pool, f.sink, f.op_count,
                                              f.warnings, f.cache, f.controller);
  EXPECT_TRUE(result.has_value());
  Outcome out;
  for (const DiffOp& op : f.sink.ops) out.ops.push_back(label(op));
  out.rebuild = check_rebuild(old_grid, new_grid, f.sink.ops, &f.pool);
  return out;
}

}  // namespace quorvane::testing
