/*
 * Opens a workbook package or a PBIX-style package from a file path or from bytes in memory, each
 * through a ZIP container bounded by kPackageLimits. WorkbookPackage::open requires an OPC
 * package, then reads the workbook, the optional DataMashup and the VBA modules in that order; the
 * first failure ends the open and discards what was read. PbixPackage::open parses and assembles
 * DataMashup when it is present and then tries DataModelSchema, recording a schema failure on the
 * package instead of failing. Without DataMashup, the container must carry a PBIX marker and
 * DataModelSchema must parse. When open profiling is enabled, the workbook open prints one timing
 * line to stdout.
 */
#include "core/src/package.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/src/excel_open_xml.hpp"
#include "core/src/string_pool.hpp"

namespace quorvane {
namespace {

using Clock = std::chrono::steady_clock;

// duration_cast truncates toward zero, so 1999 microseconds reports as 1 ms.
std::uint64_t whole_ms(Clock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A path opens the file, while a byte vector is moved into the container. Both paths use the same
// kPackageLimits.
std::expected<ZipContainer, ContainerError> open_container(PackageSource source) {
  if (auto* path = std::get_if<std::filesystem::path>(&source))
    return ZipContainer::open_file_with_limits(*path, kPackageLimits);
  return ZipContainer::open_with_limits(std::move(std::get<std::vector<std::byte>>(source)), kPackageLimits);
}

std::expected<DataMashup, PackageError> assemble(const RawDataMashup& raw) {
  // The build error is wrapped in a PackageError, so both package kinds report mashup failures
  // alike.
  NoopPermissionDecryptor decryptor;
  auto dm = datamashup::build_data_mashup_with_decryptor(raw, decryptor);
  if (!dm) return std::unexpected(PackageError(std::move(dm.error())));
  return std::move(*dm);
}

// A workbook package must be an OPC package: "[Content_Types].xml" present, its local header
// sound and its declared size within the per-part limit. Its data is not read or counted.
std::expected<void, PackageError> check_opc(ZipContainer& container) {
  constexpr std::string_view kContentTypes = "[Content_Types].xml";
  if (!container.contains(kContentTypes)) return std::unexpected(PackageError(ContainerError::NotOpcPackage{}));
  if (auto located = container.locate_entry_data(kContentTypes); !located)
    return std::unexpected(PackageError(std::move(located.error())));
  // If no entry information is returned, the size check is skipped and the package passes.
  const auto info = container.entry(kContentTypes);
  const std::uint64_t limit = container.limits().max_part_uncompressed_bytes;
  if (info && info->uncompressed_size > limit)
    return std::unexpected(
        PackageError(ContainerError::PartTooLarge{std::string(kContentTypes), info->uncompressed_size, limit}));
  return {};
}

}  // namespace

namespace package {

bool looks_like_pbix(const ZipContainer& container) {
  // Any one of these entry names is enough to treat the container as PBIX-like.
  static constexpr std::array<std::string_view, 6> kMarkers = {"DataModel",     "Connections",    "Report/Layout",
                                                               "DiagramLayout", "Report/Version", "DataModelSchema"};
  for (std::string_view m : kMarkers)
    if (container.contains(m)) return true;
  return false;
}

// The package timing line follows the same switch as the workbook open timing.
bool open_profile_enabled() { return excel_open_xml::open_timing_enabled(); }

}  // namespace package

std::expected<WorkbookPackage, PackageError> WorkbookPackage::open(PackageSource source) {
  // The borrowed pool is shared by the workbook and VBA readers for the whole open.
  SessionBorrow borrow;
  StringPool& pool = borrow.pool();
  const bool profile = package::open_profile_enabled();
  const Clock::time_point total_start = Clock::now();

  auto container = open_container(std::move(source));
  if (!container) return std::unexpected(PackageError(std::move(container.error())));
  // The OPC check runs before any part is parsed, so a non-OPC ZIP fails without reading the
  // workbook.
  if (auto opc = check_opc(*container); !opc) return std::unexpected(std::move(opc.error()));

  WorkbookPackage pkg;
  const Clock::time_point workbook_start = Clock::now();
  auto workbook = excel_open_xml::open_workbook_from_container(*container, pool);
  if (!workbook) return std::unexpected(std::move(workbook.error()));
  pkg.workbook = std::move(*workbook);
  const Clock::duration workbook_time = Clock::now() - workbook_start;

  const Clock::time_point mashup_start = Clock::now();
  auto raw = excel_open_xml::open_data_mashup_from_container(*container);
  if (!raw) return std::unexpected(std::move(raw.error()));
  // The outer expected carries read errors, and the inner optional is empty when the workbook has
  // no mashup. That case is not an error and leaves data_mashup unset.
  if (*raw) {
    auto dm = assemble(**raw);
    if (!dm) return std::unexpected(std::move(dm.error()));
    pkg.data_mashup = std::move(*dm);
  }
  const Clock::duration mashup_time = Clock::now() - mashup_start;

  const Clock::time_point vba_start = Clock::now();
  auto vba = excel_open_xml::open_vba_modules_from_container(*container, pool);
  if (!vba) return std::unexpected(std::move(vba.error()));
  pkg.vba_modules = std::move(*vba);
  const Clock::duration vba_time = Clock::now() - vba_start;

  // parse_time_ms is always written as 0. total_ms is measured when the line is built, so it
  // includes the container open and the OPC check.
  if (profile) {
    const std::string line = "PERF_OPEN_PACKAGE total_ms=" + std::to_string(whole_ms(Clock::now() - total_start)) +
                             " workbook_ms=" + std::to_string(whole_ms(workbook_time)) +
                             " data_mashup_ms=" + std::to_string(whole_ms(mashup_time)) +
                             " vba_ms=" + std::to_string(whole_ms(vba_time)) +
                             " parse_time_ms=0 sheets=" + std::to_string(pkg.workbook.sheets.size()) +
                             " has_data_mashup=" + (pkg.data_mashup ? "true" : "false") +
                             " vba_modules=" + std::to_string(pkg.vba_modules ? pkg.vba_modules->size() : 0) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return pkg;
}

std::expected<PbixPackage, PackageError> PbixPackage::open(PackageSource source) {
  auto container = open_container(std::move(source));
  if (!container) return std::unexpected(PackageError(std::move(container.error())));

  PbixPackage pkg;
  auto mashup_bytes = container->read_file_checked("DataMashup");
  if (mashup_bytes) {
    auto raw = datamashup_framing::parse_data_mashup(*mashup_bytes);
    if (!raw) return std::unexpected(PackageError(std::move(raw.error())));
    auto dm = assemble(*raw);
    if (!dm) return std::unexpected(std::move(dm.error()));
    pkg.data_mashup = std::move(*dm);
    // A template with queries holds its model beside them; leaving it unread would let model
    // changes go unreported. Its failure is the diff's warning, not the open's.
    auto schema_bytes = container->read_file_checked("DataModelSchema");
    // A missing schema leaves both the schema and its error unset. Any other read failure is kept
    // on the package while the open still succeeds.
    if (!schema_bytes) {
      if (!schema_bytes.error().is<ContainerError::FileNotFound>())
        pkg.data_model_schema_error = PackageError(std::move(schema_bytes.error()));
      return pkg;
    }
    auto schema = tabular_schema::parse_data_model_schema(*schema_bytes);
    if (schema)
      pkg.data_model_schema = std::move(*schema);
    else
      pkg.data_model_schema_error = std::move(schema.error());
    return pkg;
  }
  // Only a not-found DataMashup falls through. Any other read failure ends the open.
  if (!mashup_bytes.error().is<ContainerError::FileNotFound>())
    return std::unexpected(PackageError(std::move(mashup_bytes.error())));

  // A ZIP with no DataMashup and no PBIX marker is reported as an unsupported format.
  if (!package::looks_like_pbix(*container))
    return std::unexpected(PackageError(PackageError::UnsupportedFormat{"missing DataMashup at ZIP root"}));

  auto schema_bytes = container->read_file_checked("DataModelSchema");
  if (!schema_bytes) {
    // Without either a DataMashup or a DataModelSchema, the open fails with
    // NoDataMashupUseTabularModel.
    if (schema_bytes.error().is<ContainerError::FileNotFound>())
      return std::unexpected(PackageError(PackageError::NoDataMashupUseTabularModel{}));
    return std::unexpected(PackageError(std::move(schema_bytes.error())));
  }
  auto schema = tabular_schema::parse_data_model_schema(*schema_bytes);
  // On this path the schema is the whole content, so a parse failure fails the open, unlike the
  // recorded error above.
  if (!schema) return std::unexpected(std::move(schema.error()));
  pkg.data_model_schema = std::move(*schema);
  return pkg;
}

}  // namespace quorvane
