/*
 * Opens a zip spreadsheet package into a Workbook, interning every text in the caller's
 * StringPool. The order of reads matters. The shared string table comes first, because sheet cells
 * refer to it by index. Next comes the workbook part's sheet list, because defined names index it
 * by localSheetId. Then the workbook relationships, which locate each sheet, and then each
 * worksheet with the charts its drawings reach through their relationship parts. One Opening holds
 * the counters, the shared strings and a chart cache for the whole call, and each step's time and
 * bytes are printed as one line when the profiling variable asks for them. Macro project modules
 * and the data mashup part are read by separate entry points, and the file also holds part-path
 * helpers.
 */
#include "core/src/excel_open_xml.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#ifndef XXH_STATIC_LINKING_ONLY
#define XXH_STATIC_LINKING_ONLY  // stack-allocated streaming states
#endif
#include <xxhash.h>

#include "core/src/grid_parser.hpp"
#include "core/src/relationships.hpp"
#include "core/src/support/ascii.hpp"
#include "core/src/support/white_space.hpp"
#include "core/src/support/xml_pull.hpp"
#include "core/src/support/xml_text.hpp"
#include "core/src/vba_project.hpp"

namespace quorvane::excel_open_xml {

namespace {

using Clock = std::chrono::steady_clock;

// Reinterprets the bytes as characters without copying; the view is valid only while the vector is
// alive and unresized.
std::string_view view(const std::vector<std::byte>& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// ---- Open timing ----

enum Counter : std::size_t {
  // Indexes both Counters::v and kCounterNames. The _ms entries add up elapsed milliseconds, the
  // _bytes entries add up part sizes, and kCounterCount has to stay last because it sizes both
  // arrays.
  shared_strings_read_ms,
  shared_strings_parse_ms,
  workbook_xml_read_ms,
  workbook_xml_parse_ms,
  defined_names_parse_ms,
  workbook_rels_read_ms,
  workbook_rels_parse_ms,
  sheet_read_ms,
  sheet_parse_ms,
  sheet_rels_read_ms,
  sheet_rels_parse_ms,
  drawing_read_ms,
  drawing_parse_ms,
  drawing_rels_read_ms,
  drawing_rels_parse_ms,
  chart_read_ms,
  chart_parse_ms,
  shared_strings_bytes,
  workbook_xml_bytes,
  workbook_rels_bytes,
  sheet_xml_bytes,
  sheet_rels_bytes,
  drawing_xml_bytes,
  drawing_rels_bytes,
  chart_xml_bytes,
  kCounterCount
};
// Must list the names in Counter's order, since print_timing pairs each name with its counter by
// index alone.
constexpr std::array<const char*, kCounterCount> kCounterNames = {
    "shared_strings_read_ms", "shared_strings_parse_ms", "workbook_xml_read_ms",   "workbook_xml_parse_ms",
    "defined_names_parse_ms", "workbook_rels_read_ms",   "workbook_rels_parse_ms", "sheet_read_ms",
    "sheet_parse_ms",         "sheet_rels_read_ms",      "sheet_rels_parse_ms",    "drawing_read_ms",
    "drawing_parse_ms",       "drawing_rels_read_ms",    "drawing_rels_parse_ms",  "chart_read_ms",
    "chart_parse_ms",         "shared_strings_bytes",    "workbook_xml_bytes",     "workbook_rels_bytes",
    "sheet_xml_bytes",        "sheet_rels_bytes",        "drawing_xml_bytes",      "drawing_rels_bytes",
    "chart_xml_bytes"};

// Truncates to whole milliseconds and clamps a negative duration to zero, so the unsigned result
// never wraps.
std::uint64_t whole_ms(Clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Per-open accumulators; one instance lives in Opening and is shared by every step of that open.
struct Counters {
  std::array<std::uint64_t, kCounterCount> v{};
  // Saturates instead of wrapping: when v[c] + x would pass UINT64_MAX, the counter sticks at
  // UINT64_MAX.
  void add(Counter c, std::uint64_t x) { v[c] = v[c] > UINT64_MAX - x ? UINT64_MAX : v[c] + x; }
  // Runs f and adds its time to counter c.
  template <class F>
  auto timed(Counter c, F&& f) {
    // The clock is read around f alone, and f's result is passed back unchanged, so callers wrap a
    // read or parse without changing its type.
    auto start = Clock::now();
    auto result = f();
    add(c, whole_ms(Clock::now() - start));
    return result;
  }
};

// ---- Small text helpers ----

// An unsigned decimal with an optional leading '+', fitting in T.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  // Rejects anything parse_u64 rejects and any value above T's maximum; for a uint32_t, for
  // example, "4294967296" gives nullopt.
  const auto v = xml_text::parse_u64(s);
  if (!v || *v > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(*v);
}

// Only hay is lowered, so needle must already be lower-case ASCII for a match. An empty needle
// matches at position 0, and a needle longer than hay never matches.
bool contains_ascii_ci(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; k < needle.size() && match; ++k) {
      match = ascii::to_lower(hay[i + k]) == needle[k];
    }
    if (match) return true;
  }
  return false;
}

// Turns a reader failure into the package's InvalidXml with a position, through the same mapping
// the grid parser's errors use, naming `part` as the place.
PackageError invalid_xml_at(std::span<const std::byte> bytes, const xml_pull::Reader& reader, std::string part,
                            std::string message) {
  return map_grid_parse_error(grid_parser::reader_error_at(bytes, reader, std::move(message)), part);
}

// ---- xl/workbook.xml ----

struct SheetEntry {
  // Taken from the name attribute as written; only entries that have one are kept.
  std::string name;
  // The relationship Id, matched only under the literal attribute name "r:id".
  std::optional<std::string> rel_id;
  // Empty when sheetId is missing, not a number, or too large for 32 bits.
  std::optional<std::uint32_t> sheet_id;
};

constexpr std::string_view kWorkbookXml = "xl/workbook.xml";

// Collects every sheet element, whether or not it has children, in document order; that order is
// the workbook position used later.
std::expected<std::vector<SheetEntry>, PackageError> scan_sheets(std::span<const std::byte> bytes) {
  std::vector<SheetEntry> sheets;
  xml_pull::Reader reader(bytes);
  for (;;) {
    const xml_pull::Event& e = reader.next();
    if (e.kind == xml_pull::EventKind::Eof) return sheets;
    if (e.kind == xml_pull::EventKind::Error)
      return std::unexpected(invalid_xml_at(bytes, reader, std::string(kWorkbookXml), std::string(e.text)));
    // Matches on the local name, so a namespace prefix on sheet is accepted. End tags and text are
    // skipped.
    if ((e.kind != xml_pull::EventKind::Start && e.kind != xml_pull::EventKind::Empty) ||
        xml_pull::local_name(e.name) != "sheet")
      continue;
    SheetEntry entry;
    bool named = false;
    for (const xml_pull::Attribute& a : e.attributes) {
      if (a.name == "name") {
        entry.name = a.value;
        named = true;
      } else if (a.name == "r:id") {
        entry.rel_id = std::string(a.value);
      } else if (a.name == "sheetId") {
        entry.sheet_id = parse_unsigned<std::uint32_t>(a.value);
      }
    }
    // A sheet without a name attribute is dropped, which shifts the positions and localSheetId
    // indexes of the sheets after it.
    if (named) sheets.push_back(std::move(entry));
  }
}

// Reads every definedName into a NamedRange. Each name is made unique per scope by prefixing the
// sheet name, and each reference is decoded and trimmed. The first malformed entry fails the whole
// scan.
std::expected<std::vector<NamedRange>, PackageError> scan_defined_names(std::span<const std::byte> bytes,
                                                                        const std::vector<SheetEntry>& sheets,
                                                                        StringPool& pool) {
  std::vector<NamedRange> names;
  // Cleared for each name so one allocation is reused across every definedName.
  std::string text;  // a reference's decoded text, reused
  xml_pull::Reader reader(bytes);
  auto fail = [&](std::string message) {
    return std::unexpected(invalid_xml_at(bytes, reader, std::string(kWorkbookXml), std::move(message)));
  };
  for (;;) {
    const xml_pull::Event& e = reader.next();
    if (e.kind == xml_pull::EventKind::Eof) return names;
    if (e.kind == xml_pull::EventKind::Error) return fail(std::string(e.text));
    if ((e.kind != xml_pull::EventKind::Start && e.kind != xml_pull::EventKind::Empty) ||
        xml_pull::local_name(e.name) != "definedName")
      continue;
    std::optional<std::string> name;
    std::optional<std::uint64_t> local_sheet;
    for (const xml_pull::Attribute& a : e.attributes) {
      if (a.name == "name")
        name = std::string(a.value);
      else if (a.name == "localSheetId")
        local_sheet = parse_unsigned<std::uint64_t>(a.value);
    }
    // A definedName without a name is an error, while a missing localSheetId only means workbook
    // scope.
    if (!name) return fail("definedName missing required 'name' attribute");
    // localSheetId indexes the named sheets kept by scan_sheets, so 3 with three sheets is out of
    // range and fails instead of reading past the end.
    if (local_sheet && *local_sheet >= sheets.size())
      return fail("definedName localSheetId " + std::to_string(*local_sheet) +
                  " out of bounds (sheets=" + std::to_string(sheets.size()) + ")");
    NamedRange range;
    // A sheet-scoped name is stored as the quoted sheet name, '!' and the name, so the same name
    // in two scopes interns as two strings. The scope itself holds the plain sheet name.
    std::string full_name = *name;
    if (local_sheet) {
      const std::string& sheet = sheets[static_cast<std::size_t>(*local_sheet)].name;
      range.scope = pool.intern(sheet);
      full_name = grid_parser::quote_sheet_name(sheet) + "!" + *name;
    }
    // Stays empty for a self-closing definedName, which then refers to the empty string.
    std::string_view reference;
    if (e.kind == xml_pull::EventKind::Start) {
      // Reads the element's raw inner bytes, which are checked for valid UTF-8 before any entity
      // is decoded.
      auto raw = reader.read_raw_content();
      if (!raw) return fail(std::string(reader.current().text));
      if (!xml_text::is_valid_utf8(*raw)) return fail("invalid UTF-8 in definedName text");
      // Decoded as a cell's formula is: one program writes 'My Data'!A1, another &apos;My Data&apos;!A1.
      text.clear();
      if (auto decoded = xml_text::append_char_data(*raw, text); !decoded) {
        // The error offset is measured from the start of the input so the reported line and column
        // point at the text itself.
        const auto at = static_cast<std::size_t>(raw->data() - reader.input().data());
        return std::unexpected(map_grid_parse_error(
            grid_parser::xml_error_at(reader.input(), at, decoded.error().message()), kWorkbookXml));
      }
      // Leading and trailing white space is trimmed, so a reference indented across lines compares
      // the same as one written inline.
      reference = white_space::trim_white_space(text);
    }
    range.name = pool.intern(full_name);
    range.refers_to = pool.intern(reference);
    names.push_back(range);
  }
}

// What a sheet's own relationship says it is. A sheet that is not a worksheet has no cells.
SheetKind kind_of_relationship(std::string_view type) {
  // The worksheet match is case-sensitive while the other kinds are matched ignoring ASCII case.
  // The checks run in order, so the first one found decides.
  if (type.find("worksheet") != std::string_view::npos) return SheetKind::Worksheet;
  if (contains_ascii_ci(type, "chartsheet")) return SheetKind::Chart;
  if (contains_ascii_ci(type, "macrosheet")) return SheetKind::Macro;
  return SheetKind::Other;
}

// ---- Drawings and charts ----

struct CachedChart {
  // XXH3-128 of the whole chart part's bytes.
  u128 hash;
  // The local name of the first element ending in "Chart", or "unknown".
  StringId chart_type;
  std::optional<StringId> first_formula;
  std::vector<std::string> formulas;
  // Hash of the part without its reference texts and cached values, with axis ids renumbered.
  u128 layout_hash;
};

// Borrowed views into read_worksheet's locals: the parsed ids, the relationships bytes and the
// paths. It must not outlive that call.
struct SheetContext {
  StringId name;
  std::optional<std::uint32_t> sheet_id;
  std::string_view part_path;
  std::span<const std::byte> rels;
  std::string_view rels_path;
  // The relationship ids that the sheet's own XML names for drawings, in the order the parser
  // found them.
  const std::vector<std::string>& drawing_rel_ids;
};

// Finds the sheet's drawing parts, then the chart references in each drawing, then the chart
// parts, and appends one ChartObject per chart that resolves. A missing drawing, relationships
// part or chart is skipped quietly, but a part that cannot be read or parsed fails.
std::expected<void, PackageError> read_sheet_charts(ZipContainer& container, StringPool& pool,
                                                    const SheetContext& sheet,
                                                    std::unordered_map<std::string, CachedChart>& cache,
                                                    Counters& counters, std::vector<ChartObject>& charts) {
  std::vector<std::string> targets;
  // Returns the error as an optional so the whole lookup can be timed as one step.
  auto err = counters.timed(sheet_rels_parse_ms, [&]() -> std::optional<PackageError> {
    if (!sheet.drawing_rel_ids.empty()) {
      auto map = grid_parser::parse_relationships(sheet.rels);
      if (!map) return map_grid_parse_error(map.error(), sheet.rels_path);
      std::unordered_set<std::string_view> seen;
      for (const std::string& id : sheet.drawing_rel_ids) {
        // A drawing id repeated in the sheet is resolved once, so the same drawing is never read
        // twice for one sheet.
        if (!seen.insert(id).second) continue;
        if (auto it = map->find(id); it != map->end()) targets.push_back(it->second);
      }
    }
    // Falls back to every drawing relationship in the sheet's relationships part when the sheet
    // named none, or none of its ids resolved.
    if (targets.empty()) {
      auto found = grid_parser::find_drawing_targets(sheet.rels);
      if (!found) return map_grid_parse_error(found.error(), sheet.rels_path);
      targets = std::move(*found);
    }
    return std::nullopt;
  });
  if (err) return std::unexpected(std::move(*err));

  for (const std::string& target : targets) {
    // Targets are resolved against the sheet part's own directory.
    std::string drawing_path = resolve_relationship_target(sheet.part_path, target);
    auto drawing = counters.timed(drawing_read_ms, [&] { return read_optional_part(container, drawing_path); });
    if (!drawing) return std::unexpected(std::move(drawing.error()));
    if (!*drawing) continue;
    counters.add(drawing_xml_bytes, (*drawing)->size());
    auto refs = counters.timed(drawing_parse_ms, [&] { return parse_drawing_chart_refs(**drawing); });
    if (!refs) return std::unexpected(map_grid_parse_error(refs.error(), drawing_path));
    // A drawing with no chart references needs no relationships part, so it is skipped before
    // reading one.
    if (refs->empty()) continue;

    std::string drawing_rels_path = rels_path_for(drawing_path);
    auto drawing_rels =
        counters.timed(drawing_rels_read_ms, [&] { return read_optional_part(container, drawing_rels_path); });
    if (!drawing_rels) return std::unexpected(std::move(drawing_rels.error()));
    if (!*drawing_rels) continue;
    counters.add(drawing_rels_bytes, (*drawing_rels)->size());
    auto rel_map =
        counters.timed(drawing_rels_parse_ms, [&] { return grid_parser::parse_relationships(**drawing_rels); });
    if (!rel_map) return std::unexpected(map_grid_parse_error(rel_map.error(), drawing_rels_path));

    for (const ChartRef& ref : *refs) {
      auto rel = rel_map->find(ref.rel_id);
      // A chart reference whose Id is missing from the drawing's relationships is ignored.
      if (rel == rel_map->end()) continue;
      std::string chart_path = resolve_relationship_target(drawing_path, rel->second);
      auto chart = counters.timed(chart_read_ms, [&] { return read_optional_part(container, chart_path); });
      if (!chart) return std::unexpected(std::move(chart.error()));
      if (!*chart) continue;
      // Bytes are counted on every read, even when the cache saves the parse.
      counters.add(chart_xml_bytes, (*chart)->size());
      CachedChart info;
      // Keyed by resolved path, so a chart part reached from several drawings or sheets is parsed
      // once per open. Each reaching still becomes its own ChartObject.
      if (auto hit = cache.find(chart_path); hit != cache.end()) {
        info = hit->second;
      } else {
        auto parsed = counters.timed(chart_parse_ms, [&] { return read_chart_part(**chart, pool); });
        if (!parsed) return std::unexpected(map_grid_parse_error(parsed.error(), chart_path));
        info = CachedChart{parsed->content_hash, parsed->chart_type, parsed->first_formula,
                           std::move(parsed->formulas), parsed->layout_hash};
        cache.emplace(chart_path, info);
      }
      std::string name;
      if (ref.name) {
        name = *ref.name;
      } else {
        // Without a drawing name, the chart takes its part's file name without ".xml";
        // "xl/charts/chart3.xml", for example, gives "chart3".
        std::string_view file = chart_path;
        if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
        if (file.ends_with(".xml")) file.remove_suffix(4);
        name = file;
      }
      ChartObject obj;
      obj.first_formula = info.first_formula;
      obj.chart_type = info.chart_type;
      obj.content_hash = info.hash;
      obj.formulas = info.formulas;
      obj.layout_hash = info.layout_hash;
      obj.name = pool.intern(name);
      // The object records the sheet it was drawn on, not the chart part, so a shared chart
      // appears once for each sheet that reaches it.
      obj.sheet_id = sheet.sheet_id;
      obj.sheet = sheet.name;
      charts.push_back(obj);
    }
  }
  return {};
}

// ---- The opener's steps ----

// What one opener call holds while it reads the package.
struct Opening {
  // Borrowed for the whole open; the container's reads and the pool's interning both go through
  // these references.
  ZipContainer& container;
  StringPool& pool;
  Counters counters{};
  std::vector<StringId> shared_strings{};
  // Parsed charts by part path, and it lives only as long as this Opening.
  std::unordered_map<std::string, CachedChart> chart_cache{};
};

constexpr std::string_view kSharedStrings = "xl/sharedStrings.xml";
constexpr std::string_view kWorkbookRels = "xl/_rels/workbook.xml.rels";

// The shared string table; empty when the package has none.
std::expected<std::vector<StringId>, PackageError> read_shared_strings(Opening& open) {
  auto part =
      open.counters.timed(shared_strings_read_ms, [&] { return open.container.read_file_checked(kSharedStrings); });
  if (!part) {
    if (part.error().is<ContainerError::FileNotFound>()) return std::vector<StringId>();
    return std::unexpected(PackageError(std::move(part.error())));
  }
  open.counters.add(shared_strings_bytes, part->size());
  auto parsed = open.counters.timed(shared_strings_parse_ms,
                                    [&] { return grid_parser::parse_shared_strings(view(*part), open.pool); });
  if (!parsed) return std::unexpected(map_grid_parse_error(parsed.error(), kSharedStrings));
  return std::move(*parsed);
}

// The bytes of the workbook part. Without one, a package holding the binary workbook part is
// told apart from a broken one.
std::expected<std::vector<std::byte>, PackageError> read_workbook_part(Opening& open) {
  auto part = open.counters.timed(workbook_xml_read_ms, [&] { return open.container.read_file_checked(kWorkbookXml); });
  if (!part) {
    // Any read failure other than a missing entry is reported as a failed read of this part.
    if (!part.error().is<ContainerError::FileNotFound>())
      return std::unexpected(PackageError::ReadPartFailed{std::string(kWorkbookXml), part.error().display()});
    if (open.container.contains("xl/workbook.bin"))
      return std::unexpected(
          PackageError::UnsupportedFormat{"XLSB detected (xl/workbook.bin present); convert to .xlsx/.xlsm"});
    return std::unexpected(PackageError::MissingPart{std::string(kWorkbookXml)});
  }
  open.counters.add(workbook_xml_bytes, part->size());
  return std::move(*part);
}

using WorkbookRels = grid_parser::TypedRelationshipMap;

// The workbook's relationships by Id, each with its Type, so that every sheet resolves through
// its own; empty when the package has no relationships part.
std::expected<WorkbookRels, PackageError> read_workbook_rels(Opening& open) {
  auto part =
      open.counters.timed(workbook_rels_read_ms, [&] { return open.container.read_file_checked(kWorkbookRels); });
  if (!part) {
    // With no relationships part, every sheet later falls back to its default worksheet path.
    if (part.error().is<ContainerError::FileNotFound>()) return WorkbookRels();
    return std::unexpected(PackageError(std::move(part.error())));
  }
  open.counters.add(workbook_rels_bytes, part->size());
  auto rels =
      open.counters.timed(workbook_rels_parse_ms, [&] { return grid_parser::parse_typed_relationships(*part); });
  if (!rels) return std::unexpected(map_grid_parse_error(rels.error(), kWorkbookRels));
  return std::move(*rels);
}

// Where locate_sheet sends a sheet, and what kind it is.
struct SheetLocation {
  SheetKind kind = SheetKind::Worksheet;
  std::string path;  // of the worksheet part; empty for other kinds of sheet
};

// A sheet is what its own relationship says, at that relationship's target. Without a
// relationship it is a worksheet at the default path named by its sheet id, or by its one-based
// position when it has none.
SheetLocation locate_sheet(const SheetEntry& entry, std::size_t position, const WorkbookRels& rels) {
  const grid_parser::TypedRelationship* rel = nullptr;
  if (entry.rel_id) {
    if (auto it = rels.find(*entry.rel_id); it != rels.end()) rel = &it->second;
  }
  if (rel == nullptr) {
    // position is one-based and counts only named sheets, so a third sheet without a sheetId is
    // read from the sheet3 part. A sheetId of 7 takes precedence and names the sheet7 part.
    const std::uint64_t number = entry.sheet_id ? *entry.sheet_id : position;
    return {SheetKind::Worksheet,
            grid_parser::workbook_part_path("xl/worksheets/sheet" + std::to_string(number) + ".xml")};
  }
  const SheetKind kind = kind_of_relationship(rel->type);
  // Non-worksheet kinds get no path, so their parts are never parsed as cells.
  if (kind != SheetKind::Worksheet) return {kind, {}};
  return {kind, grid_parser::workbook_part_path(rel->target)};
}

// Reads a worksheet (its relationships part, its cells, then the charts of its drawings) into
// the sheet and appends it to the workbook.
std::expected<void, PackageError> read_worksheet(Opening& open, Sheet sheet, const std::string& path, Workbook& wb) {
  // The relationships part is read first, because whether it exists decides whether drawings are
  // collected from the sheet XML.
  const std::string rels_path = rels_path_for(path);
  auto sheet_rels =
      open.counters.timed(sheet_rels_read_ms, [&] { return read_optional_part(open.container, rels_path); });
  if (!sheet_rels) return std::unexpected(std::move(sheet_rels.error()));
  if (*sheet_rels) open.counters.add(sheet_rels_bytes, (*sheet_rels)->size());

  auto part = open.counters.timed(sheet_read_ms, [&] { return open.container.read_file_checked(path); });
  if (!part) {
    // A missing worksheet part fails the open, unlike a missing relationships or drawing part.
    if (part.error().is<ContainerError::FileNotFound>()) return std::unexpected(PackageError::MissingPart{path});
    return std::unexpected(PackageError::ReadPartFailed{path, part.error().display()});
  }
  open.counters.add(sheet_xml_bytes, part->size());
  // Drawing ids are only worth gathering when there is a relationships part to resolve them
  // against.
  const bool want_drawings = sheet_rels->has_value();
  auto parsed = open.counters.timed(sheet_parse_ms, [&] {
    return grid_parser::parse_sheet_xml(view(*part), open.shared_strings, open.pool, want_drawings,
                                        open.pool.resolve(sheet.name));
  });
  if (!parsed) return std::unexpected(map_grid_parse_error(parsed.error(), path));
  // The worksheet bytes are no longer needed; release them before the next sheet.
  part->clear();
  part->shrink_to_fit();
  sheet.grid = std::move(parsed->grid);
  // The id is copied out before the move, because sheet is unusable afterwards.
  const std::optional<std::uint32_t> sheet_id = sheet.sheet_id;
  wb.sheets.push_back(std::move(sheet));
  if (!*sheet_rels) return {};
  // Built after the push so that the charts carry the name of the sheet as stored in wb. parsed
  // and sheet_rels stay alive until read_sheet_charts returns.
  const SheetContext ctx{wb.sheets.back().name, sheet_id, path, **sheet_rels, rels_path, parsed->drawing_rel_ids};
  return read_sheet_charts(open.container, open.pool, ctx, open.chart_cache, open.counters, wb.charts);
}

// Writes one space-separated line holding the total time, the sheet and chart counts, and every
// counter as name=value, then flushes stdout.
void print_timing(const Counters& counters, Clock::time_point start, const Workbook& wb) {
  std::string line = "PERF_OPEN_WORKBOOK total_ms=" + std::to_string(whole_ms(Clock::now() - start)) +
                     " sheets=" + std::to_string(wb.sheets.size()) + " charts=" + std::to_string(wb.charts.size());
  for (std::size_t i = 0; i < kCounterCount; ++i)
    line.append(" ").append(kCounterNames[i]).append("=").append(std::to_string(counters.v[i]));
  line += '\n';
  // The process aborts if the line is written short or the flush fails.
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) std::abort();
}

}  // namespace

