// The preflight of a sheet diff: what two large sheets of equal size look like before any view is
// built. Well-filled sheets are scanned cell by cell up to the first few changed rows; sparser
// ones are judged on their row signatures; sheets whose rows and cells share little are dissimilar
// (a low similarity found on a sample is confirmed on every row, then on the cells, before it
// counts). Nothing here depends on hash seeds.
#pragma once
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "core/src/config.hpp"
#include "core/src/support/deadline.hpp"
#include "core/src/workbook.hpp"

namespace quorvane {

// What the preflight advises for a sheet pair.
struct PreflightDecision {
  struct RunFull {
    friend bool operator==(const RunFull&, const RunFull&) = default;
  };
  // Only these rows differ (ascending, no duplicates).
  struct NearIdentical {
    std::vector<std::uint32_t> changed_rows;
    friend bool operator==(const NearIdentical&, const NearIdentical&) = default;
  };
  struct Dissimilar {
    friend bool operator==(const Dissimilar&, const Dissimilar&) = default;
  };
  std::variant<RunFull, NearIdentical, Dissimilar> decision;
  friend bool operator==(const PreflightDecision&, const PreflightDecision&) = default;
};

namespace engine::preflight {

// Decides only for equal-sized sheets of at least preflight_min_rows rows; RunFull otherwise.
// Well-filled sheets are scanned cell by cell up to the first near_identical_max_changed_rows + 1
// changed rows; sparser ones are judged on their row signatures. Every pass polls the deadline:
// once it has passed, the answer is RunFull, decided on nothing (the caller drops it).
PreflightDecision preflight_decision_from_grids(const Grid& old_grid, const Grid& new_grid, const DiffConfig& config,
                                                const Deadline* deadline = nullptr);

// The rows of an ascending list each widened by `context` rows on both sides within
// [0, row_count), ascending without repeats; the list unchanged when it is empty or context is 0.
std::vector<std::uint32_t> rows_with_context(std::span<const std::uint32_t> rows, std::uint32_t context,
                                             std::uint32_t row_count);

}  // namespace engine::preflight
}  // namespace quorvane
