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

namespace quorvane {
namespace {

using Texts = std::vector<std::string>;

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

std::vector<std::byte> zipped(const std::vector<testing::ZipPart>& parts) {
  const std::string zip = testing::make_zip_mixed(parts);
  const auto span = testing::as_bytes(zip);
  return {span.begin(), span.end()};
}

// The permission-binding warnings are the only ones a file compared with itself may give.
bool only_binding_warnings(const Texts& warnings) {
  return std::all_of(warnings.begin(), warnings.end(),
                     [](const std::string& w) { return w.starts_with("[GWEAVE_DM_009] Permission bindings"); });
}

struct Outcome {
  Texts ops;
  Texts warnings;
};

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
    EXPECT_FALSE(pkg->data_model_schema_error.has_value());
    const Outcome self = pbix_outcome(*pkg, *pkg);
    EXPECT_EQ(self.ops, Texts{});
    EXPECT_TRUE(only_binding_warnings(self.warnings)) << ::testing::PrintToString(self.warnings);

    auto parts = testing::read_parts(path);
    ASSERT_TRUE(parts.has_value());
    auto with_rename = *parts;
    if (const auto query = testing::rename_a_query(with_rename)) {
      auto changed = PbixPackage::open(zipped(with_rename));
      ASSERT_TRUE(changed.has_value()) << changed.error().display();
      const Outcome out = pbix_outcome(*pkg, *changed);
      EXPECT_EQ(out.ops, Texts{"QueryRenamed " + query->from + "->" + query->to});
      EXPECT_EQ(out.warnings, self.warnings);
      ++renamed;
    }
    auto with_measure = *parts;
    if (const auto measure = testing::change_a_measure(with_measure)) {
      auto changed = PbixPackage::open(zipped(with_measure));
      ASSERT_TRUE(changed.has_value()) << changed.error().display();
      const Outcome out = pbix_outcome(*pkg, *changed);
      ASSERT_EQ(out.ops.size(), 1u) << ::testing::PrintToString(out.ops);
      EXPECT_TRUE(out.ops[0].starts_with("MeasureDefinitionChanged ") && out.ops[0].ends_with("/" + *measure))
          << out.ops[0];
      EXPECT_EQ(out.warnings, self.warnings);
      ++measures;
    }
  }
  // The corpus holds Power BI files with queries and a template with a model beside its queries.
  EXPECT_GT(renamed, 0u);
  EXPECT_GT(measures, 0u);
}

}  // namespace
}  // namespace quorvane
