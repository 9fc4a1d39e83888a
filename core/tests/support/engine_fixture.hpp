// Test support for the grid diff engine: one sheet's emit context with everything it borrows,
// a sink that can be told to fail, a progress recorder, small grid builders, and a one-line text
// per operation so that tests compare whole op sequences as readable lists.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/diff.hpp"
#include "core/src/engine/hardening.hpp"
#include "core/src/sink.hpp"
#include "core/src/support/overload.hpp"
#include "core/src/workbook.hpp"

namespace quorvane::testing {

// Collects operations; fails every emit from the fail_from-th on (1-based; 0 never fails).
class TestSink final : public DiffSink {
 public:
  std::vector<DiffOp> ops;
  std::size_t fail_from = 0;

  std::expected<void, DiffError> begin(std::span<const std::string>) override { return {}; }
  std::expected<void, DiffError> emit(DiffOp op) override {
    if (fail_from != 0 && ops.size() + 1 >= fail_from)
      return std::unexpected(DiffError(DiffError::SinkError{"closed"}));
    ops.push_back(std::move(op));
    return {};
  }
  std::expected<void, DiffError> finish() override { return {}; }
};

class ProgressLog final : public ProgressCallback {
 public:
  std::vector<std::pair<std::string, float>> reports;
  void on_progress(std::string_view phase, float fraction) override {
    reports.emplace_back(std::string(phase), fraction);
  }
};

// One sheet's diff state. The controller reads the limits when the fixture is built; other
// settings of config may still change before ctx() is used. A test that moves its own clock
// instead of waiting for a time-out hands it to the controller.
struct EngineFixture {
  explicit EngineFixture(DiffConfig cfg = DiffConfig::balanced(), ProgressCallback* progress = nullptr,
                         Deadline::Now now = &Deadline::monotonic_now)
      : config(cfg), controller(config, progress, now), sheet(pool.intern("Sheet1")) {}

  EmitContext ctx() { return EmitContext{pool, config, cache, sink, op_count, warnings, controller, sheet}; }

