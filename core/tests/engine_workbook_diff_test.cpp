#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <tbb/global_control.h>

#include "core/src/engine/workbook_diff.hpp"

#include "core/tests/support/engine_fixture.hpp"

namespace quorvane {
namespace {

namespace wd = engine::workbook_diff;
using testing::letter_rows;
using testing::num;
using testing::op_text;
using testing::ProgressLog;
using Ops = std::vector<std::string>;
using Texts = std::vector<std::string>;

// Workbooks whose texts live in one pool, as both sides of a comparison do.
struct Books {
  StringPool pool;
  Workbook old_book, new_book;

  void add(Workbook& book, std::string_view name, std::optional<std::uint32_t> id, Grid grid = letter_rows("AB"),
           SheetKind kind = SheetKind::Worksheet) {
    book.sheets.push_back(Sheet{std::move(grid), id, pool.intern(name), kind});
  }
  void old_sheet(std::string_view name, std::optional<std::uint32_t> id = std::nullopt, Grid grid = letter_rows("AB"),
                 SheetKind kind = SheetKind::Worksheet) {
    add(old_book, name, id, std::move(grid), kind);
  }
  void new_sheet(std::string_view name, std::optional<std::uint32_t> id = std::nullopt, Grid grid = letter_rows("AB"),
                 SheetKind kind = SheetKind::Worksheet) {
    add(new_book, name, id, std::move(grid), kind);
  }

