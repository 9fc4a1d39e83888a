#include "core/src/engine/grid_diff.hpp"

#include <algorithm>
#include <optional>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/engine/carried_forms.hpp"
#include "core/src/engine/grid_extent.hpp"
#include "core/src/engine/grid_primitives.hpp"
#include "core/src/engine/move_readings.hpp"
#include "core/src/engine/preflight.hpp"
#include "core/src/engine/residual.hpp"
#include "core/src/engine/search_road.hpp"
#include "core/src/engine/structure.hpp"
#include "core/src/support/parallel.hpp"
#include "core/src/support/saturating.hpp"
#include "core/src/support/unicode_case.hpp"

namespace quorvane::engine::grid_diff {

using hardening::emit_op;

std::pair<GridView, GridView> build_grid_views_in_parallel(const Grid& old_grid, const Grid& new_grid,
                                                           const DiffConfig& config, const Deadline* deadline) {
  std::optional<GridView> old_view, new_view;
  parallel::join([&] { old_view.emplace(GridView::from_grid_with_config(old_grid, config, deadline)); },
                 [&] { new_view.emplace(GridView::from_grid_with_config(new_grid, config, deadline)); });
  return {std::move(*old_view), std::move(*new_view)};
}

bool grids_non_blank_cells_equal(const Grid& old_grid, const Grid& new_grid, const Deadline* deadline) {
  if (old_grid.cell_count() != new_grid.cell_count()) return false;
  if (old_grid.cell_count() == 0) return true;
  // Differing signatures prove a difference; equal ones prove nothing, since neither a row's nor
  // a column's signature feeds positions (two cells swapped across a diagonal keep both lists).
  // Lists of another length say nothing: the extents may differ past the last cell.
  if (old_grid.row_signatures && new_grid.row_signatures &&
      old_grid.row_signatures->size() == new_grid.row_signatures->size() &&
      *old_grid.row_signatures != *new_grid.row_signatures)
    return false;
  return Grid::cells_equal(old_grid, new_grid, deadline);
}

std::uint64_t sheet_memory_estimate(const Grid& old_grid, const Grid& new_grid) {
  const auto view = [](const Grid& g) { return grid_view::memory_estimate(g.cell_count(), g.nrows, g.ncols); };
  const std::uint64_t rows = std::max(old_grid.nrows, new_grid.nrows);
  const std::uint64_t cols = std::max(old_grid.ncols, new_grid.ncols);
  return saturating::add(saturating::add(view(old_grid), view(new_grid)),
                         saturating::mul<std::uint64_t>(rows + cols, 32));
}

namespace {

// A moved block as its move reads: two blocks that swapped places, read as the block the pairing
// kept in place having been cut and inserted (its references say so), are told that way round.
alignment::BlockMove as_read(const EmitContext& ctx, const AxisPairing& p, const alignment::BlockMove& m, bool cols) {
  if (ctx.names.sheets == nullptr) return m;
  const std::optional<formula_carry::SheetLines> lines = ctx.names.sheets->find(unicode_case::lowered(ctx.names.old_name));
  if (!lines) return m;
  const formula_carry::Axis& axis = cols ? *lines->cols : *lines->rows;
  const std::uint32_t move = axis.move_of(m.src_start);
  if (move == 0 || !axis.swaps(move) || axis.reading(move) != formula_carry::Reading::Swapped) return m;
  const auto [lo, hi] = axis.other_block(move);
  if (lo >= p.old_to_new.size() || p.old_to_new[lo] == axis_pairing::kUnpaired) return m;
  return alignment::BlockMove{lo, p.old_to_new[lo], hi - lo + 1};
}

// The moves of a sheet's structure, before anything else of the sheet, in the order they were
// found: blocks of columns, blocks of rows, then rectangles.
std::expected<void, DiffError> emit_structure_moves(EmitContext& ctx, const SheetStructure& s) {
  for (const alignment::BlockMove& found : s.cols.moves) {
    const alignment::BlockMove m = as_read(ctx, s.cols, found, true);
    if (auto e = emit_op(ctx, DiffOp::BlockMovedColumns{ctx.sheet, m.src_start, m.len, m.dst_start, std::nullopt}); !e)
      return e;
  }
  for (const alignment::BlockMove& found : s.rows.moves) {
    const alignment::BlockMove m = as_read(ctx, s.rows, found, false);
    if (auto e = emit_op(ctx, DiffOp::BlockMovedRows{ctx.sheet, m.src_start, m.len, m.dst_start, std::nullopt}); !e)
      return e;
  }
  for (const RectBlockMove& m : s.rects)
    if (auto e = emit_op(ctx, rect_block_move::moved_op(ctx.sheet, m)); !e) return e;
  return {};
}

// The full road, planned: views, then the sheet's structure; the search road for sheets with
// nothing in common to build a structure on.
void plan_in_full(EmitContext& ctx, SheetPlan& plan) {
  HardeningController& controller = ctx.controller;
  // Formulas that read other sheets' moved lines pair by their texts carried there: the structure
  // is found on them; the cells then compared are the old ones themselves.
  WorkBudget carry_budget(carried_forms::kBudgetBytes, &controller.deadline());
  const std::optional<Grid> carried = carried_forms::carried_grid(*plan.old_grid, ctx.names, ctx.pool, carry_budget);
  auto [old_view, new_view] = build_grid_views_in_parallel(carried ? *carried : *plan.old_grid, *plan.new_grid,
                                                           ctx.config, &controller.deadline());
  if (controller.deadline_passed(ctx.warnings)) return;
  plan.old_view.emplace(std::move(old_view));
  plan.new_view.emplace(std::move(new_view));
  plan.views_from_grids = !carried.has_value();

  controller.progress("move_detection", 0.0f);
  formula_carry::SheetNames names = ctx.names;
  names.forms_carried = carried.has_value();
  const formula_carry::Texts texts{ctx.pool, names, ctx.external};
  plan.structure =
      structure::align_sheet(*plan.old_view, *plan.new_view, ctx.config, &controller.deadline(), nullptr, &texts);
  if (carried) plan.old_view->rebind(*plan.old_grid);
  if (plan.structure) {
    controller.progress("move_detection", 1.0f);
    plan.road = Road::Structure;
    return;
  }
  if (controller.deadline_passed(ctx.warnings)) return;
  plan.road = Road::Search;
}

// The road of a sheet pair whose extents end at their last cells.
void plan_used_extents(EmitContext& ctx, SheetPlan& plan) {
  const DiffConfig& config = ctx.config;
  HardeningController& controller = ctx.controller;
  std::vector<std::string>& warnings = ctx.warnings;
  const Grid& old_grid = *plan.old_grid;
  const Grid& new_grid = *plan.new_grid;
  const bool same_extent = old_grid.nrows == new_grid.nrows && old_grid.ncols == new_grid.ncols;
  if (controller.deadline_passed(warnings)) return;

  const std::string label = "sheet '" + std::string(ctx.pool.resolve(ctx.sheet)) + "'";
  if (controller.exceeds_memory_budget(sheet_memory_estimate(old_grid, new_grid), label, warnings)) {
    plan.road = Road::Positional;
    return;
  }

  const PreflightDecision preflight =
      preflight::preflight_decision_from_grids(old_grid, new_grid, config, &controller.deadline());
  // A preflight cut short at the deadline decided nothing.
  if (controller.deadline_passed(warnings)) return;
  if (const auto* near = std::get_if<PreflightDecision::NearIdentical>(&preflight.decision)) {
    if (!same_extent) {
      plan.road = Road::Positional;
      return;
    }
    plan.changed_rows = preflight::rows_with_context(near->changed_rows, config.context_rows, old_grid.nrows);
    plan.road = Road::ChangedRows;
    return;
  }
  if (std::holds_alternative<PreflightDecision::Dissimilar>(preflight.decision)) {
    plan.road = Road::Positional;
    return;
  }
  plan_in_full(ctx, plan);
}

// The structure road: its moves, before anything else of the sheet, then every paired cell.
std::expected<void, DiffError> emit_structure(EmitContext& ctx, SheetPlan& plan) {
  HardeningController& controller = ctx.controller;
  const SheetStructure& structure = *plan.structure;
  // A sink that keeps every operation is told how many come, so that it sizes its list once:
  // as counted when the readings were weighed, else by one walk of the counting residual.
  // (Counted without carrying formulas, it may count some the carry finds the same: room to spare.)
  if (ctx.sink.keeps_ops())
    ctx.sink.expect(structure.report_size ? *structure.report_size
                                          : residual::report_size(*plan.old_view, *plan.new_view, ctx.config,
                                                                  structure, &controller.deadline()));
  if (auto e = emit_structure_moves(ctx, structure); !e) return e;
  // A structure settled at the deadline tells its moves; the cells are left, the report marked
  // cut short.
  if (controller.deadline_passed(ctx.warnings)) return {};
  controller.progress("alignment", 1.0f);
  SheetDiffState state{ctx, *plan.old_grid, *plan.new_grid, *plan.old_view, *plan.new_view};
  return residual::diff_paired_residual(state, structure);
}

// The roads that compare cells where they stand judge a formula whose references into another
// sheet (or under a renamed sheet's name) the spreadsheet would have rewritten, but that reads as
// it did, as changed: it now reads other cells. Only cells that compare equal are looked at (the
// roads told the others), in row order.
std::expected<void, DiffError> emit_stale_references(EmitContext& ctx, const Grid& old_grid, const Grid& new_grid) {
  const formula_carry::SheetNames& names = ctx.names;
  const bool others_moved = names.sheets != nullptr && !names.sheets->empty();
  const bool renamed = names.renames != nullptr && !names.renames->empty();
  if ((!others_moved && !renamed) || ctx.carry == nullptr || ctx.controller.aborted()) return {};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stale;
  formula_carry::Scratch scratch;
  const bool walked = new_grid.for_each_cell(
      [&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
        const std::optional<StringId> f = cell.formula();
        if (!f) return;
        const std::string_view text = ctx.pool.resolve(*f);
        if (text.find('!') == std::string_view::npos) return;
        const Cell* old_cell = old_grid.get(r, c);
        if (!grid_primitives::cells_content_equal(old_cell, &cell)) return;
        if (!ctx.carry->same_moved(text, text, true, 0, 0, scratch)) stale.emplace_back(r, c);
      },
      &ctx.controller.deadline());
  if (!walked) {
    (void)ctx.controller.deadline_passed(ctx.warnings);
    return {};
  }
  std::sort(stale.begin(), stale.end());
  for (const auto& [r, c] : stale)
    if (auto e = grid_primitives::emit_cell_edit(ctx, r, c, old_grid.get(r, c), new_grid.get(r, c), 0, 0); !e)
      return e;
  return {};
}

}  // namespace

bool beyond_alignment_limits(std::uint32_t rows, std::uint32_t cols, const DiffConfig& config) {
  return rows > config.max_align_rows || cols > config.max_align_cols;
}

std::expected<void, DiffError> diff_beyond_alignment_limits(EmitContext& ctx, const Grid& old_grid,
                                                            const Grid& new_grid, std::uint32_t rows,
                                                            std::uint32_t cols) {
  const DiffConfig& config = ctx.config;
  switch (config.on_limit_exceeded) {
    case LimitBehavior::ReturnError:
      return std::unexpected(
          DiffError(DiffError::LimitsExceeded{ctx.sheet, rows, cols, config.max_align_rows, config.max_align_cols}));
    case LimitBehavior::ReturnPartialResult:
      ctx.warnings.push_back("Sheet '" + std::string(ctx.pool.resolve(ctx.sheet)) +
                             "': alignment limits exceeded (rows=" + std::to_string(rows) + ", cols=" +
                             std::to_string(cols) + "; limits: rows=" + std::to_string(config.max_align_rows) +
                             ", cols=" + std::to_string(config.max_align_cols) + ")");
      break;
    case LimitBehavior::FallbackToPositional: break;
  }
  return grid_primitives::diff_positional(ctx, old_grid, new_grid);
}

std::unique_ptr<SheetPlan> plan_grids(EmitContext& ctx, const Grid& old_grid, const Grid& new_grid) {
  auto plan = std::make_unique<SheetPlan>();
  plan->old_grid = &old_grid;
  plan->new_grid = &new_grid;
  const DiffConfig& config = ctx.config;
  HardeningController& controller = ctx.controller;
  std::vector<std::string>& warnings = ctx.warnings;
  if (old_grid.nrows == 0 && new_grid.nrows == 0) return plan;
  if (controller.check_timeout(warnings)) return plan;
  // Each pass below walks every stored cell and stops at the deadline; what a pass cut short read
  // is dropped here, the pair ending unfinished.
  const Deadline* deadline = &controller.deadline();

  // Two sheets of one extent within the limits and the same cells: nothing to do, and no pass over
  // the cells to find where they end.
  const bool same_extent = old_grid.nrows == new_grid.nrows && old_grid.ncols == new_grid.ncols;
  if (same_extent &&
      !beyond_alignment_limits(std::max(old_grid.nrows, new_grid.nrows), std::max(old_grid.ncols, new_grid.ncols),
                               config) &&
      grids_non_blank_cells_equal(old_grid, new_grid, deadline))
    return plan;
  if (controller.deadline_passed(warnings)) return plan;
  // A sheet's lines are those up to its last cell: a `dimension` naming the whole sheet, or cells
  // written empty far out, neither push a sheet past the alignment limits nor tell two sheets of
  // the same cells apart.
  const grid_extent::Extent old_used = grid_extent::used_extent(old_grid, deadline);
  const grid_extent::Extent new_used = grid_extent::used_extent(new_grid, deadline);
  if (controller.deadline_passed(warnings)) return plan;
  plan->rows = std::max(old_used.rows, new_used.rows);
  plan->cols = std::max(old_used.cols, new_used.cols);
  if (beyond_alignment_limits(plan->rows, plan->cols, config)) {
    plan->road = Road::BeyondLimits;
    return plan;
  }

  if (old_used == new_used && grids_non_blank_cells_equal(old_grid, new_grid, deadline)) return plan;
  // Past its last cell a sheet holds nothing to compare: empty lines there would pair with lines
  // of the other sheet or stand unpaired, and report as added or removed.
  const auto fits = [](const Grid& g, grid_extent::Extent used) {
    return g.nrows == used.rows && g.ncols == used.cols;
  };
  if (!fits(old_grid, old_used)) {
    plan->old_trimmed = std::make_unique<Grid>(grid_extent::trimmed(old_grid, old_used, deadline));
    plan->old_grid = plan->old_trimmed.get();
  }
  if (!fits(new_grid, new_used)) {
    plan->new_trimmed = std::make_unique<Grid>(grid_extent::trimmed(new_grid, new_used, deadline));
    plan->new_grid = plan->new_trimmed.get();
  }
  plan_used_extents(ctx, *plan);
  return plan;
}

void release_views(SheetPlan& plan) {
  if (plan.road != Road::Structure || !plan.views_from_grids) return;
  plan.old_view.reset();
  plan.new_view.reset();
}

std::expected<void, DiffError> emit_plan(EmitContext& ctx, SheetPlan& plan) {
  // Views released while the plan waited are built again, whole: they were built whole before.
  if (plan.road == Road::Structure && (!plan.old_view || !plan.new_view)) {
    auto [old_view, new_view] = build_grid_views_in_parallel(*plan.old_grid, *plan.new_grid, ctx.config, nullptr);
    plan.old_view.emplace(std::move(old_view));
    plan.new_view.emplace(std::move(new_view));
  }
  // Without names the sheet kept the one it has now.
  if (ctx.names.old_name.empty() && ctx.names.new_name.empty())
    ctx.names.old_name = ctx.names.new_name = ctx.pool.resolve(ctx.sheet);
  const Grid& old_grid = *plan.old_grid;
  const Grid& new_grid = *plan.new_grid;
  ctx.old_grid = &old_grid;
  ctx.new_grid = &new_grid;
  // Compared position by position, a formula is carried only through the renames and the other
  // sheets' pairings; a pairing of rows and columns carries it further while its cells are compared.
  const formula_carry::Carrier in_place(ctx.names, formula_carry::Axis::in_place(old_grid.nrows, new_grid.nrows),
                                        formula_carry::Axis::in_place(old_grid.ncols, new_grid.ncols));
  const formula_carry::Carrier* outer = std::exchange(ctx.carry, &in_place);
  std::expected<void, DiffError> result;
  switch (plan.road) {
    case Road::Nothing: break;
    case Road::BeyondLimits:
      result = diff_beyond_alignment_limits(ctx, old_grid, new_grid, plan.rows, plan.cols);
      break;
    case Road::Positional: result = grid_primitives::diff_positional(ctx, old_grid, new_grid); break;
    case Road::ChangedRows:
      result = grid_primitives::diff_positional_rows(ctx, old_grid, new_grid, plan.changed_rows);
      break;
    case Road::Structure: result = emit_structure(ctx, plan); break;
    case Road::Search: {
      SheetDiffState state{ctx, old_grid, new_grid, *plan.old_view, *plan.new_view};
      result = search_road::diff_without_structure(state);
      break;
    }
  }
  if (result && plan.road != Road::Structure && plan.road != Road::Search)
    result = emit_stale_references(ctx, old_grid, new_grid);
  ctx.carry = outer;
  return result;
}

void add_pairing(const SheetPlan& plan, std::string_view old_name, formula_carry::SheetPairings& out) {
  if (plan.road != Road::Structure || !plan.structure) return;
  const SheetStructure& s = *plan.structure;
  std::vector<formula_carry::Cut> cuts = grid_primitives::cuts_of(s.rects, *plan.old_grid, *plan.new_grid);
  out.add(old_name, s.rows.old_to_new, plan.new_grid->nrows, s.cols.old_to_new, plan.new_grid->ncols,
          std::move(cuts), axis_pairing::kept_in_place(s.rows), axis_pairing::kept_in_place(s.cols),
          axis_pairing::moved_blocks(s.rows), axis_pairing::moved_blocks(s.cols));
}

std::expected<void, DiffError> diff_grids(StringId sheet, const Grid& old_grid, const Grid& new_grid,
                                          const DiffConfig& config, const StringPool& pool, DiffSink& sink,
                                          std::uint64_t& op_count, std::vector<std::string>& warnings,
                                          FormulaCache& formula_cache, HardeningController& controller,
                                          formula_carry::SheetNames names) {
  // Without names the sheet kept the one it has now.
  if (names.old_name.empty() && names.new_name.empty()) names.old_name = names.new_name = pool.resolve(sheet);
  // Alone, the sheet's moved lines read as its own formulas tell.
  formula_carry::SheetPairings own;
  if (names.sheets == nullptr) names.sheets = &own;
  EmitContext ctx{pool, config, formula_cache, sink, op_count, warnings, controller, sheet, names, nullptr};
  const std::unique_ptr<SheetPlan> plan = plan_grids(ctx, old_grid, new_grid);
  if (names.sheets == &own) {
    add_pairing(*plan, names.old_name, own);
    const std::string key = unicode_case::lowered(names.old_name);
    const SheetStructure* s = plan->road == Road::Structure && plan->structure ? &*plan->structure : nullptr;
    for (const move_readings::Question question : {move_readings::Question::Lines, move_readings::Question::Blocks}) {
      move_readings::Ballot ballot(own, key, question);
      WorkBudget budget(move_readings::kBudgetBytes, &controller.deadline());
      move_readings::weigh_cells({plan->old_grid, plan->new_grid, s, names}, pool, ballot, budget);
      ballot.decide(own, true);
    }
  }
  return emit_plan(ctx, *plan);
}

}  // namespace quorvane::engine::grid_diff
