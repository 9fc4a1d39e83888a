// Arbitrary bytes opened as a workbook package: container, opener (worksheets, drawings, charts),
// DataMashup item and VBA modules. Any outcome but a crash, a hang or unbounded memory is fine.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/src/container.hpp"
#include "core/src/excel_open_xml.hpp"
#include "core/src/string_pool.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(data),
                               reinterpret_cast<const std::byte*>(data) + size);
  // Smaller limits than a real open keep each run fast; the code paths are the same.
  auto container = ZipContainer::open_with_limits(std::move(bytes), ContainerLimits{1000, 8u << 20, 32u << 20});
  if (!container) return 0;
  StringPool pool;
  (void)excel_open_xml::open_workbook_from_container(*container, pool);
  (void)excel_open_xml::open_data_mashup_from_container(*container);
  (void)excel_open_xml::open_vba_modules_from_container(*container, pool);
  return 0;
}
