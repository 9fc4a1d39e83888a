#include "core/src/engine/grid_primitives.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/src/engine/grid_extent.hpp"
#include "core/src/relative_formula.hpp"
#include "core/src/support/parallel.hpp"

namespace quorvane::engine::grid_primitives {

namespace {

using hardening::emit_op;
using Pair = std::pair<std::uint32_t, std::uint32_t>;

// ---- Planning ----

// The row-replacement shortcut of one row width: once `limit` positions differ the row is
// reported as replaced instead of cell by cell.
struct ReplaceRule {
  bool active = false;
  std::uint64_t limit = 0;
};

ReplaceRule replace_rule(const DiffConfig& config, std::uint32_t ncols) {
  const double t = config.row_replace_threshold;
  if (config.exhaustive_cell_diff || ncols == 0 || !std::isfinite(t) || !(t > 0.0) ||
      ncols < config.row_replace_min_cols)
    return {};
  const double product = std::ceil(t * static_cast<double>(ncols));
  const std::uint64_t limit = product >= 18446744073709551616.0 ? UINT64_MAX : static_cast<std::uint64_t>(product);
  return {true, std::max<std::uint64_t>(limit, 1)};
}

// Collects the positions of one row pair into a reused list; visit() returns false once the
// shortcut has fired and the walk must stop.
class PlanBuilder {
 public:
  PlanBuilder(const DiffConfig& config, std::uint32_t ncols, std::vector<PlannedCell>& out)
      : rule_(replace_rule(config, ncols)), exhaustive_(config.exhaustive_cell_diff), out_(out) {
    out_.clear();
  }
  bool visit(const Cell* old_cell, const Cell* new_cell, std::uint32_t col) {
    if (cells_content_equal(old_cell, new_cell)) {
      if (exhaustive_) out_.push_back({old_cell, new_cell, col});
      return true;
    }
    if (rule_.active && ++differing_ >= rule_.limit) {
      out_.clear();
      replaced_ = true;
      return false;
    }
    out_.push_back({old_cell, new_cell, col});
    return true;
  }
  bool replaced() const { return replaced_; }

