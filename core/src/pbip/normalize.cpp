/*
 * Turns one project document into a stable text so that two versions compare equal when they
 * differ only in layout, key order or regenerated GUIDs. normalize_doc_text picks the path from
 * the document kind and profile: model, other and strict report documents get line normalisation
 * only, while other report documents are parsed, have their GUIDs renumbered and are written back
 * as indented JSON with a final line feed. GuidNumbering walks the parsed tree in the same order
 * write_value writes it, so the numbers rise through the written text. No state outlives a call.
 */
#include "core/src/pbip/normalize.hpp"

#include <charconv>
#include <unordered_map>

#include "core/src/output/byte_buffer.hpp"
#include "core/src/output/json_write.hpp"
#include "core/src/support/ascii.hpp"
#include "core/src/support/overload.hpp"
#include "core/src/support/white_space.hpp"
#include "core/src/support/xml_text.hpp"

namespace quorvane {

// A value outside the three enumerators falls back to "balanced".
std::string_view profile_name(NormalizationProfile profile) {
  switch (profile) {
    case NormalizationProfile::Strict: return "strict";
    case NormalizationProfile::Balanced: return "balanced";
    case NormalizationProfile::Aggressive: return "aggressive";
  }
  return "balanced";
}

// A value outside the three enumerators gives an empty view.
std::string_view profile_description(NormalizationProfile profile) {
  switch (profile) {
    case NormalizationProfile::Strict:
      return "Strict: minimal text normalization (no JSON parsing, no GUID normalization).";
    case NormalizationProfile::Balanced:
      return "Balanced: canonical JSON (sorted keys); GUID normalization only for id-like keys.";
    case NormalizationProfile::Aggressive:
      return "Aggressive: canonical JSON (sorted keys) + GUID normalization for all GUID-like strings.";
  }
  return {};
}

// A value outside the three enumerators falls back to "other".
std::string_view doc_kind_name(PbipDocKind kind) {
  switch (kind) {
    case PbipDocKind::Pbir: return "pbir";
    case PbipDocKind::Tmdl: return "tmdl";
    case PbipDocKind::Other: return "other";
  }
  return "other";
}

namespace pbip::normalize {
namespace {

using json_reader::Value;

// One document's GUID numbering: each distinct text gets the next number the first time it is met.
class GuidNumbering {
 public:
  // With every_string set, every object member is a candidate whatever its key; the root's own
  // candidacy is passed in by the caller.
  explicit GuidNumbering(bool every_string) : every_string_(every_string) {}

  // The candidate flag passes unchanged into array elements, so every GUID in an array under an
  // id-like key is replaced; each object member recomputes it from its own key, so an id-like key
  // does not carry over into the members of a nested object. Numbers, booleans and nulls are left
  // as they are.
  void walk(Value& value, bool candidate) {
    std::visit(Overload{
                   [&](std::string& s) {
                     if (candidate && is_guid_like(s)) s = replacement(s);
                   },
                   [&](json_reader::Array& elements) {
                     for (Value& v : elements) walk(v, candidate);
                   },
                   [&](json_reader::Object& object) {
                     // Members are held in ascending key order, which is the order they are written in.
                     for (json_reader::Member& m : object.members())
                       walk(m.value, every_string_ || is_id_like_key(m.key));
                   },
                   [](auto&) {},
               },
               value.data);
  }

 private:
  // try_emplace adds the text with an empty value the first time, so the table size already counts
  // it: the first GUID becomes "GUID_0001", the twelfth "GUID_0012", the 12345th "GUID_12345".
  // Lookup is by exact bytes, so the same GUID in upper and lower case gets two numbers.
  const std::string& replacement(const std::string& guid) {
    auto [it, inserted] = table_.try_emplace(guid);
    if (inserted) {
      // Room for the decimal digits of any size_t (at most 20).
      char digits[24];
      const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, table_.size());
      const std::string_view number(digits, static_cast<std::size_t>(end - digits));
      it->second = "GUID_";
      if (number.size() < 4) it->second.append(4 - number.size(), '0');
      it->second += number;
    }
    return it->second;
  }

