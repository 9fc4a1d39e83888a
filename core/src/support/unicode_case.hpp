// Full Unicode lower-casing (ICU's root-locale mapping) for names that users treat as equal
// whatever their case in any script: sheet names, model object names. One character may become
// several (U+0130 gives "i" and a combining dot); a final capital sigma becomes the final small
// sigma. Text that is not valid UTF-8 is returned as it is.
#pragma once
#include <string>
#include <string_view>

namespace quorvane::unicode_case {

std::string lowered(std::string_view text);

}  // namespace quorvane::unicode_case
