#include "core/src/m_ast_diff.hpp"

#include <gtest/gtest.h>
#include <string>

#include "core/src/m_ast_diff/apted.hpp"
#include "core/src/m_semantic_detail.hpp"

namespace quorvane {
namespace {

MExpr canonical(std::string_view text) {
  auto e = m_ast::parse_m_expression(text);
  EXPECT_TRUE(e.has_value()) << text;
  m_ast::canonicalize_expr(*e);
  return std::move(*e);
}

AstDiffSummary summary(std::string_view old_text, std::string_view new_text) {
  return m_semantic_detail::build_ast_summary(canonical(old_text), canonical(new_text));
}

// (inserted, deleted, updated)
using Counts = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;
Counts counts(const AstDiffSummary& s) { return {s.inserted, s.deleted, s.updated}; }

// A list of `n` copies of `item`, with `tail` appended when given.
std::string list_of(std::size_t n, std::string_view item, std::string_view tail = {}) {
  std::string s = "{";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ", ";
    s += item;
  }
  if (!tail.empty()) {
    s += n ? ", " : "";
    s += tail;
  }
  return s + "}";
}

TEST(FlatAst, PreorderWithSubtreeHashes) {
  m_ast_diff::FlatAst flat;
  m_ast_diff::flatten_ast(canonical("f(g(1), g(1), [a = x])"), std::nullopt, 0, flat);
  m_ast_diff::compute_subtree_hashes(flat);
  ASSERT_EQ(flat.nodes.size(), 7u);  // f, g, 1, g, 1, record, x
  const std::uint32_t sizes[] = {7, 2, 1, 2, 1, 2, 1};
  const std::uint32_t parents[] = {0, 0, 1, 0, 3, 0, 5};
  const std::uint32_t child_index[] = {0, 0, 0, 1, 0, 2, 0};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(flat.nodes[i].subtree_size, sizes[i]) << i;
    EXPECT_EQ(flat.nodes[i].parent.value_or(0), parents[i]) << i;
    EXPECT_EQ(flat.nodes[i].child_index, child_index[i]) << i;
  }
  EXPECT_FALSE(flat.nodes[0].parent.has_value());
  EXPECT_EQ(flat.nodes[1].subtree_hash, flat.nodes[3].subtree_hash);
  EXPECT_NE(flat.nodes[1].subtree_hash, flat.nodes[5].subtree_hash);
}

TEST(AstSummary, SmallTreesGetTheExactDistance) {
  struct Case {
    const char* old_text;
    const char* new_text;
    Counts expected;
  };
  const Case cases[] = {
      // Parameter names and types, binding names and field names are in no label.
      {"(x as number) => x", "(x as text) => x", {0, 0, 0}},
      {"let a = 1 in a", "let b = 1 in b", {0, 0, 1}},
      {"let a = 1, c = a + a in c", "let b = 1, c = b + b in c", {0, 0, 2}},
      {"f(1, 2)", "f(1, 3)", {0, 0, 1}},
      // The call's label holds its argument count.
      {"f(1, 2)", "f(1, 2, g(3, 4))", {3, 0, 1}},
      {"{1, 2}", "{1, 2, 3}", {1, 0, 1}},
      {"{1, 2, 3}", "{1, 3}", {0, 1, 1}},
      // Ordered: of two swapped siblings one is matched, the other deleted and inserted.
      {"f(g(h(1)), 2)", "f(2, g(h(1)))", {1, 1, 0}},
  };
  for (const Case& c : cases) {
    const AstDiffSummary s = summary(c.old_text, c.new_text);
    EXPECT_EQ(s.mode, AstDiffMode::SmallExact) << c.old_text;
    EXPECT_EQ(counts(s), c.expected) << c.old_text << " -> " << c.new_text;
    EXPECT_EQ(s.moved, 0u);
    EXPECT_TRUE(s.move_hints.empty());
  }
}

TEST(AstSummary, ModeBoundaries) {
  // 240 nodes on the larger side: exact; 241: large trees.
  const AstDiffSummary at = summary(list_of(239, "1"), list_of(238, "1", "2"));
  EXPECT_EQ(at.mode, AstDiffMode::SmallExact);
  EXPECT_EQ(at.node_count_old, 240u);
  EXPECT_EQ(counts(at), (Counts{0, 0, 1}));
  const AstDiffSummary over = summary(list_of(240, "1"), list_of(239, "1", "2"));
  EXPECT_EQ(over.mode, AstDiffMode::LargeHeuristic);
  EXPECT_EQ(over.node_count_new, 241u);
  EXPECT_EQ(counts(over), (Counts{0, 0, 1}));

  // A unique subtree of 6 nodes moves from the front to the back of a list of repeated items; it
  // collapses into one leaf, leaving 2 + k nodes. Up to 320 the exact distance sees the move as a
  // deletion and an insertion; beyond, the label count sees nothing.
  const std::string moved = "{7, 7, 7, 7, 7}";
  for (const std::size_t k : {std::size_t{318}, std::size_t{319}}) {
    const std::string old_text = "{" + moved + ", " + list_of(k, "1").substr(1);
    const std::string new_text = list_of(k, "1", moved);
    const AstDiffSummary s = summary(old_text, new_text);
    EXPECT_EQ(s.mode, AstDiffMode::LargeHeuristic);
    EXPECT_EQ(counts(s), (k == 318 ? Counts{1, 1, 0} : Counts{0, 0, 0})) << k;
    ASSERT_EQ(s.move_hints.size(), 1u);
    EXPECT_EQ(s.moved, 1u);
    EXPECT_EQ(s.move_hints[0].from_preorder, 1u);
    EXPECT_EQ(s.move_hints[0].to_preorder, k + 1);
    EXPECT_EQ(s.move_hints[0].subtree_size, 6u);
  }
}

TEST(AstSummary, MoveHints) {
  // Twice the same list: large enough for the heuristic, and never matched (not unique).
  const std::string filler = list_of(125, "0") + ", " + list_of(125, "0");
  auto hints = [&](std::string_view old_tail, std::string_view new_tail) {
    return summary("f(" + filler + ", " + std::string(old_tail) + ")",
                   "f(" + filler + ", " + std::string(new_tail) + ")")
        .move_hints;
  };
  // Six nodes moved under another parent: a hint; five: none.
  EXPECT_EQ(hints("g({1, 2, 3, 4, 5}), h(9)", "g(9), h({1, 2, 3, 4, 5})").size(), 1u);
  EXPECT_TRUE(hints("g({1, 2, 3, 4}), h(9)", "g(9), h({1, 2, 3, 4})").empty());
  // Kept its place under a parent whose subtree changed elsewhere: still a hint.
  EXPECT_EQ(hints("g({1, 2, 3, 4, 5}, 8)", "g({1, 2, 3, 4, 5}, 9)").size(), 1u);
  // A subtree that occurs twice on one side is never matched.
  EXPECT_TRUE(hints("g({1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}), h(9)", "g(9), h({1, 2, 3, 4, 5})").empty());
}

TEST(TreeEditDistance, EmptyTrees) {
  m_ast_diff::TedTree one{{7}, {1}};
  EXPECT_EQ(m_ast_diff::apted::tree_edit_distance({}, one), (m_ast_diff::TreeEditCounts{1, 1, 0, 0}));
  EXPECT_EQ(m_ast_diff::apted::tree_edit_distance(one, {}), (m_ast_diff::TreeEditCounts{1, 0, 1, 0}));
}

}  // namespace
}  // namespace quorvane