  bool every_string_;
  // Each GUID text met so far, mapped to its replacement; its size is the last number handed out.
  std::unordered_map<std::string, std::string> table_;
};

void write_value(output::ByteBuffer& buf, const Value& value, std::size_t indent);

// Reserves room for the spaces, fills it, then commits exactly that many bytes.
void write_indent(output::ByteBuffer& buf, std::size_t indent) {
  char* p = buf.ensure(indent);
  std::fill(p, p + indent, ' ');
  buf.commit(indent);
}

void write_integer(output::ByteBuffer& buf, auto n) {
  // 24 bytes hold any 64-bit value: up to 20 digits plus a sign.
  char* p = buf.ensure(24);
  const auto [end, ec] = std::to_chars(p, p + 24, n);
  buf.commit(static_cast<std::size_t>(end - p));
}

void write_float(output::ByteBuffer& buf, double x) {
  output::json_write::write_number(buf, x, output::json_write::ExponentSign::NegativeOnly);
}

// Nested containers go two spaces deeper; the closing bracket returns to the caller's indent, so
// [1,2] at indent 0 becomes "[\n  1,\n  2\n]".
void write_value(output::ByteBuffer& buf, const Value& value, std::size_t indent) {
  std::visit(Overload{
                 [&](std::nullptr_t) { buf.append("null"); },
                 [&](bool b) { buf.append(b ? "true" : "false"); },
                 [&](std::uint64_t n) { write_integer(buf, n); },
                 [&](std::int64_t n) { write_integer(buf, n); },
                 [&](double x) { write_float(buf, x); },
                 // The reader has checked that the literal lies within the range of a double.
                 [&](const json_reader::BigInteger& big) {
                   // An integer too wide for 64 bits is written through a double, so its digits
                   // can change; a text that fails to parse is written as 0.0.
                   write_float(buf, xml_text::parse_decimal_f64(big.text).value_or(0.0));
                 },
                 [&](const std::string& s) { output::json_write::write_escaped_str(buf, s); },
                 [&](const json_reader::Array& elements) {
                   // Empty containers stay on one line as "[]" or "{}" rather than opening an
                   // indented block.
                   if (elements.empty()) {
                     buf.append("[]");
                     return;
                   }
                   buf.append("[\n");
                   for (std::size_t i = 0; i < elements.size(); ++i) {
                     if (i > 0) buf.append(",\n");
                     write_indent(buf, indent + 2);
                     write_value(buf, elements[i], indent + 2);
                   }
                   buf.push_back('\n');
                   write_indent(buf, indent);
                   buf.push_back(']');
                 },
                 [&](const json_reader::Object& object) {
                   const auto members = object.members();
                   if (members.empty()) {
                     buf.append("{}");
                     return;
                   }
                   buf.append("{\n");
                   for (std::size_t i = 0; i < members.size(); ++i) {
                     if (i > 0) buf.append(",\n");
                     write_indent(buf, indent + 2);
                     output::json_write::write_escaped_str(buf, members[i].key);
                     buf.append(": ");
                     write_value(buf, members[i].value, indent + 2);
                   }
                   buf.push_back('\n');
                   write_indent(buf, indent);
                   buf.push_back('}');
                 },
             },
             value.data);
}

// Joins prefix, the profile's name and suffix into the text stored as NormalizedDoc::applied.
std::string applied_with_profile(std::string_view prefix, NormalizationProfile profile, std::string_view suffix) {
  std::string out(prefix);
  out += profile_name(profile);
  out += suffix;
  return out;
}

}  // namespace

// Hex digits may be in either case; braces, surrounding blanks or any other length fail the check.
bool is_guid_like(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_position ? text[i] != '-' : !ascii::is_hex_digit(text[i])) return false;
  }
  return true;
}

