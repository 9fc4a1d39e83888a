// The receiver of a diff's operations. A driver calls begin once with the comparison's whole
// string table before the first operation, emit once per operation (the sink takes ownership)
// and finish once after the last; any DiffError a sink returns ends the diff unchanged.
//
// The boundary is a small abstract interface: the engine lives in .cpp files compiled once and
// takes a `DiffSink&`. One indirect call per operation costs nothing next to building an
// operation that owns its vectors. bench_output measures both forms side by side over 1,000,000
// cell edits: into a VecSink a driver with the sink as a type parameter takes 28-34 ns per
// operation and the `DiffSink&` driver 1-2 ns more (1.04-1.08x); into the JSON Lines sink both
// take 185-310 ns and differ by no more than the run-to-run noise (0.80-1.12x).
#pragma once
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/src/diff.hpp"

namespace quorvane {

class DiffSink {
 public:
  virtual ~DiffSink() = default;
  virtual std::expected<void, DiffError> begin(std::span<const std::string> strings) = 0;
  virtual std::expected<void, DiffError> emit(DiffOp op) = 0;
  virtual std::expected<void, DiffError> finish() = 0;

 protected:
  DiffSink() = default;
  DiffSink(const DiffSink&) = default;
  DiffSink& operator=(const DiffSink&) = default;
};

// Collects operations for a DiffReport. It ignores the string table (the report builder copies
// the pool's texts once all operations exist) and never fails.
class VecSink final : public DiffSink {
 public:
  std::vector<DiffOp> ops;

  std::expected<void, DiffError> begin(std::span<const std::string> /*strings*/) override { return {}; }
  std::expected<void, DiffError> emit(DiffOp op) override {
    ops.push_back(std::move(op));
    return {};
  }
  std::expected<void, DiffError> finish() override { return {}; }
};

}  // namespace quorvane
