#include "core/src/grid_view.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <tbb/task_arena.h>

#include "core/src/support/internal_error.hpp"
#include "core/src/support/memory.hpp"
#include "core/src/support/parallel.hpp"
#include "core/src/support/saturating.hpp"

namespace quorvane {

namespace {

// A sparse grid is large, and worth splitting over the pool, from this many stored cells.
constexpr std::uint64_t kLargeGridCells = 200000;
constexpr std::uint32_t kParallelMinRows = 2048;
constexpr std::uint32_t kParallelMinCols = 8;
// Memory charged per streaming hash state in the estimate.
constexpr std::uint64_t kHashStateBytes = 576;
constexpr std::size_t kInsertionSortMax = 20;
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

std::uint16_t cap16(std::uint64_t n) { return n > 65535 ? 65535 : static_cast<std::uint16_t>(n); }

u128 empty_digest() {
  static const u128 digest = cell_hash::to_u128(XXH3_128bits(nullptr, 0));
  return digest;
}

// One streaming state per column that holds cells, made when its first cell arrives; empty
// columns share the empty digest, so a wide, nearly empty grid does not pay for idle states.
class ColumnHashers {
 public:
  explicit ColumnHashers(std::uint32_t ncols) : slot_(ncols, kNone) {}
  void add_bytes(std::uint32_t col, const std::uint8_t* bytes, std::size_t n) {
    if (slot_[col] == kNone) {
      slot_[col] = static_cast<std::uint32_t>(states_.size());
      XXH3_128bits_reset(&states_.emplace_back());
    }
    XXH3_128bits_update(&states_[slot_[col]], bytes, n);
  }
  u128 finish(std::uint32_t col) {
    return slot_[col] == kNone ? empty_digest() : cell_hash::digest(&states_[slot_[col]]);
  }

 private:
  std::vector<std::uint32_t> slot_;
  std::vector<XXH3_state_t> states_;  // plain data: safe to relocate when the list grows
};

// Content class of a row before frequencies are known: empty rows and rows whose only cell is
// a formula-less Blank or empty text carry no information to match on.
void set_content_class(RowMeta& meta, std::span<const RowCell> cells) {
  bool low = cells.empty();
  if (cells.size() == 1) {
    const Cell& only = *cells.front().cell;
    if (!only.has_formula()) {
      const auto v = only.value();
      low = v && (v->is_blank() || (v->is_text() && v->as_id() == 0));
    }
  }
  meta.frequency_class = low ? FrequencyClass::LowInfo : FrequencyClass::Common;
  meta.is_low_info = low;
}

RowMeta make_row_meta(std::uint32_t row, std::span<const RowCell> cells, u128 signature) {
  // A sheet may hold a million empty rows: their layout is hashed once.
  static const u128 empty_layout = grid_view::row_layout({});
  RowMeta m;
  m.signature = RowSignature{signature};
  m.layout = cells.empty() ? empty_layout : grid_view::row_layout(cells);
  m.row_idx = row;
  m.non_blank_count = cap16(cells.size());
  m.first_non_blank_col = cells.empty() ? 0 : cap16(cells.front().col);
  m.values_left_out = std::any_of(cells.begin(), cells.end(), [](const RowCell& c) {
    return c.cell->value_follows_sheet() || c.cell->value_from_place();
  });
  set_content_class(m, cells);
  return m;
}

ColMeta make_col_meta(std::uint32_t col, std::uint32_t count, std::uint32_t first_row, u128 signature) {
  ColMeta m;
  m.signature = ColSignature{signature};
  m.col_idx = col;
  m.non_blank_count = cap16(count);
  m.first_non_blank_row = count == 0 ? 0 : cap16(first_row);
  return m;
}

void sort_row(std::span<RowCell> row) {
  const auto by_col = [](const RowCell& a, const RowCell& b) { return a.col < b.col; };
  if (row.size() <= kInsertionSortMax) {
    for (std::size_t i = 1; i < row.size(); ++i) {
      const RowCell x = row[i];
      std::size_t j = i;
      for (; j > 0 && row[j - 1].col > x.col; --j) row[j] = row[j - 1];
      row[j] = x;
    }
  } else {
    std::sort(row.begin(), row.end(), by_col);
  }
}

[[noreturn]] void cell_outside_grid() { internal_error("grid view: a stored cell lies outside the grid's extent"); }

void bump(std::uint32_t& n) {
  if (n != kNone) ++n;
}

// Counts signatures in an open-addressing table of meta indices, indexed by their seeded hash.
class SignatureCounts {
 public:
  explicit SignatureCounts(std::span<const RowMeta> metas)
      : metas_(metas),
        table_(std::bit_ceil(std::max<std::size_t>(16, metas.size() + metas.size() / 2)), kNone),
        counts_(metas.size(), 0) {
    for (std::uint32_t i = 0; i < metas.size(); ++i) bump(counts_[representative(i)]);
  }
  std::uint32_t count_of(std::uint32_t i) const { return counts_[find(i)]; }

