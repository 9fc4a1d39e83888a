/*
 * Folds items into runs in one pass: an item whose signature hash equals the last run's lengthens
 * it, otherwise it opens a run at its row_idx.
 */
#include "core/src/alignment/runs.hpp"

namespace quorvane::alignment::runs {

std::vector<SignatureRun> compress_runs(std::span<const Item> items) {
  std::vector<SignatureRun> out;
  for (const Item& it : items) {
    if (!out.empty() && out.back().signature == it.signature.hash) {
      ++out.back().len;
    } else {
      out.push_back({it.signature.hash, it.row_idx, 1});
    }
  }
  return out;
}

}  // namespace quorvane::alignment::runs
