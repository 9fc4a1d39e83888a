#include "core/src/engine/rect_finder.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "core/src/cell_hash.hpp"
#include "core/src/engine/grid_primitives.hpp"
#include "core/src/engine/line_match.hpp"
#include "core/src/engine/rect_cells.hpp"
#include "core/src/engine/rect_evidence.hpp"
#include "core/src/engine/rect_pieces.hpp"
#include "core/src/engine/rect_taking.hpp"
#include "core/src/support/memory.hpp"
#include "core/src/support/parallel.hpp"

namespace quorvane::engine::rect_finder {

namespace {

using axis_pairing::kUnpaired;
using axis_pairing::Pair;
using grid_primitives::cells_content_equal;

class RectFinder {
 public:
  RectFinder(const GridView& old_view, const GridView& new_view, const AxisPairing& rows, const AxisPairing& cols,
             std::span<const std::uint8_t> row_same, rect_sheets::Sheets& sheets, WorkBudget& budget)
      : old_(old_view),
        new_(new_view),
        rows_(rows),
        cols_(cols),
        row_same_(row_same),
        sheets_(sheets),
        budget_(budget),
        evidence_budget_(budget.take(rect_evidence::weighing_cost(sheets))) {}

  std::vector<RectBlockMove> run() {
    added_cols_ = static_cast<std::uint32_t>(std::count(cols_.new_to_old.begin(), cols_.new_to_old.end(), kUnpaired));
    // The set-up walks both sheets before the first cell is compared: past the deadline it finds
    // nothing, and it stops at the deadline rather than running on to the search.
    const Deadline* deadline = budget_.deadline();
    if ((deadline != nullptr && deadline->passed()) || !collect_appeared()) return {};
    moved_old_rows_ = axis_pairing::moved_mask(rows_.moves, rows_.old_to_new.size(), true);
    // A search its budget cannot carry over every corner would stop partway, its rectangles a
    // part of the shift they belong to: none is better than those.
    if (appeared_cols_.empty() || !budget_.affords(kCornerUnits * appeared_cols_.size())) return {};
    if (!collect_vanished() || vanished_count_ == 0 || !sort_by_content()) return {};
    filter_by_content_ = appeared_cols_.size() >= kFilterFromAppeared;
    // The largest rectangle from each appeared cell, then the largest first: a few cells of
    // common values (categories) that happen to match elsewhere never take a real block's cells.
    std::vector<RectBlockMove> candidates;
    // An appeared cell inside a candidate found from an earlier one looks no further: its sources
    // would grow that rectangle again, or smaller ones that lose to it.
    std::vector<char> covered(appeared_cols_.size(), 0);
    for (std::uint32_t r = 0, k = 0; k < appeared_cols_.size(); ++k) {
      while (appeared_from_[r + 1] <= k) ++r;
      if (covered[k]) continue;
      if (budget_.exhausted()) break;
      const std::uint32_t c = appeared_cols_[k];
      // A cell of a column holding one value on both sides, in a row added, matches at any shift:
      // the box it grows along the column would be dropped as no evidence, after a walk over the
      // whole column. In a row kept it stands where the old row held nothing: it may have come
      // from cells left empty, a move whatever its value.
      if (const std::uint32_t o = cols_.new_to_old[c];
          o != kUnpaired && rows_.new_to_old[r] == kUnpaired && sheets_.one_value_in_both(o, c))
        continue;
      const RectsAt at = best_rects_at(r, c);
      if (at.best) {
        candidates.push_back(*at.best);
        mark_covered(*at.best, covered);
      }
      if (at.near) candidates.push_back(*at.near);
    }
    candidates.insert(candidates.end(), pieces_.begin(), pieces_.end());
    using rect_block_move::area;
    const auto key = [](const RectBlockMove& m) {
      return std::tuple(m.dst_start_row, m.dst_start_col, m.src_start_row, m.src_start_col, m.src_row_count,
                        m.src_col_count);
    };
    std::sort(candidates.begin(), candidates.end(), [&](const RectBlockMove& a, const RectBlockMove& b) {
      return area(a) != area(b) ? area(a) > area(b) : key(a) < key(b);
    });
    // The cells of one rectangle each name it: once is enough.
    candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                 [&](const RectBlockMove& a, const RectBlockMove& b) { return key(a) == key(b); }),
                     candidates.end());
    // What the search read its sources through is done with: handed back before the weighing and
    // the taking, which hold tables of their own as large.
    release_search();
    // Weighing walks both sheets for where their lines end: with no candidate there is nothing to weigh.
    if (!candidates.empty())
      rect_evidence::drop_rects_of_chance(candidates, {old_, new_, rows_, cols_, vanished_, sources_tried_, sheets_},
                                          evidence_budget_);
    rect_pieces::add_pieces_across_removed_columns(candidates, old_, new_, rows_, cols_, budget_);
    if (added_cols_ > 0) rect_pieces::add_pieces_across_added_columns(candidates, old_, new_, rows_, cols_, budget_);
    if (!cols_.moves.empty())
      rect_pieces::add_pieces_across_moved_columns(candidates, old_, new_, rows_, cols_, budget_);
    std::vector<RectBlockMove> out = rect_taking::take_rects(candidates, old_, new_, rows_, cols_, budget_);
    std::sort(out.begin(), out.end(), [&](const RectBlockMove& a, const RectBlockMove& b) { return key(a) < key(b); });
    return out;
  }

