// Builds a report from the input (a string table of arbitrary bytes, operations of every kind with
// ids inside and outside the table, any indices, counts, numbers and query details) and writes it
// as the text report at each verbosity and as the unified diff. Every line written must be
// well-formed UTF-8 without a control character, and every unified-diff line after the header
// must start a hunk or carry its +/-/~ mark: no text from a file can forge a line. A comparison
// cut short ends its unified diff with the INCOMPLETE hunk, one "\\ " remark per warning below
// it; a complete one has no such hunk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/output/git_diff.hpp"
#include "cli/src/output/text.hpp"

using namespace quorvane;
using D = DiffOp;

namespace {

// Collects every byte the writers emit so the lines can be checked once writing ends; writing to
// it never fails.
class StringOutput final : public output::RawOutput {
 public:
  std::expected<void, output::OutputError> write(std::string_view bytes) override {
    data.append(bytes);
    return {};
  }
  std::string data;
};

// Turns provider bytes into report operations. Every accessor draws from the one shared provider,
// so the order of the calls decides which bytes feed which field. strings_ is the size of the
// report's string table.
class Builder {
 public:
  Builder(FuzzedDataProvider& p, std::size_t strings) : p_(p), strings_(strings) {}

  StringId id() {
    // One draw in eight takes any 32-bit id, most likely far outside the table. The others fall in
    // 0..strings_ inclusive, so strings_ itself is one past the last entry: with 4 strings the
    // range is 0-4 and 4 resolves to nothing.
    if (p_.ConsumeIntegralInRange<int>(0, 7) == 0) return p_.ConsumeIntegral<StringId>();
    return p_.ConsumeIntegralInRange<StringId>(0, static_cast<StringId>(strings_));
  }
  std::optional<StringId> opt_id() { return p_.ConsumeBool() ? std::optional<StringId>(id()) : std::nullopt; }
  std::uint32_t index() {
    // Indices cluster at the edges: 0, one of the four largest 32-bit values
    // (0xFFFFFFFC-0xFFFFFFFF), a small value up to 100, or any value.
    switch (p_.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: return 0;
      case 1: return 0xFFFFFFFFu - p_.ConsumeIntegralInRange<std::uint32_t>(0, 3);
      case 2: return p_.ConsumeIntegralInRange<std::uint32_t>(0, 100);
      default: return p_.ConsumeIntegral<std::uint32_t>();
    }
  }
  std::optional<std::uint64_t> hash() {
    return p_.ConsumeBool() ? std::optional<std::uint64_t>(p_.ConsumeIntegral<std::uint64_t>()) : std::nullopt;
  }
  double number() {
    // Half the time a raw 64-bit pattern is reinterpreted as a double. This lets NaN payloads,
    // infinities and subnormals reach the number formatting.
    if (p_.ConsumeBool()) {
      const std::uint64_t bits = p_.ConsumeIntegral<std::uint64_t>();
      double x;
      std::memcpy(&x, &bits, sizeof x);
      return x;
    }
    return p_.ConsumeFloatingPoint<double>();
  }
  // Case 0 is no value at all, which is kept apart from a blank value.
  std::optional<CellValue> value() {
    switch (p_.ConsumeIntegralInRange<int>(0, 5)) {
      case 0: return std::nullopt;
      case 1: return CellValue::blank();
      case 2: return CellValue::number(number());
      case 3: return CellValue::text(id());
      case 4: return CellValue::boolean(p_.ConsumeBool());
      default: return CellValue::error(id());
    }
  }
  // Draws between zero and four row indices.
  std::vector<std::uint32_t> rows() {
    std::vector<std::uint32_t> r(p_.ConsumeIntegralInRange<std::size_t>(0, 4));
    for (auto& x : r) x = index();
    return r;
  }
  // The kind is cast from 0-6; the last three fields stay empty.
  StepSnapshot step() {
    return StepSnapshot{id(), index(), static_cast<StepKind>(p_.ConsumeIntegralInRange<int>(0, 6)), {}, {}, {}};
  }
  std::optional<QuerySemanticDetail> detail() {
    if (!p_.ConsumeBool()) return std::nullopt;
    QuerySemanticDetail d;
    const std::size_t steps = p_.ConsumeIntegralInRange<std::size_t>(0, 60);
    // Up to 60 step diffs are drawn, but the loop stops as soon as the input runs out.
    for (std::size_t i = 0; i < steps && p_.remaining_bytes() > 0; ++i) {
      switch (p_.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: d.step_diffs.push_back({StepDiff::StepAdded{step()}}); break;
        case 1: d.step_diffs.push_back({StepDiff::StepRemoved{step()}}); break;
        case 2: d.step_diffs.push_back({StepDiff::StepReordered{id(), index(), index()}}); break;
        default: {
          StepDiff::StepModified m{step(), step(), {}};
          // Zero changes can be drawn, so the writers also see a modified step with no listed
          // change.
          const std::size_t changes = p_.ConsumeIntegralInRange<std::size_t>(0, 3);
          for (std::size_t c = 0; c < changes; ++c) {
            switch (p_.ConsumeIntegralInRange<int>(0, 2)) {
              case 0: m.changes.push_back({StepChange::Renamed{id(), id()}}); break;
              case 1: m.changes.push_back({StepChange::SourceRefsChanged{{id()}, {}}}); break;
              default: m.changes.push_back({StepChange::ParamsChanged{}}); break;
            }
          }
          d.step_diffs.push_back({std::move(m)});
        }
      }
    }
    if (p_.ConsumeBool()) {
      // All six counts come from index(), so they can sit at the 32-bit edges. Nothing ties them
      // to one another or to the move hints.
      AstDiffSummary a{p_.ConsumeBool() ? AstDiffMode::LargeHeuristic : AstDiffMode::SmallExact,
                       index(),
                       index(),
                       index(),
                       index(),
                       index(),
                       index(),
                       {}};
      const std::size_t hints = p_.ConsumeIntegralInRange<std::size_t>(0, 10);
      for (std::size_t i = 0; i < hints; ++i)
        a.move_hints.push_back({p_.ConsumeIntegral<std::uint64_t>(), index(), index(), index()});
      d.ast_summary = std::move(a);
    }
    return d;
  }
  template <class E>
  E pick(int count) {
    return static_cast<E>(p_.ConsumeIntegralInRange<int>(0, count - 1));
  }