 private:
  ReplaceRule rule_;
  bool exhaustive_;
  std::vector<PlannedCell>& out_;
  std::uint64_t differing_ = 0;
  bool replaced_ = false;
};

std::uint32_t col_of(const RowCell& c) { return c.col; }

// Walks two column-sorted cell lists together, smallest column first, up to ncols.
template <class A, class B, class ColA, class ColB>
void plan_merged(std::span<const A> a, std::span<const B> b, std::uint32_t ncols, ColA col_a, ColB col_b,
                 PlanBuilder& plan) {
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    const bool take_a = i < a.size() && (j == b.size() || col_a(a[i]) <= col_b(b[j]));
    const bool take_b = j < b.size() && (i == a.size() || col_b(b[j]) <= col_a(a[i]));
    const std::uint32_t col = take_a ? col_a(a[i]) : col_b(b[j]);
    if (col >= ncols) return;
    const Cell* old_cell = take_a ? a[i++].cell : nullptr;
    const Cell* new_cell = take_b ? b[j++].cell : nullptr;
    if (!plan.visit(old_cell, new_cell, col)) return;
  }
}

bool plan_sparse_into(const DiffConfig& config, std::uint32_t ncols, RowView old_row, RowView new_row,
                      std::vector<PlannedCell>& out) {
  PlanBuilder plan(config, ncols, out);
  plan_merged(old_row.cells, new_row.cells, ncols, col_of, col_of, plan);
  return plan.replaced();
}

bool plan_dense_into(const DiffConfig& config, const Grid& old_grid, const Grid& new_grid, std::uint32_t old_row,
                     std::uint32_t new_row, std::uint32_t ncols, std::vector<PlannedCell>& out) {
  PlanBuilder plan(config, ncols, out);
  const RowReader a(old_grid, old_row), b(new_grid, new_row);
  for (std::uint32_t c = 0; c < ncols; ++c)
    if (!plan.visit(a.at(c), b.at(c), c)) break;
  return plan.replaced();
}

// ---- Emitting ----

// Handles one planned pair of a row-wise emitter: a replaced pair extends the open run or starts
// a new one; any other pair ends the run and then reports its cells.
std::expected<void, DiffError> handle_pair(EmitContext& ctx, std::optional<ReplacedRowRun>& run, std::uint32_t old_row,
                                           std::uint32_t new_row, bool replaced, std::span<const PlannedCell> cells,
                                           std::uint32_t w) {
  if (replaced) return extend_replaced_rows(ctx, run, old_row, new_row, w);
  if (auto r = flush_replaced_rows(ctx, run, w); !r) return r;
  return emit_cell_edits(ctx, old_row, new_row, cells);
}

// Plans the row pairs in consecutive chunks sized by the width w and hands each planned pair to f
// in order. Planning stops once the controller is aborted, or when the check after a chunk finds
// the time-out; the first error of f is returned.
template <class F>
std::expected<void, DiffError> for_each_planned_pair(EmitContext& ctx, const GridView& old_view,
                                                     const GridView& new_view, std::span<const Pair> pairs,
                                                     std::uint32_t w, F&& f) {
  const std::size_t chunk = row_pair_chunk_size(w);
  for (std::size_t start = 0; start < pairs.size(); start += chunk) {
    if (ctx.controller.aborted()) break;
    for (const PlannedRowPair& p : plan_row_pair_chunk(
             old_view, new_view, pairs.subspan(start, std::min(chunk, pairs.size() - start)), w, ctx.config))
      if (auto e = f(p); !e) return e;
    if (ctx.controller.check_timeout(ctx.warnings)) break;
  }
  return {};
}

// How the trailing lines watch the clock: before every operation, or at every 4096th.
enum class TrailingChecks { EveryOp, Every4096 };

// The trailing lines of both sheets that hold cells: rows then columns. False when an abort
// stopped it.
std::expected<bool, DiffError> emit_trailing(EmitContext& ctx, const Grid& old_grid, const Grid& new_grid,
                                             TrailingChecks checks) {
  const Deadline* deadline = &ctx.controller.deadline();
  const grid_extent::TrailingLines added =
      grid_extent::trailing_lines(new_grid, old_grid.nrows, old_grid.ncols, deadline);
  const grid_extent::TrailingLines removed =
      grid_extent::trailing_lines(old_grid, new_grid.nrows, new_grid.ncols, deadline);
  if (ctx.controller.deadline_passed(ctx.warnings)) return false;
  std::uint64_t emitted = 0;
  const auto stop = [&] {
    if (checks == TrailingChecks::Every4096 && emitted++ % 4096 != 0) return false;
    return ctx.controller.check_timeout(ctx.warnings);
  };
  for (const std::uint32_t r : added.rows) {
    if (stop()) return false;
    if (auto e = emit_op(ctx, DiffOp::RowAdded{ctx.sheet, r, std::nullopt}); !e) return std::unexpected(e.error());
  }
  for (const std::uint32_t r : removed.rows) {
    if (stop()) return false;
    if (auto e = emit_op(ctx, DiffOp::RowRemoved{ctx.sheet, r, std::nullopt}); !e) return std::unexpected(e.error());
  }
  for (const std::uint32_t c : added.cols) {
    if (stop()) return false;
    if (auto e = emit_op(ctx, DiffOp::ColumnAdded{ctx.sheet, c, std::nullopt}); !e) return std::unexpected(e.error());
  }
  for (const std::uint32_t c : removed.cols) {
    if (stop()) return false;
    if (auto e = emit_op(ctx, DiffOp::ColumnRemoved{ctx.sheet, c, std::nullopt}); !e) return std::unexpected(e.error());
  }
  return true;
}

float fraction_of(std::uint64_t done, std::uint64_t total) {
  return total == 0 ? 0.0f : static_cast<float>(static_cast<double>(done) / static_cast<double>(total));
}

// ---- Stored cells ----

// The entries of one row in a sorted stored-cell list; empty at the end of the list.
struct RowSpan {
  std::size_t begin = 0, end = 0;
};

// ---- Positional walks ----

// The walk over every common position, as the operations are defined.
std::expected<void, DiffError> positional_every_position(EmitContext& ctx, const Grid& old_grid, const Grid& new_grid,
                                                         std::uint32_t r, std::uint32_t w) {
  std::vector<PlannedCell> cells;
  std::optional<ReplacedRowRun> run;
  for (std::uint32_t i = 0; i < r; ++i) {
    if (ctx.controller.check_timeout(ctx.warnings)) return {};
    if (i % 256 == 0) ctx.controller.progress("cell_diff", fraction_of(i, r));
    const bool replaced = plan_dense_into(ctx.config, old_grid, new_grid, i, i, w, cells);
    if (auto e = handle_pair(ctx, run, i, i, replaced, cells, w); !e) return e;
  }
  if (auto e = flush_replaced_rows(ctx, run, w); !e) return e;
  if (r > 0) ctx.controller.progress("cell_diff", 1.0f);
  return {};
}

// The same operations from the stored cells alone: a row where neither grid stores a cell below
// w has nothing to report and only ends the open replaced-row run, which the next visited row
// does as well, since a run continues only into the row right after it.
std::expected<void, DiffError> positional_stored_cells(EmitContext& ctx, const Grid& old_grid, const Grid& new_grid,
                                                       std::uint32_t r, std::uint32_t w) {
  grid_extent::StoredCells old_cells, new_cells;
  const Deadline* deadline = &ctx.controller.deadline();
  parallel::join([&] { old_cells = grid_extent::stored_cells_row_major(old_grid, r, w, deadline); },
                 [&] { new_cells = grid_extent::stored_cells_row_major(new_grid, r, w, deadline); });
  if (ctx.controller.deadline_passed(ctx.warnings)) return {};
  const auto next_row_span = [](const grid_extent::StoredCells& s, std::size_t pos) {
    RowSpan span{pos, pos};
    if (pos == s.cells.size()) return span;
    const std::uint32_t row = s.row(s.cells[pos]);
    while (span.end < s.cells.size() && s.row(s.cells[span.end]) == row) ++span.end;
    return span;
  };
  const auto old_col = [&](const grid_extent::StoredCell& c) { return old_cells.col(c); };
  const auto new_col = [&](const grid_extent::StoredCell& c) { return new_cells.col(c); };

  std::vector<PlannedCell> cells;
  std::optional<ReplacedRowRun> run;
  std::uint64_t reported_block = UINT64_MAX;
  RowSpan a = next_row_span(old_cells, 0), b = next_row_span(new_cells, 0);
  while (a.begin < a.end || b.begin < b.end) {
    const bool has_a = a.begin < a.end, has_b = b.begin < b.end;
    const std::uint32_t row_a = has_a ? old_cells.row(old_cells.cells[a.begin]) : UINT32_MAX;
    const std::uint32_t row_b = has_b ? new_cells.row(new_cells.cells[b.begin]) : UINT32_MAX;
    const std::uint32_t row = has_a && (!has_b || row_a <= row_b) ? row_a : row_b;
    if (ctx.controller.check_timeout(ctx.warnings)) return {};
    if (row / 256 != reported_block) {
      reported_block = row / 256;
      ctx.controller.progress("cell_diff", fraction_of(reported_block * 256, r));
    }
    const std::span<const grid_extent::StoredCell> old_row =
        has_a && row_a == row ? std::span(old_cells.cells).subspan(a.begin, a.end - a.begin)
                              : std::span<const grid_extent::StoredCell>();
    const std::span<const grid_extent::StoredCell> new_row =
        has_b && row_b == row ? std::span(new_cells.cells).subspan(b.begin, b.end - b.begin)
                              : std::span<const grid_extent::StoredCell>();
    PlanBuilder plan(ctx.config, w, cells);
    plan_merged(old_row, new_row, w, old_col, new_col, plan);
    if (auto e = handle_pair(ctx, run, row, row, plan.replaced(), cells, w); !e) return e;
    if (!old_row.empty()) a = next_row_span(old_cells, a.end);
    if (!new_row.empty()) b = next_row_span(new_cells, b.end);
  }
  if (auto e = flush_replaced_rows(ctx, run, w); !e) return e;
  if (r > 0) ctx.controller.progress("cell_diff", 1.0f);
  return {};
}

// One unpaired line of an alignment gap: its index, what pairing it costs in cell edits (the
// cells it holds within the common extent), and whether it holds nothing at all.
struct Unpaired {
  std::uint32_t idx;
  std::uint32_t cells;
  bool blank;
};

// What an alignment's lines added, removed and moved, and the lines paired here, are told in:
// operations, then blank lines added or removed.
struct LinesTold {
  std::uint64_t ops = 0, blank = 0;
  auto operator<=>(const LinesTold&) const = default;
};

// Within each gap between two matched pairs, pairs unpaired lines of the two sides where one of
// them is blank and that is told in no more operations (the partner's cells as at most
// `most_cells` edits, at most two, against a line removed and one added; two blank lines pair for
// nothing): of those pairings, the
// one told in fewest operations, then with fewest blank lines left. Only pairs rising within a
// gap are made, so the remaining lines still pair in order. A gap too large to weigh every
// pairing of pairs its blank lines with each other, in order. Returns the edits the pairs cost.
template <class Line>
std::uint64_t pair_within_gaps(alignment::AmrAlignment& a, Line line, std::uint32_t most_cells) {
  constexpr std::uint64_t kMostWeighed = std::uint64_t{1} << 20;
  const auto worth = [&](const Unpaired& u) { return u.blank || u.cells <= most_cells; };
  const auto edits = [](const Unpaired& o, const Unpaired& w) { return o.blank ? (w.blank ? 0 : w.cells) : o.cells; };
  std::vector<Pair> made;
  std::uint64_t cost = 0;
  std::vector<Unpaired> olds, news;
  std::vector<std::int64_t> best;
  std::size_t di = 0, ii = 0;
  for (std::size_t g = 0; g <= a.matched.size(); ++g) {
    const std::uint64_t old_end = g < a.matched.size() ? a.matched[g].first : UINT64_MAX;
    const std::uint64_t new_end = g < a.matched.size() ? a.matched[g].second : UINT64_MAX;
    olds.clear();
    news.clear();
    bool blanks = false;
    for (; di < a.deleted.size() && a.deleted[di] < old_end; ++di)
      if (const Unpaired u = line(true, a.deleted[di]); worth(u)) olds.push_back(u), blanks |= u.blank;
    for (; ii < a.inserted.size() && a.inserted[ii] < new_end; ++ii)
      if (const Unpaired u = line(false, a.inserted[ii]); worth(u)) news.push_back(u), blanks |= u.blank;
    if (!blanks || olds.empty() || news.empty()) continue;
    const std::size_t n = olds.size(), m = news.size();
    if (std::uint64_t{n + 1} * (m + 1) > kMostWeighed) {
      for (std::size_t i = 0, j = 0; i < n && j < m;) {
        if (!olds[i].blank) ++i;
        else if (!news[j].blank) ++j;
        else made.emplace_back(olds[i++].idx, news[j++].idx);
      }
      continue;
    }
    // Operations saved first, blank lines no longer told second.
    const auto weight = static_cast<std::int64_t>(n + m + 1);
    const auto gain = [&](const Unpaired& o, const Unpaired& w) -> std::int64_t {
      if (!o.blank && !w.blank) return 0;
      const std::uint32_t e = edits(o, w);
      if (e > most_cells) return 0;
      return static_cast<std::int64_t>(2 - e) * weight + o.blank + w.blank;
    };
    best.assign((n + 1) * (m + 1), 0);
    const auto at = [&](std::size_t i, std::size_t j) -> std::int64_t& { return best[i * (m + 1) + j]; };
    for (std::size_t i = 1; i <= n; ++i)
      for (std::size_t j = 1; j <= m; ++j) {
        std::int64_t v = std::max(at(i - 1, j), at(i, j - 1));
        if (const std::int64_t p = gain(olds[i - 1], news[j - 1]); p > 0) v = std::max(v, at(i - 1, j - 1) + p);
        at(i, j) = v;
      }
    for (std::size_t i = n, j = m; i > 0 && j > 0;) {
      if (at(i, j) == at(i - 1, j)) {
        --i;
      } else if (at(i, j) == at(i, j - 1)) {
        --j;
      } else {
        --i, --j;
        made.emplace_back(olds[i].idx, news[j].idx);
        cost += edits(olds[i], news[j]);
      }
    }
  }
  if (made.empty()) return 0;
  const auto drop = [](std::vector<std::uint32_t>& from, std::vector<std::uint32_t> gone) {
    std::sort(gone.begin(), gone.end());
    std::erase_if(from, [&](std::uint32_t i) { return std::binary_search(gone.begin(), gone.end(), i); });
  };
  std::vector<std::uint32_t> old_paired, new_paired;
  for (const auto& [o, n] : made) old_paired.push_back(o), new_paired.push_back(n);
  drop(a.deleted, std::move(old_paired));
  drop(a.inserted, std::move(new_paired));
  a.matched.insert(a.matched.end(), made.begin(), made.end());
  std::sort(a.matched.begin(), a.matched.end());
  return cost;
}

// Blank lines told on both sides that no pairing in order can join: a blank line moved to the
// other's place is one operation, not two, and is what was done where a block holding blank lines
// was moved. Each move is grown over the lines told beside it that hold the same on both sides.
template <class Line, class Same>
void move_blank_lines(alignment::AmrAlignment& a, Line line, Same same) {
  // Lines told, each marked once a move takes it.
  struct Told {
    std::vector<std::uint32_t>& lines;
    std::vector<char> used = std::vector<char>(lines.size(), 0);
    std::size_t at(std::int64_t i) const {
      if (i < 0 || i > UINT32_MAX) return lines.size();
      const auto it = std::lower_bound(lines.begin(), lines.end(), static_cast<std::uint32_t>(i));
      const auto k = static_cast<std::size_t>(it - lines.begin());
      return it != lines.end() && *it == i && !used[k] ? k : lines.size();
    }
    bool take(std::int64_t i) {
      const std::size_t k = at(i);
      if (k == lines.size()) return false;
      used[k] = 1;
      return true;
    }
    void drop_taken() {
      std::size_t kept = 0;
      for (std::size_t k = 0; k < lines.size(); ++k)
        if (!used[k]) lines[kept++] = lines[k];
      lines.resize(kept);
    }
  };
  Told olds{a.deleted}, news{a.inserted};
  std::size_t i = 0, j = 0;
  const std::size_t n = olds.lines.size(), m = news.lines.size();
  while (i < n && j < m) {
    if (olds.used[i] || !line(true, olds.lines[i]).blank) {
      ++i;
      continue;
    }
    if (news.used[j] || !line(false, news.lines[j]).blank) {
      ++j;
      continue;
    }
    alignment::BlockMove mv{olds.lines[i], news.lines[j], 1};
    olds.used[i++] = news.used[j++] = 1;
    const auto joins = [&](std::int64_t o, std::int64_t w) {
      return olds.at(o) != n && news.at(w) != m && same(static_cast<std::uint32_t>(o), static_cast<std::uint32_t>(w)) &&
             olds.take(o) && news.take(w);
    };
    while (joins(std::int64_t{mv.src_start} + mv.len, std::int64_t{mv.dst_start} + mv.len)) ++mv.len;
    while (joins(std::int64_t{mv.src_start} - 1, std::int64_t{mv.dst_start} - 1)) --mv.src_start, --mv.dst_start, ++mv.len;
    a.moves.push_back(mv);
  }
  olds.drop_taken();
  news.drop_taken();
}

// A line told added or removed though blank on its side says nothing happened there but that the
// lines around it moved. Such lines are paired within their gaps (pair_within_gaps), after blank
// lines matched out of place are released to be weighed again with the rest (which pairs them at
// least as well). Where blank lines are still told on either side of one matched pair, that pair
// is told as a line moved instead, joining the two gaps, when the joined gap pairs them in no more
// operations; blank lines told on both sides after that are moved (move_blank_lines).
// `line(old_side, i)` gives line i's Unpaired, `same(o, n)` whether old line o holds what new line
// n holds. An alignment without a blank line told is left as it is.
template <class Line, class Same>
void pair_blank_lines(alignment::AmrAlignment& a, Line line, Same same) {
  if (a.inserted.empty() && a.deleted.empty()) return;
  for (std::size_t k = 1; k < a.matched.size(); ++k)
    if (a.matched[k - 1].first >= a.matched[k].first || a.matched[k - 1].second >= a.matched[k].second) return;
  const auto blank_told = [&](const alignment::AmrAlignment& x) {
    std::uint64_t n = 0;
    for (const std::uint32_t i : x.deleted) n += line(true, i).blank;
    for (const std::uint32_t i : x.inserted) n += line(false, i).blank;
    return n;
  };
  if (blank_told(a) == 0) return;
  const auto both_blank = [&](const Pair& p) { return line(true, p.first).blank && line(false, p.second).blank; };
  std::vector<std::uint32_t> released_old, released_new;
  for (const Pair& p : a.matched)
    if (both_blank(p)) released_old.push_back(p.first), released_new.push_back(p.second);
  if (!released_old.empty()) {
    std::erase_if(a.matched, both_blank);
    const auto merge = [](std::vector<std::uint32_t>& into, const std::vector<std::uint32_t>& more) {
      const auto mid = static_cast<std::ptrdiff_t>(into.size());
      into.insert(into.end(), more.begin(), more.end());
      std::inplace_merge(into.begin(), into.begin() + mid, into.end());
    };
    merge(a.deleted, released_old);
    merge(a.inserted, released_new);
  }
  const auto told = [&](const alignment::AmrAlignment& x, std::uint64_t cost) {
    return LinesTold{x.inserted.size() + x.deleted.size() + x.moves.size() + cost, blank_told(x)};
  };
  // Two orders, the one told better kept: blank lines paired with lines of one or two cells
  // first, or only once they could not be moved (a line moved is one operation).
  std::optional<std::pair<LinesTold, alignment::AmrAlignment>> kept;
  for (const std::uint32_t first_cells : {2u, 0u}) {
    alignment::AmrAlignment b = a;
    std::uint64_t paired_cost = pair_within_gaps(b, line, first_cells);
    LinesTold now = told(b, paired_cost);
    // A matched pair between gaps that tell blank lines on the two sides: a few tries, each a
    // pass over the lines, and a few pairs weighed in each (each weighing copies the alignment:
    // a sheet of blank lines told every other gap would otherwise weigh every pair of it).
    constexpr int kMostTries = 8;
    constexpr int kMostWeighedPerTry = 8;
    for (int tries = 0; tries < kMostTries && now.blank > 0; ++tries) {
      std::vector<char> old_gap_blank(b.matched.size() + 1, 0), new_gap_blank(b.matched.size() + 1, 0);
      const auto gap_of = [&](std::uint32_t i, bool old_side) {
        return static_cast<std::size_t>(std::upper_bound(b.matched.begin(), b.matched.end(), i,
                                                         [&](std::uint32_t v, const Pair& p) {
                                                           return v < (old_side ? p.first : p.second);
                                                         }) -
                                        b.matched.begin());
      };
      for (const std::uint32_t i : b.deleted)
        if (line(true, i).blank) old_gap_blank[gap_of(i, true)] = 1;
      for (const std::uint32_t i : b.inserted)
        if (line(false, i).blank) new_gap_blank[gap_of(i, false)] = 1;
      bool moved = false;
      int weighed = 0;
      for (std::size_t k = 0; k < b.matched.size() && !moved && weighed < kMostWeighedPerTry; ++k) {
        if (!(old_gap_blank[k] && new_gap_blank[k + 1]) && !(new_gap_blank[k] && old_gap_blank[k + 1])) continue;
        ++weighed;
        alignment::AmrAlignment tried = b;
        const Pair p = tried.matched[k];
        tried.matched.erase(tried.matched.begin() + static_cast<std::ptrdiff_t>(k));
        tried.moves.push_back({p.first, p.second, 1});
        const std::uint64_t cost = paired_cost + pair_within_gaps(tried, line, first_cells);
        if (const LinesTold t = told(tried, cost); t.ops <= now.ops && t.blank < now.blank) {
          b = std::move(tried);
          paired_cost = cost, now = t, moved = true;
        }
      }
      if (!moved) break;
    }
    if (now.blank > 0) move_blank_lines(b, line, same);
    if (first_cells < 2) paired_cost += pair_within_gaps(b, line, 2);
    now = told(b, paired_cost);
    if (!kept || now < kept->first) kept.emplace(now, std::move(b));
  }
  a = std::move(kept->second);
}
}  // namespace

