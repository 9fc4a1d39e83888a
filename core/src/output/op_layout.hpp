// Internal to the JSON writers: the one description of how each operation and nested record is
// laid out (member order, omitted and null members), written once against an emitter so that the
// compact and the pretty form cannot drift apart. An emitter supplies the structure calls
// (begin/end of objects and arrays, key, element) and the scalar writers; the emitters of
// json_emitter.hpp differ only in whitespace and in the number form.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/diff.hpp"
#include "core/src/output/json_emitter.hpp"
#include "core/src/output/json_write.hpp"

namespace quorvane::output::layout {

// ---- Members ----

template <class E>
void member_u64(E& e, std::string_view k, std::uint64_t v) {
  // Every single-number member below goes through this key-then-value pair, so the compact and the
  // pretty form stay in step.
  e.key(k);
  e.u64(v);
}

// An empty optional writes nothing, not even the key, so the member is absent rather than null. A
// present value converts to std::uint64_t for member_u64.
template <class E, class T>
void member_omitted(E& e, std::string_view k, const std::optional<T>& v) {
  if (v) member_u64(e, k, *v);
}

// The key is always written. An empty optional becomes null, so readers can rely on the member
// existing, unlike with member_omitted.
template <class E, class T>
void member_nullable(E& e, std::string_view k, const std::optional<T>& v) {
  e.key(k);
  if (v)
    e.u64(*v);
  else
    e.null();
}

// The name goes through raw_str unescaped. It must therefore be fixed ASCII, such as a kind or
// enumeration name, and never user text.
template <class E>
void member_name(E& e, std::string_view k, std::string_view name) {
  e.key(k);
  e.raw_str(name);
}

// element() is called before each value, so the emitter sees every value in turn. An empty span
// still yields an empty array.
template <class E, class T>
void u64_array(E& e, std::span<const T> values) {
  e.begin_array();
  for (const T& v : values) {
    e.element();
    e.u64(v);
  }
  e.end_array();
}

// The key is written even when the vector is empty, giving an empty array.
template <class E, class T>
void member_array(E& e, std::string_view k, const std::vector<T>& values) {
  e.key(k);
  u64_array(e, std::span<const T>(values));
}

// An empty vector drops the key entirely, so an empty list and an absent one read the same in the
// output.
template <class E, class T>
void member_array_omitted(E& e, std::string_view k, const std::vector<T>& values) {
  if (!values.empty()) member_array(e, k, values);
}

// A signature is an object with the single member "hash", holding the 128-bit value in the
// emitter's hex form.
template <class E>
void signature(E& e, u128 v) {
  e.begin_object();
  e.key("hash");
  e.hex128(v);
  e.end_object();
}

// Only sig->hash is written. An absent signature omits the key altogether.
template <class E, class S>
void member_signature_omitted(E& e, std::string_view k, const std::optional<S>& sig) {
  if (!sig) return;
  e.key(k);
  signature(e, sig->hash);
}

// Blank is a bare string. Every other kind is a one-member object keyed by the kind name. Text and
// Error carry their id number, not the text, and Number uses the emitter's number form.
template <class E>
void cell_value(E& e, const CellValue& v) {
  switch (v.kind()) {
    case CellValue::Kind::Blank: e.raw_str("Blank"); return;
    case CellValue::Kind::Number:
      e.begin_object();
      e.key("Number");
      e.number(v.as_number());
      e.end_object();
      return;
    case CellValue::Kind::Text:
      e.begin_object();
      member_u64(e, "Text", v.as_id());
      e.end_object();
      return;
    case CellValue::Kind::Bool:
      e.begin_object();
      e.key("Bool");
      e.boolean(v.as_bool());
      e.end_object();
      return;
    case CellValue::Kind::Error:
      e.begin_object();
      member_u64(e, "Error", v.as_id());
      e.end_object();
      return;
  }
}

// An absent value is null, which differs from Blank; Blank is written as the string "Blank".
template <class E>
void optional_cell_value(E& e, const std::optional<CellValue>& v) {
  if (v)
    cell_value(e, *v);
  else
    e.null();
}

// All three members are always present: addr as A1 text from the emitter, value as a cell value or
// null, and formula as an id or null.
template <class E>
void cell_snapshot(E& e, const CellSnapshot& s) {
  e.begin_object();
  e.key("addr");
  e.address(s.addr.row, s.addr.col);
  e.key("value");
  optional_cell_value(e, s.value);
  member_nullable(e, "formula", s.formula);
  e.end_object();
}

// ---- Query detail records ----

// The four "unknown or known" list records share one shape.
template <class Unknown, class Known, class E, class V, class F>
void known_or_unknown(E& e, const V& list, F&& write_known) {
  // The list is a variant. The Unknown alternative writes only its hash after the kind. Any other
  // alternative is read as Known, and write_known adds its members inside this already open
  // object, after "kind".
  e.begin_object();
  if (const auto* u = std::get_if<Unknown>(&list)) {
    member_name(e, "kind", "unknown");
    member_u64(e, "hash", u->hash);
  } else {
    member_name(e, "kind", "known");
    write_known(std::get<Known>(list));
  }
  e.end_object();
}

// The known case always writes "values", even when it is empty.
template <class E>
void column_list(E& e, const ColumnList& l) {
  known_or_unknown<ColumnList::Unknown, ColumnList::Known>(
      e, l.list, [&](const ColumnList::Known& k) { member_array(e, "values", k.values); });
}

template <class E>
void rename_list(E& e, const RenameList& l) {
  // Each rename pair becomes an object with from and then to, in the list's order.
  known_or_unknown<RenameList::Unknown, RenameList::Known>(e, l.list, [&](const RenameList::Known& k) {
    e.key("pairs");
    e.begin_array();
    for (const ColumnRename& r : k.pairs) {
      e.element();
      e.begin_object();
      member_u64(e, "from", r.from);
      member_u64(e, "to", r.to);
      e.end_object();
    }
    e.end_array();
  });
}

template <class E>
void type_change_list(E& e, const TypeChangeList& l) {
  // Each type change becomes an object with column and then ty_hash.
  known_or_unknown<TypeChangeList::Unknown, TypeChangeList::Known>(e, l.list, [&](const TypeChangeList::Known& k) {
    e.key("changes");
    e.begin_array();
    for (const ColumnTypeChange& c : k.changes) {
      e.element();
      e.begin_object();
      member_u64(e, "column", c.column);
      member_u64(e, "ty_hash", c.ty_hash);
      e.end_object();
    }
    e.end_array();
  });
}

template <class E>
void new_column_name(E& e, const NewColumnName& n) {
  // A known new column name is written as its id under "value".
  known_or_unknown<NewColumnName::Unknown, NewColumnName::Known>(
      e, n.name, [&](const NewColumnName::Known& k) { member_u64(e, "value", k.value); });
}

template <class E>
void step_params(E& e, const StepParamsSnapshot& p) {
  using P = StepParamsSnapshot;
  // "kind" comes first, taken from p.kind(). The members after it depend on which alternative
  // params holds, and an alternative matched by none of the branches leaves only "kind".
  e.begin_object();
  member_name(e, "kind", step_kind_name(p.kind()));
  if (const auto* x = std::get_if<P::TableSelectRows>(&p.params)) {
    member_u64(e, "predicate_hash", x->predicate_hash);
  } else if (const auto* x = std::get_if<P::TableRemoveColumns>(&p.params)) {
    e.key("columns");
    column_list(e, x->columns);
  } else if (const auto* x = std::get_if<P::TableRenameColumns>(&p.params)) {
    e.key("renames");
    rename_list(e, x->renames);
  } else if (const auto* x = std::get_if<P::TableTransformColumnTypes>(&p.params)) {
    e.key("transforms");
    type_change_list(e, x->transforms);
  } else if (const auto* x = std::get_if<P::TableNestedJoin>(&p.params)) {
    // The nested join differs from the plain join only by "new_column" between the keys and
    // "join_kind_hash". In both, join_kind_hash is always present, as a value or null.
    e.key("left_keys");
    column_list(e, x->left_keys);
    e.key("right_keys");
    column_list(e, x->right_keys);
    e.key("new_column");
    new_column_name(e, x->new_column);
    member_nullable(e, "join_kind_hash", x->join_kind_hash);
  } else if (const auto* x = std::get_if<P::TableJoin>(&p.params)) {
    e.key("left_keys");
    column_list(e, x->left_keys);
    e.key("right_keys");
    column_list(e, x->right_keys);
    member_nullable(e, "join_kind_hash", x->join_kind_hash);
  } else if (const auto* x = std::get_if<P::Other>(&p.params)) {
    // For other steps, the function name hash and arity are nullable and always present, while
    // expr_hash is always a number.
    member_nullable(e, "function_name_hash", x->function_name_hash);
    member_nullable(e, "arity", x->arity);
    member_u64(e, "expr_hash", x->expr_hash);
  }
  e.end_object();
}

template <class E>
void step_snapshot(E& e, const StepSnapshot& s) {
  // The order is name, index, step_type, then three optional members. source_refs is dropped when
  // empty, params when absent, and signature when absent. This signature is a plain number, not
  // the hash object used for row and column signatures.
  e.begin_object();
  member_u64(e, "name", s.name);
  member_u64(e, "index", s.index);
  member_name(e, "step_type", step_kind_name(s.step_type));
  member_array_omitted(e, "source_refs", s.source_refs);
  if (s.params) {
    e.key("params");
    step_params(e, *s.params);
  }
  member_omitted(e, "signature", s.signature);
  e.end_object();
}

template <class E>
void step_change(E& e, const StepChange& c) {
  e.begin_object();
  // Anything neither renamed nor a source-refs change is written as params_changed with no further
  // members. A source-refs change with both lists empty shows only its kind.
  if (const auto* x = std::get_if<StepChange::Renamed>(&c.change)) {
    member_name(e, "kind", "renamed");
    member_u64(e, "from", x->from);
    member_u64(e, "to", x->to);
  } else if (const auto* x = std::get_if<StepChange::SourceRefsChanged>(&c.change)) {
    member_name(e, "kind", "source_refs_changed");
    member_array_omitted(e, "removed", x->removed);
    member_array_omitted(e, "added", x->added);
  } else {
    member_name(e, "kind", "params_changed");
  }
  e.end_object();
}

template <class E>
void step_diff(E& e, const StepDiff& d) {
  e.begin_object();
  // Added and removed steps carry a full snapshot under "step". Modified steps carry both
  // snapshots, plus "changes" only when the list is non-empty.
  if (const auto* x = std::get_if<StepDiff::StepAdded>(&d.diff)) {
    member_name(e, "kind", "step_added");
    e.key("step");
    step_snapshot(e, x->step);
  } else if (const auto* x = std::get_if<StepDiff::StepRemoved>(&d.diff)) {
    member_name(e, "kind", "step_removed");
    e.key("step");
    step_snapshot(e, x->step);
  } else if (const auto* x = std::get_if<StepDiff::StepReordered>(&d.diff)) {
    member_name(e, "kind", "step_reordered");
    member_u64(e, "name", x->name);
    member_u64(e, "from_index", x->from_index);
    member_u64(e, "to_index", x->to_index);
  } else if (const auto* x = std::get_if<StepDiff::StepModified>(&d.diff)) {
    member_name(e, "kind", "step_modified");
    e.key("before");
    step_snapshot(e, x->before);
    e.key("after");
    step_snapshot(e, x->after);
    if (!x->changes.empty()) {
      e.key("changes");
      e.begin_array();
      for (const StepChange& c : x->changes) {
        e.element();
        step_change(e, c);
      }
      e.end_array();
    }
  }
  e.end_object();
}

template <class E>
void move_hints(E& e, const std::vector<AstMoveHint>& hints) {
  // Each hint writes its four members in fixed order: subtree_hash, from_preorder, to_preorder,
  // subtree_size.
  e.begin_array();
  for (const AstMoveHint& h : hints) {
    e.element();
    e.begin_object();
    member_u64(e, "subtree_hash", h.subtree_hash);
    member_u64(e, "from_preorder", h.from_preorder);
    member_u64(e, "to_preorder", h.to_preorder);
    member_u64(e, "subtree_size", h.subtree_size);
    e.end_object();
  }
  e.end_array();
}

template <class E>
void ast_summary(E& e, const AstDiffSummary& s) {
  // The mode name and the six counts are always present. "move_hints" appears only when there is
  // at least one hint.
  e.begin_object();
  member_name(e, "mode", ast_diff_mode_name(s.mode));
  member_u64(e, "node_count_old", s.node_count_old);
  member_u64(e, "node_count_new", s.node_count_new);
  member_u64(e, "inserted", s.inserted);
  member_u64(e, "deleted", s.deleted);
  member_u64(e, "updated", s.updated);
  member_u64(e, "moved", s.moved);
  if (!s.move_hints.empty()) {
    e.key("move_hints");
    move_hints(e, s.move_hints);
  }
  e.end_object();
}

template <class E>
void semantic_detail(E& e, const QuerySemanticDetail& d) {
  // Both members are optional, so a detail with no step diffs and no AST summary is written as an
  // empty object.
  e.begin_object();
  if (!d.step_diffs.empty()) {
    e.key("step_diffs");
    e.begin_array();
    for (const StepDiff& s : d.step_diffs) {
      e.element();
      step_diff(e, s);
    }
    e.end_array();
  }
  if (d.ast_summary) {
    e.key("ast_summary");
    ast_summary(e, *d.ast_summary);
  }
  e.end_object();
}

// ---- Operations: the members after "kind", in declaration order ----

template <class E>
struct OpFields {
  // The emitter is held by reference, so the visitor must not outlive it. Each overload writes
  // only the members after "kind", into the object that op() opened.
  E& e;
  using D = DiffOp;

