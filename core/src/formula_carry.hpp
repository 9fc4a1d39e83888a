// Formulas as a spreadsheet program carries them through an edit of their sheet. Inserting,
// deleting or moving rows and columns rewrites every reference into the sheet so that it still
// points at the cell it pointed at (a range moves by its corners, and shrinks when lines at its
// corner are deleted), and renaming a sheet rewrites every reference naming it. A formula so
// rewritten reads the same cells as before: two cells whose formulas differ only by that rewrite
// hold the same formula. References into other sheets follow those sheets' renames only, not
// their rows and columns: a comparison of one sheet pair knows no other sheet's pairing.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/string_pool.hpp"

namespace quorvane::formula_carry {

// An old line with no partner: deleted (the value engine::axis_pairing::kUnpaired has).
inline constexpr std::uint32_t kGone = 0xFFFFFFFFu;

// The sheets renamed between two workbooks, keyed by their old names letter case aside.
class SheetRenames {
 public:
  void add(std::string_view old_name, std::string_view new_name);
  // The new name (as written) of the sheet an old reference names, letter case aside; none when
  // that sheet kept its name or is no sheet that was renamed.
  const std::string* renamed(std::string_view old_name_lower) const;
  bool empty() const { return renames_.empty(); }

 private:
  // (old name lower-cased, new name as written)
  std::vector<std::pair<std::string, std::string>> renames_;
};

// One axis of a sheet pair: where each old line went.
class Axis {
 public:
  // Line i at i: positions compared as they stand.
  static Axis in_place(std::uint32_t old_count, std::uint32_t new_count);
  // old_to_new[i] is the new line of old line i, kGone when it was deleted; the list is borrowed.
  Axis(std::span<const std::uint32_t> old_to_new, std::uint32_t new_count);
  Axis(const Axis& other);
  Axis& operator=(const Axis&) = delete;

  // The new line of old line i (zero-based); none when it is gone. A line past the old side's
  // last moves by `beyond`.
  std::optional<std::uint32_t> line(std::uint32_t i, std::int64_t beyond) const;
  // The new line of a range's corner i, the range spanning [lo, hi]: the corner's partner, or
  // when that line is gone the nearest line of the range toward its other end that is not
  // (a range whose corner row is deleted shrinks); none when no line of the range is left.
  std::optional<std::uint32_t> corner(std::uint32_t i, std::uint32_t lo, std::uint32_t hi, std::int64_t beyond) const;
  // The shifts a line past the old side's last may have moved by: with the lines added or removed
  // at the end (the sides' lengths apart), or with the last line that has a partner (lines typed
  // past the end). Equal when the two agree.
  std::pair<std::int64_t, std::int64_t> beyond_shifts() const { return beyond_; }
  // Whether old line i lies past the old side's last, where `beyond` moves it.
  bool past_end(std::uint32_t i) const { return !in_place_ && i >= old_count_; }

 private:
  std::uint32_t nearest_left(std::uint32_t i, std::uint32_t lo) const;   // kGone when none in [lo, i]
  std::uint32_t nearest_right(std::uint32_t i, std::uint32_t hi) const;  // kGone when none in [i, hi]
  std::span<const std::uint32_t> old_to_new_;
  std::uint32_t old_count_ = 0;
  bool in_place_ = false;
  std::pair<std::int64_t, std::int64_t> beyond_{0, 0};
  // The nearest line with a partner at or before / at or after each old line, built on the first
  // range whose corner was deleted (none is for most sheets).
  struct Nearest {
    std::vector<std::uint32_t> left, right;
  };
  mutable std::once_flag nearest_once_;
  mutable std::unique_ptr<Nearest> nearest_;
};

// The sheet pair a formula stands in: its names on both sides and the workbooks' renames.
struct SheetNames {
  std::string_view old_name;
  std::string_view new_name;
  const SheetRenames* renames = nullptr;
};

// What carrying a comparison's formulas reads: the pool of their texts and the sheet pair's names.
struct Texts {
  const StringPool& pool;
  SheetNames names;
};

// Reused buffers of one thread.
struct Scratch {
  std::string a, b, lowered, unquoted;
};

// How a sheet pair's formulas were carried: its names and its two axes.
class Carrier {
 public:
  Carrier(SheetNames names, Axis rows, Axis cols);

  // Whether `old_text`, its references carried, reads as `new_text`: the same text but for how
  // sheet names are quoted and their letter case.
  bool same(std::string_view old_text, std::string_view new_text, Scratch& scratch) const;
  // The old formula's text as carried (references to the sheet's own cells at their new lines,
  // renamed sheets under their new names, every sheet prefix quoted), for telling how it differs
  // from the new text; none when a reference points at a line that is gone.
  std::optional<std::string> carried_text(std::string_view old_text) const;

 private:
  // Writes the comparable form of a side's text into out; false when a reference of the old
  // side points at a line that is gone.
  bool write_form(std::string_view text, bool old_side, std::int64_t row_beyond, std::int64_t col_beyond,
                  bool& beyond_used, std::string& out, Scratch& scratch) const;
  SheetNames names_;
  Axis rows_, cols_;
  std::string old_own_, new_own_;  // the sheet's names lower-cased
};

}  // namespace quorvane::formula_carry