  DiffOp op() {
    // The case number is the operation kind. Every number from 40 up to kKindCount - 1 falls to
    // the last branch.
    switch (p_.ConsumeIntegralInRange<std::size_t>(0, DiffOp::kKindCount - 1)) {
      case 0: return D::SheetAdded{id()};
      case 1: return D::SheetRemoved{id()};
      case 2: return D::SheetRenamed{id(), id(), id()};
      case 3: return D::RowAdded{id(), index(), std::nullopt};
      case 4: return D::RowRemoved{id(), index(), std::nullopt};
      case 5: {
        std::vector<std::optional<CellValue>> key(p_.ConsumeIntegralInRange<std::size_t>(0, 3));
        for (auto& k : key) k = value();
        return D::DuplicateKeyCluster{id(), std::move(key), rows(), rows()};
      }
      case 6: return D::RowReplaced{id(), index()};
      case 7: return D::ColumnAdded{id(), index(), std::nullopt};
      case 8: return D::ColumnRemoved{id(), index(), std::nullopt};
      case 9: return D::BlockMovedRows{id(), index(), index(), index(), hash()};
      case 10: return D::BlockMovedColumns{id(), index(), index(), index(), hash()};
      case 11: return D::BlockMovedRect{id(), index(), index(), index(), index(), index(), index(), hash()};
      case 12: return D::RectReplaced{id(), index(), index(), index(), index()};
      case 13: {
        const CellAddress addr{index(), index()};
        const CellSnapshot from{addr, value(), opt_id()};
        const CellSnapshot to{addr, value(), opt_id()};
        // The text a kept formula would have been rewritten to, any bytes.
        std::string carried = p_.ConsumeBool() ? p_.ConsumeRandomLengthString(32) : std::string();
        // The formula-diff result is one of 8 values, paired with the carried text drawn just
        // above.
        return D::CellEdited{id(), addr, from, to, pick<FormulaDiffResult>(8), std::move(carried)};
      }
      case 14: return D::VbaModuleAdded{id()};
      case 15: return D::VbaModuleRemoved{id()};
      case 16: return D::VbaModuleChanged{id()};
      case 17: return D::NamedRangeAdded{id()};
      case 18: return D::NamedRangeRemoved{id()};
      case 19: return D::NamedRangeChanged{id(), id(), id()};
      case 20: return D::ChartAdded{id(), id()};
      case 21: return D::ChartRemoved{id(), id()};
      case 22: return D::ChartChanged{id(), id()};
      case 23: return D::QueryAdded{id()};
      case 24: return D::QueryRemoved{id()};
      case 25: return D::QueryRenamed{id(), id()};
      // The two counts after the change kind are fixed at 0 here, as in the other definition
      // changes below.
      case 26: return D::QueryDefinitionChanged{id(), pick<QueryChangeKind>(3), 0, 0, detail()};
      case 27: return D::QueryMetadataChanged{id(), pick<QueryMetadataField>(4), opt_id(), opt_id()};
      case 28: return D::TableAdded{id()};
      case 29: return D::TableRemoved{id()};
      case 30: return D::ModelColumnAdded{id(), id(), opt_id()};
      case 31: return D::ModelColumnRemoved{id(), id()};
      case 32: return D::ModelColumnTypeChanged{id(), id(), opt_id(), opt_id()};
      case 33: return D::ModelColumnPropertyChanged{id(), id(), pick<ModelColumnProperty>(4), opt_id(), opt_id()};
      case 34: return D::CalculatedColumnDefinitionChanged{id(), id(), pick<ModelChangeKind>(3), 0, 0};
      case 35: return D::RelationshipAdded{id(), id(), id(), id()};
      case 36: return D::RelationshipRemoved{id(), id(), id(), id()};
      case 37:
        return D::RelationshipPropertyChanged{id(),     id(),    id(), id(), pick<RelationshipProperty>(3),
                                              opt_id(), opt_id()};
      case 38: return D::MeasureAdded{id()};
      case 39: return D::MeasureRemoved{id()};
      default: return D::MeasureDefinitionChanged{id(), pick<ModelChangeKind>(3), 0, 0};
    }
  }

