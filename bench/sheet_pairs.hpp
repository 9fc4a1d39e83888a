// Shared by the grid benchmarks: a sink that only counts, and sheets generated from row keys so
// that each benchmark can state its changes as edits of a key list.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/sink.hpp"
#include "core/src/workbook.hpp"

namespace quorvane::bench {

class CountingSink final : public DiffSink {
 public:
  std::uint64_t ops = 0;
  std::expected<void, DiffError> begin(std::span<const std::string>) override { return {}; }
  std::expected<void, DiffError> emit(DiffOp) override {
    ++ops;
    return {};
  }
  std::expected<void, DiffError> finish() override { return {}; }
};

// A dense sheet whose row r holds distinct numbers derived from keys[r]: equal keys give equal
// rows. A negative key k stands for row -k - 1 with its middle cell edited.
inline Grid grid_from_keys(const std::vector<std::int64_t>& keys, std::uint32_t ncols) {
  Grid g(static_cast<std::uint32_t>(keys.size()), ncols);
  g.storage = GridStorage::dense(g.nrows, ncols);
  for (std::uint32_t r = 0; r < keys.size(); ++r) {
    const std::int64_t k = keys[r] < 0 ? -keys[r] - 1 : keys[r];
    for (std::uint32_t c = 0; c < ncols; ++c) {
      double x = static_cast<double>(k * 64 + c);
      if (keys[r] < 0 && c == ncols / 2) x = -x - 0.5;
      g.insert_cell(r, c, Cell(std::nullopt, CellValue::number(x)));
    }
  }
  return g;
}

}  // namespace quorvane::bench
