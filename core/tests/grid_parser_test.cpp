/*
 * Tests the worksheet and shared-string scanners by feeding them XML text and comparing what they
 * build with expected cell descriptions, grid extents, storage kinds and positioned errors. Most
 * tests build a small worksheet with sheet() or block_cells(), run parse_sheet_xml with a
 * StringPool and a list of shared-string ids, then flatten the resulting Grid with describe().
 * describe() sorts cells by address, so the expectations do not depend on whether storage is dense
 * or sparse. Text values and formulas are pool ids, so each test resolves them with the pool that
 * interned them. Lower-level pieces such as xml_error_at, parse_a1, parse_dimension,
 * parse_cell_value, should_use_dense, build_grid and regrid are checked directly against tables of
 * cases, and a corpus test reads real workbooks through libzip.
 */
#include "core/src/grid_parser.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zip.h>

#include "core/src/addressing.hpp"

#include "core/tests/support/paths.hpp"

namespace quorvane::grid_parser {
namespace {

// A cell as text: "B2=n:1.5", "A1=s:text", "C3=b:1", "D4=e:#N/A", "E5=blank", with " f:formula".
std::string describe_cell(std::uint32_t row, std::uint32_t col, const Cell& c, const StringPool& pool) {
  // Starts with the A1-style address built from the zero-based row and column; a cell without a
  // value adds nothing after it, so a formula-only cell reads like "A1 f: SUM(A1) ".
  std::string out = addressing::index_to_address(row, col);
  if (auto v = c.value()) {
    switch (v->kind()) {
      case CellValue::Kind::Blank: out += "=blank"; break;
      case CellValue::Kind::Number: {
        char buf[64];
        // %.17g prints enough digits to tell any two doubles apart, so the expected
        // 1.2345678901234568e+22, -0 and inf show the exact stored value rather than a rounded
        // one.
        std::snprintf(buf, sizeof buf, "%.17g", v->as_number());
        out += "=n:";
        out += buf;
        break;
      }
      // Text and error values hold pool ids, so both are resolved through the pool that interned
      // them.
      case CellValue::Kind::Text: out += "=s:" + std::string(pool.resolve(v->as_id())); break;
      case CellValue::Kind::Bool: out += v->as_bool() ? "=b:1" : "=b:0"; break;
      case CellValue::Kind::Error: out += "=e:" + std::string(pool.resolve(v->as_id())); break;
    }
  }
  // The formula follows the value and is also a pool id; an empty formula still adds " f:" with
  // nothing after it, as the C1 case of ReadsCells expects.
  if (auto f = c.formula()) out += " f:" + std::string(pool.resolve(*f));
  return out;
}

// Flattens a grid into one string per stored cell, sorted by address first, so expectations list
// cells in address order whatever storage the grid chose.
std::vector<std::string> describe(const Grid& g, const StringPool& pool) {
  std::vector<std::pair<CellAddress, std::string>> cells;
  g.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    cells.emplace_back(CellAddress{r, c}, describe_cell(r, c, cell, pool));
  });
  std::sort(cells.begin(), cells.end());
  std::vector<std::string> out;
  for (auto& [a, s] : cells) out.push_back(std::move(s));
  return out;
}

// Wraps cell markup in a single row with r="1" inside sheetData; `before` goes between <worksheet>
// and <sheetData>, which is where tests put their <dimension> and <drawing> elements.
std::string sheet(const std::string& cells, const std::string& before = "") {
  return "<?xml version=\"1.0\"?>\n<worksheet>" + before + "<sheetData><row r=\"1\">" + cells +
         "</row></sheetData></worksheet>";
}

// ---- Positions, addresses, values ----

TEST(GridParser, PositionsCountBytes) {
  const std::string text = "ab\ncd\nxy\xC3\xA9z\tq";
  struct Case {
    std::size_t pos;
    std::uint64_t line, column;
  };
  const Case cases[] = {{0, 1, 1}, {2, 1, 3}, {3, 2, 1}, {11, 3, 6}, {12, 3, 7}, {999, 3, 8}};
  for (const auto& c : cases) {
    EXPECT_EQ(xml_error_at(text, c.pos, "m"), GridParseError(GridParseError::XmlErrorAt{c.line, c.column, "m"}))
        << c.pos;
  }
}

TEST(GridParser, AddressesAndDimensions) {
  // Letters are read case-insensitively and the result is zero-based {row, col}.
  EXPECT_EQ(parse_a1("a1"), (CellAddress{0, 0}));
  // XFD1048576, the last cell of a sheet, maps to {1048575, 16383}; parse_a1 itself does not stop
  // at that edge, as XFE1 and the 32-bit values below show, so the sheet limit is applied by the
  // scanner.
  EXPECT_EQ(parse_a1("XFD1048576"), (CellAddress{1048575, 16383}));
  EXPECT_EQ(parse_a1("XFE1"), (CellAddress{0, 16384}));
  EXPECT_EQ(parse_a1("A4294967295"), (CellAddress{4294967294u, 0}));
  EXPECT_EQ(parse_a1("MWLQKWU1"), (CellAddress{0, 4294967294u}));
  // Refused forms: row 0, digits before letters, absolute $ markers, surrounding blanks, an empty
  // text, a missing row, a sign, and a row or column one past the largest values that A4294967295
  // and MWLQKWU1 still fit.
  for (const char* bad : {"A0", "1A", "$A$1", " A1", "A1 ", "", "A", "A4294967296", "MWLQKWV1", "A-1"}) {
    EXPECT_FALSE(parse_a1(bad)) << bad;
  }
  // A dimension gives its range's size, not its end: B2:D5 spans rows 2..5 and columns B..D,
  // giving {4, 3}; a single cell gives {1, 1} and text after a second colon is ignored.
  EXPECT_EQ(parse_dimension("A1:C10"), (Dimension{10, 3}));
  EXPECT_EQ(parse_dimension("B2:D5"), (Dimension{4, 3}));
  EXPECT_EQ(parse_dimension("B2"), (Dimension{1, 1}));
  EXPECT_EQ(parse_dimension("A1:B2:ZZ99"), (Dimension{2, 2}));
  // A range ending before its start, or with its end missing, gives no dimension.
  EXPECT_FALSE(parse_dimension("C3:A1"));
  EXPECT_FALSE(parse_dimension("A1:"));
}

