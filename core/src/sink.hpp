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
#include <algorithm>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/src/diff.hpp"
#include "core/src/support/memory.hpp"

namespace quorvane {

class DiffSink {
 public:
  virtual ~DiffSink() = default;
  virtual std::expected<void, DiffError> begin(std::span<const std::string> strings) = 0;
  virtual std::expected<void, DiffError> emit(DiffOp op) = 0;
  virtual std::expected<void, DiffError> finish() = 0;
  // Whether the sink keeps every operation, so that telling it how many come (expect) is worth a
  // count: a driver counts ahead only for such a sink.
  virtual bool keeps_ops() const { return false; }
  // About how many operations come next (a sheet's structure counts what it will emit): a sink
  // that keeps them sizes its storage once. A hint, never a promise.
  virtual void expect(std::uint64_t ops) { (void)ops; }

 protected:
  DiffSink() = default;
  DiffSink(const DiffSink&) = default;
  DiffSink& operator=(const DiffSink&) = default;
};

// Collects operations for a DiffReport. It ignores the string table (the report builder copies
// the pool's texts once all operations exist) and never fails. Told how many operations come, it
// makes room for them at once: a list grown by doubling holds its old and new storage together
// at each step, 1.6 times its size at its peak for half a million cell edits, the halves it let
// go kept by the heap. A large list is paged in as huge pages where the system allows.
class VecSink final : public DiffSink {
 public:
  std::vector<DiffOp> ops;

  std::expected<void, DiffError> begin(std::span<const std::string> /*strings*/) override { return {}; }
  std::expected<void, DiffError> emit(DiffOp op) override {
    if (ops.size() == ops.capacity()) make_room(1);
    ops.push_back(std::move(op));
    return {};
  }
  std::expected<void, DiffError> finish() override { return {}; }
  bool keeps_ops() const override { return true; }
  void expect(std::uint64_t count) override { make_room(count); }

 private:
  // Room for `more` operations past those held; at least twice the room held when it grows, so
  // that many small hints cost no more than doubling.
  void make_room(std::uint64_t more) {
    const std::uint64_t want = ops.size() + std::min<std::uint64_t>(more, ops.max_size() - ops.size());
    if (want <= ops.capacity()) return;
    ops.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(want, 2 * std::uint64_t{ops.capacity()})));
    memory::advise_huge_pages(ops.data(), ops.capacity() * sizeof(DiffOp));
  }
};

}  // namespace quorvane
