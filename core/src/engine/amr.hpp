// The move policy applied to an anchor-based row alignment before it is emitted: with move
// detection off every moved block goes back to deleted and inserted rows; with it on, deleted
// and inserted rows whose content is unique on both sides become extra block moves. Two tests
// decide whether the alignment is trusted at all. All four work on row signatures only, keep
// no state, and give results that never depend on hash seeds.
//
// A row's signature is taken from the list passed in when it covers the row, else from the
// grid's cached list when that covers it, else computed; all three give the same value.
#pragma once
#include <span>

#include "core/src/alignment/records.hpp"
#include "core/src/config.hpp"
#include "core/src/workbook.hpp"

namespace quorvane::engine::amr {

// The two grids have equally many rows and the same rows in some order (true for two grids
// without rows).
bool row_signature_multisets_equal(const Grid& old_grid, const Grid& new_grid,
                                   std::span<const RowSignature> old_signatures = {},
                                   std::span<const RowSignature> new_signatures = {});

// Every move back to deleted and inserted rows; when the two sheets hold the same rows in some
// order, every matched pair whose contents differ as well. moves ends empty; deleted and
// inserted end sorted without duplicates.
void amr_strip_moves_policy(const Grid& old_grid, const Grid& new_grid, alignment::AmrAlignment& alignment,
                            std::span<const RowSignature> old_signatures = {},
                            std::span<const RowSignature> new_signatures = {});

// With moves enabled, an alignment that inserts or deletes rows and also matches two rows of
// different content is not trusted.
bool amr_should_fallback_row_edits_with_structural(const Grid& old_grid, const Grid& new_grid,
                                                   const alignment::AmrAlignment& alignment, const DiffConfig& config,
                                                   std::span<const RowSignature> old_signatures = {},
                                                   std::span<const RowSignature> new_signatures = {});

// Pairs deleted and inserted rows whose signature occurs exactly once among the deleted and
// once among the inserted rows; runs of at least two such pairs at a non-zero offset become
// moves, and their rows leave deleted and inserted. matched is not touched.
void inject_moves_from_insert_delete(const Grid& old_grid, const Grid& new_grid, alignment::AmrAlignment& alignment,
                                     std::span<const RowSignature> old_signatures,
                                     std::span<const RowSignature> new_signatures);

}  // namespace quorvane::engine::amr
