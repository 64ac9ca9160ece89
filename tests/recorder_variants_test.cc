// Recordings made the way current cameras and recorders make them, each
// captioned by the built program: every copy must be one that the common
// players open, 8-bit 4:2:0 H.264 at High profile or below, with every frame
// of the recording at its own time, its sound and its date.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ffmpeg/encode_args.h"
#include "process/subprocess.h"
#include "tests/fixtures.h"
#include "tests/log_entries.h"
#include "tests/program_runner.h"
#include "tests/test_support.h"
#include "tools/test_video.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
namespace tv = test_video;
using testing::frame_checksums;

struct variant {
  std::string camera;  // also the file's stem
  tv::video_codec codec = tv::video_codec::h264;
  std::string pixel_format = "yuv420p";
  bool full_range = false;
  bool interlaced = false;
  bool fragmented = false;
  tv::audio_track audio = tv::audio_track::none;
  std::vector<tv::audio_track> more_audio;
  int width = 160;
  int height = 120;
  // The recording's profile, pixel format, range and field order as
  // ffprobe reports them.
  std::string recorded = "High|yuv420p|unknown|progressive";
  int frame_rate = 25;
  std::optional<tv::frame_rate_change> rate_change;
  double duration_s = 1;
  bool record = true;
  // The recording's own creation_time tag.
  std::string creation_time;
  // The copy's sound codecs, one a line ("" for none), its frame size and
  // its creation_time as ffprobe shows them.
  std::string copy_audio;
  std::string copy_size = "160|120";
  std::string copy_creation_time = "1973-03-03T09:46:40.000000Z";
  // The job's lines under the caption values on what the copy does
  // differently: sound encoded or left out, a frame padded.
  std::vector<std::string> job_lines;
  // The record's payload as a standard recorder writes it, escaped; its
  // offset, and the local time that it gives.
  tv::payload_escaping escaping = tv::payload_escaping::none;
  std::int8_t gmt_offset = -5;
  std::string local_time = "04:46:40";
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
  fragmented.copy_audio = "aac";
  // Idling at 15 fps, then recording motion at 30, and the other way round.
  variant up{"Rate15Then30"};
  up.frame_rate = 15;
  up.rate_change = tv::frame_rate_change{8, 30};
  up.duration_s = 20;
  variant down{"Rate30Then15"};
  down.frame_rate = 30;
  down.rate_change = tv::frame_rate_change{8, 15};
  down.duration_s = 20;
  const std::string alaw_line =
      "Audio: pcm_alaw cannot be copied into MP4; encoding it as AAC";
  variant alaw{"G711Alaw"};
  alaw.audio = tv::audio_track::alaw;
  alaw.copy_audio = "aac";
  alaw.job_lines = {alaw_line};
  variant mulaw{"G711Mulaw"};
  mulaw.audio = tv::audio_track::mulaw;
  mulaw.copy_audio = "aac";
  mulaw.job_lines = {
      "Audio: pcm_mulaw cannot be copied into MP4; encoding it as AAC"};
  // Each sound stream copied or encoded by itself, every one kept.
  variant mp3_alaw{"Mp3StereoG711Mono"};
  mp3_alaw.audio = tv::audio_track::mp3;
  mp3_alaw.more_audio = {tv::audio_track::alaw};
  mp3_alaw.copy_audio = "mp3\naac";
  mp3_alaw.job_lines = {alaw_line};
  variant aac_alaw{"AacG711"};
  aac_alaw.audio = tv::audio_track::sine;
  aac_alaw.more_audio = {tv::audio_track::alaw};
  aac_alaw.copy_audio = "aac\naac";
  aac_alaw.job_lines = {alaw_line};
  variant ima{"AdpcmIma"};
  ima.audio = tv::audio_track::adpcm_ima;
  ima.copy_audio = "aac";
  ima.job_lines = {
      "Audio: adpcm_ima_qt cannot be copied into MP4; encoding it as AAC"};
  variant g726{"G726"};
  g726.audio = tv::audio_track::g726;
  g726.copy_audio = "aac";
  g726.job_lines = {
      "Audio: adpcm_g726 cannot be copied into MP4; encoding it as AAC"};
  // Sound no FFmpeg decodes is left out; the video and its other sound
  // are not.
  variant unknown{"UnknownSound"};
  unknown.audio = tv::audio_track::sine;
  unknown.more_audio = {tv::audio_track::unknown};
  unknown.copy_audio = "aac";
  unknown.job_lines = {
      "WARNING: Audio stream #0:2, none (zzzz / 0x7A7A7A7A), cannot be "
      "decoded by this FFmpeg, nor copied into MP4; the copy leaves it out"};
  // Odd sizes, which 4:2:0 cannot hold, padded by one line or column.
  variant odd422{"Avc422OddHeight", tv::video_codec::h264, "yuv422p"};
  odd422.width = 640;
  odd422.height = 361;
  odd422.recorded = "High 4:2:2|yuv422p|unknown|progressive";
  odd422.copy_size = "640|362";
  odd422.job_lines = {
      "Video: 640x361 is odd in size, which 4:2:0 cannot hold; padding it to "
      "640x362 with one black line at the bottom"};
  variant odd444{"Hevc444OddSize", tv::video_codec::hevc, "yuv444p"};
  odd444.width = 1921;
  odd444.height = 1081;
  odd444.recorded = "Rext|yuv444p|tv|unknown";
  odd444.copy_size = "1922|1082";
  odd444.job_lines = {
      "Video: 1921x1081 is odd in size, which 4:2:0 cannot hold; padding it "
      "to 1922x1082 with one black column at the right and one black line "
      "at the bottom"};
  // The record's time wins over the recording's own tag.
  variant aac{"AacDated"};
  aac.audio = tv::audio_track::sine;
  aac.creation_time = "2021-05-06T07:08:09Z";
  aac.copy_audio = "aac";
  variant kept{"NoRecordDated"};
  kept.record = false;
  kept.creation_time = "2021-05-06T07:08:09Z";
  kept.copy_creation_time = "2021-05-06T07:08:09.000000Z";
  variant undated{"NoRecordUndated"};
  undated.record = false;
  undated.copy_creation_time = "";
  variant escaped{"EscapedGmtPlus2", tv::video_codec::hevc};
  escaped.recorded = "Main|yuv420p|tv|unknown";
  escaped.escaping = tv::payload_escaping::standard;
  escaped.gmt_offset = 2;
  escaped.local_time = "11:46:40";
  return {hevc10,   hevc444,  h422,  full, interlaced, fragmented, up,
          down,     alaw,     mulaw, aac,  kept,       undated,    escaped,
          mp3_alaw, aac_alaw, ima,   g726, unknown,    odd422,     odd444};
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

// The container's creation_time tag as ffprobe shows it, "" for none.
std::string creation_time_of(const fs::path& video) {
  std::string out = tv::standard_output_of(
      {(tv::configured_ffmpeg().parent_path() / "ffprobe").string(), "-v",
       "error", "-show_entries", "format_tags=creation_time", "-of",
       "compact=p=0:nk=1", video});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Each frame's presentation time relative to the first, to the hundredth of
// a second, in display order.
std::vector<long long> frame_times_cs(const fs::path& video) {
  const std::string out = tv::standard_output_of(
      {(tv::configured_ffmpeg().parent_path() / "ffprobe").string(), "-v",
       "error", "-select_streams", "v:0", "-show_entries",
       "frame=best_effort_timestamp_time", "-of", "csv=p=0", video});
  std::vector<double> times;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    if (!line.empty()) times.push_back(std::stod(line));
    pos = end + 1;
  }
  std::sort(times.begin(), times.end());
  std::vector<long long> cs;
  for (double t : times) cs.push_back(std::llround((t - times.front()) * 100));
  return cs;
}

// The first sound stream's packets as stored.
std::string audio_digest(const fs::path& video) {
  return tv::standard_output_of({tv::configured_ffmpeg().string(), "-v",
                                 "error", "-i", video.string(), "-map", "0:a:0",
                                 "-c", "copy", "-f", "streamhash", "-"});
}

tv::video_options options_for(const variant& v, const fs::path& folder) {
  tv::video_options o;
  o.ffmpeg = tv::configured_ffmpeg();
  o.output = folder / (v.camera + ".mp4");
  o.codec = v.codec;
  o.pixel_format = v.pixel_format;
  o.full_range = v.full_range;
  o.interlaced = v.interlaced;
  o.fragmented = v.fragmented;
  o.audio = v.audio;
  o.more_audio = v.more_audio;
  o.width = v.width;
  o.height = v.height;
  o.frame_rate = v.frame_rate;
  o.rate_change = v.rate_change;
  o.duration_s = v.duration_s;
  o.creation_time = v.creation_time;
  if (!v.record) o.placement = tv::record_placement::none;
  tv::record_fields f;
  f.name_bytes = v.camera;
  f.gmt_offset = v.gmt_offset;
  o.payload = tv::camera_record(f);
  o.escaping = v.escaping;
  return o;
}

TEST(RecorderVariants, EveryCopyIsEightBitFourTwoZeroAtHighOrBelow) {
  testing::temp_dir dir;
  const fs::path rec = dir.path() / "rec";
  fs::create_directories(rec);
  for (const variant& v : variants()) tv::make_video(options_for(v, rec));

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
    const std::string camera_line =
        v.record ? "Camera: " + v.camera +
                       ", Date: 03-03-1973, Time: " + v.local_time +
                       ", GMT Offset: " + std::to_string(v.gmt_offset)
                 : "Camera: NO CAMERA NAME, Date: Unknown Date, Time: "
                   "00:00:00, GMT Offset: 0";
    // The job's own lines come right under the caption values.
    const auto at = std::find(log.begin(), log.end(), camera_line);
    ASSERT_NE(at, log.end()) << camera_line;
    const auto lines_end = std::find_if(at + 1, log.end(), [](auto& e) {
      return !e.starts_with("Audio: ") && !e.starts_with("Video: ") &&
             !e.starts_with("WARNING: Audio");
    });
    EXPECT_EQ(std::vector<std::string>(at + 1, lines_end), v.job_lines);
    EXPECT_TRUE(
        logged("Created: " + v.camera + "_overlay.mp4 in with_overlay/ *"));
    const fs::path copy = rec / "with_overlay" / (v.camera + "_overlay.mp4");
    // Every variant is reported, whatever became of the others.
    if (!fs::exists(copy)) {
      ADD_FAILURE() << "no copy";
      continue;
    }
    const fs::path recording = rec / (v.camera + ".mp4");
    EXPECT_EQ(
        probe(recording, "v:0", "profile,pix_fmt,color_range,field_order"),
        v.recorded);
    EXPECT_EQ(probe(recording, "v:0", "width,height"),
              std::to_string(v.width) + "|" + std::to_string(v.height));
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
    EXPECT_EQ(probe(copy, "v:0", "width,height"), v.copy_size);
    EXPECT_EQ(probe(copy, "a", "codec_name"), v.copy_audio);
    if (v.audio == tv::audio_track::sine || v.audio == tv::audio_track::mp3)
      EXPECT_EQ(audio_digest(copy), audio_digest(recording));
    EXPECT_EQ(creation_time_of(copy), v.copy_creation_time);

    const std::vector<long long> times = frame_times_cs(recording);
    EXPECT_EQ(static_cast<int>(times.size()),
              tv::frame_count(options_for(v, rec)));
    EXPECT_EQ(frame_times_cs(copy), times);
  }
}

