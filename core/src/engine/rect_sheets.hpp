// What the rectangle search reads off the two sheets whatever their pairing: the old cells'
// content digests, how often each value stands in its column and in the sheet over a sample of
// the old rows, where each line ends, and what counting over each side costs. A sheet pair is
// searched once per reading of its rows and columns; each search takes these from here, read on
// first use and kept for the next. One per sheet pair, used by one thread; borrows both views.
// Each walk polls the deadline given and stops at it, what it read then kept as it is: every
// search after the deadline is dropped.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/src/engine/value_counts.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/support/deadline.hpp"

namespace quorvane::engine::rect_sheets {

// Where each line's content ends on one side: per column one past its last filled row, per row
// one past its last filled column.
struct LineEnds {
  std::vector<std::uint32_t> of_col, of_row;
};

// How often keys stand among the cells of a sample of the old sheet's rows (the sample
// value_counts::ValueCounts::count takes with kEvidenceSampleRows): per column, and with every
// column taken as one.
class SampleCounts {
 public:
  explicit SampleCounts(const GridView& view, const Deadline* deadline = nullptr);
  // Cells of the sample holding the key in its column.
  std::uint32_t in_column(const value_counts::Key& k) const;
  // Cells of the sample holding the content, in any column.
  std::uint32_t in_sheet(std::uint64_t hash) const;
  // Cells of the sample in a column, and in all.
  std::uint32_t cells_of(std::uint32_t col) const { return col < column_cells_.size() ? column_cells_[col] : 0; }
  std::uint32_t cells() const { return cells_; }

 private:
  std::vector<std::pair<value_counts::Key, std::uint32_t>> keys_;  // sorted, distinct
  value_counts::HashDirectory key_directory_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> hashes_;  // sorted, distinct
  value_counts::HashDirectory hash_directory_;
  std::vector<std::uint32_t> column_cells_;
  std::uint32_t cells_ = 0;
};

class Sheets {
 public:
  Sheets(const GridView& old_view, const GridView& new_view, const Deadline* deadline = nullptr);

  // line_match::content_hash of the k-th stored cell of old row r (its place in the view's row);
  // worked out when asked (a few operations), not kept: a table of every old cell's hash was as
  // large as the lists of a search.
  std::uint64_t old_hash(std::uint32_t r, std::size_t k) const;
  // The k-th stored cell of old row r counted over every row before it: the index of the cell's
  // flag in a list of one flag per stored old cell.
  std::size_t old_cell_index(std::uint32_t r, std::size_t k);
  std::size_t old_cells();
  const SampleCounts& sample_counts();
  // Whether old column `o` and new column `n` each hold one value in every filled cell, the same
  // on both sides (a currency or a year on every row): such cells match at any shift, so a box
  // grown from them alone is no evidence of a move. One walk over both sheets, on first use.
  bool one_value_in_both(std::uint32_t o, std::uint32_t n);
  // False when no filled old cell's content hash (cell_hash::content_hash) shares the top 30 bits
  // (fewer on a smaller sheet) of this one; true may be wrong about one in eight times. One walk
  // over the old side, on first use: a search of a sheet whose every value changed asks it for
  // each of its cells, most of which it answers without a look at the old cells around them.
  bool old_may_hold(std::uint64_t hash);
  // The new side's line ends, and the old side's with the cells of the columns in `skipped` (old
  // columns removed whole: a row ends where what stays of it ends) counting for neither.
  const LineEnds& new_ends();
  const LineEnds& old_ends(const std::vector<char>& skipped);
  // value_counts::counting_cost over the old sample, the whole old side and the whole new side.
  std::uint64_t old_sample_cost() { return costs().sample; }
  std::uint64_t old_cost() { return costs().old_side; }
  std::uint64_t new_cost() { return costs().new_side; }

 private:
  struct Costs {
    std::uint64_t sample = 0, old_side = 0, new_side = 0;
  };
  const Costs& costs();

  const GridView& old_;
  const GridView& new_;
  const Deadline* deadline_;
  std::vector<std::size_t> row_start_;  // the index of old row r's first stored cell
  void index_old_cells();
  std::optional<SampleCounts> sample_counts_;
  // Per column of each side, the content hash of its one value, or kMixed (more than one, or none).
  static constexpr std::uint64_t kMixed = ~std::uint64_t{0};
  std::optional<std::vector<std::uint64_t>> old_one_value_, new_one_value_;
  // A bit per hash of the old cells' contents, by the hash's top old_held_bits_ bits: about eight
  // bits a cell.
  std::vector<std::uint64_t> old_held_;
  int old_held_shift_ = 64;
  std::optional<LineEnds> new_ends_, old_ends_;
  std::vector<char> old_ends_skipped_;
  std::optional<Costs> costs_;
};

}  // namespace quorvane::engine::rect_sheets