 private:
  FuzzedDataProvider& p_;
  std::size_t strings_;
};

// Well-formed UTF-8 with no code point in U+0000-U+001F or U+007F-U+009F. Written apart from
// the writers' own decoder so that a fault there is not repeated here.
bool clean_line(std::string_view line) {
  // Decodes one sequence per pass: the lead byte gives the length n and the first payload bits,
  // then each continuation byte adds six bits.
  std::size_t i = 0;
  while (i < line.size()) {
    const unsigned b0 = static_cast<unsigned char>(line[i]);
    std::uint32_t cp;
    std::size_t n;
    if (b0 < 0x80) {
      cp = b0;
      n = 1;
    } else if (b0 >= 0xC0 && b0 < 0xE0) {
      cp = b0 & 0x1F;
      n = 2;
    } else if (b0 >= 0xE0 && b0 < 0xF0) {
      cp = b0 & 0x0F;
      n = 3;
    } else if (b0 >= 0xF0 && b0 < 0xF8) {
      cp = b0 & 0x07;
      n = 4;
    } else {
      return false;
    }
    // A lead byte too close to the end to hold its continuation bytes fails.
    if (i + n > line.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const unsigned b = static_cast<unsigned char>(line[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // kMin rejects overlong forms. For example, C0 80 decodes to 0 with n = 2, which is below
    // 0x80. The same line rejects surrogates and anything past U+10FFFF.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // This rejects the C0 controls, which include tab and carriage return, along with DEL and the
    // C1 controls.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    i += n;
  }
  return true;
}

std::vector<std::string_view> checked_lines(std::string_view out) {
  // Output must be non-empty and end in a line feed. Because of that, the find below never returns
  // npos inside the loop.
  if (out.empty() || out.back() != '\n') std::abort();
  std::vector<std::string_view> lines;
  for (std::size_t from = 0; from < out.size();) {
    const std::size_t nl = out.find('\n', from);
    // Lines are kept without their terminator: "a\nb\n" gives "a" and "b".
    lines.push_back(out.substr(from, nl - from));
    if (!clean_line(lines.back())) std::abort();
    from = nl + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider p(data, size);
  DiffReport report;
  // The table holds 1-12 entries. Only entries from index 1 on are filled from the input; entry 0
  // stays as resize leaves it.
  report.strings.resize(p.ConsumeIntegralInRange<std::size_t>(1, 12));
  for (std::size_t i = 1; i < report.strings.size(); ++i) report.strings[i] = p.ConsumeRandomLengthString(40);
  const std::string old_path = p.ConsumeRandomLengthString(20);
  const std::string new_path = p.ConsumeRandomLengthString(20);
  // Given the table size, the builder draws in-table ids below it and the size itself as the first
  // id past the end.
  Builder build(p, report.strings.size());
  const std::size_t ops = p.ConsumeIntegralInRange<std::size_t>(0, 40);
  // Up to 40 operations are drawn, stopping early when the input runs out.
  for (std::size_t i = 0; i < ops && p.remaining_bytes() > 0; ++i) report.ops.push_back(build.op());
  // Warnings may quote a sheet's name, so their texts come from the input too.
  const std::size_t warnings = p.ConsumeIntegralInRange<std::size_t>(0, 2);
  for (std::size_t i = 0; i < warnings; ++i) report.add_warning(p.ConsumeRandomLengthString(40));
  // The report is marked incomplete at random only when no warning was added. Otherwise the flag
  // stays as add_warning leaves it.
  if (warnings == 0 && p.ConsumeBool()) report.complete = false;

  // Every verbosity from 0 to 2 must write successfully and produce only clean lines.
  for (std::uint8_t verbosity = 0; verbosity <= 2; ++verbosity) {
    StringOutput out;
    output::BufferedWriter writer(out);
    if (!cli::output::write_text_report(writer, report, old_path, new_path, verbosity)) std::abort();
    checked_lines(out.data);
  }

  StringOutput out;
  output::BufferedWriter writer(out);
  if (!cli::output::write_git_diff(writer, report, old_path, new_path)) std::abort();
  const auto lines = checked_lines(out.data);
  // The unified diff needs the three header lines plus at least one more line.
  if (lines.size() < 4 || !lines[0].starts_with("diff --git a/") || !lines[1].starts_with("--- a/") ||
      !lines[2].starts_with("+++ b/"))
    std::abort();
  // This is the hunk line that marks a comparison cut short.
  const std::string incomplete = "@@ " + std::string(cli::output::kIncompleteStatus) + " @@";
  std::size_t i = 3;
  // Every line before the INCOMPLETE hunk, or up to the end when there is none, must open a hunk
  // or carry a change mark. An incomplete report may not claim "No differences".
  for (; i < lines.size() && lines[i] != incomplete; ++i) {
    const std::string_view l = lines[i];
    if (!(l.starts_with("@@ ") || l.starts_with("+ ") || l.starts_with("- ") || l.starts_with("~ "))) std::abort();
    if (l == "@@ No differences @@" && !report.complete) std::abort();
  }
  // The INCOMPLETE hunk appears exactly when the report is incomplete.
  if ((i < lines.size()) == report.complete) std::abort();
  if (!report.complete) {
    if (lines.size() - i - 1 != report.warnings.size()) std::abort();
    for (++i; i < lines.size(); ++i)
      if (!lines[i].starts_with("\\ ")) std::abort();
  }
  return 0;
}
