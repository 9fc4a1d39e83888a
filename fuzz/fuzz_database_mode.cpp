// One sheet of two small workbook packages compared as a keyed table under the three presets,
// collected and streamed, then the user-interface payload of the collected report built and
// written as JSON. Input layout: old rows, old columns, new rows, new columns (one byte each,
// taken modulo small bounds), a flag byte, a key byte (its value modulo 5 is the number of key
// bytes that follow, each a sheet column that may lie beyond the table or repeat), a limit byte,
// then cell bytes as fuzz_workbook_diff reads them. The cell palette makes duplicate keys, blank
// keys, numbers equal to 15 significant digits, texts differing only in case and errors likely.
// Flags: bit 0 derives the new grid from the old one by edits; bit 1 stores the grids densely;
// bit 2 asks for the sheet in lower case; bit 3 asks for a sheet that does not exist; bit 4 adds
// a second sheet to both workbooks; bit 5 also builds the payload of the whole-workbook diff;
// bit 6 sets an operation limit (the limit byte modulo 16); bit 7 uses the key columns the old
// sheet suggests when no key byte follows.
//
// Checks besides crashes: identical grids give no operation (rows that share a key pair up with
// equal cells, so not even a duplicate-key cluster); the collected operations, warnings and
// completeness equal the streamed ones; the same input gives the same operations twice; every
// operation stays inside its sheets (a cell edit inside either sheet: a keyed edit may name a
// table column, an edit of the rows without a key a position, that only the old sheet reaches)
// and names only texts of its string table; the sink hears begin once, then the operations, then
// finish once; the payload is one well-formed JSON value, and fails to write only for a number
// JSON cannot hold.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/database_alignment.hpp"
#include "core/src/output/buffered_writer.hpp"
#include "core/src/package.hpp"
#include "core/src/support/json_reader.hpp"
#include "ui_payload/src/lib.hpp"
#include "ui_payload/src/payload.hpp"

#include "core/tests/support/memory_output.hpp"
#include "fuzz/grid_input.hpp"

using namespace quorvane;
using namespace quorvane::fuzz_input;

namespace {

// Checks the protocol while it collects: begin once before anything, finish once at the end.
class RecordingSink final : public DiffSink {
 public:
  std::vector<DiffOp> ops;
  std::size_t strings = 0;
  int begun = 0;
  int finished = 0;

  std::expected<void, DiffError> begin(std::span<const std::string> table) override {
    check(begun == 0 && finished == 0);
    ++begun;
    strings = table.size();
    return {};
  }
  std::expected<void, DiffError> emit(DiffOp op) override {
    check(begun == 1 && finished == 0);
    ops.push_back(std::move(op));
    return {};
  }
  std::expected<void, DiffError> finish() override {
    check(finished == 0);
    ++finished;
    return {};
  }
};

void check_id(StringId id, std::size_t strings) { check(id < strings); }

void check_value(const std::optional<CellValue>& v, std::size_t strings) {
  if (v && (v->is_text() || v->is_error())) check_id(v->as_id(), strings);
}

// The ids a grid or keyed operation names lie inside the string table it travels with.
void check_ids(const DiffOp& op, std::size_t strings) {
  std::visit(Overload{
                 [&](const DiffOp::CellEdited& e) {
                   check_id(e.sheet, strings);
                   for (const CellSnapshot* s : {&e.from, &e.to}) {
                     check_value(s->value, strings);
                     if (s->formula) check_id(*s->formula, strings);
                   }
                 },
                 [&](const DiffOp::DuplicateKeyCluster& e) {
                   check_id(e.sheet, strings);
                   for (const auto& v : e.key) check_value(v, strings);
                 },
                 [&](const auto& e) {
                   if constexpr (requires { e.sheet; }) check_id(e.sheet, strings);
                 },
             },
             op.payload);
}

bool has_non_finite(const Grid& g) {
  bool found = false;
  g.for_each_cell([&](std::uint32_t, std::uint32_t, const Cell& cell) {
    if (auto v = cell.value(); v && v->is_number() && !std::isfinite(v->as_number())) found = true;
  });
  return found;
}

// Writes the payload and checks it is one JSON value; a failure must be the one a number JSON
// cannot hold.
void write_and_check(const ui_payload::UiPayload& payload, bool may_hold_non_finite) {
  testing::MemoryOutput raw;
  output::BufferedWriter out(raw);
  auto written = ui_payload::write_payload(out, payload);
  if (written) written = out.flush();
  if (!written) {
    check(may_hold_non_finite && written.error().kind == output::OutputError::Kind::InvalidInput);
    return;
  }
  json_reader::Cursor cursor(raw.data);
  check(cursor.skip_value().has_value() && cursor.peek() == json_reader::Cursor::kEnd);
}

struct Books {
  WorkbookPackage old_pkg, new_pkg, same_pkg;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const std::uint32_t old_rows = in.next() % 33, old_cols = in.next() % 7;
  const std::uint32_t new_rows = in.next() % 33, new_cols = in.next() % 7;
  const std::uint8_t flags = in.next();
  std::vector<std::uint32_t> keys(in.next() % 5);
  for (auto& k : keys) k = in.next() % 8;
  const std::uint8_t limit = in.next();

