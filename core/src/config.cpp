/*
 * Gives names to the limit behaviours and builds the three DiffConfig presets. balanced is the
 * default-constructed record. fastest turns off the semantic diffs and fuzzy moves and lowers the
 * move and gap limits. most_precise turns all three semantic diffs and fuzzy moves on, raises
 * those limits and raises the fuzzy threshold to 0.95.
 */
#include "core/src/config.hpp"

namespace quorvane {

std::string_view limit_behavior_name(LimitBehavior b) {
  switch (b) {
    case LimitBehavior::FallbackToPositional: return "fallback_to_positional";
    case LimitBehavior::ReturnPartialResult: return "return_partial_result";
    case LimitBehavior::ReturnError: return "return_error";
  }
  // Reached only when b holds a value outside the three enumerators; it answers with the default
  // behaviour's name.
  return "fallback_to_positional";
}

// The member initialisers hold the balanced values; the other presets change only their ten fields.
DiffConfig DiffConfig::balanced() { return DiffConfig(); }

DiffConfig DiffConfig::fastest() {
  DiffConfig c;
  c.enable_m_semantic_diff = false;
  c.enable_formula_semantic_diff = false;
  c.enable_dax_semantic_diff = false;
  c.fuzzy_similarity_threshold = 0.8;
  c.max_move_iterations = 5;
  c.move_detection_max_rows = 80;
  c.enable_fuzzy_moves = false;
  c.max_row_block_delta = 1000;
  c.recursive_gap_threshold = 80;
  c.small_gap_threshold = 20;
  return c;
}

DiffConfig DiffConfig::most_precise() {
  DiffConfig c;
  c.enable_m_semantic_diff = true;
  c.enable_formula_semantic_diff = true;
  c.enable_dax_semantic_diff = true;
  c.fuzzy_similarity_threshold = 0.95;
  c.max_move_iterations = 30;
  c.move_detection_max_rows = 400;
  c.enable_fuzzy_moves = true;
  c.max_row_block_delta = 20000;
  c.recursive_gap_threshold = 400;
  c.small_gap_threshold = 80;
  return c;
}

}  // namespace quorvane