 private:
  std::size_t home(std::uint32_t i) const {
    return SignatureHash::index(metas_[i].signature.hash) & (table_.size() - 1);
  }
  std::uint32_t find(std::uint32_t i) const {
    for (std::size_t s = home(i);; s = (s + 1) & (table_.size() - 1))
      if (metas_[table_[s]].signature == metas_[i].signature) return table_[s];
  }
  std::uint32_t representative(std::uint32_t i) {
    for (std::size_t s = home(i);; s = (s + 1) & (table_.size() - 1)) {
      if (table_[s] == kNone) return table_[s] = i;
      if (metas_[table_[s]].signature == metas_[i].signature) return table_[s];
    }
  }

  std::span<const RowMeta> metas_;
  std::vector<std::uint32_t> table_;
  std::vector<std::uint32_t> counts_;
};

}  // namespace

// Builds views; a friend of GridView so that it can fill the cell storage behind the rows.
struct GridViewBuilder {
  const Grid& grid;
  const DiffConfig& config;
  GridView view;
  std::vector<std::uint32_t> col_count;
  std::vector<std::uint32_t> col_first;  // smallest row of a non-empty cell, kNone when none

  const Deadline* deadline;

  GridViewBuilder(const Grid& g, const DiffConfig& c, const Deadline* d) : grid(g), config(c), view(), deadline(d) {
    view.grid = &g;
    col_count.assign(g.ncols, 0);
    col_first.assign(g.ncols, kNone);
  }

  void note_column(std::uint32_t row, std::uint32_t col) {
    bump(col_count[col]);
    col_first[col] = std::min(col_first[col], row);
  }

  void finish_columns(ColumnHashers& hashers) {
    view.col_meta.resize(grid.ncols);
    for (std::uint32_t c = 0; c < grid.ncols; ++c)
      view.col_meta[c] = make_col_meta(c, col_count[c], col_first[c], hashers.finish(c));
  }

  void classify() { grid_view::classify_frequencies(view.row_meta, config.rare_threshold, config.low_info_threshold); }

