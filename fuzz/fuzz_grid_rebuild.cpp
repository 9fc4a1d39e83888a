// Every report is exact: a few input bytes drive the test generator of changed sheet pairs (a
// base sheet, then rows, columns, cells and rectangles inserted, deleted, moved and edited), the
// pair is diffed under the three presets, and applying the report's operations to OLD must give
// NEW cell for cell with no operation repeated. The first input byte picks the generator: even
// for a random pair, odd for 60 rows of few values whose 10-row blocks are shuffled. Small inputs
// so make structured sheets of tens of rows, which raw cell bytes never reach.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "core/src/engine/workbook_diff.hpp"

#include "core/tests/support/grid_changes.hpp"
#include "core/tests/support/rebuild.hpp"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  StringPool pool;
  testing::ByteChoices choices(std::span(data + 1, size - 1));
  const testing::ChangedPair pair =
      data[0] % 2 == 0 ? testing::random_changed_pair(choices, pool) : testing::shuffled_blocks_pair(choices, pool);
  Workbook old_book, new_book;
  const StringId name = pool.intern("Sheet1");
  old_book.sheets.push_back(Sheet{pair.old_grid, 1, name, SheetKind::Worksheet});
  new_book.sheets.push_back(Sheet{pair.new_grid, 1, name, SheetKind::Worksheet});
  for (const DiffConfig& config : {DiffConfig::fastest(), DiffConfig::balanced(), DiffConfig::most_precise()}) {
    const DiffReport report = engine::workbook_diff::diff_workbooks(old_book, new_book, pool, config);
    const std::string why = testing::check_rebuild(pair.old_grid, pair.new_grid, report.ops);
    if (!why.empty() || !report.warnings.empty()) {
      std::fprintf(stderr, "%s\nsteps: %s\nOLD:\n%sNEW:\n%s", why.empty() ? report.warnings[0].c_str() : why.c_str(),
                   pair.steps.c_str(), testing::grid_text(pair.old_grid, pool).c_str(),
                   testing::grid_text(pair.new_grid, pool).c_str());
      std::abort();
    }
  }
  return 0;
}
