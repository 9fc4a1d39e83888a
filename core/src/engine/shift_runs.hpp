// Rectangles that carry on a shift of cells held by another. Cells inserted or deleted in a few
// columns shift the rest of those columns down or up; rows moved out of that band take their
// cells along, before the shift or after it. A block cut and pasted whose middle column was then
// shifted within it is two pieces beside that column. A row whose cells were shifted sideways
// across a band shifted up or down took a piece of the band along. Such a piece is small, often
// of few distinct values, and says little alone: its evidence is the rectangle it continues.
//
// Costs: a few sorts of the rectangles and a few binary searches for each weak one; a few rows of
// the pairing read per rectangle.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/rect_block_move.hpp"

namespace quorvane::engine::shift_runs {

// Per rectangle, 1 when it is not `held` on its own but continues one that is, with the same
// columns at both places: rows moved and then cells shifted leave the piece at the band's shift
// against the new rows (its destination less the new row the pairing puts its source at) and its
// destination rows touching the band's; cells shifted and then rows moved leave it at the band's
// shift against the old rows (the old row paired with its destination less its source) and its
// source rows touching the band's (or a few rows apart: the band's last rows of values repeated
// ride along, and the band was found without them; a single cell touching it; or reaching a few
// rows into it, grown over by chance and given back when taken); or it lies beside a held one of the same cut and paste (the
// same rows at both places and the same shift against the new columns or against the old ones,
// as columns moved before the cells shifted or after), a column or two apart at most; or it
// carries on two held ones at once, where it went one shifted as far sideways along the same rows
// and where it came from one of its columns shifted as far up or down, its rows ending where the
// piece's begin or beginning where they end.
std::vector<char> continue_held_shifts(std::span<const RectBlockMove> rects, std::span<const char> held,
                                       const AxisPairing& rows, const AxisPairing& cols);

}  // namespace quorvane::engine::shift_runs