  // Dense storage: one pass over the slots in order. Rows come out sorted; each row's hash is
  // finished as soon as its last slot is passed, so only one row state lives at a time.
  void build_dense() {
    const auto& d = grid.storage.dense();
    const std::size_t width = d.ncols;
    const std::size_t slots = width == 0 ? 0 : d.cells.size();
    const std::size_t stored_rows = width == 0 ? 0 : (slots + width - 1) / width;
    view.cells_.reserve(std::min<std::uint64_t>(d.non_empty, slots));
    memory::advise_huge_pages(view.cells_.data(), view.cells_.capacity() * sizeof(RowCell));
    view.row_meta.resize(grid.nrows);
    std::vector<std::size_t> row_start(static_cast<std::size_t>(grid.nrows) + 1, 0);
    ColumnHashers columns(grid.ncols);
    cell_hash::LineHasher row_hash;
    DeadlinePoll poll(deadline, kRowsPerPoll);
    std::size_t r = 0;
    for (; r < stored_rows; ++r) {
      if (poll.tick()) break;
      const std::size_t begin = r * width, end = std::min(slots, begin + width);
      const std::size_t first = view.cells_.size();
      for (std::size_t k = begin; k < end; ++k) {
        const Cell& cell = d.cells[k];
        if (cell.is_empty()) continue;
        if (r >= grid.nrows || k - begin >= grid.ncols) cell_outside_grid();
        const auto c = static_cast<std::uint32_t>(k - begin);
        std::uint8_t enc[cell_hash::kMaxEncodedCell];
        const std::size_t n = cell_hash::encode_cell_aligned(cell, enc);
        row_hash.add_bytes(enc, n);
        columns.add_bytes(c, enc, n);
        note_column(static_cast<std::uint32_t>(r), c);
        view.cells_.push_back(RowCell{c, &cell});
      }
      if (r >= grid.nrows) continue;
      row_start[r] = first;
      const std::span<const RowCell> cells(view.cells_.data() + first, view.cells_.size() - first);
      view.row_meta[r] = make_row_meta(static_cast<std::uint32_t>(r), cells, row_hash.finish());
    }
    // Rows past the stored ones (or past a stop) are empty.
    for (r = std::min<std::size_t>(r, grid.nrows); r < grid.nrows; ++r) {
      row_start[r] = view.cells_.size();
      view.row_meta[r] = make_row_meta(static_cast<std::uint32_t>(r), {}, empty_digest());
    }
    row_start[grid.nrows] = view.cells_.size();
    // The cells no longer move: point the rows at them.
    view.rows.resize(grid.nrows);
    for (std::size_t r = 0; r < grid.nrows; ++r)
      view.rows[r].cells = {view.cells_.data() + row_start[r], row_start[r + 1] - row_start[r]};
    classify();
    finish_columns(columns);
  }

  // The map's nodes lie scattered in memory, so it is walked once, into flat lists of the
  // stored cells; a large map is walked by ranges of buckets on the pool. Everything after works
  // on the lists, whose order does not matter (each row is sorted by its unique columns).
  struct Stored {
    std::uint32_t row, col;
    const Cell* cell;
  };
  using SparseMap = GridStorage::Sparse;
  // Stops at the deadline (its parts then cut short: the caller drops the view).
  static std::vector<std::vector<Stored>> gather(const decltype(SparseMap::cells)& map, bool large,
                                                 const Deadline* deadline) {
    const auto keep = [](std::uint64_t key, const Cell& cell, std::vector<Stored>& out) {
      if (!cell.is_empty())
        out.push_back(Stored{static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key), &cell});
    };
    if (!large) {
      std::vector<std::vector<Stored>> one(1);
      one[0].reserve(map.size());
      DeadlinePoll poll(deadline, kCellsPerPoll);
      for (const auto& [key, cell] : map) {
        if (poll.tick()) break;
        keep(key, cell, one[0]);
      }
      return one;
    }
    const std::size_t parts = 4 * static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    const std::size_t buckets = map.bucket_count();
    return parallel::map_indexed<std::vector<Stored>>(parts, [&](std::size_t k) {
      std::vector<Stored> out;
      out.reserve(map.size() / parts + map.size() / parts / 4 + 16);
      DeadlinePoll poll(deadline, kCellsPerPoll);
      for (std::size_t b = buckets * k / parts; b < buckets * (k + 1) / parts; ++b) {
        if (poll.tick()) break;
        for (auto it = map.begin(b); it != map.end(b); ++it) keep(it->first, it->second, out);
      }
      return out;
    });
  }

  bool stopped() const { return passed(deadline); }
  // A view stopped at the deadline: lists of full length, no cells.
  void leave_empty() {
    view.cells_.clear();
    view.rows.assign(grid.nrows, RowView{});
    view.row_meta.assign(grid.nrows, RowMeta{});
    view.col_meta.assign(grid.ncols, ColMeta{});
  }

