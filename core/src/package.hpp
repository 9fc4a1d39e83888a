// The inputs of a comparison and the comparison of two of them. Opening reads a workbook package
// (workbook, optional DataMashup, optional VBA modules) or a Power BI file (its DataMashup and its
// DataModelSchema, either of which may be missing but not both). Parts are read through one
// ZipContainer under the package limits (10000 entries, 100 MiB per part, 500 MiB in total), so
// no input can make an open decompress without bound. A workbook's texts are ids of the opening
// thread's DEFAULT_SESSION pool; a Power BI file holds plain texts only.
//
// A package diff runs its parts in a fixed order: for workbooks the grid, then defined names,
// charts and VBA modules, then queries; for Power BI files queries, then the data model. It then
// copies the pool's string table and adds the permission-binding warnings. Database mode puts
// the keyed comparison of one sheet pair in place of the grid part. Collecting forms return
// a DiffReport and never fail. Streaming forms hand the string table to the sink first, which is
// why every operation that interns texts (objects, queries, model) is computed before the grid
// runs and held back until the grid's operations have been emitted. Every form without a pool
// argument borrows this thread's DEFAULT_SESSION for its whole run; a second borrow on the same
// thread (say, from a ProgressCallback) stops the process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/config.hpp"
#include "core/src/container.hpp"
#include "core/src/datamashup.hpp"
#include "core/src/diff.hpp"
#include "core/src/package_errors.hpp"
#include "core/src/sink.hpp"
#include "core/src/string_pool.hpp"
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

  // Collecting diffs; this package is the old side. The progress callback and the limits of the
  // configuration apply to the grid part only. An engine error becomes the report's one warning
  // in place of the grid operations; the object and query operations follow all the same.
  DiffReport diff(const WorkbookPackage& other, const DiffConfig& config) const;
  DiffReport diff_with_progress(const WorkbookPackage& other, const DiffConfig& config,
                                ProgressCallback& progress) const;
  // `pool` is the pool both packages were opened into; no session is borrowed.
  DiffReport diff_with_pool(const WorkbookPackage& other, StringPool& pool, const DiffConfig& config) const;

  // Streaming diffs: begin, the sheet and grid operations as the engine makes them, the held
  // object and query operations (not subject to the operation limit), finish. The sink is
  // finished on failure too (that finish's own failure is ignored); the first error is returned.
  std::expected<DiffSummary, DiffError> diff_streaming(const WorkbookPackage& other, const DiffConfig& config,
                                                       DiffSink& sink) const;
  std::expected<DiffSummary, DiffError> diff_streaming_with_progress(const WorkbookPackage& other,
                                                                     const DiffConfig& config, DiffSink& sink,
                                                                     ProgressCallback& progress) const;

  // Database mode: the sheet named `sheet` (ignoring case) of both workbooks compared as a table
  // whose rows pair by the key columns (zero-based sheet columns, in the caller's order); keys
  // that cannot be used fall back, with a warning, to the grid diff of that one sheet pair. No
  // other sheet is compared; the defined names, charts, VBA modules and queries follow as in the
  // collecting diff. Fails with SheetNotFound, with LimitsExceeded for a table beyond the
  // alignment limits under return_error, or with the fall-back grid diff's error; an error
  // carries no report.
  std::expected<DiffReport, DiffError> diff_database_mode(const WorkbookPackage& other, std::string_view sheet,
                                                          std::span<const std::uint32_t> key_columns,
                                                          const DiffConfig& config) const;
  std::expected<DiffReport, DiffError> diff_database_mode_with_pool(const WorkbookPackage& other,
                                                                    std::string_view sheet,
                                                                    std::span<const std::uint32_t> key_columns,
                                                                    StringPool& pool, const DiffConfig& config) const;
  // The same comparison into a sink: begin, the keyed (or fall-back) operations as they are
  // made, the held object and query operations, finish. Borrows DEFAULT_SESSION. A sheet that
  // is missing fails before begin; any later error finishes the sink first (that finish's own
  // failure ignored).
  std::expected<DiffSummary, DiffError> diff_database_mode_streaming(const WorkbookPackage& other,
                                                                     std::string_view sheet,
                                                                     std::span<const std::uint32_t> key_columns,
                                                                     const DiffConfig& config, DiffSink& sink) const;
};

// At least one of data_mashup and data_model_schema is present after a successful open.
struct PbixPackage {
  std::optional<DataMashup> data_mashup;
  std::optional<TabularSchema> data_model_schema;
  // Why a DataModelSchema present next to a readable DataMashup could not be read; the file still
  // opens, and its diff warns that model changes were not compared.
  std::optional<PackageError> data_model_schema_error;

  static std::expected<PbixPackage, PackageError> open(PackageSource source);

  // Queries, then, when either side has a data model, the model diff (an empty model for a side
  // without one). Borrows DEFAULT_SESSION. Never fails.
  DiffReport diff(const PbixPackage& other, const DiffConfig& config) const;
  // begin, the query operations, the model operations, finish. A failed begin is returned at
  // once; a failed emit finishes the sink (ignoring that finish's failure) and is returned.
  std::expected<DiffSummary, DiffError> diff_streaming(const PbixPackage& other, const DiffConfig& config,
                                                       DiffSink& sink) const;
};

namespace package {

// True when the archive has an entry named exactly one of the Power BI marker parts.
bool looks_like_pbix(const ZipContainer& container);

// GRIDWEAVE_PROFILE_OPEN is "1", or "true" in any ASCII letter case (no trimming).
bool open_profile_enabled();

// The sheets that a sheet name given by a user picks in two workbooks.
struct SheetMatch {
  const Sheet* old_sheet = nullptr;
  const Sheet* new_sheet = nullptr;
  StringId name = 0;  // the old sheet's name
};

// The first sheet, in workbook order, whose Unicode lower-case name equals that of `name`, or none.
const Sheet* find_sheet_case_insensitive(std::span<const Sheet> sheets, std::string_view name, const StringPool& pool);

// The first sheet on each side whose Unicode lower-case name equals that of `requested`. When
// either side has none: DiffError::SheetNotFound naming `requested` as given, with the old
// names, then the new names not already listed (ignoring case), sorted by their bytes.
std::expected<SheetMatch, DiffError> find_sheets_case_insensitive(const Workbook& old_workbook,
                                                                  const Workbook& new_workbook,
                                                                  std::string_view requested, const StringPool& pool);

// The [GWEAVE_DM_009] warnings for permission bindings that failed validation, then for those
// that could not be decrypted: each at most once, whichever sides have that status.
std::vector<std::string> permission_bindings_warnings(const std::optional<DataMashup>& old_mashup,
                                                      const std::optional<DataMashup>& new_mashup);
void append_permission_bindings_warnings(DiffReport& report, const std::optional<DataMashup>& old_mashup,
                                         const std::optional<DataMashup>& new_mashup);
void append_permission_bindings_warnings_summary(DiffSummary& summary, const std::optional<DataMashup>& old_mashup,
                                                 const std::optional<DataMashup>& new_mashup);

// True when a sheet's Unicode lower-case name is exactly "data". Borrows DEFAULT_SESSION to read
// the names.
bool has_sheet_named_data(std::span<const Sheet> sheets);

}  // namespace package
}  // namespace quorvane
