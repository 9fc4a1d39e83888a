// Test support: texts joined by appending to one buffer. Chains of operator+ on temporaries trip
// a false -Wrestrict warning of g++ 12 in optimised builds.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace quorvane::testing {

inline std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s.append(p);
  return s;
}

}  // namespace quorvane::testing
