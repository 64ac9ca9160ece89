// Extraction faults the real FFmpeg cannot show on demand: a missing
// program and one that hangs.

#include <gtest/gtest.h>

#include <chrono>

#include "metadata/extract.h"
#include "overlay/caption.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ExtractionWithoutFfmpeg, ProbeFailureLinesThenTheDefaults) {
  testing::temp_dir dir;
  fs::path missing = dir.path() / "mac" / "ffmpeg";
  fs::path video = dir.path() / "clip.mp4";
  testing::write_file(video, "not a video");
  // The system words the reason for a failed start, so the test takes that text from a direct
  // probe and expects it again inside both log lines below, rather than fixing its wording here.
  auto reason = run_probe({missing.string()}).failure;
  ASSERT_TRUE(reason);
  ASSERT_NE(*reason, "");

  testing::log_capture capture;
  auto choice = probe_codec(missing, video);
  EXPECT_EQ(choice.bsf_filter, "h264_mp4toannexb");
  auto values = make_caption_values(extract_sei_info(missing, video, choice));
  EXPECT_EQ(values.camera_name, "NO CAMERA NAME");
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{
                "  H.264 test failed (" + *reason + "), defaulting to H.264",
                "ERROR: " + *reason,
                "Camera: NO CAMERA NAME, Date: Unknown Date, Time: 00:00:00, "
                "GMT Offset: 0"}));
}

TEST(ExtractionWithHangingFfmpeg, BothProbesTimeOutAndH264IsTheDefault) {
  testing::log_capture capture;
  // The 300 ms limit holds for each probe, not for the pair, as both log their own timeout.
  // Without this argument the test would wait out the default limit twice.
  auto choice = probe_codec(HANGING_PROGRAM_PATH, "clip.mp4", 300ms);
  EXPECT_EQ(choice.bsf_filter, "h264_mp4toannexb");
  EXPECT_EQ(choice.format_type, "h264");
  EXPECT_EQ(
      capture.messages(),
      (std::vector<std::string>{"  H.264 codec test timed out",
                                "  H.264 extraction failed, trying HEVC...",
                                "  HEVC codec test timed out",
                                "  Both codecs failed, defaulting to H.264"}));
}

}  // namespace
}  // namespace brisquel