// ---- Cells ----

namespace {

// The last filled line of each column (row) of a grid, found from the far end when first asked
// and kept: a column that reaches the sheet's end is answered at once.
class LineLasts {
 public:
  explicit LineLasts(const Grid& g) : g_(g) {}
  // Whether column (row, when !`down`) k holds a filled cell at or past line `end` along it.
  bool reaches(bool down, std::uint32_t k, std::uint32_t end) {
    std::vector<std::int64_t>& lasts = down ? col_last_ : row_last_;
    if (lasts.empty()) lasts.assign(down ? g_.ncols : g_.nrows, kUnknown);
    if (k >= lasts.size()) return false;
    if (lasts[k] == kUnknown) {
      lasts[k] = -1;
      for (std::uint32_t v = down ? g_.nrows : g_.ncols; v-- > 0;)
        if (const Cell* c = down ? g_.get(v, k) : g_.get(k, v); c != nullptr && !c->is_empty()) {
          lasts[k] = v;
          break;
        }
    }
    return lasts[k] >= std::int64_t{end};
  }

 private:
  static constexpr std::int64_t kUnknown = -2;
  const Grid& g_;
  std::vector<std::int64_t> col_last_, row_last_;
};

formula_carry::Cut cut_read(const RectBlockMove& m, LineLasts& old_lasts, LineLasts& new_lasts) {
  formula_carry::Cut cut{m.src_start_row, m.src_start_col, m.src_row_count, m.src_col_count, m.dst_start_row,
                         m.dst_start_col, formula_carry::CutKind::Pasted};
  const bool down = cut.src_col == cut.dst_col && cut.src_row != cut.dst_row;
  const bool right = cut.src_row == cut.dst_row && cut.src_col != cut.dst_col;
  if (!down && !right) return cut;
  // Whether a side holds a cell of the strip's lines past `end` along it.
  const auto past = [&](LineLasts& lasts, std::uint32_t end) {
    const std::uint32_t first = down ? cut.src_col : cut.src_row, count = down ? cut.cols : cut.rows;
    for (std::uint32_t k = first; k < first + count; ++k)
      if (lasts.reaches(down, k, end)) return true;
    return false;
  };
  const std::uint32_t src_end = down ? cut.src_row + cut.rows : cut.src_col + cut.cols;
  const std::uint32_t dst_end = down ? cut.dst_row + cut.rows : cut.dst_col + cut.cols;
  if (past(old_lasts, src_end) || past(new_lasts, dst_end)) return cut;
  // A block moved by no more than its own length shifted (cells inserted or deleted before it); one
  // moved farther, its old place left empty, may have been cut and pasted there too.
  const std::uint32_t length = down ? cut.rows : cut.cols;
  const std::uint32_t src = down ? cut.src_row : cut.src_col, dst = down ? cut.dst_row : cut.dst_col;
  cut.kind = (src > dst ? src - dst : dst - src) <= length ? formula_carry::CutKind::Shifted
                                                           : formula_carry::CutKind::Either;
  return cut;
}

}  // namespace

