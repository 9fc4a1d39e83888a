// A pull parser over an in-memory XML document, for the small parts of a package (workbook,
// relationships, drawings, charts, customXml items). Events come one at a time: start tags,
// end tags, empty-element tags, text (entity and character references resolved, adjacent runs
// joined) and CDATA sections, each with its byte offsets into the input so that callers can
// slice raw spans. Names and attribute keys are as written, prefix included; attribute values
// are unescaped. No external entity is ever loaded and nesting is capped.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::xml_pull {

enum class EventKind : std::uint8_t { Start, End, Empty, Text, CData, Eof, Error };

struct Attribute {
  std::string_view name;   // as written, prefix included
  std::string_view value;  // unescaped
};

// Views in an event stay valid until the next call of Reader::next.
struct Event {
  EventKind kind = EventKind::Eof;
  std::string_view name;                  // Start, End, Empty
  std::span<const Attribute> attributes;  // Start, Empty
  std::string_view text;                  // Text (unescaped), CData (as written), Error (message)
  // Byte range of the event in the input: a whole tag, the raw text run, or the CDATA section
  // with its markers. For Error, begin is the parser's position and end equals begin.
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// The part of a name after its last ':' (the whole name when there is none).
std::string_view local_name(std::string_view name);

struct Options {
  // Read the bytes as UTF-8 whatever their XML declaration names (for text already decoded).
  bool force_utf8 = false;
  // Deeper nesting is reported as an error rather than followed.
  std::uint32_t max_depth = 4096;
};

class Reader {
 public:
  explicit Reader(std::string_view input, Options options = {});
  Reader(std::span<const std::byte> input, Options options = {});
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next event. After Eof or Error every further call repeats that event.
  const Event& next();

  // Raw input bytes of [begin, end), clamped to the input.
  std::string_view slice(std::uint64_t begin, std::uint64_t end) const;
  std::string_view input() const { return input_; }
  std::uint32_t depth() const;

  // The input bytes between the end of the Start event just returned and its matching end tag,
  // skipping the events in between; the next event is the one after that end tag. On a parse
  // error the result is none and current() holds the error.
  std::optional<std::string_view> read_raw_content();
  // The event that next() returned last.
  const Event& current() const;

 private:
  struct State;
  std::string_view input_;
  std::unique_ptr<State> state_;
};

}  // namespace quorvane::xml_pull