  // "+ name", "- name", "name1 > name2" for sheet operations, "name: op" for grid operations.
  Ops described(const std::vector<DiffOp>& ops) const {
    Ops out;
    const auto name = [&](StringId id) { return std::string(pool.resolve(id)); };
    for (const DiffOp& op : ops) {
      out.push_back(std::visit(
          [&](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, DiffOp::SheetAdded>) return "+ " + name(x.sheet);
            if constexpr (std::is_same_v<T, DiffOp::SheetRemoved>) return "- " + name(x.sheet);
            if constexpr (std::is_same_v<T, DiffOp::SheetRenamed>)
              return name(x.from) + " > " + name(x.to) + " (" + name(x.sheet) + ")";
            if constexpr (requires { x.sheet; }) return name(x.sheet) + ": " + op_text(op);
            return op_text(op);
          },
          op.payload));
    }
    return out;
  }
};

Grid edited(Grid g) {
  g.storage.insert(1, 0, num(-1));
  return g;
}

// Sheets pair by name whatever their ids (programs renumber ids on save); among the sheets left,
// contents that agree tell renames, and ids only between sheets without cells.
TEST(WorkbookDiff, PairsSheetsByNameThenContentThenId) {
  struct Case {
    const char* name;
    std::function<void(Books&)> build;
    Ops ops;
    Texts warnings;
  };
  const Case cases[] = {
      {"no sheets", [](Books&) {}, {}, {}},
      {"same id, new name: renamed, grid operations under the new name",
       [](Books& b) {
         b.old_sheet("Sales", 1);
         b.new_sheet("Revenue", 1, edited(letter_rows("AB")));
       },
       {"Sales > Revenue (Revenue)", "Revenue: Edit 1,0 6600->-1 unchanged"},
       {}},
      {"same id, name differing in case only: renamed, the new name",
       [](Books& b) {
         b.old_sheet("Data", 1);
         b.new_sheet("DATA", 1, edited(letter_rows("AB")));
       },
       {"Data > DATA (DATA)", "DATA: Edit 1,0 6600->-1 unchanged"},
       {}},
      {"no ids: paired by name whatever its case, renamed when the case changed",
       [](Books& b) {
         b.old_sheet("Data");
         b.new_sheet("DATA", std::nullopt, edited(letter_rows("AB")));
       },
       {"Data > DATA (DATA)", "DATA: Edit 1,0 6600->-1 unchanged"},
       {}},
      {"a case-only rename alone is a difference",
       [](Books& b) {
         b.old_sheet("Sales", 1, letter_rows("AB"));
         b.new_sheet("SALES", 1, letter_rows("AB"));
       },
       {"Sales > SALES (SALES)"},
       {}},
      {"deleted and made again under another id: compared with its old self",
       [](Books& b) {
         b.old_sheet("Data", 1);
         b.new_sheet("Data", 5, edited(letter_rows("AB")));
       },
       {"Data: Edit 1,0 6600->-1 unchanged"},
       {}},
      {"the same with the ids the other way round",
       [](Books& b) {
         b.old_sheet("Data", 5);
         b.new_sheet("Data", 1, edited(letter_rows("AB")));
       },
       {"Data: Edit 1,0 6600->-1 unchanged"},
       {}},
      {"ids renumbered in another order: every sheet with its namesake, no rename",
       [](Books& b) {
         b.old_sheet("Math", 1);
         b.old_sheet("Database", 2);
         b.old_sheet("Notes", 3);
         b.new_sheet("Notes", 1);
         b.new_sheet("Math", 2);
         b.new_sheet("Database", 3, edited(letter_rows("AB")));
       },
       {"Database: Edit 1,0 6600->-1 unchanged"},
       {}},
      {"two sheets swapping their ids: no rename",
       [](Books& b) {
         b.old_sheet("Math", 1, letter_rows("XY"));
         b.old_sheet("Database", 2);
         b.new_sheet("Math", 2, edited(letter_rows("XY")));
         b.new_sheet("Database", 1);
       },
       {"Math: Edit 1,0 8900->-1 unchanged"},
       {}},
      {"a rename told by its id while a namesake's id changed",
       [](Books& b) {
         b.old_sheet("Sales", 3);
         b.old_sheet("Costs", 2);
         b.new_sheet("Costs", 1);
         b.new_sheet("Revenue", 3, edited(letter_rows("AB")));
       },
       {"Sales > Revenue (Revenue)", "Revenue: Edit 1,0 6600->-1 unchanged"},
       {}},
      {"a rename under a renumbered id is told by its content",
       [](Books& b) {
         b.old_sheet("Sales", 1);
         b.new_sheet("Revenue", 2);
       },
       {"Sales > Revenue (Revenue)"},
       {}},
      {"unrelated contents under one id: removal and addition",
       [](Books& b) {
         b.old_sheet("Sales", 1);
         b.new_sheet("Revenue", 1, letter_rows("XY"));
       },
       {"+ Revenue", "- Sales"},
       {}},
      {"contents outweigh ids: two renamed sheets whose ids went to each other",
       [](Books& b) {
         b.old_sheet("A", 1, letter_rows("AB"));
         b.old_sheet("B", 2, letter_rows("XY"));
         b.new_sheet("C", 1, edited(letter_rows("XY")));
         b.new_sheet("D", 2, letter_rows("AB"));
       },
       {"B > C (C)", "C: Edit 1,0 8900->-1 unchanged", "A > D (D)"},
       {}},
      {"the sheet that agrees best is taken first",
       [](Books& b) {
         b.old_sheet("A", 1, letter_rows("ABXY"));
         b.old_sheet("B", 2, letter_rows("ABCD"));
         b.new_sheet("C", 3, letter_rows("ABCD"));
       },
       {"- A", "B > C (C)"},
       {}},
      {"contents agreeing equally: a shared id decides",
       [](Books& b) {
         b.old_sheet("A", 1);
         b.old_sheet("B", 2);
         b.new_sheet("C", 2);
       },
       {"- A", "B > C (C)"},
       {}},
      {"... and without ids, workbook order",
       [](Books& b) {
         b.old_sheet("A");
         b.old_sheet("B");
         b.new_sheet("D");
         b.new_sheet("C");
       },
       {"B > C (C)", "A > D (D)"},
       {}},
      {"sheets without cells: the id tells the rename",
       [](Books& b) {
         b.old_sheet("Sheet1", 1, Grid());
         b.new_sheet("Notes", 1, Grid());
       },
       {"Sheet1 > Notes (Notes)"},
       {}},
      {"an empty sheet and a filled one under one id: removal and addition",
       [](Books& b) {
         b.old_sheet("Sheet1", 1, Grid());
         b.new_sheet("Data", 1);
       },
       {"+ Data", "- Sheet1"},
       {}},
      {"renamed while a new sheet takes the old name: the name wins, the renamed sheet is new",
       [](Books& b) {
         b.old_sheet("Sales", 1);
         b.new_sheet("Revenue", 1);
         b.new_sheet("Sales", 9, edited(letter_rows("AB")));
       },
       {"+ Revenue", "Sales: Edit 1,0 6600->-1 unchanged"},
       {}},
      {"pairs in lower-cased byte order, a prefix first",
       [](Books& b) {
         b.new_sheet("beta");
         b.new_sheet("Alpha");
         b.new_sheet("alpha2");
       },
       {"+ Alpha", "+ alpha2", "+ beta"},
       {}},
      {"names equal under full Unicode lower-casing, final sigma included",
       [](Books& b) {
         b.old_sheet("ÄRGER");
         b.old_sheet("ΣΟΦΙΑΣ");
         b.new_sheet("ärger");
         b.new_sheet("σοφιας");
       },
       {"ÄRGER > ärger (ärger)", "ΣΟΦΙΑΣ > σοφιας (σοφιας)"},
       {}},
      {"a worksheet and a chart sheet of one name are two sheets",
       [](Books& b) {
         b.old_sheet("Data");
         b.new_sheet("Data", std::nullopt, letter_rows("AB"), SheetKind::Chart);
       },
       {"- Data", "+ Data"},
       {}},
      {"a sheet id carried twice: warned, and those sheets pair by name",
       [](Books& b) {
         b.old_sheet("A", 7);
         b.old_sheet("B", 7);
         b.old_sheet("C", 9);
         b.old_sheet("D", 9);
         b.new_sheet("A", 1);
         b.new_sheet("B", 2, edited(letter_rows("AB")));
         b.new_sheet("C", 3);
         b.new_sheet("D", 4);
       },
       {"B: Edit 1,0 6600->-1 unchanged"},
       {"duplicate workbook sheetId in old workbook: id=7, falling back to name-based matching for those sheets.",
        "duplicate workbook sheetId in old workbook: id=9, falling back to name-based matching for those sheets."}},
      {"the same in the new workbook",
       [](Books& b) {
         b.old_sheet("A", 1);
         b.old_sheet("B", 2);
         b.new_sheet("A", 4);
         b.new_sheet("B", 4, edited(letter_rows("AB")));
       },
       {"B: Edit 1,0 6600->-1 unchanged"},
       {"duplicate workbook sheetId in new workbook: id=4, falling back to name-based matching for those sheets."}},
      {"an id carried twice tells no rename, even against a unique id",
       [](Books& b) {
         b.old_sheet("A", 7, Grid());
         b.old_sheet("B", 7, Grid());
         b.new_sheet("C", 7, Grid());
       },
       {"- A", "- B", "+ C"},
       {"duplicate workbook sheetId in old workbook: id=7, falling back to name-based matching for those sheets."}},
      {"two sheets of one identity: the later one takes part",
       [](Books& b) {
         b.old_sheet("Data", std::nullopt, letter_rows("XY"));
         b.old_sheet("DATA");
         b.new_sheet("data");
       },
       {"DATA > data (data)"},
       {"duplicate sheet identity in old workbook: 'data' (Worksheet); later definition 'DATA' overwrites earlier one "
        "'Data'. The file may be corrupt."}},
      {"the same with ids: the later one pairs by name, the earlier one drops out",
       [](Books& b) {
         b.old_sheet("Data", 1, letter_rows("XY"));
         b.old_sheet("DATA", 2);
         b.new_sheet("data", 1);
       },
       {"DATA > data (data)"},
       {"duplicate sheet identity in old workbook: 'data' (Worksheet); later definition 'DATA' overwrites earlier one "
        "'Data'. The file may be corrupt."}},
      {"... unless its id pairs it with a sheet left over: a rename",
       [](Books& b) {
         b.old_sheet("Data", 1);
         b.old_sheet("DATA", 2);
         b.new_sheet("data", 2);
         b.new_sheet("Other", 1, edited(letter_rows("AB")));
       },
       {"DATA > data (data)", "Data > Other (Other)", "Other: Edit 1,0 6600->-1 unchanged"},
       {"duplicate sheet identity in old workbook: 'data' (Worksheet); later definition 'DATA' overwrites earlier one "
        "'Data'. The file may be corrupt."}},
  };
  for (const Case& c : cases) {
    Books b;
    c.build(b);
    const DiffReport report = wd::diff_workbooks(b.old_book, b.new_book, b.pool, DiffConfig::balanced());
    EXPECT_EQ(b.described(report.ops), c.ops) << c.name;
    EXPECT_EQ(report.warnings, c.warnings) << c.name;
    EXPECT_EQ(report.complete, c.warnings.empty()) << c.name;
    EXPECT_EQ(report.version, "1");
    EXPECT_EQ(report.strings, Texts(b.pool.strings().begin(), b.pool.strings().end()));
  }
}

TEST(WorkbookDiff, LimitsStopTheLoop) {
  Books b;
  b.new_sheet("a");  // added, handled first
  b.old_sheet("b");  // changed
  b.new_sheet("b", std::nullopt, edited(letter_rows("AB")));
  b.old_sheet("c", std::nullopt, letter_rows("XY"));  // removed, never reached
  DiffConfig no_ops = DiffConfig::balanced();
  no_ops.max_ops = 0;
  const DiffReport limited = wd::diff_workbooks(b.old_book, b.new_book, b.pool, no_ops);
  EXPECT_EQ(b.described(limited.ops), (Ops{"+ a"}));
  EXPECT_EQ(limited.warnings, (Texts{"op limit reached (0 ops); diff stopped early; results may be incomplete"}));
  EXPECT_FALSE(limited.complete);

  DiffConfig no_time = DiffConfig::balanced();
  no_time.timeout_secs = 0;
  const DiffReport timed_out = wd::diff_workbooks(b.old_book, b.new_book, b.pool, no_time);
  EXPECT_TRUE(timed_out.ops.empty());
  EXPECT_EQ(timed_out.warnings, (Texts{"timeout after 0 seconds; diff aborted early; results may be incomplete"}));
}

TEST(WorkbookDiff, ErrorsAndTheStreamingRoad) {
  Books b;
  b.new_sheet("a");
  b.old_sheet("b");
  b.new_sheet("b", std::nullopt, edited(letter_rows("AB")));
  // Beyond the alignment limits under ReturnError: the collecting road keeps only the error's text.
  DiffConfig strict = DiffConfig::balanced();
  strict.max_align_rows = 1;
  strict.on_limit_exceeded = LimitBehavior::ReturnError;
  const auto failed = wd::try_diff_workbooks(b.old_book, b.new_book, b.pool, strict);
  ASSERT_FALSE(failed.has_value());
  ASSERT_NE(failed.error().get_if<DiffError::LimitsExceeded>(), nullptr);
  const DiffReport report = wd::diff_workbooks(b.old_book, b.new_book, b.pool, strict);
  EXPECT_TRUE(report.ops.empty());
  EXPECT_EQ(report.warnings, (Texts{failed.error().display()}));
  EXPECT_FALSE(report.complete);

  // Into a sink: begin first, every delivered operation counted, no finish.
  struct Recorder final : DiffSink {
    Texts calls;
    bool fail_begin = false;
    std::expected<void, DiffError> begin(std::span<const std::string> strings) override {
      calls.push_back("begin " + std::to_string(strings.size()));
      if (fail_begin) return std::unexpected(DiffError(DiffError::SinkError{"closed"}));
      return {};
    }
    std::expected<void, DiffError> emit(DiffOp op) override {
      calls.push_back(std::string(op.kind_name()));
      return {};
    }
    std::expected<void, DiffError> finish() override {
      calls.push_back("finish");
      return {};
    }
  } sink;
  ProgressLog log;
  const auto summary = wd::diff_workbooks_to_sink(b.old_book, b.new_book, b.pool, DiffConfig::balanced(), sink, &log);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(sink.calls, (Texts{"begin " + std::to_string(b.pool.size()), "SheetAdded", "CellEdited"}));
  EXPECT_EQ(summary->op_count, 2u);
  EXPECT_TRUE(summary->complete);
  ASSERT_GE(log.reports.size(), 2u);
  EXPECT_EQ(log.reports[0], (std::pair<std::string, float>{"parse", 0.0f}));
  EXPECT_EQ(log.reports[1], (std::pair<std::string, float>{"parse", 1.0f}));
  sink.calls.clear();
  sink.fail_begin = true;
  EXPECT_FALSE(wd::diff_workbooks_to_sink(b.old_book, b.new_book, b.pool, DiffConfig::balanced(), sink).has_value());
  EXPECT_EQ(sink.calls.size(), 1u);
}

// Several sheets large enough for the pool to split their views, each with another kind of
// change, diffed under every preset.
TEST(WorkbookDiff, SameOperationsOnOneAndEightThreads) {
  Books b;
  std::mt19937 rng(5);
  const auto sheet = [&](std::uint32_t rows, std::uint32_t cols, std::uint32_t seed) {
    Grid g(rows, cols);
    for (std::uint32_t r = 0; r < rows; ++r)
      for (std::uint32_t c = 0; c < cols; ++c) g.storage.insert(r, c, num(seed * 1e7 + r * 16.0 + c));
    return g;
  };
  const auto reorder = [](const Grid& g, const std::vector<std::uint32_t>& order) {
    Grid out(static_cast<std::uint32_t>(order.size()), g.ncols);
    for (std::uint32_t r = 0; r < order.size(); ++r)
      for (std::uint32_t c = 0; c < g.ncols; ++c)
        if (const Cell* cell = g.get(order[r], c)) out.storage.insert(r, c, *cell);
    return out;
  };
  const Grid big = sheet(25000, 10, 1);
  std::vector<std::uint32_t> order(25000);
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::rotate(order.begin() + 1000, order.begin() + 1200, order.begin() + 9000);  // a moved block
  order.erase(order.begin() + 15000, order.begin() + 15050);                      // deleted rows
  Grid big_new = reorder(big, order);
  for (int k = 0; k < 300; ++k) big_new.storage.insert(rng() % big_new.nrows, rng() % 10, num(-k));
  b.old_sheet("Big", 1, big);
  b.new_sheet("Big", 1, big_new);
  const Grid small = sheet(60, 6, 2);
  std::vector<std::uint32_t> small_order(60);
  for (std::uint32_t i = 0; i < 60; ++i) small_order[i] = i;
  std::rotate(small_order.begin() + 5, small_order.begin() + 10, small_order.begin() + 40);
  b.old_sheet("Small", 2, small);
  b.new_sheet("Moved", 2, reorder(small, small_order));
  b.old_sheet("Gone", 3);

  for (const DiffConfig& config : {DiffConfig::fastest(), DiffConfig::balanced(), DiffConfig::most_precise()}) {
    const auto run = [&](int threads) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      return wd::diff_workbooks(b.old_book, b.new_book, b.pool, config);
    };
    const DiffReport one = run(1), eight = run(8), again = run(8);
    EXPECT_GT(one.ops.size(), 300u);
    EXPECT_EQ(one.ops, eight.ops);
    EXPECT_EQ(eight.ops, again.ops);
    EXPECT_EQ(one.warnings, eight.warnings);
  }
}

}  // namespace
}  // namespace quorvane
