// The progress display of `diff --progress` on standard error, as the engine's ProgressCallback.
// On a terminal every call redraws one bar line in place ("\r", phase, 24-cell bar, percentage);
// elsewhere a plain "Progress: {phase} {pct}%" line is printed at a phase's start and end, when
// the phase changes and after each rise of at least a quarter. finish() ends the bar line with a
// line feed; every road that drew a bar calls it before printing anything else. The display
// never fails its caller: write errors are ignored. All state sits behind one mutex.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/src/diff.hpp"

namespace quorvane::cli {

class ProgressReporter final : public ProgressCallback {
 public:
  using Writer = std::function<void(std::string_view)>;

  // Terminal mode when standard error is a terminal; draws on standard error.
  ProgressReporter();
  // For tests: the mode and where each message goes (one call per message).
  ProgressReporter(bool is_terminal, Writer write);

  void on_progress(std::string_view phase, float fraction) override;
  // On a terminal writes the line feed that closes the bar line, even when none was drawn;
  // in plain mode writes nothing.
  void finish();

 private:
  std::mutex mutex_;
  std::string last_phase_;
  float last_fraction_ = -1.0f;
  const bool is_terminal_;
  Writer write_;
};

}  // namespace quorvane::cli