// For example " ID " and "ObjectID" match exactly; "userId" matches by suffix; "pageGuids" matches
// by containing "guid".
bool is_id_like_key(std::string_view key) {
  const std::string_view k = white_space::trim_white_space(key);
  if (k.empty()) return false;
  if (ascii::iequals(k, "id") || ascii::iequals(k, "guid") || ascii::iequals(k, "objectid")) return true;
  // This suffix test is case sensitive: "paid" and "Paid" fail here and then fail the "guid"
  // search too.
  if (k.size() >= 2 && (k.ends_with("Id") || k.ends_with("ID"))) return true;
  return ascii::lowered(k).find("guid") != std::string::npos;
}

// A fresh numbering per call, so every document starts again at GUID_0001 and GUIDs shared between
// documents need not get the same number.
void normalize_guids(Value& root, NormalizationProfile profile) {
  const bool every_string = profile == NormalizationProfile::Aggressive;
  GuidNumbering numbering(every_string);
  numbering.walk(root, every_string);
}

// No final line feed; normalize_doc_text appends one.
std::string canonical_json(const Value& value) {
  output::ByteBuffer buf;
  write_value(buf, value, 0);
  return std::string(buf.view());
}

// For example "a \r\nb\t\rc" becomes "a\nb\nc\n"; lines holding only blanks become empty lines but
// stay.
std::string normalize_lines(std::string_view text) {
  std::string out;
  // One byte more for the line feed that may be appended at the end.
  out.reserve(text.size() + 1);
  std::size_t line_start = 0;
  // Strips only back to line_start, so it never removes the line feed that ended the previous
  // line.
  auto end_line = [&] {
    while (out.size() > line_start && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      out.push_back(c);
      continue;
    }
    // CR LF counts as one break; a lone CR is a break of its own.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    end_line();
    out.push_back('\n');
    line_start = out.size();
  }
  end_line();
  // Empty input gives "\n"; text already ending in line feeds keeps all of them.
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  return out;
}

// The profile is recorded in every result but changes the text only for report documents.
std::expected<NormalizedDoc, NormalizeError> normalize_doc_text(PbipDocKind kind, std::string_view text,
                                                                NormalizationProfile profile) {
  NormalizedDoc doc;
  doc.profile = profile;
  doc.kind = kind;
  if (kind == PbipDocKind::Tmdl) {
    doc.text = normalize_lines(text);
    doc.applied =
        applied_with_profile("TMDL: lexical normalization (line endings + trailing whitespace), profile=", profile, "");
    return doc;
  }
  if (kind == PbipDocKind::Other) {
    doc.text = normalize_lines(text);
    doc.applied = applied_with_profile("Other: text normalization only (profile=", profile, ")");
    return doc;
  }
  if (profile == NormalizationProfile::Strict) {
    doc.text = normalize_lines(text);
    doc.applied = "PBIR strict: text normalization only (no JSON parsing)";
    return doc;
  }
  // A document nested deeper than kMaxJsonDepth is refused by the reader and comes back as a parse
  // error.
  auto tree = json_reader::parse(text, kMaxJsonDepth);
  if (!tree) return std::unexpected(NormalizeError("PBIR JSON parse error: " + tree.error().display()));
  normalize_guids(*tree, profile);
  doc.text = canonical_json(*tree);
  // Keeps the rule that every normalised text ends with a line feed, as normalize_lines gives.
  doc.text.push_back('\n');
  doc.applied = profile == NormalizationProfile::Aggressive
                    ? "PBIR: canonical JSON (sorted keys), GUID normalization: all GUID-like strings"
                    : "PBIR: canonical JSON (sorted keys), GUID normalization: id-like keys only";
  return doc;
}

}  // namespace pbip::normalize
}  // namespace quorvane