 private:
  // Units a search spends per appeared cell, over its corners and what grows from them, on a tall
  // sheet of shifted tables (four to five).
  static constexpr std::uint64_t kCornerUnits = 6;
  // Appeared cells from which they are first looked up among the old cells' contents.
  static constexpr std::size_t kFilterFromAppeared = std::size_t{1} << 16;
  // Old places tried per appeared cell.
  static constexpr std::size_t kMaxSourcesPerCell = 64;
  // A value that more vanished cells than this hold (a flag, a category) is a poor corner: only
  // its nearest kMaxSourcesOfCommon sources are tried, where a nudged block would have come from.
  static constexpr std::size_t kCommonSources = 1024;
  static constexpr std::size_t kMaxSourcesOfCommon = 4;
  // Lines before and after its paired place an appeared cell looks for where it was shifted from:
  // inserting or deleting cells shifts the rest of a line by as many as were inserted, seldom more.
  static constexpr std::uint32_t kNudgeLines = 3;
  // A piece of a shift that a moved row took along: a few cells at most, and one per place tried
  // in its column (nudged, or the partner of a row nearby).
  static constexpr std::uint64_t kMaxPieceCells = 4;
  static constexpr std::size_t kMaxPiecesPerCell = 4 * kNudgeLines;

  const Cell* old_cell(std::uint64_t r, std::uint64_t c) const {
    return rect_cells::cell_at(old_, static_cast<std::int64_t>(r), static_cast<std::int64_t>(c));
  }
  const Cell* new_cell(std::uint64_t r, std::uint64_t c) const {
    return rect_cells::cell_at(new_, static_cast<std::int64_t>(r), static_cast<std::int64_t>(c));
  }
  const Cell* expected_cell(std::uint64_t r, std::uint64_t c) const {
    return rect_cells::expected_cell(old_, rows_, cols_, r, c);
  }
  static bool filled(const Cell* c) { return rect_cells::filled(c); }

  // Rows of a block of the walks over whole sheets that are split over the pool.
  static constexpr std::size_t kBlockRows = 2048;

  // Whether the deadline has passed: read once per block of a walk over a whole sheet.
  bool late() const { return passed(budget_.deadline()); }

  // False once the deadline has passed. A list its budget cannot carry over every corner is
  // dropped by the search (run), however far it was walked.
  bool collect_appeared() {
    const std::size_t rows = new_.rows.size();
    std::vector<std::vector<std::uint32_t>> found(parallel::blocks_of(rows, kBlockRows));
    appeared_from_.assign(rows + 1, 0);
    std::atomic<bool> cut = false;
    parallel::for_each_block(rows, kBlockRows, [&](std::size_t b, std::size_t first, std::size_t last) {
      std::vector<RowCell> expected;
      std::vector<std::uint32_t>& out = found[b];
      if (late()) return cut.store(true);
      for (auto r = static_cast<std::uint32_t>(first); r < last; ++r) {
        appeared_from_[r] = static_cast<std::uint32_t>(out.size());
        // A row equal to its partner in the paired columns can only gain cells in added columns.
        const bool same_row = r < row_same_.size() && row_same_[r];
        const std::uint32_t o = rows_.new_to_old[r];
        if (same_row && added_cols_ == 0) continue;
        expected.clear();
        if (o != kUnpaired) line_match::paired_cells(old_.rows[o], cols_.old_to_new, expected);
        std::size_t i = 0;
        for (const RowCell& c : new_.rows[r]) {
          if (same_row && cols_.new_to_old[c.col] != kUnpaired) continue;
          while (i < expected.size() && expected[i].col < c.col) ++i;
          const Cell* want = i < expected.size() && expected[i].col == c.col ? expected[i].cell : nullptr;
          if (!grid_primitives::cells_alike_where_paired(want, c.cell)) out.push_back(c.col);
        }
      }
    });
    if (cut) return false;
    std::size_t total = 0;
    for (const std::vector<std::uint32_t>& f : found) total += f.size();
    appeared_cols_.reserve(total);
    for (std::size_t b = 0; b < found.size(); ++b) {
      const auto base = static_cast<std::uint32_t>(appeared_cols_.size());
      for (std::size_t r = b * kBlockRows; r < std::min(rows, (b + 1) * kBlockRows); ++r) appeared_from_[r] += base;
      appeared_cols_.insert(appeared_cols_.end(), found[b].begin(), found[b].end());
      std::vector<std::uint32_t>().swap(found[b]);
    }
    appeared_from_.back() = static_cast<std::uint32_t>(appeared_cols_.size());
    return true;
  }

  // The vanished cells, flagged by their index among the old cells. False once the deadline has
  // passed.
  bool collect_vanished() {
    vanished_.assign(sheets_.old_cells(), 0);
    const bool removed_cols = std::count(cols_.old_to_new.begin(), cols_.old_to_new.end(), kUnpaired) > 0;
    std::vector<std::size_t> counted(parallel::blocks_of(old_.rows.size(), kBlockRows), 0);
    std::atomic<bool> cut = false;
    parallel::for_each_block(old_.rows.size(), kBlockRows, [&](std::size_t b, std::size_t first, std::size_t last) {
      if (late()) return cut.store(true);
      for (auto r = static_cast<std::uint32_t>(first); r < last; ++r) {
        const std::uint32_t nr = rows_.old_to_new[r];
        // A row equal to its partner in the paired columns can only lose cells in removed columns.
        const bool same_row = nr != kUnpaired && nr < row_same_.size() && row_same_[nr];
        if (same_row && !removed_cols) continue;
        const RowView row = old_.rows[r];
        for (std::size_t k = 0; k < row.size(); ++k) {
          const RowCell& c = row[k];
          // A removed row's or column's cells vanished, as did a cell that differs where the
          // pairing takes it.
          const std::uint32_t nc = cols_.old_to_new[c.col];
          if (same_row && nc != kUnpaired) continue;
          if (nc != kUnpaired && nr != kUnpaired && grid_primitives::cells_alike_where_paired(c.cell, new_cell(nr, nc)))
            continue;
          vanished_[sheets_.old_cell_index(r, k)] = 1;
          ++counted[b];
        }
      }
    });
    vanished_count_ = 0;
    for (const std::size_t n : counted) vanished_count_ += n;
    return !cut;
  }

