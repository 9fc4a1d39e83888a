#include "core/src/alignment/gap_diff.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace quorvane::alignment::assembly {

namespace {

void apply_positional_rule(std::span<const Item> old_items, std::span<const Item> new_items, AmrAlignment& out) {
  if (old_items.size() != new_items.size() || !out.matched.empty()) return;
  out.inserted.clear();
  out.deleted.clear();
  out.matched.reserve(old_items.size());
  for (std::size_t p = 0; p < old_items.size(); ++p)
    out.matched.emplace_back(old_items[p].row_idx, new_items[p].row_idx);
}

void sort_lists(AmrAlignment& out) {
  std::sort(out.matched.begin(), out.matched.end());
  std::sort(out.inserted.begin(), out.inserted.end());
  std::sort(out.deleted.begin(), out.deleted.end());
}

// The alignment of two gaps from the positions (i, j) of their paired items: those paired are
// matched, the rest deleted or inserted.
AmrAlignment alignment_from_pairs(std::span<const Item> a, std::span<const Item> b, const IndexPairs& pairs) {
  AmrAlignment out;
  std::vector<char> old_kept(a.size(), 0), new_kept(b.size(), 0);
  for (const auto& [i, j] : pairs) {
    old_kept[i] = new_kept[j] = 1;
    out.matched.emplace_back(a[i].row_idx, b[j].row_idx);
  }
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!old_kept[i]) out.deleted.push_back(a[i].row_idx);
  for (std::size_t j = 0; j < b.size(); ++j)
    if (!new_kept[j]) out.inserted.push_back(b[j].row_idx);
  sort_lists(out);
  return out;
}

std::vector<u128> signatures_of(std::span<const Item> items) {
  std::vector<u128> out(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) out[i] = items[i].signature.hash;
  return out;
}

// Below this many cells a table or a walk costs less than looking for a shared item first.
constexpr std::uint64_t kSharedCheckCells = 4096;

// Whether some item stands on both sides. Two sides that share none have no common subsequence:
// every row of a list edited says so in a look-up per row, where the table or the walk would
// cost the square of its length.
bool share_an_item(std::span<const u128> a, std::span<const u128> b) {
  std::vector<u128> sorted(a.begin(), a.end());
  std::sort(sorted.begin(), sorted.end());
  return std::any_of(b.begin(), b.end(), [&](const u128& x) { return std::binary_search(sorted.begin(), sorted.end(), x); });
}

bool nothing_shared(std::span<const u128> a, std::span<const u128> b) {
  return std::uint64_t{a.size()} * b.size() >= kSharedCheckCells && !share_an_item(a, b);
}

}  // namespace

IndexPairs lcs_pairs_by_table(std::span<const u128> a, std::span<const u128> b) {
  const std::size_t n = a.size(), m = b.size();
  if (nothing_shared(a, b)) return {};
  const std::size_t w = m + 1;
  std::vector<std::uint32_t> L((n + 1) * w, 0);
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      L[i * w + j] = a[i] == b[j] ? L[(i + 1) * w + j + 1] + 1 : std::max(L[(i + 1) * w + j], L[i * w + j + 1]);
    }
  }
  IndexPairs out;
  std::size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (a[i] == b[j]) {
      out.emplace_back(static_cast<std::uint32_t>(i++), static_cast<std::uint32_t>(j++));
    } else if (L[(i + 1) * w + j] >= L[i * w + j + 1]) {
      ++i;  // ties delete first
    } else {
      ++j;
    }
  }
  return out;
}

