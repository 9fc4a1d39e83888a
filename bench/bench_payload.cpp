// The UI payload of a generated 1,000,000-cell workbook pair (100,000 rows x 10 columns: numbers,
// shared strings, a formula column) whose new side has 1 % of its rows edited and 500 rows
// inserted, against the collecting workbook diff alone of the same pair, in one run (target ratio
// <= 1.5; the two are timed in turns, best of several, as the machine is shared). Two pairs:
// - rows inserted in runs of 50 through the sheet: rows inserted next to rows edited in place
//   make the engine compare the sheet position by position, so the report holds an edit for
//   every shifted cell and the payload a rectangle for each;
// - the same rows inserted after the last row, which the report lists as added rows.
// Prints the payload's size by part and what the previews hold against their caps, which bound
// them whatever the sheet's size. Asserts nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/src/output/buffered_writer.hpp"
#include "core/src/output/json_pretty.hpp"
#include "core/src/package.hpp"
#include "ui_payload/src/alignment.hpp"
#include "ui_payload/src/lib.hpp"
#include "ui_payload/src/snapshot.hpp"

#include "bench/bench_package.hpp"
#include "bench/bench_support.hpp"

namespace {

using namespace quorvane;

constexpr std::uint32_t kRows = 100000;
constexpr std::uint32_t kCols = 10;
constexpr std::uint32_t kStrings = 5000;
constexpr std::uint32_t kEditEvery = 100;  // 1 % of the rows
constexpr std::uint32_t kInsertedRuns = 10;
constexpr std::uint32_t kRunLength = 50;  // 500 rows inserted in all

std::string column_letter(std::uint32_t c) { return std::string(1, static_cast<char>('A' + c)); }

// Row `key` of the sheet: A the key, B and F shared strings, J a formula over A and C, the rest
// numbers; `edited` changes column D. Inserted rows have keys past kRows.
void append_row(std::string& xml, std::uint32_t at, std::uint32_t key, bool edited) {
  const std::string row = std::to_string(at);
  xml.append("<row r=\"").append(row).append("\">");
  for (std::uint32_t c = 0; c < kCols; ++c) {
    xml.append("<c r=\"").append(column_letter(c)).append(row).append("\"");
    if (c == 1 || c == 5) {
      xml.append(" t=\"s\"><v>").append(std::to_string((key * 13 + c) % kStrings)).append("</v></c>");
    } else if (c == 9) {
      xml.append("><f>A").append(row).append("+C").append(row).append("</f><v>");
      xml.append(std::to_string(std::uint64_t{key} * 4)).append("</v></c>");
    } else {
      std::uint64_t v = std::uint64_t{key} * (c + 1);
      if (edited && c == 3) v += 7;
      xml.append("><v>").append(std::to_string(v)).append("</v></c>");
    }
  }
  xml += "</row>";
}

enum class Inserted { None, InRuns, AtEnd };

std::vector<std::byte> generated_workbook(Inserted inserted) {
  const bool changed = inserted != Inserted::None;
  auto parts = bench::one_sheet_package_parts("Data");
  std::string sst = "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (std::uint32_t i = 0; i < kStrings; ++i)
    sst.append("<si><t>label ").append(std::to_string(i)).append("</t></si>");
  sst += "</sst>";
  parts.emplace_back("xl/sharedStrings.xml", std::move(sst));

  std::string xml;
  xml.reserve(std::size_t{kRows + kInsertedRuns * kRunLength} * kCols * 30);
  xml +=
      "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<sheetData>";
  std::uint32_t at = 1;
  std::uint32_t fresh_key = kRows;
  const std::uint32_t run_every = kRows / kInsertedRuns;
  for (std::uint32_t key = 0; key < kRows; ++key) {
    if (inserted == Inserted::InRuns && key % run_every == run_every / 2)
      for (std::uint32_t i = 0; i < kRunLength; ++i) append_row(xml, at++, fresh_key++, false);
    append_row(xml, at++, key, changed && key % kEditEvery == kEditEvery / 3);
  }
  if (inserted == Inserted::AtEnd)
    for (std::uint32_t i = 0; i < kInsertedRuns * kRunLength; ++i) append_row(xml, at++, fresh_key++, false);
  xml += "</sheetData></worksheet>";
  parts.emplace_back("xl/worksheets/sheet1.xml", std::move(xml));
  return bench::zip_package(parts);
}

double seconds(auto&& f) {
  const auto t0 = bench::Clock::now();
  f();
  return bench::seconds_since(t0);
}

class CountingOutput final : public output::RawOutput {
 public:
  std::uint64_t bytes = 0;
  std::expected<void, output::OutputError> write(std::string_view b) override {
    bytes += b.size();
    return {};
  }
};

std::uint64_t payload_bytes(const ui_payload::UiPayload& payload) {
  CountingOutput out;
  output::BufferedWriter writer(out);
  if (!ui_payload::write_payload(writer, payload) || !writer.flush()) std::abort();
  return out.bytes;
}

// The bytes that the rectangles add to a payload.
std::uint64_t rects_bytes(const ui_payload::UiPayload& payload) {
  ui_payload::UiPayload without;
  without.interest_rects = payload.interest_rects;
  return payload_bytes(without) - payload_bytes(ui_payload::UiPayload{});
}

std::uint64_t report_bytes(const DiffReport& report) {
  CountingOutput out;
  output::BufferedWriter writer(out);
  if (!output::json_pretty::write_report(writer, report, "  ", 1) || !writer.flush()) std::abort();
  return out.bytes;
}

void run_pair(const char* title, const WorkbookPackage& a, const WorkbookPackage& b) {
  const DiffConfig config = DiffConfig::balanced();
  constexpr int kRuns = 5;
  std::size_t ops = 0;
  double diff_s = 1e300, payload_s = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    diff_s = std::min(diff_s, seconds([&] { ops = a.diff(b, config).ops.size(); }));
    payload_s = std::min(payload_s, seconds([&] { (void)ui_payload::build_payload_from_workbooks(a, b, config); }));
  }