TEST(GridParser, CellValuesByType) {
  // Interned first so that shared index 2 resolves to s2 and index 99 is out of bounds for this
  // three-item table.
  StringPool pool;
  const std::vector<StringId> shared = {pool.intern("s0"), pool.intern("s1"), pool.intern("s2")};
  struct Case {
    std::string text;
    CellType type;
    std::string want;  // describe_cell of the value at A1, "none", or the failure
  };
  // Number text that fails to parse becomes a text value ("1,5", "12abc"), while a bool other than
  // 0 or 1 yields no value and a bad shared index is an error; a leading + is accepted for numbers
  // and indexes, a leading dot is not.
  const Case cases[] = {
      {"1", CellType::Bool, "A1=b:1"},
      {"0", CellType::Bool, "A1=b:0"},
      {"true", CellType::Bool, "none"},
      {" 2 ", CellType::SharedString, "A1=s:s2"},
      {"+2", CellType::SharedString, "A1=s:s2"},
      {"2a", CellType::SharedString, "invalid digit found in string"},
      {"99999999999999999999", CellType::SharedString, "number too large to fit in target type"},
      {"99", CellType::SharedString,
       "[GWEAVE_GRID_003] shared string index 99 out of bounds. Suggestion: the "
       "workbook may be corrupt."},
      {"1.5E3", CellType::Number, "A1=n:1500"},
      {"-7", CellType::Number, "A1=n:-7"},
      {"-0", CellType::Number, "A1=n:-0"},
      {"+5", CellType::Number, "A1=n:5"},
      {"1.", CellType::Number, "A1=n:1"},
      {"12345678901234567890123", CellType::Number, "A1=n:1.2345678901234568e+22"},
      {"1e999", CellType::Number, "A1=n:inf"},
      {"1,5", CellType::Number, "A1=s:1,5"},
      {"12abc", CellType::Number, "A1=s:12abc"},
      {"1.2.3", CellType::Number, "A1=s:1.2.3"},
      {"1e", CellType::Number, "A1=s:1e"},
      {".5", CellType::Number, "A1=s:.5"},
      {"nan", CellType::Number, "A1=s:nan"},
      {" TRUE ", CellType::Number, "A1=s:TRUE"},
      {"R&amp;D", CellType::Number, "A1=s:R&D"},
      // Only a text result is anything without its digits: " " and "" are texts a formula returns.
      {"   ", CellType::Number, "none"},
      {"", CellType::Bool, "none"},
      {"", CellType::SharedString, "none"},
      {" ", CellType::Error, "none"},
      {" a ", CellType::Str, "A1=s: a "},
      {" ", CellType::Str, "A1=s: "},
      {"\t", CellType::Str, "A1=s:\t"},
      {"", CellType::Str, "A1=s:"},
      {"", CellType::InlineStr, "A1=s:"},
      {"R&amp;D", CellType::InlineStr, "A1=s:R&D"},
      {"#DIV/0!", CellType::Error, "A1=e:#DIV/0!"},
      {"a&b", CellType::Str, "Error while escaping character at range 1..3: Cannot find ';' after '&'"},
      {"x\xFF", CellType::Str, "invalid UTF-8 in cell value: invalid utf-8 sequence of 1 bytes from index 1"},
  };
  for (const auto& c : cases) {
    // The result is an error, an empty optional for no value, or a value, and each outcome becomes
    // one string to compare.
    auto r = parse_cell_value(c.text, c.type, shared, pool);
    std::string got;
    if (!r) {
      const auto& e = r.error();
      // Plain XmlError cases compare only their text, other errors their display() form, which for
      // index 99 includes the code and the suggestion.
      got = e.is<GridParseError::XmlError>() ? e.get_if<GridParseError::XmlError>()->text : e.display();
    } else if (!*r) {
      got = "none";
    } else {
      // The value is wrapped in a formula-less cell at A1 so describe_cell can print it.
      got = describe_cell(0, 0, Cell(std::nullopt, **r), pool);
    }
    EXPECT_EQ(got, c.want) << "text '" << c.text << "'";
  }
}

// ---- Storage choice and building ----

TEST(GridParser, StorageChoice) {
  // filled counts stored cells; used holds the last used row and column as zero-based indexes, so
  // {49, 99} covers 50 x 100 slots.
  struct Case {
    std::uint32_t rows, cols;
    std::uint64_t filled;
    std::optional<UsedBox> used;
    bool dense;
  };
  // Worked numbers: 100x100 is 10000 slots, 4000 filled (40%) is dense and 3999 is not, but the
  // same 3999 in a 50x100 = 5000-slot box is dense. A fully filled 63x64 = 4032 stays sparse while
  // 64x64 = 4096 is dense. The 1000000x26 extent has 26,000,000 slots: a 20000x26 = 520,000 box is
  // 1/50 of it and refused, a 50000x26 = 1,300,000 box is exactly 1/20 and, with 520,000 filled,
  // is 40% full and dense.
  const Case cases[] = {
      {100, 100, 4000, std::nullopt, true},
      {100, 100, 3999, std::nullopt, false},
      {100, 100, 3999, UsedBox{49, 99}, true},
      {63, 64, 4032, std::nullopt, false},
      {64, 64, 4096, UsedBox{63, 63}, true},
      // A whole-sheet extent is never dense, however well filled its corner.
      {1048576, 16384, 4096, UsedBox{63, 63}, false},
      {1048576, 16384, 250000, UsedBox{499, 499}, false},
      // A used box must cover 1/20 of the extent, also beyond 5,000,000 slots.
      {1000000, 26, 520000, UsedBox{19999, 25}, false},
      {1000000, 26, 520000, UsedBox{49999, 25}, true},
      {0, 0, 0, UsedBox{0, 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_use_dense(c.rows, c.cols, c.filled, c.used), c.dense)
        << c.rows << "x" << c.cols << " " << c.filled;
  }
}

// Writes every cell of a rows x cols block starting at row0, each valued r * 1000 + c so a value
// tells its position: C2 (r=1, c=2) holds 1002.
std::string block_cells(std::uint32_t rows, std::uint32_t cols, std::uint32_t row0 = 0) {
  std::string out;
  for (std::uint32_t r = row0; r < row0 + rows; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) {
      out += "<c r=\"" + addressing::index_to_address(r, c) + "\"><v>" + std::to_string(r * 1000 + c) + "</v></c>";
    }
  }
  return out;
}

