// Rectangular front end of the assignment solver: pads ragged cost rows to a square of a fill
// cost and solves it with alignment::lap. Padded rows and columns stand for nothing; callers keep
// only pairs whose row and column both exist (and may cut off on the cost).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/support/deadline.hpp"

namespace quorvane::matching::hungarian {

// Side n = max(row count, longest row); returns all n entries of the padded assignment, {} for n = 0.
// Stops once the deadline (if any) has passed, with a result to be dropped (see lap.hpp).
std::vector<std::size_t> solve_rectangular(std::span<const std::vector<std::int64_t>> cost_rows, std::int64_t fill,
                                           const Deadline* deadline = nullptr);

}  // namespace quorvane::matching::hungarian
