// Feeds arbitrary bytes to the M parser and, when a tree comes back, through every walk over it:
// the canonical form is a fixed point, hashing twice gives one value, the step model and the tree
// diff of a tree against itself find nothing. The same text nested a few hundred levels deep must
// parse or fail cleanly, never exhaust the stack.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/src/m_ast.hpp"
#include "core/src/m_ast/step_model.hpp"
#include "core/src/m_semantic_detail.hpp"

using namespace quorvane;

namespace {

std::uint64_t hash_of(const MExpr& e) {
  HashFeed h;
  e.hash(h);
  return h.digest();
}

void check(std::string_view text) {
  auto parsed = m_ast::parse_m_expression(text);
  if (!parsed) {
    if (m_ast::canonical_hash(text).has_value()) std::abort();
    return;
  }
  MExpr& expr = *parsed;
  m_ast::canonicalize_expr(expr);
  const std::uint64_t h = hash_of(expr);
  if (hash_of(expr) != h) std::abort();
  if (m_ast::canonical_hash(text) != h) std::abort();

  auto again = m_ast::parse_m_expression(text);
  if (!again) std::abort();
  m_ast::canonicalize_expr(*again);
  m_ast::canonicalize_expr(*again);
  if (!(*again == expr) || hash_of(*again) != h) std::abort();

  if (auto model = m_ast::step_model::build_step_model(expr)) {
    // A step reads only earlier steps, each once, and never itself (its name maps to its own
    // position or a later one).
    for (std::size_t i = 0; i < model->steps.size(); ++i) {
      const auto& refs = model->steps[i].source_refs;
      if (refs.size() > i) std::abort();
      for (std::size_t k = 0; k < refs.size(); ++k) {
        if (refs[k] == model->steps[i].name) std::abort();
        for (std::size_t l = k + 1; l < refs.size(); ++l) {
          if (refs[k] == refs[l]) std::abort();
        }
      }
    }
  }
  const AstDiffSummary s = m_semantic_detail::build_ast_summary(expr, *again);
  if (s.inserted != 0 || s.deleted != 0 || s.updated != 0 || s.node_count_old != s.node_count_new) std::abort();
  if (s.moved != s.move_hints.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text);
  if (size > 0 && data[0] % 4 == 0) {
    // Wrap the text in deep nesting of one kind, chosen by the last byte.
    static constexpr std::string_view kOpen[] = {"{", "f(", "[a=", "each ", "- ", "x[", "(", "not "};
    static constexpr std::string_view kClose[] = {"}", ")", "]", "", "", "]", ")", ""};
    const std::size_t kind = data[size - 1] % 8;
    const std::size_t levels = 200 + data[0] * 2;
    std::string deep;
    for (std::size_t i = 0; i < levels; ++i) deep += kOpen[kind];
    deep += text;
    for (std::size_t i = 0; i < levels; ++i) deep += kClose[kind];
    check(deep);
  }
  return 0;
}
