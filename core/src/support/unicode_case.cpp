#include "core/src/support/unicode_case.hpp"

#include <cstdint>
#include <unicode/ucasemap.h>

#include "core/src/support/ascii.hpp"

namespace quorvane::unicode_case {
namespace {

// One case map per thread: ICU's maps are not safe to share while in use.
struct CaseMap {
  UCaseMap* map = nullptr;
  CaseMap() {
    UErrorCode err = U_ZERO_ERROR;
    map = ucasemap_open("", 0, &err);  // "" is the root locale: no Turkish or Lithuanian rules
    if (U_FAILURE(err)) map = nullptr;
  }
  ~CaseMap() { ucasemap_close(map); }
  CaseMap(const CaseMap&) = delete;
  CaseMap& operator=(const CaseMap&) = delete;
};

}  // namespace

void append_lower(std::string_view text, std::string& out) {
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  const std::size_t base = out.size();
  if (ascii) {
    out.append(text);
    for (std::size_t i = base; i < out.size(); ++i) out[i] = ascii::to_lower(out[i]);
    return;
  }
  static thread_local CaseMap cm;
  if (cm.map == nullptr || text.size() > INT32_MAX / 2) {
    out.append(text);
    return;
  }
  // A lower-case form is at most half as long again as its source (two bytes become three);
  // the second round covers any mapping that grows more.
  std::size_t room = text.size() + text.size() / 2 + 4;
  for (int round = 0; round < 2; ++round) {
    out.resize(base + room);
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(cm.map, out.data() + base, static_cast<int32_t>(room), text.data(),
                                           static_cast<int32_t>(text.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR && n > 0) {
      room = static_cast<std::size_t>(n);
      continue;
    }
    if (U_FAILURE(err) || n < 0) break;
    out.resize(base + static_cast<std::size_t>(n));
    return;
  }
  out.resize(base);
  out.append(text);
}

}  // namespace quorvane::unicode_case