namespace {

bool goes_down(std::int64_t k, std::int64_t d, std::int64_t left, std::int64_t right) {
  return k == -d || (k != d && left < right);
}

// The forward walk of Myers' greedy shortest edit script: the number of edits D, or none when
// more than max_d are needed or once the deadline has passed. With `trace`, the furthest points
// written at each step d (diagonals -d, -d + 2, ..., d) are appended to it, d + 1 values a step.
std::optional<std::int64_t> edit_distance_walk(std::span<const u128> a, std::span<const u128> b, std::int64_t max_d,
                                               const Deadline* deadline, std::vector<std::int32_t>* trace) {
  const std::int64_t n = static_cast<std::int64_t>(a.size()), m = static_cast<std::int64_t>(b.size());
  const std::int64_t off = max_d + 1;
  std::vector<std::int64_t> V(static_cast<std::size_t>(2 * max_d + 3), 0);
  auto at = [&](std::int64_t k) -> std::int64_t& { return V[static_cast<std::size_t>(k + off)]; };
  DeadlinePoll poll(deadline, 64);  // step d walks d + 1 diagonals
  for (std::int64_t d = 0; d <= max_d; ++d) {
    if (poll.tick()) return std::nullopt;
    for (std::int64_t k = -d; k <= d; k += 2) {
      std::int64_t x = goes_down(k, d, at(k - 1), at(k + 1)) ? at(k + 1) : at(k - 1) + 1;
      std::int64_t y = x - k;
      while (x < n && y < m && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) {
        ++x;
        ++y;
      }
      at(k) = x;
      if (x >= n && y >= m) return d;
      if (trace != nullptr) trace->push_back(static_cast<std::int32_t>(x));
    }
  }
  return std::nullopt;
}

}  // namespace