std::string repeat(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(GridParser, ExtentAndStorageOfBuiltGrids) {
  struct Case {
    const char* name;
    std::string xml;
    std::uint32_t rows, cols;
    bool dense;
    std::uint64_t stored;
  };
  // A dimension larger than the data widens the extent (A1:Z100 gives 100x26 for one cell), one
  // smaller than the data is outgrown (C3:D4 under a 4x4 block gives 4x4). An empty <c></c> widens
  // the extent without being stored (E5 gives 5x5, 0 stored), while a sheet whose only cell is
  // self-closing ends 0x0 despite its dimension.
  const Case cases[] = {
      {"dimension larger than cells", sheet("<c r=\"A1\"><v>1</v></c>", "<dimension ref=\"A1:Z100\"/>"), 100, 26, false,
       1},
      {"cells beyond a small dimension", sheet(block_cells(4, 4), "<dimension ref=\"C3:D4\"/>"), 4, 4, false, 16},
      {"dimension without cells", sheet("<c r=\"B2\"/>", "<dimension ref=\"A1:Z100\"/>"), 0, 0, false, 0},
      {"one empty cell", sheet("<c r=\"E5\"></c>"), 5, 5, false, 0},
      {"full 64x64 with its dimension", sheet(block_cells(64, 64), "<dimension ref=\"A1:BL64\"/>"), 64, 64, true, 4096},
      {"64x64 corner of a whole-sheet dimension", sheet(block_cells(64, 64), "<dimension ref=\"A1:XFD1048576\"/>"),
       1048576, 16384, false, 4096},
      {"2000 cells without dimension", sheet(block_cells(100, 20)), 100, 20, false, 2000},
      // Repeated or empty cells are not stored and must not buy dense slots.
      {"one address repeated",
       sheet(repeat("<c r=\"A1\"><v>1</v></c>", 20000) + "<c r=\"T2000\"><v>2</v></c>",
             "<dimension ref=\"A1:T40000\"/>"),
       40000, 20, false, 2},
      {"empty cells",
       sheet(repeat("<c r=\"A1\"></c>", 20000) + "<c r=\"T2000\"><v>2</v></c>", "<dimension ref=\"A1:T40000\"/>"),
       40000, 20, false, 1},
  };
  for (const auto& c : cases) {
    StringPool pool;
    // {} is an empty shared-string table, and false asks the scanner not to collect drawing ids.
    auto parsed = parse_sheet_xml(c.xml, {}, pool, false);
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().display();
    const Grid& g = parsed->grid;
    EXPECT_EQ(g.nrows, c.rows) << c.name;
    EXPECT_EQ(g.ncols, c.cols) << c.name;
    EXPECT_EQ(g.storage.is_dense(), c.dense) << c.name;
    // cell_count counts stored cells, not slots: the repeated-address case stores 2 and the
    // empty-cells case 1, both in 40000 x 20 = 800,000 slots.
    EXPECT_EQ(g.cell_count(), c.stored) << c.name;
    // Dense storage must be exactly nrows x ncols with a stride equal to the grid's width, so it
    // holds no slot outside the extent.
    if (g.storage.is_dense()) {
      EXPECT_EQ(g.storage.dense().ncols, g.ncols) << c.name;
      EXPECT_EQ(g.storage.dense().cells.size(), std::size_t{g.nrows} * g.ncols) << c.name;
    }
  }
}

TEST(GridParser, LaterCellsAtTheSameAddress) {
  StringPool pool;
  auto parsed = parse_sheet_xml(sheet("<c r=\"A1\"><v>1</v></c><c r=\"A1\"><v>2</v></c><c r=\"B1\"><v>3</v></c>"
                                      "<c r=\"B1\"></c>"),
                                {}, pool, false);
  ASSERT_TRUE(parsed);
  // While cells are buffered an empty later cell is dropped; a later value wins.
  EXPECT_EQ(describe(parsed->grid, pool), (std::vector<std::string>{"A1=n:2", "B1=n:3"}));
}

// Data running far past a small dimension that was known early must lose no cell and end in
// storage trimmed to its extent. (Copying the grid per new row or column made these cases take
// minutes; they now run in linear time.)
TEST(GridParser, GrowthPastAnEarlyDimension) {
  struct Case {
    const char* name;
    std::string xml;
    std::uint64_t stored;
    std::uint32_t rows, cols;
  };
  std::string triangle;
  std::uint64_t triangle_cells = 0;
  // Row r holds columns 0..r, so 800 rows give 800 * 801 / 2 = 320,400 cells in an 800x800 extent,
  // grown from a one-cell dimension.
  for (std::uint32_t r = 0; r < 800; ++r) {
    for (std::uint32_t c = 0; c <= r; ++c, ++triangle_cells) {
      triangle += "<c r=\"" + addressing::index_to_address(r, c) + "\"><v>1</v></c>";
    }
  }
  // Four of ten columns per row keeps the fill exactly at the density threshold.
  std::string striped;
  // Columns 0, 3, 6 and 9 of each row are filled, so the extent is 10 wide and 120,000 of its
  // 300,000 slots hold values.
  for (std::uint32_t r = 0; r < 30000; ++r) {
    for (std::uint32_t c = 0; c < 4; ++c)
      striped += "<c r=\"" + addressing::index_to_address(r, c * 3) + "\"><v>1</v></c>";
  }
  // Each dimension is far smaller than the data, so the grid must keep growing while cells arrive:
  // 30000 rows past A1:J1, or rows and columns past A1.
  const Case cases[] = {
      {"rows", sheet(block_cells(30000, 10), "<dimension ref=\"A1:J1\"/>"), 300000, 30000, 10},
      {"triangle", sheet(triangle, "<dimension ref=\"A1\"/>"), triangle_cells, 800, 800},
      {"striped", sheet(striped, "<dimension ref=\"A1:J1\"/>"), 120000, 30000, 10},
  };
  for (const auto& c : cases) {
    StringPool pool;
    auto parsed = parse_sheet_xml(c.xml, {}, pool, false);
    ASSERT_TRUE(parsed) << c.name;
    const Grid& g = parsed->grid;
    EXPECT_EQ(g.cell_count(), c.stored) << c.name;
    EXPECT_EQ(g.nrows, c.rows) << c.name;
    EXPECT_EQ(g.ncols, c.cols) << c.name;
    if (g.storage.is_dense()) {
      EXPECT_EQ(g.storage.dense().ncols, g.ncols) << c.name;
      EXPECT_EQ(g.storage.dense().cells.size(), std::size_t{g.nrows} * g.ncols) << c.name;
    }
    // The last row's first and last columns must both be present: the triangle's row 799 spans
    // every column, and the stripes reach column index 9 = 3 * 3.
    EXPECT_NE(g.get(c.rows - 1, 0), nullptr) << c.name;
    EXPECT_NE(g.get(c.rows - 1, c.cols - 1), nullptr) << c.name;
  }
}

// build_grid places pending cells into storage chosen from the extent and used box; regrid changes
// the extent of an existing grid, chooses storage again and keeps every cell.
TEST(GridParser, RegridKeepsCellsAndChoosesStorageAfresh) {
  std::vector<PendingCell> cells;
  for (std::uint32_t r = 0; r < 64; ++r)
    for (std::uint32_t c = 0; c < 64; ++c) cells.push_back({r, c, std::nullopt, CellValue::number(r + c)});
  Grid g = build_grid(64, 64, cells, UsedBox{63, 63});
  ASSERT_TRUE(g.storage.is_dense());
  g = regrid(std::move(g), 80, 64, UsedBox{63, 63});  // same stride: grows in place
  EXPECT_TRUE(g.storage.is_dense());
  EXPECT_EQ(g.storage.dense().cells.size(), 80u * 64u);
  // 100000x64 is 6,400,000 slots and the 64x64 box only 4096 of them, far below 1/20, so storage
  // turns sparse while keeping all 4096 cells.
  g = regrid(std::move(g), 100000, 64, UsedBox{63, 63});  // far larger: sparse
  EXPECT_TRUE(g.storage.is_sparse());
  EXPECT_EQ(g.cell_count(), 4096u);
  ASSERT_NE(g.get(63, 63), nullptr);
  EXPECT_EQ(g.get(63, 63)->value()->as_number(), 126);
  // With 64 rows again the box fills most of the extent, so dense storage returns with the new
  // stride of 70 columns.
  g = regrid(std::move(g), 64, 70, UsedBox{63, 63});
  EXPECT_TRUE(g.storage.is_dense());
  EXPECT_EQ(g.storage.dense().ncols, 70u);
  EXPECT_EQ(g.get(10, 20)->value()->as_number(), 30);
}

// ---- Worksheet scanner ----

TEST(SheetScanner, ReadsCells) {
  StringPool pool;
  // Shared indexes 0 and 1 resolve to zero and R&D; one pool serves every case because the table's
  // ids come from it.
  const std::vector<StringId> shared = {pool.intern("zero"), pool.intern("R&D")};
  struct Case {
    std::string cells;
    std::vector<std::string> want;
  };
  // Each case shows one rule: a shared formula's follower is rewritten relative to its anchor
  // (B1*2 at A1 becomes B2*2 at A2); formula blanks are kept and an empty <f> records an empty
  // formula; inline strings join their runs and skip rPh text; comments vanish from values and
  // nested tags' text is joined; t="S" leaves the value a number; namespace prefixes are ignored;
  // of two <v> the last wins; a quoted '>' does not end a tag; attribute entities are decoded.
  const Case cases[] = {
      {"<c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\" t=\"str\"><v>R&amp;D</v></c>", {"A1=s:R&D", "B1=s:R&D"}},
      {"<c r=\"A1\"><f t=\"shared\" ref=\"A1:A3\" si=\"0\">B1*2</f><v>4</v></c>"
       "<c r=\"A2\"><f t=\"shared\" si=\"0\"/><v>6</v></c>",
       {"A1=n:4 f:B1*2", "A2=n:6 f:B2*2"}},
      {"<c r=\"A1\"><f> SUM(A1) </f></c><c r=\"B1\"><f>A1&amp;B1</f></c><c r=\"C1\"><f></f></c>",
       {"A1 f: SUM(A1) ", "B1 f:A1&B1", "C1 f:"}},
      {"<c r=\"A1\"><is><r><t>ab</t></r><r><t>c</t></r><rPh><t>x</t></rPh></is></c>", {"A1=s:abc"}},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t>a&amp;b</t><t><![CDATA[<&amp;>]]></t><t>&#233;</t></is></c>",
       {"A1=s:a&b<&amp;>\xC3\xA9"}},
      {"<c r=\"A1\"><v>1<!-- note -->2</v></c><c r=\"B1\"><v><![CDATA[7]]></v></c><c r=\"C1\"><v>1<b>2</b>3</v></c>",
       {"A1=n:12", "B1=n:7", "C1=n:123"}},
      // A CDATA section's text stands as written, references outside it are decoded.
      {"<c r=\"A1\" t=\"str\"><f><![CDATA[B1&\"x\"]]></f><v><![CDATA[R&D]]>&amp;<![CDATA[&amp;]]></v></c>",
       {"A1=s:R&D&&amp; f:B1&\"x\""}},
      {"<c r=\"a1\" t=\"S\"><v>5</v></c>", {"A1=n:5"}},
      {"<x:c r=\"A1\"><x:v>1</x:v></x:c><c r=\"B1\" s=\"3\"/>", {"A1=n:1"}},
      {"<c r=\"A1\" t=\"b\"><v>1</v><v>0</v></c><c r=\"B1\" t=\"e\"><v>#N/A</v></c><c r=\"C1\" t='b'><v>true</v></c>",
       {"A1=b:0", "B1=e:#N/A"}},
      {"<c t=\"s\" x=\"a>b\" r=\"A1\"><v>0</v></c>", {"A1=s:zero"}},
      {"<c r=\"A&#49;\" t=\"&#115;\"><v>0</v></c>", {"A1=s:zero"}},
      {"<c r=\"A1\"><v/><f/><is/></c>", {}},
  };
  for (const auto& c : cases) {
    // sheet() puts these cells on row 1, but each carries its own address.
    auto parsed = parse_sheet_xml(sheet(c.cells), shared, pool, false);
    ASSERT_TRUE(parsed) << c.cells << ": " << parsed.error().display();
    EXPECT_EQ(describe(parsed->grid, pool), c.want) << c.cells;
  }
}

