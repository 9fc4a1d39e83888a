// Opening one input of a comparison: a workbook package (workbook, optional DataMashup, optional
// VBA modules) or a Power BI file (its DataMashup, or else its DataModelSchema). Parts are read
// through one ZipContainer under the package limits (10000 entries, 100 MiB per part, 500 MiB in
// total), so no input can make an open decompress without bound. A workbook's texts are ids of
// the opening thread's DEFAULT_SESSION pool; a Power BI file holds plain texts only.
#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include "core/src/container.hpp"
#include "core/src/datamashup.hpp"
#include "core/src/package_errors.hpp"
#include "core/src/tabular_schema.hpp"
#include "core/src/workbook.hpp"

namespace quorvane {

// The limits every package open uses.
inline constexpr ContainerLimits kPackageLimits{10000, 104857600, 524288000};

// A readable, seekable source: bytes in memory, or a file whose parts are read in place.
using PackageSource = std::variant<std::vector<std::byte>, std::filesystem::path>;

struct WorkbookPackage {
  Workbook workbook;
  std::optional<DataMashup> data_mashup;
  std::optional<std::vector<VbaModule>> vba_modules;

  // Reads a workbook package. Borrows this thread's DEFAULT_SESSION for the whole
  // call (the caller must not hold it). With GRIDWEAVE_PROFILE_OPEN set it prints the
  // PERF_OPEN_PACKAGE timing line on standard output after a successful read.
  static std::expected<WorkbookPackage, PackageError> open(PackageSource source);
};

// Exactly one of the two fields is present after a successful open.
struct PbixPackage {
  std::optional<DataMashup> data_mashup;
  std::optional<TabularSchema> data_model_schema;  // read only when there is no DataMashup

  static std::expected<PbixPackage, PackageError> open(PackageSource source);
};

namespace package {

// True when the archive has an entry named exactly one of the Power BI marker parts.
bool looks_like_pbix(const ZipContainer& container);

// GRIDWEAVE_PROFILE_OPEN is "1", or "true" in any ASCII letter case (no trimming).
bool open_profile_enabled();

}  // namespace package
}  // namespace quorvane
