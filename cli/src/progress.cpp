/*
 * Turns each progress call into one message for the writer: on a terminal, a bar line redrawn in
 * place after "\r"; elsewhere, a "Progress:" line written only when due. Plain mode remembers the
 * last phase and fraction it printed to decide the next. Each call holds the mutex.
 */
#include "cli/src/progress.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unistd.h>

#include "cli/src/io.hpp"

namespace quorvane::cli {
namespace {

constexpr int kBarCells = 24;
constexpr std::size_t kPhaseWidth = 14;
constexpr std::size_t kPercentWidth = 6;
constexpr float kPlainStep = 0.25f;

// A NaN fraction has no place on the bar; it draws as 0.
float clamp_unit(float x) { return std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f); }

// Right-aligns text in width; a longer text is kept whole, so the line grows.
void append_padded(std::string& out, std::string_view text, std::size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
}

// The view points into buf, so it is valid only while buf lives.
std::string_view fixed(char (&buf)[32], float x, int decimals) {
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
  return std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
}

std::string bar_line(std::string_view phase, float fraction) {
  const float pct = std::clamp(clamp_unit(fraction) * 100.0f, 0.0f, 100.0f);
  // For example, fraction 0.5 gives pct 50 and 12 of 24 cells filled; a NaN fraction draws 0%.
  const float cells = std::round(pct / 100.0f * static_cast<float>(kBarCells));
  const int filled = std::min(kBarCells, cells > 0.0f ? static_cast<int>(cells) : 0);
  std::string line = "\r";
  append_padded(line, phase, kPhaseWidth);
  line += " [";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(kBarCells - filled), '-');
  line += "] ";
  char buf[32];
  append_padded(line, fixed(buf, pct, 1), kPercentWidth);
  line += '%';
  return line;
}

}  // namespace

ProgressReporter::ProgressReporter() : ProgressReporter(::isatty(STDERR_FILENO) == 1, write_stderr) {}

ProgressReporter::ProgressReporter(bool is_terminal, Writer write)
    : is_terminal_(is_terminal), write_(std::move(write)) {}

void ProgressReporter::on_progress(std::string_view phase, float fraction) {
  std::lock_guard lock(mutex_);
  if (is_terminal_) {
    write_(bar_line(phase, fraction));
    return;
  }
  const float f = clamp_unit(fraction);
  // With 0.3 last printed, 0.5 is skipped (a rise of 0.2) and 0.55 is printed; a new phase always
  // prints.
  const bool due = f == 1.0f || f == 0.0f || phase != last_phase_ || f - last_fraction_ >= kPlainStep;
  if (!due) return;
  char buf[32];
  std::string line = "Progress: ";
  line += phase;
  line += ' ';
  line += fixed(buf, f * 100.0f, 0);
  line += "%\n";
  write_(line);
  last_phase_.assign(phase);
  last_fraction_ = f;
}

void ProgressReporter::finish() {
  // The mode never changes, so no lock is needed to read it, and none is held while writing.
  if (is_terminal_) write_("\n");
}

}  // namespace quorvane::cli