// Off when the variable is unset. Only "1" or "true" in any ASCII case turn it on, so "yes" or "0"
// leave it off.
bool open_timing_enabled() {
  const char* v = std::getenv("GRIDWEAVE_PROFILE_OPEN");
  if (v == nullptr) return false;
  const std::string_view s(v);
  return s == "1" || ascii::iequals(s, "true");
}

// Three outcomes: the bytes; nullopt for an entry that does not exist; or an error naming the part
// for any other read failure.
std::expected<std::optional<std::vector<std::byte>>, PackageError> read_optional_part(ZipContainer& container,
                                                                                      std::string_view path) {
  auto r = container.read_file_checked(path);
  if (r) return std::optional<std::vector<std::byte>>(std::move(*r));
  if (r.error().is<ContainerError::FileNotFound>()) return std::optional<std::vector<std::byte>>();
  return std::unexpected(PackageError::ReadPartFailed{std::string(path), r.error().display()});
}

// Maps a part to its relationships part: "xl/worksheets/sheet1.xml" gives
// "xl/worksheets/_rels/sheet1.xml.rels", and "workbook.xml" gives "_rels/workbook.xml.rels".
std::string rels_path_for(std::string_view part_path) {
  while (!part_path.empty() && part_path.front() == '/') part_path.remove_prefix(1);
  auto slash = part_path.rfind('/');
  if (slash == std::string_view::npos) return std::string("_rels/").append(part_path).append(".rels");
  std::string_view dir = part_path.substr(0, slash);
  std::string_view file = part_path.substr(slash + 1);
  if (dir.empty()) return std::string("_rels/").append(file).append(".rels");
  return std::string(dir).append("/_rels/").append(file).append(".rels");
}

