/*
 * Finds the DataMashup of a real file: a root "DataMashup" entry is parsed directly, or else the
 * customXml items are searched for one holding base64 text, which is decoded and parsed.
 * corpus_mashup then assembles the parsed parts with a NoopPermissionDecryptor. Parse and build
 * errors are added as gtest failures that don't stop the test, and the caller still gets none.
 */
#include "core/tests/support/corpus_mashup.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/src/container.hpp"

namespace quorvane::testing {

std::optional<RawDataMashup> raw_mashup(const std::filesystem::path& path) {
  auto zip = ZipContainer::open_file_with_limits(path, ContainerLimits{});
  if (!zip) return std::nullopt;
  if (zip->contains("DataMashup")) {
    auto bytes = zip->read_file_checked("DataMashup");
    auto raw = datamashup_framing::parse_data_mashup(*bytes);
    if (!raw) ADD_FAILURE() << raw.error().display();
    return raw ? std::optional(std::move(*raw)) : std::nullopt;
  }
  const std::vector<std::string> names = zip->entry_names();
  for (const auto& name : names) {
    // Only entries named customXml/item*.xml are read, and the first one that holds the text
    // decides the result.
    if (!name.starts_with("customXml/item") || !name.ends_with(".xml")) continue;
    auto item = zip->read_file_checked(name);
    auto text = datamashup_framing::read_datamashup_text(*item);
    // An item with no such text is skipped.
    if (!text || !*text) continue;
    auto bytes = datamashup_framing::decode_datamashup_base64(**text);
    auto raw = datamashup_framing::parse_data_mashup(*bytes);
    if (!raw) ADD_FAILURE() << raw.error().display();
    return raw ? std::optional(std::move(*raw)) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<DataMashup> corpus_mashup(const std::filesystem::path& path) {
  auto raw = raw_mashup(path);
  if (!raw) return std::nullopt;
  NoopPermissionDecryptor noop;
  auto dm = datamashup::build_data_mashup_with_decryptor(*raw, noop);
  if (!dm) ADD_FAILURE() << path << ": " << dm.error().display();
  return dm ? std::optional(std::move(*dm)) : std::nullopt;
}

}  // namespace quorvane::testing
