/*
 * Weighs new formula cells by how they compare with the old cells a pairing puts under them, to
 * count how many a candidate placement of lines would tell as operations. Verdicts under the
 * pairing as first asked are judged once per row and kept in now_, indexed by now_first_. collect
 * keeps the cells worth weighing and scans their partners' formulas into stretches_. For a
 * placement, repaired lists the lines it may re-pair, touched picks the weighed cells they can
 * affect, retold rejudges only those under the candidate pairing, and settle keeps the result
 * after the pairing takes it. Every batch is charged to the budget before it runs, and once a
 * charge fails out_ stays set.
 */
#include "core/src/engine/formula_weighing.hpp"

#include <algorithm>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/engine/grid_primitives.hpp"
#include "core/src/reference_scan.hpp"
#include "core/src/support/parallel.hpp"

namespace quorvane::engine::formula_weighing {

namespace {

using axis_pairing::kUnpaired;

// Formula text carried between two charges of the budget (and so two looks at the deadline): a
// few milliseconds of one processor. New cells gathered to be judged at once, and cells per job
// of the pool.
constexpr std::uint64_t kBatchBytes = std::uint64_t{1} << 20;
// judge_now stops gathering rows once kChunkCells cells are held, but it never splits a row, so a
// chunk can run past kChunkCells by one row's formulas.
constexpr std::size_t kChunkCells = 4096;
constexpr std::size_t kBlockCells = 32;

// Misread and Other both count as an operation; Same and Carried do not.
bool told_as_op(Verdict v) { return v == Verdict::Misread || v == Verdict::Other; }

// `cell` is always a formula cell here. A null or formula-less old cell can never be Misread: it
// is Carried when the carry matches, and Other when it does not.
Verdict verdict_of(const formula_carry::Carrier& carry, const StringPool& pool, const Cell* old_cell, const Cell* cell,
                   CellAddress old_at, CellAddress new_at, formula_carry::Scratch& scratch) {
  if (grid_primitives::carried_equal(carry, pool, old_cell, cell, old_at, new_at, scratch))
    return grid_primitives::cells_content_equal(old_cell, cell) ? Verdict::Same : Verdict::Carried;
  const bool formulas = old_cell != nullptr && old_cell->has_formula();
  return formulas && old_cell->value() == cell->value() ? Verdict::Misread : Verdict::Other;
}

// The end of the batch of `items` from `first` whose bytes (by `bytes_of`) reach kBatchBytes, and
// those bytes.
template <typename T, typename Bytes>
std::pair<std::size_t, std::uint64_t> batch_from(std::span<T> items, std::size_t first, Bytes bytes_of) {
  // At least one item is always taken, so one item over kBatchBytes forms a batch alone. A batch
  // closes at the first item that brings it to kBatchBytes: with items of 600 KiB, each batch
  // takes two and charges 1.2 MiB.
  std::uint64_t bytes = 0;
  std::size_t end = first;
  while (end < items.size() && (end == first || bytes < kBatchBytes)) bytes += bytes_of(items[end++]);
  return {end, bytes};
}

}  // namespace

Weighing::Weighing(const SheetStructure& structure, const GridView& old_view, const GridView& new_view,
                   const formula_carry::Texts& texts, WorkBudget& budget)
    : s_(structure), old_(old_view), new_(new_view), pool_(texts.pool), names_(texts.names), budget_(budget) {}

// A charge that sees the deadline pass is not worked for either: a step begun past it does nothing.
bool Weighing::afford(std::uint64_t bytes) {
  // spend books the bytes, and affords(0) then checks the deadline. Once out_ is set, no further
  // charge is made.
  if (!out_ && (!budget_.spend(bytes) || !budget_.affords(0))) out_ = true;
  return !out_;
}

std::uint64_t Weighing::formula_bytes(const Cell* cell) const {
  const std::optional<StringId> f = cell != nullptr ? cell->formula() : std::nullopt;
  return f ? pool_.resolve(*f).size() : 0;
}

const Cell* Weighing::partner(std::span<const std::uint32_t> row_to_old, std::span<const std::uint32_t> col_to_old,
                              std::uint32_t r, std::uint32_t c) const {
  // A row or column left unpaired on either axis means no partner cell.
  const std::uint32_t o = row_to_old[r], oc = col_to_old[c];
  return o == kUnpaired || oc == kUnpaired ? nullptr : old_.grid->get(o, oc);
}

formula_carry::Carrier Weighing::carrier(std::span<const std::uint32_t> rows,
                                         std::span<const std::uint32_t> cols) const {
  // Axis sizes are the new sheet's line counts; `rows` and `cols` map old lines to new.
  return formula_carry::Carrier(names_, formula_carry::Axis(rows, static_cast<std::uint32_t>(new_.rows.size())),
                                formula_carry::Axis(cols, static_cast<std::uint32_t>(new_.col_meta.size())));
}

// Each batch is charged by the formula text its cells carry and compare, then judged on the pool.
bool Weighing::judge(const formula_carry::Carrier& carry, std::span<const std::uint32_t> row_to_old,
                     std::span<const std::uint32_t> col_to_old, std::span<Judged> cells) {
  const auto bytes_of = [&](const Judged& j) {
    // The added byte makes a cell without formula text still cost something, so a batch of such
    // cells still charges the budget.
    return formula_bytes(j.cell) + formula_bytes(partner(row_to_old, col_to_old, j.row, j.col)) + 1;
  };
  for (std::size_t first = 0; first < cells.size();) {
    const auto [end, bytes] = batch_from(cells, first, bytes_of);
    if (!afford(bytes)) return false;
    // Each job writes only its own range of `cells`, and scratch space is kept per thread across
    // jobs.
    parallel::for_each_block(end - first, kBlockCells, [&](std::size_t, std::size_t a, std::size_t b) {
      thread_local formula_carry::Scratch scratch;
      for (std::size_t k = first + a; k < first + b; ++k) {
        Judged& j = cells[k];
        const std::uint32_t o = row_to_old[j.row], oc = col_to_old[j.col];
        // With no old line on either axis there is no old cell to compare, so the cell counts as
        // Same and is never told as an operation.
        j.verdict = o == kUnpaired || oc == kUnpaired
                        ? Verdict::Same
                        : verdict_of(carry, pool_, old_.grid->get(o, oc), j.cell, CellAddress{o, oc},
                                     CellAddress{j.row, j.col}, scratch);
      }
    });
    first = end;
  }
  return true;
}

// The chunk judged with row r holds the rows after it that `wanted` marks (every row when empty)
// and that are not judged yet.
bool Weighing::judge_now(std::uint32_t r, std::span<const std::uint8_t> wanted) {
  const auto rows = static_cast<std::uint32_t>(new_.rows.size());
  // Sized on first use, when the whole sheet is still unjudged.
  if (now_first_.empty()) now_first_.assign(rows, kUnjudged);
  if (now_first_[r] != kUnjudged) return true;
  // Built once, from the pairing as it stands at the first question. Later placements never change
  // it.
  if (!now_carry_) now_carry_.emplace(carrier(s_.rows.old_to_new, s_.cols.old_to_new));
  judged_.clear();
  for (std::uint32_t k = r; k < rows && judged_.size() < kChunkCells; ++k) {
    if (now_first_[k] != kUnjudged || (k != r && !wanted.empty() && !wanted[k])) continue;
    // Row k's verdicts start after those already in now_ and those gathered earlier in this chunk,
    // in row order. This matches the order in which they are appended below.
    now_first_[k] = static_cast<std::uint32_t>(now_.size() + judged_.size());
    for (const RowCell& c : new_.rows[k])
      if (c.cell->has_formula()) judged_.push_back({k, c.col, c.cell});
  }
  if (!judge(*now_carry_, s_.rows.new_to_old, s_.cols.new_to_old, judged_)) return false;
  for (const Judged& j : judged_) now_.push_back(j.verdict);
  return true;
}

bool Weighing::collect(std::span<const std::uint8_t> row_reach, std::span<const std::uint8_t> col_reach) {
  const auto rows = static_cast<std::uint32_t>(new_.rows.size());
  bool misread = false;
  for (std::uint32_t r = 0; r < rows; ++r) {
    // With nothing marked, every following unjudged row may join r's chunk.
    if (!judge_now(r, {})) return false;
    std::uint32_t k = now_first_[r];
    for (const RowCell& c : new_.rows[r]) {
      if (!c.cell->has_formula()) continue;
      const Verdict v = now_[k++];
      if (v == Verdict::Misread) misread = true;
      // col_reach may be shorter than the columns; positions past its end count as unmarked. Cells
      // judged Carried, Misread or Other are always weighed.
      if (v == Verdict::Same && !row_reach[r] && !(c.col < col_reach.size() && col_reach[c.col])) continue;
      if (weighed_.size() == kMaxFormulas) return false;
      weighed_.push_back({r, c.col, c.cell, told_as_op(v), {}, {}});
    }
  }
  // When no cell misreads, the partners' formulas are never scanned.
  return misread && read_lines(weighed_);
}

std::optional<std::vector<std::uint32_t>> Weighing::misread_rows(std::span<const std::uint8_t> among,
                                                                 std::size_t most) {
  const auto rows = static_cast<std::uint32_t>(new_.rows.size());
  std::vector<std::uint32_t> out;
  for (std::uint32_t r = 0; r < rows; ++r) {
    if (!among[r]) continue;
    // Only rows marked in `among` join the chunk, so no unasked rows are carried.
    if (!judge_now(r, among)) return std::nullopt;
    bool read_otherwise = false;
    std::uint32_t k = now_first_[r];
    for (const RowCell& c : new_.rows[r])
      if (c.cell->has_formula()) read_otherwise |= now_[k++] == Verdict::Misread;
    if (!read_otherwise) continue;
    // A further misread row after `most` rows makes the whole answer empty. With most = 2, a third
    // misread row returns nullopt.
    if (out.size() == most) return std::nullopt;
    out.push_back(r);
  }
  return out;
}

// Every reference counts, whichever sheet it names: the own sheet may be named too.
void Weighing::read_lines(Weighed& w, std::vector<Stretch>& into, std::vector<Stretch> (&lists)[2]) const {
  // A cell whose partner has no formula reads no lines: count 0, not beyond.
  w.rows = w.cols = Reads{};
  const Cell* old_cell = partner(s_.rows.new_to_old, s_.cols.new_to_old, w.row, w.col);
  const std::optional<StringId> f = old_cell != nullptr ? old_cell->formula() : std::nullopt;
  if (!f) return;
  bool beyond[2] = {false, false};
  lists[0].clear();
  lists[1].clear();
  const auto add = [&](int axis, const reference_scan::RefPart& a, const reference_scan::RefPart& b, bool range) {
    if (!a.present) return;
    // References are 1-based, and stretches are 0-based. For a range, both ends are ordered, so a
    // reversed range such as 5:2 gives [1, 4]. An absent part adds nothing on that axis.
    std::uint32_t lo = a.value - 1, hi = lo;
    if (range && b.present) lo = std::min(lo, b.value - 1), hi = std::max(hi, b.value - 1);
    // A line at or past the old side's count lands wherever the whole pairing puts it, so any
    // placement can change what such a cell reads.
    beyond[axis] |= hi >= (axis == 0 ? s_.rows.old_to_new.size() : s_.cols.old_to_new.size());
    lists[axis].push_back({lo, hi});
  };
  reference_scan::scan(
      pool_.resolve(*f), [](std::size_t, std::size_t) {},
      [&](const reference_scan::Ref& ref) {
        add(0, ref.first.row, ref.second.row, ref.range);
        add(1, ref.first.col, ref.second.col, ref.range);
      });
  // Each axis' stretches sorted and joined where they touch.
  for (int axis = 0; axis < 2; ++axis) {
    std::vector<Stretch>& list = lists[axis];
    std::sort(list.begin(), list.end(), [](const Stretch& a, const Stretch& b) { return a.lo < b.lo; });
    Reads& reads = axis == 0 ? w.rows : w.cols;
    // Row stretches are appended first and column stretches after, both to the same list. Since
    // reads.count starts at 0, the first stretch never merges with one from another axis or cell.
    reads = Reads{static_cast<std::uint32_t>(into.size()), 0, beyond[axis]};
    for (const Stretch& x : list) {
      // Stretches merge when they overlap or touch: [2,4], [5,7], [9,9] become [2,7], [9,9].
      // Widening to 64 bits keeps hi + 1 from wrapping at the top line.
      if (reads.count > 0 && std::uint64_t{x.lo} <= std::uint64_t{into.back().hi} + 1) {
        into.back().hi = std::max(into.back().hi, x.hi);
        continue;
      }
      into.push_back(x);
      ++reads.count;
    }
  }
}

// Charged by the partners' formula text, scanned on the pool in batches; each job keeps its own
// list, joined in order after.
bool Weighing::read_lines(std::span<Weighed> cells) {
  const auto bytes_of = [&](const Weighed& w) {
    return formula_bytes(partner(s_.rows.new_to_old, s_.cols.new_to_old, w.row, w.col)) + 1;
  };
  std::vector<std::vector<Stretch>> found;
  for (std::size_t first = 0; first < cells.size();) {
    const auto [end, bytes] = batch_from(cells, first, bytes_of);
    if (!afford(bytes)) return false;
    // Each block writes its own list, so the jobs never share one.
    found.assign(parallel::blocks_of(end - first, kBlockCells), {});
    parallel::for_each_block(end - first, kBlockCells, [&](std::size_t b, std::size_t x, std::size_t y) {
      thread_local std::vector<Stretch> lists[2];
      for (std::size_t k = first + x; k < first + y; ++k) read_lines(cells[k], found[b], lists);
    });
    for (std::size_t b = 0; b < found.size(); ++b) {
      const auto offset = static_cast<std::uint32_t>(stretches_.size());
      // The block ranges are rebuilt the way for_each_block cut them, and the lists are joined in
      // block order. This is why the result does not depend on the thread count.
      const std::size_t x = first + b * kBlockCells, y = std::min(end, x + kBlockCells);
      // `first` was an index into the block's own list. The offset turns it into an index into
      // stretches_.
      for (std::size_t k = x; k < y; ++k) cells[k].rows.first += offset, cells[k].cols.first += offset;
      stretches_.insert(stretches_.end(), found[b].begin(), found[b].end());
    }
    first = end;
  }
  return true;
}

Repaired Weighing::repaired(bool rows, bool new_side, std::uint32_t lo, std::uint32_t hi) const {
  const AxisPairing& p = rows ? s_.rows : s_.cols;
  const std::vector<std::uint32_t>& partners = new_side ? p.new_to_old : p.old_to_new;
  Repaired out{rows, {}, {}};
  std::vector<std::uint32_t>& own = new_side ? out.news : out.olds;
  std::vector<std::uint32_t>& other = new_side ? out.olds : out.news;
  // Example: new rows [3, 5) with partners 7 and unpaired give news {3, 4} and olds {7}.
  for (std::uint32_t i = lo; i < hi; ++i) {
    own.push_back(i);
    if (partners[i] != kUnpaired) other.push_back(partners[i]);
  }
  std::sort(other.begin(), other.end());
  return out;
}

// A cell is told otherwise only when its partner or a line its partner's formula reads changes:
// one on a line re-paired, one reading an old line re-paired, or one reading past the old side,
// whose lines land by the whole pairing.
std::optional<std::vector<std::size_t>> Weighing::touched(const Repaired& re) {
  // The whole look-up is charged before any cell is looked at.
  if (!afford(kLookUpBytes * weighed_.size())) return std::nullopt;
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < weighed_.size(); ++k) {
    const Weighed& w = weighed_[k];
    const Reads& reads = re.rows ? w.rows : w.cols;
    bool hit = reads.beyond || std::binary_search(re.news.begin(), re.news.end(), re.rows ? w.row : w.col);
    for (std::uint32_t i = reads.first; i < reads.first + reads.count && !hit; ++i) {
      // The first re-paired old line at or after the stretch's start is found; the stretch is hit
      // when that line lies within it.
      const auto at = std::lower_bound(re.olds.begin(), re.olds.end(), stretches_[i].lo);
      hit = at != re.olds.end() && *at <= stretches_[i].hi;
    }
    if (hit) out.push_back(k);
  }
  return out;
}

