#include "core/src/support/xml_pull.hpp"

#include <climits>
#include <exception>
#include <expat.h>
#include <new>
#include <utility>

namespace quorvane::xml_pull {

namespace {

struct OwnedEvent {
  EventKind kind = EventKind::Eof;
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::size_t attribute_count = 0;
  std::string text;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

}  // namespace

// Expat pushes; the reader turns that into pulls by suspending the parser after each structural
// callback and queueing what the callbacks produced (an empty element's end callback still
// follows its start after a suspension, which the queue absorbs).
struct Reader::State {
  XML_Parser parser = nullptr;
  Options options;
  std::string_view input;

  // Queue of produced events; slots are reused so that steady-state parsing allocates nothing.
  std::vector<OwnedEvent> queue;
  std::size_t queued = 0;
  std::size_t head = 0;

  // Text being gathered until the next structural event.
  std::string text;
  bool have_text = false;
  std::uint64_t text_begin = 0;
  std::uint64_t text_end = 0;
  bool in_cdata = false;
  std::string cdata;
  std::uint64_t cdata_begin = 0;

  std::uint32_t open_elements = 0;  // as seen by the callbacks
  std::uint32_t depth = 0;          // as seen by the consumer
  bool started = false;
  bool finished = false;  // Eof or Error queued
  std::string abort_message;
  // An exception a callback caught (it must not unwind through expat's C frames); rethrown once
  // XML_Parse or XML_ResumeParser has returned.
  std::exception_ptr pending;

  Event current;
  std::vector<Attribute> current_attributes;

  std::uint64_t byte_index() const {
    XML_Index i = XML_GetCurrentByteIndex(parser);
    return i < 0 ? 0 : static_cast<std::uint64_t>(i);
  }
  std::uint64_t byte_count() const {
    int c = XML_GetCurrentByteCount(parser);
    return c < 0 ? 0 : static_cast<std::uint64_t>(c);
  }

  OwnedEvent& push(EventKind kind) {
    if (queued == queue.size()) queue.emplace_back();
    OwnedEvent& e = queue[queued++];
    e.kind = kind;
    e.name.clear();
    e.attribute_count = 0;
    e.text.clear();
    e.begin = e.end = 0;
    return e;
  }

  void flush_text() {
    if (!have_text) return;
    OwnedEvent& e = push(EventKind::Text);
    e.text.swap(text);
    text.clear();
    e.begin = text_begin;
    e.end = text_end;
    have_text = false;
  }

  void suspend() {
    if (XML_GetErrorCode(parser) == XML_ERROR_NONE) XML_StopParser(parser, XML_TRUE);
  }

  void fail(std::string message) {
    abort_message = std::move(message);
    XML_StopParser(parser, XML_FALSE);
  }

  static void on_start_body(void* ud, const XML_Char* name, const XML_Char** atts) {
    auto* s = static_cast<State*>(ud);
    s->flush_text();
    if (++s->open_elements > s->options.max_depth) {
      s->fail("element nesting deeper than " + std::to_string(s->options.max_depth));
      return;
    }
    OwnedEvent& e = s->push(EventKind::Start);
    e.name.assign(name);
    for (const XML_Char** a = atts; a[0] != nullptr; a += 2) {
      if (e.attribute_count == e.attributes.size()) e.attributes.emplace_back();
      auto& slot = e.attributes[e.attribute_count++];
      slot.first.assign(a[0]);
      slot.second.assign(a[1]);
    }
    e.begin = s->byte_index();
    e.end = e.begin + s->byte_count();
    s->suspend();
  }

  static void on_end_body(void* ud, const XML_Char* name) {
    auto* s = static_cast<State*>(ud);
    s->flush_text();
    if (s->open_elements > 0) --s->open_elements;
    // An empty-element tag reports its end with a zero-length event right after its start.
    if (s->byte_count() == 0 && s->queued > s->head && s->queue[s->queued - 1].kind == EventKind::Start &&
        s->queue[s->queued - 1].name == name) {
      s->queue[s->queued - 1].kind = EventKind::Empty;
      return;
    }
    OwnedEvent& e = s->push(EventKind::End);
    e.name.assign(name);
    e.begin = s->byte_index();
    e.end = e.begin + s->byte_count();
    s->suspend();
  }

  static void on_text_body(void* ud, const XML_Char* data, int len) {
    auto* s = static_cast<State*>(ud);
    if (len <= 0) return;
    if (s->in_cdata) {
      s->cdata.append(data, static_cast<std::size_t>(len));
      return;
    }
    std::uint64_t at = s->byte_index();
    if (!s->have_text) {
      s->have_text = true;
      s->text_begin = at;
    }
    s->text.append(data, static_cast<std::size_t>(len));
    s->text_end = at + s->byte_count();
  }

  static void on_cdata_start_body(void* ud) {
    auto* s = static_cast<State*>(ud);
    s->flush_text();
    s->in_cdata = true;
    s->cdata.clear();
    s->cdata_begin = s->byte_index();
  }

  static void on_cdata_end_body(void* ud) {
    auto* s = static_cast<State*>(ud);
    s->in_cdata = false;
    OwnedEvent& e = s->push(EventKind::CData);
    e.text.swap(s->cdata);
    e.begin = s->cdata_begin;
    e.end = s->byte_index() + s->byte_count();
    s->suspend();
  }

