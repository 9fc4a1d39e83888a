// The interner of every text of a comparison. Texts are stored once and carried as dense 32-bit
// ids given out in order of first interning; id 0 is always the empty text. A pool only grows.
// DEFAULT_SESSION is the per-thread DiffSession that the plain entry points borrow exclusively.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvane {

using StringId = std::uint32_t;

namespace string_pool {
// The pool's 64-bit text hash: 8-byte little-endian words, then a 4-, 2- and 1-byte tail, then 0xFF.
std::uint64_t text_hash(std::string_view text);
// One step of that hash, also used to hash cell coordinates.
constexpr std::uint64_t kHashK = 0x517CC1B727220A95ULL;
constexpr std::uint64_t hash_step(std::uint64_t h, std::uint64_t w) { return (((h << 5) | (h >> 59)) ^ w) * kHashK; }
}  // namespace string_pool

class StringPool {
 public:
  StringPool();
  StringPool(const StringPool&) = delete;
  StringPool& operator=(const StringPool&) = delete;
  StringPool(StringPool&&) = default;
  StringPool& operator=(StringPool&&) = default;

  StringId intern(std::string_view text);
  // Stops the process when id is not below size().
  std::string_view resolve(StringId id) const;
  // Looks a text up without adding it.
  bool find(std::string_view text, StringId& out) const;

  // The whole list of texts in id order: the string table of a report.
  std::span<const std::string> strings() const { return texts_; }
  std::size_t size() const { return texts_.size(); }

  // The relative forms of formulas (relative_formula::write_relative_form) have ids of their own,
  // apart from the texts: they never reach a string table. Equal forms get equal ids, so cells of
  // both sides of a comparison compare their formulas by id. Ids run from 0 in order of first
  // interning.
  std::uint32_t intern_formula_form(std::string_view form);
  // Looks a form up without adding it.
  bool find_formula_form(std::string_view form, std::uint32_t& out) const;
  std::size_t formula_form_count() const { return forms_ ? forms_->size() : 0; }

 private:
  // A slot holds one id, or (after a full 64-bit collision) an index into overflow_ lists. The
  // index is keyed by a seeded hash of the text (seeded_hash::of_text), not by text_hash, whose
  // collisions any input can make: thousands of colliding texts would share one overflow list.
  struct Slot {
    StringId id;
    std::uint32_t overflow;  // kNoOverflow when the slot holds the single id
  };
  static constexpr std::uint32_t kNoOverflow = 0xFFFFFFFFu;
  // The key is already a seeded hash.
  struct KeyHash {
    std::size_t operator()(std::uint64_t k) const { return static_cast<std::size_t>(k); }
  };

  std::vector<std::string> texts_;
  std::unordered_map<std::uint64_t, Slot, KeyHash> index_;
  std::vector<std::vector<StringId>> overflow_;
  std::unique_ptr<StringPool> forms_;  // made on the first form; its id 0 is the empty form
};

struct DiffSession {
  StringPool pool;
};

// An exclusive borrow of this thread's DEFAULT_SESSION, created on first use. A second borrow
// while one is alive on the same thread is a caller's error and stops the process.
class SessionBorrow {
 public:
  SessionBorrow();
  ~SessionBorrow();
  SessionBorrow(const SessionBorrow&) = delete;
  SessionBorrow& operator=(const SessionBorrow&) = delete;
  DiffSession& session() { return *session_; }
  StringPool& pool() { return session_->pool; }

 private:
  DiffSession* session_;
};

// The lazy initialiser of this thread's DEFAULT_SESSION (idempotent).
DiffSession& init_thread_string_pool();

}  // namespace quorvane
