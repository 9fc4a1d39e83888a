/*
 * Tests the pull reader built on expat. trace turns a document into one line per event, holding
 * the unescaped content and the raw bytes between the event's offsets, so a whole event sequence
 * can be compared as one string. The other tests cover errors and how they repeat, the nesting and
 * entity-expansion limits, read_raw_content, forced UTF-8, and a failed allocation inside a
 * callback.
 */
#include "core/src/support/xml_pull.hpp"

#include <gtest/gtest.h>
#include <new>
#include <string>

#include "core/tests/support/failing_allocator.hpp"

namespace quorvane::xml_pull {
namespace {

// One line per event: kind, name or text, and the raw bytes of the event in brackets.
std::string trace(std::string_view xml) {
  Reader r(xml);
  std::string out;
  // Appends the source between the event's begin and end offsets, showing how much input each
  // event spans.
  auto raw = [&](const Event& e) { out.append(" [").append(r.slice(e.begin, e.end)).append("]\n"); };
  for (;;) {
    const Event& e = r.next();
    switch (e.kind) {
      case EventKind::Start:
      case EventKind::Empty:
        out.append(e.kind == EventKind::Start ? "S:" : "E:").append(e.name);
        // Attribute values are printed already unescaped.
        for (const Attribute& a : e.attributes) out.append(" ").append(a.name).append("=").append(a.value);
        raw(e);
        break;
      case EventKind::End:
        out.append("/:").append(e.name);
        raw(e);
        break;
      case EventKind::Text:
        out.append("T:").append(e.text);
        raw(e);
        break;
      case EventKind::CData:
        out.append("C:").append(e.text);
        raw(e);
        break;
      // Eof and Error are the only ways out of the loop, so a reader that never ends would hang
      // here.
      case EventKind::Eof: return out + "EOF\n";
      case EventKind::Error: return out + "ERR\n";
    }
  }
}

TEST(XmlPull, EventsWithOffsetsAndUnescaping) {
  // The declaration and the comment produce no events. The text on both sides of the comment
  // arrives as one Text event, and its raw span still contains the comment.
  EXPECT_EQ(trace("<?xml version=\"1.0\"?><a:r x='1&amp;2'>t&lt;u<!--c-->v<b/><![CDATA[<&>]]></a:r>"),
            "S:a:r x=1&2 [<a:r x='1&amp;2'>]\n"
            "T:t<uv [t&lt;u<!--c-->v]\n"
            "E:b [<b/>]\n"
            "C:<&> [<![CDATA[<&>]]>]\n"
            "/:a:r [</a:r>]\n"
            "EOF\n");
}

TEST(XmlPull, EmptyElementsAreNotStartEndPairs) {
  // A self-closing tag gives one Empty event, while <x></x> gives Start and then End.
  EXPECT_EQ(trace("<r><x/><x></x><y a=\"1\" /></r>"),
            "S:r [<r>]\nE:x [<x/>]\nS:x [<x>]\n/:x [</x>]\nE:y a=1 [<y a=\"1\" />]\n/:r [</r>]\nEOF\n");
}

TEST(XmlPull, ErrorsComeAfterTheEventsBeforeThem) {
  struct Case {
    const char* xml;
  } cases[] = {{"<r><a></b></r>"}, {"<r a='1' a='2'/>"}, {"<r>&bogus;</r>"}, {"<r>"}, {""}, {"<r>&#0;</r>"}};
  for (const Case& c : cases) {
    std::string t = trace(c.xml);
    EXPECT_NE(t.find("ERR\n"), std::string::npos) << c.xml << "\n" << t;
  }
  // The error repeats and carries expat's message.
  Reader r(std::string_view("<r></q>"));
  EXPECT_EQ(r.next().kind, EventKind::Start);
  const Event& e = r.next();
  ASSERT_EQ(e.kind, EventKind::Error);
  EXPECT_EQ(e.text, "mismatched tag");
  // Offset 5 is the q of the bad closing tag in "<r></q>".
  EXPECT_EQ(e.begin, 5u);
  // After an error, next keeps returning Error.
  EXPECT_EQ(r.next().kind, EventKind::Error);
}

TEST(XmlPull, NestingIsCapped) {
  std::string deep;
  for (int i = 0; i < 50; ++i) deep += "<a>";
  for (int i = 0; i < 50; ++i) deep += "</a>";
  // 50 levels of nesting against a cap of 10.
  Reader r(deep, Options{.force_utf8 = false, .max_depth = 10});
  const Event* e;
  do e = &r.next();
  while (e->kind != EventKind::Error && e->kind != EventKind::Eof);
  EXPECT_EQ(e->kind, EventKind::Error);
  EXPECT_NE(e->text.find("nesting"), std::string_view::npos);
}

TEST(XmlPull, BillionLaughsIsRefused) {
  // Ten levels of ten-fold entity expansion: 10^10 bytes if followed.
  std::string xml = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
  for (char c = 'b'; c <= 'k'; ++c) {
    xml.append("<!ENTITY ").append(1, c).append(" \"");
    for (int i = 0; i < 10; ++i) xml.append("&").append(1, static_cast<char>(c - 1)).append(";");
    xml.append("\">");
  }
  xml += "]><r>&k;</r>";
  Reader r(xml);
  const Event* e;
  std::size_t text = 0;
  do {
    e = &r.next();
    if (e->kind == EventKind::Text) text += e->text.size();
  } while (e->kind != EventKind::Error && e->kind != EventKind::Eof);
  EXPECT_EQ(e->kind, EventKind::Error);
  // Less than 10^8 bytes of text may reach the caller before the error, a hundredth of the full
  // expansion.
  EXPECT_LT(text, 100000000u);
}

TEST(XmlPull, RawContentSpansNestedMarkup) {
  std::string_view xml = "<r><n a='x'> A&amp;<i>b</i> </n><m/></r>";
  Reader r(xml);
  EXPECT_EQ(r.next().kind, EventKind::Start);
  EXPECT_EQ(r.next().name, "n");
  // After n's Start, read_raw_content returns n's content undecoded, nested markup included, and
  // leaves the reader past </n>, so the next event is m's.
  auto raw = r.read_raw_content();
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(*raw, " A&amp;<i>b</i> ");
  EXPECT_EQ(r.next().kind, EventKind::Empty);
  EXPECT_EQ(r.next().kind, EventKind::End);
  EXPECT_EQ(r.next().kind, EventKind::Eof);

  Reader broken(std::string_view("<r><n>abc</x></r>"));
  broken.next();
  broken.next();
  // On malformed content it returns nullopt and leaves the reader in its Error state.
  EXPECT_FALSE(broken.read_raw_content().has_value());
  EXPECT_EQ(broken.current().kind, EventKind::Error);
}

TEST(XmlPull, ForcedUtf8IgnoresTheDeclaredEncoding) {
  std::string_view xml = "<?xml version=\"1.0\" encoding=\"utf-16\"?><r>\xC3\xA9</r>";
  Reader r(xml, Options{.force_utf8 = true});
  EXPECT_EQ(r.next().kind, EventKind::Start);
  const Event& t = r.next();
  ASSERT_EQ(t.kind, EventKind::Text);
  // The UTF-8 bytes pass through unchanged despite the utf-16 declaration.
  EXPECT_EQ(t.text, "\xC3\xA9");
}

// Every callback copies a name, attribute or text into owned storage; an allocation that fails
// there must reach the caller of next() without unwinding through the parser's C frames, and the
// reader must end afterwards instead of resuming a parser it left midway.
TEST(XmlPull, AFailedAllocationReachesTheCallerAndTheReaderEnds) {
  const std::string long_text(40, 't');  // past any inline string buffer
  const std::string xml = "<root_element_name long_attribute_name='" + long_text + "'>" + long_text + "<![CDATA[" +
                          long_text + "]]><empty_child_element/>" + long_text + "</root_element_name>";
  bool ran_clean = false;
  std::uint64_t failures = 0;
  // Each pass fails allocation number n, counting up from 0, until a pass runs with no failure;
  // the limit of 1000 bounds the search.
  for (std::uint64_t n = 0; !ran_clean && n < 1000; ++n) {
    Reader r(xml);
    EventKind last = EventKind::Eof;
    bool threw = false;
    {
      testing::FailOneAllocation fail(n);
      try {
        do last = r.next().kind;
        while (last != EventKind::Eof && last != EventKind::Error);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      // bad_alloc must reach this caller exactly when the injected failure fired.
      ASSERT_EQ(threw, fail.fired()) << "allocation " << n;
      ran_clean = !fail.fired();
    }
    if (ran_clean) {
      EXPECT_EQ(last, EventKind::Eof);
      break;
    }
    ++failures;
    // Whatever was interrupted, the reader reaches an end and stays there.
    int calls = 0;
    do last = r.next().kind;
    while (last != EventKind::Eof && last != EventKind::Error && ++calls < 100);
    EXPECT_TRUE(last == EventKind::Eof || last == EventKind::Error) << "allocation " << n;
    // Once ended, the reader keeps returning the same kind.
    EXPECT_EQ(r.next().kind, last);
  }
  EXPECT_TRUE(ran_clean);
  // More than five distinct allocations must have been failed, so several callbacks were reached.
  EXPECT_GT(failures, 5u);
}

TEST(XmlPull, LocalName) {
  // local_name keeps what follows the last colon, which may be empty.
  EXPECT_EQ(local_name("a:b:DataMashup"), "DataMashup");
  EXPECT_EQ(local_name("sheet"), "sheet");
  EXPECT_EQ(local_name("x:"), "");
}

}  // namespace
}  // namespace quorvane::xml_pull
