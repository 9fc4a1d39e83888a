#include "core/src/m_semantic_detail.hpp"

#include <gtest/gtest.h>
#include <string>

#include "core/src/support/overload.hpp"

#include "core/tests/support/strings.hpp"

namespace quorvane {
namespace {

using testing::cat;

// A let query from (name, expression) steps; the body names the last step.
std::string query(std::initializer_list<std::pair<const char*, const char*>> steps) {
  std::string s = "let ";
  const char* last = "x";
  for (const auto& [name, expr] : steps) {
    if (s.size() > 4) s += ", ";
    s += cat({name, " = ", expr});
    last = name;
  }
  return cat({s, " in ", last});
}

// Steps of distinct kinds over a table T that is no step.
constexpr const char* kSelect = "Table.SelectRows(T, each [x] > 1)";
constexpr const char* kRemove = "Table.RemoveColumns(T, {\"c\"})";
constexpr const char* kRename = "Table.RenameColumns(T, {{\"c\", \"d\"}})";
constexpr const char* kTypes = "Table.TransformColumnTypes(T, {{\"c\", type text}})";

// One line per step diff: kind, names and indices, and the changes of a modification.
std::string describe(const QuerySemanticDetail& d, const StringPool& pool) {
  std::string out;
  for (const StepDiff& s : d.step_diffs) {
    std::visit(Overload{
                   [&](const StepDiff::StepAdded& x) {
                     out += cat({"added ", pool.resolve(x.step.name), "@", std::to_string(x.step.index)});
                   },
                   [&](const StepDiff::StepRemoved& x) {
                     out += cat({"removed ", pool.resolve(x.step.name), "@", std::to_string(x.step.index)});
                   },
                   [&](const StepDiff::StepReordered& x) {
                     out += cat({"reordered ", pool.resolve(x.name), " ", std::to_string(x.from_index), "->",
                                 std::to_string(x.to_index)});
                   },
                   [&](const StepDiff::StepModified& x) {
                     out += cat({"modified ", pool.resolve(x.after.name), "@", std::to_string(x.after.index)});
                     for (const StepChange& c : x.changes) {
                       std::visit(Overload{
                                      [&](const StepChange::Renamed& r) {
                                        out += cat({" renamed:", pool.resolve(r.from), ">", pool.resolve(r.to)});
                                      },
                                      [&](const StepChange::SourceRefsChanged& r) {
                                        out += " refs:";
                                        for (StringId id : r.removed) out += cat({"-", pool.resolve(id)});
                                        for (StringId id : r.added) out += cat({"+", pool.resolve(id)});
                                      },
                                      [&](const StepChange::ParamsChanged&) { out += " params"; },
                                  },
                                  c.change);
                     }
                   },
               },
               s.diff);
    out += "; ";
  }
  return out;
}

std::string step_diffs(const std::string& old_text, const std::string& new_text) {
  StringPool pool;
  auto d = m_semantic_detail::build_semantic_detail(old_text, new_text, pool);
  if (!d) return "no detail";
  if (d->step_diffs.empty()) return d->ast_summary ? "summary" : "nothing";
  EXPECT_FALSE(d->ast_summary.has_value());
  return describe(*d, pool);
}

TEST(SemanticDetail, StepLevelCases) {
  struct Case {
    std::string old_text;
    std::string new_text;
    const char* expected;
  };
  const Case cases[] = {
      // A step removed; the next one moves up a place and is reported as reordered.
      {query({{"A", "1"}, {"B", kRemove}, {"C", kSelect}}), query({{"A", "1"}, {"C", kSelect}}),
       "removed B@1; reordered C 2->1; "},
      // Two swapped steps: one is aligned, the other paired by its signature.
      {query({{"A", "1"}, {"B", kRemove}, {"C", kSelect}, {"D", kTypes}}),
       query({{"A", "1"}, {"C", kSelect}, {"B", kRemove}, {"D", kTypes}}), "reordered C 2->1; reordered B 1->2; "},
      {query({{"A", kRemove}, {"B", kSelect}}), query({{"B", kSelect}, {"A", kRemove}}),
       "reordered B 1->0; reordered A 0->1; "},
      // Swapped steps of one kind are moves too, not two steps renamed into each other: other
      // functions, literals, and two filters.
      {query({{"Source", "T"}, {"Rows", "Table.RowCount(Source)"}, {"Cols", "Table.ColumnCount(Source)"}}),
       query({{"Source", "T"}, {"Cols", "Table.ColumnCount(Source)"}, {"Rows", "Table.RowCount(Source)"}}),
       "reordered Cols 2->1; reordered Rows 1->2; "},
      {query({{"A", "1"}, {"B", "2"}}), query({{"B", "2"}, {"A", "1"}}), "reordered B 1->0; reordered A 0->1; "},
      {query({{"F", "Table.SelectRows(T, each [x] > 1)"}, {"G", "Table.SelectRows(T, each [y] > 2)"}}),
       query({{"G", "Table.SelectRows(T, each [y] > 2)"}, {"F", "Table.SelectRows(T, each [x] > 1)"}}),
       "reordered G 1->0; reordered F 0->1; "},
      // A swapped step that also changed still moves; the unchanged one pairs by signature.
      {query({{"A", "1"}, {"B", "Foo(2)"}}), query({{"B", "Foo(3)"}, {"A", "1"}}),
       "modified B@0 params; reordered A 0->1; "},
      // Without an unchanged counterpart a step of one kind in the same place is still renamed.
      {query({{"A", "1"}, {"B", "Foo(2)"}}), query({{"A", "1"}, {"C", "Bar(2)"}}), "modified C@1 renamed:B>C params; "},
      // A step inserted before the last one.
      {query({{"A", "1"}, {"B", kSelect}}), query({{"A", "1"}, {"N", kRename}, {"B", kSelect}}),
       "added N@1; reordered B 1->2; "},
      // Same name, another table function: modified, not removed and added.
      {query({{"A", "1"}, {"B", kSelect}}), query({{"A", "1"}, {"B", kRemove}}), "modified B@1 params; "},
      // A rename shows on the step and on the steps that read it, whose signatures stay.
      {query({{"A", "1"}, {"B", kSelect}, {"C", "Table.RemoveColumns(B, {\"c\"})"}}),
       query({{"A", "1"}, {"R", kSelect}, {"C", "Table.RemoveColumns(R, {\"c\"})"}}),
       "modified R@1 renamed:B>R; modified C@2 refs:-B+R; "},
      // Generic steps calling the same function align whatever their arguments.
      {query({{"A", "Foo(1, 2)"}}), query({{"A", "Foo(3, 4)"}}), "modified A@0 params; "},
      // Removed and added at the same place: the removal first.
      {query({{"A", "1"}, {"B", kSelect}}), query({{"A", "1"}, {"C", kRemove}}), "removed B@1; added C@1; "},
      // Nothing at step level: the expression-level summary instead.
      {"let A = 1, B = 2 in A", "let A = 1, B = 2 in B", "summary"},
      {"let A = 1 in A", "A + 1", "summary"},
      {"let in 1", "let in 2", "summary"},
      {"let A = 1 in A", "\"unterminated", "no detail"},
      {"(", "1", "no detail"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(step_diffs(c.old_text, c.new_text), c.expected) << c.old_text << "\n" << c.new_text;
}

TEST(SemanticDetail, SnapshotsAndInterningOrder) {
  StringPool pool;
  const auto base = pool.size();
  auto d = m_semantic_detail::build_semantic_detail(
      query({{"A", "1"}, {"B", "Table.RenameColumns(A, {{\"x\", \"y\"}})"}}),
      query({{"A", "1"}, {"B", "Table.RenameColumns(A, {{\"x\", \"z\"}})"}}), pool);
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->step_diffs.size(), 1u);
  const auto& m = std::get<StepDiff::StepModified>(d->step_diffs[0].diff);
  // The pair (A, A) comes first and interns nothing beyond its params; then B's params before and
  // after, then B's name and references.
  const std::vector<std::string> interned(pool.strings().begin() + base, pool.strings().end());
  EXPECT_EQ(interned, (std::vector<std::string>{"x", "y", "z", "B", "A"}));
  EXPECT_EQ(m.before.step_type, StepKind::TableRenameColumns);
  EXPECT_EQ(m.before.source_refs, std::vector<StringId>{pool.intern("A")});
  EXPECT_EQ(m.after.params, (StepParamsSnapshot{StepParamsSnapshot::TableRenameColumns{
                                RenameList{RenameList::Known{{ColumnRename{pool.intern("x"), pool.intern("z")}}}}}}));
  EXPECT_TRUE(m.before.signature.has_value());
  EXPECT_NE(m.before.signature, m.after.signature);
}

TEST(SemanticDetail, AlignmentTiesAndBounds) {
  using m_ast::step_model::build_step_model;
  auto steps = [](const std::string& text) {
    auto e = m_ast::parse_m_expression(text);
    m_ast::canonicalize_expr(*e);
    return build_step_model(*e)->steps;
  };
  // Kinds and names both differ: no diagonal; delete before insert on a tie.
  const auto a = steps(query({{"A", kSelect}}));
  const auto b = steps(query({{"B", kRemove}}));
  EXPECT_TRUE(m_semantic_detail::align_steps(a, b).empty());
  // Same name, other kind: cost 2 on the diagonal beats a deletion and an insertion.
  const auto c = steps(query({{"A", kRemove}}));
  EXPECT_EQ(m_semantic_detail::align_steps(a, c), (std::vector<m_semantic_detail::StepPair>{{0, 0}}));

  // Step lists too long to align are still paired by signature and name.
  std::string many_old = "let ";
  std::string many_new = "let ";
  for (int i = 0; i < 4200; ++i) {
    const std::string step = cat({"S", std::to_string(i), " = ", std::to_string(i), ", "});
    many_old += step;
    if (i != 7) many_new += step;
  }
  many_old += "Z = 0 in Z";
  many_new += "Z = 1 in Z";
  StringPool pool;
  auto d = m_semantic_detail::build_semantic_detail(many_old, many_new, pool);
  ASSERT_TRUE(d.has_value());
  const std::string text = describe(*d, pool);
  EXPECT_EQ(text.substr(0, 26), "removed S7@7; reordered S8") << text.substr(0, 80);
  EXPECT_NE(text.find("modified Z@4199 params; "), std::string::npos);
}

}  // namespace
}  // namespace quorvane
