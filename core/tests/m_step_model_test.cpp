/*
 * Tests the step model: after parsing and canonicalizing, build_step_model turns each binding of a
 * let into a step. Each step has a kind chosen by its called function, parameters, references to
 * other steps and a signature. The helpers always canonicalize before building, as the model
 * expects. hash_args_from and HashFeed are driven directly to fix the exact bytes an argument hash
 * is fed. Cases cover kinds, known versus hashed argument forms, join arguments, source
 * references, and signatures that do not depend on step names.
 */
#include <gtest/gtest.h>
#include <string>

#include "core/src/m_ast/step_model.hpp"

namespace quorvane::m_ast::step_model {
namespace {

// A failed parse or build is recorded as a test failure, and an empty model is returned so later
// checks fail instead of dereferencing an empty result.
StepModel model_of(std::string_view text) {
  auto expr = parse_m_expression(text);
  EXPECT_TRUE(expr.has_value()) << text;
  if (!expr) return {};
  canonicalize_expr(*expr);
  auto model = build_step_model(*expr);
  EXPECT_TRUE(model.has_value()) << text;
  return model ? std::move(*model) : StepModel{};
}

// The params of the only step of «let S = <call> in S».
StepParams params_of(std::string_view call) {
  // The call becomes the only step, S. Default params come back if no step was built.
  auto m = model_of("let S = " + std::string(call) + " in S");
  EXPECT_EQ(m.steps.size(), 1u);
  return m.steps.empty() ? StepParams{} : m.steps[0].params;
}

// The argument hash of one expression, as H() of a step argument in a query without steps.
std::uint64_t h_of(std::string_view text, const StepNameSet& steps = {}) {
  auto expr = parse_m_expression(text);
  EXPECT_TRUE(expr.has_value()) << text;
  canonicalize_expr(*expr);
  std::vector<MExpr> args;
  args.push_back(std::move(*expr));
  // The expression is argument 0 of a one-argument list hashed from index 0. Names in steps are
  // hashed as step references, so the result is the hash a real step argument would get.
  return hash_args_from(args, 0, steps).at(0);
}

// Runs the lambda on a fresh HashFeed so a test can spell out the expected byte stream.
std::uint64_t digest(auto feed) {
  HashFeed h;
  feed(h);
  return h.digest();
}

TEST(StepModel, OnlyLetsHaveSteps) {
  auto call = parse_m_expression("Table.SelectRows(t, each true)");
  EXPECT_FALSE(build_step_model(*call).has_value());
  auto empty = parse_m_expression("let in 1");
  ASSERT_TRUE(build_step_model(*empty).has_value());
  EXPECT_TRUE(build_step_model(*empty)->steps.empty());
}

// Names match without regard to case but must be the whole dotted name. Join kinds also need
// enough arguments: five for NestedJoin, four for Join. Fewer arguments, or no call at all, gives
// Other.
TEST(StepModel, KindsByCalledName) {
  const std::pair<const char*, StepKind> cases[] = {
      {"TABLE.SELECTROWS(t, each true)", StepKind::TableSelectRows},
      {"table.SelectRows(t, each true)", StepKind::TableSelectRows},
      {"X.Table.SelectRows(t, each true)", StepKind::Other},
      {"Table.SelectRowsX(t, each true)", StepKind::Other},
      {"Table.RemoveColumns(t, {\"a\"})", StepKind::TableRemoveColumns},
      {"Table.RenameColumns(t, {})", StepKind::TableRenameColumns},
      {"Table.TransformColumnTypes(t, {})", StepKind::TableTransformColumnTypes},
      {"Table.NestedJoin(a, {}, b, {}, \"n\")", StepKind::TableNestedJoin},
      {"Table.NestedJoin(a, {}, b, {})", StepKind::Other},
      {"Table.Join(a, {}, b, {})", StepKind::TableJoin},
      {"Table.Join(a, {}, b)", StepKind::Other},
      {"1 + 1", StepKind::Other},
  };
  for (const auto& [call, kind] : cases) EXPECT_EQ(params_of(call).kind(), kind) << call;
}

TEST(StepModel, CallsWithTooFewArgumentsHashOnlyTheirCount) {
  // With one argument, SelectRows falls back to Other and is hashed only by its lowercase name and
  // its argument count.
  const auto other = std::get<StepParams::Other>(params_of("Table.SelectRows(t)").params);
  EXPECT_EQ(other.arity, 1u);
  // Raw bytes here, not the hash helper: the 16 letters and 0xFF; the count as 8 bytes.
  EXPECT_EQ(other.function_name_hash, XXH64("table.selectrows\xFF", 17, 0));
  const unsigned char one[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  // The count 1 is fed as eight bytes, low byte first.
  EXPECT_EQ(other.expr_hash, XXH64(one, sizeof one, 0));
  // Any other call hashes the whole call.
  const auto generic = std::get<StepParams::Other>(params_of("Foo.Bar(1)").params);
  EXPECT_EQ(generic.arity, 1u);
  // A call to an unrecognized function hashes the whole call, exactly as h_of does.
  EXPECT_EQ(generic.expr_hash, h_of("Foo.Bar(1)"));
  const auto plain = std::get<StepParams::Other>(params_of("1").params);
  // A step that is no call has neither a function hash nor an arity.
  EXPECT_EQ(plain.function_name_hash, std::nullopt);
  EXPECT_EQ(plain.arity, std::nullopt);
}

TEST(StepModel, JoinArguments) {
  // With four arguments there is no join kind and there are no extras. A single text key counts as
  // a one-column list.
  const auto four = std::get<StepParams::TableJoin>(params_of("Table.Join(a, \"k\", b, {\"k\"})").params);
  EXPECT_EQ(four.join_kind_hash, std::nullopt);
  EXPECT_TRUE(four.extra_arg_hashes.empty());
  EXPECT_EQ(four.left_keys, (ColumnList{ColumnList::Known{{"k"}}}));
  const auto seven =
      std::get<StepParams::TableJoin>(params_of("Table.Join(a, {\"k\"}, b, {\"k\"}, JoinKind.Inner, 5, \"x\")").params);
  // The fifth argument is the join kind, and any after it are hashed in order as extras.
  EXPECT_EQ(seven.join_kind_hash, h_of("JoinKind.Inner"));
  EXPECT_EQ(seven.extra_arg_hashes, (std::vector<std::uint64_t>{h_of("5"), h_of("\"x\"")}));

  const auto nested =
      std::get<StepParams::TableNestedJoin>(params_of("Table.NestedJoin(a, {\"k\"}, b, {\"j\"}, \"New\")").params);
  EXPECT_EQ(nested.join_kind_hash, std::nullopt);
  EXPECT_EQ(nested.right_keys, (ColumnList{ColumnList::Known{{"j"}}}));
  EXPECT_EQ(nested.new_column, (NewColumnName{NewColumnName::Known{"New"}}));
  // For NestedJoin the fifth argument is the new column and the sixth the join kind. A new column
  // that is not a text literal becomes Unknown with its hash.
  const auto unknown_column =
      std::get<StepParams::TableNestedJoin>(params_of("Table.NestedJoin(a, {}, b, {}, name, JoinKind.Left)").params);
  EXPECT_EQ(unknown_column.new_column, (NewColumnName{NewColumnName::Unknown{h_of("name")}}));
  EXPECT_EQ(unknown_column.join_kind_hash, h_of("JoinKind.Left"));
}

TEST(StepModel, ArgumentForms) {
  using C = ColumnList;
  // A text or a list of text literals is Known, keeping order and duplicates. Any other element or
  // value makes the whole argument Unknown, hashed as one expression.
  const std::pair<const char*, ColumnList> columns[] = {
      {"\"a\"", C{C::Known{{"a"}}}},
      {"{}", C{C::Known{}}},
      {"{\"a\", \"b\", \"a\"}", C{C::Known{{"a", "b", "a"}}}},
      {"{\"a\", b}", C{C::Unknown{h_of("{\"a\", b}")}}},
      {"1", C{C::Unknown{h_of("1")}}},
  };
  for (const auto& [arg, expected] : columns) {
    EXPECT_EQ(
        std::get<StepParams::TableRemoveColumns>(params_of("Table.RemoveColumns(t, " + std::string(arg) + ")").params)
            .columns,
        expected)
        << arg;
  }

  using R = RenameList;
  // Items past a pair's first two are dropped. A pair that is short or holds a non-text makes the
  // whole list Unknown.
  const std::pair<const char*, RenameList> renames[] = {
      {"{{\"a\", \"b\"}}", R{R::Known{{{"a", "b"}}}}},
      {"{{\"a\", \"b\", \"c\"}}", R{R::Known{{{"a", "b"}}}}},
      {"{}", R{R::Known{}}},
      {"{{\"a\"}}", R{R::Unknown{h_of("{{\"a\"}}")}}},
      {"{{\"a\", b}}", R{R::Unknown{h_of("{{\"a\", b}}")}}},
      {"x", R{R::Unknown{h_of("x")}}},
  };
  for (const auto& [arg, expected] : renames) {
    EXPECT_EQ(
        std::get<StepParams::TableRenameColumns>(params_of("Table.RenameColumns(t, " + std::string(arg) + ")").params)
            .renames,
        expected)
        << arg;
  }

  using T = TypeTransformList;
  // Each entry keeps its column and the hash of its type expression, and a third item is ignored.
  const std::pair<const char*, TypeTransformList> types[] = {
      {"{{\"a\", type number}, {\"b\", Int64.Type, 9}}",
       T{T::Known{{{"a", h_of("type number")}, {"b", h_of("Int64.Type")}}}}},
      {"{{\"a\"}}", T{T::Unknown{h_of("{{\"a\"}}")}}},
  };
  for (const auto& [arg, expected] : types) {
    EXPECT_EQ(std::get<StepParams::TableTransformColumnTypes>(
                  params_of("Table.TransformColumnTypes(t, " + std::string(arg) + ")").params)
                  .transforms,
              expected)
        << arg;
  }
}

TEST(StepModel, ArgumentHashFeedsNamesByClass) {
  // A parameter is fed by its text, a step by its class alone, any other name by its text.
  const std::uint64_t fn = digest([](HashFeed& h) {
    h.u8(4);  // FunctionLiteral
    h.u64(1);
    h.text("X");
    h.u8(0x00);  // no type
    h.u8(0x00);  // no return type
    h.u8(9);     // Identifier
    h.u8(0x00);
    h.text("X");
  });
  // Inside the lambda X is a parameter, so being a step name as well changes nothing.
  EXPECT_EQ(h_of("(X) => X", {"X"}), fn);
  EXPECT_EQ(h_of("(X) => X"), fn);
  EXPECT_EQ(h_of("X", {"X"}), digest([](HashFeed& h) {
              h.u8(9);
              h.u8(0x01);
            }));
  EXPECT_EQ(h_of("X"), digest([](HashFeed& h) {
              h.u8(9);
              h.u8(0x02);
              h.text("X");
            }));
  // Opaque runs: an identifier token after its own 0x00, then its class.
  EXPECT_EQ(h_of("X Y", {"X"}), digest([](HashFeed& h) {
              h.u8(14);
              h.u64(2);
              h.u8(0x00);
              h.u8(0x01);
              h.u8(0x00);
              h.u8(0x02);
              h.text("Y");
            }));
}

TEST(StepModel, SourceReferences) {
  auto m = model_of(
      "let A = 1, B = A + A + B + C, C = Table.SelectRows(B, each [x] = A), "
      "D = (A) => A, E = let A = 2 in A, F = each _ + A, G = f(C x B), H = [A = B] in H");
  ASSERT_EQ(m.steps.size(), 8u);
  // Only earlier steps count, without self-references or repeats, and they are listed sorted by
  // name. Lambda parameters, inner lets and record field names hide or are not references.
  const std::vector<std::vector<std::string>> refs = {{}, {"A"}, {"A", "B"}, {}, {}, {"A"}, {"B", "C"}, {"B"}};
  for (std::size_t i = 0; i < refs.size(); ++i) EXPECT_EQ(m.steps[i].source_refs, refs[i]) << m.steps[i].name;

  // A name bound twice reads as its last binding.
  auto twice = model_of("let X = 1, Y = X, X = 2, Z = X in Z");
  // Y reads nothing, since X's last binding comes after Y; Z reads that last binding.
  EXPECT_TRUE(twice.steps[1].source_refs.empty());
  EXPECT_EQ(twice.steps[3].source_refs, std::vector<std::string>{"X"});
}

TEST(StepModel, SignaturesIgnoreStepNames) {
  auto a = model_of("let S1 = T1, F = Table.SelectRows(S1, each [x] > 1) in F");
  auto b = model_of("let Other = T2, Filtered = Table.SelectRows(Other, each [x] > 1) in Filtered");
  EXPECT_EQ(a.steps[1].params, b.steps[1].params);
  EXPECT_EQ(a.steps[1].signature, b.steps[1].signature);
  // Step references are fed by class only, so differing step names keep the same params and
  // signature. T1 and T2 are other names, fed by their text.
  EXPECT_NE(a.steps[0].signature, b.steps[0].signature);  // T1 and T2 are no steps

  auto renamed = model_of("let Src = T1, F = Table.SelectRows(Src, each [x] > 1) in F");
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(a.steps[i].signature, renamed.steps[i].signature);
  auto changed = model_of("let S1 = T1, F = Table.SelectRows(S1, each [x] > 2) in F");
  // Renaming a step keeps every signature, but changing a literal in the predicate changes it.
  EXPECT_NE(a.steps[1].signature, changed.steps[1].signature);
}

}  // namespace
}  // namespace quorvane::m_ast::step_model