  StringPool pool;
  DiffConfig config;
  FormulaCache cache;
  TestSink sink;
  std::uint64_t op_count = 0;
  std::vector<std::string> warnings;
  HardeningController controller;
  StringId sheet;
};

inline Cell num(double x) { return Cell(std::nullopt, CellValue::number(x)); }
inline Cell with_formula(StringId f, double x) { return Cell(f, CellValue::number(x)); }

// A dense n x ncols grid of distinct numbers: row r holds r * 16 + c + 1 in column c.
inline Grid filled(std::uint32_t n, std::uint32_t ncols = 4) {
  Grid g(n, ncols);
  g.storage = GridStorage::dense(n, ncols);
  for (std::uint32_t r = 0; r < n; ++r)
    for (std::uint32_t c = 0; c < ncols; ++c) g.storage.insert(r, c, num(r * 16.0 + c + 1));
  return g;
}

// A sparse grid from rows of numbers, where 0 leaves the position without a cell.
inline Grid grid_of(const std::vector<std::vector<double>>& rows, std::uint32_t ncols = 0) {
  std::uint32_t w = ncols;
  for (const auto& r : rows) w = std::max<std::uint32_t>(w, static_cast<std::uint32_t>(r.size()));
  Grid g(static_cast<std::uint32_t>(rows.size()), w);
  for (std::uint32_t r = 0; r < rows.size(); ++r)
    for (std::uint32_t c = 0; c < rows[r].size(); ++c)
      if (rows[r][c] != 0) g.storage.insert(r, c, num(rows[r][c]));
  return g;
}

// Rows of numbers, 0 where the grid has no cell.
inline std::vector<std::vector<double>> numbers_of(const Grid& g) {
  std::vector<std::vector<double>> out(g.nrows, std::vector<double>(g.ncols, 0));
  for (std::uint32_t r = 0; r < g.nrows; ++r)
    for (std::uint32_t c = 0; c < g.ncols; ++c)
      if (const Cell* cell = g.get(r, c)) out[r][c] = cell->value()->as_number();
  return out;
}

// Moves the h x w block at (r0, c0) to (r1, c1), leaving its old place without cells.
inline Grid with_block_moved(const Grid& g, std::uint32_t r0, std::uint32_t c0, std::uint32_t r1, std::uint32_t c1,
                             std::uint32_t h, std::uint32_t w) {
  const std::vector<std::vector<double>> before = numbers_of(g);
  std::vector<std::vector<double>> rows = before;
  for (std::uint32_t i = 0; i < h; ++i)
    for (std::uint32_t j = 0; j < w; ++j) rows[r0 + i][c0 + j] = 0;
  for (std::uint32_t i = 0; i < h; ++i)
    for (std::uint32_t j = 0; j < w; ++j) rows[r1 + i][c1 + j] = before[r0 + i][c0 + j];
  return grid_of(rows, g.ncols);
}

// n x w distinct numbers: cell (r, c) holds 100 r + c + 1, so every row and column is unique.
inline Grid numbered(std::uint32_t n, std::uint32_t w) {
  std::vector<std::vector<double>> rows(n, std::vector<double>(w));
  for (std::uint32_t r = 0; r < n; ++r)
    for (std::uint32_t c = 0; c < w; ++c) rows[r][c] = 100.0 * r + c + 1;
  return grid_of(rows);
}

// A sheet whose row k holds `width` cells derived from the letter keys[k]: equal letters give
// equal rows, different letters different rows.
inline Grid letter_rows(const std::string& keys, std::uint32_t width = 3) {
  Grid g(static_cast<std::uint32_t>(keys.size()), width);
  for (std::uint32_t r = 0; r < keys.size(); ++r)
    for (std::uint32_t c = 0; c < width; ++c) g.storage.insert(r, c, num(keys[r] * 100.0 + c));
  return g;
}

inline std::string value_text(const std::optional<CellValue>& v) {
  if (!v) return "-";
  char buf[32];
  switch (v->kind()) {
    case CellValue::Kind::Number: std::snprintf(buf, sizeof buf, "%g", v->as_number()); return buf;
    case CellValue::Kind::Text: return "t" + std::to_string(v->as_id());
    case CellValue::Kind::Bool: return v->as_bool() ? "true" : "false";
    case CellValue::Kind::Error: return "e" + std::to_string(v->as_id());
    case CellValue::Kind::Blank: return "blank";
  }
  return "?";
}

inline std::string snapshot_text(const CellSnapshot& s) {
  return value_text(s.value) + (s.formula ? "=f" + std::to_string(*s.formula) : "");
}

// "Edit r,c old->new kind", "RowAdded r", "Rect r+n c+n", "MovedRows s+n>d" and so on.
inline std::string op_text(const DiffOp& op) {
  const auto n = [](auto x) { return std::to_string(x); };
  return std::visit(Overload{
                        [&](const DiffOp::CellEdited& e) {
                          const bool same_addr = e.from.addr == e.addr && e.to.addr == e.addr;
                          return "Edit " + n(e.addr.row) + "," + n(e.addr.col) + " " + snapshot_text(e.from) + "->" +
                                 snapshot_text(e.to) + " " + std::string(formula_diff_result_name(e.formula_diff)) +
                                 (same_addr ? "" : " (snapshot address differs)");
                        },
                        [&](const DiffOp::RowAdded& e) { return "RowAdded " + n(e.row_idx); },
                        [&](const DiffOp::RowRemoved& e) { return "RowRemoved " + n(e.row_idx); },
                        [&](const DiffOp::ColumnAdded& e) { return "ColAdded " + n(e.col_idx); },
                        [&](const DiffOp::ColumnRemoved& e) { return "ColRemoved " + n(e.col_idx); },
                        [&](const DiffOp::RowReplaced& e) { return "RowReplaced " + n(e.row_idx); },
                        [&](const DiffOp::RectReplaced& e) {
                          return "Rect " + n(e.start_row) + "+" + n(e.row_count) + " " + n(e.start_col) + "+" +
                                 n(e.col_count);
                        },
                        [&](const DiffOp::BlockMovedRows& e) {
                          return "MovedRows " + n(e.src_start_row) + "+" + n(e.row_count) + ">" + n(e.dst_start_row) +
                                 (e.block_hash ? " hash" : "");
                        },
                        [&](const DiffOp::BlockMovedRect& e) {
                          return "MovedRect " + n(e.src_start_row) + "+" + n(e.src_row_count) + " " +
                                 n(e.src_start_col) + "+" + n(e.src_col_count) + ">" + n(e.dst_start_row) + "," +
                                 n(e.dst_start_col) + (e.block_hash ? " hash" : "");
                        },
                        [&](const DiffOp::BlockMovedColumns& e) {
                          return "MovedCols " + n(e.src_start_col) + "+" + n(e.col_count) + ">" + n(e.dst_start_col) +
                                 (e.block_hash ? " hash" : "");
                        },
                        [&](const auto&) { return std::string(op.kind_name()); },
                    },
                    op.payload);
}

inline std::vector<std::string> ops_text(const std::vector<DiffOp>& ops) {
  std::vector<std::string> out;
  for (const DiffOp& op : ops) out.push_back(op_text(op));
  return out;
}

}  // namespace quorvane::testing
