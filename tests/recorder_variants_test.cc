// Recordings made the way current cameras and recorders make them, each
// captioned by the built program: every copy must be one that the common
// players open, 8-bit 4:2:0 H.264 at High profile or below.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "process/subprocess.h"
#include "tests/log_entries.h"
#include "tests/program_runner.h"
#include "tests/test_support.h"
#include "tools/test_video.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
namespace tv = test_video;

struct variant {
  std::string camera;  // also the file's stem
  tv::video_codec codec = tv::video_codec::h264;
  std::string pixel_format = "yuv420p";
  bool full_range = false;
  bool interlaced = false;
  bool fragmented = false;
  tv::audio_track audio = tv::audio_track::none;
  // The recording's profile, pixel format, range and field order as
  // ffprobe reports them.
  std::string recorded;
};

std::vector<variant> variants() {
  variant hevc10{"Hevc10", tv::video_codec::hevc, "yuv420p10le"};
  hevc10.recorded = "Main 10|yuv420p10le|tv|unknown";
  variant hevc444{"Hevc444", tv::video_codec::hevc, "yuv444p"};
  hevc444.recorded = "Rext|yuv444p|tv|unknown";
  variant h422{"Avc422", tv::video_codec::h264, "yuv422p"};
  h422.recorded = "High 4:2:2|yuv422p|unknown|progressive";
  variant full{"AvcFull"};
  full.full_range = true;
  full.recorded = "High|yuvj420p|pc|progressive";
  variant interlaced{"AvcInterlaced"};
  interlaced.interlaced = true;
  interlaced.recorded = "High|yuv420p|unknown|tt";
  variant fragmented{"Fragmented"};
  fragmented.fragmented = true;
  fragmented.audio = tv::audio_track::sine;
  fragmented.recorded = "High|yuv420p|unknown|progressive";
  return {hevc10, hevc444, h422, full, interlaced, fragmented};
}

// One stream's entries as ffprobe reports them, "codec_name|profile|...".
std::string probe(const fs::path& video, const std::string& stream,
                  const std::string& entries) {
  std::string out = tv::standard_output_of(
      {(tv::configured_ffmpeg().parent_path() / "ffprobe").string(), "-v",
       "error", "-select_streams", stream, "-show_entries", "stream=" + entries,
       "-of", "compact=p=0:nk=1", video});
  while (!out.empty() && (out.back() == '\n' || out.back() == '|'))
    out.pop_back();
  return out;
}

TEST(RecorderVariants, EveryCopyIsEightBitFourTwoZeroAtHighOrBelow) {
  testing::temp_dir dir;
  const fs::path rec = dir.path() / "rec";
  fs::create_directories(rec);
  for (const variant& v : variants()) {
    tv::video_options o;
    o.ffmpeg = tv::configured_ffmpeg();
    o.output = rec / (v.camera + ".mp4");
    o.codec = v.codec;
    o.pixel_format = v.pixel_format;
    o.full_range = v.full_range;
    o.interlaced = v.interlaced;
    o.fragmented = v.fragmented;
    o.audio = v.audio;
    tv::record_fields f;
    f.name_bytes = v.camera;
    o.payload = tv::camera_record(f);
    tv::make_video(o);
  }

  testing::program_run run = testing::run_built_program(
      dir.path(), {"rec"}, testing::program_ffmpeg().parent_path());
  ASSERT_EQ(run.status, 0) << run.console;
  const std::vector<std::string> log =
      testing::log_entries(testing::read_file(dir.path() / "overlay_log.txt"));
  auto logged = [&](const std::string& pattern) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& e) {
      return testing::glob_match(pattern, e);
    });
  };

  auto high_or_below = [](const std::string& profile) {
    return profile == "Constrained Baseline" || profile == "Baseline" ||
           profile == "Main" || profile == "High";
  };
  for (const variant& v : variants()) {
    SCOPED_TRACE(v.camera);
    EXPECT_TRUE(logged("Camera: " + v.camera +
                       ", Date: 03-03-1973, Time: 04:46:40, GMT Offset: -5"));
    EXPECT_TRUE(
        logged("Created: " + v.camera + "_overlay.mp4 in with_overlay/ *"));
    const fs::path copy = rec / "with_overlay" / (v.camera + "_overlay.mp4");
    ASSERT_TRUE(fs::exists(copy));
    const fs::path recording = rec / (v.camera + ".mp4");
    EXPECT_EQ(
        probe(recording, "v:0", "profile,pix_fmt,color_range,field_order"),
        v.recorded);
    // A fragmented MP4 holds movie fragment boxes.
    EXPECT_EQ(testing::read_file(recording).find("moof") != std::string::npos,
              v.fragmented);

    const std::string codec = probe(copy, "v:0", "codec_name");
    const std::string profile = probe(copy, "v:0", "profile");
    const std::string pix_fmt = probe(copy, "v:0", "pix_fmt");
    EXPECT_EQ(codec, "h264");
    EXPECT_TRUE(high_or_below(profile)) << profile;
    // yuvj420p is FFmpeg's name for full-range 8-bit 4:2:0.
    EXPECT_TRUE(pix_fmt == "yuv420p" || pix_fmt == "yuvj420p") << pix_fmt;
    if (v.audio != tv::audio_track::none)
      EXPECT_EQ(probe(copy, "a:0", "codec_name"), "aac");
  }
}

}  // namespace
}  // namespace brisquel