TEST(SheetScanner, ReadsDrawingsOnlyWhenAsked) {
  StringPool pool;
  const std::string xml =
      "<worksheet><drawing r:id=\"rId1\"/><x:drawing r:id=\"rId&amp;2\"></x:drawing><drawing r:id=\"rId1\"/>"
      "<drawing/></worksheet>";
  // When asked, every <drawing> with an r:id is listed in document order, duplicates kept and
  // entities decoded, while one without r:id adds nothing; when not asked, the same part yields
  // none.
  EXPECT_EQ(parse_sheet_xml(xml, {}, pool, true)->drawing_rel_ids, (std::vector<std::string>{"rId1", "rId&2", "rId1"}));
  EXPECT_TRUE(parse_sheet_xml(xml, {}, pool, false)->drawing_rel_ids.empty());
}

// `r` is optional on cells and rows: a cell without it follows the previous cell of its row (or
// starts the row), a row without it follows the previous row (or is the first).
TEST(SheetScanner, CellsAndRowsWithoutAddresses) {
  struct Case {
    std::string sheet_data;
    std::vector<std::string> want;
    std::uint32_t rows;
    std::uint32_t cols;
  };
  // An implied cell follows the last cell of its row, so after C2 comes D2 and after F2 comes G2;
  // in row 9 an explicit B2 leaves the row at 9, so the next implied cell is C9, and after an
  // empty row 3 an unnumbered row becomes row 4.
  const Case cases[] = {
      {"<row><c><v>1</v></c><c><v>2</v></c></row><row><c><v>3</v></c></row>", {"A1=n:1", "B1=n:2", "A2=n:3"}, 2, 2},
      {"<row r=\"3\"><c><v>1</v></c><c><v>2</v></c></row><row><c><v>3</v></c></row>",
       {"A3=n:1", "B3=n:2", "A4=n:3"},
       4,
       2},
      {"<row r=\"2\"><c r=\"C2\"><v>1</v></c><c><v>2</v></c><c r=\"F2\"><v>3</v></c><c><v>4</v></c></row>",
       {"C2=n:1", "D2=n:2", "F2=n:3", "G2=n:4"},
       2,
       7},
      // Self-closing cells hold nothing but take their column.
      {"<row><c/><c r=\"C1\" s=\"1\"/><c><v>1</v></c><c s=\"2\"/><c><v>2</v></c></row>", {"D1=n:1", "F1=n:2"}, 1, 6},
      {"<row r=\"3\"/><row><c><v>1</v></c><c></c></row>", {"A4=n:1"}, 4, 2},
      // Explicit addresses are read as written, whatever the row says.
      {"<row r=\"9\"><c r=\"B2\"><v>1</v></c><c><v>2</v></c></row><row r=\"x\"><c r=\"A5\"><v>3</v></c></row>",
       {"B2=n:1", "A5=n:3", "C9=n:2"},
       9,
       3},
      {"<row r=\"&#50;\"><c><v>1</v></c></row><x:row><x:c><x:v>2</x:v></x:c></x:row>", {"A2=n:1", "A3=n:2"}, 3, 1},
  };
  for (const auto& c : cases) {
    StringPool pool;
    // The sheetData is written whole, so each case controls its own <row> elements and has no
    // dimension; the extent comes only from the cells.
    auto parsed =
        parse_sheet_xml("<worksheet><sheetData>" + c.sheet_data + "</sheetData></worksheet>", {}, pool, false);
    ASSERT_TRUE(parsed) << c.sheet_data << ": " << parsed.error().display();
    EXPECT_EQ(describe(parsed->grid, pool), c.want) << c.sheet_data;
    EXPECT_EQ(parsed->grid.nrows, c.rows) << c.sheet_data;
    EXPECT_EQ(parsed->grid.ncols, c.cols) << c.sheet_data;
  }

  // No address can be implied outside a row, in a row whose number is unreadable, or after a
  // cell whose address is; a present but unreadable address stays an error.
  using E = GridParseError;
  // Positions point at the cell that needs an address: in <row r="0"><c>, the row tag takes 11
  // bytes, so the cell stands at column 12.
  const std::pair<std::string, GridParseError> failures[] = {
      {"<c><v>1</v></c>", E::XmlErrorAt{1, 1, "cell missing address"}},
      {"<row r=\"0\"><c><v>1</v></c></row>", E::XmlErrorAt{1, 12, "cell missing address"}},
      {"<row><c r=\"B\"/><c><v>1</v></c></row>", E::XmlErrorAt{1, 16, "cell missing address"}},
      {"<row><c r=\"1A\"><v>1</v></c></row>", E::InvalidAddress{"1A"}},
      // An unquoted r cannot be read: it is not replaced by an implied address.
      {"<row><c r=A1><v>1</v></c></row>", E::XmlErrorAt{1, 6, "cell missing address"}},
      {"<row r=3><c><v>1</v></c></row>", E::XmlErrorAt{1, 10, "cell missing address"}},
      {"<row><c r=B1/><c><v>1</v></c></row>", E::XmlErrorAt{1, 15, "cell missing address"}},
  };
  for (const auto& [xml, want] : failures) {
    StringPool pool;
    auto parsed = parse_sheet_xml(xml, {}, pool, false);
    ASSERT_FALSE(parsed) << xml;
    EXPECT_EQ(parsed.error(), want) << xml << "\n  got: " << parsed.error().display();
  }
}

