// The query diff: compares the Power Query queries of two packages into QueryAdded, QueryRemoved,
// QueryRenamed, QueryDefinitionChanged (semantic or formatting only, by the canonical hash, with
// step- and expression-level detail) and QueryMetadataChanged operations. Queries pair by name;
// removed and added queries with equal canonical trees (or equal texts) pair as renames through a
// minimum-cost assignment. Every name and text of the operations is interned into the caller's
// pool, in a fixed order. It never fails; a main section document that cannot be split on either
// side leaves the queries uncompared, and the result says which side so that the caller can warn.
// Likewise it names each changed query whose M text did not parse while the semantic comparison
// was on: that query was compared by its text, so a change of layout alone reads as semantic.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/config.hpp"
#include "core/src/datamashup.hpp"
#include "core/src/diff.hpp"
#include "core/src/query_detail.hpp"
#include "core/src/string_pool.hpp"

namespace quorvane {

enum class MashupSide : std::uint8_t { Old, New };

// A main section document that could not be split into queries.
struct UnreadableQueries {
  MashupSide side = MashupSide::Old;
  SectionParseError error = SectionParseError::MissingSectionHeader;

  // "Power Query section of the {old|new} file could not be read as queries: {error}; query
  // changes were not compared; results may be incomplete"
  std::string warning() const;
  friend bool operator==(const UnreadableQueries&, const UnreadableQueries&) = default;
};

// A changed query whose M text did not parse on one side or on both, while the semantic
// comparison was on: its definitions were compared by their texts.
struct UnparsedQuery {
  std::string name;                       // the new name of a renamed query
  std::optional<std::string> old_reason;  // why the old text did not parse; none when it did
  std::optional<std::string> new_reason;

  // "Power Query query "{name}" could not be parsed as M in the old file ({reason}) and in the
  // new file ({reason}); it was compared by its text; results may be incomplete", naming only the
  // sides that failed. Quotes, backslashes and control characters of the name are escaped.
  std::string warning() const;
  friend bool operator==(const UnparsedQuery&, const UnparsedQuery&) = default;
};

namespace m_diff {

// Above this many removed or added queries, renames are no longer found by a full assignment
// (its matrices grow with the square of that number and its solve with the cube): each removed
// query then pairs with the first added query, in name order, of equal canonical tree (or text).
inline constexpr std::size_t kMaxRenameAssignment = 512;

struct QueryOps {
  std::vector<DiffOp> ops;                    // in emission order
  std::vector<UnreadableQueries> unreadable;  // old side first; empty when both sides were read
  std::vector<UnparsedQuery> unparsed;        // in the order of their definition changes

  // The warnings of both lists, unreadable sections first.
  std::vector<std::string> warnings() const;
};

struct QueryFingerprint {
  std::optional<std::uint64_t> ast_hash;  // canonical hash; none when the text does not parse
  std::uint64_t text_hash = 0;
  // Steps per StepKind; none when the text does not parse or is no let.
  std::optional<std::array<std::uint32_t, kStepKindCount>> step_kind_histogram;
};

struct DefinitionChange {
  std::uint64_t old_hash = 0;
  std::uint64_t new_hash = 0;
  QueryChangeKind change_kind = QueryChangeKind::Semantic;
  friend bool operator==(const DefinitionChange&, const DefinitionChange&) = default;
};

// Reads only enable_m_semantic_diff, report_formatting_only_changes and
// fuzzy_similarity_threshold of the configuration.
QueryOps diff_m_ops_for_packages(const std::optional<DataMashup>& old_mashup,
                                 const std::optional<DataMashup>& new_mashup, StringPool& pool,
                                 const DiffConfig& config);

// The main section's queries, then those of the embedded packages.
std::expected<std::vector<Query>, SectionParseError> queries_for_mashup(const DataMashup& mashup);

// XXH64 (seed 0) of the text's bytes and one byte 0xFF.
std::uint64_t text_hash(std::string_view text);

QueryFingerprint query_fingerprint(std::string_view text);

// None when the texts are equal, or equal in canonical form while formatting-only changes are
// not reported. Canonical hashes when `semantic` is set and both texts parse, text hashes
// otherwise (then always a semantic change).
std::optional<DefinitionChange> compare_query_definitions(std::string_view old_text, std::string_view new_text,
                                                          bool semantic, bool report_formatting_only);

// Appends the load-setting and group changes of one pair of queries, named by `name`.
void diff_query_metadata(StringPool& pool, std::vector<DiffOp>& ops, StringId name, const Query& old_query,
                         const Query& new_query);

}  // namespace m_diff
}  // namespace quorvane
