#include "core/src/support/unicode_case.hpp"

#include <unicode/ucasemap.h>

#include "core/src/support/ascii.hpp"

namespace quorvane::unicode_case {

std::string lowered(std::string_view text) {
  struct CaseMap {
    UCaseMap* map = nullptr;
    CaseMap() {
      UErrorCode err = U_ZERO_ERROR;
      map = ucasemap_open("", 0, &err);
      if (U_FAILURE(err)) map = nullptr;
    }
    ~CaseMap() { ucasemap_close(map); }
  };
  static thread_local CaseMap cm;
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii || cm.map == nullptr) return ascii::lowered(text);
  std::string out(text.size() * 2 + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(cm.map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                           static_cast<int32_t>(text.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR && n > 0) {
      out.assign(static_cast<std::size_t>(n), '\0');  // the exact size ICU asked for
      continue;
    }
    if (U_FAILURE(err) || n < 0) break;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

}  // namespace quorvane::unicode_case
