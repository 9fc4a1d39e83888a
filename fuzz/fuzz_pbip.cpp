// Arbitrary bytes as a project document: normalising must be idempotent (the normalised text of
// a normalised text is itself), every text must end with a line feed, and extracting the
// entities of report and model documents must neither crash nor yield content without its final
// line feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/src/pbip/diff.hpp"
#include "core/src/pbip/normalize.hpp"

using namespace quorvane;

namespace {

void check_entities(PbipDocKind kind, const std::string& text) {
  const PbipDocSide side{text, std::nullopt, std::nullopt, 1, kind};
  for (const auto& [id, entity] : pbip::diff::extract_entities(kind, &side)) {
    if (entity.content.empty() || entity.content.back() != '\n') std::abort();
    if (entity.hash != pbip::content_hash(entity.content) || id.first != entity.kind) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto profile = data[0] % 2 == 0 ? NormalizationProfile::Balanced : NormalizationProfile::Aggressive;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string lines = pbip::normalize::normalize_lines(text);
  if (lines.empty() || lines.back() != '\n' || pbip::normalize::normalize_lines(lines) != lines) std::abort();
  check_entities(PbipDocKind::Tmdl, lines);

  const auto report = pbip::normalize::normalize_doc_text(PbipDocKind::Pbir, text, profile);
  if (!report) return 0;
  const auto again = pbip::normalize::normalize_doc_text(PbipDocKind::Pbir, report->text, profile);
  if (!again || again->text != report->text) std::abort();
  check_entities(PbipDocKind::Pbir, report->text);
  return 0;
}
