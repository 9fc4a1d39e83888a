// Full Unicode lower-casing for names that match without regard to letter case (model names,
// DAX identifiers): one character may become several (capital I with dot above becomes two), and
// a capital sigma that ends a word becomes the final small sigma. No language's special rules.
#pragma once
#include <string>
#include <string_view>

namespace quorvane::unicode_case {

// Appends the lower-case form of `text` to `out`. Text that is not valid UTF-8 is appended as it
// stands, so every input has a key.
void append_lower(std::string_view text, std::string& out);

inline std::string lowered(std::string_view text) {
  std::string out;
  append_lower(text, out);
  return out;
}

}  // namespace quorvane::unicode_case
