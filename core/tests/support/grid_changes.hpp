// Random sheet pairs for testing the grid diff as a whole: a base sheet of small values (distinct,
// few repeated, or mixed kinds with empty cells) and the same sheet changed by a few steps a user
// makes: rows and columns inserted, deleted or moved, cells edited, cleared, filled, moved
// sideways within their row, swapped, or a rectangle of cells moved. Every choice comes from a
// Choices source, so that a seed (tests) or a few input bytes (fuzzing) drive the whole pair.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>
#include <random>
#include <span>
#include <string>

#include "core/src/string_pool.hpp"
#include "core/src/workbook.hpp"

namespace quorvane::testing {

class Choices {
 public:
  virtual ~Choices() = default;
  // A number in [0, n); n >= 1.
  virtual std::uint32_t pick(std::uint32_t n) = 0;
};

class SeededChoices final : public Choices {
 public:
  explicit SeededChoices(std::uint64_t seed) : rng_(seed) {}
  std::uint32_t pick(std::uint32_t n) override { return static_cast<std::uint32_t>(rng_() % n); }

 private:
  std::mt19937_64 rng_;
};

// Reads one byte per choice (two when n exceeds 256); zeros once the bytes run out.
class ByteChoices final : public Choices {
 public:
  explicit ByteChoices(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint32_t pick(std::uint32_t n) override {
    std::uint32_t v = next();
    if (n > 256) v = v << 8 | next();
    return v % n;
  }

 private:
  std::uint32_t next() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// The grid of a rows x ncols table of optional cells, stored densely when asked.
Grid grid_from_slots(const std::vector<std::vector<std::optional<Cell>>>& cells, std::uint32_t ncols, bool dense);

struct ChangedPair {
  Grid old_grid;
  Grid new_grid;
  std::string steps;  // what was done, for a failing case's message
};

// A 3-40 x 2-10 sheet and the same sheet after 1-4 random steps; texts and formulas go to `pool`.
ChangedPair random_changed_pair(Choices& choices, StringPool& pool);

// A 200-1500 x 2-8 sheet after 2-11 steps whose row blocks reach tens of rows: long enough for
// the aligner to work without the move search.
ChangedPair random_long_changed_pair(Choices& choices, StringPool& pool);

// A 200-2000 x 2-10 sheet after 1-16 steps whose row blocks reach hundreds of rows. `shape` picks
// the size, the kind of values, the layout and the steps; `fill` picks every value, so that a few
// bytes of a fuzzer's input steer a sheet of thousands of cells. The base sheet may also be one
// block of rows repeated down the sheet: its rows then occur several times in the sheet but once
// in a stretch of it.
ChangedPair long_changed_pair(Choices& shape, Choices& fill, StringPool& pool);

// 60 rows of values 0 to 5 whose 10-row blocks are shuffled in the new sheet.
ChangedPair shuffled_blocks_pair(Choices& choices, StringPool& pool);

}  // namespace quorvane::testing
