// The preflight: what two large sheets of equal size look like before any view is built.
#include <gtest/gtest.h>

#include "core/src/engine/preflight.hpp"

#include "core/tests/support/engine_fixture.hpp"

namespace quorvane {
namespace {

namespace pf = engine::preflight;
using testing::filled;
using testing::num;
using Rows = std::vector<std::uint32_t>;

void edit_row(Grid& g, std::uint32_t r, double value) { g.storage.insert(r, 1, num(value)); }

void copy_row(const Grid& from, std::uint32_t src, Grid& to, std::uint32_t dst) {
  for (std::uint32_t c = 0; c < from.ncols; ++c) to.storage.insert(dst, c, *from.get(src, c));
}

PreflightDecision near_identical(std::vector<std::uint32_t> rows) {
  return {PreflightDecision::NearIdentical{std::move(rows)}};
}
const PreflightDecision kRunFull{PreflightDecision::RunFull{}};
const PreflightDecision kDissimilar{PreflightDecision::Dissimilar{}};

TEST(Preflight, Decisions) {
  const Grid base = filled(10000);
  Grid three_edits = base, swapped = base, many = base, shifted_content = base;
  for (const std::uint32_t r : {10u, 500u, 9000u}) edit_row(three_edits, r, -1.0 * r);
  copy_row(base, 5, swapped, 9);
  copy_row(base, 9, swapped, 5);
  for (std::uint32_t r = 0; r < 33; ++r) edit_row(many, r * 100, -1.0 - r);
  copy_row(base, 7, shifted_content, 3);  // row 3 takes the old content of row 7...
  edit_row(shifted_content, 7, -7.0);     // ...which gets new content
  const Grid small = filled(5000);
  Grid thirty = small, twenty_five = small;
  for (std::uint32_t r = 0; r < 30; ++r) edit_row(thirty, r * 10, -1.0 - r);
  for (std::uint32_t r = 0; r < 25; ++r) edit_row(twenty_five, r * 10, -1.0 - r);
  Grid unrelated = filled(6000), other = filled(6000);
  for (std::uint32_t r = 0; r < 6000; ++r)
    for (std::uint32_t c = 0; c < 4; ++c) other.storage.insert(r, c, num(1e9 + r * 16.0 + c));
  // Every second row is sampled; moving the first row to the end shifts all others by one, so the
  // two samples share almost no row although the sheets hold the same rows.
  Grid rotated = base, sorted_backwards = base;
  for (std::uint32_t r = 0; r < 10000; ++r) {
    copy_row(base, (r + 1) % 10000, rotated, r);
    copy_row(base, 9999 - r, sorted_backwards, r);
  }

  struct Case {
    const char* name;
    const Grid* old_grid;
    const Grid* new_grid;
    PreflightDecision expected;
  };
  const Grid wider = filled(10000, 5), short_sheet = filled(4999);
  const Case cases[] = {
      {"different dimensions", &base, &wider, kRunFull},
      {"fewer rows than preflight_min_rows", &short_sheet, &short_sheet, kRunFull},
      {"three rows edited in place", &base, &three_edits, near_identical({10, 500, 9000})},
      {"two rows swapped balance out", &base, &swapped, kRunFull},
      {"33 changed rows", &base, &many, kRunFull},
      {"5000 rows, 30 changed: 0.994 unchanged", &small, &thirty, kRunFull},
      {"5000 rows, 25 changed: 0.995 unchanged", &small, &twenty_five,
       near_identical({0,   10,  20,  30,  40,  50,  60,  70,  80,  90,  100, 110, 120,
                       130, 140, 150, 160, 170, 180, 190, 200, 210, 220, 230, 240})},
      {"no rows in common", &unrelated, &other, kDissimilar},
      {"first row moved to the end: same rows at other positions", &base, &rotated, kRunFull},
      {"rows in reverse order", &base, &sorted_backwards, kRunFull},
      {"identical sheets", &base, &base, kRunFull},
      {"a changed row takes another row's content", &base, &shifted_content, kRunFull},
  };
  const DiffConfig config = DiffConfig::balanced();
  for (const Case& c : cases)
    EXPECT_EQ(pf::preflight_decision_from_grids(*c.old_grid, *c.new_grid, config), c.expected) << c.name;
}

// A dense grid whose cell (r, c) holds f(r, c).
template <class F>
Grid grid_from(std::uint32_t n, std::uint32_t ncols, F f) {
  Grid g(n, ncols);
  g.storage = GridStorage::dense(n, ncols);
  for (std::uint32_t r = 0; r < n; ++r)
    for (std::uint32_t c = 0; c < ncols; ++c) g.storage.insert(r, c, num(f(r, c)));
  return g;
}

// A code from 1 to 5 drawn for each cell, the same for the same (seed, row, column).
double code(std::uint32_t seed, std::uint32_t r, std::uint32_t c) {
  std::uint64_t x = (std::uint64_t{seed} << 40) | (std::uint64_t{r} << 16) | c;
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  return static_cast<double>((x ^ (x >> 33)) % 5 + 1);
}

// Every row differs in each pair, so the rows share nothing; only the cells tell whether the
// sheets are alike (sheets sharing no cell: "no rows in common" above).
TEST(Preflight, DissimilarOnlyWhenTheCellsShareLittle) {
  constexpr std::uint32_t n = 6000;
  const auto distinct = [](std::uint32_t r, std::uint32_t c) { return r * 16.0 + c + 1; };
  // Distinct numbers in the cells shifted up k rows from row 2 (cells deleted, the column shorter).
  const auto shifted = [&](std::uint32_t k0, std::uint32_t k1) {
    Grid g(n, 4);
    g.storage = GridStorage::dense(n, 4);
    for (std::uint32_t r = 0; r < n; ++r)
      for (std::uint32_t c = 0; c < 4; ++c) {
        const std::uint32_t from = r < 2 ? r : r + (c < 2 ? k0 : k1);
        if (from < n) g.storage.insert(r, c, num(distinct(from, c)));
      }
    return g;
  };
  const Grid base = grid_from(n, 4, distinct);
  const Grid codes = grid_from(n, 10, [](std::uint32_t r, std::uint32_t c) { return code(1, r, c); });
  // Six columns of codes in place with one cell edited in each, four drawn afresh.
  const Grid codes_mostly_in_place = grid_from(n, 10, [](std::uint32_t r, std::uint32_t c) {
    if (c >= 6) return code(2, r, c);
    return r == 100 * c ? 9.0 : code(1, r, c);
  });
  struct Case {
    const char* name;
    const Grid& old_grid;
    Grid new_grid;
    PreflightDecision expected;
  };
  const Case cases[] = {
      {"one column edited on every row, the others in place", base,
       grid_from(n, 4, [&](std::uint32_t r, std::uint32_t c) { return c == 1 ? -1.0 - r : distinct(r, c); }), kRunFull},
      {"two columns shifted up a row beside two in place", base, shifted(1, 0), kRunFull},
      {"two columns shifted up a row, two shifted up two rows", base, shifted(1, 2), kRunFull},
      {"codes drawn afresh: a fifth equal in place by chance", codes,
       grid_from(n, 10, [](std::uint32_t r, std::uint32_t c) { return code(2, r, c); }), kDissimilar},
      {"codes mostly in place, one in each column edited", codes, codes_mostly_in_place, kRunFull},
  };
  const DiffConfig config = DiffConfig::balanced();
  for (const Case& c : cases)
    EXPECT_EQ(pf::preflight_decision_from_grids(c.old_grid, c.new_grid, config), c.expected) << c.name;
}

TEST(Preflight, SparseSheetsAreJudgedOnRowSignatures) {
  // One cell in each row of ten columns: a tenth of the slots, so no cell scan.
  Grid a(20000, 10), b(20000, 10);
  for (std::uint32_t r = 0; r < 20000; ++r) {
    a.storage.insert(r, r % 10, num(r + 1));
    b.storage.insert(r, r % 10, num(r == 123 || r == 17000 ? -1.0 - r : r + 1));
  }
  EXPECT_EQ(pf::preflight_decision_from_grids(a, b, DiffConfig::balanced()), near_identical({123, 17000}));
}

TEST(RowsWithContext, WidensWithinTheSheet) {
  struct Case {
    Rows rows;
    std::uint32_t context, count;
    Rows expected;
  };
  const Case cases[] = {
      {{}, 3, 10, {}},
      {{5, 1}, 0, 10, {5, 1}},
      {{0, 9}, 2, 10, {0, 1, 2, 7, 8, 9}},
      {{4, 6}, 1, 10, {3, 4, 5, 6, 7}},
      {{12}, 1, 10, {}},
      {{4294967295u}, 3, 0, {}},
      {{3}, 4294967295u, 5, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(pf::rows_with_context(c.rows, c.context, c.count), c.expected);
}

}  // namespace
}  // namespace quorvane
