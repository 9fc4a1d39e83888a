// Arbitrary bytes as JSON: the tree reader and the skipping cursor must agree on every fault
// they share, object members must come back in strictly ascending key order, and nothing may
// crash, overflow the stack or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/src/support/json_reader.hpp"

using namespace quorvane::json_reader;

namespace {

void check_order(const Value& root) {
  std::vector<const Value*> todo = {&root};
  while (!todo.empty()) {
    const Value* v = todo.back();
    todo.pop_back();
    if (const auto* arr = v->get_if<Array>()) {
      for (const Value& e : *arr) todo.push_back(&e);
    } else if (const auto* obj = v->get_if<Object>()) {
      const auto members = obj->members();
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0 && !(members[i - 1].key < members[i].key)) std::abort();
        if (obj->find(members[i].key) != &members[i].value) std::abort();
        todo.push_back(&members[i].value);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto tree = parse(text, 127);

  Cursor cursor(text);
  auto skipped = cursor.skip_value();
  if (skipped && cursor.peek() != Cursor::kEnd) skipped = std::unexpected(cursor.error("trailing characters"));

  if (tree) {
    if (!skipped) std::abort();
    check_order(*tree);
    return 0;
  }
  const JsonError& e = tree.error();
  if (e.offset() > size || e.line() == 0) std::abort();
  (void)e.display();
  // Only the tree limits depth and number range; every other fault is the cursor's own.
  if (e.description() != "recursion limit exceeded" && e.description() != "number out of range") {
    if (skipped || !(skipped.error() == e)) std::abort();
  }
  return 0;
}