std::vector<formula_carry::Cut> cuts_of(std::span<const RectBlockMove> rects, const Grid& old_grid,
                                        const Grid& new_grid) {
  std::vector<formula_carry::Cut> cuts;
  cuts.reserve(rects.size());
  LineLasts old_lasts(old_grid), new_lasts(new_grid);
  for (const RectBlockMove& m : rects) cuts.push_back(cut_read(m, old_lasts, new_lasts));
  return cuts;
}

bool cells_content_equal(const Cell* old_cell, const Cell* new_cell) {
  if (old_cell == nullptr) return new_cell == nullptr || new_cell->is_empty();
  if (new_cell == nullptr) return old_cell->is_empty();
  return *old_cell == *new_cell;
}

bool cells_alike_where_paired(const Cell* old_cell, const Cell* new_cell) {
  if (cells_content_equal(old_cell, new_cell)) return true;
  if (old_cell == nullptr || new_cell == nullptr || !old_cell->value_follows_sheet()) return false;
  const std::optional<std::uint32_t> a = old_cell->formula_form(), b = new_cell->formula_form();
  return a && b && *a == *b;
}

bool carried_same(const formula_carry::Carrier& carry, const StringPool& pool, const Cell* old_cell,
                  const Cell* new_cell, formula_carry::Scratch& scratch, const formula_carry::Place* place) {
  if (old_cell == nullptr || new_cell == nullptr) return false;
  const std::optional<StringId> a = old_cell->formula(), b = new_cell->formula();
  if (!a || !b) return false;
  if (old_cell->value() != new_cell->value()) return false;
  return carry.same(pool.resolve(*a), pool.resolve(*b), scratch, place);
}

bool carried_equal(const formula_carry::Carrier& carry, const StringPool& pool, const Cell* old_cell,
                   const Cell* new_cell, std::int64_t row_shift, std::int64_t col_shift,
                   formula_carry::Scratch& scratch) {
  if (!cells_content_equal(old_cell, new_cell)) return carried_same(carry, pool, old_cell, new_cell, scratch);
  if (old_cell == nullptr || new_cell == nullptr) return true;
  const std::optional<StringId> a = old_cell->formula(), b = new_cell->formula();
  if (!a || !b) return true;
  const std::optional<std::uint32_t> fa = old_cell->formula_form(), fb = new_cell->formula_form();
  return carry.same_moved(pool.resolve(*a), pool.resolve(*b), fa && fb && *fa == *fb, row_shift, col_shift, scratch);
}