  // The vanished cells by their contents, sorted in their own list: a sort of every old cell kept
  // for the later searches of the sheet pair held three times this list for the whole pair and
  // served at most a few searches.
  // Each cell is counted into a coarse bucket of its hash's top bits, then placed there, a few
  // thousand places written in turn (each cell straight into a bucket of about eight missed the
  // cache on every cell); each coarse bucket, small enough to stay in cache, is then counted and
  // parted into its own buckets in place. A cell keeps the 32 bits of its hash below the coarse
  // bucket's (Source): two contents as far apart as 43 bits of hash are hardly ever taken for one,
  // and each source is compared before it is grown from. False once the deadline has passed (read
  // before each block of each walk, and no walk begun after it).
  bool sort_by_content() {
    const int bits = std::clamp(static_cast<int>(std::bit_width(vanished_count_)) - 3, 1, 22);
    coarse_bits_ = std::min(bits, 11);
    const int fine_bits = bits - coarse_bits_;
    // Each walk split over blocks of rows, each block's cells placed in its own part of each
    // coarse bucket: the list is the same however the blocks were run.
    const std::size_t nblocks = parallel::blocks_of(old_.rows.size(), kBlockRows);
    const std::size_t coarse = std::size_t{1} << coarse_bits_;
    const auto each_vanished = [&](std::size_t first, std::size_t last, auto&& f) {
      for (auto r = static_cast<std::uint32_t>(first); r < last; ++r) {
        const RowView row = old_.rows[r];
        if (row.empty()) continue;
        const char* flags = vanished_.data() + sheets_.old_cell_index(r, 0);
        for (std::size_t k = 0; k < row.size(); ++k)
          if (flags[k]) f(r, row[k], old_hash(r, k));
      }
    };
    // Per block and coarse bucket: counted, then where the block's cells of the bucket go next.
    std::vector<std::uint32_t> next(nblocks * coarse, 0);
    parallel::for_each_block(old_.rows.size(), kBlockRows, [&](std::size_t b, std::size_t first, std::size_t last) {
      if (late()) return;
      std::uint32_t* counts = next.data() + b * coarse;
      each_vanished(first, last,
                    [&](std::uint32_t, const RowCell&, std::uint64_t h) { ++counts[h >> (64 - coarse_bits_)]; });
    });
    // A block the count skipped must not be placed: its cells have no room.
    if (late()) return false;
    std::vector<std::uint32_t> coarse_ends(coarse);
    for (std::uint32_t g = 0, at = 0; g < coarse; ++g) {
      for (std::size_t b = 0; b < nblocks; ++b) at += std::exchange(next[b * coarse + g], at);
      coarse_ends[g] = at;
    }
    // Tens of megabytes on a tall sheet: paged in as huge pages where the system allows.
    memory::resize_fresh(by_content_, vanished_count_);
    parallel::for_each_block(old_.rows.size(), kBlockRows, [&](std::size_t b, std::size_t first, std::size_t last) {
      if (late()) return;
      std::uint32_t* at = next.data() + b * coarse;
      each_vanished(first, last, [&](std::uint32_t r, const RowCell& c, std::uint64_t h) {
        by_content_[at[h >> (64 - coarse_bits_)]++] = Source{key_of(h), r, c.col};
      });
    });
    std::vector<std::uint32_t>().swap(next);
    if (late()) return false;
    std::vector<std::uint32_t> ends(std::size_t{1} << bits);
    const auto fine_of = [&](const Source& p) { return fine_bits == 0 ? 0 : p.key >> (32 - fine_bits); };
    parallel::for_each_index(coarse, [&](std::size_t g) {
      if (late()) return;
      const std::uint32_t first = g == 0 ? 0 : coarse_ends[g - 1];
      const std::span<std::uint32_t> fine(ends.data() + (g << fine_bits), std::size_t{1} << fine_bits);
      for (std::uint32_t i = first; i < coarse_ends[g]; ++i) ++fine[fine_of(by_content_[i])];
      for (std::uint32_t end = first; std::uint32_t& e : fine) e = end += e;
      if (fine_bits > 0) part_in_place(by_content_, first, fine, fine_of);
    });
    // Bucket b (the hash's top `bits` bits) now ends at ends[b]. A bucket is sorted when first
    // looked in: a search whose boxes cover most of what appeared sorts few.
    content_ends_ = std::move(ends);
    content_shift_ = 64 - bits;
    content_sorted_.assign(content_ends_.size(), 0);
    return !late();
  }

  // The bits of a hash that a Source keeps: the 32 below the coarse bucket's.
  std::uint32_t key_of(std::uint64_t h) const { return static_cast<std::uint32_t>(h >> (32 - coarse_bits_)); }

  // A vanished cell, by the bits of its content's hash below its coarse bucket's, then its place.
  struct Source {
    std::uint32_t key, row, col;
    friend auto operator<=>(const Source&, const Source&) = default;
  };

  // Parts list[first, ends.back()) in place into the buckets of `bucket_of`, bucket b ending at
  // ends[b]: each cell is swapped straight into the next free place of its bucket, once.
  template <class BucketOf>
  static void part_in_place(std::vector<Source>& list, std::uint32_t first, std::span<const std::uint32_t> ends,
                            BucketOf bucket_of) {
    std::vector<std::uint32_t> next(ends.size());
    for (std::size_t b = 0; b < ends.size(); ++b) next[b] = b == 0 ? first : ends[b - 1];
    for (std::size_t b = 0; b < ends.size(); ++b)
      while (next[b] < ends[b]) {
        Source p = list[next[b]];
        for (std::size_t to = bucket_of(p); to != b; to = bucket_of(p)) std::swap(p, list[next[to]++]);
        list[next[b]++] = p;
      }
  }

  // The search finds a cell's sources by equal hashes alone, each source then compared: the hash
  // mixed in line, not a library call for every vanished cell.
  std::uint64_t old_hash(std::uint32_t r, std::size_t k) const {
    return cell_hash::content_hash(*old_.rows[r][k].cell);
  }

