// What changed inside a query whose definition changed in meaning. At step level the let bindings
// of both versions are aligned (by kind, params and name, then paired by unique signature or
// name) into steps added, removed, reordered and modified; when that finds nothing to report
// (a side is no let, or the step lists agree) the detail is an expression-level summary of the
// two canonical trees instead. Texts go into the comparison's string pool in a fixed order, which
// fixes their ids. Runs on the caller's thread; nothing is kept between calls.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/m_ast.hpp"
#include "core/src/m_ast/step_model.hpp"
#include "core/src/query_detail.hpp"
#include "core/src/string_pool.hpp"

namespace quorvane::m_semantic_detail {

using StepPair = std::pair<std::uint32_t, std::uint32_t>;  // (old index, new index)

// Step lists whose alignment table would exceed this many cells are not aligned; their steps are
// paired only by unique signature and name, so that a query of many thousands of steps costs
// linear memory.
inline constexpr std::uint64_t kMaxAlignmentCells = std::uint64_t{1} << 24;

// The detail of a changed query; none when either text does not parse.
std::optional<QuerySemanticDetail> build_semantic_detail(std::string_view old_text, std::string_view new_text,
                                                         StringPool& pool);

// Edit-distance alignment of two step lists: pairs ascending in both indices. A step whose name
// and signature recur on the other side is aligned only with a step of its own name.
std::vector<StepPair> align_steps(std::span<const m_ast::step_model::QueryStep> old_steps,
                                  std::span<const m_ast::step_model::QueryStep> new_steps);

// Pairs among the steps that `aligned` leaves out: first by a signature unique on both sides,
// then by a name unique on both sides.
std::vector<StepPair> pair_remaining_steps(std::span<const m_ast::step_model::QueryStep> old_steps,
                                           std::span<const m_ast::step_model::QueryStep> new_steps,
                                           std::span<const StepPair> aligned);

// The difference of one pair of steps, or none when the step kept everything, its place included.
std::optional<StepDiff> compare_step_pair(const m_ast::step_model::QueryStep& old_step, std::uint32_t old_index,
                                          const m_ast::step_model::QueryStep& new_step, std::uint32_t new_index,
                                          StringPool& pool);

// The hash of a step's params that the alignment compares (argument hashes beyond the typed
// ones, and the expression hash of other steps, left out).
std::uint64_t hash_step_params(const m_ast::step_model::StepParams& params);

StepParamsSnapshot step_params_snapshot(const m_ast::step_model::StepParams& params, StringPool& pool);

StepSnapshot step_snapshot(const m_ast::step_model::QueryStep& step, std::uint32_t index, StepParamsSnapshot params,
                           StringPool& pool);

// The expression-level summary of two canonical trees.
AstDiffSummary build_ast_summary(const MExpr& old_expr, const MExpr& new_expr);

}  // namespace quorvane::m_semantic_detail
