// The workbook diff: pairs the sheets of two workbooks, reports sheets added, removed and renamed,
// and runs the sheet diff on every pair under one HardeningController, streaming everything into
// a DiffSink. Sheets pair by identity (the name lower-cased by the full Unicode mapping, and the
// sheet kind) whatever their sheet ids. Among the sheets left, contents that agree tell a rename
// (engine::sheet_likeness), whatever the ids: programs that number ids by position hand a deleted
// sheet's id to another sheet. Sheets nearest in workbook order are compared first, as many pairs
// as a fixed amount of work allows (every pair, short of thousands of sheets). A sheet id shared
// by two sheets still left then pairs them, unless the pairs made show ids handed from one sheet
// to another: then it pairs only sheets that hold no cells, which have no content to tell by.
// What is still left is added or removed. Pairs are handled in the order of their lower-cased
// names (byte order), then kind, then pairs that tell a rename before the others, then sheet id
// and workbook position, so the output never depends on hash seeds or thread counts.
//
// Sheet-level operations go straight to the sink (they are counted but bypass the operation
// limit); grid operations go through engine::hardening::emit_op. A time-out, or an abort inside
// a sheet, ends the loop: later pairs get no operation at all.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/config.hpp"
#include "core/src/diff.hpp"
#include "core/src/engine/hardening.hpp"
#include "core/src/formula_carry.hpp"
#include "core/src/sink.hpp"
#include "core/src/string_pool.hpp"
#include "core/src/workbook.hpp"

namespace quorvane::engine::workbook_diff {

// What paired a SheetPair's sheets, in the order pairs of one name are handled.
enum class PairedBy : std::uint8_t {
  Content,  // contents that agree, among sheets whose names found no partner
  Id,       // a shared sheet id, between sheets that names and contents left unpaired
  Name,     // the same identity
  Nothing,  // one sheet alone: added or removed
};

// One entry of the pairing: key is the lower-cased name of the new sheet when there is one,
// otherwise of the old; at least one sheet is present.
struct SheetPair {
  std::string key;
  std::optional<std::uint32_t> sheet_id;  // the id both sheets of a pair by content or id carry
  const Sheet* old_sheet = nullptr;
  const Sheet* new_sheet = nullptr;
  PairedBy paired_by = PairedBy::Nothing;
  SheetKind kind = SheetKind::Worksheet;
};

// The sheet pairs in the order they are diffed; the warnings about duplicate identities and
// duplicate sheet ids are appended to `warnings` (those of the ids in ascending id order).
std::vector<SheetPair> pair_sheets(const Workbook& old_workbook, const Workbook& new_workbook, const StringPool& pool,
                                   std::vector<std::string>& warnings);

// The sheets a pairing renamed (a change of letter case too), for carrying references that name
// them.
formula_carry::SheetRenames sheet_renames(std::span<const SheetPair> pairs, const StringPool& pool);

// Calls DiffSink::begin once with the pool's whole string table, then emits; never calls finish
// (callers add their own operations and finish the sink). Fails with the first sink error, or
// with a sheet diff's error (LimitsExceeded under LimitBehavior::ReturnError). A sheet whose
// formulas read a sheet diffed after it has that sheet's structure found first, so that every
// formula is judged carried through the pairing of the sheet it reads. `pairings`, when given,
// receives the pairings of every sheet pair compared, for the defined names and charts.
std::expected<DiffSummary, DiffError> diff_workbooks_to_sink(const Workbook& old_workbook, const Workbook& new_workbook,
                                                             const StringPool& pool, const DiffConfig& config,
                                                             DiffSink& sink, ProgressCallback* progress = nullptr,
                                                             formula_carry::SheetPairings* pairings = nullptr);

// The sheet a keyed comparison paired (database mode): its old name, and its rows and columns
// paired (old, new).
struct KeyedSheet {
  std::string_view old_name;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rows, cols;
};

// The pairings of the sheet pairs that the old workbook's defined names and charts read, their
// moves read as the diff of the whole workbooks reads them (planned, nothing emitted; by the
// formulas of the sheets that read them too): what database mode, which compares one sheet alone,
// judges names and charts by. The `keyed` sheet, when given, pairs as its keys paired it, not
// compared again.
formula_carry::SheetPairings pairings_read_by_objects(const Workbook& old_workbook, const Workbook& new_workbook,
                                                      const StringPool& pool, const DiffConfig& config,
                                                      HardeningController& controller,
                                                      const KeyedSheet* keyed = nullptr);

// The same into a report: the pool's strings as they are after the diff, the operations in
// emission order, the warnings and completeness.
std::expected<DiffReport, DiffError> try_diff_workbooks(const Workbook& old_workbook, const Workbook& new_workbook,
                                                        const StringPool& pool, const DiffConfig& config,
                                                        formula_carry::SheetPairings* pairings = nullptr);
std::expected<DiffReport, DiffError> try_diff_workbooks_with_progress(const Workbook& old_workbook,
                                                                      const Workbook& new_workbook,
                                                                      const StringPool& pool, const DiffConfig& config,
                                                                      ProgressCallback& progress,
                                                                      formula_carry::SheetPairings* pairings = nullptr);

// Never fail: an error becomes a report without operations whose only warning is the error's
// display text.
DiffReport diff_workbooks(const Workbook& old_workbook, const Workbook& new_workbook, const StringPool& pool,
                          const DiffConfig& config, formula_carry::SheetPairings* pairings = nullptr);
DiffReport diff_workbooks_with_progress(const Workbook& old_workbook, const Workbook& new_workbook,
                                        const StringPool& pool, const DiffConfig& config, ProgressCallback& progress,
                                        formula_carry::SheetPairings* pairings = nullptr);

}  // namespace quorvane::engine::workbook_diff
