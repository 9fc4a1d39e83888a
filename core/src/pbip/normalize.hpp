// Normalisation of one Power BI project document into a stable text, so that two versions compare
// equal when they differ only in line endings, trailing blanks, JSON key order, indentation or
// freshly generated GUIDs. Model documents and strict reports get line normalisation only;
// reports under the balanced and aggressive profiles are rewritten as canonical JSON with their
// GUIDs renumbered in output order. Pure functions: nothing is kept between calls.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/src/support/error_chain.hpp"
#include "core/src/support/json_reader.hpp"

namespace quorvane {

enum class NormalizationProfile : std::uint8_t { Strict = 0, Balanced = 1, Aggressive = 2 };

// "strict", "balanced", "aggressive": the command-line value and the printed name.
std::string_view profile_name(NormalizationProfile profile);
// One sentence saying what the profile rewrites.
std::string_view profile_description(NormalizationProfile profile);

enum class PbipDocKind : std::uint8_t { Pbir = 0, Tmdl = 1, Other = 2 };

// "pbir", "tmdl", "other".
std::string_view doc_kind_name(PbipDocKind kind);

struct NormalizedDoc {
  std::string text;     // always ends with "\n"
  std::string applied;  // what was done
  NormalizationProfile profile = NormalizationProfile::Balanced;
  PbipDocKind kind = PbipDocKind::Other;
  friend bool operator==(const NormalizedDoc&, const NormalizedDoc&) = default;
};

// A report document that could not be rewritten: "PBIR JSON parse error: " and the reader's
// message, which ends with the line and column of the fault.
class NormalizeError final : public DescribedError {
 public:
  explicit NormalizeError(std::string message) : DescribedError(std::move(message)) {}
};

namespace pbip::normalize {

// Nesting accepted in a report document; one level more is refused.
inline constexpr std::size_t kMaxJsonDepth = 127;

std::expected<NormalizedDoc, NormalizeError> normalize_doc_text(PbipDocKind kind, std::string_view text,
                                                                NormalizationProfile profile);

// CR LF and lone CR become LF, spaces and tabs at line ends go, and the text ends with exactly
// the line feeds it had (at least one). Never fails.
std::string normalize_lines(std::string_view text);

// Renumbers GUID-like strings in place, depth first with object members in key order, so that
// numbers follow the order of the written text. Under Balanced only strings whose nearest key is
// id-like are touched; under Aggressive every string. Numbering starts at GUID_0001 per call.
void normalize_guids(json_reader::Value& root, NormalizationProfile profile);

// Whether a string is exactly 8-4-4-4-12 hexadecimal digits.
bool is_guid_like(std::string_view text);
// Whether a member key marks an identifier: "id", "guid", "objectid" in any ASCII case, a key
// ending in "Id" or "ID", or any key containing "guid" in any ASCII case; blanks around it ignored.
bool is_id_like_key(std::string_view key);

// Pretty JSON of a value: two-space indentation, one member or element per line, keys in the
// order the object holds them (ascending bytes for a parsed tree), no final line feed. Integers
// are written as read; floats, and integers too long for 64 bits, in the shortest digits that
// read back to the same double, positional for decimal exponents -5 to 15 with at least one
// digit after the point ("1.0", "-0.0", "0.00001"), otherwise as "1e16", "2.5e-7". Strings are
// escaped only where JSON requires it.
std::string canonical_json(const json_reader::Value& value);

}  // namespace pbip::normalize
}  // namespace quorvane
