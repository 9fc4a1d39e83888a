/*
 * Builds a step model from the top-level let of an M expression: each binding becomes a step
 * carrying the earlier steps it references, a classification of its value against a few known
 * table calls, and a signature hash of that classification. RefWalk gathers the references and
 * StepHash hashes argument subtrees; both track names shadowed by inner lets, function parameters
 * and each through BoundNames, pushing and popping in matching pairs around every scope. StepHash
 * feeds a reference to a step as a bare class marker without its text, so an argument hash does
 * not depend on which step it names. feed_params_fields feeds every field for a signature and
 * leaves out the extra-argument hashes and Other's expression hash otherwise.
 */
#include "core/src/m_ast/step_model.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/src/support/ascii.hpp"
#include "core/src/support/hash_feed.hpp"
#include "core/src/support/overload.hpp"

namespace quorvane::m_ast::step_model {
namespace {

// The names bound inside the expression being walked (nested let bindings, function parameters,
// the "_" of each). A name is bound while any entry equals it; the counts make that test O(1)
// however deep the nesting.
class BoundNames {
 public:
  // Every push must be undone by a pop of the same count once the scope closes, or the name stays
  // bound for the rest of the walk.
  void push(std::string_view name) {
    stack_.push_back(name);
    ++counts_[name];
  }
  // Removes the n most recent names; a let with three bindings pops three after its body, leaving
  // any outer binding of the same name still counted.
  void pop(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      --counts_[stack_.back()];
      stack_.pop_back();
    }
  }
  // find rather than operator[] keeps the test const and inserts no entry for names never pushed.
  bool contains(std::string_view name) const {
    const auto it = counts_.find(name);
    return it != counts_.end() && it->second > 0;
  }

 private:
  // The views borrow names from the walked tree, which must outlive the walk.
  std::vector<std::string_view> stack_;
  std::unordered_map<std::string_view, std::uint32_t> counts_;  // entries at zero are kept for reuse
};

using PositionMap = std::unordered_map<std::string_view, std::uint32_t>;

// ---- source references ----

struct RefWalk {
  // The names of all top-level bindings.
  const StepNameSet& steps;
  // Index of each top-level binding, used to keep only earlier steps.
  const PositionMap& positions;
  // Index of the binding whose value is being walked.
  std::uint32_t current;
  BoundNames bound;
  // Output set shared with build_step_model, which clears it before each binding.
  std::unordered_set<std::string_view>& refs;

  // A name is a reference only if it is not shadowed, is a step, and sits before the current
  // binding; walking binding 2, a name at position 2 (itself) or 3 is dropped, one at position 0
  // is kept.
  void name(std::string_view n) {
    if (bound.contains(n) || !steps.contains(n)) return;
    if (positions.at(n) < current) refs.insert(n);
  }

  void walk(const MExpr& e) {
    std::visit(Overload{
                   [&](const MExpr::Let& n) {
                     for (const auto& b : n.bindings) {
                       // A binding's value is walked before its own name is pushed, so inside it
                       // that name still resolves outward, while later bindings and the body see
                       // it as shadowing.
                       walk(b.value);
                       bound.push(b.name);
                     }
                     walk(*n.body);
                     bound.pop(n.bindings.size());
                   },
                   [&](const MExpr::FunctionLiteral& n) {
                     for (const auto& p : n.params) bound.push(p.name);
                     walk(*n.body);
                     bound.pop(n.params.size());
                   },
                   [&](const MExpr::Each& n) {
                     // The implicit "_" of each shadows a step that happens to be named "_".
                     bound.push("_");
                     walk(*n.body);
                     bound.pop(1);
                   },
                   [&](const MExpr::Identifier& n) { name(n.name); },
                   [&](const MExpr::Opaque& n) {
                     for (const auto& t : n.tokens) {
                       // In an Opaque run only Identifier tokens can be references; strings,
                       // numbers and symbols are skipped.
                       if (t.kind == MTokenKind::Identifier) name(t.text);
                     }
                   },
                   // Record field names, called names, type names and literals are never references.
                   [&](const auto&) { for_each_child(e, [&](const MExpr& c) { walk(c); }); },
               },
               e.node);
  }
};

// ---- step expression hash ----

void lowered_text(HashFeed& h, std::string_view s) {
  // Bytes are lower-cased one by one and a 0xFF terminator ends the text, so "ab" then "c" feeds
  // differently from "a" then "bc".
  for (char c : s) h.u8(static_cast<std::uint8_t>(ascii::to_lower(c)));
  h.u8(0xFF);
}

struct StepHash {
  const StepNameSet& steps;
  BoundNames bound;
  HashFeed& h;