// A recording that runs past midnight local time, and one that does not,
// each captioned by the built program and set against the same recording
// encoded as the program encodes it, with a caption whose dates are written
// out: the day before up to the frame whose clock shows 00:00:00, the next
// day from that frame on. Every frame of the copy must be that frame.
TEST(RecorderVariants, TheDateTurnsOnTheFrameWhoseClockShowsMidnight) {
  struct row {
    std::string camera;
    std::uint32_t timestamp;
    long long start_s;
    // The first frame drawn with the next date; none for a recording that
    // ends before midnight.
    std::optional<int> turn_frame;
  };
  const std::string& font = testing::dejavu;
  // 23:59:58 on 03-03-1973 at GMT-5, and the default 04:46:40.
  const std::vector<row> rows = {{"Midnight", 100069198, 86398, 50},
                                 {"Morning", 100000000, 17200, std::nullopt}};
  testing::temp_dir dir;
  const fs::path rec = dir.path() / "rec";
  fs::create_directories(rec);
  for (const row& r : rows) {
    tv::video_options o;
    o.ffmpeg = tv::configured_ffmpeg();
    o.output = rec / (r.camera + ".mp4");
    // Frames on which the caption keeps its corner layout.
    o.width = 1280;
    o.height = 720;
    o.duration_s = 4;
    tv::record_fields f;
    f.name_bytes = r.camera;
    f.timestamp = r.timestamp;
    o.payload = tv::camera_record(f);
    tv::make_video(o);
  }
  testing::program_run run = testing::run_built_program(
      dir.path(), {"rec"}, tv::configured_ffmpeg().parent_path());
  ASSERT_EQ(run.status, 0) << run.console;

  const testing::caption_places at = testing::corner_places();
  auto written_out = [&](const row& r, const std::string& date_options) {
    return testing::caption_line(font, at.camera, "text='" + r.camera + "'") +
           "," + date_options + "," +
           testing::caption_line(
               font, at.clock, "text='" + testing::clock_text(r.start_s) + "'");
  };
  auto encoded = [&](const fs::path& recording, const std::string& vf,
                     const std::string& name) {
    const fs::path out = dir.path() / name;
    tv::standard_output_of({tv::configured_ffmpeg().string(),
                            "-v",
                            "error",
                            "-i",
                            recording.string(),
                            "-vf",
                            vf,
                            "-fps_mode",
                            "passthrough",
                            "-enc_time_base:v",
                            "-1",
                            "-c:v",
                            "libx264",
                            "-threads:v",
                            std::to_string(x264_threads),
                            "-preset",
                            "ultrafast",
                            "-crf",
                            "23",
                            "-pix_fmt",
                            "yuv420p",
                            "-an",
                            "-y",
                            "-f",
                            "mp4",
                            out.string()});
    return frame_checksums(out);
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.camera);
    const fs::path recording = rec / (r.camera + ".mp4");
    const std::string copy =
        frame_checksums(rec / "with_overlay" / (r.camera + "_overlay.mp4"));
    const std::string day_before =
        testing::caption_line(font, at.date, "text='03-03-1973'");
    const std::string as_before = encoded(recording, written_out(r, day_before),
                                          r.camera + "-day-before.mp4");
    if (!r.turn_frame) {
      EXPECT_EQ(copy, as_before);
      continue;
    }
    const std::string n = std::to_string(*r.turn_frame);
    const std::string turning =
        testing::caption_line(font, at.date,
                              "enable='lt(n\\," + n + ")':text='03-03-1973'") +
        "," +
        testing::caption_line(font, at.date,
                              "enable='gte(n\\," + n + ")':text='03-04-1973'");
    EXPECT_EQ(copy, encoded(recording, written_out(r, turning),
                            r.camera + "-turning.mp4"));
    EXPECT_NE(copy, as_before);
  }
}

}  // namespace
}  // namespace brisquel