  const ui_payload::UiPayload payload = ui_payload::build_payload_from_workbooks(a, b, config);
  std::uint64_t total = 0;
  const double write_s = seconds([&] { total = payload_bytes(payload); });
  const std::uint64_t report = report_bytes(payload.report);
  const std::uint64_t rects = rects_bytes(payload);

  std::printf("%s: %zu ops\n", title, ops);
  std::printf("  WorkbookPackage::diff:         %9.1f ms (best of %d)\n", diff_s * 1e3, kRuns);
  std::printf("  build_payload_from_workbooks:  %9.1f ms (best of %d)\n", payload_s * 1e3, kRuns);
  std::printf("  ratio payload / diff:          %9.2f (target <= 1.5)\n", payload_s / diff_s);
  std::printf("  writing the payload:           %9.1f ms\n", write_s * 1e3);
  const auto kib = [](std::uint64_t bytes) { return static_cast<double>(bytes) / 1024; };
  std::printf(
      "  payload size: %.1f KiB: report %.1f KiB, interest rectangles %.1f KiB, snapshots and "
      "alignments %.1f KiB\n",
      kib(total), kib(report), kib(rects), kib(total - report - rects));

  std::uint64_t previewed = 0;
  for (const auto* side : {&payload.sheets.old, &payload.sheets.new_}) {
    for (const ui_payload::SheetSnapshot& s : side->sheets) {
      previewed += s.cells.size();
      std::printf("  %s snapshot '%s': %u x %u, %zu of %u cells previewed (cap %llu)%s%s\n",
                  side == &payload.sheets.old ? "old" : "new", s.name.c_str(), s.nrows, s.ncols, s.cells.size(),
                  s.total_non_empty_cells,
                  static_cast<unsigned long long>(ui_payload::snapshot::SnapshotCaps{}.max_cells_per_sheet),
                  s.note ? ": " : "", s.note ? s.note->c_str() : "");
    }
  }
  std::printf("  cells previewed: %llu (budget %llu)\n", static_cast<unsigned long long>(previewed),
              static_cast<unsigned long long>(ui_payload::snapshot::kPreviewBudget));
  for (const ui_payload::SheetAlignment& al : payload.alignments)
    std::printf("  alignment '%s': %zu rows, %zu cols (caps %u, %u)%s%s\n", al.sheet.c_str(), al.rows.size(),
                al.cols.size(), ui_payload::alignment::kMaxAlignedRows, ui_payload::alignment::kMaxAlignedCols,
                al.skip_reason ? ": " : "", al.skip_reason ? al.skip_reason->c_str() : "");
  std::size_t rect_count = 0;
  for (const ui_payload::SheetInterestRects& r : payload.interest_rects) rect_count += r.rects.size();
  std::printf("  interest rectangles: %zu (one per operation and side at most, no cap)\n", rect_count);
}

}  // namespace

int main() {
  bench::keep_freed_memory();
  std::printf("bench_payload: %u rows x %u cols, %u rows edited, %u rows inserted\n", kRows, kCols, kRows / kEditEvery,
              kInsertedRuns * kRunLength);
  const WorkbookPackage a = bench::open_or_exit(generated_workbook(Inserted::None));
  run_pair("rows inserted in runs through the sheet", a, bench::open_or_exit(generated_workbook(Inserted::InRuns)));
  run_pair("rows inserted after the last row", a, bench::open_or_exit(generated_workbook(Inserted::AtEnd)));
  return 0;
}