  // The bound test comes first, so a parameter named like a step hashes as a bound name (0x00 plus
  // text); steps feed only 0x01, free names 0x02 plus their text.
  void name_class(std::string_view n) {
    if (bound.contains(n)) {
      h.u8(0x00);
      h.text(n);
    } else if (steps.contains(n)) {
      h.u8(0x01);
    } else {
      h.u8(0x02);
      h.text(n);
    }
  }

  void walk(const MExpr& e) {
    // The alternative index leads each node, so two kinds with equal content still feed
    // differently.
    h.u8(static_cast<std::uint8_t>(e.node.index()));
    std::visit(Overload{
                   [&](const MExpr::Let& n) {
                     // Counts precede every sequence so the feed of consecutive sequences cannot
                     // be split two ways.
                     h.u64(n.bindings.size());
                     for (const auto& b : n.bindings) {
                       h.u8(0x00);
                       h.text(b.name);
                       walk(b.value);
                       bound.push(b.name);
                     }
                     walk(*n.body);
                     bound.pop(n.bindings.size());
                   },
                   [&](const MExpr::Record& n) {
                     h.u64(n.fields.size());
                     for (const auto& f : n.fields) {
                       // Record field names enter as stored, without lower-casing, in the tree's
                       // order.
                       h.text(f.name);
                       walk(f.value);
                     }
                   },
                   [&](const MExpr::List& n) {
                     h.u64(n.items.size());
                     for (const auto& i : n.items) walk(i);
                   },
                   [&](const MExpr::FunctionCall& n) {
                     // The called name is lower-cased, so Table.SelectRows and table.selectrows
                     // hash alike.
                     lowered_text(h, n.name);
                     h.u64(n.args.size());
                     for (const auto& a : n.args) walk(a);
                   },
                   [&](const MExpr::FunctionLiteral& n) {
                     h.u64(n.params.size());
                     for (const auto& p : n.params) {
                       h.text(p.name);
                       // A present parameter type feeds its lowered text; an absent one feeds a
                       // single 0x00.
                       if (p.type_name) {
                         lowered_text(h, *p.type_name);
                       } else {
                         h.u8(0x00);
                       }
                       bound.push(p.name);
                     }
                     if (n.return_type) {
                       // The return type, unlike parameter types, gets a 0x01 presence marker
                       // before its text.
                       h.u8(0x01);
                       lowered_text(h, *n.return_type);
                     } else {
                       h.u8(0x00);
                     }
                     walk(*n.body);
                     bound.pop(n.params.size());
                   },
                   [&](const MExpr::Unary& n) {
                     h.u64(static_cast<std::uint64_t>(n.op));
                     walk(*n.expr);
                   },
                   [&](const MExpr::Binary& n) {
                     h.u64(static_cast<std::uint64_t>(n.op));
                     walk(*n.left);
                     walk(*n.right);
                   },
                   [&](const MExpr::TypeAssertion& n) {
                     walk(*n.expr);
                     lowered_text(h, n.type_name);
                   },
                   [&](const MExpr::TryOtherwise& n) {
                     walk(*n.body);
                     walk(*n.otherwise);
                   },
                   [&](const MExpr::Identifier& n) { name_class(n.name); },
                   [&](const MExpr::IfThenElse& n) {
                     walk(*n.condition);
                     walk(*n.then_branch);
                     walk(*n.else_branch);
                   },
                   [&](const MExpr::Each& n) {
                     bound.push("_");
                     walk(*n.body);
                     bound.pop(1);
                   },
                   [&](const MExpr::Access& n) {
                     h.u64(static_cast<std::uint64_t>(n.kind));
                     walk(*n.target);
                     walk(*n.key);
                   },
                   [&](const MLiteral& n) { n.hash(h); },
                   [&](const MExpr::Opaque& n) {
                     // Each token gets a tag: 0x00 identifier (then its name class), 0x01 string,
                     // 0x02 number, 0x03 symbol code point.
                     h.u64(n.tokens.size());
                     for (const auto& t : n.tokens) {
                       switch (t.kind) {
                         case MTokenKind::Identifier:
                           h.u8(0x00);
                           name_class(t.text);
                           break;
                         case MTokenKind::StringLiteral:
                           h.u8(0x01);
                           h.text(t.text);
                           break;
                         case MTokenKind::Number:
                           h.u8(0x02);
                           h.text(t.text);
                           break;
                         case MTokenKind::Symbol:
                           h.u8(0x03);
                           h.u32(static_cast<std::uint32_t>(t.symbol));
                           break;
                         // Keyword tokens (let, in, if and the rest) carry no text, so their kind
                         // value stands for them.
                         default:
                           h.u8(0x04);
                           h.u64(static_cast<std::uint64_t>(t.kind));
                           break;
                       }
                     }
                   },
               },
               e.node);
  }
};

std::uint64_t argument_hash(const MExpr& e, const StepNameSet& steps) {
  HashFeed h;
  // Every call starts from an empty bound set, so names bound outside e are not seen as bound.
  StepHash{steps, {}, h}.walk(e);
  return h.digest();
}

// ---- argument forms ----

const std::string* text_literal(const MExpr& e) {
  // Returns a pointer into the tree for a text literal and null for anything else, including
  // number and logical literals.
  const auto* lit = std::get_if<MLiteral>(&e.node);
  if (!lit) return nullptr;
  const auto* text = std::get_if<MLiteral::Text>(&lit->value);
  return text ? &text->value : nullptr;
}

ColumnList column_list(const MExpr& e, const StepNameSet& steps) {
  // Known only when column_list_from_expr accepts the argument; otherwise Unknown keeps its hash
  // so a change is still detected.
  if (auto names = column_list_from_expr(e)) return ColumnList{ColumnList::Known{std::move(*names)}};
  return ColumnList{ColumnList::Unknown{argument_hash(e, steps)}};
}

RenameList rename_list(const MExpr& e, const StepNameSet& steps) {
  // Each item must be a list of at least two whose first two items are text literals; further
  // items are ignored. {{"a","b"}} gives one pair, while a single bad item such as {"a", x} turns
  // the whole list Unknown.
  if (const auto* list = std::get_if<MExpr::List>(&e.node)) {
    RenameList::Known known;
    bool ok = true;
    for (const auto& item : list->items) {
      const auto* pair = std::get_if<MExpr::List>(&item.node);
      const std::string* from = pair && pair->items.size() >= 2 ? text_literal(pair->items[0]) : nullptr;
      // to is looked up only when from is set, which also guarantees pair is non-null here.
      const std::string* to = from ? text_literal(pair->items[1]) : nullptr;
      if (!to) {
        ok = false;
        break;
      }
      known.pairs.emplace_back(*from, *to);
    }
    if (ok) return RenameList{std::move(known)};
  }
  return RenameList{RenameList::Unknown{argument_hash(e, steps)}};
}

TypeTransformList type_list(const MExpr& e, const StepNameSet& steps) {
  if (const auto* list = std::get_if<MExpr::List>(&e.node)) {
    TypeTransformList::Known known;
    bool ok = true;
    for (const auto& item : list->items) {
      const auto* pair = std::get_if<MExpr::List>(&item.node);
      // Only the column must be a text literal; the type expression is kept as its argument hash.
      const std::string* column = pair && pair->items.size() >= 2 ? text_literal(pair->items[0]) : nullptr;
      if (!column) {
        ok = false;
        break;
      }
      known.entries.emplace_back(*column, argument_hash(pair->items[1], steps));
    }
    if (ok) return TypeTransformList{std::move(known)};
  }
  return TypeTransformList{TypeTransformList::Unknown{argument_hash(e, steps)}};
}

NewColumnName new_column_name(const MExpr& e, const StepNameSet& steps) {
  if (const std::string* text = text_literal(e)) return NewColumnName{NewColumnName::Known{*text}};
  return NewColumnName{NewColumnName::Unknown{argument_hash(e, steps)}};
}

// ---- classification ----

StepParams classify(const MExpr& e, const StepNameSet& steps) {
  const auto* call = std::get_if<MExpr::FunctionCall>(&e.node);
  // Anything but a call is Other with no function name or arity, keyed by its whole-expression
  // hash.
  if (!call) return StepParams{StepParams::Other{std::nullopt, std::nullopt, argument_hash(e, steps)}};
  // Names are compared lower-cased, so casing in the query does not change the classification.
  const std::string name = ascii::lowered(call->name);
  const auto& args = call->args;
  const std::size_t n = args.size();
  auto other = [&](std::uint64_t expr_hash) {
    return StepParams{StepParams::Other{text_feed_hash(name), n, expr_hash}};
  };
  auto too_few = [&](std::size_t minimum) { return n < minimum; };
  // For a known function with too few arguments, the Other hash is only the argument count, so
  // argument contents do not enter it.
  auto count_only = [&] {
    HashFeed h;
    h.u64(n);
    return other(h.digest());
  };

  if (name == "table.selectrows") {
    if (too_few(2)) return count_only();
    // args[0], the input table, is decoded by none of these branches; its step shows up through
    // source_refs instead.
    return StepParams{StepParams::TableSelectRows{argument_hash(args[1], steps), hash_args_from(args, 2, steps)}};
  }
  if (name == "table.removecolumns") {
    if (too_few(2)) return count_only();
    return StepParams{StepParams::TableRemoveColumns{column_list(args[1], steps), hash_args_from(args, 2, steps)}};
  }
  if (name == "table.renamecolumns") {
    if (too_few(2)) return count_only();
    return StepParams{StepParams::TableRenameColumns{rename_list(args[1], steps), hash_args_from(args, 2, steps)}};
  }
  if (name == "table.transformcolumntypes") {
    if (too_few(2)) return count_only();
    return StepParams{StepParams::TableTransformColumnTypes{type_list(args[1], steps), hash_args_from(args, 2, steps)}};
  }
  if (name == "table.nestedjoin") {
    if (too_few(5)) return count_only();
    // args[2] is not decoded; left keys come from args[1], right keys from args[3], the new column
    // from args[4].
    StepParams::TableNestedJoin join{
        column_list(args[1], steps), column_list(args[3], steps), new_column_name(args[4], steps), std::nullopt, {}};
    // Without a sixth argument the join kind stays none and the extras empty.
    if (n >= 6) {
      join.join_kind_hash = argument_hash(args[5], steps);
      join.extra_arg_hashes = hash_args_from(args, 6, steps);
    }
    return StepParams{std::move(join)};
  }
  if (name == "table.join") {
    if (too_few(4)) return count_only();
    StepParams::TableJoin join{column_list(args[1], steps), column_list(args[3], steps), std::nullopt, {}};
    if (n >= 5) {
      join.join_kind_hash = argument_hash(args[4], steps);
      join.extra_arg_hashes = hash_args_from(args, 5, steps);
    }
    return StepParams{std::move(join)};
  }
  // Any other call is keyed by its lowered name's hash, its arity and the hash of the whole call.
  return other(argument_hash(e, steps));
}

// ---- signature ----

void feed_optional(HashFeed& h, const std::optional<std::uint64_t>& v) {
  // A presence flag comes first, so none differs from a present zero.
  h.u64(v ? 1 : 0);
  if (v) h.u64(*v);
}

void feed_hashes(HashFeed& h, const std::vector<std::uint64_t>& hashes) {
  h.u64(hashes.size());
  for (std::uint64_t x : hashes) h.u64(x);
}

// The known form feeds 0 and its content, the unknown form 1 and its hash.
template <class Form, class FeedKnown>
void feed_form(HashFeed& h, const Form& form, FeedKnown feed_known) {
  // The variant index (0 known, 1 unknown) separates the forms before their content.
  h.u64(form.index());
  if (form.index() == 0) {
    feed_known(std::get<0>(form));
  } else {
    h.u64(std::get<1>(form).hash);
  }
}

void feed_columns(HashFeed& h, const ColumnList& c) {
  feed_form(h, c.form, [&](const ColumnList::Known& k) {
    h.u64(k.names.size());
    for (const auto& n : k.names) h.text(n);
  });
}

std::uint64_t signature_of(const StepParams& p) {
  HashFeed h;
  // The variant index leads, so two kinds whose fields feed alike still get different signatures.
  h.u64(p.params.index());
  feed_params_fields(h, p, ParamsFeed::Signature);
  return h.digest();
}

}  // namespace

