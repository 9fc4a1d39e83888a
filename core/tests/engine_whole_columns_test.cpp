// Whole columns inserted and deleted, nothing else, in tables of the columns that match anywhere:
// a constant column, a column of few values, a formula column, ids, amounts and sparse notes, with
// and without a title over the header. On every preset the report is exactly the columns added
// and removed (the formulas read the columns they read before, rewritten as a spreadsheet does),
// and rebuilds NEW: a column put where another was deleted is the two columns, never its cells
// typed over the old one's.
#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

#include "core/src/engine/grid_diff.hpp"

#include "core/tests/support/edited_sheet.hpp"
#include "core/tests/support/engine_fixture.hpp"
#include "core/tests/support/grid_changes.hpp"
#include "core/tests/support/rebuild.hpp"
#include "core/tests/support/table_pairs.hpp"

namespace quorvane {
namespace {

using testing::Choices;
using testing::EditedSheet;
using testing::SeededChoices;
using testing::StructureCounts;
using testing::TablePair;

// Fewer seeds under the sanitizers, which run about ten times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kSeeds = 12;
#else
constexpr std::uint64_t kSeeds = 200;
#endif

enum class Kind : std::uint8_t { Ids, Constant, FewValues, Formula, Amounts, Notes };
constexpr Kind kOldKinds[] = {Kind::Ids, Kind::Constant, Kind::FewValues, Kind::Formula, Kind::Amounts, Kind::Notes};
// Columns inserted hold no formula: one reading the same cells as the old formulas would be theirs.
constexpr Kind kFreshKinds[] = {Kind::Ids, Kind::Constant, Kind::FewValues, Kind::Amounts, Kind::Notes};

// The cell of a column of `kind` on record r; `fresh` draws from values no old column holds.
void fill(EditedSheet& s, Choices& ch, Kind kind, std::uint32_t row, std::uint32_t col, std::uint32_t r, bool fresh,
          std::uint32_t ids_col, std::uint32_t amounts_col) {
  static const char* const kOld[] = {"Open", "Closed", "Pending"};
  static const char* const kFresh[] = {"Red", "Green", "Blue"};
  switch (kind) {
    case Kind::Ids: s.number(row, col, (fresh ? 50000 : 1000) + r); return;
    case Kind::Constant: s.text(row, col, fresh ? "EUR" : "USD"); return;
    case Kind::FewValues: s.text(row, col, (fresh ? kFresh : kOld)[ch.pick(3)]); return;
    case Kind::Formula: s.product(row, col, {row, ids_col}, {row, amounts_col}); return;
    case Kind::Amounts: s.number(row, col, (fresh ? 7000.25 : 10.5) + 13.0 * r + ch.pick(7)); return;
    case Kind::Notes:
      if (ch.pick(10) < 3) s.text(row, col, std::string(fresh ? "call " : "note ") + std::to_string(ch.pick(40)));
      return;
  }
}

struct WholeColumnsPair {
  TablePair pair;
  std::uint32_t kept = 0, added = 0, removed = 0;  // old columns kept; columns added and removed
};

// A table of 8 to 600 records (one seed in ten 1,000 to 3,000) over a header, a title and a blank
// row above it on every other seed; each old kind once, in a shuffled order. Then one to four
// columns deleted (not those the formulas read) or inserted (filled with fresh values of a kind
// drawn at random).
WholeColumnsPair columns_in_and_out(std::uint64_t seed, StringPool& pool) {
  SeededChoices ch(seed);
  EditedSheet s(pool);
  const std::uint32_t records = seed % 10 == 0 ? 1000 + ch.pick(2001) : 8 + ch.pick(593);
  const bool titled = seed % 2 == 0;
  const std::uint32_t header = titled ? 2 : 0;
  std::vector<Kind> kinds(std::begin(kOldKinds), std::end(kOldKinds));
  for (std::size_t k = kinds.size(); k > 1; --k) std::swap(kinds[k - 1], kinds[ch.pick(static_cast<std::uint32_t>(k))]);
  const auto col_of = [&](Kind kind) {
    return static_cast<std::uint32_t>(std::find(kinds.begin(), kinds.end(), kind) - kinds.begin());
  };
  if (titled) s.text(0, 0, "Quarterly orders");
  for (std::uint32_t c = 0; c < kinds.size(); ++c) {
    s.text(header, c, "H" + std::to_string(c));
    for (std::uint32_t r = 0; r < records; ++r)
      fill(s, ch, kinds[c], header + 1 + r, c, r, false, col_of(Kind::Ids), col_of(Kind::Amounts));
  }
  s.freeze();
  std::string steps = std::to_string(records) + " records" + (titled ? ", titled" : "") + "; kinds";
  for (const Kind k : kinds) steps += " " + std::to_string(static_cast<int>(k));
  std::uint32_t ids_col = col_of(Kind::Ids), amounts_col = col_of(Kind::Amounts);
  std::vector<std::uint32_t> origin(kinds.size());  // per column now, the old column it is
  std::iota(origin.begin(), origin.end(), 0u);
  const std::uint32_t edits = 1 + ch.pick(4);
  for (std::uint32_t e = 0; e < edits; ++e) {
    const std::uint32_t width = s.cols();
    // The ids and amounts stay: the formulas read them.
    std::vector<std::uint32_t> deletable;
    for (std::uint32_t c = 0; c < width; ++c)
      if (c != ids_col && c != amounts_col) deletable.push_back(c);
    if (ch.pick(2) == 0 && !deletable.empty()) {
      const std::uint32_t at = deletable[ch.pick(static_cast<std::uint32_t>(deletable.size()))];
      s.delete_columns(at, 1);
      origin.erase(origin.begin() + at);
      ids_col -= at < ids_col, amounts_col -= at < amounts_col;
      steps += "; deleted " + std::to_string(at);
    } else {
      const std::uint32_t at = ch.pick(width + 1);
      const Kind kind = kFreshKinds[ch.pick(5)];
      s.insert_columns(at, 1);
      origin.insert(origin.begin() + at, testing::kNoIndex);
      ids_col += at <= ids_col, amounts_col += at <= amounts_col;
      s.text(header, at, "New" + std::to_string(e));
      for (std::uint32_t r = 0; r < records; ++r) fill(s, ch, kind, header + 1 + r, at, r, true, 0, 0);
      steps += "; inserted " + std::to_string(static_cast<int>(kind)) + " at " + std::to_string(at);
    }
  }
  WholeColumnsPair out;
  for (const std::uint32_t o : origin) out.kept += o != testing::kNoIndex;
  out.added = s.cols() - out.kept;
  out.removed = static_cast<std::uint32_t>(kinds.size()) - out.kept;
  out.pair = s.finish(steps);
  return out;
}

const std::pair<const char*, DiffConfig> kPresets[] = {{"fastest", DiffConfig::fastest()},
                                                       {"balanced", DiffConfig::balanced()},
                                                       {"most_precise", DiffConfig::most_precise()}};

TEST(WholeColumns, InsertedAndDeletedAreExactlyThoseColumns) {
  for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
    StringPool pool;
    const WholeColumnsPair made = columns_in_and_out(seed, pool);
    const TablePair& pair = made.pair;
    const StructureCounts want{.columns_added = made.added, .columns_removed = made.removed};
    for (const auto& [preset, config] : kPresets) {
      testing::EngineFixture f(config);
      const auto result = engine::grid_diff::diff_grids(pool.intern("Sheet1"), pair.old_grid, pair.new_grid, f.config,
                                                        pool, f.sink, f.op_count, f.warnings, f.cache, f.controller);
      ASSERT_TRUE(result.has_value());
      const std::string at = "seed " + std::to_string(seed) + " (" + preset + "): " + pair.steps;
      EXPECT_EQ(testing::check_rebuild(pair.old_grid, pair.new_grid, f.sink.ops, &pool), "") << at;
      const StructureCounts got = testing::structure_of(f.sink.ops);
      EXPECT_TRUE(got == want && f.sink.ops.size() == want.total())
          << at << "\n  want: " << testing::structure_text(want) << "\n  report: " << testing::structure_text(got)
          << ", " << f.sink.ops.size() << " ops";
    }
  }
}

}  // namespace
}  // namespace quorvane
