// The camera's clock through a recording, captioned by the built program:
// records at chosen frames that step the clock, change the GMT offset or
// only jitter. Every frame of the copy is set against the recording encoded
// as the program encodes it, with a caption written out as literal text
// for each run of frames that shows the same date and time.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/calendar.h"
#include "ffmpeg/encode_args.h"
#include "tests/fixtures.h"
#include "tests/log_entries.h"
#include "tests/program_runner.h"
#include "tests/test_support.h"
#include "tools/test_video.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
namespace tv = test_video;

// 04:46:40 on 03-03-1973 at GMT-5, the test-video tool's default record.
constexpr std::int64_t lobby_utc_s = 100000000;
constexpr int lobby_offset = -5;

struct camera_time {
  std::int64_t utc_s;
  int gmt_offset = lobby_offset;
};

// From `frame` on, until the next one, the caption shows `local_s` plus the
// frames' time since then.
struct drawn_from {
  int frame;
  std::int64_t local_s;
};

struct clock_case {
  std::string camera;  // also the file's stem
  int frame_rate = 10;
  double duration_s = 8;
  int gop_frames = 0;
  // The frames that carry a record, and what each says.
  std::vector<int> record_frames;
  std::function<camera_time(int frame)> record;
  std::vector<drawn_from> drawn;
  // The job's lines between "Processed" and "Camera: ".
  std::vector<std::string> clock_lines;
};

std::int64_t local_of(camera_time t) {
  return t.utc_s + std::int64_t{t.gmt_offset} * 3600;
}

// Every `step` frames from 0 up to the video's end.
std::vector<int> every(int step, const clock_case& c) {
  std::vector<int> frames;
  const int count = static_cast<int>(std::lround(c.duration_s * c.frame_rate));
  for (int f = 0; f < count; f += step) frames.push_back(f);
  return frames;
}

std::string two(long long n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02lld", n);
  return buf;
}

// "MM-DD-YYYY" and "HH\:MM\:SS" as a drawtext text option writes them.
std::pair<std::string, std::string> texts_at(std::int64_t local_s) {
  std::int64_t day = local_s / 86400, second = local_s % 86400;
  if (second < 0) {
    second += 86400;
    --day;
  }
  const civil_date d = civil_from_days(day);
  return {two(d.month) + "-" + two(d.day) + "-" + std::to_string(d.year),
          two(second / 3600) + "\\:" + two(second / 60 % 60) +
              "\\:" + two(second % 60)};
}

std::string plain_time(std::int64_t local_s) {
  std::string t = texts_at(local_s).second;
  std::string out;
  for (char ch : t)
    if (ch != '\\') out += ch;
  return out;
}

// The caption with the date and the clock written out for each run of
// frames that shows the same texts.
std::string literal_caption(const clock_case& c, int frame_count) {
  const testing::caption_places at = testing::corner_places();
  const std::string& font = testing::dejavu;
  std::string vf =
      testing::caption_line(font, at.camera, "text='" + c.camera + "'");
  auto shown = [&](int n) {
    std::size_t j = 0;
    while (j + 1 < c.drawn.size() && c.drawn[j + 1].frame <= n) ++j;
    const long long since =
        (n - c.drawn[j].frame) / c.frame_rate;  // whole seconds, frames apart
    return texts_at(c.drawn[j].local_s + since);
  };
  for (int first = 0; first < frame_count;) {
    const auto texts = shown(first);
    int last = first;
    while (last + 1 < frame_count && shown(last + 1) == texts) ++last;
    const std::string when = "enable='between(n\\," + std::to_string(first) +
                             "\\," + std::to_string(last) + ")':";
    vf += "," + testing::caption_line(font, at.date,
                                      when + "text='" + texts.first + "'");
    vf += "," + testing::caption_line(font, at.clock,
                                      when + "text='" + texts.second + "'");
    first = last + 1;
  }
  return vf;
}

// The recording encoded as the program encodes it, with `vf`.
std::string encoded_frames(const fs::path& recording, const std::string& vf,
                           const fs::path& out) {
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
  return testing::frame_checksums(out);
}

