#include "core/src/object_diff.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/src/relationships.hpp"
#include "core/src/support/unicode_case.hpp"

namespace quorvane::object_diff {
namespace {

template <class Key>
struct Keyed {
  Key key;
  std::uint32_t index;  // into the side's object list
};

template <class Key>
using KeyList = std::vector<Keyed<Key>>;

// Ascending keys (std::string compares as unsigned bytes), one entry per key: the last object in
// list order that has it.
template <class Key>
KeyList<Key> last_per_key(KeyList<Key> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  KeyList<Key> out;
  out.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (i + 1 == entries.size() || entries[i + 1].key != entries[i].key) out.push_back(std::move(entries[i]));
  return out;
}

// An index into a side's object list, or kAbsent.
using Side = std::uint32_t;
constexpr Side kAbsent = 0xFFFFFFFFu;

// Calls visit(old index, new index), either possibly kAbsent, once per key of either list, in
// key order.
template <class Key, class Visit>
void walk_union(const KeyList<Key>& old_list, const KeyList<Key>& new_list, Visit&& visit) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < old_list.size() || j < new_list.size()) {
    if (j == new_list.size() || (i < old_list.size() && old_list[i].key < new_list[j].key)) {
      visit(old_list[i++].index, kAbsent);
    } else if (i == old_list.size() || new_list[j].key < old_list[i].key) {
      visit(kAbsent, new_list[j++].index);
    } else {
      const Side o = old_list[i++].index;
      visit(o, new_list[j++].index);
    }
  }
}

std::string key_of(const StringPool& pool, StringId name) { return unicode_case::lowered(pool.resolve(name)); }

template <class T>
KeyList<std::string> keys_by_name(const std::vector<T>& objects, const StringPool& pool) {
  KeyList<std::string> keys;
  keys.reserve(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i)
    keys.push_back({key_of(pool, objects[i].name), static_cast<std::uint32_t>(i)});
  return last_per_key(std::move(keys));
}

// Code texts compared as if every CR LF and every lone CR were LF, without copying either text.
bool same_code(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto next = [](std::string_view s, std::size_t& pos) {
    char c = s[pos++];
    if (c == '\r') {
      if (pos < s.size() && s[pos] == '\n') ++pos;
      c = '\n';
    }
    return c;
  };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size())
    if (next(a, i) != next(b, j)) return false;
  return i == a.size() && j == b.size();
}

struct ChartKeys {
  KeyList<std::pair<std::uint32_t, std::string>> by_id;
  KeyList<std::pair<std::string, std::string>> by_sheet_name;
};

ChartKeys chart_keys(const std::vector<ChartObject>& charts, const StringPool& pool) {
  std::vector<std::string> sheet_keys;
  sheet_keys.reserve(charts.size());
  for (const ChartObject& c : charts) sheet_keys.push_back(key_of(pool, c.sheet));

  // A sheet id seen with two different sheet names (two sheets sharing an id) cannot pair charts.
  std::unordered_map<std::uint32_t, std::size_t> first_with_id;
  std::unordered_set<std::uint32_t> ambiguous;
  for (std::size_t i = 0; i < charts.size(); ++i) {
    if (!charts[i].sheet_id) continue;
    const auto [it, fresh] = first_with_id.try_emplace(*charts[i].sheet_id, i);
    if (!fresh && sheet_keys[it->second] != sheet_keys[i]) ambiguous.insert(*charts[i].sheet_id);
  }

  ChartKeys keys;
  for (std::size_t i = 0; i < charts.size(); ++i) {
    const auto index = static_cast<std::uint32_t>(i);
    std::string name = key_of(pool, charts[i].name);
    if (charts[i].sheet_id && !ambiguous.contains(*charts[i].sheet_id))
      keys.by_id.push_back({{*charts[i].sheet_id, name}, index});
    keys.by_sheet_name.push_back({{std::move(sheet_keys[i]), std::move(name)}, index});
  }
  keys.by_id = last_per_key(std::move(keys.by_id));
  keys.by_sheet_name = last_per_key(std::move(keys.by_sheet_name));
  return keys;
}

// The carrier of references that stand outside every sheet: through the renames and the sheets'
// pairings alone.
formula_carry::Carrier outside_sheets(Carrying carrying) {
  return formula_carry::Carrier({{}, {}, carrying.renames, carrying.pairings}, formula_carry::Axis::in_place(0, 0),
                                formula_carry::Axis::in_place(0, 0));
}

// Whether a reference reads a sheet whose pairing was not found: it is not judged.
bool unjudged(Carrying carrying, std::string_view text) {
  return carrying.pairings != nullptr && carrying.pairings->reads_unjudged(text);
}

bool carries_anything(Carrying carrying) {
  return (carrying.renames != nullptr && !carrying.renames->empty()) ||
         (carrying.pairings != nullptr && (!carrying.pairings->empty() || carrying.pairings->any_unjudged()));
}

}  // namespace