  // The vanished cells of hash h, sorted: within their bucket, which is sorted on first use.
  std::pair<std::size_t, std::size_t> vanished_of_hash(std::uint64_t h) {
    const std::size_t b = static_cast<std::size_t>(h >> content_shift_);
    const std::size_t first = b == 0 ? 0 : content_ends_[b - 1], last = content_ends_[b];
    const auto begin = by_content_.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = by_content_.begin() + static_cast<std::ptrdiff_t>(last);
    if (!content_sorted_[b]) {
      std::sort(begin, end);
      content_sorted_[b] = 1;
    }
    const std::uint32_t key = key_of(h);
    const auto lo = std::lower_bound(begin, end, Source{key, 0, 0});
    const auto hi = std::upper_bound(lo, end, Source{key, UINT32_MAX, UINT32_MAX});
    return {static_cast<std::size_t>(lo - by_content_.begin()), static_cast<std::size_t>(hi - by_content_.begin())};
  }

  void release_search() {
    std::vector<std::uint32_t>().swap(appeared_cols_);
    std::vector<std::uint32_t>().swap(appeared_from_);
    std::vector<Source>().swap(by_content_);
    std::vector<std::uint32_t>().swap(content_ends_);
    std::vector<char>().swap(content_sorted_);
    std::vector<Grown>().swap(grown_);
    decltype(grown_by_shift_)().swap(grown_by_shift_);
  }

  // A look-up among the row's few stored cells and a flag: boxes are counted cell by cell, and a
  // search over every vanished cell missed the cache on each step.
  bool is_vanished(std::uint64_t r, std::uint64_t c) {
    if (r >= old_.rows.size() || c > UINT32_MAX) return false;
    const RowView row = old_.rows[static_cast<std::size_t>(r)];
    const auto it = std::lower_bound(row.begin(), row.end(), static_cast<std::uint32_t>(c),
                                     [](const RowCell& x, std::uint32_t k) { return x.col < k; });
    return it != row.end() && it->col == c &&
           vanished_[sheets_.old_cell_index(static_cast<std::uint32_t>(r), static_cast<std::size_t>(it - row.begin()))];
  }

  // A rectangle between an old and a new place: top-left corners and size.
  struct Box {
    std::int64_t old_row, old_col, new_row, new_col;
    std::uint32_t h = 1, w = 1;
  };

  // How a line of a box (a row when `row`, at offset k, which may be -1 or h/w) stands between
  // the two places: it differs, or agrees and only rides along (every filled cell of it also
  // stands where the pairing puts it), or agrees and moves something (a vanished cell, a cell
  // that appeared where it was pasted, or a cell the paste emptied). Costs its cells.
  enum class Line : std::uint8_t { Differs, Rides, Moves };
  Line line_state(const Box& b, bool row, std::int64_t k) {
    const std::uint32_t n = row ? b.w : b.h;
    if (!budget_.spend(n)) return Line::Differs;
    bool something = false;
    for (std::uint32_t t = 0; t < n; ++t) {
      const std::int64_t i = row ? k : t, j = row ? t : k;
      const std::int64_t or_ = b.old_row + i, oc = b.old_col + j, nr = b.new_row + i, nc = b.new_col + j;
      if (or_ < 0 || oc < 0 || nr < 0 || nc < 0) return Line::Differs;
      if (nr >= new_.grid->nrows || nc >= new_.grid->ncols) return Line::Differs;
      if (or_ >= old_.grid->nrows || oc >= old_.grid->ncols) return Line::Differs;
      const Cell* from = old_cell(or_, oc);
      const Cell* to = new_cell(nr, nc);
      if (!cells_content_equal(from, to) && !formula_moved_along(from, to) && !shifted_formula(b, row, k, from, to))
        return Line::Differs;
      if (something) continue;
      if (filled(from)) {
        // A cell that also stayed in place (a value repeated down a column) rides along, unless
        // the box itself cut the cell the pairing puts there (a shifted block's run of repeats at its
        // far end: without the paste that place is left empty), then only this line fills it. A cell
        // that rows moved took along is theirs: cutting it too would only trade one cell for another.
        something = is_vanished(or_, oc) || ((!cells_content_equal(to, expected_cell(nr, nc)) || cut_by(b, nr, nc)) &&
                                             !stays_apart(b, or_, oc, nr, nc));
      } else if (filled(expected_cell(nr, nc)) && !cut_by(b, nr, nc)) {
        something = true;  // the paste emptied a cell there
      }
    }
    return something ? Line::Moves : Line::Rides;
  }

  // A formula that moved with a block and shows the same value, though its text now differs: the
  // spreadsheet rewrote the references the move did not carry (those reaching out of the block,
  // or along a shift). Whether it reads as carried is the residual's to judge.
  static bool formula_moved_along(const Cell* from, const Cell* to) {
    if (from == nullptr || to == nullptr || !from->has_formula() || !to->has_formula()) return false;
    const std::optional<CellValue> a = from->value(), b = to->value();
    return a.has_value() && b.has_value() && CellValue::eq(*a, *b);
  }

  // A formula that kept its text and its value where it went: cells shifted along their strip keep
  // the references reaching outside it (=C21*D21 shifted up from G21 to G19), so their relative
  // form changed.
  static bool moved_keeping_text(const Cell* from, const Cell* to) {
    return formula_moved_along(from, to) && from->formula() == to->formula();
  }

  // Whether the box holds whole rows on both sides and every formula it moves kept its value alone,
  // none its form: rows of equal values whose formulas each read their own row match rows off by
  // chance (the rows' pairing had them as rows), where rows cut and pasted carry some formula as
  // it was (one reading within its row, or a fixed cell). Formulas a shift carried keeping their
  // text, or carried sideways into cells whose values changed, are the shift's own.
  bool formulas_by_value_alone(const Box& b) {
    const auto whole_rows = [&](const GridView& v, std::int64_t row, std::int64_t col) {
      for (std::uint32_t i = 0; i < b.h; ++i) {
        const auto at = static_cast<std::size_t>(row + i);
        if (at >= v.rows.size()) return false;
        const RowView cells = v.rows[at];
        if (!cells.empty() && (cells[0].col < col || cells[cells.size() - 1].col >= col + b.w)) return false;
      }
      return true;
    };
    // Read off what growing the box walked already: no charge to the search's budget (a box of
    // part of its rows is told at its first row).
    if (!whole_rows(old_, b.old_row, b.old_col) || !whole_rows(new_, b.new_row, b.new_col)) return false;
    bool by_value = false;
    for (std::uint32_t i = 0; i < b.h; ++i)
      for (std::uint32_t j = 0; j < b.w; ++j) {
        const Cell* from = old_cell(static_cast<std::uint64_t>(b.old_row + i), static_cast<std::uint64_t>(b.old_col + j));
        if (from == nullptr || !from->has_formula()) continue;
        const Cell* to = new_cell(static_cast<std::uint64_t>(b.new_row + i), static_cast<std::uint64_t>(b.new_col + j));
        if (cells_content_equal(from, to)) return false;
        by_value = by_value || (formula_moved_along(from, to) && from->formula() != to->formula());
      }
    return by_value;
  }