void feed_params_fields(HashFeed& h, const StepParams& p, ParamsFeed which) {
  // Only the Signature mode feeds the extra-argument hashes and Other's expression hash; any other
  // mode feeds the remaining fields alone.
  const bool all = which == ParamsFeed::Signature;
  auto extras = [&](const std::vector<std::uint64_t>& hashes) {
    if (all) feed_hashes(h, hashes);
  };
  std::visit(Overload{
                 [&](const StepParams::TableSelectRows& s) {
                   h.u64(s.predicate_hash);
                   extras(s.extra_arg_hashes);
                 },
                 [&](const StepParams::TableRemoveColumns& s) {
                   feed_columns(h, s.columns);
                   extras(s.extra_arg_hashes);
                 },
                 [&](const StepParams::TableRenameColumns& s) {
                   feed_form(h, s.renames.form, [&](const RenameList::Known& k) {
                     h.u64(k.pairs.size());
                     for (const auto& [from, to] : k.pairs) {
                       h.text(from);
                       h.text(to);
                     }
                   });
                   extras(s.extra_arg_hashes);
                 },
                 [&](const StepParams::TableTransformColumnTypes& s) {
                   feed_form(h, s.transforms.form, [&](const TypeTransformList::Known& k) {
                     h.u64(k.entries.size());
                     for (const auto& [column, ty] : k.entries) {
                       h.text(column);
                       h.u64(ty);
                     }
                   });
                   extras(s.extra_arg_hashes);
                 },
                 [&](const StepParams::TableNestedJoin& s) {
                   feed_columns(h, s.left_keys);
                   feed_columns(h, s.right_keys);
                   feed_form(h, s.new_column.form, [&](const NewColumnName::Known& k) { h.text(k.name); });
                   feed_optional(h, s.join_kind_hash);
                   extras(s.extra_arg_hashes);
                 },
                 [&](const StepParams::TableJoin& s) {
                   feed_columns(h, s.left_keys);
                   feed_columns(h, s.right_keys);
                   feed_optional(h, s.join_kind_hash);
                   extras(s.extra_arg_hashes);
                 },
                 [&](const StepParams::Other& s) {
                   feed_optional(h, s.function_name_hash);
                   feed_optional(h, s.arity);
                   if (all) h.u64(s.expr_hash);
                 },
             },
             p.params);
}