std::vector<clock_case> clock_cases() {
  const std::int64_t lobby_local = lobby_utc_s + lobby_offset * 3600;
  std::vector<clock_case> cases;

  // A record per key frame; an NTP correction sets the clock back 13
  // minutes at 6 s.
  clock_case ntp{"NtpStep", 10, 12, 10};
  ntp.record_frames = every(10, ntp);
  ntp.record = [](int f) {
    const int s = f / 10;
    return camera_time{lobby_utc_s + s - (s >= 6 ? 780 : 0)};
  };
  ntp.drawn = {{0, lobby_local}, {60, lobby_local + 6 - 780}};
  ntp.clock_lines = {
      "  Clock step at 6.000 s into the video: -780 s (the record says "
      "04:33:46, the running clock 04:46:46)"};
  cases.push_back(ntp);

  // Daylight saving time ends: 01:59:59 at GMT-4 is followed by 01:00:00
  // at GMT-5.
  const std::int64_t dst_utc = 99986396;  // 01:59:56 at GMT-4
  clock_case dst{"DstFallBack", 10, 8, 10};
  dst.record_frames = every(10, dst);
  dst.record = [dst_utc](int f) {
    const int s = f / 10;
    return camera_time{dst_utc + s, s >= 4 ? -5 : -4};
  };
  dst.drawn = {{0, dst_utc - 4 * 3600}, {40, dst_utc + 4 - 5 * 3600}};
  dst.clock_lines = {
      "  GMT offset change at 4.000 s into the video: -4 to -5 (the record "
      "says 01:00:00)"};
  cases.push_back(dst);

  // A motion-triggered recorder skipped 20 s and went on with the frames'
  // times as though it had not.
  clock_case gap{"MotionGap", 10, 8, 10};
  gap.record_frames = every(10, gap);
  gap.record = [](int f) {
    const int s = f / 10;
    return camera_time{lobby_utc_s + s + (s >= 4 ? 20 : 0)};
  };
  gap.drawn = {{0, lobby_local}, {40, lobby_local + 4 + 20}};
  gap.clock_lines = {
      "  Clock step at 4.000 s into the video: +20 s (the record says "
      "04:47:04, the running clock 04:46:44)"};
  cases.push_back(gap);

  // A record on every frame, each stamped up to half a second early or
  // late and then cut to whole seconds: the clock of the first alone.
  clock_case jitter{"EveryFrameJitter", 10, 6};
  jitter.record_frames = every(1, jitter);
  jitter.record = [](int f) {
    const double jitter_s = f % 4 == 1 ? 0.5 : f % 4 == 3 ? -0.5 : 0;
    return camera_time{lobby_utc_s + static_cast<std::int64_t>(
                                         std::floor(f / 10.0 + jitter_s))};
  };
  jitter.drawn = {{0, lobby_local}};
  cases.push_back(jitter);

  clock_case first{"FirstFrameOnly", 10, 4};
  first.record_frames = {0};
  first.record = [](int) { return camera_time{lobby_utc_s}; };
  first.drawn = {{0, lobby_local}};
  cases.push_back(first);

  // A clock that runs 2% fast over a minute and more: no step, its drift
  // said.
  clock_case drift{"Drift", 2, 66, 2};
  drift.record_frames = every(2, drift);
  drift.record = [](int f) {
    return camera_time{lobby_utc_s +
                       static_cast<std::int64_t>(std::floor(f / 2 * 1.02))};
  };
  drift.drawn = {{0, lobby_local}};
  drift.clock_lines = {
      "  Clock drift from the first to the last record, 65.000 s apart: "
      "+1.000 s (+15385 ppm)"};
  cases.push_back(drift);

  // A step on every frame, more than the caption's 100 stretches: the
  // clock runs on from the 100th.
  clock_case many{"ManySteps", 10, 12};
  many.record_frames = every(1, many);
  many.record = [](int f) { return camera_time{lobby_utc_s + 10 * f}; };
  for (int f = 0; f < 100; ++f) many.drawn.push_back({f, lobby_local + 10 * f});
  for (int f = 1; f < 120; ++f) {
    char at[32];
    std::snprintf(at, sizeof at, "%d.%03d", f / 10, f % 10 * 100);
    many.clock_lines.push_back("  Clock step at " + std::string(at) +
                               " s into the video: +10 s (the record says " +
                               plain_time(lobby_local + 10 * f) +
                               ", the running clock " +
                               plain_time(lobby_local + 10 * (f - 1)) + ")");
  }
  many.clock_lines.push_back(
      "WARNING: The camera's clock starts 120 stretches, more than the "
      "caption's limit of 100; from 10.000 s into the video on, the clock "
      "runs on from the last stretch drawn");
  cases.push_back(many);
  return cases;
}

// The entries of one video's job, from its "Processing: " line to the next
// video's.
std::vector<std::string> entries_of(const std::vector<std::string>& log,
                                    const std::string& file) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& e : log) {
    if (e.starts_with("Processing: ")) in = e == "Processing: " + file;
    if (in) out.push_back(e);
  }
  return out;
}

std::string value_after(const std::vector<std::string>& entries,
                        const std::string& prefix) {
  for (const std::string& e : entries)
    if (e.starts_with(prefix)) return e.substr(prefix.size());
  return "";
}

// What the job logs between the extraction and the caption values.
std::vector<std::string> lines_between(const std::vector<std::string>& entries,
                                       const std::string& after,
                                       const std::string& before) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& e : entries) {
    if (e.starts_with(before)) break;
    if (in) out.push_back(e);
    if (e.starts_with(after)) in = true;
  }
  return out;
}