// Myers' greedy shortest edit script. The walk runs once to learn the distance, keeping only the
// current frontier, so that a region needing more edits than allowed costs no memory beyond it;
// then again keeping each step's frontier (O(D^2) values, reserved at once) to trace the script
// back.
std::optional<IndexPairs> lcs_pairs_by_edit_script(std::span<const u128> a, std::span<const u128> b,
                                                   std::uint64_t max_edits, const Deadline* deadline) {
  const std::int64_t n = static_cast<std::int64_t>(a.size()), m = static_cast<std::int64_t>(b.size());
  const std::int64_t max_d =
      std::min<std::int64_t>(n + m, static_cast<std::int64_t>(std::min<std::uint64_t>(max_edits, INT64_MAX)));
  // Nothing in common: every item deleted and inserted, n + m edits.
  if (nothing_shared(a, b)) return max_d == n + m ? std::optional<IndexPairs>(IndexPairs{}) : std::nullopt;
  const std::optional<std::int64_t> distance = edit_distance_walk(a, b, max_d, deadline, nullptr);
  if (!distance) return std::nullopt;
  const std::int64_t final_d = *distance;
  // Step d's frontier begins after the (d + 1) d / 2 values of the steps before it.
  std::vector<std::int32_t> trace;
  trace.reserve(static_cast<std::size_t>((final_d + 1) * (final_d + 2) / 2));
  if (!edit_distance_walk(a, b, final_d, deadline, &trace)) return std::nullopt;

  IndexPairs out;
  std::int64_t x = n, y = m;
  for (std::int64_t d = final_d; d >= 0; --d) {
    const std::int64_t k = x - y;
    std::int64_t prev_k = 0, prev_x = 0, prev_y = 0;
    if (d > 0) {
      const std::int32_t* saved = trace.data() + (d - 1) * d / 2;
      auto old_v = [&](std::int64_t kk) -> std::int64_t {
        // Diagonals outside -(d-1)..d-1 were never written before step d.
        if (kk < -(d - 1) || kk > d - 1) return 0;
        return saved[(kk + (d - 1)) / 2];
      };
      prev_k = goes_down(k, d, old_v(k - 1), old_v(k + 1)) ? k + 1 : k - 1;
      prev_x = std::max<std::int64_t>(0, old_v(prev_k));
      prev_y = std::max<std::int64_t>(0, prev_x - prev_k);
    }
    while (x > prev_x && y > prev_y) {
      --x;
      --y;
      out.emplace_back(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    }
    x = prev_x;
    y = prev_y;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

AmrAlignment diff_gap_sequences(std::span<const Item> old_items, std::span<const Item> new_items,
                                std::uint64_t max_lcs_cells, std::uint32_t max_lcs_gap, const Deadline* deadline) {
  const std::size_t n = old_items.size(), m = new_items.size();
  if (n == 0 && m == 0) return {};
  if (n > max_lcs_gap || m > max_lcs_gap) return align_gap_by_hash(old_items, new_items);
  // n and m are at most 2^32 - 1 here, so the product fits in 64 bits.
  const std::uint64_t cells = std::uint64_t{n} * m;
  const std::vector<u128> a = signatures_of(old_items), b = signatures_of(new_items);
  std::optional<IndexPairs> pairs;
  if (cells <= max_lcs_cells) {
    pairs = lcs_pairs_by_table(a, b);
  } else {
    pairs = lcs_pairs_by_edit_script(a, b, n + m, deadline);
  }
  // Past the deadline nothing pairs by content (the positional rule may still pair).
  AmrAlignment out = pairs ? alignment_from_pairs(old_items, new_items, *pairs) : AmrAlignment{};
  apply_positional_rule(old_items, new_items, out);
  return out;
}

AmrAlignment align_gap_by_hash(std::span<const Item> old_items, std::span<const Item> new_items) {
  const std::size_t n = old_items.size(), m = new_items.size();
  if (n == 0 && m == 0) return {};

  // Per-signature queues of new positions, kept as one list grouped by signature with a cursor
  // per group (no allocation per signature).
  std::unordered_map<u128, std::uint32_t, SignatureHash> group_of;
  group_of.reserve(m);
  std::vector<std::uint32_t> group_size;
  std::vector<std::uint32_t> group_of_pos(m);
  for (std::size_t j = 0; j < m; ++j) {
    auto [it, fresh] = group_of.try_emplace(new_items[j].signature.hash, static_cast<std::uint32_t>(group_size.size()));
    if (fresh) group_size.push_back(0);
    ++group_size[it->second];
    group_of_pos[j] = it->second;
  }
  std::vector<std::uint32_t> group_begin(group_size.size() + 1, 0);
  for (std::size_t g = 0; g < group_size.size(); ++g) group_begin[g + 1] = group_begin[g] + group_size[g];
  std::vector<std::uint32_t> queue(m);
  std::vector<std::uint32_t> fill(group_begin.begin(), group_begin.end() - 1);
  for (std::size_t j = 0; j < m; ++j) queue[fill[group_of_pos[j]]++] = static_cast<std::uint32_t>(j);
  std::vector<std::uint32_t> front(group_begin.begin(), group_begin.end() - 1);

  std::vector<std::pair<std::uint32_t, std::uint32_t>> candidates;  // (old position, new position)
  for (std::size_t i = 0; i < n; ++i) {
    auto it = group_of.find(old_items[i].signature.hash);
    if (it == group_of.end()) continue;
    const std::uint32_t g = it->second;
    if (front[g] == group_begin[g + 1]) continue;
    candidates.emplace_back(static_cast<std::uint32_t>(i), queue[front[g]++]);
  }

  AmrAlignment out;
  if (candidates.empty() && n == m) {
    apply_positional_rule(old_items, new_items, out);
    return out;
  }

  // Longest run of candidates with strictly increasing new positions (patience sorting).
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> tails, pred(candidates.size(), kNone);
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const std::uint32_t j = candidates[c].second;
    const auto pos = static_cast<std::size_t>(
        std::partition_point(tails.begin(), tails.end(), [&](std::size_t t) { return candidates[t].second < j; }) -
        tails.begin());
    if (pos > 0) pred[c] = tails[pos - 1];
    if (pos == tails.size()) {
      tails.push_back(c);
    } else {
      tails[pos] = c;
    }
  }
  IndexPairs chain;
  if (!tails.empty())
    for (std::size_t c = tails.back(); c != kNone; c = pred[c]) chain.push_back(candidates[c]);
  return alignment_from_pairs(old_items, new_items, chain);
}

}  // namespace quorvane::alignment::assembly
