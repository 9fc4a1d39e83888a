// Reader of a VBA project stored as a compound file: the compound-file container (sectors, FAT,
// mini stream, directory tree), the project's "dir" stream with its module records, and the
// module source decompression. Every sector chain, size and offset is checked against the file:
// chains cannot loop, reads never pass the end, and decompressed output is capped. Texts come out
// in the project's Windows code page; decode_code_page turns them into UTF-8.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/support/error_chain.hpp"

namespace quorvane::vba_project {

// Why a project, a stream or a module source cannot be read: its description.
class VbaProjectError final : public DescribedError {
 public:
  VbaProjectError(std::string description) : DescribedError(std::move(description)) {}
  VbaProjectError(const char* description) : DescribedError(description) {}
};

struct Module {
  std::string name;         // UTF-8
  std::string stream_name;  // name of its stream in the VBA storage, UTF-8
  std::uint32_t text_offset = 0;
  bool procedural = true;
};

class Project {
 public:
  // Fails with a description when the bytes are not a compound file holding a readable project.
  static std::expected<Project, VbaProjectError> open(std::span<const std::byte> bytes);

  std::uint16_t code_page() const { return code_page_; }
  // Modules in the order the project lists them.
  const std::vector<Module>& modules() const { return modules_; }
  // The module's source in the project's code page, decompressed.
  std::expected<std::string, VbaProjectError> module_source(const Module& module) const;
  std::expected<std::string, VbaProjectError> module_source(std::string_view name) const;

 private:
  struct Streams;
  Project() = default;
  std::shared_ptr<const Streams> streams_;
  std::uint16_t code_page_ = 1252;
  std::vector<Module> modules_;
};

// Largest decompressed size of one stream; a module source is far below it.
constexpr std::size_t kMaxDecompressedBytes = 64u << 20;

// Decompresses a compressed container (signature byte 1, then chunks). Fails on malformed data or
// when the output would pass max_out.
std::expected<std::string, VbaProjectError> decompress(std::span<const std::byte> container,
                                                       std::size_t max_out = kMaxDecompressedBytes);

// Text in a Windows code page as UTF-8, undecodable sequences as U+FFFD; none when the code page
// has no known text encoding.
std::optional<std::string> decode_code_page(std::string_view bytes, std::uint16_t code_page);

}  // namespace quorvane::vba_project