  // A formula shifted left or right with the rest of its row where cells were removed or
  // inserted: right of a sideways shift, it now reads the shifted cells, and its value changed
  // with them (a running total gone #VALUE!). Whether it reads as carried is the residual's to
  // judge. (Down a column, formulas copied down every row would match any shift.)
  static bool shifted_formula(const Box& b, bool row, std::int64_t k, const Cell* from, const Cell* to) {
    if (row || from == nullptr || to == nullptr || !from->has_formula() || !to->has_formula()) return false;
    return b.old_row == b.new_row && b.old_col != b.new_col && k >= std::int64_t{b.w};
  }

  // Whether old (r, c) lies in a block of rows moved that takes it, its value there still, to a place
  // outside the box grown over new (nr, nc).
  bool stays_apart(const Box& b, std::int64_t r, std::int64_t c, std::int64_t nr, std::int64_t nc) const {
    if (!moved_old_rows_[static_cast<std::size_t>(r)]) return false;
    const std::uint32_t pr = rows_.old_to_new[static_cast<std::size_t>(r)];
    const std::uint32_t pc = cols_.old_to_new[static_cast<std::size_t>(c)];
    if (pr == kUnpaired || pc == kUnpaired || !cells_content_equal(old_cell(r, c), new_cell(pr, pc))) return false;
    const std::int64_t r0 = std::min(b.new_row, nr), r1 = std::max(b.new_row + b.h, nr + 1);
    const std::int64_t c0 = std::min(b.new_col, nc), c1 = std::max(b.new_col + b.w, nc + 1);
    return pr < r0 || pr >= r1 || pc < c0 || pc >= c1;
  }

  // Whether the old cell the pairing puts at new (r, c) lies in the source of a box that moved:
  // a cell the cut itself emptied (a block nudged down over its own place), which no empty line of
  // the paste explains. (A box "moved" onto its own place is the pairing's shift showing, and grows
  // over what that shift emptied.)
  bool cut_by(const Box& b, std::int64_t r, std::int64_t c) const {
    if (b.old_row == b.new_row && b.old_col == b.new_col) return false;
    const std::uint32_t o = rows_.new_to_old[static_cast<std::size_t>(r)];
    const std::uint32_t oc = cols_.new_to_old[static_cast<std::size_t>(c)];
    return o != kUnpaired && oc != kUnpaired && o >= b.old_row && o < b.old_row + b.h && oc >= b.old_col &&
           oc < b.old_col + b.w;
  }

  // The rectangle grown from one corner pair: each side over the lines that agree, kept up to
  // the last that moves something (a run of repeated values shifted together moves nothing in
  // its middle, and is still one block; lines past the last moving one only ride along). Each
  // side as far as it goes before the next, so that a tall block grows its rows without trying
  // its columns again on every row (which would cost its height squared); a side is walked
  // again only once the box changed across it.
  Box grow(Box b) {
    // Per side, the edge it was last walked to and the box's span across it then.
    std::array<std::array<std::int64_t, 4>, 4> walked;
    for (auto& w : walked) w.fill(INT64_MIN);
    for (bool grew = true; grew;) {
      grew = false;
      for (int side = 0; side < 4; ++side) {
        const bool row = side % 2 == 1, before = side >= 2;
        const auto edge = [&] {
          return row ? std::array<std::int64_t, 4>{before ? b.old_row : b.old_row + b.h, b.old_col, b.new_col, b.w}
                     : std::array<std::int64_t, 4>{before ? b.old_col : b.old_col + b.w, b.old_row, b.new_row, b.h};
        };
        if (walked[side] == edge()) continue;
        Box t = b;
        for (;;) {
          const Line l = line_state(t, row, before ? std::int64_t{-1} : std::int64_t{row ? t.h : t.w});
          if (l == Line::Differs) break;
          if (before) (row ? (--t.old_row, --t.new_row) : (--t.old_col, --t.new_col));
          ++(row ? t.h : t.w);
          if (l == Line::Moves) b = t, grew = true;
        }
        walked[side] = edge();
      }
    }
    return b;
  }

  // Whether, in column k of the box (-1 or w: a column beside it), the cells of the rows the box
  // pastes into went on where the box's shift takes them: that column shifted with the box. The
  // shift is against the old rows (cells shifted, then rows moved) or the new ones (rows moved,
  // then cells shifted).
  bool own_cells_shifted(const Box& b, std::int64_t k) {
    if (!budget_.spend(2 * std::uint64_t{b.h})) return false;
    const auto new_row_of = [&](std::int64_t o) -> std::int64_t {
      if (o < 0 || o >= static_cast<std::int64_t>(rows_.old_to_new.size())) return -1;
      const std::uint32_t n = rows_.old_to_new[static_cast<std::size_t>(o)];
      return n == kUnpaired ? -1 : std::int64_t{n};
    };
    for (std::uint32_t i = 0; i < b.h; ++i) {
      const std::int64_t nr = b.new_row + i, from = b.old_row + i, oc = b.old_col + k, nc = b.new_col + k;
      const std::uint32_t own = rows_.new_to_old[static_cast<std::size_t>(nr)];
      if (own == kUnpaired || oc < 0 || nc < 0) return false;
      const Cell* cell = old_cell(own, oc);
      const std::int64_t against_old = new_row_of(2 * std::int64_t{own} - from);
      const std::int64_t from_at = new_row_of(from), own_at = new_row_of(own);
      const std::int64_t against_new = from_at < 0 || own_at < 0 ? std::int64_t{-1} : own_at + nr - from_at;
      const bool went_on =
          filled(cell) && ((against_old >= 0 && cells_content_equal(cell, new_cell(against_old, nc))) ||
                           (against_new >= 0 && cells_content_equal(cell, new_cell(against_new, nc))));
      if (!went_on) return false;
    }
    return true;
  }

