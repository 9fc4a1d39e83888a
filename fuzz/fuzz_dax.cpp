// Feeds arbitrary bytes to the DAX semantic hash: it must never crash, must give the same result
// twice, must agree with the lexer on lexical failures, and must fail cleanly (with a text, not by
// exhausting the stack) when the input is wrapped in nesting past the parser's bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/src/dax.hpp"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto first = dax::semantic_hash(text);
  const auto second = dax::semantic_hash(text);
  if (first.has_value() != second.has_value()) std::abort();
  if (first ? *first != *second : first.error() != second.error()) std::abort();

  const auto tokens = dax::tokenize(text);
  if (tokens && tokens->back().kind != DaxTokenKind::End) std::abort();
  if (!tokens && (first || first.error() != tokens.error())) std::abort();

  // Parentheses leave no node: a parsed text hashes equal inside one more pair, unless that pair
  // is the one level too many or an open block comment swallows the closing parenthesis.
  if (first && text.find("/*") == std::string_view::npos) {
    const auto inner = dax::semantic_hash("(" + std::string(text) + "\n)");
    if (inner ? *inner != *first : inner.error().message != "expression nested too deeply") std::abort();
  }

  // Past the bound every text fails, whatever it holds; a lexical error may come first.
  const std::size_t depth = DaxParser::kMaxDepth + 1 + size % 64;
  const std::string deep = std::string(depth, '(') + std::string(text) + "\n" + std::string(depth, ')');
  if (dax::semantic_hash(deep)) std::abort();
  return 0;
}