tv::video_options options_for(const clock_case& c, const fs::path& folder) {
  tv::video_options o;
  o.ffmpeg = tv::configured_ffmpeg();
  o.output = folder / (c.camera + ".mp4");
  o.width = 1280;
  o.height = 720;
  o.frame_rate = c.frame_rate;
  o.duration_s = c.duration_s;
  o.gop_frames = c.gop_frames;
  for (int f : c.record_frames) {
    const camera_time t = c.record(f);
    tv::record_fields fields;
    fields.name_bytes = c.camera;
    fields.timestamp = static_cast<std::uint32_t>(t.utc_s);
    fields.gmt_offset = static_cast<std::int8_t>(t.gmt_offset);
    o.records.push_back({f, tv::camera_record(fields)});
  }
  return o;
}

TEST(ClockSteps, EveryFrameShowsTheTimeOfTheLatestRecordBeforeIt) {
  testing::temp_dir dir;
  const fs::path rec = dir.path() / "rec";
  fs::create_directories(rec);
  const std::vector<clock_case> cases = clock_cases();
  for (const clock_case& c : cases) tv::make_video(options_for(c, rec));
  testing::program_run run = testing::run_built_program(
      dir.path(), {"rec"}, testing::program_ffmpeg().parent_path());
  ASSERT_EQ(run.status, 0) << run.console;
  const std::vector<std::string> log =
      testing::log_entries(testing::read_file(dir.path() / "overlay_log.txt"));

  for (const clock_case& c : cases) {
    SCOPED_TRACE(c.camera);
    const std::vector<std::string> entries = entries_of(log, c.camera + ".mp4");
    EXPECT_EQ(lines_between(entries, "Processed ", "Camera: "), c.clock_lines);
    const fs::path recording = rec / (c.camera + ".mp4");
    const fs::path copy = rec / "with_overlay" / (c.camera + "_overlay.mp4");
    ASSERT_TRUE(fs::exists(copy)) << testing::joined(entries);
    if (c.drawn.size() == 1) {
      // A clock that never steps draws what one record in the first frame
      // draws, in the filter it has always had.
      const std::int64_t local = c.drawn[0].local_s;
      EXPECT_EQ(
          value_after(entries, "Video filter: "),
          testing::caption_filter(testing::dejavu, c.camera,
                                  testing::date_text(local), local % 86400));
    }
    const int frames = tv::frame_count(options_for(c, rec));
    EXPECT_EQ(testing::frame_checksums(copy),
              encoded_frames(recording, literal_caption(c, frames),
                             dir.path() / (c.camera + "-literal.mp4")));
  }
}

// How many of the video's frames come before its first shown one: a cut
// copy's lead-in, which an edit list hides.
int hidden_frames(const fs::path& video) {
  const std::string out = tv::standard_output_of(
      {(tv::configured_ffmpeg().parent_path() / "ffprobe").string(), "-v",
       "error", "-select_streams", "v:0", "-show_entries", "packet=pts", "-of",
       "csv=p=0", video.string()});
  std::istringstream lines(out);
  int hidden = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("-")) ++hidden;
  return hidden;
}

// A copy cut without encoding again keeps the frames from the key frame
// before the cut, the record's among them, and hides them. Each picture of
// its captioned copy shows what the same picture shows in the uncut one's:
// the record's time on the record's frame, 23:59:58 on the day before.
TEST(ClockSteps, ACutCopyShowsTheUncutCopysTimeOnEachPicture) {
  testing::temp_dir dir;
  const fs::path rec = dir.path() / "rec";
  fs::create_directories(rec);
  clock_case whole{"Whole", 25, 4};
  whole.record_frames = {0};
  whole.record = [](int) { return camera_time{100069198}; };
  const std::int64_t local = 100069198 - 5 * 3600;
  whole.drawn = {{0, local}};
  tv::make_video(options_for(whole, rec));
  const fs::path whole_video = rec / "Whole.mp4";
  const fs::path cut_video = rec / "Cut.mp4";
  tv::standard_output_of({tv::configured_ffmpeg().string(), "-v", "error",
                          "-ss", "1.3", "-i", whole_video.string(), "-c",
                          "copy", "-y", cut_video.string()});
  const int hidden = hidden_frames(cut_video);
  ASSERT_GT(hidden, 25) << "the cut keeps no lead-in of a second or more";

  testing::program_run run = testing::run_built_program(
      dir.path(), {"rec"}, testing::program_ffmpeg().parent_path());
  ASSERT_EQ(run.status, 0) << run.console;

  // The cut copy's frame n is the uncut one's frame n + hidden.
  clock_case cut = whole;
  cut.camera = "Cut";
  cut.drawn = {{-hidden, local}};
  const int frames = tv::frame_count(options_for(whole, rec));
  for (const auto& [c, video, count] :
       {std::tuple{whole, whole_video, frames},
        std::tuple{cut, cut_video, frames - hidden}}) {
    SCOPED_TRACE(c.camera);
    // The caption's camera name is the record's, Whole's in both.
    clock_case literal = c;
    literal.camera = "Whole";
    EXPECT_EQ(testing::frame_checksums(rec / "with_overlay" /
                                       (c.camera + "_overlay.mp4")),
              encoded_frames(video, literal_caption(literal, count),
                             dir.path() / (c.camera + "-literal.mp4")));
  }
}

}  // namespace
}  // namespace brisquel