bool carried_equal(const formula_carry::Carrier& carry, const StringPool& pool, const Cell* old_cell,
                   const Cell* new_cell, CellAddress old_at, CellAddress new_at, formula_carry::Scratch& scratch) {
  const formula_carry::Place place{old_at.row, old_at.col, new_at.row, new_at.col};
  if (!cells_content_equal(old_cell, new_cell)) return carried_same(carry, pool, old_cell, new_cell, scratch, &place);
  if (old_cell == nullptr || new_cell == nullptr) return true;
  const std::optional<StringId> a = old_cell->formula(), b = new_cell->formula();
  if (!a || !b) return true;
  const std::int64_t dr = std::int64_t{new_at.row} - old_at.row, dc = std::int64_t{new_at.col} - old_at.col;
  const std::optional<std::uint32_t> fa = old_cell->formula_form(), fb = new_cell->formula_form();
  if (!fa || !fb || *fa != *fb) return carry.same(pool.resolve(*a), pool.resolve(*b), scratch, &place);
  return carry.same_form_moved(pool.resolve(*a), pool.resolve(*b), *fa, old_at.row, old_at.col, dr, dc, scratch);
}

namespace {

// How the formula changed, given whether the carrier carries the old formula's text to the new
// one's (asked once by the caller): when not, the text it carries to is written into `carried`
// for a formula kept as it was and for the semantic comparison.
FormulaDiffResult carried_formula_diff(const StringPool& pool, FormulaCache& cache, const formula_carry::Carrier& carry,
                                       StringId old_formula, StringId new_formula, bool carried_same_text,
                                       std::int32_t row_shift, std::int32_t col_shift, const DiffConfig& config,
                                       std::string_view own_sheet, std::string& carried,
                                       const formula_carry::Place* place) {
  if (carried_same_text) return FormulaDiffResult::Unchanged;
  // Without the semantic comparison an edited formula is a text change: the carried text is
  // written only where it is read.
  if (old_formula != new_formula && !config.enable_formula_semantic_diff) return FormulaDiffResult::TextChange;
  carried = carry.carried_text(pool.resolve(old_formula), place);
  return formula::classify_carried_change(pool.strings(), cache, old_formula, new_formula, carried, row_shift,
                                          col_shift, config, own_sheet);
}

// A spreadsheet program rewrites a run of formulas of one relative form down a column as one
// formula: the cells of the run that a move reaches into are written as copies of the first of
// them, which is rewritten as it would be alone (SUM(B2:B350), SUM(B3:B351) with rows 350-352 moved
// up become SUM(B2:B352), SUM(B3:B353)). A formula whose cell above held the same relative form on
// both sides reads as carried where the nearest cell up the run that its pairing carries was
// rewritten, and the cells between are such copies too. Up to kMaxRun cells, and kMaxRunBytes of
// their formulas' text, are looked up: a run of long formulas kept where a move rewrites them
// would otherwise be written over again for each of its cells.
bool carried_in_run(const EmitContext& ctx, const formula_carry::Place& at, const Cell& old_cell,
                    const Cell& new_cell, formula_carry::Scratch& scratch) {
  constexpr std::uint32_t kMaxRun = 256;
  constexpr std::size_t kMaxRunBytes = 64 * 1024;
  if (ctx.old_grid == nullptr || ctx.new_grid == nullptr || ctx.carry == nullptr) return false;
  const std::string_view old_own = ctx.pool.resolve(*old_cell.formula());
  const std::string_view new_own = ctx.pool.resolve(*new_cell.formula());
  // One relative form down the run: the text above moved down to this cell (references into other
  // sheets with it, as a shared formula's move) is this cell's.
  std::string moved;
  const auto continues = [&](std::string_view above, std::uint32_t k, std::string_view own) {
    return relative_formula::shift_text(above, k, 0, moved) && moved == own;
  };
  std::size_t bytes = 0;
  for (std::uint32_t k = 1; k <= kMaxRun && k <= at.old_row && k <= at.new_row; ++k) {
    const Cell* above_old = ctx.old_grid->get(at.old_row - k, at.old_col);
    const Cell* above_new = ctx.new_grid->get(at.new_row - k, at.new_col);
    if (above_old == nullptr || above_new == nullptr || !above_old->formula() || !above_new->formula()) return false;
    const std::string_view old_text = ctx.pool.resolve(*above_old->formula());
    const std::string_view new_text = ctx.pool.resolve(*above_new->formula());
    if ((bytes += old_text.size() + new_text.size()) > kMaxRunBytes) return false;
    if (!continues(old_text, k, old_own) || !continues(new_text, k, new_own)) return false;
    const formula_carry::Place place{at.old_row - k, at.old_col, at.new_row - k, at.new_col};
    if (ctx.carry->same(old_text, new_text, scratch, &place)) return old_text != new_text;
  }
  return false;
}

}  // namespace

FormulaDiffResult compute_formula_diff(const StringPool& pool, FormulaCache& cache, const Cell* old_cell,
                                       const Cell* new_cell, std::int32_t row_shift, std::int32_t col_shift,
                                       const DiffConfig& config, std::string_view own_sheet,
                                       const formula_carry::Carrier* carry) {
  const std::optional<StringId> old_formula = old_cell ? old_cell->formula() : std::nullopt;
  const std::optional<StringId> new_formula = new_cell ? new_cell->formula() : std::nullopt;
  if (carry != nullptr && old_formula && new_formula) {
    thread_local formula_carry::Scratch scratch;
    thread_local std::string carried;
    const bool same = carry->same(pool.resolve(*old_formula), pool.resolve(*new_formula), scratch);
    return carried_formula_diff(pool, cache, *carry, *old_formula, *new_formula, same, row_shift, col_shift, config,
                                own_sheet, carried, nullptr);
  }
  return formula::classify_formula_change(pool.strings(), cache, old_formula, new_formula, row_shift, col_shift,
                                          config, own_sheet);
}

// ---- Plans ----

std::optional<std::uint64_t> row_replace_limit(const DiffConfig& config, std::uint32_t ncols) {
  const ReplaceRule rule = replace_rule(config, ncols);
  return rule.active ? std::optional<std::uint64_t>(rule.limit) : std::nullopt;
}

bool view_rows_equal(const GridView& old_view, std::uint32_t old_row, const GridView& new_view, std::uint32_t new_row) {
  if (old_row >= old_view.row_meta.size() || new_row >= new_view.row_meta.size()) return false;
  const RowMeta& a = old_view.row_meta[old_row];
  const RowMeta& b = new_view.row_meta[new_row];
  if (!(a.signature == b.signature && a.layout == b.layout)) return false;
  if (!a.values_left_out) return true;
  // The signatures left out the values of formulas that follow from their sheet: those are
  // compared here (the rows hold the same cells in the same columns, one for one).
  const RowView x = old_view.rows[old_row], y = new_view.rows[new_row];
  if (x.size() != y.size()) return false;
  for (std::size_t k = 0; k < x.size(); ++k)
    if (x[k].cell->value_follows_sheet() && !(x[k].cell->value() == y[k].cell->value())) return false;
  return true;
}

RowPairPlan diff_row_pair_sparse_plan(const DiffConfig& config, std::uint32_t ncols, RowView old_row, RowView new_row) {
  RowPairPlan plan;
  plan.replace = plan_sparse_into(config, ncols, old_row, new_row, plan.cells);
  return plan;
}