  // The box grown left and right over the columns that only ride along while the rows' own cells
  // there shifted with it, within kMaxPieceCells; none when no such column is next to it.
  std::optional<Box> over_riding_columns(Box b) {
    const Box from = b;
    for (const bool before : {false, true})
      while (std::uint64_t{b.h} * (b.w + 1) <= kMaxPieceCells &&
             line_state(b, false, before ? std::int64_t{-1} : std::int64_t{b.w}) == Line::Rides &&
             own_cells_shifted(b, before ? std::int64_t{-1} : std::int64_t{b.w})) {
        if (before) --b.old_col, --b.new_col;
        ++b.w;
      }
    if (b.w == from.w) return std::nullopt;
    return b;
  }

  // A rectangle grown, with the vanished cells it holds.
  struct Grown {
    Box box;
    std::uint32_t vanished = 0;
  };

  // The rectangle from the corner pair (old orow, ocol; new r, c). Growing from any cell of a
  // rectangle at the same shift finds that rectangle again, so each is grown once and a later
  // corner inside one of the last rectangles grown at its shift takes it as it stands (corners
  // come row by row, so the rectangle holding one is nearly always the last of its shift). A
  // rectangle is grown again only past those, and growing is charged to the budget.
  Grown rect_from(std::uint32_t orow, std::uint32_t ocol, std::uint32_t r, std::uint32_t c) {
    constexpr std::size_t kShiftRectsLooked = 16;
    const std::int64_t dr = std::int64_t{r} - orow, dc = std::int64_t{c} - ocol;
    const u128 shift = u128{static_cast<std::uint64_t>(dr)} << 64 | static_cast<std::uint64_t>(dc);
    if (const auto it = grown_by_shift_.find(shift); it != grown_by_shift_.end()) {
      const std::vector<std::uint32_t>& at_shift = it->second;
      for (std::size_t k = at_shift.size(); k-- > 0 && at_shift.size() - k <= kShiftRectsLooked;) {
        const Box& b = grown_[at_shift[k]].box;
        if (r >= b.new_row && r < b.new_row + b.h && c >= b.new_col && c < b.new_col + b.w) return grown_[at_shift[k]];
      }
    }
    Grown g{grow(Box{orow, ocol, r, c})};
    for (std::uint32_t i = 0; i < g.box.h; ++i)
      for (std::uint32_t j = 0; j < g.box.w; ++j) g.vanished += is_vanished(g.box.old_row + i, g.box.old_col + j);
    // A single cell is no rectangle for a later corner to take.
    if (std::uint64_t{g.box.h} * g.box.w >= 2) {
      grown_.push_back(g);
      grown_by_shift_[shift].push_back(static_cast<std::uint32_t>(grown_.size() - 1));
    }
    return g;
  }

  // Marks the appeared cells in the rectangle's destination.
  void mark_covered(const RectBlockMove& m, std::vector<char>& covered) const {
    const std::uint64_t end_col = std::uint64_t{m.dst_start_col} + m.src_col_count;
    for (std::uint64_t row = m.dst_start_row; row < std::uint64_t{m.dst_start_row} + m.src_row_count; ++row) {
      if (row + 1 >= appeared_from_.size()) break;
      const auto first = appeared_cols_.begin() + appeared_from_[row];
      const auto last = appeared_cols_.begin() + appeared_from_[row + 1];
      for (auto it = std::lower_bound(first, last, m.dst_start_col); it != last && *it < end_col; ++it)
        covered[static_cast<std::size_t>(it - appeared_cols_.begin())] = 1;
    }
  }

  // Whether a single cell moved along its row stands last in its row on both sides, or moved
  // along its column with nothing right below it on either side (the column's end is weighed
  // with the evidence): what a line shifted to its end leaves, looked at in a few steps.
  bool ends_its_line(const Box& b) const {
    const auto last_col = [](const GridView& v, std::int64_t r) {
      const RowView row = v.rows[static_cast<std::size_t>(r)];
      return row.empty() ? std::int64_t{-1} : std::int64_t{row[row.size() - 1].col};
    };
    return (b.old_row == b.new_row && last_col(old_, b.old_row) == b.old_col &&
            last_col(new_, b.new_row) == b.new_col) ||
           (b.old_col == b.new_col && !filled(old_cell(b.old_row + 1, b.old_col)) &&
            !filled(new_cell(b.new_row + 1, b.new_col)));
  }

  // Whether a single cell that stood still while its row moved (a sort) is its line's edit: the
  // places its row's partners put it and its old self hold cells on both sides, and those tell
  // what changed. One left behind with its partner's place empty stayed against a shift.
  bool edit_of_its_line(const Box& b) const {
    if (b.old_row != b.new_row || b.old_col != b.new_col) return false;
    const auto o = static_cast<std::uint32_t>(b.old_row), c = static_cast<std::uint32_t>(b.old_col);
    const std::uint32_t to_row = rows_.old_to_new[o], to_col = cols_.old_to_new[c];
    const std::uint32_t from_row = rows_.new_to_old[o], from_col = cols_.new_to_old[c];
    return to_row != kUnpaired && to_col != kUnpaired && from_row != kUnpaired && from_col != kUnpaired &&
           filled(new_cell(to_row, to_col)) && filled(old_cell(from_row, from_col));
  }