  Books books;
  {
    // Packages hold ids of this thread's session pool; a fresh pool per input keeps a long run's
    // memory flat.
    SessionBorrow borrow;
    StringPool& pool = borrow.pool();
    pool = StringPool();
    CellPalette palette;
    palette.texts = {pool.intern("a"),   pool.intern("A"), pool.intern("a "),   pool.intern(""),
                     pool.intern("key"), pool.intern("b"), pool.intern("#N/A"), pool.intern("\xC3\xA9")};
    palette.errors = {pool.intern("#N/A"), pool.intern("#DIV/0!"), pool.intern("#VALUE!")};
    palette.formulas = {pool.intern("=A1+1"), pool.intern("=SUM(A1:B2)"), pool.intern("=B3*2"), pool.intern("=A2+1")};
    palette.numbers = {0.1 + 0.2,
                       0.3,
                       0.0,
                       -0.0,
                       1.0,
                       1.0000000000000002,
                       123456789012345.6,
                       123456789012345.7,
                       9007199254740993.0,
                       1.0 / 3.0,
                       0.3333333333333333,
                       5e-324,
                       2.2250738585072014e-308,
                       std::numeric_limits<double>::max(),
                       -std::numeric_limits<double>::max(),
                       1e21,
                       std::numeric_limits<double>::infinity()};

    const Cells old_cells = read_cells(in, old_rows, old_cols, palette);
    std::uint32_t ncols = new_cols;
    const Cells new_cells = read_new_cells(in, old_cells, old_cols, new_rows, ncols, (flags & 1) != 0, palette);
    const bool dense = (flags & 2) != 0;
    const StringId name = pool.intern("Data");
    books.old_pkg.workbook.sheets.push_back(Sheet{grid_of(old_cells, old_cols, dense), 1, name, SheetKind::Worksheet});
    books.new_pkg.workbook.sheets.push_back(Sheet{grid_of(new_cells, ncols, dense), 1, name, SheetKind::Worksheet});
    books.same_pkg.workbook.sheets.push_back(
        Sheet{grid_of(old_cells, old_cols, !dense), 1, pool.intern("DATA"), SheetKind::Worksheet});
    if (flags & 16) {
      // Another sheet that database mode must leave alone.
      const StringId other = pool.intern("Notes");
      books.old_pkg.workbook.sheets.push_back(Sheet{grid_of(new_cells, ncols, false), 2, other, SheetKind::Worksheet});
      books.new_pkg.workbook.sheets.push_back(
          Sheet{grid_of(old_cells, old_cols, false), 2, other, SheetKind::Worksheet});
    }
    if ((flags & 128) && keys.empty())
      keys = database_alignment::suggest_key_columns(books.old_pkg.workbook.sheets[0].grid, pool.strings());
  }
  const std::string_view sheet = flags & 8 ? "Missing" : flags & 4 ? "data" : "Data";
  const Grid& old_grid = books.old_pkg.workbook.sheets[0].grid;
  const Grid& new_grid = books.new_pkg.workbook.sheets[0].grid;
  const bool non_finite = has_non_finite(old_grid) || has_non_finite(new_grid);

  for (DiffConfig config : {DiffConfig::fastest(), DiffConfig::balanced(), DiffConfig::most_precise()}) {
    if (flags & 64) config.max_ops = limit % 16;
    auto first = books.old_pkg.diff_database_mode(books.new_pkg, sheet, keys, config);
    auto second = books.old_pkg.diff_database_mode(books.new_pkg, sheet, keys, config);
    RecordingSink sink;
    auto streamed = books.old_pkg.diff_database_mode_streaming(books.new_pkg, sheet, keys, config, sink);
    check(first.has_value() == second.has_value() && first.has_value() == streamed.has_value());
    if (!first) {
      // Only a missing sheet fails here, before the sink hears anything.
      check(first.error().get_if<DiffError::SheetNotFound>() != nullptr);
      check(first.error() == second.error() && first.error() == streamed.error());
      check(sink.begun == 0 && sink.finished == 0);
      continue;
    }
    check(first->ops == second->ops && first->warnings == second->warnings);
    check(first->ops == sink.ops && first->warnings == streamed->warnings);
    check(first->complete == streamed->complete && streamed->op_count == sink.ops.size());
    check(sink.begun == 1 && sink.finished == 1);
    for (const DiffOp& op : first->ops) {
      check_bounds(op, old_grid, new_grid, EditColumns::Either);
      check_ids(op, first->strings.size());
      check_ids(op, sink.strings);
    }

    const auto same = books.old_pkg.diff_database_mode(books.same_pkg, sheet, keys, config);
    check(same.has_value() && same->ops.empty());

    write_and_check(ui_payload::build_payload_from_workbook_report(std::move(*first), books.old_pkg, books.new_pkg),
                    non_finite);
    if (flags & 32)
      write_and_check(ui_payload::build_payload_from_workbooks(books.old_pkg, books.new_pkg, config), non_finite);
  }
  return 0;
}
