/*
 * Tests the workbook's cell model and grid: CellValue equality at fifteen significant digits with
 * its canonical number bits, Cell equality over value and formula, sparse and dense GridStorage
 * with the rule that switches between them, row and column signatures, A1 addressing, and the
 * DiffConfig presets. Many tests check that several paths give one answer. CellValue::eq, Cell's
 * operator==, canonical_number_bits, row signatures and Grid::cells_equal must agree on each
 * number pair, and sparse and dense storage must return the same cells and signatures.
 */
#include "core/src/workbook.hpp"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <iomanip>
#include <limits>

#include "core/src/addressing.hpp"
#include "core/src/cell_hash.hpp"
#include "core/src/config.hpp"

namespace quorvane {
namespace {

// A cell with no formula and a number value.
Cell num(double x) { return Cell(std::nullopt, CellValue::number(x)); }

TEST(CellValueEq, NumbersCompareAtFifteenDigits) {
  struct Case {
    double a, b;
    bool equal;
  };
  // The cases include NaN of either sign and both infinities: any NaN equals any other NaN, while
  // infinities match only when their signs agree.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {1.0, 1.0000000000000002, true},
      {0.1 + 0.2, 0.3, true},
      {123456789012345.6, 123456789012345.7, true},
      {1.0, 1.00000000000001, false},
      {0.0, -0.0, true},
      {nan, -nan, true},
      {inf, -inf, false},
      {inf, inf, true},
      {inf, 1e308, false},
      {1e-300, 2e-300, false},
      {1e-300, 1e-300, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CellValue::eq(CellValue::number(c.a), CellValue::number(c.b)), c.equal) << c.a << " vs " << c.b;
    // The same pair goes through Cell's operator== too, so cell comparison cannot drift from
    // CellValue::eq.
    EXPECT_EQ(num(c.a) == num(c.b), c.equal) << c.a << " vs " << c.b;
  }
  // Values of different kinds never compare equal, even when the number and the text id are both
  // 1; texts compare by id.
  EXPECT_FALSE(CellValue::eq(CellValue::number(1), CellValue::text(1)));
  EXPECT_FALSE(CellValue::eq(CellValue::number(1), CellValue::boolean(true)));
  EXPECT_FALSE(CellValue::eq(CellValue::text(1), CellValue::text(2)));
  EXPECT_TRUE(CellValue::eq(CellValue::blank(), CellValue::blank()));
}

TEST(CellValueEq, CanonicalBitsOfWholeNumbers) {
  struct Case {
    double x, canonical;
  };
  const Case cases[] = {
      {-42, -42},
      {99999999999999, 99999999999999},
      {123456789012345.6, 123456789012346},
      // Fifteen digits are kept as they are, also just below a power of ten.
      {999999999999998, 999999999999998},
      {-999999999999999, -999999999999999},
      {999999999999999.6, 1e15},
  };
  // The canonical value is compared as raw bits: 123456789012345.6 must round to exactly
  // 123456789012346, and 999999999999999.6 carries over to 1e15.
  for (const auto& c : cases) EXPECT_EQ(canonical_number_bits(c.x), std::bit_cast<std::uint64_t>(c.canonical)) << c.x;
}

// Two numbers are the same exactly when their correctly rounded 15-digit decimals agree, and
// every signature agrees with that: a row of one number hashes alike exactly when the numbers
// are equal. Pairs on both sides of the line, in every range the rounding takes a road of its own.
TEST(CellValueEq, FifteenDigitEqualityAndRowSignaturesAgree) {
  struct Case {
    double a, b;
    bool equal;
  };
  const Case cases[] = {
      // 0.7633532878480684 rounds to ...068: scaled by 10^15 in doubles it reads ...068.5.
      {0.7633532878480684, 0.763353287848068, true},
      {0.763353287848068, 0.763353287848069, false},
      {0.763353287848, 0.763353287849, false},
      {0.09999999999999999, 0.1, true},
      {0.0999999999999999, 0.1, false},
      {999999999999998, 999999999999999, false},
      {999999999999998, 999999999999998.4, true},
      // A true half of the 15th digit goes away from zero.
      {100000000000000.5, 100000000000001, true},
      {100000000000000.5, 100000000000000, false},
      {-100000000000000.5, -100000000000001, true},
      {1.2345678901234567e20, 1.2345678901234569e20, true},
      {1.23456789012345e20, 1.23456789012346e20, false},
      {1.2345678901234567e-12, 1.2345678901234571e-12, true},
      {1.23456789012345e-12, 1.23456789012346e-12, false},
      {1e-300, 1.0000000000000001e-300, true},
      {1e-300, 1.00000000000001e-300, false},
      {5e-324, 1e-323, false},
      {1.7976931348623157e308, 1.7976931348623155e308, true},
      {1.79769313486231e308, 1.7976931348623155e308, false},
  };
  for (const auto& c : cases) {
    // Seventeen significant digits print each double precisely enough to tell the two apart when a
    // case fails.
    SCOPED_TRACE(::testing::Message() << std::setprecision(17) << c.a << " vs " << c.b);
    EXPECT_EQ(CellValue::eq(CellValue::number(c.a), CellValue::number(c.b)), c.equal);
    EXPECT_EQ(canonical_number_bits(c.a) == canonical_number_bits(c.b), c.equal);
    EXPECT_EQ(num(c.a) == num(c.b), c.equal);
    // One row and two columns with the number in column 1, so the signature and whole-grid checks
    // see the cell at the same position in both grids.
    Grid a(1, 2), b(1, 2);
    a.insert_cell(0, 1, num(c.a));
    b.insert_cell(0, 1, num(c.b));
    EXPECT_EQ(a.compute_row_signature(0) == b.compute_row_signature(0), c.equal);
    EXPECT_EQ(Grid::cells_equal(a, b), c.equal);
  }
}

// Cells are equal with the same value and the same formula, whatever bits the two share.
TEST(Cell, EqualByValueAndFormulaTogether) {
  struct Case {
    const char* what;
    Cell a, b;
    bool equal;
  };
  Cell formed_a(7u, CellValue::number(1)), formed_b(8u, CellValue::number(1));
  // Formula ids 7 and 8 differ while the second argument, 3, is shared, and the cases expect these
  // two cells to compare equal.
  formed_a.set_formula(7u, 3);
  formed_b.set_formula(8u, 3);  // other texts, one relative form
  Cell other_form = formed_a;
  // A copy that differs from formed_a only in the second set_formula argument, which the cases
  // expect to make the two unequal.
  other_form.set_formula(7u, 4);
  const Case cases[] = {
      {"blank and blank", Cell(std::nullopt, CellValue::blank()), Cell(std::nullopt, CellValue::blank()), true},
      {"no value and no value", Cell(), Cell(), true},
      {"blank and no value", Cell(std::nullopt, CellValue::blank()), Cell(), false},
      {"text id 0 and the number 0", Cell(std::nullopt, CellValue::text(0)), num(0), false},
      {"TRUE and 1", Cell(std::nullopt, CellValue::boolean(true)), num(1), false},
      {"texts by id", Cell(std::nullopt, CellValue::text(3)), Cell(std::nullopt, CellValue::text(3)), true},
      {"other texts", Cell(std::nullopt, CellValue::text(3)), Cell(std::nullopt, CellValue::text(4)), false},
      {"error and text of one id", Cell(std::nullopt, CellValue::error(3)), Cell(std::nullopt, CellValue::text(3)),
       false},
      {"formula and none", Cell(7u, CellValue::number(1)), num(1), false},
      {"formulas by text", Cell(7u, CellValue::number(1)), Cell(7u, CellValue::number(1)), true},
      {"other formula texts", Cell(7u, CellValue::number(1)), Cell(8u, CellValue::number(1)), false},
      {"formulas by form", formed_a, formed_b, true},
      {"other forms", formed_a, other_form, false},
      {"one formula, values 15 digits alike", Cell(7u, CellValue::number(0.1 + 0.2)), Cell(7u, CellValue::number(0.3)),
       true},
      {"one formula, other values", Cell(7u, CellValue::number(1)), Cell(7u, CellValue::number(2)), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.what;
    // Both orders are checked, so equality stays symmetric.
    EXPECT_EQ(c.b == c.a, c.equal) << c.what;
  }
}

TEST(Cell, PacksFormulaAndValue) {
  Cell c(7u, CellValue::text(3));
  EXPECT_EQ(c.formula(), 7u);
  EXPECT_TRUE(c.value()->is_text());
  EXPECT_EQ(c.value()->as_id(), 3u);
  // A Cell is empty only with neither a formula nor a value: a blank value or a formula alone
  // makes it non-empty.
  EXPECT_TRUE(Cell().is_empty());
  EXPECT_FALSE(Cell(std::nullopt, CellValue::blank()).is_empty());
  EXPECT_FALSE(Cell(1u, std::nullopt).is_empty());
}

TEST(GridStorage, SparseRemovesEmptyCellsAndDenseCountsNonEmpty) {
  Grid g(10, 10);
  g.insert_cell(1, 1, num(1));
  ASSERT_NE(g.get(1, 1), nullptr);
  // Inserting an empty Cell into sparse storage removes the entry, so get returns nullptr and the
  // count drops to 0.
  g.insert_cell(1, 1, Cell());
  EXPECT_EQ(g.get(1, 1), nullptr);
  EXPECT_EQ(g.cell_count(), 0u);

  Grid d(3, 3);
  d.storage = GridStorage::dense(3, 3);
  d.insert_cell(0, 0, num(1));
  EXPECT_EQ(d.cell_count(), 1u);
  // Overwriting an occupied dense slot keeps the count at 1, and clearing the already empty slot
  // 0,1 below keeps it at 0.
  d.insert_cell(0, 0, num(2));
  EXPECT_EQ(d.cell_count(), 1u);
  d.insert_cell(0, 0, Cell());
  EXPECT_EQ(d.cell_count(), 0u);
  d.insert_cell(0, 1, Cell());
  EXPECT_EQ(d.cell_count(), 0u);
  d.insert_cell(2, 9, num(1));  // index 15 is past the slots: ignored
  EXPECT_EQ(d.cell_count(), 0u);
  // Dense storage keeps a blank value, unlike an empty Cell.
  d.insert_cell(1, 1, Cell(std::nullopt, CellValue::blank()));
  EXPECT_NE(d.get(1, 1), nullptr);
}

TEST(GridStorage, BothStoragesAnswerNothingOutsideTheColumns) {
  // Every slot filled, so a column past the stride would find the next row's cell in dense storage.
  Grid sparse(3, 3), dense(3, 3);
  dense.storage = GridStorage::dense(3, 3);
  for (std::uint32_t i = 0; i < 9; ++i) {
    sparse.insert_cell(i / 3, i % 3, num(i));
    dense.insert_cell(i / 3, i % 3, num(i));
  }
  struct Case {
    std::uint32_t row, col;
  };
  // Column 3 equals the stride, and {0,3} and {1,4} would land on flat slots 3 and 7, row 1 column
  // 0 and row 2 column 1, if only the flat index were checked. For {0xFFFFFFFF,2}, row times 3
  // plus column wraps in 32 bits.
  const Case outside[] = {{0, 3}, {1, 4}, {0, 0xFFFFFFFFu}, {3, 0}, {0xFFFFFFFFu, 2}};
  for (const Grid* g : {&sparse, &dense}) {
    for (const Case& c : outside) EXPECT_EQ(g->get(c.row, c.col), nullptr) << c.row << "," << c.col;
    EXPECT_EQ(g->get(2, 2)->value()->as_number(), 8.0);
  }
  // Nor does an insert past the stride overwrite the next row's cell.
  dense.insert_cell(0, 4, num(100));
  EXPECT_EQ(dense.get(1, 1)->value()->as_number(), 4.0);
  EXPECT_EQ(dense.cell_count(), 9u);
}

// The rule the parser, the grid and the diff's rebuilt grids all choose storage by.
TEST(GridStorage, DenseStoragePaysFromFortyPercentOfAtLeast4096Slots) {
  struct Case {
    std::uint64_t slots, filled;
    bool dense;
  };
  // 40% of 4096 is 1638.4, so 1638 filled slots stay sparse and 1639 turn dense. 4095 full slots
  // fall under the 4096 minimum, and 2^32 slots are past a 32-bit index.
  const Case cases[] = {
      {4096, 1638, false},
      {4096, 1639, true},
      {4095, 4095, false},
      {5000, 2000, true},
      {0, 0, false},
      {0xFFFFFFFFull, 0xFFFFFFFFull, true},
      {0x100000000ull, 0x100000000ull, false},  // past what a 32-bit slot index addresses
  };
  for (const Case& c : cases)
    EXPECT_EQ(workbook::dense_storage_pays(c.slots, c.filled), c.dense) << c.slots << " slots, " << c.filled;
}

TEST(GridStorage, TurnsDenseAtFortyPercentOfAtLeast4096Slots) {
  Grid g(64, 64);
  // 64 by 64 is exactly 4096 slots; 1638 numbers stay under 40%.
  for (std::uint32_t i = 0; i < 1638; ++i) g.insert_cell(i / 64, i % 64, num(i));
  EXPECT_TRUE(g.storage.is_sparse());
  // The 1639th insert crosses the line and converts the grid, and the cells inserted before must
  // survive, as the read at 0,5 checks.
  g.insert_cell(1638 / 64, 1638 % 64, num(1638));
  EXPECT_TRUE(g.storage.is_dense());
  EXPECT_EQ(g.cell_count(), 1639u);
  EXPECT_EQ(g.get(0, 5)->value()->as_number(), 5.0);

  Grid small(63, 64);
  // 63 by 64 is 4032 slots, below the minimum, so even a full grid stays sparse.
  for (std::uint32_t i = 0; i < 63 * 64; ++i) small.insert_cell(i / 64, i % 64, num(i));
  EXPECT_TRUE(small.storage.is_sparse());
}

TEST(Grid, InsertDropsCachedSignatures) {
  Grid g(2, 2);
  g.row_signatures = std::vector<RowSignature>(2);
  g.col_signatures = std::vector<ColSignature>(2);
  // Even inserting an empty Cell clears both cached signature vectors, so they must be recomputed
  // after any insert.
  g.insert_cell(0, 0, Cell());
  EXPECT_FALSE(g.row_signatures);
  EXPECT_FALSE(g.col_signatures);
}

TEST(Grid, CellsEqualNeedsTheSameStorageKind) {
  Grid a(2, 2), b(5, 5);
  // Grids of different sizes with no cells compare equal; the dimensions are not part of the
  // comparison.
  EXPECT_TRUE(Grid::cells_equal(a, b));
  a.insert_cell(0, 0, num(1));
  b.insert_cell(0, 0, num(1.0000000000000002));
  EXPECT_TRUE(Grid::cells_equal(a, b));
  Grid d(2, 2);
  d.storage = GridStorage::dense(2, 2);
  d.insert_cell(0, 0, num(1));
  // The same number in the same cell, but dense storage against sparse compares unequal.
  EXPECT_FALSE(Grid::cells_equal(a, d));
}

TEST(Signatures, DependOnCellsNotPositions) {
  Grid g(3, 5);
  g.insert_cell(0, 0, num(5));
  g.insert_cell(1, 2, num(5));
  g.insert_cell(2, 0, Cell(std::nullopt, CellValue::blank()));
  // A single 5 at column 0 and a single 5 at column 2 give equal row signatures: the hash covers
  // the cells, not where they sit.
  EXPECT_EQ(g.compute_row_signature(0), g.compute_row_signature(1));
  EXPECT_NE(g.compute_row_signature(2), g.compute_row_signature(0));
  Grid empty(1, 1);
  // A row holding a blank differs from an empty row, while column 3 of g, which holds nothing,
  // matches an empty column.
  EXPECT_NE(g.compute_row_signature(2), empty.compute_row_signature(0));
  EXPECT_EQ(g.compute_col_signature(3), empty.compute_col_signature(0));

  // The 17 bytes of a lone 1.0 without a formula.
  const unsigned char bytes[17] = {0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0};
  const XXH128_hash_t h = XXH3_128bits(bytes, sizeof bytes);
  Grid one(1, 1);
  one.insert_cell(0, 0, num(1.0));
  // The 128-bit signature is the XXH3 hash of those bytes, with the high half shifted above the
  // low half.
  EXPECT_EQ(one.compute_row_signature(0).hash, (static_cast<u128>(h.high64) << 64) | h.low64);
}

TEST(Signatures, FollowNumberEqualityAndTellValueKindsApart) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN with a different bit pattern, sign bit included; equality must treat it like quiet_NaN.
  const double other_nan = std::bit_cast<double>(0xFFF0000000000123ULL);
  struct Case {
    Cell a, b;
    bool equal;
  };
  const Case cases[] = {
      {num(0.0), num(-0.0), true},
      {num(nan), num(other_nan), true},
      {num(1.0), num(1.0000000000000002), true},
      {num(0.1 + 0.2), num(0.3), true},
      {num(1.0), num(1.00000000000001), false},
      {Cell(std::nullopt, CellValue::blank()), Cell(std::nullopt, CellValue::text(0)), false},
      {Cell(std::nullopt, CellValue::text(4)), Cell(std::nullopt, CellValue::error(4)), false},
      {Cell(2u, std::nullopt), Cell(2u, CellValue::blank()), false},
      {num(1), Cell(std::nullopt, CellValue::boolean(true)), false},
  };
  for (const auto& c : cases) {
    Grid g(2, 1);
    g.insert_cell(0, 0, c.a);
    g.insert_cell(1, 0, c.b);
    // &c - cases prints the index of the failing case.
    EXPECT_EQ(g.compute_row_signature(0) == g.compute_row_signature(1), c.equal) << &c - cases;
  }
}

TEST(Signatures, SparseGatheringStrategiesAgreeWithDense) {
  Grid sparse(4, 4), dense(4, 4);
  dense.storage = GridStorage::dense(4, 4);
  // A checkerboard fills half the slots, so every row and column has gaps for the sparse gathering
  // to skip.
  for (std::uint32_t r = 0; r < 4; ++r)
    for (std::uint32_t c = 0; c < 4; ++c)
      if ((r + c) % 2 == 0) {
        sparse.insert_cell(r, c, num(r * 10 + c));
        dense.insert_cell(r, c, num(r * 10 + c));
      }
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sparse.compute_row_signature(i), dense.compute_row_signature(i));
    EXPECT_EQ(sparse.compute_col_signature(i), dense.compute_col_signature(i));
  }
}