  // Whether a box of one row moved sideways ends its row on both sides: the cells a row's cells
  // inserted or deleted shifted to its end, also in a row that a shift up or down carried (the
  // evidence asks that the rows stand in place, or that a band of its columns carries on there).
  bool row_ends_at_its_end(const Box& b) const {
    const auto last_col = [](const GridView& v, std::int64_t r) {
      const RowView row = v.rows[static_cast<std::size_t>(r)];
      return row.empty() ? std::int64_t{-1} : std::int64_t{row[row.size() - 1].col};
    };
    return b.h == 1 && b.w >= 2 && b.old_col != b.new_col && last_col(old_, b.old_row) == b.old_col + b.w - 1 &&
           last_col(new_, b.new_row) == b.new_col + b.w - 1;
  }

  // Whether a box shifted down its own columns lands wholly in rows the old sheet never had, with
  // nothing below it on either side: cells inserted in a table's last rows push what stood there
  // past its end, and a value typed into them that equals one pushed hides that cell's move.
  bool shifted_past_the_end(const Box& b) const {
    if (b.old_col != b.new_col || b.new_row <= b.old_row || b.new_row < old_.grid->nrows) return false;
    for (std::uint32_t j = 0; j < b.w; ++j)
      if (filled(old_cell(b.old_row + b.h, b.old_col + j)) || filled(new_cell(b.new_row + b.h, b.new_col + j)))
        return false;
    return true;
  }

  // Where the pairing puts a new line: its partner, or for a line without one, a line a few
  // before it stands paired, the same distance past that line's partner (a column of cells shifted
  // past the table's end lands in added rows).
  static std::optional<std::uint32_t> old_place(const AxisPairing& p, std::uint32_t n) {
    for (std::uint32_t back = 0; back <= kNudgeLines && back <= n; ++back)
      if (const std::uint32_t o = p.new_to_old[n - back]; o != kUnpaired) return o + back;
    return std::nullopt;
  }

  // The sources of an appeared cell: first the places a few lines before and after where the
  // pairing puts it, in its column or row, whether or not a vanished cell stands there (cells
  // shifted along their line keep their value at both ends of a run of one value); then the
  // vanished cells of its contents nearest its place: a cell shifted or nudged came from near
  // where it stands, and a common value has more sources than are tried. The largest rectangle of
  // all, and the largest from the places near it when a larger one of chance took its place
  // (weighed apart: a piece of a shift small enough to lose to a few common values matched far
  // off).
  struct RectsAt {
    std::optional<RectBlockMove> best, near;  // near: only when apart from best
  };
  RectsAt best_rects_at(std::uint32_t r, std::uint32_t c) {
    const Cell* anchor = new_cell(r, c);
    if (filter_by_content_ && !sheets_.old_may_hold(cell_hash::content_hash(*anchor))) return from_nowhere(r, c);
    std::optional<Box> best;
    std::uint32_t best_vanished = 0;
    std::size_t pieces = 0;
    const std::uint32_t partner = rows_.new_to_old[r];
    const bool in_moved_row = partner != kUnpaired && moved_old_rows_[partner];
    const auto try_source = [&](std::uint32_t orow, std::uint32_t ocol, bool piece = false) {
      if (!cells_content_equal(old_cell(orow, ocol), anchor) && !moved_keeping_text(old_cell(orow, ocol), anchor)) return;
      ++sources_tried_;
      const Grown g = rect_from(orow, ocol, r, c);
      const Box& b = g.box;
      if (formulas_by_value_alone(b)) return;
      // The corner's partner at its own place is an edit, not a move. A single cell moved along
      // its line may be the end of a line shifted (weighed as such below), no other.
      const std::uint32_t paired_row = rows_.old_to_new[static_cast<std::uint32_t>(b.old_row)];
      const std::uint32_t paired_col = cols_.old_to_new[static_cast<std::uint32_t>(b.old_col)];
      const bool one_cell = b.h == 1 && b.w == 1 && g.vanished == 1 && ends_its_line(b) && !edit_of_its_line(b);
      if (paired_row == b.new_row && paired_col == b.new_col) return;
      // A small box grown from a few rows off in its own column, in a moved row (or from a moved
      // row next to it), may be the piece of a shift that the row took along, whatever larger box
      // of chance the cell also grows: it stays only if it carries on that shift (weighed with the
      // evidence).
      if (piece && b.old_col == c && g.vanished >= 1 && std::uint64_t{b.h} * b.w <= kMaxPieceCells &&
          pieces < kMaxPiecesPerCell)
        nudged_[pieces++] = b;
      if (g.vanished < 2 && !one_cell && !(g.vanished == 1 && (shifted_past_the_end(b) || row_ends_at_its_end(b))))
        return;
      // Of two boxes as large, the one holding more cells that left their place: among cells of
      // one value, that is where the block was cut from.
      const std::uint64_t a = std::uint64_t{b.h} * b.w, best_area = best ? std::uint64_t{best->h} * best->w : 0;
      if (!best || a > best_area || (a == best_area && g.vanished > best_vanished)) {
        best = b;
        best_vanished = g.vanished;
      }
    };
    const std::optional<std::uint32_t> at_row = old_place(rows_, r), at_col = old_place(cols_, c);
    for (std::uint32_t d = 1; d <= kNudgeLines && at_row && at_col; ++d) {
      if (!budget_.spend(6)) return {};
      if (*at_row >= d) try_source(*at_row - d, *at_col, in_moved_row);
      try_source(*at_row + d, *at_col, in_moved_row);
      if (*at_col >= d) try_source(*at_row, *at_col - d);
      try_source(*at_row, *at_col + d);
      // The partners of the rows a few before and after it, where rows moved: cells shifted in
      // their column after a row was moved next to them came from the moved row.
      if (const std::uint32_t o = r >= d ? rows_.new_to_old[r - d] : kUnpaired; o != kUnpaired && o + d != *at_row)
        try_source(o, *at_col, moved_old_rows_[o]);
      if (const std::uint32_t o = r + d < rows_.new_to_old.size() ? rows_.new_to_old[r + d] : kUnpaired;
          o != kUnpaired && o != *at_row + d)
        try_source(o, *at_col, moved_old_rows_[o]);
    }
    const std::optional<Box> near = best;
    const std::uint64_t h = cell_hash::content_hash(*anchor);
    const auto [at_first, at_last] = vanished_of_hash(h);
    const auto first = by_content_.begin() + static_cast<std::ptrdiff_t>(at_first);
    const auto last = by_content_.begin() + static_cast<std::ptrdiff_t>(at_last);
    const std::uint32_t near_row = rows_.new_to_old[r] != kUnpaired ? rows_.new_to_old[r] : r;
    const auto pivot = std::lower_bound(first, last, Source{key_of(h), near_row, 0});
    const std::size_t most =
        static_cast<std::size_t>(last - first) > kCommonSources ? kMaxSourcesOfCommon : kMaxSourcesPerCell;
    // Outward from the pivot: below and above it in turn.
    auto below = pivot, above = pivot;
    for (std::size_t tried = 0; below != first || above != last;) {
      const bool take_above = above != last && (below == first || (tried % 2 == 0));
      const Source& place = take_above ? *above++ : *--below;
      // Each source tried costs a unit, also when its rectangle was grown before.
      if (++tried > most || !budget_.spend(1)) break;
      try_source(place.row, place.col);
    }
    const auto rect = [](const std::optional<Box>& b) -> std::optional<RectBlockMove> {
      if (!b) return std::nullopt;
      return RectBlockMove{static_cast<std::uint32_t>(b->old_row),
                           b->h,
                           static_cast<std::uint32_t>(b->old_col),
                           b->w,
                           static_cast<std::uint32_t>(b->new_row),
                           static_cast<std::uint32_t>(b->new_col),
                           std::nullopt};
    };
    const bool apart = near && (near->old_row != best->old_row || near->old_col != best->old_col ||
                                near->new_row != best->new_row || near->new_col != best->new_col);
    for (std::size_t k = 0; k < pieces; ++k) {
      const Box& p = nudged_[k];
      // Beside it, cells the moved row holds of the same value as what the shift brought there
      // (a category repeated) ride along, yet the band cuts the row's own: the piece over them
      // is weighed as well.
      if (const std::optional<Box> wide = over_riding_columns(p)) pieces_.push_back(*rect(*wide));
      if (best && p.old_row == best->old_row && p.old_col == best->old_col && p.new_row == best->new_row &&
          p.h == best->h && p.w == best->w)
        continue;
      pieces_.push_back(*rect(p));
      // A few common values may grow the piece by chance over a row of the band beside it: the
      // piece less its first or last row is weighed as well, as the taking would not shrink it to
      // a single cell.
      if (p.h < 2) continue;
      Box less = p;
      --less.h;
      pieces_.push_back(*rect(less));
      ++less.old_row, ++less.new_row;
      pieces_.push_back(*rect(less));
    }
    return {rect(best), apart ? rect(near) : std::nullopt};
  }

