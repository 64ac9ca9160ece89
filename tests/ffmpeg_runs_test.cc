/*
 * Runs a small helper program in place of FFmpeg to check the three ways of starting a child: a
 * probe with a time limit, a stream read in buffers, and an encode whose errors are collected. The
 * helper's arguments set what it writes, how it exits and whether it hangs, so sizes and bytes can
 * be checked exactly. A program that cannot start is reported as a failure with a reason, apart
 * from a timeout or an exit status. The progress reader is tested without a child, on text fed in
 * pieces.
 */
#include "ffmpeg/ffmpeg_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>

#include "tests/test_support.h"

namespace brisquel {
namespace {

using namespace std::chrono_literals;

const std::string helper = CHILD_HELPER_PATH;

TEST(RunProbe, CountsStandardOutputWhileDrainingBothAndKeepsTheErrorsStart) {
  // The sizes are in KiB and far larger than a pipe holds, so reading one output to its end before
  // the other would block the child for good.
  auto r = run_probe({helper, "spew", "4096", "3072"}, 10s);
  EXPECT_FALSE(r.failure);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.stdout_bytes, 4096u * 1024);
  EXPECT_EQ(r.error_text.size(), probe_error_text_bytes);

  auto small = run_probe({helper, "stderr", "496e707574"}, 10s);
  EXPECT_EQ(small.error_text, "Input");
}

TEST(RunProbe, AProbePastItsLimitIsKilledAndCountsAsEmpty) {
  auto started = std::chrono::steady_clock::now();
  // Writes well over 1,000 bytes before the limit, then hangs.
  auto r = run_probe({helper, "spew-sleep", "64", "30000"}, 500ms);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(r.failure);
  EXPECT_TRUE(r.timed_out);
  // Output that did arrive before the kill is not counted, so a hung probe cannot pass for a good
  // one.
  EXPECT_EQ(r.stdout_bytes, 0u);
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 5s);
}

TEST(RunProbe, AProgramThatCannotStartIsAFailureWithAReason) {
  testing::temp_dir dir;
  auto r = run_probe({(dir.path() / "ffmpeg").string(), "-version"}, 10s);
  ASSERT_TRUE(r.failure);
  EXPECT_NE(*r.failure, "");
  EXPECT_FALSE(r.timed_out);
}

TEST(StartStream, ReadFullFillsTheWholeBufferUntilTheEnd) {
  std::string failure;
  // Standard error goes to the null device: the child never stalls on it
  // although nobody reads it.
  auto run = start_stream({helper, "spew", "2600", "2600"}, failure);
  ASSERT_TRUE(run) << failure;
  // 2600 KiB are 2662400 bytes: two full buffers of 1048576 and a rest of 565248. A short read
  // from the pipe must not show up as a size of its own.
  std::vector<std::uint8_t> buffer(1048576);
  std::vector<std::size_t> sizes;
  std::uint64_t total = 0;
  bool pattern_ok = true;
  while (std::size_t n = run->read_full(buffer)) {
    sizes.push_back(n);
    for (std::size_t i = 0; i < n; ++i) {
      // The helper's byte at offset k is k % 251. As 251 does not divide the buffer size, the
      // second buffer starts at 149 rather than 0, and a repeated or lost buffer breaks the
      // pattern.
      if (buffer[i] != (total + i) % 251) pattern_ok = false;
    }
    total += n;
  }
  run->finish();
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1048576, 1048576, 565248}));
  EXPECT_TRUE(pattern_ok);
}

TEST(StartStream, AProgramThatCannotStartGivesNoRunAndAReason) {
  testing::temp_dir dir;
  std::string failure;
  EXPECT_EQ(start_stream({(dir.path() / "ffmpeg").string()}, failure), nullptr);
  EXPECT_NE(failure, "");
}

TEST(RunEncode, CollectsStandardErrorAsUtf8DroppingUndecodableBytes) {
  // E2 82 is a broken sequence cut by "B"; FF is never UTF-8.
  auto r = run_encode({helper, "stderr", "41E282420A43FF44C3A9"});
  EXPECT_FALSE(r.failure);
  EXPECT_EQ(r.exit_status, 0);
  // Only the broken bytes go: the "B" that cuts the sequence short survives, and so does the valid
  // pair C3 A9.
  EXPECT_EQ(r.error_text, "AB\nCD\xC3\xA9");
}

TEST(RunEncode, ReportsTheExitStatusAndSurvivesHeavyOutput) {
  // A nonzero status comes from a program that did run, so it is reported as a status.
  EXPECT_EQ(run_encode({helper, "exit", "3"}).exit_status, 3);
  // Both outputs are read as they come: neither can fill up.
  auto r = run_encode({helper, "spew", "4096", "4096"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_FALSE(r.error_text.empty());
}

// FFmpeg's blocks as it writes them, its first with no time yet.
constexpr std::string_view progress_blocks =
    "frame=0\nout_time_us=N/A\nout_time=N/A\nprogress=continue\n"
    "frame=75\r\nout_time_us=2880078\r\nspeed=9.75x\r\nprogress=continue\r\n"
    "frame=90\nbitrate=N/A\nprogress=continue\n"
    "frame=100\nout_time_us=3960000\nprogress=end\n";

TEST(EncodeProgress, EachBlockWithATimeGivesItsPositionInPiecesOfAnySize) {
  // Pieces of one byte split every key, number and CRLF, so the reader has to carry unfinished
  // lines between calls.
  for (std::size_t piece :
       {std::size_t{1}, std::size_t{7}, progress_blocks.size()}) {
    std::vector<double> positions;
    encode_progress_reader reader(
        [&](double out_time_s) { positions.push_back(out_time_s); });
    const auto* bytes =
        reinterpret_cast<const std::uint8_t*>(progress_blocks.data());
    for (std::size_t at = 0; at < progress_blocks.size(); at += piece)
      reader.feed({bytes + at, std::min(piece, progress_blocks.size() - at)});
    // 2880078 microseconds are 2.880078 seconds. The block of frame 90 has no time and must not
    // repeat the one before it.
    EXPECT_EQ(positions, (std::vector<double>{2.880078, 3.96})) << piece;
  }
}

TEST(EncodeProgress, AnUnfinishedBlockOrNoiseReportsNothing) {
  std::vector<double> positions;
  encode_progress_reader reader(
      [&](double out_time_s) { positions.push_back(out_time_s); });
  // Nothing here may be reported: a negative time, a number with a letter after it, an overlong
  // line, and a valid time whose block never gets its closing progress line.
  const std::string text =
      "out_time_us=-23000\nprogress=continue\nout_time_us=12x\n"
      "progress=continue\n" +
      std::string(10000, 'x') + "\nprogress=continue\nout_time_us=500000\n";
  reader.feed(
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  EXPECT_TRUE(positions.empty());
}

TEST(RunEncode, AProgramThatCannotStartIsAFailureWithAReason) {
  testing::temp_dir dir;
  auto r = run_encode({(dir.path() / "ffmpeg").string()});
  ASSERT_TRUE(r.failure);
  EXPECT_NE(*r.failure, "");
}

}  // namespace
}  // namespace brisquel
