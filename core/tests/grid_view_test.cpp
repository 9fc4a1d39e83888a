/*
 * Tests how GridView builds per-row cell lists and row and column metadata from a Grid. The tests
 * check that sparse and dense storage, parallel and streaming column hashing, deadlines and nested
 * pool jobs all yield the same view. Helpers build matched sparse and dense grids from one seeded
 * generator, compare two views field by field, and check each signature against the grid's own
 * signature operations. Further tests pin down the frequency classes, the 65535 cap on counts and
 * first positions, the parallel-hashing threshold, the bytes hashed for each value kind, and
 * HashStats lookups over row and column metadata.
 */
#include "core/src/grid_view.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <tbb/global_control.h>

#include "core/src/engine/grid_diff.hpp"
#include "core/src/support/parallel.hpp"

namespace quorvane {
namespace {

// Cells with no formula: the first Cell argument is the optional formula id and the second is the
// optional value.
Cell num(double x) { return Cell(std::nullopt, CellValue::number(x)); }
Cell text(StringId id) { return Cell(std::nullopt, CellValue::text(id)); }
Cell blank() { return Cell(std::nullopt, CellValue::blank()); }

// Every test builds with the balanced preset unless it changes a field of its own copy.
DiffConfig config() { return DiffConfig::balanced(); }

// A mix of every kind of cell, a few repeated rows and some empty rows and columns.
Cell random_cell(std::mt19937& rng) {
  // Cases 5 and 6 give formula cells, one with a value and one without. The small moduli make
  // equal cells and equal rows likely.
  switch (rng() % 7) {
    case 0: return num(static_cast<double>(rng() % 1000) / 8);
    case 1: return text(rng() % 50);
    case 2: return Cell(std::nullopt, CellValue::boolean(rng() % 2));
    case 3: return blank();
    case 4: return Cell(std::nullopt, CellValue::error(rng() % 3));
    case 5: return Cell(static_cast<StringId>(rng() % 20), CellValue::number(rng() % 9));
    default: return Cell(static_cast<StringId>(rng() % 20), std::nullopt);
  }
}

// The same cells stored sparsely and densely.
std::pair<Grid, Grid> random_grids(std::uint32_t nrows, std::uint32_t ncols, unsigned fill_percent, unsigned seed) {
  // Both grids are filled from one seeded generator, so a given seed always yields the same pair.
  std::mt19937 rng(seed);
  Grid sparse(nrows, ncols), dense(nrows, ncols);
  // Only the dense grid switches storage. The other keeps the storage the Grid constructor sets
  // up, which is sparse.
  dense.storage = GridStorage::dense(nrows, ncols);
  for (std::uint32_t r = 0; r < nrows; ++r) {
    // Rows 3, 10, 17 and so on stay empty. This check comes before any draw, so empty rows consume
    // no random numbers.
    if (r % 7 == 3) continue;  // empty rows
    for (std::uint32_t c = 0; c < ncols; ++c) {
      // Short-circuiting skips the fill draw for column 1. For other columns, a draw below
      // fill_percent keeps the cell, so a fill of 100 fills every column except 1.
      if (c == 1 || rng() % 100 >= fill_percent) continue;        // column 1 stays empty
      // Rows 5, 16, 27 and so on hold num(c) at each kept column, so with full fill they share one
      // signature. The same cell value goes into both storages.
      const Cell cell = r % 11 == 5 ? num(c) : random_cell(rng);  // repeated rows
      sparse.storage.insert(r, c, cell);
      dense.storage.insert(r, c, cell);
    }
  }
  return {std::move(sparse), std::move(dense)};
}

// Cell pointers are dereferenced, so views over different grids match when their cells are equal,
// even though they point to different cells. The size ASSERTs stop the comparison before any index
// could go out of range.
void expect_same_view(const GridView& a, const GridView& b) {
  ASSERT_EQ(a.rows.size(), b.rows.size());
  ASSERT_EQ(a.row_meta.size(), b.row_meta.size());
  ASSERT_EQ(a.col_meta.size(), b.col_meta.size());
  for (std::size_t r = 0; r < a.rows.size(); ++r) {
    ASSERT_EQ(a.rows[r].size(), b.rows[r].size()) << "row " << r;
    for (std::size_t i = 0; i < a.rows[r].size(); ++i) {
      EXPECT_EQ(a.rows[r][i].col, b.rows[r][i].col);
      EXPECT_EQ(*a.rows[r][i].cell, *b.rows[r][i].cell);
    }
    const RowMeta &x = a.row_meta[r], &y = b.row_meta[r];
    EXPECT_EQ(x.signature, y.signature) << "row " << r;
    EXPECT_EQ(x.row_idx, y.row_idx);
    EXPECT_EQ(x.non_blank_count, y.non_blank_count);
    EXPECT_EQ(x.first_non_blank_col, y.first_non_blank_col);
    EXPECT_EQ(x.frequency_class, y.frequency_class) << "row " << r;
    EXPECT_EQ(x.is_low_info, y.is_low_info);
  }
  for (std::size_t c = 0; c < a.col_meta.size(); ++c) {
    const ColMeta &x = a.col_meta[c], &y = b.col_meta[c];
    EXPECT_EQ(x.signature, y.signature) << "col " << c;
    EXPECT_EQ(x.col_idx, y.col_idx);
    EXPECT_EQ(x.non_blank_count, y.non_blank_count);
    EXPECT_EQ(x.first_non_blank_row, y.first_non_blank_row);
  }
}

// Every signature of a view agrees with the grid's own signature operations.
void expect_signatures_match_grid(const GridView& v, const Grid& g) {
  // compute_row_signature and compute_col_signature serve as the grid-side reference. Any mismatch
  // is reported with its row or column index.
  for (std::uint32_t r = 0; r < g.nrows; ++r) EXPECT_EQ(v.row_meta[r].signature, g.compute_row_signature(r)) << r;
  for (std::uint32_t c = 0; c < g.ncols; ++c) EXPECT_EQ(v.col_meta[c].signature, g.compute_col_signature(c)) << c;
}

// Builds the reference digest of a byte list: the 128-bit XXH3 hash with high64 in the upper half,
// so it compares directly with view signatures.
u128 digest_of(const std::vector<std::uint8_t>& bytes) {
  const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
  return (static_cast<u128>(h.high64) << 64) | h.low64;
}

TEST(GridView, SparseAndDenseStorageGiveTheSameView) {
  // Narrow and wide shapes; the wide one has rows long enough to be sorted generally and hashed
  // through the streaming state.
  const struct {
    std::uint32_t nrows, ncols;
    unsigned fill;
  } shapes[] = {{40, 6, 70}, {30, 150, 60}, {5, 2, 100}};
  for (const auto& s : shapes) {
    // Seeds come from the shape, for example 40 * 31 + 6 = 1246 for the first one, so each shape
    // gets its own fixed data.
    auto [sparse, dense] = random_grids(s.nrows, s.ncols, s.fill, s.nrows * 31 + s.ncols);
    const GridView vs = GridView::from_grid_with_config(sparse, config());
    const GridView vd = GridView::from_grid_with_config(dense, config());
    expect_same_view(vs, vd);
    // One signature check is enough, since the previous line already showed both views equal.
    expect_signatures_match_grid(vd, dense);
    // The view keeps the address of the grid it was built from, so that grid must outlive the
    // view.
    EXPECT_EQ(vs.grid, &sparse);
    // Cells in each row list must come in strictly ascending column order, whatever the storage.
    for (const RowView& row : vd.rows)
      for (std::size_t i = 1; i < row.size(); ++i) EXPECT_LT(row[i - 1].col, row[i].col);
  }
}

TEST(GridView, ExtentsWithoutRowsOrColumns) {
  // A row or column with no cells must carry the digest of zero bytes.
  const u128 empty = digest_of({});
  for (bool dense : {false, true}) {
    // Each grid has one zero extent, tried first with sparse and then with dense storage.
    Grid no_cols(3, 0), no_rows(0, 4);
    if (dense) {
      no_cols.storage = GridStorage::dense(3, 0);
      no_rows.storage = GridStorage::dense(0, 4);
    }
    const GridView a = GridView::from_grid_with_config(no_cols, config());
    ASSERT_EQ(a.row_meta.size(), 3u);
    EXPECT_TRUE(a.col_meta.empty());
    for (std::uint32_t r = 0; r < 3; ++r) {
      EXPECT_EQ(a.row_meta[r].signature.hash, empty);
      EXPECT_EQ(a.row_meta[r].row_idx, r);
      EXPECT_EQ(a.row_meta[r].non_blank_count, 0);
      // A row with zero columns counts as low-information, not unique.
      EXPECT_EQ(a.row_meta[r].frequency_class, FrequencyClass::LowInfo);
      EXPECT_TRUE(a.rows[r].empty());
    }
    const GridView b = GridView::from_grid_with_config(no_rows, config());
    EXPECT_TRUE(b.rows.empty());
    EXPECT_TRUE(b.row_meta.empty());
    ASSERT_EQ(b.col_meta.size(), 4u);
    for (std::uint32_t c = 0; c < 4; ++c) {
      EXPECT_EQ(b.col_meta[c].signature.hash, empty);
      EXPECT_EQ(b.col_meta[c].col_idx, c);
      EXPECT_EQ(b.col_meta[c].non_blank_count, 0);
    }
  }
}

TEST(GridView, FrequencyClasses) {
  // Rows: 0 unique; 1-2 twice; 3-7 five times; 8-13 six times; then low-information rows.
  Grid g(20, 3);
  // Puts a and a + 1 in columns 0 and 1, so rows sharing a get the same signature.
  auto put_pair = [&](std::uint32_t r, double a) {
    g.insert_cell(r, 0, num(a));
    g.insert_cell(r, 1, num(a + 1));
  };
  put_pair(0, 100);
  for (std::uint32_t r = 1; r <= 2; ++r) put_pair(r, 200);
  for (std::uint32_t r = 3; r <= 7; ++r) put_pair(r, 300);
  for (std::uint32_t r = 8; r <= 13; ++r) put_pair(r, 400);
  g.insert_cell(14, 2, num(7));                  // one number
  g.insert_cell(15, 0, blank());                 // one Blank
  g.insert_cell(16, 0, text(0));                 // one empty text
  g.insert_cell(17, 0, Cell(5u, std::nullopt));  // one formula without a value
  g.insert_cell(18, 0, blank());                 // two Blanks
  g.insert_cell(18, 2, blank());
  g.insert_cell(19, 1, Cell(5u, CellValue::text(0)));  // empty text with a formula

  using F = FrequencyClass;
  const struct {
    std::uint32_t rare, low_info;
    std::vector<F> expected;  // rows 0, 1, 3, 8, 14, 15, 16, 17, 18, 19
  } cases[] = {
      {5,
       2,
       {F::Unique, F::Rare, F::Rare, F::Common, F::LowInfo, F::LowInfo, F::LowInfo, F::LowInfo, F::Unique, F::LowInfo}},
      // Without the count rule only the content of a lone cell decides.
      {5,
       0,
       {F::Unique, F::Rare, F::Rare, F::Common, F::Unique, F::LowInfo, F::LowInfo, F::Unique, F::Unique, F::Unique}},
      // A rare threshold below 2 makes every repeated signature common.
      {1,
       0,
       {F::Unique, F::Common, F::Common, F::Common, F::Unique, F::LowInfo, F::LowInfo, F::Unique, F::Unique,
        F::Unique}},
      {6,
       2,
       {F::Unique, F::Rare, F::Rare, F::Rare, F::LowInfo, F::LowInfo, F::LowInfo, F::LowInfo, F::Unique, F::LowInfo}},
      // Fewer than three cells is too little: every row here is low-information.
      {5, 3, std::vector<F>(10, F::LowInfo)},
  };
  // Only one row from each group of identical rows is checked, since all rows of a group share
  // their signature.
  const std::uint32_t rows[] = {0, 1, 3, 8, 14, 15, 16, 17, 18, 19};
  for (const auto& c : cases) {
    DiffConfig cfg = config();
    cfg.rare_threshold = c.rare;
    cfg.low_info_threshold = c.low_info;
    // Traced from the cases: a signature seen once is Unique. One seen from 2 up to rare_threshold
    // times is Rare (five copies with a threshold of 5). More than that is Common (six copies with
    // 5, or two copies with 1). A row with fewer cells than low_info_threshold is LowInfo, which
    // overrides its frequency class. Even at a threshold of 0, a lone formula-less Blank or text
    // id 0 cell is LowInfo, while a lone number, a formula alone, or text 0 with a formula is not.
    const GridView v = GridView::from_grid_with_config(g, cfg);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      const RowMeta& m = v.row_meta[rows[i]];
      EXPECT_EQ(m.frequency_class, c.expected[i]) << "rare " << c.rare << " low " << c.low_info << " row " << rows[i];
      // is_low_info must agree with the class in every case.
      EXPECT_EQ(m.is_low_info, c.expected[i] == F::LowInfo);
    }
  }
}

TEST(GridView, CountsAndFirstPositionsCapAt65535) {
  Grid g(2, 140001);
  // Row 0 holds 70000 cells, above the 16-bit maximum, so its count clamps to 65535.
  for (std::uint32_t c = 0; c < 70000; ++c) g.insert_cell(0, c, num(c));
  // These cells are inserted out of column order, but the row list still comes out sorted, so
  // rows[1][0] is column 70001.
  g.insert_cell(1, 140000, num(1));
  g.insert_cell(1, 70001, num(1));
  Grid tall(70002, 1);
  tall.insert_cell(70001, 0, num(1));
  const GridView v = GridView::from_grid_with_config(g, config());
  EXPECT_EQ(v.row_meta[0].non_blank_count, 65535);
  EXPECT_EQ(v.row_meta[0].first_non_blank_col, 0);
  EXPECT_EQ(v.row_meta[1].non_blank_count, 2);
  // The first position 70001 clamps to 65535 in the metadata, while the row list keeps the full
  // column index.
  EXPECT_EQ(v.row_meta[1].first_non_blank_col, 65535);
  EXPECT_EQ(v.rows[1][0].col, 70001u);
  EXPECT_EQ(v.col_meta[140000].first_non_blank_row, 1);
  EXPECT_EQ(v.col_meta[140000].non_blank_count, 1);
  // A first non-blank row of 70001 clamps the same way.
  EXPECT_EQ(GridView::from_grid_with_config(tall, config()).col_meta[0].first_non_blank_row, 65535);
}

TEST(GridView, LargeSparseGridGivesTheSameViewOnEveryPath) {
  // 250000 cells in 3000 rows: rows are split over the pool; a 1 MB budget keeps the column
  // hashing streaming, no budget lets it run as parallel jobs.
  Grid g(3000, 100);
  std::mt19937 rng(7);
  // i / 100 fills rows 0 to 2499 completely, so rows 2500 to 2999 stay empty.
  for (std::uint32_t i = 0; i < 250000; ++i) {
    const std::uint32_t r = i / 100, c = i % 100;
    g.storage.insert(r, c, r % 10 == 0 ? num(c) : random_cell(rng));  // every tenth row repeats
  }
  ASSERT_EQ(g.cell_count(), 250000u);
  ASSERT_TRUE(g.storage.is_sparse());
  DiffConfig budget = config();
  budget.max_memory_mb = 1;
  // With no budget, these counts hash columns as parallel jobs. A 1 MiB budget keeps them
  // streaming (see the threshold test).
  ASSERT_TRUE(grid_view::hashes_columns_in_parallel(250000, 3000, 100, std::nullopt));
  ASSERT_FALSE(grid_view::hashes_columns_in_parallel(250000, 3000, 100, 1));
  const GridView parallel_view = GridView::from_grid_with_config(g, config());
  const GridView streaming_view = GridView::from_grid_with_config(g, budget);
  expect_same_view(parallel_view, streaming_view);
  expect_signatures_match_grid(parallel_view, g);
  {
    // Caps the pool at one thread for this scope, so the parallel path must give the same view
    // when its jobs run serially.
    tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
    expect_same_view(parallel_view, GridView::from_grid_with_config(g, config()));
  }
}

TEST(GridView, ADeadlineStopsTheBuildOnlyOncePassed) {
  // A stopped build still hands out lists of full length whose rows lie inside the view, so that
  // a caller that drops it late reads nothing out of bounds.
  auto [small_sparse, small_dense] = random_grids(2000, 6, 70, 5);
  Grid large(3000, 100);
  std::mt19937 rng(3);
  for (std::uint32_t i = 0; i < 250000; ++i) large.storage.insert(i / 100, i % 100, random_cell(rng));
  // One deadline is already stopped, and the other is an hour away, so it never fires during the
  // test.
  Deadline stopped;
  stopped.stop();
  const Deadline far(Deadline::Clock::now() + std::chrono::hours(1));
  // Covers a small grid in both storages and one large enough to take the parallel paths.
  for (const Grid* g : {&small_sparse, &small_dense, &large}) {
    // A deadline that has not expired must not change the result.
    expect_same_view(GridView::from_grid_with_config(*g, config(), &far),
                     GridView::from_grid_with_config(*g, config()));
    const GridView v = GridView::from_grid_with_config(*g, config(), &stopped);
    // Only lengths and the total cell count are checked, since how far a stopped build gets is not
    // fixed.
    ASSERT_EQ(v.rows.size(), g->nrows);
    ASSERT_EQ(v.row_meta.size(), g->nrows);
    ASSERT_EQ(v.col_meta.size(), g->ncols);
    std::size_t cells = 0;
    for (const RowView& row : v.rows) cells += row.size();
    EXPECT_LE(cells, g->cell_count());
  }
}

TEST(GridView, ParallelColumnHashingThresholds) {
  // E = nrows * 68 + ncols * 620 + cells * 16; parallel while 5 * E < budget MiB * 4194304.
  const std::uint64_t e = 3000ull * 68 + 100 * 620 + 250000ull * 16;  // 4266000
  // 5 * 4266000 = 21330000, and 21330000 / 4194304 = 5, so just_enough is 6. A 6 MiB budget gives
  // 25165824 > 21330000, so hashing is parallel. 5 MiB gives 20971520, so it is not.
  const std::uint32_t just_enough = static_cast<std::uint32_t>(5 * e / 4194304 + 1);
  const struct {
    std::uint64_t cells;
    std::uint32_t nrows, ncols;
    std::optional<std::uint32_t> budget;
    bool parallel;
  } cases[] = {
      {199999, 3000, 100, std::nullopt, false},
      {200000, 3000, 100, std::nullopt, true},
      {200000, 10, 8, std::nullopt, true},  // the row count does not matter here
      {200000, 3000, 7, std::nullopt, false},
      {250000, 3000, 100, just_enough, true},
      {250000, 3000, 100, just_enough - 1, false},
      {~0ull, 3000, 100, 0xFFFFFFFFu, false},  // an estimate beyond 64 bits never fits
  };
  // Without a budget, the cases put the cutoff at 200000 cells and 8 columns; 199999 cells or 7
  // columns are not hashed in parallel, whatever the row count. The largest cell count must not
  // wrap to a small estimate.
  for (const auto& c : cases)
    EXPECT_EQ(grid_view::hashes_columns_in_parallel(c.cells, c.nrows, c.ncols, c.budget), c.parallel) << c.cells;
}

TEST(GridView, CellOutsideTheExtentStopsTheProcess) {
  Grid sparse(2, 2);
  // Row 2 lies past nrows 2. EXPECT_DEATH runs the build in a child process and expects it to die
  // with "internal error" in its output.
  sparse.storage.insert(2, 0, num(1));
  EXPECT_DEATH(GridView::from_grid_with_config(sparse, config()), "internal error");
  Grid column(2, 2);
  // Column 5 lies past ncols 2.
  column.storage.insert(0, 5, num(1));
  EXPECT_DEATH(GridView::from_grid_with_config(column, config()), "internal error");
  // Dense slots past nrows * ncols of the grid's own extent.
  Grid dense(1, 2);
  // The dense storage is 2x2 while the grid says 1x2, so slot (1, 1) lies outside the grid's
  // extent.
  dense.storage = GridStorage::dense(2, 2);
  dense.storage.insert(1, 1, num(1));
  EXPECT_DEATH(GridView::from_grid_with_config(dense, config()), "internal error");
}

TEST(GridViewHashing, ValuePartsAndRowSignatures) {
  const struct {
    std::optional<CellValue> value;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {CellValue::number(1.0), {0x00, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {CellValue::number(-0.0), {0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
      {CellValue::text(0x01020304), {0x01, 4, 3, 2, 1}},
      {CellValue::boolean(true), {0x02, 1}},
      {CellValue::boolean(false), {0x02, 0}},
      {std::nullopt, {0x03}},
      {CellValue::blank(), {0x04}},
      {CellValue::error(9), {0x05, 9, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // The state is reset before each case. hash_cell_value only feeds bytes, and cell_hash::digest
    // reads the 128-bit result for comparison with the listed bytes.
    XXH3_state_t state;
    XXH3_128bits_reset(&state);
    grid_view::hash_cell_value(c.value, &state);
    EXPECT_EQ(cell_hash::digest(&state), digest_of(c.bytes)) << c.bytes.size();
  }

  // A formula without a value, made without a relative form: 0x03, the number 2 in 8 bytes, the
  // formula's text id in 4 bytes.
  const Cell formula_only(7u, std::nullopt);
  const Cell five = num(5);
  const RowCell cells[] = {{3, &formula_only}, {9, &five}};
  // These are the bytes for formula_only. five's part is appended below, with the double's bytes
  // taken by memcpy so the expectation follows the host's byte order.
  std::vector<std::uint8_t> expected = {0x03, 2, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0x00};
  const double d = 5.0;
  std::uint8_t five_bits[8];
  std::memcpy(five_bits, &d, 8);
  expected.insert(expected.end(), five_bits, five_bits + 8);
  // Eight zero bytes end five's part.
  expected.insert(expected.end(), 8, 0);
  EXPECT_EQ(grid_view::row_signature_from_cells(cells).hash, digest_of(expected));
  // An empty row hashes no bytes at all.
  EXPECT_EQ(grid_view::row_signature_from_cells({}).hash, digest_of({}));

  // Columns are not fed: the same cells at other columns give the same signature.
  const RowCell moved[] = {{0, &formula_only}, {1, &five}};
  EXPECT_EQ(grid_view::row_signature_from_cells(moved), grid_view::row_signature_from_cells(cells));
}

TEST(HashStats, CountsPositionsAndLookups) {
  auto meta = [](u128 sig, std::uint32_t idx) {
    RowMeta m;
    m.signature = RowSignature{sig};
    m.row_idx = idx;
    return m;
  };
  // The old signatures are 1, 2, 3, 3.
  const std::vector<RowMeta> old_rows = {meta(1, 0), meta(2, 1), meta(3, 2), meta(3, 3)};
  // The new signatures are 2, 4, 3, 4, 4, 5, with row indices 0, 1, 2, 5, 7, 8.
  const std::vector<RowMeta> new_rows = {meta(2, 0), meta(4, 1), meta(3, 2), meta(4, 5), meta(4, 7), meta(5, 8)};
  const auto s = HashStats<RowSignature>::from_row_meta(old_rows, new_rows);
  // Unique to a side means seen once on that side and never on the other. Signature 3 appears
  // twice in old, 4 three times in new, and 9 not at all.
  EXPECT_TRUE(s.is_unique_to_old(RowSignature{1}));
  EXPECT_FALSE(s.is_unique_to_old(RowSignature{2}));  // once on each side
  EXPECT_FALSE(s.is_unique_to_old(RowSignature{3}));
  EXPECT_TRUE(s.is_unique_to_new(RowSignature{5}));
  EXPECT_FALSE(s.is_unique_to_new(RowSignature{4}));
  EXPECT_FALSE(s.is_unique_to_new(RowSignature{2}));
  EXPECT_FALSE(s.is_unique_to_new(RowSignature{9}));
  // 3 is the largest count in these lists.
  EXPECT_EQ(s.max_frequency(), 3u);
  // Positions are the row_idx values stored in the metadata, in input order, not indices into
  // new_rows.
  EXPECT_EQ(s.new_positions(RowSignature{4}), (std::vector<std::uint32_t>{1, 5, 7}));
  EXPECT_EQ(s.old_count(RowSignature{3}), 2u);

  // Empty inputs give a maximum frequency of 0.
  EXPECT_EQ(HashStats<RowSignature>::from_row_meta({}, {}).max_frequency(), 0u);
  ColMeta col;
  col.signature = ColSignature{8};
  col.col_idx = 4;
  const std::vector<ColMeta> cols = {col};
  const auto c = HashStats<ColSignature>::from_col_meta({}, cols);
  EXPECT_TRUE(c.is_unique_to_new(ColSignature{8}));
  // Built from column metadata, the positions are col_idx values.
  EXPECT_EQ(c.new_positions(ColSignature{8}), std::vector<std::uint32_t>{4});
}

TEST(BuildGridViewsInParallel, EqualsPlainBuildsAlsoFromInsidePoolJobs) {
  auto [old_sparse, old_dense] = random_grids(60, 12, 60, 1);
  Grid big(3000, 80);
  std::mt19937 rng(3);
  // 240000 / 80 = 3000 rows, so every row of big is full.
  for (std::uint32_t i = 0; i < 240000; ++i) big.storage.insert(i / 80, i % 80, random_cell(rng));
  const DiffConfig cfg = config();
  const GridView plain_old = GridView::from_grid_with_config(old_dense, cfg);
  const GridView plain_big = GridView::from_grid_with_config(big, cfg);

  // Builds both views in one fork-join step, and each must equal its plain build.
  auto [a, b] = engine::grid_diff::build_grid_views_in_parallel(old_dense, big, cfg);
  expect_same_view(a, plain_old);
  expect_same_view(b, plain_big);

  // Nested fork-join: every pool job builds a pair whose large view splits its own work.
  std::vector<int> ok(16, 0);
  // ok holds int, not bool, so jobs writing neighbouring slots from different threads touch
  // separate objects, whereas std::vector<bool> packs them into shared bits. Even indices use the
  // dense old grid and odd ones the sparse grid.
  parallel::for_each_index(ok.size(), [&](std::size_t i) {
    auto views = engine::grid_diff::build_grid_views_in_parallel(i % 2 ? old_sparse : old_dense, big, cfg);
    // Row 5 is one of the repeated num(c) rows, and column 79 is the last column of big.
    ok[i] = views.first.row_meta[5].signature == plain_old.row_meta[5].signature &&
            views.second.col_meta[79].signature == plain_big.col_meta[79].signature;
  });
  // All 16 jobs must have matched.
  EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), 16);
}

}  // namespace
}  // namespace quorvane