RowPairPlan diff_row_pair_dense_plan(const DiffConfig& config, const Grid& old_grid, const Grid& new_grid,
                                     std::uint32_t old_row, std::uint32_t new_row, std::uint32_t ncols) {
  RowPairPlan plan;
  plan.replace = plan_dense_into(config, old_grid, new_grid, old_row, new_row, ncols, plan.cells);
  return plan;
}

std::vector<PlannedRowPair> plan_row_pair_chunk(const GridView& old_view, const GridView& new_view,
                                                std::span<const Pair> pairs, std::uint32_t ncols,
                                                const DiffConfig& config) {
  return parallel::map_indexed<PlannedRowPair>(pairs.size(), [&](std::size_t k) {
    const auto [old_row, new_row] = pairs[k];
    PlannedRowPair out;
    out.old_row = old_row;
    out.new_row = new_row;
    if (old_row >= old_view.rows.size() || new_row >= new_view.rows.size()) {
      out.skipped = true;
      return out;
    }
    if (!config.exhaustive_cell_diff && view_rows_equal(old_view, old_row, new_view, new_row)) {
      out.skipped = true;
      return out;
    }
    out.plan.replace = plan_sparse_into(config, ncols, old_view.rows[old_row], new_view.rows[new_row], out.plan.cells);
    return out;
  });
}

std::uint32_t row_pair_chunk_size(std::uint32_t w) {
  if (w < 512) return 1024;
  if (w < 2048) return 256;
  return 64;
}

// ---- Cell edits and replaced rows ----

std::expected<void, DiffError> emit_cell_edit(EmitContext& ctx, std::uint32_t row, std::uint32_t col,
                                              const Cell* old_cell, const Cell* new_cell, std::int32_t row_shift,
                                              std::int32_t col_shift, std::optional<bool> carried_same_text) {
  // An aborted diff drops every operation; skip classifying the formula for nothing.
  if (ctx.controller.aborted()) return {};
  const std::optional<StringId> old_formula = old_cell ? old_cell->formula() : std::nullopt;
  const std::optional<StringId> new_formula = new_cell ? new_cell->formula() : std::nullopt;
  // Where the cell stood and stands, for the re-basing of a sort (none for a cell whose shift
  // reaches past the sheet).
  const std::int64_t old_row = std::int64_t{row} - row_shift, old_col = std::int64_t{col} - col_shift;
  const formula_carry::Place place{static_cast<std::uint32_t>(old_row), static_cast<std::uint32_t>(old_col), row, col};
  const auto place_of = [&]() -> const formula_carry::Place* {
    return old_row >= 0 && old_col >= 0 && old_row < formula_carry::kGone && old_col < formula_carry::kGone ? &place
                                                                                                          : nullptr;
  };
  // Whether the old formula carries to the new one's text: asked once, as carrying a long formula
  // is the dearest step here.
  if (ctx.carry == nullptr || !old_formula || !new_formula) {
    carried_same_text.reset();
  } else {
    thread_local formula_carry::Scratch scratch;
    if (!carried_same_text)
      carried_same_text =
          ctx.carry->same(ctx.pool.resolve(*old_formula), ctx.pool.resolve(*new_formula), scratch, place_of());
    if (!*carried_same_text && place_of() != nullptr)
      carried_same_text = carried_in_run(ctx, *place_of(), *old_cell, *new_cell, scratch);
    if (*carried_same_text && old_cell->value() == new_cell->value()) return {};
  }
  const CellAddress addr{row, col};
  DiffOp::CellEdited op;
  op.sheet = ctx.sheet;
  op.addr = addr;
  op.from = CellSnapshot{addr, old_cell ? old_cell->value() : std::nullopt, old_formula};
  op.to = CellSnapshot{addr, new_cell ? new_cell->value() : std::nullopt, new_formula};
  if (carried_same_text) {
    std::string carried;
    op.formula_diff = carried_formula_diff(ctx.pool, ctx.formula_cache, *ctx.carry, *old_formula, *new_formula,
                                           *carried_same_text, row_shift, col_shift, ctx.config,
                                           ctx.pool.resolve(ctx.sheet), carried, place_of());
    // A formula kept as it was that reads otherwise than it did: say what the edit would have
    // made it.
    if (old_formula == new_formula && !*carried_same_text) op.carried = std::move(carried);
  } else {
    op.formula_diff = compute_formula_diff(ctx.pool, ctx.formula_cache, old_cell, new_cell, row_shift, col_shift,
                                           ctx.config, ctx.pool.resolve(ctx.sheet), ctx.carry);
  }
  return emit_op(ctx, std::move(op));
}

std::expected<void, DiffError> emit_cell_edits(EmitContext& ctx, std::uint32_t old_row, std::uint32_t new_row,
                                               std::span<const PlannedCell> cells) {
  const std::int32_t row_shift = index_shift(new_row, old_row);
  for (const PlannedCell& c : cells)
    if (auto e = emit_cell_edit(ctx, new_row, c.col, c.old_cell, c.new_cell, row_shift, 0); !e) return e;
  return {};
}

std::expected<void, DiffError> extend_replaced_rows(EmitContext& ctx, std::optional<ReplacedRowRun>& run,
                                                    std::uint32_t old_row, std::uint32_t new_row, std::uint32_t w) {
  if (run && std::uint64_t{old_row} == std::uint64_t{run->old_start} + run->count &&
      std::uint64_t{new_row} == std::uint64_t{run->new_start} + run->count) {
    ++run->count;
    return {};
  }
  if (auto r = flush_replaced_rows(ctx, run, w); !r) return r;
  run = ReplacedRowRun{old_row, new_row, 1};
  return {};
}

std::expected<void, DiffError> flush_replaced_rows(EmitContext& ctx, std::optional<ReplacedRowRun>& run,
                                                   std::uint32_t w) {
  const std::optional<ReplacedRowRun> closed = std::exchange(run, std::nullopt);
  if (!closed || w == 0) return {};
  const std::uint32_t min_rows = ctx.config.rect_replace_min_rows;
  if (min_rows >= 1 && closed->count >= min_rows)
    return emit_op(ctx, DiffOp::RectReplaced{ctx.sheet, closed->new_start, closed->count, 0, w});
  for (std::uint32_t k = 0; k < closed->count; ++k)
    if (auto e = emit_op(ctx, DiffOp::RowReplaced{ctx.sheet, closed->new_start + k}); !e) return e;
  return {};
}

// ---- Positional diffs ----

std::expected<void, DiffError> diff_positional(EmitContext& ctx, const Grid& old_grid, const Grid& new_grid) {
  const std::uint32_t r = std::min(old_grid.nrows, new_grid.nrows);
  const std::uint32_t w = std::min(old_grid.ncols, new_grid.ncols);
  ctx.controller.progress("cell_diff", 0.0f);
  // Exhaustive mode reports every position, stored or not; two dense grids store every slot anyway.
  const bool every_position =
      ctx.config.exhaustive_cell_diff || (old_grid.storage.is_dense() && new_grid.storage.is_dense());
  if (auto e = every_position ? positional_every_position(ctx, old_grid, new_grid, r, w)
                              : positional_stored_cells(ctx, old_grid, new_grid, r, w);
      !e)
    return e;
  if (ctx.controller.check_timeout(ctx.warnings)) return {};
  if (auto e = emit_trailing(ctx, old_grid, new_grid, TrailingChecks::Every4096); !e) return std::unexpected(e.error());
  return {};
}

