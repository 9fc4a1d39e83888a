// Package diffs of the corpus's real files: each file against itself reports nothing but the
// warnings its DataMashup calls for, and against a copy changed in code exactly that change.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/src/package.hpp"

#include "core/tests/support/op_label.hpp"
#include "core/tests/support/package_rewrite.hpp"
#include "core/tests/support/paths.hpp"
#include "core/tests/support/strings.hpp"

namespace quorvane {
namespace {

using Texts = std::vector<std::string>;

// Only files whose extension exactly equals one of the given strings are kept. The list is sorted
// so results repeat across runs, and it is empty when there is no corpus directory, which makes
// the tests skip.
std::vector<std::filesystem::path> corpus_files(std::initializer_list<std::string_view> extensions) {
  std::vector<std::filesystem::path> files;
  const auto dir = testing::corpus_dir();
  if (!dir) return files;
  for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
    const std::string ext = entry.path().extension().string();
    if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The changed parts are zipped again in memory, and the bytes are copied out so the changed
// package can be opened from memory.
std::vector<std::byte> zipped(const std::vector<testing::ZipPart>& parts) {
  const std::string zip = testing::make_zip_mixed(parts);
  const auto span = testing::as_bytes(zip);
  return {span.begin(), span.end()};
}

// The permission-binding warnings are the only ones a file compared with itself may give.
bool only_binding_warnings(const Texts& warnings) {
  // all_of holds for an empty list, so a file with no warnings passes.
  return std::all_of(warnings.begin(), warnings.end(),
                     [](const std::string& w) { return w.starts_with("[GWEAVE_DM_009] Permission bindings"); });
}

struct Outcome {
  Texts ops;
  Texts warnings;
};

// Labels are resolved against the report's own string table, not a pool of the test.
Outcome pbix_outcome(const PbixPackage& a, const PbixPackage& b) {
  const DiffReport report = a.diff(b, DiffConfig::balanced());
  return {testing::op_labels(report.ops, report.strings), report.warnings};
}

TEST(PackageCorpus, PowerBiFiles) {
  const auto files = corpus_files({".pbix", ".pbit"});
  if (files.empty()) GTEST_SKIP() << "corpus absent";
  std::size_t renamed = 0;
  std::size_t measures = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    auto pkg = PbixPackage::open(path);
    if (!pkg) continue;  // files that cannot be compared fail to open, as their own tests show
    // Every file that opens must have a readable model schema.
    EXPECT_FALSE(pkg->data_model_schema_error.has_value());
    const Outcome self = pbix_outcome(*pkg, *pkg);
    EXPECT_EQ(self.ops, Texts{});
    EXPECT_TRUE(only_binding_warnings(self.warnings)) << ::testing::PrintToString(self.warnings);

    // Each change starts from a fresh copy of the parts, so every changed package differs from the
    // file in one change only.
    auto parts = testing::read_parts(path);
    ASSERT_TRUE(parts.has_value());
    auto with_rename = *parts;
    // Files without a query to rename are left out of this check.
    if (const auto query = testing::rename_a_query(with_rename)) {
      auto changed = PbixPackage::open(zipped(with_rename));
      ASSERT_TRUE(changed.has_value()) << changed.error().display();
      const Outcome out = pbix_outcome(*pkg, *changed);
      // A renamed query must be exactly one QueryRenamed op. The warnings must stay as they were
      // for the file against itself.
      EXPECT_EQ(out.ops, Texts{testing::cat({"QueryRenamed ", query->from, "->", query->to})});
      EXPECT_EQ(out.warnings, self.warnings);
      ++renamed;
    }
    auto with_measure = *parts;
    if (const auto measure = testing::change_a_measure(with_measure)) {
      auto changed = PbixPackage::open(zipped(with_measure));
      ASSERT_TRUE(changed.has_value()) << changed.error().display();
      const Outcome out = pbix_outcome(*pkg, *changed);
      // The change must give one op; only its kind and its trailing "/name" are checked.
      ASSERT_EQ(out.ops.size(), 1u) << ::testing::PrintToString(out.ops);
      EXPECT_TRUE(out.ops[0].starts_with("MeasureDefinitionChanged ") &&
                  out.ops[0].ends_with(testing::cat({"/", *measure})))
          << out.ops[0];
      EXPECT_EQ(out.warnings, self.warnings);
      ++measures;
    }
  }
  // The corpus holds Power BI files with queries and a template with a model beside its queries.
  EXPECT_GT(renamed, 0u);
  // Each kind of change must have run on at least one file, so a corpus that offers none of them
  // fails rather than passing vacuously.
  EXPECT_GT(measures, 0u);
}

// Both forms of the workbook diff, which must report the same.
Outcome workbook_outcome(const WorkbookPackage& a, const WorkbookPackage& b) {
  // The report of the batch diff is the reference; the streaming diff below must give the same
  // labels, warnings and op count.
  const DiffReport report = a.diff(b, DiffConfig::balanced());
  Outcome out{testing::op_labels(report.ops, report.strings), report.warnings};

  class LabelSink final : public DiffSink {
   public:
    Texts labels;
    // The string table arrives before any op; it is kept so that emit can label each op as it
    // comes.
    std::expected<void, DiffError> begin(std::span<const std::string> strings) override {
      table_.assign(strings.begin(), strings.end());
      return {};
    }
    std::expected<void, DiffError> emit(DiffOp op) override {
      labels.push_back(testing::op_label(op, table_));
      return {};
    }
    std::expected<void, DiffError> finish() override { return {}; }

   private:
    std::vector<std::string> table_;
  } sink;
  auto summary = a.diff_streaming(b, DiffConfig::balanced(), sink);
  EXPECT_TRUE(summary.has_value());
  // The comparison runs only when the streaming diff succeeded; a failure is already recorded
  // above.
  if (summary) {
    EXPECT_EQ(sink.labels, out.ops);
    EXPECT_EQ(summary->warnings, out.warnings);
    EXPECT_EQ(summary->op_count, out.ops.size());
  }
  return out;
}

// One edited cell is one CellEdited at its address. When the rows (or columns) around it repeat,
// the aligner has nothing to pair the edited row (column) with and, as its rules say, reports it
// removed and added at the same index instead; that is accepted, and nothing else is.
bool reports_one_edit(const Texts& ops, const testing::EditedCell& cell) {
  const auto one_of = [&](std::string_view kind, const std::string& suffix) {
    return ops.size() == 1 && ops[0].starts_with(kind) && ops[0].ends_with(suffix);
  };
  // The suffix is "/row N" or "/col N", and the op that starts with added must come first. For a
  // cell in row 5 whose rows repeat, that is RowAdded ending "/row 5", then RowRemoved ending
  // "/row 5".
  const auto added_and_removed = [&](std::string_view added, std::string_view removed, std::uint32_t index) {
    const std::string suffix = testing::cat({added == "RowAdded " ? "/row " : "/col ", std::to_string(index)});
    return ops.size() == 2 && ops[0].starts_with(added) && ops[0].ends_with(suffix) && ops[1].starts_with(removed) &&
           ops[1].ends_with(suffix);
  };
  return one_of("CellEdited ", testing::cat({"!", cell.address})) ||
         added_and_removed("RowAdded ", "RowRemoved ", cell.row) ||
         added_and_removed("ColumnAdded ", "ColumnRemoved ", cell.col);
}

TEST(PackageCorpus, Workbooks) {
  const auto files = corpus_files({".xlsx", ".xlsm", ".xltx", ".xltm"});
  if (files.empty()) GTEST_SKIP() << "corpus absent";
  std::size_t renamed = 0;
  std::size_t edited = 0;
  std::size_t charts_removed = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    auto pkg = WorkbookPackage::open(path);
    if (!pkg) continue;  // refused inputs (encrypted, .xlsb inside, broken) have tests of their own
    const Outcome self = workbook_outcome(*pkg, *pkg);
    EXPECT_EQ(self.ops, Texts{});
    EXPECT_TRUE(only_binding_warnings(self.warnings)) << ::testing::PrintToString(self.warnings);

    auto parts = testing::read_parts(path);
    ASSERT_TRUE(parts.has_value());
    // EXPECT rather than ASSERT is used because it can run inside this lambda. A package that
    // fails to open is returned empty, and the checks that follow are skipped.
    const auto open_changed = [](const std::vector<testing::ZipPart>& changed_parts) {
      auto changed = WorkbookPackage::open(zipped(changed_parts));
      EXPECT_TRUE(changed.has_value()) << changed.error().display();
      return changed;
    };

    auto with_rename = *parts;
    if (const auto query = testing::rename_a_query(with_rename)) {
      if (auto changed = open_changed(with_rename)) {
        const Outcome out = workbook_outcome(*pkg, *changed);
        EXPECT_EQ(out.ops, Texts{testing::cat({"QueryRenamed ", query->from, "->", query->to})});
        EXPECT_EQ(out.warnings, self.warnings);
        ++renamed;
      }
    }
    auto with_edit = *parts;
    if (const auto cell = testing::edit_a_cell(with_edit)) {
      if (auto changed = open_changed(with_edit)) {
        const Outcome out = workbook_outcome(*pkg, *changed);
        EXPECT_TRUE(reports_one_edit(out.ops, *cell))
            << cell->part << " " << cell->address << ::testing::PrintToString(out.ops);
        EXPECT_EQ(out.warnings, self.warnings);
        ++edited;
      }
    }
    auto without_chart = *parts;
    if (const auto chart = testing::remove_a_chart(without_chart)) {
      if (auto changed = open_changed(without_chart)) {
        // The expected op count is the difference in parsed chart counts rather than one, since
        // the removal is measured on the two workbooks themselves.
        const std::size_t gone = pkg->workbook.charts.size() - changed->workbook.charts.size();
        const Outcome out = workbook_outcome(*pkg, *changed);
        EXPECT_EQ(out.ops.size(), gone) << *chart << ::testing::PrintToString(out.ops);
        // Every op must be a ChartRemoved; nothing else may change.
        for (const std::string& op : out.ops) EXPECT_TRUE(op.starts_with("ChartRemoved ")) << op;
        EXPECT_EQ(out.warnings, self.warnings);
        charts_removed += gone;
      }
    }
  }
  // Each kind of change must have been exercised on at least one workbook.
  EXPECT_GT(renamed, 0u);
  EXPECT_GT(edited, 0u);
  EXPECT_GT(charts_removed, 0u);
}

}  // namespace
}  // namespace quorvane