// A cell or row past the 1048576 x 16384 grid is no spreadsheet's: the sheet is refused, rather
// than read into an extent that the comparison would pay for row by row. A dimension past it is
// ignored.
TEST(SheetScanner, CellsAndRowsPastTheGrid) {
  using E = GridParseError;
  // Refusals name the address the cell would have had, implied ones included: after row 1048576
  // the next row's first cell would be A1048577, after XFD1 the next cell XFE1; a bad row is named
  // "row N".
  const std::pair<std::string, GridParseError> refused[] = {
      {"<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>", E::InvalidAddress{"XFE1"}},
      {"<c r=\"A1048577\"><v>1</v></c>", E::InvalidAddress{"A1048577"}},
      {"<c r=\"A4294967295\"></c>", E::InvalidAddress{"A4294967295"}},
      {"<row r=\"1048577\"/>", E::InvalidAddress{"row 1048577"}},
      {"<row r=\"4294967295\"><c r=\"A1\"><v>1</v></c></row>", E::InvalidAddress{"row 4294967295"}},
      {"<row r=\"1048576\"/><row><c><v>1</v></c></row>", E::InvalidAddress{"A1048577"}},
      {"<row r=\"1\"><c r=\"XFD1\"/><c><v>1</v></c></row>", E::InvalidAddress{"XFE1"}},
  };
  for (const auto& [xml, want] : refused) {
    StringPool pool;
    auto parsed = parse_sheet_xml("<worksheet><sheetData>" + xml + "</sheetData></worksheet>", {}, pool, false);
    ASSERT_FALSE(parsed) << xml;
    EXPECT_EQ(parsed.error(), want) << xml << "\n  got: " << parsed.error().display();
  }
  StringPool pool;
  // The dimension A1:A1048577 lies past the grid and is dropped without failing the sheet, while
  // the cell XFD1048576 alone sets the full 1048576 x 16384 extent.
  auto last = parse_sheet_xml(
      "<worksheet><dimension ref=\"A1:A1048577\"/><sheetData><row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c>"
      "</row></sheetData></worksheet>",
      {}, pool, false);
  ASSERT_TRUE(last) << last.error().display();
  EXPECT_EQ(last->grid.nrows, 1048576u);
  EXPECT_EQ(last->grid.ncols, 16384u);
  EXPECT_FALSE(parse_dimension("A1:XFE1"));
  EXPECT_FALSE(parse_dimension("A1:A1048577"));
}

