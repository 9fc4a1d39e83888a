// The workbook package opener: reads an Office Open XML workbook package, already opened as a
// ZipContainer, into a Workbook (sheets in workbook order with their grids, defined names, and
// the charts found through the worksheets' drawings), interning every kept text into the caller's
// pool; and, beside it, the readers of the VBA modules and of the DataMashup customXml item.
// Every part is read through the container, so its limits hold for every read. The first failure
// ends a call with one PackageError; nothing partial is returned.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/container.hpp"
#include "core/src/datamashup_framing.hpp"
#include "core/src/package_errors.hpp"
#include "core/src/string_pool.hpp"
#include "core/src/workbook.hpp"

namespace quorvane::excel_open_xml {

// Reads the workbook. With GRIDWEAVE_PROFILE_OPEN set to "1" or "true" (any case) it also writes
// one "PERF_OPEN_WORKBOOK ..." line to standard output.
std::expected<Workbook, PackageError> open_workbook_from_container(ZipContainer& container, StringPool& pool);

// The VBA modules of "xl/vbaProject.bin" in project order; none when the package has no project.
std::expected<std::optional<std::vector<VbaModule>>, PackageError> open_vba_modules_from_container(
    ZipContainer& container, StringPool& pool);

// The one DataMashup held by a customXml item part, framed; none when no item holds one.
std::expected<std::optional<RawDataMashup>, PackageError> open_data_mashup_from_container(ZipContainer& container);

// The part's bytes; none when the container has no such entry; other container errors become
// PackageError::ReadPartFailed.
std::expected<std::optional<std::vector<std::byte>>, PackageError> read_optional_part(ZipContainer& container,
                                                                                      std::string_view path);

// "xl/worksheets/sheet1.xml" -> "xl/worksheets/_rels/sheet1.xml.rels".
std::string rels_path_for(std::string_view part_path);

// A GridParseError of the named part as the opener reports it.
PackageError map_grid_parse_error(const GridParseError& error, std::string_view part_path);

// The part a relationship of `source_part` points to, normalised.
std::string resolve_relationship_target(std::string_view source_part, std::string_view target);
// Empty and "." segments dropped, each ".." removing the segment before it.
std::string normalize_part_path(std::string_view path);

struct ChartRef {
  std::string rel_id;
  std::optional<std::string> name;
};
// The chart references of a drawing part in document order. A failure is an unpositioned
// GridParseError::XmlError with the XML reader's message.
std::expected<std::vector<ChartRef>, GridParseError> parse_drawing_chart_refs(std::span<const std::byte> bytes);

struct ChartPartInfo {
  u128 content_hash = 0;
  StringId chart_type = 0;
  std::optional<StringId> first_formula;
  // Every non-blank reference text (series values, categories, titles read from cells) in
  // document order, and the hash of the part's bytes without those texts and without the values
  // cached from the cells they read.
  std::vector<std::string> formulas;
  u128 layout_hash = 0;
};
// Hash, chart type ("unknown" when none), first non-blank formula, every formula (their texts
// decoded as a cell formula's are) and the hash of the rest of a chart part; fails as
// parse_drawing_chart_refs does.
std::expected<ChartPartInfo, GridParseError> read_chart_part(std::span<const std::byte> bytes, StringPool& pool);

// Whether GRIDWEAVE_PROFILE_OPEN asks for open timing.
bool open_timing_enabled();

}  // namespace quorvane::excel_open_xml