TEST(Addressing, A1Texts) {
  struct Case {
    std::uint32_t row, col;
    const char* text;
  };
  const Case cases[] = {{0, 0, "A1"},
                        {0, 25, "Z1"},
                        {0, 26, "AA1"},
                        {0, 51, "AZ1"},
                        {9, 27, "AB10"},
                        {0, 701, "ZZ1"},
                        {0, 702, "AAA1"},
                        {1048575, 16383, "XFD1048576"},
                        {0, 4294967295u, "MWLQKWV1"},
                        {4294967295u, 0, "A4294967296"}};
  // Rows and columns go in zero-based and come out one-based: 0,0 is A1, column 26 is AA, and the
  // largest 32-bit column is MWLQKWV.
  for (const auto& c : cases) EXPECT_EQ(addressing::index_to_address(c.row, c.col), c.text);
}

TEST(Addressing, ColumnLettersReadUpToALimit) {
  struct Case {
    const char* text;
    std::uint64_t max;
    std::uint64_t number;
    std::size_t length;
    bool too_large;
  };
  const std::uint64_t u32 = 0xFFFFFFFFu;
  const Case cases[] = {
      {"A1", u32, 1, 1, false},
      {"xfd1048576", u32, 16384, 3, false},
      {"Ab$", u32, 28, 2, false},
      {"1A", u32, 0, 0, false},
      {"", u32, 0, 0, false},
      {"MWLQKWU", u32, u32, 7, false},       // the largest one-based number in 32 bits
      {"MWLQKWV", u32, 165191049, 6, true},  // one past it: stops before the last letter
      {"ZZZ1", 18278, 18278, 3, false},
      {"AAAA1", 18278, 703, 3, true},
      {"B", 1, 0, 0, true},
  };
  // Reading ignores case, stops at the first non-letter and gives a one-based number. When the
  // next letter would push the number past max, reading stops before that letter and sets
  // too_large: AAA is 703, but AAAA would be 18279, over 18278, and B is already over 1.
  for (const Case& c : cases) {
    const addressing::ColumnLetters r = addressing::read_column_letters(c.text, c.max);
    EXPECT_EQ(r.number, c.number) << c.text;
    EXPECT_EQ(r.length, c.length) << c.text;
    EXPECT_EQ(r.too_large, c.too_large) << c.text;
  }
}