// Every scanner error with its exact text and position. Each input is the whole part.
TEST(SheetScanner, ReportsPositionedErrors) {
  struct Case {
    std::string xml;
    GridParseError want;
  };
  using E = GridParseError;
  auto at = [](std::uint64_t line, std::uint64_t col, std::string m) { return E(E::XmlErrorAt{line, col, m}); };
  const std::string c0 = "<sheetData>\n";  // cells below start on line 2
  const Case cases[] = {
      {"<a><!-- x", at(1, 4, "unterminated XML comment")},
      {"<?xml ", at(1, 1, "unterminated XML processing instruction")},
      {"<![CDATA[x", at(1, 1, "unterminated CDATA section")},
      {"<!DOCTYPE x \">\"", at(1, 1, "unterminated declaration")},
      {"<a>< />", at(1, 4, "malformed XML tag")},
      {"<a><", at(1, 4, "malformed XML tag")},
      {"<a b=\">\"", at(1, 1, "unterminated XML tag")},
      {"<abc", at(1, 1, "unterminated XML tag")},
      {c0 + "<c t=\"s\"><v>1</v></c>", at(2, 1, "cell missing address")},
      {c0 + "<c r=A1><v>1</v></c>", at(2, 1, "cell missing address")},
      {c0 + "<c r=\"A0\" t=\"&bad;\"></c>", E(E::InvalidAddress{"A0"})},
      {c0 + "<c r=\"\"></c>", E(E::InvalidAddress{""})},
      {c0 + "<c r=\"A\xFF\"></c>", E(E::InvalidAddress{"A\xEF\xBF\xBD"})},
      {c0 + "<c r=\"A&#48;\"></c>", E(E::InvalidAddress{"A0"})},
      {c0 + "<c r=\"A&#0;\"></c>",
       at(2, 1, "Error while escaping character at range 1..5: Null character entity not allowed")},
      {c0 + "<c r=\"A\xFF&amp;\"></c>",
       at(2, 1, "invalid UTF-8 in cell address: invalid utf-8 sequence of 1 bytes from index 1")},
      {c0 + "<c r=\"A1\" t=\"s&amp;\xC3\"></c>",
       at(2, 1, "invalid UTF-8 in cell type: incomplete utf-8 byte sequence from index 6")},
      {c0 + "<c r=\"A1\" t=\"&bad;\"></c>",
       at(2, 1, "Error while escaping character at range 0..5: Unrecognized escape symbol: bad")},
      {"<dimension ref=\"A1\xFF\"/>",
       at(1, 1, "invalid UTF-8 in dimension: invalid utf-8 sequence of 1 bytes from index 2")},
      {"<x><drawing r:id=\"\xFF\"/>",
       at(1, 4, "invalid UTF-8 in r:id: invalid utf-8 sequence of 1 bytes from index 0")},
      {c0 + "<c r=\"A1\" t=\"s\">", at(2, 17, "unexpected EOF inside cell")},
      {c0 + "<c r=\"A1\"><v>1</v>", at(2, 19, "unexpected EOF inside cell")},
      {c0 + "<c r=\"A1\"><!-- x</c>", at(2, 11, "unterminated XML comment inside cell")},
      {c0 + "<c r=\"A1\"><? x</c>", at(2, 11, "unterminated XML processing instruction inside cell")},
      {c0 + "<c r=\"A1\"><![CDATA[x</c>", at(2, 11, "unterminated CDATA inside cell")},
      {c0 + "<c r=\"A1\"><!x</c", at(2, 11, "unterminated declaration inside cell")},
      {c0 + "<c r=\"A1\"></>", at(2, 11, "malformed XML tag inside cell")},
      {c0 + "<c r=\"A1\"><v x=\"></c>", at(2, 11, "unterminated XML tag inside cell")},
      {c0 + "<c r=\"A1\"><v>1</w></v></c>", at(2, 15, "unexpected closing tag '</w>' while reading element text")},
      {c0 + "<c r=\"A1\"><v>1<!--", at(2, 15, "unterminated XML comment while reading element text")},
      {c0 + "<c r=\"A1\"><v>1<?", at(2, 15, "unterminated XML processing instruction while reading element text")},
      {c0 + "<c r=\"A1\"><v>1<![CDATA[", at(2, 15, "unterminated CDATA section while reading element text")},
      {c0 + "<c r=\"A1\"><v>1<!x", at(2, 15, "unterminated declaration while reading element text")},
      {c0 + "<c r=\"A1\"><v>1< >", at(2, 15, "malformed XML tag while reading element text")},
      {c0 + "<c r=\"A1\"><v>1<b", at(2, 15, "unterminated XML tag while reading element text")},
      {c0 + "<c r=\"A1\"><v>12", at(2, 16, "unexpected EOF while reading element text")},
      {c0 + "<c r=\"A1\" t=\"s\"><v>2a</v></c>", at(2, 20, "invalid digit found in string")},
      {c0 + "<c r=\"A1\" t=\"s\"><v>7</v></c>", E(E::SharedStringOutOfBounds{7})},
      {c0 + "<c r=\"A1\" t=\"str\"><v>\xC3(</v></c>",
       at(2, 22, "invalid UTF-8 in cell value: invalid utf-8 sequence of 1 bytes from index 0")},
      {c0 + "<c r=\"A1\"><f>A1&B1</f></c>",
       at(2, 14, "Error while escaping character at range 2..5: Cannot find ';' after '&'")},
      {c0 + "<c r=\"A1\"><f>\xFF</f></c>",
       at(2, 14, "invalid UTF-8 in formula: invalid utf-8 sequence of 1 bytes from index 0")},
      {c0 + "<c r=\"A1\"><is><!--", at(2, 15, "unterminated XML comment in inline string")},
      {c0 + "<c r=\"A1\"><is><?", at(2, 15, "unterminated XML processing instruction in inline string")},
      {c0 + "<c r=\"A1\"><is><![CDATA[", at(2, 15, "unterminated CDATA section in inline string")},
      {c0 + "<c r=\"A1\"><is><!", at(2, 15, "unterminated declaration in inline string")},
      {c0 + "<c r=\"A1\"><is><>", at(2, 15, "malformed XML tag in inline string")},
      {c0 + "<c r=\"A1\"><is><r", at(2, 15, "unterminated XML tag in inline string")},
      {c0 + "<c r=\"A1\"><is><r>", at(2, 18, "unexpected EOF inside inline string")},
      {c0 + "<c r=\"A1\"><is><t>a<![CDATA[b", at(2, 19, "unterminated CDATA in <t> text")},
      {c0 + "<c r=\"A1\"><is><t>a<b/></t>", at(2, 19, "unexpected nested markup inside <t> text")},
      {c0 + "<c r=\"A1\"><is><t>a<", at(2, 19, "unexpected nested markup inside <t> text")},
      {c0 + "<c r=\"A1\"><is><t>a</ >", at(2, 19, "malformed closing tag in <t> text")},
      {c0 + "<c r=\"A1\"><is><t>a</ ", at(2, 19, "malformed closing tag in <t> text")},
      {c0 + "<c r=\"A1\"><is><t>a</t x=\">", at(2, 19, "unterminated closing tag in <t> text")},
      {c0 + "<c r=\"A1\"><is><t>a</x:u>", at(2, 19, "unexpected closing tag '</u>' inside <t>")},
      {c0 + "<c r=\"A1\"><is><t>a</is>", at(2, 19, "unexpected closing tag '</is>' inside <t>")},
      {c0 + "<c r=\"A1\"><is><t>abc", at(2, 21, "unexpected EOF while reading <t> text")},
      {c0 + "<c r=\"A1\"><is><t>a\xFF</t></is></c>",
       at(2, 18, "invalid UTF-8 in inline string text: invalid utf-8 sequence of 1 bytes from index 1")},
      {c0 + "<c r=\"A1\"><is><t>a&b;</t></is></c>",
       at(2, 18, "Error while escaping character at range 1..4: Unrecognized escape symbol: b")},
  };
  // The address is checked before the type, so with r="A0" and a bad entity in t the invalid
  // address is reported. A bad byte alone in r gives an invalid address carrying a substitute for
  // that byte, but once an entity must be decoded the same byte is a UTF-8 error.
  for (const auto& c : cases) {
    StringPool pool;
    // Drawings are requested so that the bad r:id case is read and reported.
    auto parsed = parse_sheet_xml(c.xml, {}, pool, true);
    ASSERT_FALSE(parsed) << c.xml;
    EXPECT_EQ(parsed.error(), c.want) << c.xml << "\n  got: " << parsed.error().display();
  }
}

