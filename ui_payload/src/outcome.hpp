// A short account of a comparison: how many changes were additions, removals, modifications and
// moves, overall and per sheet. summarize_report counts a finished report; SummarySink counts
// the operations of a streaming diff as they arrive and keeps none of them, so a summary of a
// comparison too large to collect costs the string table and one entry per sheet. Counters
// saturate. Sheet entries come out sorted by name bytes.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/src/diff.hpp"
#include "core/src/sink.hpp"

namespace quorvane::ui_payload::outcome {

struct ChangeCounts {
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  std::uint64_t modified = 0;
  std::uint64_t moved = 0;  // block moves of rows, columns or rectangles

  // Adds one to the counter of the op's kind (a load-to-sheet metadata change counts as added).
  void add_op(const DiffOp& op);
  friend bool operator==(const ChangeCounts&, const ChangeCounts&) = default;
};

// The input paths and file names a caller wants reported with the summary.
struct OutcomeInputs {
  std::optional<std::string> oldPath;
  std::optional<std::string> newPath;
  std::optional<std::string> oldName;
  std::optional<std::string> newName;
  friend bool operator==(const OutcomeInputs&, const OutcomeInputs&) = default;
};

struct SheetSummary {
  std::string sheetName;
  std::uint64_t opCount = 0;
  ChangeCounts counts;
  friend bool operator==(const SheetSummary&, const SheetSummary&) = default;
};

struct OutcomeSummary {
  std::optional<std::string> oldPath;
  std::optional<std::string> newPath;
  std::optional<std::string> oldName;
  std::optional<std::string> newName;
  bool complete = true;
  std::uint64_t opCount = 0;
  std::vector<std::string> warnings;
  ChangeCounts counts;
  std::vector<SheetSummary> sheets;  // one per sheet that had a sheet operation, by name bytes
  friend bool operator==(const OutcomeSummary&, const OutcomeSummary&) = default;
};

// One sheet's share of the counts while they are gathered.
struct SheetTally {
  std::uint64_t op_count = 0;
  ChangeCounts counts;
};

// Counts a streaming diff. Sheet operations (kinds 0 to 13) are also tallied under their sheet.
class SummarySink final : public DiffSink {
 public:
  SummarySink() = default;

  // Keeps a copy of the table; a second begin replaces the first.
  std::expected<void, DiffError> begin(std::span<const std::string> strings) override;
  // Counts the operation and drops it.
  std::expected<void, DiffError> emit(DiffOp op) override;
  std::expected<void, DiffError> finish() override { return {}; }

  // The summary of the run. The operation count, warnings and completeness are the streaming
  // diff's own, not recounted here. Sheet ids outside the table are named "<unknown>".
  OutcomeSummary into_summary(DiffSummary summary, OutcomeInputs inputs) &&;

 private:
  std::vector<std::string> strings_;
  std::unordered_map<StringId, SheetTally> sheets_;
  ChangeCounts overall_;
};

// The summary of a collected report, with the same counting as SummarySink.
OutcomeSummary summarize_report(const DiffReport& report, OutcomeInputs inputs);

}  // namespace quorvane::ui_payload::outcome
