// Every workbook of the shared corpus opens, or fails with one coded error; none crashes. Shared
// cases that once failed to open read as their XML means.
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/src/container.hpp"
#include "core/src/excel_open_xml.hpp"

#include "core/tests/support/paths.hpp"

namespace quorvane {
namespace {

// What reading one workbook produced. Each count stays zero once a stage fails, because open_all
// returns as soon as it sets error.
struct Outcome {
  std::string error;  // empty when everything opened
  std::size_t sheets = 0;
  std::size_t charts = 0;
  std::size_t chart_sheets = 0;
  std::size_t vba_modules = 0;
  bool mashup = false;
};

// Runs the readers in a fixed order: zip container, content-types check, workbook, data mashup,
// then VBA. It stops at the first failure and keeps that error's display text. The workbook and
// VBA readers share one StringPool.
Outcome open_all(const std::filesystem::path& path) {
  Outcome out;
  auto container = ZipContainer::open_file_with_limits(path, ContainerLimits{});
  if (!container) {
    out.error = container.error().display();
    return out;
  }
  // A valid zip without "[Content_Types].xml" is reported as NotOpcPackage here, before the
  // workbook reader sees it.
  if (!container->contains("[Content_Types].xml")) {
    out.error = ContainerError(ContainerError::NotOpcPackage{}).display();
    return out;
  }
  StringPool pool;
  auto wb = excel_open_xml::open_workbook_from_container(*container, pool);
  if (!wb) {
    out.error = wb.error().display();
    return out;
  }
  out.sheets = wb->sheets.size();
  out.charts = wb->charts.size();
  // The comparison converts to 0 or 1, so this sums the sheets whose kind is Chart.
  for (const Sheet& s : wb->sheets) out.chart_sheets += s.kind == SheetKind::Chart;
  auto mashup = excel_open_xml::open_data_mashup_from_container(*container);
  if (!mashup) {
    out.error = mashup.error().display();
    return out;
  }
  // The reader succeeds with an empty optional when the package has no mashup, so a missing mashup
  // reads as false, not as an error.
  out.mashup = mashup->has_value();
  auto vba = excel_open_xml::open_vba_modules_from_container(*container, pool);
  if (!vba) {
    out.error = vba.error().display();
    return out;
  }
  // A successful read with no VBA project counts as zero modules.
  out.vba_modules = *vba ? (*vba)->size() : 0;
  return out;
}

// Skips when no corpus directory is configured. Every file with a spreadsheet extension is opened,
// and any failure must carry a coded error. Outcomes are kept by file name for the per-file checks
// below.
TEST(CorpusOpen, EveryWorkbookOpensOrFailsWithItsCode) {
  auto dir = testing::corpus_dir();
  if (!dir) GTEST_SKIP() << "no shared corpus";
  std::map<std::string, Outcome> outcomes;
  for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
    std::string ext = entry.path().extension().string();
    // Other files are ignored. The comparison is case-sensitive, so ".XLSX" is skipped.
    if (ext != ".xlsx" && ext != ".xlsm" && ext != ".xltx" && ext != ".xltm" && ext != ".xlsb") continue;
    Outcome o = open_all(entry.path());
    if (!o.error.empty()) {
      // rfind with position 0 only tests whether the text starts with the prefix.
      EXPECT_EQ(o.error.rfind("[GWEAVE_", 0), 0u) << entry.path().filename() << ": " << o.error;
    }
    outcomes.emplace(entry.path().filename().string(), std::move(o));
  }
  // Without this, an empty directory would pass every check below.
  ASSERT_FALSE(outcomes.empty());
  for (const auto& [name, o] : outcomes) {
    // Binary workbooks are expected to fail, with a message naming XLSB.
    if (name.ends_with(".xlsb")) {
      EXPECT_NE(o.error.find("XLSB detected"), std::string::npos) << name << ": " << o.error;
    }
  }
  // Known files whose contents tell the readers work on real packages.
  auto expect = [&](const char* name, auto&& check) {
    // A named file that is absent from the corpus is skipped, so its check passes silently.
    if (auto it = outcomes.find(name); it != outcomes.end()) check(it->second);
  };
  expect("test-data_spreadsheet_protected_passtika.xlsx",
         [](const Outcome& o) { EXPECT_EQ(o.error, ContainerError(ContainerError::NotZipContainer{}).display()); });
  expect("test-data_spreadsheet_chart_sheet.xlsx", [](const Outcome& o) {
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.chart_sheets, 1u);
  });
  expect("test-data_spreadsheet_WithThreeCharts.xlsx", [](const Outcome& o) {
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.charts, 3u);
  });
  expect("tests_vba.xlsm", [](const Outcome& o) {
    EXPECT_EQ(o.error, "");
    EXPECT_GT(o.vba_modules, 0u);
  });
  expect("test_fixtures_simple.xlsx", [](const Outcome& o) {
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(o.mashup);
  });
}

// A defined name and a chart formula spelling a character with leading zeros (&#x0000038;, &#x00000041;).
TEST(CorpusOpen, ZeroPaddedCharacterReferencesReadAsMeant) {
  const auto dir = testing::source_dir().parent_path() / "shared" / "cases" / "crashes";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no shared cases";
  StringPool pool;
  // Reports the failure and returns nullopt so the ASSERT_TRUE that follows stops the test. The
  // pool is shared so the returned workbook's string ids resolve afterwards.
  const auto opened = [&](const char* name) -> std::optional<Workbook> {
    auto container = ZipContainer::open_file_with_limits(dir / name, ContainerLimits{});
    if (!container) {
      ADD_FAILURE() << name << ": " << container.error().display();
      return std::nullopt;
    }
    auto wb = excel_open_xml::open_workbook_from_container(*container, pool);
    if (!wb) {
      ADD_FAILURE() << name << ": " << wb.error().display();
      return std::nullopt;
    }
    return std::move(*wb);
  };
  const auto names = opened("names_longhex.xlsx");
  ASSERT_TRUE(names);
  ASSERT_EQ(names->named_ranges.size(), 1u);
  // refers_to is an id into the pool, so it is resolved to text before comparing.
  EXPECT_EQ(pool.resolve(names->named_ranges[0].refers_to), "Data!$A$1:$A$8");
  const auto chart = opened("chart_long.xlsx");
  ASSERT_TRUE(chart);
  ASSERT_EQ(chart->charts.size(), 1u);
  EXPECT_EQ(chart->charts[0].formulas, (std::vector<std::string>{"A", "'My Data'!$A$2:$A$7", "'My Data'!$B$2:$B$7"}));
}

}  // namespace
}  // namespace quorvane
