#include "core/src/column_alignment.hpp"

#include <algorithm>
#include <cstring>

#include "core/src/alignment/assembly.hpp"
#include "core/src/cell_hash.hpp"
#include "core/src/row_alignment.hpp"
#include "core/src/support/parallel.hpp"

namespace quorvane::column_alignment {

namespace {

using alignment::AmrAlignment;

u128 hash_bytes(const void* data, std::size_t n) {
  const XXH128_hash_t h = XXH3_128bits(data, n);
  return (static_cast<u128>(h.high64) << 64) | h.low64;
}

bool blank_column_majority(std::span<const ColMeta> cols) {
  std::size_t blank = 0;
  for (const ColMeta& m : cols) blank += m.non_blank_count == 0;
  return 2 * blank > cols.size();
}

// The view's column metas with each signature replaced by the column's content hash.
std::vector<ColMeta> content_hashed_columns(const GridView& view) {
  const std::vector<u128> hashes = column_content_hashes(*view.grid);
  std::vector<ColMeta> out(view.col_meta.begin(), view.col_meta.end());
  for (std::size_t i = 0; i < out.size(); ++i) out[i].signature = ColSignature{i < hashes.size() ? hashes[i] : 0};
  return out;
}

}  // namespace

std::vector<u128> column_content_hashes(const Grid& grid) {
  // One digest per cell, grouped by column (counting pass, then fill), so no list grows.
  std::vector<std::uint32_t> start(std::size_t{grid.ncols} + 1, 0);
  grid.for_each_cell([&](std::uint32_t, std::uint32_t col, const Cell&) {
    if (col < grid.ncols) ++start[col + 1];
  });
  for (std::uint32_t c = 0; c < grid.ncols; ++c) start[c + 1] += start[c];
  std::vector<u128> digests(start[grid.ncols]);
  std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
  grid.for_each_cell([&](std::uint32_t, std::uint32_t col, const Cell& cell) {
    if (col >= grid.ncols) return;
    std::uint8_t buf[cell_hash::kMaxEncodedCell];
    digests[fill[col]++] = hash_bytes(buf, cell_hash::encode_cell(cell, buf));
  });
  // Columns are independent: sort and hash them as pool jobs, each writing only its own slot.
  std::vector<u128> out(grid.ncols);
  parallel::for_each_index(grid.ncols, [&](std::size_t c) {
    const auto first = digests.begin() + start[c], last = digests.begin() + start[c + 1];
    std::sort(first, last);
    XXH3_state_t state;
    XXH3_128bits_reset(&state);
    for (auto it = first; it != last; ++it) {
      std::uint8_t bytes[16];
      const std::uint64_t lo = static_cast<std::uint64_t>(*it), hi = static_cast<std::uint64_t>(*it >> 64);
      std::memcpy(bytes, &lo, 8);
      std::memcpy(bytes + 8, &hi, 8);
      XXH3_128bits_update(&state, bytes, 16);
    }
    out[c] = cell_hash::digest(&state);
  });
  return out;
}

std::optional<ColumnBlockMove> detect_exact_column_block_move_from_views(const GridView& old_view,
                                                                         const GridView& new_view,
                                                                         const DiffConfig& config) {
  const Grid& og = *old_view.grid;
  const Grid& ng = *new_view.grid;
  if (og.ncols != ng.ncols || og.nrows != ng.nrows) return std::nullopt;
  if (og.ncols == 0) return std::nullopt;
  if (og.nrows > config.max_align_rows || og.ncols > config.max_align_cols) return std::nullopt;
  const std::vector<ColMeta> old_cols = content_hashed_columns(old_view);
  const std::vector<ColMeta> new_cols = content_hashed_columns(new_view);
  if (old_cols.size() != new_cols.size()) return std::nullopt;
  if (blank_column_majority(old_cols) || blank_column_majority(new_cols)) return std::nullopt;
  const auto stats = HashStats<ColSignature>::from_col_meta(old_cols, new_cols);
  if (stats.max_frequency() > config.max_hash_repeat) return std::nullopt;
  const auto c = row_alignment::find_exact_block_move(std::span<const ColMeta>(old_cols),
                                                      std::span<const ColMeta>(new_cols), stats);
  if (!c) return std::nullopt;
  return ColumnBlockMove{old_cols[c->src].col_idx, new_cols[c->dst].col_idx, static_cast<std::uint32_t>(c->len)};
}

std::optional<ColumnBlockMove> detect_exact_column_block_move(const Grid& old_grid, const Grid& new_grid,
                                                              const DiffConfig& config, const Deadline* deadline) {
  return grid_view::on_fresh_views(old_grid, new_grid, config, detect_exact_column_block_move_from_views, deadline);
}

std::optional<AmrAlignment> align_single_column_change_from_views(const GridView& old_view, const GridView& new_view,
                                                                  const DiffConfig& config) {
  const Grid& og = *old_view.grid;
  const Grid& ng = *new_view.grid;
  if (std::max(og.nrows, ng.nrows) > config.max_align_rows) return std::nullopt;
  if (std::max(og.ncols, ng.ncols) > config.max_align_cols) return std::nullopt;
  if (og.nrows != ng.nrows) return std::nullopt;
  const bool insertion = std::uint64_t{ng.ncols} == std::uint64_t{og.ncols} + 1;
  const bool deletion = std::uint64_t{og.ncols} == std::uint64_t{ng.ncols} + 1;
  if (!insertion && !deletion) return std::nullopt;
  const auto stats = HashStats<ColSignature>::from_col_meta(old_view.col_meta, new_view.col_meta);
  if (stats.max_frequency() > config.max_hash_repeat) return std::nullopt;
  return row_alignment::align_single_change(std::span<const ColMeta>(old_view.col_meta),
                                            std::span<const ColMeta>(new_view.col_meta), stats, insertion);
}

std::optional<AmrAlignment> align_columns_amr_from_views(const GridView& old_view, const GridView& new_view,
                                                         const DiffConfig& config, const Deadline* deadline) {
  const auto stats = HashStats<ColSignature>::from_col_meta(old_view.col_meta, new_view.col_meta);
  if (stats.max_frequency() > config.max_hash_repeat) return std::nullopt;
  const auto& oc = old_view.col_meta;
  const auto& nc = new_view.col_meta;
  if (oc.size() == nc.size() && std::equal(oc.begin(), oc.end(), nc.begin(), [](const ColMeta& a, const ColMeta& b) {
        return a.signature == b.signature;
      }))
    return std::nullopt;

  auto as_items = [&](const std::vector<ColMeta>& cols) {
    std::vector<RowMeta> items(cols.size());
    for (std::size_t i = 0; i < cols.size(); ++i) {
      items[i].signature = RowSignature{cols[i].signature.hash};
      items[i].row_idx = cols[i].col_idx;
      items[i].non_blank_count = cols[i].non_blank_count;
      items[i].first_non_blank_col = cols[i].first_non_blank_row;
      items[i].frequency_class = FrequencyClass::Common;
      items[i].is_low_info = false;
    }
    grid_view::classify_frequencies(items, config.rare_threshold, config.low_info_threshold);
    return items;
  };
  const std::vector<RowMeta> old_items = as_items(oc), new_items = as_items(nc);
  auto result = alignment::assembly::align_sequences_amr(old_items, new_items, config, deadline);
  if (!result) return std::nullopt;
  AmrAlignment& a = *result;
  if (!a.inserted.empty() || !a.deleted.empty()) {
    for (const auto& [o, n] : a.matched) {
      if (o < oc.size() && n < nc.size() && !(oc[o].signature == nc[n].signature)) return std::nullopt;
    }
  } else if (a.moves.empty()) {
    return std::nullopt;
  }
  return result;
}

}  // namespace quorvane::column_alignment