std::optional<std::int64_t> Weighing::retold(std::span<const std::size_t> hit,
                                             std::span<const std::uint32_t> row_old_to_new,
                                             std::span<const std::uint32_t> row_new_to_old,
                                             std::span<const std::uint32_t> col_old_to_new,
                                             std::span<const std::uint32_t> col_new_to_old,
                                             std::vector<std::uint8_t>& told) {
  judged_.clear();
  for (const std::size_t k : hit) judged_.push_back({weighed_[k].row, weighed_[k].col, weighed_[k].cell});
  // The carrier maps old lines to new, while the partner lookup maps new lines to old, both under
  // the candidate pairing.
  if (!judge(carrier(row_old_to_new, col_old_to_new), row_new_to_old, col_new_to_old, judged_)) return std::nullopt;
  told.resize(hit.size());
  std::int64_t more = 0;
  for (std::size_t i = 0; i < hit.size(); ++i) {
    told[i] = told_as_op(judged_[i].verdict);
    // Example: cells told 1 and 0 before that are both 0 now give −1.
    more += std::int64_t{told[i]} - std::int64_t{weighed_[hit[i]].told};
  }
  return more;
}

bool Weighing::settle(const Repaired& re, std::span<const std::size_t> hit, std::span<const std::uint8_t> told) {
  std::vector<Stretch> lists[2];
  for (std::size_t i = 0; i < hit.size(); ++i) {
    Weighed& w = weighed_[hit[i]];
    w.told = told[i];
    // Only cells on a re-paired line have a new partner to rescan. Their new stretches are
    // appended, and the earlier ones stay in stretches_ unreferenced.
    if (!std::binary_search(re.news.begin(), re.news.end(), re.rows ? w.row : w.col)) continue;
    if (!afford(formula_bytes(partner(s_.rows.new_to_old, s_.cols.new_to_old, w.row, w.col)) + 1)) return false;
    read_lines(w, stretches_, lists);
  }
  return true;
}

}  // namespace quorvane::engine::formula_weighing