// Every grid error becomes a package error naming the part. XML errors keep their position, or 0
// and 0 when they have none, and address or index errors become unsupported-format messages.
PackageError map_grid_parse_error(const GridParseError& error, std::string_view part_path) {
  if (const auto* at = error.get_if<GridParseError::XmlErrorAt>())
    return PackageError::InvalidXml{std::string(part_path), at->line, at->column, at->message};
  if (const auto* plain = error.get_if<GridParseError::XmlError>())
    return PackageError::InvalidXml{std::string(part_path), 0, 0, plain->text};
  if (const auto* addr = error.get_if<GridParseError::InvalidAddress>())
    return PackageError::UnsupportedFormat{"invalid cell address '" + addr->text + "' in " + std::string(part_path)};
  const auto* oob = error.get_if<GridParseError::SharedStringOutOfBounds>();
  return PackageError::UnsupportedFormat{"shared string index " + std::to_string(oob->index) +
                                         " out of bounds while parsing " + std::string(part_path)};
}

// Drops empty and "." segments and pops one segment for each ".." while any remain. For example,
// "xl/worksheets/../drawings//./d1.xml" gives "xl/drawings/d1.xml", and ".." at the top is
// ignored.
std::string normalize_part_path(std::string_view path) {
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(seg);
  }
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out.append(segments[i]);
  }
  return out;
}

