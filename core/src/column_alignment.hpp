// Column-side answers for the search road of the grid diff: one column inserted or deleted, and
// the anchor-based alignment of the columns, accepted only when it explains the change. An empty
// result means "not this situation", never an error.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "core/src/alignment/records.hpp"
#include "core/src/config.hpp"
#include "core/src/grid_view.hpp"

namespace quorvane {

namespace column_alignment {

std::optional<alignment::AmrAlignment> align_single_column_change_from_views(const GridView& old_view,
                                                                             const GridView& new_view,
                                                                             const DiffConfig& config);
// Nothing once the deadline (if any) has passed (the aligner polls it).
std::optional<alignment::AmrAlignment> align_columns_amr_from_views(const GridView& old_view, const GridView& new_view,
                                                                    const DiffConfig& config,
                                                                    const Deadline* deadline = nullptr);

}  // namespace column_alignment
}  // namespace quorvane
