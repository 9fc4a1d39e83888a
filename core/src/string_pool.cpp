/*
 * Interns texts into dense ids. A hash map keyed by a seeded 64-bit hash of each text points to a
 * slot that holds either one id or, once two different texts share a hash, the index of an
 * overflow list of ids. texts_ owns the text of every id. Formula forms are interned into a second
 * pool, made on first use. Each thread also gets a DiffSession, created lazily, refused during
 * thread teardown and lent to one SessionBorrow at a time.
 */
#include "core/src/string_pool.hpp"

#include <cstring>
#include <memory>

#include "core/src/support/internal_error.hpp"
#include "core/src/support/seeded_hash.hpp"

namespace quorvane {

namespace string_pool {

// Folds the text in 8-, 4-, 2- and 1-byte steps. An 11-byte text takes one 8-byte word, skips the
// 4-byte step because 3 < 4, then takes a 2-byte word and one byte. The closing 0xFF step means
// the empty text hashes to hash_step(0, 0xFF) rather than 0.
std::uint64_t text_hash(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  std::uint64_t h = 0;
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);  // x86-64 and every target we build for are little-endian
    h = hash_step(h, w);
    p += 8;
    n -= 8;
  }
  if (n >= 4) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    h = hash_step(h, w);
    p += 4;
    n -= 4;
  }
  if (n >= 2) {
    std::uint16_t w;
    std::memcpy(&w, p, 2);
    h = hash_step(h, w);
    p += 2;
    n -= 2;
  }
  if (n == 1) h = hash_step(h, *p);
  return hash_step(h, 0xFF);
}

}  // namespace string_pool

// Interning the empty text first gives it id 0; the forms pool gets its empty form the same way.
StringPool::StringPool() { intern(std::string_view{}); }

bool StringPool::find(std::string_view text, StringId& out) const {
  auto it = index_.find(seeded_hash::of_text(text));
  if (it == index_.end()) return false;
  const Slot& slot = it->second;
  if (slot.overflow == kNoOverflow) {
    if (texts_[slot.id] != text) return false;
    out = slot.id;
    return true;
  }
  for (StringId id : overflow_[slot.overflow]) {
    if (texts_[id] == text) {
      out = id;
      return true;
    }
  }
  return false;
}

StringId StringPool::intern(std::string_view text) {
  const std::uint64_t h = seeded_hash::of_text(text);
  // The slot is inserted with a placeholder id, which is filled in once the text is stored.
  auto [it, inserted] = index_.try_emplace(h, Slot{0, kNoOverflow});
  // Ids are dense, so the next id is the current count of texts.
  const auto next = static_cast<StringId>(texts_.size());
  if (inserted) {
    texts_.emplace_back(text);
    it->second.id = next;
    return next;
  }
  Slot& slot = it->second;
  if (slot.overflow == kNoOverflow) {
    if (texts_[slot.id] == text) return slot.id;
    // On the first collision, the slot's single id moves into a new overflow list together with
    // the new id.
    slot.overflow = static_cast<std::uint32_t>(overflow_.size());
    overflow_.push_back({slot.id, next});
    texts_.emplace_back(text);
    return next;
  }
  auto& list = overflow_[slot.overflow];
  for (StringId id : list) {
    if (texts_[id] == text) return id;
  }
  list.push_back(next);
  texts_.emplace_back(text);
  return next;
}

std::uint32_t StringPool::intern_formula_form(std::string_view form) {
  if (!forms_) forms_ = std::make_unique<StringPool>();
  return forms_->intern(form);
}

bool StringPool::find_formula_form(std::string_view form, std::uint32_t& out) const {
  return forms_ && forms_->find(form, out);
}

std::string_view StringPool::resolve(StringId id) const {
  if (id >= texts_.size()) internal_error("StringPool::resolve: id out of range");
  return texts_[id];
}

namespace {

enum class SlotState : std::uint8_t { NotCreated, Alive, Destroyed };

struct SessionSlot {
  std::unique_ptr<DiffSession> session;
  SlotState state = SlotState::NotCreated;
  bool borrowed = false;
  // Marks the slot so that init_thread_string_pool can recognise a session already destroyed and
  // not rebuild it.
  ~SessionSlot() { state = SlotState::Destroyed; }
};

thread_local SessionSlot g_default_session;

}  // namespace

DiffSession& init_thread_string_pool() {
  SessionSlot& slot = g_default_session;
  if (slot.state == SlotState::Destroyed) internal_error("DEFAULT_SESSION accessed during thread teardown");
  if (slot.state == SlotState::NotCreated) {
    slot.session = std::make_unique<DiffSession>();
    slot.state = SlotState::Alive;
  }
  return *slot.session;
}

SessionBorrow::SessionBorrow() : session_(&init_thread_string_pool()) {
  // The borrowed flag is per thread, so borrows on different threads never conflict.
  if (g_default_session.borrowed) internal_error("DEFAULT_SESSION borrowed twice on one thread");
  g_default_session.borrowed = true;
}

SessionBorrow::~SessionBorrow() { g_default_session.borrowed = false; }

}  // namespace quorvane