  void build_sparse() {
    const auto& map = grid.storage.sparse().cells;
    const bool large = map.size() >= kLargeGridCells;
    std::vector<std::vector<Stored>> stored = gather(map, large, deadline);
    if (stopped()) return leave_empty();
    std::vector<std::uint32_t> row_count(grid.nrows, 0);
    std::size_t non_empty = 0;
    DeadlinePoll poll(deadline, kCellsPerPoll);
    for (const auto& part : stored) {
      for (const Stored& s : part) {
        if (poll.tick()) return leave_empty();
        if (s.row >= grid.nrows || s.col >= grid.ncols) cell_outside_grid();
        bump(row_count[s.row]);
        note_column(s.row, s.col);
      }
      non_empty += part.size();
    }

    // Row lists laid out row after row in one allocation, each with room for exactly its count.
    std::vector<std::size_t> next(static_cast<std::size_t>(grid.nrows) + 1, 0);
    for (std::uint32_t r = 0; r < grid.nrows; ++r) next[r + 1] = next[r] + row_count[r];
    // A tall sheet's cells fill tens of megabytes: paged in as huge pages where the system allows.
    memory::resize_fresh(view.cells_, non_empty);
    view.rows.resize(grid.nrows);
    for (std::uint32_t r = 0; r < grid.nrows; ++r) view.rows[r].cells = {view.cells_.data() + next[r], row_count[r]};
    for (const auto& part : stored)
      for (const Stored& s : part) {
        if (poll.tick()) return leave_empty();
        view.cells_[next[s.row]++] = RowCell{s.col, s.cell};
      }
    stored = {};
    next = {};
    row_count = {};

    view.row_meta.resize(grid.nrows);
    const auto sort_and_describe = [this](std::size_t r) {
      if (deadline != nullptr && (r % kRowsPerPoll == 0 ? deadline->passed() : deadline->seen_passed())) return;
      static const u128 empty_signature = grid_view::aligned_row_signature({}).hash;
      const std::span<const RowCell> row = view.rows[r].cells;
      sort_row({const_cast<RowCell*>(row.data()), row.size()});  // the view's own, writable cells
      view.row_meta[r] = make_row_meta(static_cast<std::uint32_t>(r), row,
                                       row.empty() ? empty_signature : grid_view::aligned_row_signature(row).hash);
    };
    if (large && grid.nrows >= kParallelMinRows) {
      parallel::for_each_index(grid.nrows, sort_and_describe);
    } else {
      for (std::size_t r = 0; r < grid.nrows; ++r) sort_and_describe(r);
    }
    classify();

    if (grid_view::hashes_columns_in_parallel(map.size(), grid.nrows, grid.ncols, config.max_memory_mb)) {
      hash_columns_in_parallel(non_empty);
    } else {
      ColumnHashers columns(grid.ncols);
      DeadlinePoll poll(deadline, kCellsPerPoll);
      for (const RowCell& rc : view.cells_) {
        if (poll.tick()) break;
        std::uint8_t enc[cell_hash::kMaxEncodedCell];
        columns.add_bytes(rc.col, enc, cell_hash::encode_cell_aligned(*rc.cell, enc));
      }
      finish_columns(columns);
    }
  }

  // Gathers copies of each column's cells in row order (so that hashing reads them in sequence
  // rather than chasing scattered map nodes), then hashes the columns as independent jobs.
  void hash_columns_in_parallel(std::size_t non_empty) {
    std::vector<std::size_t> start(static_cast<std::size_t>(grid.ncols) + 1, 0);
    for (std::uint32_t c = 0; c < grid.ncols; ++c) start[c + 1] = start[c] + col_count[c];
    std::vector<Cell> by_col(non_empty);
    {
      std::vector<std::size_t> next(start.begin(), start.end() - 1);
      DeadlinePoll poll(deadline, kCellsPerPoll);
      for (const RowCell& rc : view.cells_) {
        if (poll.tick()) return view.col_meta.assign(grid.ncols, ColMeta{});
        by_col[next[rc.col]++] = *rc.cell;
      }
    }
    view.col_meta = parallel::map_indexed<ColMeta>(grid.ncols, [&](std::size_t c) {
      if (deadline != nullptr && deadline->passed()) return ColMeta{};
      cell_hash::LineHasher h;
      for (std::size_t i = start[c]; i < start[c + 1]; ++i) h.add_aligned(by_col[i]);
      return make_col_meta(static_cast<std::uint32_t>(c), col_count[c], col_first[c], h.finish());
    });
  }
};