  // An appeared cell whose contents no old cell holds: no place tried holds its match, so the
  // search would find nothing there, and what it charges the budget for the places near it is
  // charged alike, so that the cells after it are searched as far as they would be. No vanished
  // cell is named by its hash either: one would share the hash's top bits (its bucket's and the
  // 32 below them, more than old_may_hold reads), which no old cell holds.
  RectsAt from_nowhere(std::uint32_t r, std::uint32_t c) {
    if (old_place(rows_, r) && old_place(cols_, c))
      for (std::uint32_t d = 1; d <= kNudgeLines; ++d)
        if (!budget_.spend(6)) return {};
    return {};
  }

  const GridView& old_;
  const GridView& new_;
  const AxisPairing& rows_;
  const AxisPairing& cols_;
  std::span<const std::uint8_t> row_same_;
  rect_sheets::Sheets& sheets_;
  WorkBudget& budget_;
  // Weighing the evidence of the rectangles found, set aside before the search spends the rest.
  WorkBudget evidence_budget_;
  std::uint32_t added_cols_ = 0;
  // Whether appeared cells are first looked up among the old cells' contents (old_may_hold): worth
  // the walk that makes it only when many appeared.
  bool filter_by_content_ = false;
  std::vector<char> moved_old_rows_;         // per old row, 1 in a block of rows moved
  // The appeared cells' columns, row by row; new row r's from appeared_from_[r] to [r + 1].
  std::vector<std::uint32_t> appeared_cols_, appeared_from_;
  std::vector<char> vanished_;  // per old cell (old_cell_index), 1 when it vanished
  std::size_t vanished_count_ = 0;
  // The vanished cells by their contents' hash, for finding where an appeared cell came from.
  std::vector<Source> by_content_;
  // Where each bucket of by_content_ (by the hash's top bits) ends, and whether it is sorted yet.
  std::vector<std::uint32_t> content_ends_;
  std::vector<char> content_sorted_;
  int content_shift_ = 63;
  int coarse_bits_ = 1;
  std::vector<Grown> grown_;
  // Pieces a moved row may have taken along, apart from the best rectangles of their cells.
  std::vector<RectBlockMove> pieces_;
  std::array<Box, kMaxPiecesPerCell> nudged_;
  std::uint64_t sources_tried_ = 0;  // by every appeared cell, the chances of a match by chance
  // Rectangles of two cells or more by their shift (new less old row and column), as indices into
  // grown_ in the order grown.
  std::unordered_map<u128, std::vector<std::uint32_t>, SignatureHash> grown_by_shift_;
};

}  // namespace

std::vector<RectBlockMove> find_moved_rects(const GridView& old_view, const GridView& new_view, const AxisPairing& rows,
                                            const AxisPairing& cols, std::span<const std::uint8_t> row_same,
                                            rect_sheets::Sheets& sheets, SheetBudget& budget) {
  return RectFinder(old_view, new_view, rows, cols, row_same, sheets, budget.rects).run();
}

}  // namespace quorvane::engine::rect_finder
