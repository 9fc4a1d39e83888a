// Builds two section documents from the input (split at its first NUL byte, or in the middle)
// and runs the query diff both ways, with the semantic comparison on and off. No input may crash
// or hang it; every text an operation names must be in the pool; a package compared with itself
// gives no operations; the operations serialise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/src/m_diff.hpp"
#include "core/src/output/byte_buffer.hpp"
#include "core/src/output/json_pretty.hpp"
#include "core/src/support/overload.hpp"

using namespace quorvane;

namespace {

// Aborting on a failed check makes the fuzzer record the input as a crash; each check below goes
// through here.
void need(bool ok) {
  if (!ok) std::abort();
}

// A snapshot passes only when its name and every source reference are ids below n, the size of the
// pool the diff interned into.
void check_snapshot(const StepSnapshot& s, std::size_t n) {
  need(s.name < n);
  for (StringId id : s.source_refs) need(id < n);
}

// Each id the operation carries must be below n. A query diff may only produce the five query
// kinds listed; any other payload aborts through the generic branch.
void check_ids(const DiffOp& op, std::size_t n) {
  std::visit(Overload{
                 [&](const DiffOp::QueryAdded& x) { need(x.name < n); },
                 [&](const DiffOp::QueryRemoved& x) { need(x.name < n); },
                 [&](const DiffOp::QueryRenamed& x) { need(x.from < n && x.to < n); },
                 [&](const DiffOp::QueryMetadataChanged& x) {
                   // An absent old or new value is checked as id 0, so it passes whenever the pool
                   // holds at least one string.
                   need(x.name < n && x.old_value.value_or(0) < n && x.new_value.value_or(0) < n);
                 },
                 [&](const DiffOp::QueryDefinitionChanged& x) {
                   need(x.name < n);
                   if (!x.semantic_detail) return;
                   const auto& d = *x.semantic_detail;
                   // A semantic detail holds exactly one of the two forms: step diffs with no AST
                   // summary, or an AST summary with no step diffs. Both, or neither, aborts.
                   need(d.step_diffs.empty() != !d.ast_summary.has_value());
                   for (const StepDiff& s : d.step_diffs) {
                     std::visit(Overload{
                                    [&](const StepDiff::StepAdded& a) { check_snapshot(a.step, n); },
                                    [&](const StepDiff::StepRemoved& r) { check_snapshot(r.step, n); },
                                    [&](const StepDiff::StepReordered& r) { need(r.name < n); },
                                    [&](const StepDiff::StepModified& m) {
                                      check_snapshot(m.before, n);
                                      check_snapshot(m.after, n);
                                      // A step reported as modified must name at least one change.
                                      need(!m.changes.empty());
                                    },
                                },
                                s.diff);
                   }
                 },
                 [](const auto&) { std::abort(); },
             },
             op.payload);
}

// Wraps the text as the main section of an otherwise default DataMashup.
DataMashup mashup(std::string_view section) {
  DataMashup dm;
  dm.package_parts.main_section = std::string(section);
  return dm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The split falls at the first NUL, which is dropped, or else in the middle. "ab\0cd" gives "ab"
  // and "cd"; five bytes with no NUL give the first 2 and the last 3.
  std::size_t cut = text.find('\0');
  const std::size_t skip = cut == std::string_view::npos ? 0 : 1;
  if (cut == std::string_view::npos) cut = size / 2;
  const std::optional<DataMashup> a = mashup(text.substr(0, cut));
  const std::optional<DataMashup> b = mashup(text.substr(cut + skip));

  DiffConfig configs[] = {DiffConfig::balanced(), DiffConfig::fastest()};
  for (const DiffConfig& config : configs) {
    for (int dir = 0; dir < 2; ++dir) {
      // A fresh pool for each run means pool.size() bounds only the ids this one diff interned.
      StringPool pool;
      // Run 0 diffs a against b, run 1 diffs b against a.
      const auto r = m_diff::diff_m_ops_for_packages(dir ? b : a, dir ? a : b, pool, config);
      // A result lists either operations or unreadable sections, never both.
      need(r.ops.empty() || r.unreadable.empty());
      output::ByteBuffer buf;
      for (const DiffOp& op : r.ops) {
        check_ids(op, pool.size());
        // Every operation must serialise. The written bytes are never read back.
        output::json_pretty::write_op(buf, op, "  ", 2);
      }
    }
    StringPool pool;
    // A package compared with itself yields no operations under either config.
    need(m_diff::diff_m_ops_for_packages(a, a, pool, config).ops.empty());
  }
  return 0;
}