// A target starting with "/" is rooted at the package, and so is one starting with "xl/". Any
// other target is relative to the source part's directory: "../charts/chart1.xml" from
// "xl/drawings/drawing1.xml" gives "xl/charts/chart1.xml".
std::string resolve_relationship_target(std::string_view source_part, std::string_view target) {
  target = white_space::trim_white_space(target);
  if (target.starts_with("/")) return normalize_part_path(target.substr(1));
  if (target.starts_with("xl/")) return normalize_part_path(target);
  while (!source_part.empty() && source_part.front() == '/') source_part.remove_prefix(1);
  auto slash = source_part.rfind('/');
  // A source part with no directory leaves the target as the whole path.
  if (slash == std::string_view::npos || slash == 0) return normalize_part_path(target);
  return normalize_part_path(std::string(source_part.substr(0, slash)).append("/").append(target));
}

// Pairs each chart reference with the name of the nearest non-visual properties element before it;
// pending is cleared once used, so a later chart without its own name gets none.
std::expected<std::vector<ChartRef>, GridParseError> parse_drawing_chart_refs(std::span<const std::byte> bytes) {
  std::vector<ChartRef> refs;
  std::optional<std::string> pending;
  xml_pull::Reader reader(bytes);
  for (;;) {
    const xml_pull::Event& e = reader.next();
    if (e.kind == xml_pull::EventKind::Eof) return refs;
    if (e.kind == xml_pull::EventKind::Error)
      return std::unexpected(grid_parser::reader_error_at(bytes, reader, std::string(e.text)));
    if (e.kind != xml_pull::EventKind::Start && e.kind != xml_pull::EventKind::Empty) continue;
    std::string_view local = xml_pull::local_name(e.name);
    if (local == "cNvPr") {
      for (const xml_pull::Attribute& a : e.attributes)
        if (a.name == "name") pending = std::string(a.value);
    } else if (local == "chart") {
      for (const xml_pull::Attribute& a : e.attributes) {
        if (a.name != "r:id") continue;
        refs.push_back(ChartRef{std::string(a.value), std::move(pending)});
        pending.reset();
        break;
      }
    }
  }
}

