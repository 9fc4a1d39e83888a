// Shared strings and worksheet bytes into a grid. Input layout: one flag byte (bit 0: read
// drawings), a little-endian 16-bit length n, n bytes of the shared strings part, and the
// worksheet part as the rest. Besides crashes and overreads it checks the grid's invariants:
// every stored cell lies inside the extent, and dense storage has the extent's stride and size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/grid_parser.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  if (size < 3) return 0;
  const bool want_drawings = (data[0] & 1) != 0;
  std::size_t sst_len = static_cast<std::size_t>(data[1]) | (static_cast<std::size_t>(data[2]) << 8);
  if (sst_len > size - 3) sst_len = size - 3;
  // Exact-size copies, so that the sanitizer sees any read past a part's end.
  const std::string sst(reinterpret_cast<const char*>(data) + 3, sst_len);
  const std::string sheet(reinterpret_cast<const char*>(data) + 3 + sst_len, size - 3 - sst_len);

  StringPool pool;
  std::vector<StringId> shared;
  if (auto ids = grid_parser::parse_shared_strings(sst, pool)) {
    shared = std::move(*ids);
  } else {
    check(!ids.error().display().empty());
    shared = {pool.intern("a"), pool.intern("b")};
  }
  auto parsed = grid_parser::parse_sheet_xml(sheet, shared, pool, want_drawings);
  if (!parsed) {
    check(!parsed.error().display().empty());
    return 0;
  }
  const Grid& g = parsed->grid;
  std::uint64_t count = 0;
  g.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    check(r < g.nrows && c < g.ncols && !cell.is_empty());
    ++count;
  });
  check(count == g.cell_count());
  if (g.storage.is_dense()) {
    check(g.storage.dense().ncols == g.ncols);
    check(g.storage.dense().cells.size() == static_cast<std::size_t>(g.nrows) * g.ncols);
  }
  return 0;
}
