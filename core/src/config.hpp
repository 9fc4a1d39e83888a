// DiffConfig: the one record that tunes a comparison, made only by the three presets and then
// read by every diff through a shared reference. After construction a caller may set the three
// optional hardening limits (max_ops, max_memory_mb, timeout_secs) and nothing else.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane {

enum class LimitBehavior : std::uint8_t {
  FallbackToPositional = 0,
  ReturnPartialResult = 1,
  ReturnError = 2,
};
// "fallback_to_positional", "return_partial_result" or "return_error".
std::string_view limit_behavior_name(LimitBehavior b);

struct DiffConfig {
  std::optional<std::uint64_t> max_ops;
  std::optional<std::uint32_t> max_memory_mb;
  std::optional<std::uint32_t> timeout_secs;
  LimitBehavior on_limit_exceeded = LimitBehavior::FallbackToPositional;
  double row_replace_threshold = 0.9;
  std::uint32_t row_replace_min_cols = 64;
  std::uint32_t rect_replace_min_rows = 4;
  bool enable_m_semantic_diff = true;
  bool enable_formula_semantic_diff = false;
  bool enable_dax_semantic_diff = false;
  bool report_formatting_only_changes = true;
  bool exhaustive_cell_diff = false;
  double fuzzy_similarity_threshold = 0.8;
  std::uint32_t max_move_iterations = 20;
  std::uint32_t fuzzy_move_max_block_rows = 32;
  std::uint32_t move_min_block_rows = 3;
  std::uint32_t move_max_block_rows = 10000;
  std::uint32_t move_max_rows_per_signature = 16;
  std::uint32_t move_detection_max_rows = 200;
  std::uint32_t move_detection_max_cols = 256;
  bool enable_fuzzy_moves = true;
  double near_identical_min_unchanged = 0.995;
  double dissimilar_max_jaccard = 0.05;
  std::uint32_t preflight_min_rows = 5000;
  std::uint32_t near_identical_max_changed_rows = 32;
  std::uint32_t context_rows = 3;
  std::uint64_t max_lcs_cells = 20000;
  std::uint32_t max_align_rows = 500000;
  std::uint32_t max_align_cols = 16384;
  std::uint32_t max_row_block_delta = 10000;
  std::uint32_t max_hash_repeat = 8;
  std::uint32_t rare_threshold = 5;
  std::uint32_t low_info_threshold = 2;
  std::uint32_t recursive_gap_threshold = 200;
  std::uint32_t small_gap_threshold = 50;
  std::uint32_t max_recursion_depth = 10;
  std::uint32_t max_lcs_gap = 1500;
  std::uint32_t gap_anchor_window = 4;
  std::uint32_t gap_anchor_window_wide = 8;

  static DiffConfig fastest();
  static DiffConfig balanced();
  static DiffConfig most_precise();

 private:
  DiffConfig() = default;
};

}  // namespace quorvane
