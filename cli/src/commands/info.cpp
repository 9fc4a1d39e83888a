/*
 * Prints the info listing for one input. The input's kind is judged from its extension, the file
 * is opened as a workbook or a Power BI package, and the whole listing is built in one string
 * before a single write to standard output. A workbook lists each sheet with its kind. With
 * --queries, either package kind adds the query block, where top-level and embedded queries are
 * each sorted by name and printed one line per query.
 */
#include "cli/src/commands/info.hpp"

#include <algorithm>

#include "cli/src/host_kind.hpp"
#include "cli/src/io.hpp"
#include "cli/src/open_host.hpp"
#include "cli/src/terminal_text.hpp"
#include "core/src/string_pool.hpp"

namespace quorvane::cli::commands {
namespace {

// The switch covers each enumerator; the trailing return gives a text for a value outside them.
const char* sheet_kind_text(SheetKind kind) {
  switch (kind) {
    case SheetKind::Worksheet: return "worksheet";
    case SheetKind::Chart: return "chart";
    case SheetKind::Macro: return "macro";
    case SheetKind::Other: return "other";
  }
  return "other";
}

void sort_by_name(std::vector<Query>& queries) {
  // The sort is stable, so queries with equal names keep the order the builder produced them in.
  std::stable_sort(queries.begin(), queries.end(), [](const Query& a, const Query& b) { return a.name < b.name; });
}

}  // namespace

void print_query_list(std::string& out, const Query& query) {
  std::string loads;
  // Joins the set load flags with commas and no spaces. A query loading to sheet and model shows
  // [sheet,model], and one with no flag set shows [].
  auto add = [&](const char* label) {
    if (!loads.empty()) loads += ',';
    loads += label;
  };
  if (query.metadata.load_to_sheet) add("sheet");
  if (query.metadata.load_to_model) add("model");
  if (query.metadata.connection_only) add("connection-only");
  // A query without a group path shows group=(none).
  out += "  - " + terminal_text::escaped(query.name) + "  [" + loads +
         "]  [group=" + terminal_text::escaped(query.metadata.group_path.value_or("(none)")) + "]\n";
}

void print_power_query_info(std::string& out, const DataMashup* mashup) {
  out += "\n";
  if (mashup == nullptr) {
    out += "Power Query: none\n";
    return;
  }
  out += "Power Query:\n";
  auto top = datamashup::build_queries(*mashup);
  // A failed top-level parse is written into the listing instead of failing the command, and the
  // embedded queries are still listed after it.
  if (!top) {
    out += "  Top-level: error parsing queries: " + terminal_text::escaped(display_text(top.error())) + "\n";
  } else {
    sort_by_name(*top);
    out += "  Top-level: " + std::to_string(top->size()) + "\n";
    for (const Query& q : *top) print_query_list(out, q);
  }
  std::vector<Query> embedded = datamashup::build_embedded_queries(*mashup);
  sort_by_name(embedded);
  out += "  Embedded: " + std::to_string(embedded.size()) + "\n";
  for (const Query& q : embedded) print_query_list(out, q);
}

CommandResult run_info(const InfoArgs& args) {
  const auto kind = input_kind(args.path, "input", "Unsupported input extension: ");
  if (!kind) return std::unexpected(kind.error());
  auto opened = open_host(args.path, *kind, "input");
  if (!opened) return std::unexpected(std::move(opened.error()));

  std::string out;
  const std::string name = terminal_text::escaped(file_name(args.path));
  if (const auto* wb = std::get_if<WorkbookPackage>(&*opened)) {
    out += "Workbook: " + name + "\n";
    out += "Sheets: " + std::to_string(wb->workbook.sheets.size()) + "\n";
    for (const Sheet& sheet : wb->workbook.sheets) {
      std::string sheet_name;
      {
        // The borrow lasts for this one lookup only; the resolved text is kept in sheet_name,
        // which outlives it.
        SessionBorrow borrow;
        sheet_name = borrow.pool().resolve(sheet.name);
      }
      out += "- " + terminal_text::escaped(sheet_name) + " (" + sheet_kind_text(sheet.kind) + ")\n";
    }
    if (args.queries) print_power_query_info(out, wb->data_mashup ? &*wb->data_mashup : nullptr);
  } else {
    // Anything that is not a workbook package is taken as a Power BI package.
    const auto& pbix = std::get<PbixPackage>(*opened);
    out += "PBIX/PBIT: " + name + "\n";
    if (args.queries) print_power_query_info(out, pbix.data_mashup ? &*pbix.data_mashup : nullptr);
  }
  // Info returns exit code 0 once the listing is written; its only failures are opening and
  // writing.
  if (auto written = write_stdout(out); !written) return std::unexpected(std::move(written.error()));
  return 0;
}

}  // namespace quorvane::cli::commands