// Every prefix of a valid part fails with a positioned error; none reads past the end, and none
// reads as a smaller sheet.
TEST(SheetScanner, TruncatedPartsFailCleanly) {
  // One part that takes the scanner through a dimension, a drawing, shared and inline strings with
  // a phonetic run, an escaped formula, and CDATA plus a comment inside a value.
  const std::string xml = sheet(
      "<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><f>SUM(A1:A2)&amp;\"x\"</f><v>3.5</v></c>"
      "<c r=\"C1\" t=\"inlineStr\"><is><r><t>a</t></r><rPh><t><![CDATA[b]]></t></rPh></is></c>"
      "<c r=\"D1\"><v><![CDATA[1]]><!--c--></v></c>",
      "<dimension ref=\"A1:D1\"/><drawing r:id=\"rId1\"/>");
  StringPool pool;
  const std::vector<StringId> shared = {pool.intern("s")};
  // n runs through every length from empty to whole; only the whole text may parse, and the break
  // leaves it to the checks after the loop.
  for (std::size_t n = 0; n <= xml.size(); ++n) {
    const std::string part = xml.substr(0, n);  // an exact-size copy, so ASan sees any overread
    auto parsed = parse_sheet_xml(part, shared, pool, true);
    if (n == xml.size()) break;
    ASSERT_FALSE(parsed) << n;
    EXPECT_TRUE(parsed.error().is<GridParseError::XmlErrorAt>()) << n;
  }
  auto whole = parse_sheet_xml(xml, shared, pool, true);
  ASSERT_TRUE(whole);
  // C1 keeps only a, not the phonetic b, and D1 reads 1 with the comment dropped.
  EXPECT_EQ(describe(whole->grid, pool),
            (std::vector<std::string>{"A1=s:s", "B1=n:3.5 f:SUM(A1:A2)&\"x\"", "C1=s:a", "D1=n:1"}));
}

// ---- Shared strings ----

TEST(SharedStrings, ReadsItemsAsCharacterData) {
  struct Case {
    std::string xml;
    std::vector<std::string> want;
  };
  const std::string head = "<?xml version=\"1.0\"?><sst xmlns=\"x\">";
  // Cases show: rPr formatting is skipped and runs are joined; an empty <si/> still takes its
  // index with empty text; a <t> outside any <si> is ignored; an empty <t/> adds nothing; tags
  // match by name whatever their prefix; a second <si> opened inside an unclosed one leaves a
  // single item, b.
  const Case cases[] = {
      {head + "<si><t>a</t></si><si><r><rPr/><t>b</t></r><r><t>c</t></r></si></sst>", {"a", "bc"}},
      {head + "<si><t>A &amp; B</t></si><si><t>&#233;&#xE9;</t></si></sst>", {"A & B", "\xC3\xA9\xC3\xA9"}},
      {head + "<si><t><![CDATA[a<b]]>&lt;<![CDATA[&amp;]]></t></si></sst>", {"a<b<&amp;"}},
      {head + "<si><t>X</t><rPh sb=\"0\" eb=\"1\"><t>Y</t></rPh><phoneticPr/></si></sst>", {"X"}},
      {head + "<si><r><t>A</t></r><rPh><r><t>Y</t></r></rPh><r><t>B</t></r></si></sst>", {"AB"}},
      {head + "<si><t>line_x000D_</t></si></sst>", {"line\r"}},
      {head + "<si><t>a</t></si><si/><si><t>c</t></si></sst>", {"a", "", "c"}},
      {head + "<t>out</t></si><si><t>in</t></si></sst>", {"in"}},
      {head + "<si><t/><t> a </t></si></sst>", {" a "}},
      {head + "<!-- c --><si><t>a</t></si></sst>", {"a"}},
      {head + "<x:si><x:t>p</x:t></x:si><si><t>q</x:t></si></sst>", {"p", "q"}},
      {head + "<si><t>a</t><si><t>b</t></si></sst>", {"b"}},
  };
  for (const auto& c : cases) {
    StringPool pool;
    auto ids = parse_shared_strings(c.xml, pool);
    ASSERT_TRUE(ids) << c.xml << ": " << ids.error().display();
    std::vector<std::string> got;
    // Each id is resolved through the pool that interned it, in index order.
    for (StringId id : *ids) got.emplace_back(pool.resolve(id));
    EXPECT_EQ(got, c.want) << c.xml;
  }
}

TEST(SharedStrings, ReportsPositionedErrors) {
  struct Case {
    std::string xml;
    std::uint64_t line, column;
    std::string message;
  };
  const Case cases[] = {
      {"<sst>\n\t\xC3\xA9<!-- x", 2, 4, "unterminated XML comment in sharedStrings"},
      {"<sst><?x", 1, 6, "unterminated XML processing instruction in sharedStrings"},
      {"<sst><![CDATA[", 1, 6, "unterminated CDATA section in sharedStrings"},
      {"<sst><!x '>'", 1, 6, "unterminated declaration in sharedStrings"},
      {"<sst><", 1, 6, "malformed XML tag in sharedStrings"},
      {"<sst><si", 1, 6, "unterminated XML tag in sharedStrings"},
      {"<sst><si><t>abc", 1, 16, "unexpected EOF while reading <t> text"},
      {"<sst><si><t>a<![CDATA[", 1, 14, "unterminated CDATA in <t> text"},
      {"<sst><si><t>a<!-- c --></t>", 1, 14, "unexpected nested markup inside <t> text"},
      {"<sst><si><t>a</\n", 1, 14, "malformed closing tag in <t> text"},
      {"<sst><si><t>a</t", 1, 14, "unterminated closing tag in <t> text"},
      {"<sst><si><t>a</x:si>", 1, 14, "unexpected closing tag '</si>' inside <t>"},
      {"<sst><si><t>a\xFF</t>", 1, 13,
       "invalid UTF-8 in shared string text: invalid utf-8 sequence of 1 bytes from index 1"},
      {"<sst><si><t>a&#0;</t>", 1, 13,
       "Error while escaping character at range 1..5: Null character entity not allowed"},
      {"<sst>\n<si><t>a</t>", 2, 13, "unexpected EOF while reading <si>"},
  };
  for (const auto& c : cases) {
    StringPool pool;
    auto ids = parse_shared_strings(c.xml, pool);
    ASSERT_FALSE(ids) << c.xml;
    EXPECT_EQ(ids.error(), GridParseError(GridParseError::XmlErrorAt{c.line, c.column, c.message})) << c.xml;
  }
}

