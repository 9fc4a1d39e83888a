// Run compression: a sequence as its maximal stretches of consecutive items with equal
// signatures, so that sheets made of a few long runs of equal rows align without anchoring.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/alignment/records.hpp"

namespace quorvane::alignment {

struct SignatureRun {
  u128 signature = 0;
  std::uint32_t start = 0;  // index of the run's first item
  std::uint32_t len = 0;
  friend bool operator==(const SignatureRun&, const SignatureRun&) = default;
};

}  // namespace quorvane::alignment

namespace quorvane::alignment::runs {

// The runs of a sequence in sequence order.
std::vector<SignatureRun> compress_runs(std::span<const Item> items);

}  // namespace quorvane::alignment::runs
