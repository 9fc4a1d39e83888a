/*
 * Checks ProgressReporter's two output styles through a writer that records every string it is
 * given. On a terminal each update is one bar line that starts with a carriage return so it
 * overwrites the last one. Elsewhere only selected updates print, as whole lines.
 */
#include "cli/src/progress.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quorvane::cli {
namespace {

struct Captured {
  std::vector<std::string> messages;
  // The lambda captures this, so the Captured must outlive any reporter holding its writer.
  ProgressReporter::Writer writer() {
    return [this](std::string_view m) { messages.emplace_back(m); };
  }
};

TEST(ProgressReporter, TerminalBarLine) {
  struct Case {
    const char* phase;
    float fraction;
    std::string line;
  };
  // Phase names are right-aligned to 14 columns, and longer names push the bar to the right. The
  // bar has 24 cells filled to the nearest cell: 0.02 × 24 = 0.48 gives 0 cells, and 0.021 × 24 =
  // 0.504 gives 1. Fractions are clamped to 0–1, and NaN shows as 0.
  const Case cases[] = {
      {"parse", 0.5f, "\r         parse [############------------]   50.0%"},
      {"parse", 1.0f, "\r         parse [########################]  100.0%"},
      {"parse", 0.0f, "\r         parse [------------------------]    0.0%"},
      {"cell_diff", 0.02f, "\r     cell_diff [------------------------]    2.0%"},
      {"cell_diff", 0.021f, "\r     cell_diff [#-----------------------]    2.1%"},
      {"move_detection", 0.25f, "\rmove_detection [######------------------]   25.0%"},
      {"a_much_longer_phase", 0.75f, "\ra_much_longer_phase [##################------]   75.0%"},
      {"alignment", 7.0f, "\r     alignment [########################]  100.0%"},
      {"alignment", -2.0f, "\r     alignment [------------------------]    0.0%"},
      {"alignment", NAN, "\r     alignment [------------------------]    0.0%"},
  };
  for (const Case& c : cases) {
    Captured err;
    // true selects terminal output; each call must produce exactly one write.
    ProgressReporter progress(true, err.writer());
    progress.on_progress(c.phase, c.fraction);
    EXPECT_EQ(err.messages, std::vector<std::string>{c.line}) << c.phase << " " << c.fraction;
  }
}

// A plain line prints at 0, at 1, on a phase change, and on a rise of at least 0.25 over the last
// printed fraction. So 0.36 prints (0.26 over 0.1), 0.6 does not (0.24 over 0.36), and 1.5 prints
// as 100%.
TEST(ProgressReporter, PlainLinesAtStartEndPhaseChangeAndQuarterRises) {
  Captured err;
  ProgressReporter progress(false, err.writer());
  progress.on_progress("parse", 0.0f);
  progress.on_progress("parse", 1.0f);
  progress.on_progress("cell_diff", 0.1f);
  progress.on_progress("cell_diff", 0.3f);  // a rise of 0.2: nothing
  progress.on_progress("cell_diff", 0.36f);
  progress.on_progress("cell_diff", 0.6f);  // 0.24 above the last printed line: nothing
  progress.on_progress("cell_diff", 1.5f);
  progress.on_progress("cell_diff", 1.0f);  // every call at 1 prints
  progress.finish();
  EXPECT_EQ(err.messages, (std::vector<std::string>{"Progress: parse 0%\n", "Progress: parse 100%\n",
                                                    "Progress: cell_diff 10%\n", "Progress: cell_diff 36%\n",
                                                    "Progress: cell_diff 100%\n", "Progress: cell_diff 100%\n"}));
}

// On a terminal finish always writes a newline, even with no bar drawn, so the messages are
// newline, bar, newline: three in all. In plain mode finish writes nothing.
TEST(ProgressReporter, FinishEndsTheBarLineOnATerminalOnly) {
  Captured terminal;
  ProgressReporter bar(true, terminal.writer());
  bar.finish();
  EXPECT_EQ(terminal.messages, std::vector<std::string>{"\n"});
  bar.on_progress("parse", 0.5f);
  bar.finish();
  EXPECT_EQ(terminal.messages.back(), "\n");
  EXPECT_EQ(terminal.messages.size(), 3u);

  Captured plain;
  ProgressReporter lines(false, plain.writer());
  lines.finish();
  EXPECT_TRUE(plain.messages.empty());
}

}  // namespace
}  // namespace quorvane::cli