// References kept per chart for comparing them carried: far more than a chart draws (a series
// holds three or four), and a bound on what a crafted part can make of its bytes.
constexpr std::size_t kMaxChartFormulas = 4096;

// Produces two hashes, a content hash of every byte and a layout hash that leaves out reference
// texts and cached values. It also returns the chart type and the decoded, trimmed, non-blank
// reference texts.
std::expected<ChartPartInfo, GridParseError> read_chart_part(std::span<const std::byte> bytes, StringPool& pool) {
  XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
  ChartPartInfo info;
  // The 128-bit hash is packed with high64 in the upper half, the same packing the layout hash
  // uses.
  info.content_hash = (static_cast<u128>(h.high64) << 64) | h.low64;
  std::optional<std::string> chart_type;
  xml_pull::Reader reader(bytes);
  // The layout hash reads every byte but the reference texts and the cached values: [hashed_to, ...)
  // is what is still to be read.
  XXH3_state_t layout;
  (void)XXH3_128bits_reset(&layout);
  // Element offsets from the reader are measured against this same input, so they index it
  // directly.
  const std::string_view input = reader.input();
  std::size_t hashed_to = 0;
  std::unordered_map<std::string, std::uint32_t> axis_ids;
  std::string first, decoded;  // the first non-blank reference text, and the one read now
  std::size_t formula_count = 0;
  // Hashes input up to end once and never moves hashed_to backwards, so overlapping calls never
  // hash a byte twice.
  const auto hash_to = [&](std::size_t end) {
    if (end > hashed_to) (void)XXH3_128bits_update(&layout, input.data() + hashed_to, end - hashed_to);
    hashed_to = std::max(hashed_to, end);
  };
  for (;;) {
    const xml_pull::Event& e = reader.next();
    if (e.kind == xml_pull::EventKind::Eof) break;
    if (e.kind == xml_pull::EventKind::Error)
      return std::unexpected(grid_parser::reader_error_at(bytes, reader, std::string(e.text)));
    if (e.kind != xml_pull::EventKind::Start && e.kind != xml_pull::EventKind::Empty) continue;
    std::string_view local = xml_pull::local_name(e.name);
    // Picks the first element whose local name ends in "Chart", such as "barChart", as the chart
    // type.
    if (!chart_type && local.size() >= 5 && local.ends_with("Chart")) chart_type = std::string(local);
    if (local == "axId" || local == "crossAx") {
      // Axes are linked by numbers a program draws afresh on every save: the layout reads each
      // as the order in which it first appears.
      for (const xml_pull::Attribute& a : e.attributes) {
        if (a.name != "val") continue;
        const auto index =
            axis_ids.try_emplace(std::string(a.value), static_cast<std::uint32_t>(axis_ids.size())).first->second;
        // The bytes before the element are hashed, the tag takes the element's place, and the
        // element's own bytes are skipped.
        hash_to(static_cast<std::size_t>(e.begin));
        const std::string tag = std::string(local) + "#" + std::to_string(index);
        (void)XXH3_128bits_update(&layout, tag.data(), tag.size());
        hashed_to = static_cast<std::size_t>(e.end);
      }
      continue;
    }
    if (e.kind != xml_pull::EventKind::Start) continue;
    const bool reference = local == "f";
    if (!reference && local != "numCache" && local != "strCache" && local != "multiLvlStrCache") continue;
    // For a reference the start tag is hashed and its content skipped. For a cache everything
    // before it is hashed and the whole element skipped, so changed cached values leave the layout
    // hash unchanged.
    hash_to(static_cast<std::size_t>(reference ? e.end : e.begin));
    auto raw = reader.read_raw_content();
    if (!raw) return std::unexpected(grid_parser::reader_error_at(bytes, reader, std::string(reader.current().text)));
    // Past the content: a reference's end tag is read as layout, a cache's with it is skipped.
    const auto raw_end = static_cast<std::size_t>(raw->data() + raw->size() - input.data());
    // After read_raw_content, the reader's current event is the cache's end tag; skipping through
    // its end drops that tag from the layout hash too.
    hashed_to = reference ? raw_end : static_cast<std::size_t>(reader.current().end);
    if (!reference) continue;
    if (!xml_text::is_valid_utf8(*raw))
      return std::unexpected(grid_parser::xml_error_at(reader.input(), static_cast<std::size_t>(raw->data() - reader.input().data()),
                                                       "invalid UTF-8 in chart formula"));
    decoded.clear();
    if (auto r = xml_text::append_char_data(*raw, decoded); !r)
      return std::unexpected(grid_parser::xml_error_at(
          reader.input(), static_cast<std::size_t>(raw->data() - reader.input().data()), r.error().message()));
    const std::string_view trimmed = white_space::trim_white_space(decoded);
    // Blank references are neither kept nor counted.
    if (trimmed.empty()) continue;
    if (first.empty()) first = trimmed;
    // Past the cap, references are still counted but no longer stored.
    if (info.formulas.size() < kMaxChartFormulas) info.formulas.emplace_back(trimmed);
    ++formula_count;
  }
  // Whatever follows the last skipped span is hashed, so trailing bytes still count.
  hash_to(input.size());
  const XXH128_hash_t l = XXH3_128bits_digest(&layout);
  info.layout_hash = (static_cast<u128>(l.high64) << 64) | l.low64;
  // A chart of more references than any chart draws is compared byte for byte.
  if (formula_count > kMaxChartFormulas) {
    // Over 4096 references the stored list is dropped, and the layout hash becomes the content
    // hash, so any byte change then counts as a change.
    info.formulas.clear();
    info.layout_hash = info.content_hash;
  }
  info.chart_type = pool.intern(chart_type ? *chart_type : "unknown");
  if (!first.empty()) info.first_formula = pool.intern(first);
  return info;
}

