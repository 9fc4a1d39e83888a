// The formulas that tell where lines among equal lines stand: new formula cells weighed by how
// they compare with the old cells a pairing puts under them (the same, carried, or told as an
// operation). Each weighed cell is carried once as the pairing stands, and its partner's
// references scanned for the old lines they read; a placement that re-pairs a few lines then
// carries again only the cells on those lines and those reading them, as no other cell can read
// otherwise. Every byte of formula text carried or scanned is charged to one budget, which also
// answers for the deadline; the cells are carried in batches on the data-parallel pool, each
// batch charged before it is carried. Results never depend on the number of threads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/engine/structure.hpp"
#include "core/src/formula_carry.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/support/work_budget.hpp"

namespace quorvane::engine::formula_weighing {

// How a new cell compares with the old cell a pairing puts there: the same cell, the old one
// carried to it, a formula of the same value that reads otherwise than carried, or else.
enum class Verdict : std::uint8_t { Same, Carried, Misread, Other };

// The lines of one axis that a placement may give other partners, new and old, each ascending.
struct Repaired {
  bool rows = true;
  std::vector<std::uint32_t> news, olds;
};

class Weighing {
 public:
  // Formula cells weighed at most: a sheet with more is not weighed.
  static constexpr std::size_t kMaxFormulas = std::size_t{1} << 16;
  // What looking up whether a placement re-pairs a cell's lines costs, in bytes of formula text
  // carried for as long.
  static constexpr std::uint64_t kLookUpBytes = 4;

  // Weighs the cells of `structure`'s sheets under its pairing as it is when asked; borrows all.
  Weighing(const SheetStructure& structure, const GridView& old_view, const GridView& new_view,
           const formula_carry::Texts& texts, WorkBudget& budget);

  // Weighs the new formula cells on rows or columns marked in `row_reach` / `col_reach` and those
  // that differ from their partners now. False when none reads otherwise than carried, when
  // there are more than kMaxFormulas, or when the budget runs out. Asked before any placement.
  bool collect(std::span<const std::uint8_t> row_reach, std::span<const std::uint8_t> col_reach);

  // The new rows whose formula cells, among those of the rows marked in `among`, read otherwise
  // than carried, ascending; none when there are more than `most`, or when the budget runs out.
  // Asked before any placement.
  std::optional<std::vector<std::uint32_t>> misread_rows(std::span<const std::uint8_t> among, std::size_t most);

  // The lines that placements within [lo, hi) of one side of an axis may re-pair: those lines and
  // their partners now (a placement deals the same partners among the same lines).
  Repaired repaired(bool rows, bool new_side, std::uint32_t lo, std::uint32_t hi) const;
  // The weighed cells a placement of `re` may tell otherwise (indices into the weighed list); none
  // when the budget runs out (each weighed cell looked at is charged kLookUpBytes).
  std::optional<std::vector<std::size_t>> touched(const Repaired& re);
  // How many more (fewer when negative) of the cells `hit` are told as operations under a pairing
  // than as they stand, each one's telling written into `told`; none when the budget runs out.
  std::optional<std::int64_t> retold(std::span<const std::size_t> hit, std::span<const std::uint32_t> row_old_to_new,
                                     std::span<const std::uint32_t> row_new_to_old,
                                     std::span<const std::uint32_t> col_old_to_new,
                                     std::span<const std::uint32_t> col_new_to_old, std::vector<std::uint8_t>& told);
  // After the pairing took a placement of `re` under which retold gave `told` for `hit`: their
  // tellings kept, and the lines read again for those that took other partners. False when the
  // budget runs out.
  bool settle(const Repaired& re, std::span<const std::size_t> hit, std::span<const std::uint8_t> told);

  // Whether the budget refused a charge (or the deadline passed): nothing more is weighed.
  bool out() const { return out_; }

  // Old lines [lo, hi] of one axis.
  struct Stretch {
    std::uint32_t lo, hi;
  };
  // The old lines of one axis that a formula reads: stretches [first, first + count) of a list,
  // ascending and apart, and whether one lies past the old side's last line, where it lands by
  // the whole pairing.
  struct Reads {
    std::uint32_t first = 0, count = 0;
    bool beyond = false;
  };

 private:
  // One new cell weighed: its place, the cell, whether it is told as an operation under the
  // pairing as it stands, and the old lines its partner's formula reads.
  struct Weighed {
    std::uint32_t row = 0, col = 0;
    const Cell* cell = nullptr;
    bool told = false;
    Reads rows, cols;
  };
  // One new cell judged under a pairing.
  struct Judged {
    std::uint32_t row = 0, col = 0;
    const Cell* cell = nullptr;
    Verdict verdict = Verdict::Same;
  };

  bool afford(std::uint64_t bytes);
  bool judge_now(std::uint32_t r, std::span<const std::uint8_t> wanted);
  std::uint64_t formula_bytes(const Cell* cell) const;
  const Cell* partner(std::span<const std::uint32_t> row_to_old, std::span<const std::uint32_t> col_to_old,
                      std::uint32_t r, std::uint32_t c) const;
  bool judge(const formula_carry::Carrier& carry, std::span<const std::uint32_t> row_to_old,
             std::span<const std::uint32_t> col_to_old, std::span<Judged> cells);
  bool read_lines(std::span<Weighed> cells);
  void read_lines(Weighed& w, std::vector<Stretch>& into, std::vector<Stretch> (&lists)[2]) const;
  formula_carry::Carrier carrier(std::span<const std::uint32_t> rows, std::span<const std::uint32_t> cols) const;

  const SheetStructure& s_;
  const GridView& old_;
  const GridView& new_;
  const StringPool& pool_;
  formula_carry::SheetNames names_;
  WorkBudget& budget_;
  bool out_ = false;
  std::vector<Weighed> weighed_;
  std::vector<Stretch> stretches_;  // the lines the weighed cells' partners read (Reads)
  std::vector<Judged> judged_;      // reused
  // The verdicts of new formula cells under the pairing as it stood when first asked (before any
  // placement), judged once for every question about it: a row's from now_first_[row] on, in the
  // row's order (kUnjudged: not yet).
  static constexpr std::uint32_t kUnjudged = 0xFFFFFFFFu;
  std::optional<formula_carry::Carrier> now_carry_;
  std::vector<Verdict> now_;
  std::vector<std::uint32_t> now_first_;
};

}  // namespace quorvane::engine::formula_weighing
