// Arbitrary bytes as a DataModelSchema part: the reader must return a schema or its error, never
// crash, overflow the stack on deep nesting, or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/src/tabular_schema.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto result = quorvane::tabular_schema::parse_data_model_schema(
      std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), size));
  if (!result) (void)result.error().display();
  return 0;
}