  // Runs one callback body; an exception stops the parser and waits in pending.
  template <auto Body, class... Args>
  static void guarded(void* ud, Args... args) noexcept {
    auto* s = static_cast<State*>(ud);
    try {
      Body(ud, args...);
    } catch (...) {
      s->pending = std::current_exception();
      XML_StopParser(s->parser, XML_FALSE);
    }
  }

  // Errors that only the end of the input raises: expat places them at the start of the token
  // left open, but the fault of a cut part is where its text ends.
  static bool ended_early(XML_Error code) {
    return code == XML_ERROR_UNCLOSED_TOKEN || code == XML_ERROR_PARTIAL_CHAR ||
           code == XML_ERROR_UNCLOSED_CDATA_SECTION || code == XML_ERROR_NO_ELEMENTS;
  }

  void queue_error() {
    OwnedEvent& e = push(EventKind::Error);
    const XML_Error code = XML_GetErrorCode(parser);
    if (!abort_message.empty()) {
      e.text = abort_message;
    } else {
      const XML_LChar* msg = XML_ErrorString(code);
      e.text = msg != nullptr ? msg : "XML parse error";
    }
    e.begin = e.end = abort_message.empty() && ended_early(code) ? input.size() : byte_index();
    finished = true;
  }

  // Runs the parser until it queues at least one event or ends.
  void produce() {
    while (queued == 0 && !finished) {
      XML_Status status;
      if (!started) {
        started = true;
        if (input.size() > static_cast<std::size_t>(INT_MAX)) {
          OwnedEvent& e = push(EventKind::Error);
          e.text = "document too large";
          finished = true;
          return;
        }
        status = XML_Parse(parser, input.data(), static_cast<int>(input.size()), XML_TRUE);
      } else {
        status = XML_ResumeParser(parser);
      }
      if (pending) {
        // The reader ends with an error event, for whoever calls next() again, and the exception
        // goes on to the caller.
        queued = head = 0;
        finished = true;
        OwnedEvent& e = push(EventKind::Error);
        e.text = "interrupted";
        std::rethrow_exception(std::exchange(pending, nullptr));
      }
      if (status == XML_STATUS_ERROR) {
        // Events queued before the error are still delivered, in order.
        flush_text();
        queue_error();
      } else if (status == XML_STATUS_OK) {
        flush_text();
        OwnedEvent& e = push(EventKind::Eof);
        e.begin = e.end = input.size();
        finished = true;
      }
    }
  }
};

std::string_view local_name(std::string_view name) {
  auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

Reader::Reader(std::string_view input, Options options) : input_(input), state_(std::make_unique<State>()) {
  State& s = *state_;
  s.options = options;
  s.input = input;
  // One queue slot up front, so the error that ends an interrupted parse needs no allocation.
  s.queue.emplace_back();
  s.parser = XML_ParserCreate(options.force_utf8 ? "UTF-8" : nullptr);
  // Expat reports its own failed allocation as a null parser.
  if (s.parser == nullptr) throw std::bad_alloc();
  XML_SetUserData(s.parser, &s);
  XML_SetElementHandler(s.parser, &State::guarded<&State::on_start_body, const XML_Char*, const XML_Char**>,
                        &State::guarded<&State::on_end_body, const XML_Char*>);
  XML_SetCharacterDataHandler(s.parser, &State::guarded<&State::on_text_body, const XML_Char*, int>);
  XML_SetCdataSectionHandler(s.parser, &State::guarded<&State::on_cdata_start_body>,
                             &State::guarded<&State::on_cdata_end_body>);
  // Never read anything outside the document.
  XML_SetParamEntityParsing(s.parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

Reader::Reader(std::span<const std::byte> input, Options options)
    : Reader(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()), options) {}

Reader::~Reader() {
  if (state_ && state_->parser != nullptr) XML_ParserFree(state_->parser);
}

const Event& Reader::next() {
  State& s = *state_;
  if (s.head < s.queued) {
    // Leave the current event behind; Eof and Error stay put.
    EventKind k = s.queue[s.head].kind;
    if (k != EventKind::Eof && k != EventKind::Error) ++s.head;
  }
  if (s.head == s.queued) {
    s.head = s.queued = 0;
    s.produce();
  }
  const OwnedEvent& o = s.queue[s.head];
  s.current_attributes.clear();
  for (std::size_t i = 0; i < o.attribute_count; ++i)
    s.current_attributes.push_back(Attribute{o.attributes[i].first, o.attributes[i].second});
  s.current = Event{o.kind, o.name, s.current_attributes, o.text, o.begin, o.end};
  if (o.kind == EventKind::Start) ++s.depth;
  if (o.kind == EventKind::End && s.depth > 0) --s.depth;
  return s.current;
}

const Event& Reader::current() const { return state_->current; }

std::uint32_t Reader::depth() const { return state_->depth; }

std::string_view Reader::slice(std::uint64_t begin, std::uint64_t end) const {
  if (begin > input_.size()) begin = input_.size();
  if (end > input_.size()) end = input_.size();
  if (end < begin) end = begin;
  return input_.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::optional<std::string_view> Reader::read_raw_content() {
  if (state_->current.kind != EventKind::Start) return std::string_view{};
  std::uint64_t begin = state_->current.end;
  std::uint32_t nested = 0;
  for (;;) {
    const Event& e = next();
    switch (e.kind) {
      case EventKind::Start: ++nested; break;
      case EventKind::End:
        if (nested == 0) return slice(begin, e.begin);
        --nested;
        break;
      case EventKind::Eof:
      case EventKind::Error: return std::nullopt;
      default: break;
    }
  }
}

}  // namespace quorvane::xml_pull