// Both scanners read a part only when it ends where a whole document ends: after the root's end
// tag (or a root that closes itself), with only blanks, comments and instructions after it. A
// part cut at a row or an item boundary, or empty, fails at its end; a tag after the root's end
// fails where it stands, as content after the root.
TEST(GridParser, PartsMustEndWhereTheDocumentEnds) {
  using E = GridParseError;
  struct Case {
    std::string form;  // "{R}" stands for the root's name, "{B}" for its content
    std::optional<std::pair<std::uint64_t, std::uint64_t>> fails_at;  // in the worksheet
    std::string message = "unexpected EOF before the root element closes";
  };
  // Worksheet positions come from byte widths: <worksheet> is 11 bytes and the body 62, so a
  // missing end is reported at column 74; after </worksheet> and a 14-byte comment the stray tag
  // is at column 100; a mismatched </x:worksheet> or an end tag inside a comment does not close
  // the root, so the end moves to columns 88 and 95.
  const Case cases[] = {
      {"<?xml version=\"1.0\"?>\n<{R}>{B}</{R}>", std::nullopt},
      {"<{R}>{B}</{R} >\r\n<!-- saved --><?pi x?>\n", std::nullopt},
      {"\xEF\xBB\xBF<!DOCTYPE x><x:{R} xmlns:x=\"u\">{B}</x:{R}>", std::nullopt},
      {"", std::pair{1, 1}, "no element found"},
      {"<?xml version=\"1.0\"?>\n<!-- c -->\n", std::pair{3, 1}, "no element found"},
      {"<{R}>{B}", std::pair{1, 74}},
      {"<{R}>{B}</{R}><!-- saved --><extra/>", std::pair{1, 100}, "content after the root element"},
      {"<{R}>{B}</{R}>\n{B}", std::pair{2, 1}, "content after the root element"},
      {"<{R}/>{B}", std::pair{1, 13}, "content after the root element"},
      {"<{R}>{B}</x:{R}>", std::pair{1, 88}},
      {"<{R}>{B}<!-- </{R}> -->", std::pair{1, 95}},
  };
  // Replaces every {R} and then every {B}; each search resumes after the inserted text, so a
  // replacement containing its own mark is not rescanned.
  const auto document = [](std::string form, std::string_view root, std::string_view body) {
    for (const auto& [mark, text] : {std::pair{std::string_view("{R}"), root}, {"{B}", body}})
      for (std::size_t at = form.find(mark); at != std::string::npos; at = form.find(mark, at + text.size()))
        form.replace(at, mark.size(), text);
    return form;
  };
  for (const Case& c : cases) {
    StringPool pool;
    const std::string sheet_xml =
        document(c.form, "worksheet", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>");
    // Each form is filled twice so both scanners see every case; only the worksheet's position is
    // compared, since the sst body has other widths.
    const std::string sst_xml = document(c.form, "sst", "<si><t>a</t></si>");
    auto sheet = parse_sheet_xml(sheet_xml, {}, pool, false);
    auto strings = parse_shared_strings(sst_xml, pool);
    if (!c.fails_at) {
      ASSERT_TRUE(sheet) << sheet_xml << ": " << sheet.error().display();
      EXPECT_EQ(sheet->grid.cell_count(), 1u) << sheet_xml;
      ASSERT_TRUE(strings) << sst_xml << ": " << strings.error().display();
      EXPECT_EQ(strings->size(), 1u) << sst_xml;
      continue;
    }
    ASSERT_FALSE(sheet) << sheet_xml;
    EXPECT_EQ(sheet.error(), E(E::XmlErrorAt{c.fails_at->first, c.fails_at->second, c.message})) << sheet_xml;
    ASSERT_FALSE(strings) << sst_xml;
    ASSERT_TRUE(strings.error().is<E::XmlErrorAt>()) << sst_xml;
    EXPECT_EQ(strings.error().get_if<E::XmlErrorAt>()->message, c.message) << sst_xml;
  }
  // A root that closes itself is a whole document.
  StringPool pool;
  EXPECT_TRUE(parse_sheet_xml("<?xml version=\"1.0\"?><worksheet/>\n", {}, pool, false));
  EXPECT_TRUE(parse_shared_strings("<sst count=\"0\"/>", pool));
}

// A text stored as a shared string and the same text stored as a `str` value are one text.
TEST(SharedStrings, EscapedTextEqualsItsStrTwin) {
  StringPool pool;
  auto ids = parse_shared_strings("<sst><si><t>R&amp;D</t></si></sst>", pool);
  ASSERT_TRUE(ids);
  // The ids parsed from the shared-string part serve as the sheet's table, so index 0 points at
  // the decoded R&D.
  auto parsed = parse_sheet_xml(sheet("<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"str\"><v>R&amp;D</v></c>"), *ids,
                                pool, false);
  ASSERT_TRUE(parsed);
  const Grid& g = parsed->grid;
  EXPECT_TRUE(CellValue::eq(*g.get(0, 0)->value(), *g.get(0, 1)->value()));
  EXPECT_EQ(pool.resolve(g.get(0, 0)->value()->as_id()), "R&D");
}

// ---- Real files ----

std::optional<std::string> read_zip_entry(const std::filesystem::path& file, const char* entry) {
  // Reads one zip entry whole, sized by zip_stat; a failure to open the archive, stat or open the
  // entry, or read all its bytes yields nullopt. Entry and archive are closed once opened.
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
  if (z == nullptr) return std::nullopt;
  std::optional<std::string> out;
  zip_stat_t st;
  if (zip_stat(z, entry, 0, &st) == 0) {
    if (zip_file_t* f = zip_fopen(z, entry, 0)) {
      std::string data(st.size, '\0');
      // A short read leaves out empty rather than returning partial data.
      if (zip_fread(f, data.data(), st.size) == static_cast<zip_int64_t>(st.size)) out = std::move(data);
      zip_fclose(f);
    }
  }
  zip_close(z);
  return out;
}

TEST(GridParserCorpus, TextsReadAsUsersSeeThem) {
  const auto corpus = testing::corpus_dir();
  // GTEST_SKIP returns from the test, so a missing corpus folder, or any one missing file, also
  // skips every case after it.
  if (!corpus) GTEST_SKIP() << "corpus folder absent";
  struct Case {
    const char* file;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"tests_encoded_entities.xlsx", {"A1=s:&", "A2=s:\n"}},
      {"tests_inlineStr_cdata.xlsx", {"A1=s:Hello CDATA", "B1=s:World", "A2=s:12345", "B2=s:NormalText"}},
      {"tests_rph.xlsx", {"A1=s:\xE8\xAA\xB2\xE3\x81\x8D\xE3\x81\x8F\xE3\x80\x80\xE6\xAF\x9B\xE3\x81\x93"}},
      // A carriage return escaped as _x000D_, then a line end written as CR LF.
      {"tests_has_x000D_.xlsx", {"A1=s:ABC\r\nDEF"}},
      {"xlsxwriter_test_comparison_xlsx_files_escapes01.xlsx",
       {"A1=n:1 f:IF(1>2,0,1)", "A2=s:'<>& f:CONCATENATE(\"'\",\"<>&\")", "A3=s:1b f:1&\"b\"", "A4=s:' f:\"'\"",
        "A5=s:\" f:\"\"\"\"", "A6=s:&& f:\"&\" & \"&\"", "A8=s:\"&<>"}},
  };
  for (const auto& c : cases) {
    const auto path = *corpus / c.file;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << c.file << " absent";
    const auto sst = read_zip_entry(path, "xl/sharedStrings.xml");
    const auto ws = read_zip_entry(path, "xl/worksheets/sheet1.xml");
    ASSERT_TRUE(sst && ws) << c.file;
    StringPool pool;
    auto ids = parse_shared_strings(*sst, pool);
    ASSERT_TRUE(ids) << c.file;
    auto parsed = parse_sheet_xml(*ws, *ids, pool, false);
    ASSERT_TRUE(parsed) << c.file;
    auto want = c.want;
    // Expectations are sorted by row * 100 + col of the address before '=', which matches
    // describe's row-then-column order for these sheets, all narrower than 100 columns.
    std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
      return parse_a1(a.substr(0, a.find('=')))->row * 100 + parse_a1(a.substr(0, a.find('=')))->col <
             parse_a1(b.substr(0, b.find('=')))->row * 100 + parse_a1(b.substr(0, b.find('=')))->col;
    });
    EXPECT_EQ(describe(parsed->grid, pool), want) << c.file;
  }
}

}  // namespace
}  // namespace quorvane::grid_parser
