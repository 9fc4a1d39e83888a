/*
 * Two column-side aligners that work over the views' column metadata. The single-change one
 * accepts only equal row counts and column counts that differ by exactly one, and it hands the
 * columns to the row aligner's single-change routine. The anchor-based one recasts columns as row
 * items and runs the sequence aligner. It keeps that answer only when it inserts, deletes or moves
 * something consistently. Both return nothing as soon as size or signature-repetition limits are
 * exceeded.
 */
#include "core/src/column_alignment.hpp"

#include <algorithm>

#include "core/src/alignment/assembly.hpp"
#include "core/src/row_alignment.hpp"

namespace quorvane::column_alignment {

using alignment::AmrAlignment;

std::optional<AmrAlignment> align_single_column_change_from_views(const GridView& old_view, const GridView& new_view,
                                                                  const DiffConfig& config) {
  const Grid& og = *old_view.grid;
  const Grid& ng = *new_view.grid;
  // Either grid beyond the configured row or column limit, or differing row counts, rules this out
  // before any signature statistics are built.
  if (std::max(og.nrows, ng.nrows) > config.max_align_rows) return std::nullopt;
  if (std::max(og.ncols, ng.ncols) > config.max_align_cols) return std::nullopt;
  if (og.nrows != ng.nrows) return std::nullopt;
  // Compared in 64 bits so that ncols + 1 cannot wrap; for example, 5 old and 6 new columns is an
  // insertion, and 6 old and 5 new is a deletion.
  const bool insertion = std::uint64_t{ng.ncols} == std::uint64_t{og.ncols} + 1;
  const bool deletion = std::uint64_t{og.ncols} == std::uint64_t{ng.ncols} + 1;
  if (!insertion && !deletion) return std::nullopt;
  const auto stats = HashStats<ColSignature>::from_col_meta(old_view.col_meta, new_view.col_meta);
  // A column signature repeated more than max_hash_repeat times on either side makes a single
  // inserted or deleted column ambiguous, so nothing is returned.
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
  // Identical signature sequences leave no column change to explain.
  if (oc.size() == nc.size() && std::equal(oc.begin(), oc.end(), nc.begin(), [](const ColMeta& a, const ColMeta& b) {
        return a.signature == b.signature;
      }))
    return std::nullopt;

  // Each column becomes a RowMeta whose row_idx is the column index and whose first_non_blank_col
  // holds the column's first non-blank row. Every item starts Common and not low-info, and
  // classify_frequencies then reassigns the classes with the configured thresholds.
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
  // With insertions or deletions, every in-range matched pair must have equal signatures, or the
  // alignment is refused. With neither, it is kept only if it found moves.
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
