// The receiver of a diff's operations. A driver calls begin once with the comparison's whole
// string table before the first operation, emit once per operation (the sink takes ownership)
// and finish once after the last; any DiffError a sink returns ends the diff unchanged.
// The engine takes the sink as a template parameter constrained by DiffSink, so each sink gets
// its own instance of the engine and emitting costs no indirect call.
#pragma once
#include <concepts>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "diff.hpp"

namespace quorvane {

template <class S>
concept DiffSink = requires(S& sink, std::span<const std::string> strings, DiffOp op) {
  { sink.begin(strings) } -> std::same_as<std::expected<void, DiffError>>;
  { sink.emit(std::move(op)) } -> std::same_as<std::expected<void, DiffError>>;
  { sink.finish() } -> std::same_as<std::expected<void, DiffError>>;
};

// Collects operations for a DiffReport. It ignores the string table (the report builder copies
// the pool's texts once all operations exist) and never fails.
struct VecSink {
  std::vector<DiffOp> ops;

  std::expected<void, DiffError> begin(std::span<const std::string> /*strings*/) { return {}; }
  std::expected<void, DiffError> emit(DiffOp op) {
    ops.push_back(std::move(op));
    return {};
  }
  std::expected<void, DiffError> finish() { return {}; }
};
static_assert(DiffSink<VecSink>);

}  // namespace quorvane