// Builds the Workbook step by step and returns the first error unchanged. Timing is printed only
// when every step succeeds.
std::expected<Workbook, PackageError> open_workbook_from_container(ZipContainer& container, StringPool& pool) {
  const bool timing = open_timing_enabled();
  const auto start = Clock::now();
  Opening open{container, pool};

  auto shared = read_shared_strings(open);
  if (!shared) return std::unexpected(std::move(shared.error()));
  // Stored in the Opening before any sheet is read, because every worksheet parse indexes it.
  open.shared_strings = std::move(*shared);
  auto wb_part = read_workbook_part(open);
  if (!wb_part) return std::unexpected(std::move(wb_part.error()));
  auto sheets = open.counters.timed(workbook_xml_parse_ms, [&] { return scan_sheets(*wb_part); });
  if (!sheets) return std::unexpected(std::move(sheets.error()));
  Workbook wb;
  // Needs the scanned sheet list, since localSheetId is resolved against it.
  auto names = open.counters.timed(defined_names_parse_ms, [&] { return scan_defined_names(*wb_part, *sheets, pool); });
  if (!names) return std::unexpected(std::move(names.error()));
  wb.named_ranges = std::move(*names);
  auto rels = read_workbook_rels(open);
  if (!rels) return std::unexpected(std::move(rels.error()));

  wb.sheets.reserve(sheets->size());
  for (std::size_t n = 0; n < sheets->size(); ++n) {
    const SheetEntry& entry = (*sheets)[n];
    // n + 1 is the one-based position used when a sheet has neither a relationship nor a sheetId.
    const SheetLocation where = locate_sheet(entry, n + 1, *rels);
    Sheet sheet;
    sheet.name = pool.intern(entry.name);
    sheet.sheet_id = entry.sheet_id;
    sheet.kind = where.kind;
    if (where.kind != SheetKind::Worksheet) {
      // Chart, macro and dialog sheets keep their place in the workbook with no cells; their own
      // parts are never mistaken for a worksheet's.
      wb.sheets.push_back(std::move(sheet));
      continue;
    }
    if (auto r = read_worksheet(open, std::move(sheet), where.path, wb); !r)
      return std::unexpected(std::move(r.error()));
  }

  if (timing) print_timing(open.counters, start, wb);
  return wb;
}

