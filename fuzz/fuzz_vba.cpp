// Arbitrary bytes read as a compound file holding a VBA project: every module listed, its source
// decompressed and decoded.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/src/vba_project.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::vba_project;
  auto project = Project::open(std::as_bytes(std::span(data, size)));
  if (!project) return 0;
  for (const Module& m : project->modules()) {
    auto source = project->module_source(m);
    if (source) (void)decode_code_page(*source, project->code_page());
  }
  return 0;
}