GridView GridView::from_grid_with_config(const Grid& grid, const DiffConfig& config, const Deadline* deadline) {
  GridViewBuilder b(grid, config, deadline);
  if (grid.storage.is_dense()) {
    b.build_dense();
  } else {
    b.build_sparse();
  }
  return std::move(b.view);
}

void GridView::rebind(const Grid& other) {
  for (std::uint32_t r = 0; r < rows.size(); ++r)
    for (const RowCell& c : rows[r]) {
      const Cell* cell = other.get(r, c.col);
      if (cell == nullptr) internal_error("GridView::rebind: a cell the view holds is not in the other grid");
      cells_[static_cast<std::size_t>(&c - cells_.data())].cell = cell;
    }
  grid = &other;
}

std::size_t GridView::heap_bytes() const {
  return rows.capacity() * sizeof(RowView) + row_meta.capacity() * sizeof(RowMeta) +
         col_meta.capacity() * sizeof(ColMeta) + cells_.capacity() * sizeof(RowCell);
}

namespace grid_view {

std::uint64_t memory_estimate(std::uint64_t stored_cells, std::uint32_t nrows, std::uint32_t ncols) {
  // Row lists and metas, column metas and lists, the cells, and one hash state per column.
  std::uint64_t e = saturating::mul<std::uint64_t>(nrows, 56 + 12);
  e = saturating::add(e, saturating::mul<std::uint64_t>(ncols, 32 + 12 + kHashStateBytes));
  return saturating::add(e, saturating::mul<std::uint64_t>(stored_cells, 16));
}

bool hashes_columns_in_parallel(std::uint64_t stored_cells, std::uint32_t nrows, std::uint32_t ncols,
                                std::optional<std::uint32_t> max_memory_mb) {
  if (stored_cells < kLargeGridCells || ncols < kParallelMinCols) return false;
  if (!max_memory_mb) return true;
  const std::uint64_t e = memory_estimate(stored_cells, nrows, ncols);
  if (e > std::numeric_limits<std::uint64_t>::max() / 5) return false;
  // Keep the estimate below 80 % of the budget in bytes.
  return 5 * e < static_cast<std::uint64_t>(*max_memory_mb) * 4194304;
}

void classify_frequencies(std::span<RowMeta> metas, std::uint32_t rare_threshold, std::uint32_t low_info_threshold) {
  if (metas.empty()) return;
  const SignatureCounts counts(metas);
  for (std::uint32_t i = 0; i < metas.size(); ++i) {
    RowMeta& m = metas[i];
    if (m.frequency_class == FrequencyClass::LowInfo) continue;
    const std::uint32_t n = counts.count_of(i);
    m.frequency_class = n == 1               ? FrequencyClass::Unique
                        : n > rare_threshold ? FrequencyClass::Common
                                             : FrequencyClass::Rare;
    if (m.non_blank_count < low_info_threshold || m.is_low_info) {
      m.is_low_info = true;
      m.frequency_class = FrequencyClass::LowInfo;
    }
  }
}

void hash_cell_value(const std::optional<CellValue>& value, XXH3_state_t* state) {
  std::uint8_t enc[cell_hash::kMaxEncodedCell];
  XXH3_128bits_update(state, enc, cell_hash::encode_value(value, enc));
}

u128 row_layout(std::span<const RowCell> cells) {
  cell_hash::LineHasher h;
  for (const RowCell& c : cells) h.add_u32(c.col);
  return h.finish();
}

RowSignature row_signature_from_cells(std::span<const RowCell> cells) {
  cell_hash::LineHasher h;
  for (const RowCell& rc : cells) h.add_exact(*rc.cell);
  return RowSignature{h.finish()};
}

RowSignature aligned_row_signature(std::span<const RowCell> cells) {
  cell_hash::LineHasher h;
  for (const RowCell& rc : cells) h.add_aligned(*rc.cell);
  return RowSignature{h.finish()};
}

}  // namespace grid_view

}  // namespace quorvane