  // There is one overload per payload alternative, and std::visit will not compile if an
  // alternative lacks one. Adding an operation kind therefore needs its member order written here.
  void operator()(const D::SheetAdded& o) { member_u64(e, "sheet", o.sheet); }
  void operator()(const D::SheetRemoved& o) { member_u64(e, "sheet", o.sheet); }
  void operator()(const D::SheetRenamed& o) {
    member_u64(e, "sheet", o.sheet);
    member_u64(e, "from", o.from);
    member_u64(e, "to", o.to);
  }
  void operator()(const D::RowAdded& o) {
    member_u64(e, "sheet", o.sheet);
    member_u64(e, "row_idx", o.row_idx);
    // The row signature, when present, becomes a {"hash": hex} object. When absent, the key is
    // dropped.
    member_signature_omitted(e, "row_signature", o.row_signature);
  }
  void operator()(const D::RowRemoved& o) {
    member_u64(e, "sheet", o.sheet);
    member_u64(e, "row_idx", o.row_idx);
    member_signature_omitted(e, "row_signature", o.row_signature);
  }
  // The key array holds one nullable cell value per key part. left_rows and right_rows are always
  // present, even when empty.
  void operator()(const D::DuplicateKeyCluster& o) {
    member_u64(e, "sheet", o.sheet);
    e.key("key");
    e.begin_array();
    for (const auto& v : o.key) {
      e.element();
      optional_cell_value(e, v);
    }
    e.end_array();
    member_array(e, "left_rows", o.left_rows);
    member_array(e, "right_rows", o.right_rows);
  }
  void operator()(const D::RowReplaced& o) {
    member_u64(e, "sheet", o.sheet);
    member_u64(e, "row_idx", o.row_idx);
  }
  void operator()(const D::ColumnAdded& o) {
    member_u64(e, "sheet", o.sheet);
    member_u64(e, "col_idx", o.col_idx);
    member_signature_omitted(e, "col_signature", o.col_signature);
  }
  void operator()(const D::ColumnRemoved& o) {
    member_u64(e, "sheet", o.sheet);
    member_u64(e, "col_idx", o.col_idx);
    member_signature_omitted(e, "col_signature", o.col_signature);
  }
  // block_hash is a plain number that is dropped when absent. The same holds for the column and
  // rectangle moves.
  void operator()(const D::BlockMovedRows& o) {
    member_u64(e, "sheet", o.sheet);
    member_u64(e, "src_start_row", o.src_start_row);
    member_u64(e, "row_count", o.row_count);
    member_u64(e, "dst_start_row", o.dst_start_row);
    member_omitted(e, "block_hash", o.block_hash);
  }
  void operator()(const D::BlockMovedColumns& o) {
    member_u64(e, "sheet", o.sheet);
    member_u64(e, "src_start_col", o.src_start_col);
    member_u64(e, "col_count", o.col_count);
    member_u64(e, "dst_start_col", o.dst_start_col);
    member_omitted(e, "block_hash", o.block_hash);
  }
  void operator()(const D::BlockMovedRect& o) {
    member_u64(e, "sheet", o.sheet);
    member_u64(e, "src_start_row", o.src_start_row);
    member_u64(e, "src_row_count", o.src_row_count);
    member_u64(e, "src_start_col", o.src_start_col);
    member_u64(e, "src_col_count", o.src_col_count);
    member_u64(e, "dst_start_row", o.dst_start_row);
    member_u64(e, "dst_start_col", o.dst_start_col);
    member_omitted(e, "block_hash", o.block_hash);
  }
  void operator()(const D::RectReplaced& o) {
    member_u64(e, "sheet", o.sheet);
    member_u64(e, "start_row", o.start_row);
    member_u64(e, "row_count", o.row_count);
    member_u64(e, "start_col", o.start_col);
    member_u64(e, "col_count", o.col_count);
  }
  // The address appears both here and inside each snapshot. formula_diff is written as its result
  // name, not as a number.
  void operator()(const D::CellEdited& o) {
    member_u64(e, "sheet", o.sheet);
    e.key("addr");
    e.address(o.addr.row, o.addr.col);
    e.key("from");
    cell_snapshot(e, o.from);
    e.key("to");
    cell_snapshot(e, o.to);
    member_name(e, "formula_diff", formula_diff_result_name(o.formula_diff));
  }
  void operator()(const D::VbaModuleAdded& o) { member_u64(e, "name", o.name); }
  void operator()(const D::VbaModuleRemoved& o) { member_u64(e, "name", o.name); }
  void operator()(const D::VbaModuleChanged& o) { member_u64(e, "name", o.name); }
  void operator()(const D::NamedRangeAdded& o) { member_u64(e, "name", o.name); }
  void operator()(const D::NamedRangeRemoved& o) { member_u64(e, "name", o.name); }
  void operator()(const D::NamedRangeChanged& o) {
    member_u64(e, "name", o.name);
    member_u64(e, "old_ref", o.old_ref);
    member_u64(e, "new_ref", o.new_ref);
  }
  // The three chart operations share one layout: sheet, then name.
  void operator()(const D::ChartAdded& o) { sheet_and_name(o); }
  void operator()(const D::ChartRemoved& o) { sheet_and_name(o); }
  void operator()(const D::ChartChanged& o) { sheet_and_name(o); }
  void operator()(const D::QueryAdded& o) { member_u64(e, "name", o.name); }
  void operator()(const D::QueryRemoved& o) { member_u64(e, "name", o.name); }
  void operator()(const D::QueryRenamed& o) {
    member_u64(e, "from", o.from);
    member_u64(e, "to", o.to);
  }
  void operator()(const D::QueryDefinitionChanged& o) {
    member_u64(e, "name", o.name);
    member_name(e, "change_kind", query_change_kind_name(o.change_kind));
    member_u64(e, "old_hash", o.old_hash);
    member_u64(e, "new_hash", o.new_hash);
    // semantic_detail is omitted when the operation carries none.
    if (o.semantic_detail) {
      e.key("semantic_detail");
      semantic_detail(e, *o.semantic_detail);
    }
  }
  void operator()(const D::QueryMetadataChanged& o) {
    member_u64(e, "name", o.name);
    member_name(e, "field", query_metadata_field_name(o.field));
    // Query metadata old and new are nullable, so both keys are always present. The model property
    // changes below instead drop a missing old or new value.
    member_nullable(e, "old", o.old_value);
    member_nullable(e, "new", o.new_value);
  }
  void operator()(const D::TableAdded& o) { member_u64(e, "name", o.name); }
  void operator()(const D::TableRemoved& o) { member_u64(e, "name", o.name); }
  void operator()(const D::ModelColumnAdded& o) {
    member_u64(e, "table", o.table);
    member_u64(e, "name", o.name);
    // data_type is dropped when unknown.
    member_omitted(e, "data_type", o.data_type);
  }
  void operator()(const D::ModelColumnRemoved& o) {
    member_u64(e, "table", o.table);
    member_u64(e, "name", o.name);
  }
  void operator()(const D::ModelColumnTypeChanged& o) {
    member_u64(e, "table", o.table);
    member_u64(e, "name", o.name);
    member_omitted(e, "old_type", o.old_type);
    member_omitted(e, "new_type", o.new_type);
  }
  void operator()(const D::ModelColumnPropertyChanged& o) {
    member_u64(e, "table", o.table);
    member_u64(e, "name", o.name);
    member_name(e, "field", model_column_property_name(o.field));
    // Here old and new are omitted when absent, so the record may hold neither.
    member_omitted(e, "old", o.old_value);
    member_omitted(e, "new", o.new_value);
  }
  void operator()(const D::CalculatedColumnDefinitionChanged& o) {
    member_u64(e, "table", o.table);
    member_u64(e, "name", o.name);
    member_name(e, "change_kind", model_change_kind_name(o.change_kind));
    member_u64(e, "old_hash", o.old_hash);
    member_u64(e, "new_hash", o.new_hash);
  }
  // Every relationship operation starts with the same four endpoint members. Property changes then
  // add field, old and new.
  void operator()(const D::RelationshipAdded& o) { relationship(o); }
  void operator()(const D::RelationshipRemoved& o) { relationship(o); }
  void operator()(const D::RelationshipPropertyChanged& o) {
    relationship(o);
    member_name(e, "field", relationship_property_name(o.field));
    member_omitted(e, "old", o.old_value);
    member_omitted(e, "new", o.new_value);
  }
  void operator()(const D::MeasureAdded& o) { member_u64(e, "name", o.name); }
  void operator()(const D::MeasureRemoved& o) { member_u64(e, "name", o.name); }
  void operator()(const D::MeasureDefinitionChanged& o) {
    member_u64(e, "name", o.name);
    member_name(e, "change_kind", model_change_kind_name(o.change_kind));
    member_u64(e, "old_hash", o.old_hash);
    member_u64(e, "new_hash", o.new_hash);
  }

 private:
  // These helpers are templates so that any operation type with the needed members can share one
  // layout.
  template <class O>
  void sheet_and_name(const O& o) {
    member_u64(e, "sheet", o.sheet);
    member_u64(e, "name", o.name);
  }
  template <class O>
  void relationship(const O& o) {
    member_u64(e, "from_table", o.from_table);
    member_u64(e, "from_column", o.from_column);
    member_u64(e, "to_table", o.to_table);
    member_u64(e, "to_column", o.to_column);
  }
};

// Every operation record starts with "kind" from kind_name(), followed by the payload's members
// written by OpFields. The object is closed here, so overloads must not close it themselves.
template <class E>
void op(E& e, const DiffOp& o) {
  e.begin_object();
  member_name(e, "kind", o.kind_name());
  std::visit(OpFields<E>{e}, o.payload);
  e.end_object();
}

}  // namespace quorvane::output::layout
