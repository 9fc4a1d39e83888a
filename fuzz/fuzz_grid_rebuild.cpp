// Every report is exact: a few input bytes drive the test generator of changed sheet pairs (a
// base sheet, then rows, columns, cells and rectangles inserted, deleted, moved and edited), the
// pair is diffed under the three presets, and applying the report's operations to OLD must give
// NEW cell for cell with no operation repeated. Small inputs so make structured sheets of tens to
// thousands of rows, which raw cell bytes never reach.
//
// The first byte modulo 4 picks the pair:
//   0  a random pair of 3-40 rows;
//   1  60 rows of few values whose 10-row blocks are shuffled;
//   2  a long pair of 200-2,000 rows: the next four bytes seed the values of its cells, the rest
//      pick its size, kind of values, layout and steps (only the moves of sheets up to a few
//      hundred rows are searched; longer ones go to the aligner alone);
//   3  a random pair of 3-40 rows whose sheets both lie beyond the column limit of alignment,
//      widened by a cell there: byte 1 picks what such a sheet gives (modulo 3: a comparison by
//      position, the same with a warning, or an error), byte 2 the one preset it is diffed under
//      (the rebuild check of a sheet that wide is slow), the rest drive the pair.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "core/src/engine/workbook_diff.hpp"

#include "core/tests/support/grid_changes.hpp"
#include "core/tests/support/rebuild.hpp"

using namespace quorvane;

namespace {

// The grid widened to one column past the alignment limit by a cell there, the same on both sides
// (empty columns alone make no line); sparse, as a sheet that wide holds few cells.
Grid widened(const Grid& g, std::uint32_t limit, const Cell& far) {
  Grid out(std::max<std::uint32_t>(g.nrows, 1), limit + 1);
  g.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) { out.insert_cell(r, c, cell); });
  out.insert_cell(0, limit, far);
  return out;
}

[[noreturn]] void fail(const std::string& why, const testing::ChangedPair& pair, const StringPool& pool) {
  std::fprintf(stderr, "%s\nsteps: %s\nOLD:\n%sNEW:\n%s", why.c_str(), pair.steps.c_str(),
               testing::grid_text(pair.old_grid, pool).c_str(), testing::grid_text(pair.new_grid, pool).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  StringPool pool;
  testing::ByteChoices choices(std::span(data + 1, size - 1));
  const std::uint32_t mode = data[0] % 4;
  const bool wide = mode == 3;
  LimitBehavior beyond = LimitBehavior::FallbackToPositional;
  std::vector<DiffConfig> configs = {DiffConfig::fastest(), DiffConfig::balanced(), DiffConfig::most_precise()};
  testing::ChangedPair pair;
  if (mode == 0) {
    pair = testing::random_changed_pair(choices, pool);
  } else if (mode == 1) {
    pair = testing::shuffled_blocks_pair(choices, pool);
  } else if (mode == 2) {
    const std::uint64_t seed = std::uint64_t{choices.pick(65536)} << 16 | choices.pick(65536);
    testing::SeededChoices fill(seed);
    pair = testing::long_changed_pair(choices, fill, pool);
  } else {
    beyond = static_cast<LimitBehavior>(choices.pick(3));
    configs = {configs[choices.pick(3)]};
    pair = testing::random_changed_pair(choices, pool);
    const std::uint32_t limit = configs[0].max_align_cols;
    const Cell far(std::nullopt, CellValue::text(pool.intern("far")));
    pair.old_grid = widened(pair.old_grid, limit, far);
    pair.new_grid = widened(pair.new_grid, limit, far);
  }
  Workbook old_book, new_book;
  const StringId name = pool.intern("Sheet1");
  old_book.sheets.push_back(Sheet{pair.old_grid, 1, name, SheetKind::Worksheet});
  new_book.sheets.push_back(Sheet{pair.new_grid, 1, name, SheetKind::Worksheet});
  for (DiffConfig& config : configs) {
    config.on_limit_exceeded = beyond;
    const DiffReport report = engine::workbook_diff::diff_workbooks(old_book, new_book, pool, config);
    // Beyond the limits a warning (or the error, with no operation) says so.
    const bool warned = wide && beyond != LimitBehavior::FallbackToPositional;
    if (warned) {
      if (report.warnings.size() != 1 || report.warnings[0].find("limits") == std::string::npos)
        fail(report.warnings.empty() ? "no warning beyond the alignment limits" : report.warnings[0], pair, pool);
      if (beyond == LimitBehavior::ReturnError) {
        if (!report.ops.empty()) fail("operations besides the limits error", pair, pool);
        continue;
      }
    } else if (!report.warnings.empty()) {
      fail(report.warnings[0], pair, pool);
    }
    if (const std::string why = testing::check_rebuild(pair.old_grid, pair.new_grid, report.ops, &pool); !why.empty())
      fail(why, pair, pool);
  }
  return 0;
}