// Returns nullopt when the package has no macro project. A project that fails to parse is an
// error, while a module whose source cannot be read or decoded is kept with empty code.
std::expected<std::optional<std::vector<VbaModule>>, PackageError> open_vba_modules_from_container(
    ZipContainer& container, StringPool& pool) {
  auto bin = container.read_file_checked("xl/vbaProject.bin");
  if (!bin) {
    if (bin.error().is<ContainerError::FileNotFound>()) return std::optional<std::vector<VbaModule>>();
    return std::unexpected(PackageError(std::move(bin.error())));
  }
  auto project = vba_project::Project::open(*bin);
  if (!project)
    return std::unexpected(
        PackageError::UnsupportedFormat{"failed to parse xl/vbaProject.bin: " + project.error().display()});
  std::vector<VbaModule> modules;
  modules.reserve(project->modules().size());
  for (const vba_project::Module& m : project->modules()) {
    VbaModule out;
    out.name = pool.intern(m.name);
    // Only whether a module is procedural decides its kind here: procedural modules get 0 and
    // every other module gets 3.
    out.kind = m.procedural ? 0 : 3;
    // An unreadable source, or one in a code page with no known text encoding, is empty.
    if (auto source = project->module_source(m)) {
      if (auto text = vba_project::decode_code_page(*source, project->code_page())) out.code = std::move(*text);
    }
    modules.push_back(std::move(out));
  }
  return std::optional<std::vector<VbaModule>>(std::move(modules));
}

