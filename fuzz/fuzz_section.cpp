// Splits arbitrary bytes as a section document: no input may crash, hang or fail an invariant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/src/m_section.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto members = quorvane::m_section::parse_section_members(text);
  if (members) {
    for (const auto& m : *members) {
      // Every member comes from the input, so none can be longer than it.
      if (m.expression_m.size() > size || m.member_name.size() > size) std::abort();
    }
  }
  return 0;
}