std::vector<DiffOp> diff_named_ranges(const Workbook& old_workbook, const Workbook& new_workbook,
                                      const StringPool& pool, Carrying carrying) {
  const formula_carry::SheetRenames* renames = carrying.renames;
  const auto& olds = old_workbook.named_ranges;
  const auto& news = new_workbook.named_ranges;
  KeyList<std::string> old_keys = keys_by_name(olds, pool);
  if (renames != nullptr && !renames->empty()) {
    // A name scoped to a renamed sheet is keyed as the same name scoped to the sheet's new name.
    for (auto& entry : old_keys) {
      const NamedRange& range = olds[entry.index];
      if (!range.scope) continue;
      const std::string* to = renames->renamed(key_of(pool, *range.scope));
      if (to == nullptr) continue;
      const std::string_view full = pool.resolve(range.name);
      const std::size_t prefix = grid_parser::quote_sheet_name(pool.resolve(*range.scope)).size() + 1;
      if (prefix > full.size()) continue;
      entry.key = unicode_case::lowered(grid_parser::quote_sheet_name(*to) + "!" + std::string(full.substr(prefix)));
    }
    old_keys = last_per_key(std::move(old_keys));
  }
  const formula_carry::Carrier carry = outside_sheets(carrying);
  const bool carried = carries_anything(carrying);
  formula_carry::Scratch scratch;
  std::vector<DiffOp> ops;
  walk_union(old_keys, keys_by_name(news, pool), [&](Side o, Side n) {
    if (n == kAbsent) {
      ops.emplace_back(DiffOp::NamedRangeRemoved{olds[o].name});
    } else if (o == kAbsent) {
      ops.emplace_back(DiffOp::NamedRangeAdded{news[n].name});
    } else if (carried ? !carry.same(pool.resolve(olds[o].refers_to), pool.resolve(news[n].refers_to), scratch) &&
                             !unjudged(carrying, pool.resolve(olds[o].refers_to))
                       : olds[o].refers_to != news[n].refers_to) {
      DiffOp::NamedRangeChanged op{news[n].name, olds[o].refers_to, news[n].refers_to, {}};
      // Kept as it was where the edit rewrites it: what the edit would have made it.
      if (carried && olds[o].refers_to == news[n].refers_to)
        op.carried = carry.carried_text(pool.resolve(olds[o].refers_to));
      ops.emplace_back(std::move(op));
    }
  });
  return ops;
}

std::vector<DiffOp> diff_charts(const Workbook& old_workbook, const Workbook& new_workbook, const StringPool& pool,
                                Carrying carrying) {
  const auto& olds = old_workbook.charts;
  const auto& news = new_workbook.charts;
  const ChartKeys old_keys = chart_keys(olds, pool);
  const ChartKeys new_keys = chart_keys(news, pool);
  std::vector<bool> old_handled(olds.size());
  std::vector<bool> new_handled(news.size());
  std::vector<DiffOp> ops;
  formula_carry::Carrier carry = outside_sheets(carrying);
  carry.compare_cells_alone();
  formula_carry::Scratch scratch;
  // The same chart with its references carried: equal but for them and the values they cached.
  // A reference into a sheet whose pairing was not found is not judged: it is taken as carried.
  const auto carried_same = [&](const ChartObject& a, const ChartObject& b) {
    if (a.layout_hash != b.layout_hash || a.formulas.size() != b.formulas.size()) return false;
    for (std::size_t k = 0; k < a.formulas.size(); ++k)
      if (!carry.same(a.formulas[k], b.formulas[k], scratch) && !unjudged(carrying, a.formulas[k])) return false;
    return true;
  };

  // Where a sheet was renamed or its lines moved, a chart whose bytes stayed may read other cells
  // now: every chart is compared carried then.
  const bool carried = carries_anything(carrying);
  const auto compare = [&](Side o, Side n) {
    if (o != kAbsent && n != kAbsent) {
      if ((carried || olds[o].content_hash != news[n].content_hash) && !carried_same(olds[o], news[n])) {
        DiffOp::ChartChanged op{news[n].sheet, news[n].name, {}, {}};
        // A series kept as it was where the edit rewrites it: what the edit would have made it.
        const ChartObject& a = olds[o];
        const ChartObject& b = news[n];
        for (std::size_t k = 0; carried && k < a.formulas.size() && k < b.formulas.size(); ++k)
          if (a.formulas[k] == b.formulas[k] && !carry.same(a.formulas[k], b.formulas[k], scratch) &&
              !unjudged(carrying, a.formulas[k])) {
            op.kept = a.formulas[k];
            op.carried = carry.carried_text(a.formulas[k]);
            break;
          }
        ops.emplace_back(std::move(op));
      }
    } else if (o != kAbsent) {
      ops.emplace_back(DiffOp::ChartRemoved{olds[o].sheet, olds[o].name});
    } else if (n != kAbsent) {
      ops.emplace_back(DiffOp::ChartAdded{news[n].sheet, news[n].name});
    }
  };
  walk_union(old_keys.by_id, new_keys.by_id, [&](Side o, Side n) {
    if (o != kAbsent) old_handled[o] = true;
    if (n != kAbsent) new_handled[n] = true;
    compare(o, n);
  });
  walk_union(old_keys.by_sheet_name, new_keys.by_sheet_name, [&](Side o, Side n) {
    if (o != kAbsent && old_handled[o]) o = kAbsent;
    if (n != kAbsent && new_handled[n]) n = kAbsent;
    compare(o, n);
  });
  return ops;
}

std::vector<DiffOp> diff_vba_modules(const std::optional<std::vector<VbaModule>>& old_modules,
                                     const std::optional<std::vector<VbaModule>>& new_modules, const StringPool& pool) {
  static const std::vector<VbaModule> kNone;
  const auto& olds = old_modules ? *old_modules : kNone;
  const auto& news = new_modules ? *new_modules : kNone;
  std::vector<DiffOp> ops;
  walk_union(keys_by_name(olds, pool), keys_by_name(news, pool), [&](Side o, Side n) {
    if (n == kAbsent) {
      ops.emplace_back(DiffOp::VbaModuleRemoved{olds[o].name});
    } else if (o == kAbsent) {
      ops.emplace_back(DiffOp::VbaModuleAdded{news[n].name});
    } else if (!same_code(olds[o].code, news[n].code)) {
      ops.emplace_back(DiffOp::VbaModuleChanged{news[n].name});
    }
  });
  return ops;
}

}  // namespace quorvane::object_diff
