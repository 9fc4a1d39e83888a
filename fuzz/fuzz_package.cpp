// A package built from the input's parts, opened as a workbook and as a Power BI file the way the
// command line opens its inputs, then listed as `info --queries` lists it. The ZIP framing is
// always valid, so mutations land in the parts the readers parse: [Content_Types].xml, the
// workbook and its relationships, sheets, shared strings, drawings, charts, vbaProject.bin,
// customXml items, DataMashup and DataModelSchema.
//
// Input framing (scripts/fuzz_seeds.py writes it from real packages):
//   input := junk? part*
//   part  := "\xF7QVP" flags name "\n" data
// flags bit 0 stores the part uncompressed (Deflate otherwise). The name runs to the first line
// feed; the data runs to the next marker or the end of the input, so an edit inside one part
// never shifts the others. Bytes before the first marker are ignored. A part is left out when its
// name is empty, longer than 1024 bytes, not UTF-8 without control characters (what the ZIP
// writer accepts) or already taken; at most 256 parts are kept.
//
// Besides crashes it checks what the openers promise: every stored cell lies inside its grid's
// extent, every text id resolves (resolve stops the process otherwise) and a Power BI file that
// opens holds its DataMashup or its DataModelSchema, a schema that could not be read being kept
// only as the error beside a readable DataMashup.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/commands/info.hpp"
#include "cli/src/error.hpp"
#include "cli/src/open_host.hpp"
#include "core/src/package.hpp"
#include "core/src/string_pool.hpp"

#include "core/tests/support/zip_writer.hpp"

using namespace quorvane;

namespace {

constexpr std::string_view kMarker = "\xF7QVP";
constexpr std::size_t kMaxParts = 256;
constexpr std::size_t kMaxNameBytes = 1024;

void check(bool ok) {
  if (!ok) std::abort();
}

// The names libzip takes as UTF-8: printable ASCII, tab, carriage return and well-formed
// multi-byte sequences.
bool acceptable_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    if ((b >= 0x20 && b < 0x80) || b == '\t' || b == '\r') continue;
    std::size_t follow = 0;
    if ((b & 0xE0) == 0xC0)
      follow = 1;
    else if ((b & 0xF0) == 0xE0)
      follow = 2;
    else if ((b & 0xF8) == 0xF0)
      follow = 3;
    else
      return false;
    if (i + follow >= name.size()) return false;
    for (std::size_t k = 1; k <= follow; ++k)
      if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return false;
    i += follow;
  }
  return true;
}

std::vector<testing::ZipPart> parse_parts(std::string_view input) {
  std::vector<testing::ZipPart> parts;
  std::size_t at = input.find(kMarker);
  while (at != std::string_view::npos && parts.size() < kMaxParts) {
    const std::size_t body = at + kMarker.size();
    const std::size_t next = input.find(kMarker, body);
    const std::string_view record = input.substr(body, next == std::string_view::npos ? next : next - body);
    at = next;
    if (record.empty()) continue;
    const auto flags = static_cast<unsigned char>(record[0]);
    const std::string_view rest = record.substr(1);
    const std::size_t eol = rest.find('\n');
    const std::string_view name = rest.substr(0, eol);
    const std::string_view data = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (!acceptable_name(name)) continue;
    bool taken = false;
    for (const auto& p : parts) taken = taken || p.name == name;
    if (taken) continue;
    parts.push_back({std::string(name), std::string(data),
                     (flags & 1) != 0 ? testing::ZipMethod::Stored : testing::ZipMethod::Deflate});
  }
  return parts;
}

void check_grid(const Grid& grid, const StringPool& pool) {
  std::uint64_t count = 0;
  grid.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    check(r < grid.nrows && c < grid.ncols && !cell.is_empty());
    if (auto f = cell.formula()) (void)pool.resolve(*f);
    if (auto v = cell.value(); v && (v->is_text() || v->is_error())) (void)pool.resolve(v->as_id());
    ++count;
  });
  check(count == grid.cell_count());
}

// What `info --queries` prints, plus a walk over everything else the open produced.
void list_workbook(const WorkbookPackage& pkg) {
  SessionBorrow borrow;
  const StringPool& pool = borrow.pool();
  std::string out;
  for (const Sheet& sheet : pkg.workbook.sheets) {
    out += pool.resolve(sheet.name);
    out += sheet_kind_name(sheet.kind);
    check_grid(sheet.grid, pool);
  }
  for (const NamedRange& n : pkg.workbook.named_ranges) {
    if (n.scope) (void)pool.resolve(*n.scope);
    (void)pool.resolve(n.name);
    (void)pool.resolve(n.refers_to);
  }
  for (const ChartObject& c : pkg.workbook.charts) {
    if (c.first_formula) (void)pool.resolve(*c.first_formula);
    (void)pool.resolve(c.name);
    (void)pool.resolve(c.chart_type);
    (void)pool.resolve(c.sheet);
  }
  if (pkg.vba_modules)
    for (const VbaModule& m : *pkg.vba_modules) (void)pool.resolve(m.name);
  cli::commands::print_power_query_info(out, pkg.data_mashup ? &*pkg.data_mashup : nullptr);
}

void report_failure(const ChainedError& error, const char* what) {
  (void)cli::error_line(cli::chain_of(error).context(std::string("Failed to parse input ") + what + ": in.bin"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<testing::ZipPart> parts = parse_parts(std::string_view(reinterpret_cast<const char*>(data), size));
  // The writer cannot make an archive without entries; that one is the end record alone.
  const std::string zip =
      parts.empty() ? std::string("PK\x05\x06", 4) + std::string(18, '\0') : testing::make_zip_mixed(parts);
  const auto* begin = reinterpret_cast<const std::byte*>(zip.data());

  if (auto wb = WorkbookPackage::open(std::vector<std::byte>(begin, begin + zip.size())))
    list_workbook(*wb);
  else
    report_failure(wb.error(), "workbook");

  if (auto pbix = PbixPackage::open(std::vector<std::byte>(begin, begin + zip.size()))) {
    check(pbix->data_mashup.has_value() || pbix->data_model_schema.has_value());
    check(!pbix->data_model_schema_error || (pbix->data_mashup && !pbix->data_model_schema));
    std::string out;
    cli::commands::print_power_query_info(out, pbix->data_mashup ? &*pbix->data_mashup : nullptr);
  } else {
    report_failure(pbix.error(), "PBIX/PBIT");
  }

  // The session pool only grows; a fresh one per input keeps a long run's memory flat.
  SessionBorrow borrow;
  borrow.pool() = StringPool();
  return 0;
}
