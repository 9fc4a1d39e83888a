// Internal errors: broken invariants that no input can cause. They stop the process at once
// with a message on standard error, as a failed assertion does.
#pragma once
#include <string_view>

namespace quorvane {

[[noreturn]] void internal_error(std::string_view what);

}  // namespace quorvane
