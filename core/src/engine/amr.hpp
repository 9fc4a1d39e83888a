// The move policy applied to an anchor-based row alignment before it is emitted: with move
// detection off every moved block goes back to deleted and inserted rows; with it on, deleted
// and inserted rows whose content is unique on both sides become extra block moves. A test of
// whether the two sheets hold the same rows in another order decides whether an alignment
// without moves is trusted. All three work on row signatures only, keep no state, and give
// results that never depend on hash seeds.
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

// Pairs deleted and inserted rows whose signature occurs exactly once among the deleted and
// once among the inserted rows; runs of at least two such pairs at a non-zero offset become
// moves, and their rows leave deleted and inserted. matched is not touched.
void inject_moves_from_insert_delete(const Grid& old_grid, const Grid& new_grid, alignment::AmrAlignment& alignment,
                                     std::span<const RowSignature> old_signatures,
                                     std::span<const RowSignature> new_signatures);

// Joins two moves of the same offset whose ranges are separated, on both sides, by at most
// axis_pairing::kMaxMovedBlockGap rows that the alignment deleted and inserted: the rows of a
// moved block in which a row was also edited. The gap rows leave deleted and inserted and move
// with the block, so that they are compared with their source instead of reported removed and
// added. moves must be sorted.
void join_moves_across_gaps(alignment::AmrAlignment& alignment);

}  // namespace quorvane::engine::amr