std::expected<void, DiffError> diff_positional_rows(EmitContext& ctx, const Grid& old_grid, const Grid& new_grid,
                                                    std::span<const std::uint32_t> rows) {
  const std::uint32_t r = std::min(old_grid.nrows, new_grid.nrows);
  const std::uint32_t w = std::min(old_grid.ncols, new_grid.ncols);
  ctx.controller.progress("cell_diff", 0.0f);
  std::vector<std::uint32_t> listed(rows.begin(), rows.end());
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());

  std::vector<PlannedCell> cells;
  std::optional<ReplacedRowRun> run;
  for (std::size_t handled = 0; handled < listed.size(); ++handled) {
    if (ctx.controller.check_timeout(ctx.warnings)) break;
    if (handled % 64 == 0) ctx.controller.progress("cell_diff", fraction_of(handled, listed.size()));
    const std::uint32_t t = listed[handled];
    if (t >= r) {
      if (auto e = flush_replaced_rows(ctx, run, w); !e) return e;
      continue;
    }
    const bool replaced = plan_dense_into(ctx.config, old_grid, new_grid, t, t, w, cells);
    if (auto e = handle_pair(ctx, run, t, t, replaced, cells, w); !e) return e;
  }
  if (auto e = flush_replaced_rows(ctx, run, w); !e) return e;
  auto done = emit_trailing(ctx, old_grid, new_grid, TrailingChecks::EveryOp);
  if (!done) return std::unexpected(done.error());
  if (*done) ctx.controller.progress("cell_diff", 1.0f);
  return {};
}

std::expected<void, DiffError> diff_positional_from_views(EmitContext& ctx, std::uint32_t old_rows,
                                                          std::uint32_t old_cols, std::uint32_t new_rows,
                                                          std::uint32_t new_cols, const GridView& old_view,
                                                          const GridView& new_view) {
  const std::uint32_t r = std::min(old_rows, new_rows);
  const std::uint32_t w = std::min(old_cols, new_cols);
  ctx.controller.progress("cell_diff", 0.0f);
  std::vector<PlannedCell> cells;
  std::optional<ReplacedRowRun> run;
  for (std::uint32_t i = 0; i < r; ++i) {
    if (ctx.controller.check_timeout(ctx.warnings)) break;
    ctx.controller.progress("cell_diff", fraction_of(i, r));
    if (!ctx.config.exhaustive_cell_diff && view_rows_equal(old_view, i, new_view, i)) {
      if (auto e = flush_replaced_rows(ctx, run, w); !e) return e;
      continue;
    }
    const RowView old_row = i < old_view.rows.size() ? old_view.rows[i] : RowView{};
    const RowView new_row = i < new_view.rows.size() ? new_view.rows[i] : RowView{};
    const bool replaced = plan_sparse_into(ctx.config, w, old_row, new_row, cells);
    if (auto e = handle_pair(ctx, run, i, i, replaced, cells, w); !e) return e;
  }
  if (auto e = flush_replaced_rows(ctx, run, w); !e) return e;
  auto done = emit_trailing(ctx, *old_view.grid, *new_view.grid, TrailingChecks::EveryOp);
  if (!done) return std::unexpected(done.error());
  if (*done) ctx.controller.progress("cell_diff", 1.0f);
  return {};
}

// ---- Alignment emitters ----

std::expected<void, DiffError> emit_moved_row_edits(EmitContext& ctx, const GridView& old_view,
                                                    const GridView& new_view, std::uint32_t src, std::uint32_t dst,
                                                    std::uint32_t count) {
  std::vector<Pair> pairs;
  pairs.reserve(count);
  for (std::uint32_t k = 0; k < count; ++k) pairs.emplace_back(src + k, dst + k);
  return for_each_planned_pair(ctx, old_view, new_view, pairs, std::min(old_view.grid->ncols, new_view.grid->ncols),
                               [&](const PlannedRowPair& p) -> std::expected<void, DiffError> {
                                 if (p.skipped) return {};
                                 if (p.plan.replace) return emit_op(ctx, DiffOp::RowReplaced{ctx.sheet, p.new_row});
                                 return emit_cell_edits(ctx, p.old_row, p.new_row, p.plan.cells);
                               });
}

std::expected<void, DiffError> diff_aligned_rows_chunked(EmitContext& ctx, const GridView& old_view,
                                                         const GridView& new_view,
                                                         const alignment::AmrAlignment& aligned) {
  const std::uint32_t old_cols = old_view.grid->ncols, new_cols = new_view.grid->ncols;
  const std::uint32_t w = std::min(old_cols, new_cols);
  alignment::AmrAlignment alignment = aligned;
  const std::optional<std::uint64_t> replace_limit = row_replace_limit(ctx.config, w);
  pair_blank_lines(alignment, [&](bool old_side, std::uint32_t row) {
    const GridView& view = old_side ? old_view : new_view;
    if (row >= view.rows.size()) return Unpaired{row, UINT32_MAX, false};
    const RowView cells = view.rows[row];
    const auto within = static_cast<std::uint32_t>(
        std::lower_bound(cells.begin(), cells.end(), w, [](const RowCell& c, std::uint32_t col) { return c.col < col; }) -
        cells.begin());
    // A row past the replacement threshold is told in one operation.
    const std::uint32_t told = replace_limit && within >= *replace_limit ? 1 : within;
    return Unpaired{row, told, view.row_meta[row].non_blank_count == 0};
  }, [&](std::uint32_t o, std::uint32_t n) { return view_rows_equal(old_view, o, new_view, n); });
  std::optional<ReplacedRowRun> run;
  if (auto e = for_each_planned_pair(ctx, old_view, new_view, alignment.matched, w,
                                     [&](const PlannedRowPair& p) {
                                       return p.skipped ? flush_replaced_rows(ctx, run, w)
                                                        : handle_pair(ctx, run, p.old_row, p.new_row, p.plan.replace,
                                                                      p.plan.cells, w);
                                     });
      !e)
    return e;
  if (auto e = flush_replaced_rows(ctx, run, w); !e) return e;
  // After an abort every operation below would be dropped.
  if (ctx.controller.aborted()) return {};
  for (const std::uint32_t row : alignment.inserted)
    if (auto e = emit_op(ctx, DiffOp::RowAdded{ctx.sheet, row, std::nullopt}); !e) return e;
  for (const std::uint32_t row : alignment.deleted)
    if (auto e = emit_op(ctx, DiffOp::RowRemoved{ctx.sheet, row, std::nullopt}); !e) return e;
  for (const alignment::BlockMove& m : alignment.moves) {
    if (auto e = emit_op(ctx, DiffOp::BlockMovedRows{ctx.sheet, m.src_start, m.len, m.dst_start, std::nullopt}); !e)
      return e;
    if (auto e = emit_moved_row_edits(ctx, old_view, new_view, m.src_start, m.dst_start, m.len); !e) return e;
  }
  // Rows here pair in any order: a trailing column holding a cell anywhere is added (removed).
  const Deadline* deadline = &ctx.controller.deadline();
  const std::vector<std::uint32_t> added = grid_extent::trailing_lines(*new_view.grid, UINT32_MAX, old_cols, deadline).cols;
  const std::vector<std::uint32_t> removed =
      grid_extent::trailing_lines(*old_view.grid, UINT32_MAX, new_cols, deadline).cols;
  if (ctx.controller.deadline_passed(ctx.warnings)) return {};
  for (const std::uint32_t c : added)
    if (auto e = emit_op(ctx, DiffOp::ColumnAdded{ctx.sheet, c, std::nullopt}); !e) return e;
  for (const std::uint32_t c : removed)
    if (auto e = emit_op(ctx, DiffOp::ColumnRemoved{ctx.sheet, c, std::nullopt}); !e) return e;
  return {};
}

