// Test support: compound files and VBA projects built in code. Streams are laid out in a
// version-3 compound file (512-byte sectors, small streams in the mini stream); module sources
// are compressed with literal tokens only, which every reader must accept.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::testing {

struct CfbStream {
  std::string path;  // storages separated by '/', such as "VBA/dir"
  std::string bytes;
};
std::string make_compound_file(const std::vector<CfbStream>& streams);

// The compressed-container form of `raw` (full 4096-byte pieces as raw chunks, the rest as
// literal tokens).
std::string compress_literal(std::string_view raw);

struct VbaFixtureModule {
  std::string name;  // bytes in the project's code page
  bool procedural = true;
  std::string source;  // bytes in the project's code page
  // Stream of the module in the VBA storage; empty for "Mod{index}". Modules naming one stream
  // share it (the first one's source is stored).
  std::string stream_name = {};
};
// A vbaProject.bin with a dir stream listing the modules in order, and one stream per module.
std::string make_vba_project(const std::vector<VbaFixtureModule>& modules, std::uint16_t code_page = 1252);

}  // namespace quorvane::testing