TEST(DiffConfig, PresetsDifferOnlyInTheirTenFields) {
  const auto f = DiffConfig::fastest(), b = DiffConfig::balanced(), p = DiffConfig::most_precise();
  for (const auto* c : {&f, &b, &p}) {
    // No preset sets an operation, memory or time limit, and each falls back to positional diffing
    // when a limit is hit.
    EXPECT_FALSE(c->max_ops);
    EXPECT_FALSE(c->max_memory_mb);
    EXPECT_FALSE(c->timeout_secs);
    EXPECT_EQ(c->on_limit_exceeded, LimitBehavior::FallbackToPositional);
    EXPECT_EQ(c->max_align_rows, 500000u);
    EXPECT_EQ(c->max_lcs_cells, 20000u);
  }
  EXPECT_EQ(f.move_detection_max_rows, 80u);
  EXPECT_EQ(b.move_detection_max_rows, 200u);
  EXPECT_EQ(p.move_detection_max_rows, 400u);
  EXPECT_FALSE(f.enable_fuzzy_moves);
  EXPECT_TRUE(b.enable_m_semantic_diff);
  EXPECT_FALSE(b.enable_formula_semantic_diff);
  EXPECT_TRUE(p.enable_formula_semantic_diff);
  EXPECT_EQ(p.fuzzy_similarity_threshold, 0.95);
  // Behavior names are spelled in snake_case.
  EXPECT_EQ(limit_behavior_name(LimitBehavior::ReturnPartialResult), "return_partial_result");
}

}  // namespace
}  // namespace quorvane