namespace {

std::expected<void, DiffError> compare_matched_columns(EmitContext& ctx, const Grid& old_grid, const Grid& new_grid,
                                                       std::uint32_t row, std::span<const Pair> matched,
                                                       std::span<const std::uint32_t> pair_indices) {
  for (const std::uint32_t k : pair_indices) {
    const auto [old_col, new_col] = matched[k];
    const Cell* a = old_grid.get(row, old_col);
    const Cell* b = new_grid.get(row, new_col);
    if (cells_content_equal(a, b)) continue;
    if (auto e = emit_cell_edit(ctx, row, new_col, a, b, 0, index_shift(new_col, old_col)); !e) return e;
  }
  return {};
}

// Column index -> the matched pairs that hold it on one side, for the stored-cell walk.
struct ColumnPairIndex {
  std::vector<Pair> by_col;  // (column, pair index), ascending
  ColumnPairIndex(std::span<const Pair> matched, bool old_side) {
    by_col.reserve(matched.size());
    for (std::uint32_t k = 0; k < matched.size(); ++k)
      by_col.emplace_back(old_side ? matched[k].first : matched[k].second, k);
    std::sort(by_col.begin(), by_col.end());
  }
  void add_pairs_of(std::uint32_t col, std::vector<std::uint32_t>& out) const {
    auto it = std::lower_bound(by_col.begin(), by_col.end(), Pair{col, 0});
    for (; it != by_col.end() && it->first == col; ++it) out.push_back(it->second);
  }
};

// The cells of the matched columns over rows [0, r), visiting only rows and pairs where a grid
// stores a cell: a pair with no cell on either side is equal and reports nothing.
std::expected<void, DiffError> column_aligned_stored_cells(EmitContext& ctx, const Grid& old_grid, const Grid& new_grid,
                                                           std::uint32_t r, std::span<const Pair> matched) {
  grid_extent::StoredCells old_cells, new_cells;
  const Deadline* deadline = &ctx.controller.deadline();
  parallel::join([&] { old_cells = grid_extent::stored_cells_row_major(old_grid, r, UINT32_MAX, deadline); },
                 [&] { new_cells = grid_extent::stored_cells_row_major(new_grid, r, UINT32_MAX, deadline); });
  if (ctx.controller.deadline_passed(ctx.warnings)) return {};
  const ColumnPairIndex old_index(matched, true), new_index(matched, false);
  std::vector<std::uint32_t> touched;
  std::size_t i = 0, j = 0;
  while (i < old_cells.cells.size() || j < new_cells.cells.size()) {
    if (ctx.controller.check_timeout(ctx.warnings)) return {};
    const std::uint32_t row_a = i < old_cells.cells.size() ? old_cells.row(old_cells.cells[i]) : UINT32_MAX;
    const std::uint32_t row_b = j < new_cells.cells.size() ? new_cells.row(new_cells.cells[j]) : UINT32_MAX;
    const std::uint32_t row = std::min(row_a, row_b);
    touched.clear();
    for (; i < old_cells.cells.size() && old_cells.row(old_cells.cells[i]) == row; ++i)
      old_index.add_pairs_of(old_cells.col(old_cells.cells[i]), touched);
    for (; j < new_cells.cells.size() && new_cells.row(new_cells.cells[j]) == row; ++j)
      new_index.add_pairs_of(new_cells.col(new_cells.cells[j]), touched);
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    if (auto e = compare_matched_columns(ctx, old_grid, new_grid, row, matched, touched); !e) return e;
  }
  return {};
}

// The differing cells of the column pairs over rows [0, r), row by row and in pair order within a
// row: every position of two dense grids, otherwise only where a grid stores a cell.
std::expected<void, DiffError> compare_column_pairs(EmitContext& ctx, const Grid& old_grid, const Grid& new_grid,
                                                    std::uint32_t r, std::span<const Pair> pairs) {
  if (r == 0 || pairs.empty()) return {};
  if (!old_grid.storage.is_dense() || !new_grid.storage.is_dense())
    return column_aligned_stored_cells(ctx, old_grid, new_grid, r, pairs);
  std::vector<std::uint32_t> all(pairs.size());
  for (std::uint32_t k = 0; k < all.size(); ++k) all[k] = k;
  for (std::uint32_t row = 0; row < r; ++row) {
    if (ctx.controller.check_timeout(ctx.warnings)) return {};
    if (auto e = compare_matched_columns(ctx, old_grid, new_grid, row, pairs, all); !e) return e;
  }
  return {};
}

}  // namespace

std::expected<void, DiffError> emit_column_aligned_diff(EmitContext& ctx, const Grid& old_grid, const Grid& new_grid,
                                                        const alignment::AmrAlignment& aligned) {
  const std::uint32_t r = std::min(old_grid.nrows, new_grid.nrows);
  alignment::AmrAlignment alignment = aligned;
  if (!alignment.inserted.empty() || !alignment.deleted.empty()) {
    // Each column's cells: over the common rows (what pairing it costs), and anywhere.
    struct Counts {
      std::vector<std::uint32_t> within, all;
    };
    const auto counts_of = [&](const Grid& g) {
      Counts c{std::vector<std::uint32_t>(g.ncols, 0), std::vector<std::uint32_t>(g.ncols, 0)};
      g.for_each_cell_any_order(
          [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
            if (col >= g.ncols || cell.is_empty()) return;
            ++c.all[col];
            if (row < r) ++c.within[col];
          },
          &ctx.controller.deadline());
      return c;
    };
    const Counts old_counts = counts_of(old_grid), new_counts = counts_of(new_grid);
    if (ctx.controller.deadline_passed(ctx.warnings)) return {};
    pair_blank_lines(alignment, [&](bool old_side, std::uint32_t col) {
      const Counts& c = old_side ? old_counts : new_counts;
      if (col >= c.all.size()) return Unpaired{col, UINT32_MAX, false};
      return Unpaired{col, c.within[col], c.all[col] == 0};
    }, [](std::uint32_t, std::uint32_t) { return false; });
  }
  if (auto e = compare_column_pairs(ctx, old_grid, new_grid, r, alignment.matched); !e) return e;
  for (const std::uint32_t col : alignment.inserted)
    if (auto e = emit_op(ctx, DiffOp::ColumnAdded{ctx.sheet, col, std::nullopt}); !e) return e;
  for (const std::uint32_t col : alignment.deleted)
    if (auto e = emit_op(ctx, DiffOp::ColumnRemoved{ctx.sheet, col, std::nullopt}); !e) return e;
  std::vector<Pair> moved;
  for (const alignment::BlockMove& m : alignment.moves) {
    if (auto e = emit_op(ctx, DiffOp::BlockMovedColumns{ctx.sheet, m.src_start, m.len, m.dst_start, std::nullopt}); !e)
      return e;
    // A column signature feeds no row position: the moved cells are compared with their source.
    moved.clear();
    for (std::uint32_t k = 0; k < m.len && m.src_start + k < old_grid.ncols && m.dst_start + k < new_grid.ncols; ++k)
      moved.emplace_back(m.src_start + k, m.dst_start + k);
    if (auto e = compare_column_pairs(ctx, old_grid, new_grid, r, moved); !e) return e;
  }
  return {};
}

}  // namespace quorvane::engine::grid_primitives