// Looks only at entries under customXml/ whose names end in ".xml" and contain "item". An entry
// without mashup text is skipped, and an entry that fails to read, decode or parse is an error
// naming that entry.
std::expected<std::optional<RawDataMashup>, PackageError> open_data_mashup_from_container(ZipContainer& container) {
  std::optional<RawDataMashup> found;
  for (const std::string& name : container.entry_names()) {
    // The size check rejects names too short to hold both the customXml/ prefix and the ".xml"
    // suffix before the other tests run.
    if (name.size() < 10 || !name.starts_with("customXml/") || !name.ends_with(".xml") ||
        name.find("item") == std::string::npos)
      continue;
    auto bytes = container.read_file_checked(name);
    if (!bytes) return std::unexpected(PackageError::ReadPartFailed{name, bytes.error().display()});
    auto part_error = [&](DataMashupError e) {
      return std::unexpected(PackageError::DataMashupPartError{name, std::move(e)});
    };
    auto text = datamashup_framing::read_datamashup_text(*bytes);
    if (!text) return part_error(std::move(text.error()));
    if (!*text) continue;
    auto decoded = datamashup_framing::decode_datamashup_base64(**text);
    if (!decoded) return part_error(std::move(decoded.error()));
    auto raw = datamashup_framing::parse_data_mashup(*decoded);
    if (!raw) return part_error(std::move(raw.error()));
    // A second entry with a mashup is an error rather than a choice between the two, so at most
    // one mashup is ever returned.
    if (found) return part_error(DataMashupError::FramingInvalid{});
    found = std::move(*raw);
  }
  return found;
}

}  // namespace quorvane::excel_open_xml