std::vector<std::uint64_t> hash_args_from(std::span<const MExpr> args, std::size_t first, const StepNameSet& steps) {
  std::vector<std::uint64_t> out;
  // Returns an empty vector when first is at or past the end.
  for (std::size_t i = first; i < args.size(); ++i) out.push_back(argument_hash(args[i], steps));
  return out;
}

std::optional<std::vector<std::string>> column_list_from_expr(const MExpr& expr) {
  // A single text literal counts as a one-column list; an empty list gives a known empty vector,
  // and any non-text item gives none.
  if (const std::string* single = text_literal(expr)) return std::vector<std::string>{*single};
  const auto* list = std::get_if<MExpr::List>(&expr.node);
  if (!list) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(list->items.size());
  for (const auto& item : list->items) {
    const std::string* text = text_literal(item);
    if (!text) return std::nullopt;
    names.push_back(*text);
  }
  return names;
}

std::optional<StepModel> build_step_model(const MExpr& expr) {
  const auto* let = std::get_if<MExpr::Let>(&expr.node);
  // Without a top-level let there are no steps and no model.
  if (!let) return std::nullopt;
  StepNameSet steps;
  PositionMap positions;
  steps.reserve(let->bindings.size());
  positions.reserve(let->bindings.size());
  for (std::uint32_t i = 0; i < let->bindings.size(); ++i) {
    const std::string_view name = let->bindings[i].name;
    steps.insert(name);
    positions[name] = i;  // a name bound twice reads as its last binding
  }

  StepModel model;
  model.steps.reserve(let->bindings.size());
  std::unordered_set<std::string_view> refs;
  std::vector<std::string_view> ordered;
  for (std::uint32_t i = 0; i < let->bindings.size(); ++i) {
    const MNamedExpr& binding = let->bindings[i];
    refs.clear();
    // Each binding walk starts with no bound names and its own position as the cut-off.
    RefWalk{steps, positions, i, {}, refs}.walk(binding.value);
    // The set is unordered, so its names are copied and sorted by binding position; each
    // referenced step appears once, earliest first.
    ordered.assign(refs.begin(), refs.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](std::string_view a, std::string_view b) { return positions.at(a) < positions.at(b); });

    QueryStep step;
    step.name = binding.name;
    step.params = classify(binding.value, steps);
    // The signature hashes the classification just computed, so it must follow classify.
    step.signature = signature_of(step.params);
    step.source_refs.assign(ordered.begin(), ordered.end());
    model.steps.push_back(std::move(step));
  }
  return model;
}

}  // namespace quorvane::m_ast::step_model
