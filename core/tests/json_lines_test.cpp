/*
 * Tests JsonLinesSink, which writes a header line with the version and string table, then one JSON
 * object per diff operation, through a BufferedWriter. MemoryOutput records what reaches the
 * output, each write size and the flush count, so tests can see that records stay buffered until
 * finish flushes them. Further tests check string escaping, that only one header is written, that
 * non-finite numbers are rejected without damaging the output, and that errors from a closed pipe
 * or a full device surface only when bytes actually reach the descriptor.
 */
#include "core/src/output/json_lines.hpp"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/tests/support/memory_output.hpp"

namespace quorvane {
namespace {

using output::BufferedWriter;
using output::json_lines::JsonLinesSink;
using testing::MemoryOutput;

TEST(JsonLinesSink, HeaderThenOneLinePerOperationReachingOutputAtFinish) {
  MemoryOutput out;
  BufferedWriter writer(out);
  JsonLinesSink sink(writer, "1");
  const std::vector<std::string> strings = {"", "Data"};

  ASSERT_TRUE(sink.begin(strings).has_value());
  ASSERT_TRUE(sink.emit(DiffOp::SheetAdded{1}).has_value());
  // Both the header and the record are still in the writer's buffer.
  EXPECT_EQ(out.data, "");  // no flush per record
  ASSERT_TRUE(sink.finish().has_value());
  EXPECT_EQ(out.data,
            "{\"kind\":\"Header\",\"version\":\"1\",\"strings\":[\"\",\"Data\"]}\n"
            "{\"kind\":\"SheetAdded\",\"sheet\":1}\n");
  // finish flushes exactly once.
  EXPECT_EQ(out.flushes, 1u);
}

TEST(JsonLinesSink, HeaderIsWrittenOnceAndAloneWhenNothingChanged) {
  MemoryOutput out;
  BufferedWriter writer(out);
  JsonLinesSink sink(writer, "1");
  // Covers a quote, a backslash, control byte 0x01 and a newline, which must be escaped, and
  // non-ASCII UTF-8 bytes, which pass through unescaped.
  const std::vector<std::string> strings = {"", "q\"uote", "back\\slash", "ctl\x01\n", "\xC3\xA9t\xC3\xA9"};
  ASSERT_TRUE(sink.begin(strings).has_value());
  // A second begin writes nothing, so the output holds one header.
  ASSERT_TRUE(sink.begin(strings).has_value());
  ASSERT_TRUE(sink.finish().has_value());
  EXPECT_EQ(out.data,
            "{\"kind\":\"Header\",\"version\":\"1\",\"strings\":[\"\",\"q\\\"uote\",\"back\\\\slash\","
            "\"ctl\\u0001\\n\",\"\xC3\xA9t\xC3\xA9\"]}\n");
  EXPECT_TRUE(sink.header_written());
}

TEST(JsonLinesSink, NonFiniteRecordIsDroppedWholeAndSinkStaysUsable) {
  MemoryOutput out;
  BufferedWriter writer(out);
  JsonLinesSink sink(writer, "1");
  ASSERT_TRUE(sink.begin(std::vector<std::string>{""}).has_value());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto r = sink.emit(DiffOp::CellEdited{0,
                                        {0, 0},
                                        {{0, 0}, CellValue::number(nan), std::nullopt},
                                        {{0, 0}, CellValue::blank(), std::nullopt},
                                        FormulaDiffResult::Unknown, {}});
  // The record fails as a whole: no partial line reaches the buffer, and the next emit still
  // succeeds.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), DiffError(DiffError::SinkError{"non-finite numbers are not supported in JSON output"}));
  EXPECT_EQ(r.error().display(),
            "[GWEAVE_DIFF_002] sink error: non-finite numbers are not supported in JSON output. Suggestion: check the "
            "output destination and retry.");
  ASSERT_TRUE(sink.emit(DiffOp::SheetRemoved{0}).has_value());
  ASSERT_TRUE(sink.finish().has_value());
  EXPECT_EQ(out.data,
            "{\"kind\":\"Header\",\"version\":\"1\",\"strings\":[\"\"]}\n"
            "{\"kind\":\"SheetRemoved\",\"sheet\":0}\n");
}

// A pipe whose reading end is closed: every write fails with the platform's broken-pipe error.
struct ClosedPipe {
  ClosedPipe() {
    // Ignoring SIGPIPE makes the write return EPIPE instead of killing the test process.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    fd = fds[1];
  }
  ~ClosedPipe() { ::close(fd); }
  int fd = -1;
};

TEST(JsonLinesSink, ClosedPipeFailsAtFirstWriteThatReachesTheOutput) {
  ClosedPipe pipe;
  output::FdOutput fd_out(pipe.fd);
  BufferedWriter writer(fd_out);
  JsonLinesSink sink(writer, "1");
  ASSERT_TRUE(sink.begin(std::vector<std::string>{"", "Data"}).has_value());
  ASSERT_TRUE(sink.emit(DiffOp::SheetAdded{1}).has_value());  // still in the buffer
  // The error appears only when finish pushes the buffer out to the descriptor.
  auto r = sink.finish();
  ASSERT_FALSE(r.has_value());
  const std::string broken_pipe = std::system_category().message(EPIPE);
  EXPECT_EQ(r.error(), DiffError(DiffError::SinkError{broken_pipe}));
  EXPECT_EQ(r.error().display(),
            "[GWEAVE_DIFF_002] sink error: " + broken_pipe + ". Suggestion: check the output destination and retry.");

  // Once a record no longer fits the buffer, the emit itself fails.
  ClosedPipe pipe2;
  output::FdOutput fd_out2(pipe2.fd);
  BufferedWriter writer2(fd_out2);
  JsonLinesSink sink2(writer2, "1");
  ASSERT_TRUE(sink2.begin(std::vector<std::string>{""}).has_value());
  std::size_t emitted = 0;
  std::expected<void, DiffError> e;
  while ((e = sink2.emit(DiffOp::SheetAdded{1})).has_value()) ++emitted;
  // Emits succeed while the header and records fit in the buffer; the first record that would
  // overflow it forces a write, and that emit fails.
  EXPECT_EQ(emitted, (BufferedWriter::kCapacity - 47) / 32);  // 47-byte header, 32-byte records
  EXPECT_EQ(e.error(), DiffError(DiffError::SinkError{broken_pipe}));
}

TEST(JsonLinesSink, FullDeviceFailsAHeaderLongerThanTheBuffer) {
  const int fd = ::open("/dev/full", O_WRONLY);
  // /dev/full opens normally but fails every write with ENOSPC.
  if (fd < 0) GTEST_SKIP() << "/dev/full not available";
  output::FdOutput fd_out(fd);
  BufferedWriter writer(fd_out);
  JsonLinesSink sink(writer, "1");
  // Each string alone is as long as the buffer, so begin must write to the device before it
  // returns.
  const std::vector<std::string> strings(2, std::string(BufferedWriter::kCapacity, 'x'));
  auto r = sink.begin(strings);
  ::close(fd);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), DiffError(DiffError::SinkError{std::system_category().message(ENOSPC)}));
  // A header that failed to write is not marked as written.
  EXPECT_FALSE(sink.header_written());
}

TEST(BufferedWriter, BuffersSmallWritesAndPassesLongOnesStraightThrough) {
  MemoryOutput out;
  BufferedWriter writer(out);
  const std::string a(100, 'a'), b(8100, 'b'), c(9000, 'c'), d(10, 'd');
  for (const std::string* s : {&a, &b, &c, &d}) ASSERT_TRUE(writer.write_all(*s).has_value());
  // The 100 buffered bytes go out when 8100 more arrive, and 8100 and 9000 each go out in one
  // write. The last 10 bytes wait for flush.
  EXPECT_EQ(out.write_sizes, (std::vector<std::size_t>{100, 8100, 9000}));
  ASSERT_TRUE(writer.flush().has_value());
  EXPECT_EQ(out.write_sizes, (std::vector<std::size_t>{100, 8100, 9000, 10}));
  EXPECT_EQ(out.data, a + b + c + d);
  EXPECT_EQ(out.flushes, 1u);
}

}  // namespace
}  // namespace quorvane
