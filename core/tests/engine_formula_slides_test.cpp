// The slides of lines among equal lines toward the formulas, and the search for a row moved among
// equal rows, within their budget and the deadline: in time each places its lines where the
// formulas read as carried; with the deadline passed when it starts it does nothing; with the
// deadline passing while it works it stops there; out of budget it leaves the lines where the
// pairing put them. Whatever it leaves, the reading stands whole. Time comes from the
// controller's injected clock.
#include <gtest/gtest.h>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/engine/formula_slides.hpp"
#include "core/src/engine/residual.hpp"
#include "core/src/engine/structure.hpp"
#include "core/src/engine/structure_budget.hpp"

#include "core/tests/support/engine_fixture.hpp"
#include "core/tests/support/table_fixture.hpp"

namespace quorvane {
namespace {

using testing::EngineFixture;

// The clock of these tests: each reading moves it on by g_tick, and is counted.
Deadline::Clock::time_point g_now{};
Deadline::Clock::duration g_tick{};
int g_readings = 0;
Deadline::Clock::time_point ticking_now() {
  ++g_readings;
  return g_now += g_tick;
}

// A formula's text made long: `f` and kPadding terms more that add nothing, read from `row`.
constexpr int kPadding = 60;
std::string padded(const std::string& f, const std::string& row) {
  std::string out = f;
  for (int k = 0; k < kPadding; ++k) out += "+0*B" + row;
  return out;
}

// A pair whose structure the slides (or the search) change, with the reading before them.
struct Pair {
  StringPool pool;
  Grid old_grid, new_grid;
  std::optional<GridView> old_view, new_view;
  SheetStructure found;

  Pair(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    old_grid = testing::sheet_of(pool, a);
    new_grid = testing::sheet_of(pool, b);
    old_view.emplace(GridView::from_grid_with_config(old_grid, DiffConfig::balanced()));
    new_view.emplace(GridView::from_grid_with_config(new_grid, DiffConfig::balanced()));
    found = *engine::structure::align_sheet(*old_view, *new_view, DiffConfig::balanced());
  }
  formula_carry::Texts texts() const { return {pool, {"Sheet1", "Sheet1", nullptr, nullptr}}; }
  // The operations a reading is told in, formulas carried as it carries them.
  std::uint64_t told(const SheetStructure& s) const {
    const formula_carry::Texts t = texts();
    return engine::residual::report_size(*old_view, *new_view, DiffConfig::balanced(), s, nullptr, &t);
  }
  // The reading after the slides, on `budget`.
  SheetStructure slid(WorkBudget& budget) const {
    SheetStructure s = found;
    engine::formula_slides::slide_toward_formulas(s, *old_view, *new_view, texts(), budget);
    return s;
  }
};

// Tables of equal rows under a total of them, and in the new sheet a row like them inserted in each:
// read as added after the last row, the total would read as not carried (the spreadsheet widens
// a sum over a row inserted inside it).
Pair inserted_among_equal_rows() {
  constexpr int kTables = 16, kRows = 4;
  const auto sheet = [](int rows) {
    std::vector<std::string> out{"Item|Amount"};
    for (int t = 0; t < kTables; ++t) {
      const int first = static_cast<int>(out.size()) + 1;
      for (int k = 0; k < rows; ++k) out.push_back("Item " + std::to_string(t) + "|" + std::to_string(t + 1));
      const std::string row = std::to_string(out.size() + 1);
      out.push_back("Total|" + padded("=SUM(B" + std::to_string(first) + ":B" + std::to_string(first + rows - 1) + ")", row));
    }
    return out;
  };
  return Pair(sheet(kRows), sheet(kRows + 1));
}

// Equal rows with a balance adding the row above, one of them moved up: only the balances that
// read it tell the move.
Pair moved_among_equal_rows() {
  constexpr std::uint32_t kRows = 64, kFrom = 40, kTo = 20;
  // The old row at each new place, and where each old row went.
  std::vector<std::uint32_t> order, at(kRows + 1);
  for (std::uint32_t r = 0; r <= kRows; ++r)
    if (r != kFrom) order.push_back(r);
  order.insert(order.begin() + kTo, kFrom);
  for (std::uint32_t n = 0; n <= kRows; ++n) at[order[n]] = n;
  const auto sheet = [](const std::vector<std::uint32_t>& place) {
    std::vector<std::string> rows(place.size());
    rows[place[0]] = "Item|Amount|Balance";
    for (std::uint32_t r = 1; r < place.size(); ++r) {
      const std::string row = std::to_string(place[r] + 1);
      const std::string above = r == 1 ? "" : "C" + std::to_string(place[r - 1] + 1) + "+";
      rows[place[r]] = "C|11|" + padded("=" + above + "B" + row, row);
    }
    return rows;
  };
  std::vector<std::uint32_t> in_place(kRows + 1);
  for (std::uint32_t r = 0; r <= kRows; ++r) in_place[r] = r;
  return Pair(sheet(in_place), sheet(at));
}

TEST(FormulaSlides, PlaceWithinTheDeadlineAndTheBudget) {
  const struct {
    const char* name;
    Pair pair;
  } cases[] = {{"rows inserted among equal rows", inserted_among_equal_rows()},
               {"a row moved among equal rows", moved_among_equal_rows()}};
  DiffConfig config = DiffConfig::balanced();
  config.timeout_secs = 1;
  for (const auto& c : cases) {
    const Pair& p = c.pair;
    const std::uint64_t as_found = p.told(p.found);
    const auto budget = [&](EngineFixture& f) {
      return engine::SheetBudget::for_sheets(*p.old_view, *p.new_view, &f.controller.deadline()).carry;
    };
    // In time: placed, and told in fewer operations, the deadline looked at many times.
    g_tick = {};
    EngineFixture in_time(config, nullptr, &ticking_now);
    WorkBudget all = budget(in_time);
    g_readings = 0;
    const SheetStructure placed = p.slid(all);
    const std::uint64_t full = budget(in_time).left() - all.left();
    EXPECT_LT(p.told(placed), as_found) << c.name;
    EXPECT_GT(g_readings, 2) << c.name;

    // The deadline passed before they start: nothing is placed.
    EngineFixture late(config, nullptr, &ticking_now);
    g_now += std::chrono::seconds(2);
    WorkBudget after_deadline = budget(late);
    g_readings = 0;
    EXPECT_EQ(p.slid(after_deadline).rows.old_to_new, p.found.rows.old_to_new) << c.name;
    EXPECT_EQ(g_readings, 1) << c.name;

    // The deadline passes at the clock's second reading, while they work: they stop there, with
    // no line placed in part (every reading is told whole).
    EngineFixture meanwhile(config, nullptr, &ticking_now);
    g_tick = std::chrono::milliseconds(600);
    WorkBudget until_deadline = budget(meanwhile);
    g_readings = 0;
    const SheetStructure stopped = p.slid(until_deadline);
    g_tick = {};
    EXPECT_EQ(g_readings, 2) << c.name;
    EXPECT_TRUE(engine::axis_pairing::keeps_order(stopped.rows)) << c.name;
    EXPECT_LE(p.told(stopped), as_found) << c.name;

    // Out of budget before the formulas are weighed: the reading found stands.
    WorkBudget scant(full / 16, nullptr);
    const SheetStructure kept = p.slid(scant);
    EXPECT_EQ(kept.rows.old_to_new, p.found.rows.old_to_new) << c.name;
    EXPECT_EQ(kept.rows.moves, p.found.rows.moves) << c.name;
  }
}

}  // namespace
}  // namespace quorvane
