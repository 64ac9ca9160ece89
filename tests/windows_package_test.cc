// The Windows package, unzipped, run under Wine as a Windows user runs it:
// its brisquel.exe with the progress window (on the X server in DISPLAY),
// its own ffmpeg.exe, the log beside the program. Every test works on a
// copy of the package of its own. scripts/test-windows-package.sh sets up
// the Wine prefix (WINEPREFIX) and the X server and runs this.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.h"
#include "process/subprocess.h"
#include "tests/fixtures.h"
#include "tests/job_entries.h"
#include "tests/log_entries.h"
#include "tests/program_runner.h"
#include "tests/test_support.h"
#include "tools/test_video.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::dejavu;
using testing::expect_entries;
using testing::fixture_video;
using testing::frame_checksums;
using testing::glob_match;
using testing::log_entries;
using testing::read_file;
using testing::recording;
using testing::summary;
using testing::temp_dir;
using testing::write_file;
namespace tv = test_video;

const fs::path package_dir = BRISQUEL_WINDOWS_PACKAGE_DIR;
const fs::path helper_dir = BRISQUEL_WINDOWS_HELPER_DIR;
const fs::path screenshot_dir =
    fs::path(BRISQUEL_TEST_BIN_DIR) / "windows-screenshots";

// The Windows name Wine gives a path of this machine.
std::string windows_path(const fs::path& p) {
  std::string s = "Z:" + p.string();
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

fs::path wine_fonts() {
  const char* prefix = std::getenv("WINEPREFIX");
  return fs::path(prefix != nullptr ? prefix : "") / "drive_c/windows/Fonts";
}

// The fonts the Windows side finds: with `arial` the program's own first
// choice is there (the Linux build's DejaVu Sans under Arial's name, so
// both builds draw with the same font); without it only fontconfig, in
// ffmpeg.exe, can pick one.
enum class windows_fonts { arial, fontconfig_only };

void use_fonts(windows_fonts f) {
  const fs::path dir = wine_fonts();
  fs::create_directories(dir);
  fs::remove(dir / "arial.ttf");
  fs::copy_file(dejavu, dir / "DejaVuSans.ttf",
                fs::copy_options::overwrite_existing);
  if (f == windows_fonts::arial)
    fs::copy_file(dejavu, dir / "arial.ttf",
                  fs::copy_options::overwrite_existing);
}

// A running Windows program. Destroying it kills it, so a hung one (Qt
// waits on an error box when it cannot start) ends with its test.
class wine_program {
 public:
  wine_program(const fs::path& work_dir, const fs::path& exe,
               const std::vector<std::string>& args) {
    command cmd = {"/usr/bin/wine", exe.string()};
    cmd.insert(cmd.end(), args.begin(), args.end());
    testing::working_folder in(work_dir);
    child_ = spawn_child(
        {cmd, child_output::null_device, child_output::null_device});
  }
  /// The exit status, or nullopt when `limit` passed first.
  std::optional<int> wait(std::chrono::seconds limit) {
    return child_->wait_until(std::chrono::steady_clock::now() + limit);
  }

 private:
  std::unique_ptr<child_process> child_;
};

// The entries of a log the Windows program wrote.
std::vector<std::string> windows_log(const fs::path& file) {
  std::string text = read_file(file);
  // Every line feed is written as CR LF; a CR of the message stays.
  std::string lf;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
      lf += text[i];
  return log_entries(lf);
}

// The package copy of one test, and the folder it runs in.
class package_copy {
 public:
  package_copy() {
    fs::copy(package_dir, top(), fs::copy_options::recursive);
    fs::create_directories(work());
  }
  // brisquel.exe sits at the top, with ffmpeg.exe and the DLLs beside it.
  fs::path top() const { return dir_.path() / "Brisquel"; }
  fs::path exe() const { return top() / "brisquel.exe"; }
  fs::path work() const { return dir_.path() / "work"; }
  fs::path log_file() const { return top() / "overlay_log.txt"; }
  std::vector<std::string> log() const { return windows_log(log_file()); }

 private:
  temp_dir dir_;
};

// Records the X display while it lives, one PNG for each change, for a
// person to look at (the tests check the log and the program's end).
class screen_recording {
 public:
  explicit screen_recording(const std::string& name) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr) return;
    const fs::path dir = screenshot_dir / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    child_ =
        spawn_child({{tv::configured_ffmpeg().string(), "-v", "error", "-f",
                      "x11grab", "-draw_mouse", "0", "-framerate", "30", "-i",
                      display, "-vf", "crop=540:400:370:200,mpdecimate",
                      "-fps_mode", "vfr", (dir / "%03d.png").string()},
                     child_output::null_device,
                     child_output::null_device});
    std::this_thread::sleep_for(500ms);
  }
  ~screen_recording() {
    if (child_) child_->kill();
  }

 private:
  std::unique_ptr<child_process> child_;
};

// The caption font the program finds first, as it logs it.
const std::string arial = "C:/Windows/Fonts/arial.ttf";

// The four entries that open a run given `args`.
std::vector<std::string> header_entries(const package_copy& p,
                                        const std::vector<std::string>& args) {
  std::string shown = "['" + windows_path(p.exe()) + "'";
  for (const std::string& a : args) shown += ", '" + a + "'";
  std::string doubled;
  for (char c : shown + "]") {
    doubled += c;
    if (c == '\\') doubled += c;
  }
  return {
      "=== Brisquel Started ===",
      "Arguments received: " + doubled,
      "Number of arguments: " + std::to_string(args.size() + 1),
      "Folder: " + windows_path(p.work()),
  };
}

std::vector<std::string> start_entries(
    const package_copy& p, const std::vector<std::string>& args,
    const std::vector<fixture_video>& videos) {
  std::vector<std::string> e = header_entries(p, args);
  for (auto& entry : testing::scan_entries(videos, platform::windows))
    e.push_back(entry);
  return e;
}

std::vector<std::string> start_entries(
    const package_copy& p, const std::string& selection,
    const std::vector<fixture_video>& videos) {
  return start_entries(p, std::vector<std::string>{selection}, videos);
}

constexpr auto run_limit = std::chrono::seconds(300);

// The number of entries of the log `file` that start with `prefix`.
std::size_t count_entries(const fs::path& file, const std::string& prefix) {
  if (!fs::exists(file)) return 0;
  std::size_t n = 0;
  for (const std::string& e : windows_log(file))
    if (e.starts_with(prefix)) ++n;
  return n;
}

// Waits until the log `file` holds `count` entries that start with `prefix`.
bool wait_for_entries(const fs::path& file, const std::string& prefix,
                      std::size_t count, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (count_entries(file, prefix) >= count) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Presses the completion view's Close button.
int press_close_button(const fs::path& work_dir) {
  return wine_program(work_dir, helper_dir / "window_closer.exe",
                      {"close-button"})
      .wait(60s)
      .value_or(-1);
}

// The last entries of the log `file`, for a failure's message.
std::string log_tail(const fs::path& file) {
  const std::vector<std::string> e = count_entries(file, "") > 0
                                         ? windows_log(file)
                                         : std::vector<std::string>{};
  std::string tail;
  for (std::size_t i = e.size() > 6 ? e.size() - 6 : 0; i < e.size(); ++i)
    tail += "\n  " + e[i];
  return tail;
}

// Runs the program over `selection` to its completion view, the entry
// starting with `last` (its `count`th) being the last video's, then closes
// the window with its Close button. Returns the exit status.
std::optional<int> run_and_close(const package_copy& p,
                                 const std::vector<std::string>& args,
                                 const std::string& last,
                                 std::size_t count = 1) {
  wine_program run(p.work(), p.exe(), args);
  if (!wait_for_entries(p.log_file(), last, count, run_limit)) {
    ADD_FAILURE() << "no entry \"" << last
                  << "\"; the log ends:" << log_tail(p.log_file());
    return std::nullopt;
  }
  EXPECT_EQ(press_close_button(p.work()), 0);
  return run.wait(60s);
}

// The report beside a copy made by the package says of the same video what
// the Linux build's says: the same digests, frames, sound and caption; its
// own copy's digest, path as selected and FFmpeg.
void expect_same_report(const fs::path& windows_run, const fs::path& linux_run,
                        const fixture_video& v, const std::string& ffmpeg) {
  SCOPED_TRACE(v.output('\\'));
  auto report_in = [&](const fs::path& run) {
    return json::parse(
        read_file(run / fs::path(v.local_output()).replace_extension(".json")));
  };
  const json win = report_in(windows_run);
  const json lin = report_in(linux_run);
  const std::string source_sha256 =
      testing::sha256sum(windows_run / v.local_path());
  EXPECT_EQ(source_sha256, testing::sha256sum(linux_run / v.local_path()));
  for (const json* r : {&win, &lin}) {
    EXPECT_EQ((*r)["source"]["before_encode"]["sha256"], source_sha256);
    EXPECT_EQ((*r)["source"]["after_encode"]["sha256"], source_sha256);
    EXPECT_EQ((*r)["source"]["unchanged"], true);
  }
  EXPECT_EQ(win["source"]["path"], v.path('\\'));
  EXPECT_EQ(win["source"]["before_encode"]["size_bytes"],
            fs::file_size(windows_run / v.local_path()));
  for (const char* field : {"frames", "duration_s", "sound_streams"}) {
    EXPECT_EQ(win["source"][field], lin["source"][field]) << field;
    EXPECT_EQ(win["copy"][field], lin["copy"][field]) << field;
  }
  EXPECT_EQ(win["copy"]["sha256"],
            testing::sha256sum(windows_run / v.local_output()));
  EXPECT_EQ(win["copy"]["file"], lin["copy"]["file"]);
  EXPECT_EQ(win["camera_record"], lin["camera_record"]);
  EXPECT_EQ(win["caption_at_first_frame"], lin["caption_at_first_frame"]);
  EXPECT_EQ(win["ffmpeg"]["path"], ffmpeg);
  EXPECT_TRUE(win["ffmpeg"]["version_line"].get<std::string>().starts_with(
      "ffmpeg version "));
}

TEST(WindowsPackage, WholeRunMatchesTheLinuxBuildThenSkipsEverything) {
  use_fonts(windows_fonts::arial);
  package_copy p;
  const std::vector<fixture_video> videos = {
      {"rec\\h264", "", "Lobby.mp4", recording::h264_record, "Lobby"},
      {"rec/hevc", "", "Garage.mp4", recording::hevc_record, "Garage"},
      {"rec/plain", "", "norecord.mp4", recording::no_record, ""},
      {"rec/broken", "", "notes.mp4", recording::not_a_video, ""},
      {"rec/K\xC3\xBC"
       "che 100%",
       "it's here",
       "50% Stra\xC3\x9F"
       "e's clip.mp4",
       recording::h264_record, "Dock"},
  };
  const std::string selection =
      "rec\\h264, rec/hevc,rec/plain,rec/broken , rec/K\xC3\xBC"
      "che 100%";
  const std::string last_created =
      "Created: 50% Stra\xC3\x9F"
      "e's clip";
  testing::make_fixture(p.work(), videos);
  temp_dir linux_run;
  fs::copy(p.work() / "rec", linux_run.path() / "rec",
           fs::copy_options::recursive);

  // notes.mp4 is no video: it fails, which the exit status says.
  ASSERT_EQ(run_and_close(p, {selection}, last_created), 1);
  const std::string ffmpeg = windows_path(p.top() / "ffmpeg.exe");
  std::vector<std::string> expected = start_entries(p, selection, videos);
  for (auto& e :
       testing::first_run_entries(videos, platform::windows, ffmpeg, arial))
    expected.push_back(e);
  expected.push_back(summary(4, 0, 1));
  expect_entries(expected, p.log());

  // The same inputs through the Linux build: the same frames come out.
  testing::program_run linux =
      testing::run_built_program(linux_run.path(),
                                 {"rec/h264,rec/hevc,rec/plain,rec/K\xC3\xBC"
                                  "che 100%"},
                                 testing::program_ffmpeg().parent_path());
  ASSERT_EQ(linux.status, 0) << linux.console;
  for (const fixture_video& v : videos) {
    if (v.kind == recording::not_a_video) {
      EXPECT_FALSE(fs::exists(p.work() / v.local_output()));
      continue;
    }
    const std::string windows_frames =
        frame_checksums(p.work() / v.local_output());
    EXPECT_NE(windows_frames, "") << v.output('\\');
    EXPECT_EQ(windows_frames,
              frame_checksums(linux_run.path() / v.local_output()))
        << v.output('\\');
    EXPECT_EQ(testing::temporaries_of(p.work() / v.local_output()),
              std::vector<fs::path>{})
        << v.output('\\');
    expect_same_report(p.work(), linux_run.path(), v, ffmpeg);
  }

  fs::remove(p.top() / "overlay_log.txt");
  ASSERT_EQ(run_and_close(p, {selection}, "Skipping 50% Stra\xC3\x9F"), 1);
  expected = start_entries(p, selection, videos);
  for (auto& e :
       testing::next_run_entries(videos, platform::windows, ffmpeg, arial))
    expected.push_back(e);
  expected.push_back(summary(0, 4, 1));
  expect_entries(expected, p.log());
}

// What recorders write: sound that MP4 cannot hold (G.711, IMA ADPCM,
// G.726), which ffmpeg.exe must decode and encode as AAC, beside sound it
// copies, sound no FFmpeg decodes, left out, a 4:2:2 frame of odd height,
// padded, and a frame rate that changes, every frame of which must come out
// at its own time, frame for frame as the Linux build makes it.
TEST(WindowsPackage, RecorderSoundOddSizesAndUnevenRatesMatchTheLinuxBuild) {
  use_fonts(windows_fonts::arial);
  package_copy p;
  struct recorder_video {
    std::string camera;  // also the file's stem
    tv::audio_track audio = tv::audio_track::none;
    std::vector<tv::audio_track> more_audio;
    int frame_rate = 25;
    std::optional<tv::frame_rate_change> rate_change;
    std::string pixel_format = "yuv420p";
    int height = 120;
    // The job's lines under the caption values.
    std::vector<std::string> job_lines;
    // The copy's sound codecs as ffprobe lists them, one a line.
    std::string copy_audio;
  };
  auto encoding = [](const std::string& codec) {
    return "Audio: " + codec + " cannot be copied into MP4; encoding it as AAC";
  };
  const std::vector<recorder_video> videos = {
      {.camera = "Alaw",
       .audio = tv::audio_track::alaw,
       .job_lines = {encoding("pcm_alaw")},
       .copy_audio = "aac\n"},
      {.camera = "Mulaw",
       .audio = tv::audio_track::mulaw,
       .job_lines = {encoding("pcm_mulaw")},
       .copy_audio = "aac\n"},
      {.camera = "Mp3Alaw",
       .audio = tv::audio_track::mp3,
       .more_audio = {tv::audio_track::alaw},
       .job_lines = {encoding("pcm_alaw")},
       .copy_audio = "mp3\naac\n"},
      {.camera = "Ima",
       .audio = tv::audio_track::adpcm_ima,
       .job_lines = {encoding("adpcm_ima_qt")},
       .copy_audio = "aac\n"},
      {.camera = "G726",
       .audio = tv::audio_track::g726,
       .job_lines = {encoding("adpcm_g726")},
       .copy_audio = "aac\n"},
      {.camera = "Unknown",
       .audio = tv::audio_track::sine,
       .more_audio = {tv::audio_track::unknown},
       .job_lines = {"WARNING: Audio stream #0:2, none (zzzz / 0x7A7A7A7A), "
                     "cannot be decoded by this FFmpeg, nor copied into MP4; "
                     "the copy leaves it out"},
       .copy_audio = "aac\n"},
      {.camera = "Odd422",
       .pixel_format = "yuv422p",
       .height = 121,
       .job_lines = {"Video: 160x121 is odd in size, which 4:2:0 cannot "
                     "hold; padding it to 160x122 with one black line at "
                     "the bottom"}},
      {.camera = "Up", .frame_rate = 15, .rate_change = {{2, 30}}},
      {.camera = "Down", .frame_rate = 30, .rate_change = {{2, 15}}},
  };
  fs::create_directories(p.work() / "rec");
  std::vector<tv::video_options> made;
  std::string selection;
  for (const recorder_video& v : videos) {
    tv::video_options o;
    o.ffmpeg = tv::configured_ffmpeg();
    o.output = p.work() / "rec" / (v.camera + ".mp4");
    o.audio = v.audio;
    o.more_audio = v.more_audio;
    o.frame_rate = v.frame_rate;
    o.rate_change = v.rate_change;
    o.pixel_format = v.pixel_format;
    o.height = v.height;
    o.duration_s = 4;
    tv::record_fields f;
    f.name_bytes = v.camera;
    o.payload = tv::camera_record(f);
    tv::make_video(o);
    made.push_back(o);
    selection += (selection.empty() ? "rec/" : ",rec/") + v.camera + ".mp4";
  }
  temp_dir linux_run;
  fs::copy(p.work() / "rec", linux_run.path() / "rec",
           fs::copy_options::recursive);

  // Down comes last and is the one whose copy ends the run.
  ASSERT_EQ(run_and_close(p, {selection}, "Created: Down_overlay.mp4"), 0);
  const std::vector<std::string> log = p.log();
  testing::program_run linux = testing::run_built_program(
      linux_run.path(), {selection}, tv::configured_ffmpeg().parent_path());
  ASSERT_EQ(linux.status, 0) << linux.console;
  // The summary ends in its total time, a pattern.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& e) {
    return glob_match(summary(static_cast<int>(videos.size()), 0, 0), e);
  }));
  for (std::size_t i = 0; i < videos.size(); ++i) {
    const recorder_video& v = videos[i];
    SCOPED_TRACE(v.camera);
    const std::string camera_line =
        "Camera: " + v.camera +
        ", Date: 03-03-1973, Time: 04:46:40, GMT Offset: -5";
    const auto at = std::find(log.begin(), log.end(), camera_line);
    ASSERT_NE(at, log.end());
    const auto lines_end = std::find_if(at + 1, log.end(), [](auto& e) {
      return !e.starts_with("Audio: ") && !e.starts_with("Video: ") &&
             !e.starts_with("WARNING: Audio");
    });
    EXPECT_EQ(std::vector<std::string>(at + 1, lines_end), v.job_lines);

    const fs::path copy = "rec/with_overlay/" + v.camera + "_overlay.mp4";
    if (!fs::exists(p.work() / copy)) {
      // FFmpeg's own words say what ffmpeg.exe lacks.
      const auto error =
          std::find(at, log.end(), std::string("FFmpeg error (full output):"));
      ADD_FAILURE() << "no copy: "
                    << (error != log.end() && error + 1 != log.end()
                            ? error[1]
                            : std::string("(no FFmpeg error)"));
      continue;
    }
    const std::string windows_frames = frame_checksums(p.work() / copy);
    EXPECT_EQ(static_cast<int>(std::count(windows_frames.begin(),
                                          windows_frames.end(), '\n')),
              tv::frame_count(made[i]));
    EXPECT_TRUE(windows_frames == frame_checksums(linux_run.path() / copy))
        << "the copies' frames differ";
    EXPECT_EQ(tv::standard_output_of(
                  {(tv::configured_ffmpeg().parent_path() / "ffprobe").string(),
                   "-v", "error", "-select_streams", "a", "-show_entries",
                   "stream=codec_name", "-of", "csv=p=0",
                   (p.work() / copy).string()}),
              v.copy_audio);
  }
}

// Without Arial or Calibri the program leaves the font to FFmpeg, whose
// fontconfig reads the package's fonts.conf and the Windows font folder.
TEST(WindowsPackage, FfmpegPicksAFontWhenTheProgramFindsNone) {
  use_fonts(windows_fonts::fontconfig_only);
  package_copy p;
  testing::make_fixture(
      p.work(), {{"rec", "", "Lobby.mp4", recording::h264_record, "Lobby"}});
  ASSERT_EQ(run_and_close(p, {"rec"}, "Created: Lobby_overlay.mp4"), 0);
  const std::vector<std::string> e = p.log();
  EXPECT_NE(std::find(e.begin(), e.end(),
                      "WARNING: No standard font found, using FFmpeg default"),
            e.end());
  EXPECT_TRUE(glob_match(summary(1, 0, 0), e.back())) << e.back();
  EXPECT_NE(frame_checksums(p.work() / "rec/with_overlay/Lobby_overlay.mp4"),
            "");
}

TEST(WindowsPackage, ProbesThatHangAreKilledAfterFifteenSeconds) {
  use_fonts(windows_fonts::arial);
  package_copy p;
  fs::rename(p.top() / "ffmpeg.exe", p.top() / "ffmpeg-real.exe");
  fs::copy_file(helper_dir / "stand_in_ffmpeg_win32.exe",
                p.top() / "ffmpeg.exe");
  testing::make_fixture(
      p.work(), {{"rec", "", "Lobby.mp4", recording::h264_record, "Lobby"}});
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run_and_close(p, {"rec"}, "Created: Lobby_overlay.mp4"), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30s);
  const std::vector<std::string> e = p.log();
  const std::vector<std::string> probe_lines = {
      "  H.264 codec test timed out",
      "  H.264 extraction failed, trying HEVC...",
      "  HEVC codec test timed out",
      "  Both codecs failed, defaulting to H.264",
      "  Found H.264 SEI at position 0"};
  EXPECT_NE(
      std::search(e.begin(), e.end(), probe_lines.begin(), probe_lines.end()),
      e.end());
  EXPECT_TRUE(
      fs::is_regular_file(p.work() / "rec/with_overlay/Lobby_overlay.mp4"));
  EXPECT_TRUE(glob_match(summary(1, 0, 0), e.back())) << e.back();
}

TEST(WindowsPackage, MissingFfmpegFailsEachVideoWithTheSystemsReason) {
  use_fonts(windows_fonts::arial);
  package_copy p;
  fs::remove(p.top() / "ffmpeg.exe");
  testing::make_fixture(
      p.work(), {{"rec", "", "Lobby.mp4", recording::h264_record, "Lobby"}});
  ASSERT_EQ(run_and_close(p, {"rec"}, "ERROR: ", 2), 1);
  const std::vector<std::string> e = p.log();
  auto at = std::find(e.begin(), e.end(),
                      "Using ffmpeg: " + windows_path(p.top() / "ffmpeg.exe"));
  ASSERT_NE(at, e.end());
  ASSERT_GE(e.end() - at, 5);
  const std::string failed = "  H.264 test failed (";
  const std::string defaulting = "), defaulting to H.264";
  ASSERT_TRUE(at[1].starts_with(failed) && at[1].ends_with(defaulting))
      << at[1];
  const std::string reason = at[1].substr(
      failed.size(), at[1].size() - failed.size() - defaulting.size());
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(at[2], "ERROR: " + reason);
  EXPECT_EQ(at[3],
            "Camera: NO CAMERA NAME, Date: Unknown Date, Time: 00:00:00, GMT "
            "Offset: 0");
  EXPECT_EQ(e[e.size() - 2], "ERROR: " + reason);
  EXPECT_TRUE(glob_match(summary(0, 0, 1), e.back())) << e.back();
  EXPECT_FALSE(fs::exists(p.work() / "rec/with_overlay/Lobby_overlay.mp4"));
}

std::vector<fixture_video> four_videos() {
  return {{"rec\\a", "", "One.mp4", recording::h264_record, "One"},
          {"rec\\b", "", "Two.mp4", recording::h264_record, "Two"},
          {"rec\\c", "", "Three.mp4", recording::h264_record, "Tri"},
          {"rec\\d", "", "Four.mp4", recording::h264_record, "Four"}};
}

// How much of the progress bar is filled in a screenshot of the window
// (screen_recording's crop, 540 by 400): the longest run of the bar's blue
// in a row, over the bar's 400 pixels.
double bar_fill(const fs::path& png) {
  constexpr int width = 540, bar_px = 400;
  const std::string rgb = tv::standard_output_of(
      {tv::configured_ffmpeg().string(), "-v", "error", "-i", png.string(),
       "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  auto near = [](unsigned char got, int want) {
    return std::abs(static_cast<int>(got) - want) < 30;
  };
  int longest = 0;
  for (std::size_t row = 0; (row + 1) * width * 3 <= rgb.size(); ++row) {
    int run = 0;
    for (int x = 0; x < width; ++x) {
      const auto* px = reinterpret_cast<const unsigned char*>(
          rgb.data() + (row * width + x) * 3);
      run =
          near(px[0], 48) && near(px[1], 150) && near(px[2], 250) ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  }
  return static_cast<double>(longest) / bar_px;
}

// Two videos in the test's folder: "One", a 1080p clip of 30 s, whose encode
// takes seconds (made once for the tests that share it), then a short one.
std::vector<fixture_video> long_then_short(const package_copy& p) {
  std::vector<fixture_video> videos = four_videos();
  videos.resize(2);
  static temp_dir* made = [&] {
    auto* dir = new temp_dir;
    testing::make_fixture(dir->path(), {videos[0]}, 30.0, {1920, 1080});
    return dir;
  }();
  fs::create_directories(p.work() / videos[0].local_dir());
  fs::copy_file(made->path() / videos[0].local_path(),
                p.work() / videos[0].local_path());
  testing::make_fixture(p.work(), {videos[1]}, 1.0, {160, 120});
  return videos;
}

// During a long encode, the first of two videos, and on to the completion
// view: the window answers every WM_NULL (Windows' own question whether a
// window still responds, whose silence for 5 seconds greys it out as "Not
// Responding"), and its bar moves inside the video's half of the batch.
TEST(WindowsPackage, TheWindowAnswersAllThroughALongEncode) {
  use_fonts(windows_fonts::arial);
  package_copy p;
  long_then_short(p);
  const fs::path stop = p.work() / "stop";
  const fs::path answers = p.work() / "answers.txt";
  screen_recording shots("encode");
  wine_program sender(p.work(), helper_dir / "window_closer.exe",
                      {"ping", windows_path(stop), windows_path(answers)});
  const auto start = std::chrono::steady_clock::now();
  wine_program run(p.work(), p.exe(), {"rec"});
  ASSERT_TRUE(
      wait_for_entries(p.log_file(), "Created: Two_overlay.mp4", 1, run_limit));
  // Into the completion view, which waits for its Close button.
  std::this_thread::sleep_for(1s);
  const auto end = std::chrono::steady_clock::now();
  write_file(stop, "");
  EXPECT_EQ(sender.wait(30s), 0);
  EXPECT_EQ(press_close_button(p.work()), 0);
  ASSERT_EQ(run.wait(60s), 0);

  const std::string answered = read_file(answers);
  std::cout << "WM_NULL every 200 ms over "
            << std::chrono::duration<double>(end - start).count()
            << " s of the run: " << answered;
  for (const std::string& e : p.log())
    if (e.starts_with("Created: ")) std::cout << e << "\n";
  int answered_n = -1, unanswered_n = -1;
  ASSERT_EQ(std::sscanf(answered.c_str(), "answered %d unanswered %d",
                        &answered_n, &unanswered_n),
            2);
  EXPECT_EQ(unanswered_n, 0);
  // One every 200 ms, over an encode of a few seconds at least.
  EXPECT_GE(answered_n, 10);

  // The first video is the batch's first half: inside it the bar stands
  // between 0 and 50 %, where it used to stay at 0 until the video ended.
  std::vector<double> fills;
  for (const auto& shot : fs::directory_iterator(screenshot_dir / "encode"))
    fills.push_back(bar_fill(shot.path()));
  EXPECT_TRUE(std::any_of(fills.begin(), fills.end(), [](double fill) {
    return fill > 0.02 && fill < 0.48;
  })) << ::testing::PrintToString(fills);
}

// A click on the close box during the encode of the first of two videos:
// the window says at once that the run stops, the video runs to its end,
// and the second one never starts.
TEST(WindowsPackage, CloseBoxDuringTheEncodeStopsAfterThatVideo) {
  use_fonts(windows_fonts::arial);
  package_copy p;
  const std::vector<fixture_video> videos = long_then_short(p);
  const fs::path go = p.work() / "go";
  screen_recording shots("cancel");
  wine_program closer(p.work(), helper_dir / "window_closer.exe",
                      {"close-box", windows_path(go)});
  wine_program run(p.work(), p.exe(), {"rec"});
  ASSERT_TRUE(wait_for_entries(p.log_file(), "FFmpeg command: ", 1, 120s));
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(count_entries(p.log_file(), "Created: "), 0u)
      << "the encode was over";
  write_file(go, "");
  EXPECT_EQ(closer.wait(60s), 0);
  ASSERT_EQ(run.wait(run_limit), 0);

  const std::vector<std::string> e = p.log();
  EXPECT_EQ(e.back(), "Processing cancelled by user");
  EXPECT_EQ(count_entries(p.log_file(), "Created: One_overlay.mp4"), 1u);
  EXPECT_EQ(count_entries(p.log_file(), "[2/2] Processing"), 0u);
  EXPECT_FALSE(fs::exists(p.work() / videos[1].local_output()));
}

// The completion view waits for the user; its Close button ends the run,
// which then logs its summary.
TEST(WindowsPackage, CompletionViewWaitsForItsCloseButton) {
  use_fonts(windows_fonts::arial);
  package_copy p;
  std::vector<fixture_video> videos = four_videos();
  videos.resize(2);
  testing::make_fixture(p.work(), videos, 4.0, {640, 480});
  screen_recording shots("complete");
  wine_program run(p.work(), p.exe(), {"rec"});
  ASSERT_TRUE(
      wait_for_entries(p.log_file(), "Created: Two_overlay.mp4", 1, 120s));
  EXPECT_EQ(run.wait(3s), std::nullopt);
  EXPECT_TRUE(p.log().back().starts_with("Created: Two_overlay.mp4"));
  EXPECT_EQ(press_close_button(p.work()), 0);
  ASSERT_EQ(run.wait(60s), 0);
  EXPECT_TRUE(glob_match(summary(2, 0, 0), p.log().back())) << p.log().back();
}

// A whole run over `args`, checked: every log entry, each copy's frames,
// nothing left beside the copies, the program's end.
void expect_whole_run(const package_copy& p,
                      const std::vector<std::string>& args,
                      const std::vector<fixture_video>& videos) {
  const std::string ffmpeg = windows_path(p.top() / "ffmpeg.exe");
  std::vector<std::string> expected = start_entries(p, args, videos);
  for (auto& e :
       testing::first_run_entries(videos, platform::windows, ffmpeg, arial))
    expected.push_back(e);
  expected.push_back(summary(static_cast<int>(videos.size()), 0, 0));
  expect_entries(expected, p.log());
  for (const fixture_video& v : videos) {
    EXPECT_NE(frame_checksums(p.work() / v.local_output()), "")
        << v.output('\\');
    EXPECT_EQ(testing::temporaries_of(p.work() / v.local_output()),
              std::vector<fs::path>{})
        << v.output('\\');
  }
}

// A folder below the run's folder whose video's full Windows path is at
// least `length` characters long, as recorder exports nest them.
fixture_video deep_video(const package_copy& p, std::size_t length,
                         const std::string& name, const std::string& camera) {
  fixture_video v{"exports\\" + camera, "", name, recording::h264_record,
                  camera};
  while (windows_path(p.work()).size() + 1 + v.path('\\').size() < length)
    v.folder += "\\Camera 01 - Front Door - 2026-12-20 recorder export";
  return v;
}

// Past MAX_PATH (260 characters) the C++ library's calls under MinGW found
// nothing in a folder, and listed the wrong folder when removing a job
// folder past it (for a video short of it), where the removal spun for good.
TEST(WindowsPackage, VideosPastMaxPathAreCaptionedWholeAndLeaveNothing) {
  use_fonts(windows_fonts::arial);
  package_copy p;
  const std::vector<fixture_video> videos = {
      deep_video(p, 210, "Side.mp4", "Side"),
      deep_video(p, 300, "Front.mp4", "Front"),
      deep_video(p, 400, "Back.mp4", "Back")};
  const std::size_t root = windows_path(p.work()).size() + 1;
  const fixture_video& side = videos[0];
  EXPECT_LT(root + side.path('\\').size(), 260u)
      << "only its job folder is past";
  const std::string partial =
      side.output('\\') + ".part-XXXXXX\\" + side.stem() + "_overlay.mp4";
  EXPECT_GT(root + partial.size(), 260u);
  EXPECT_LT(root + videos[1].path('\\').size(), 360u);
  EXPECT_LT(root + videos[2].path('\\').size(), 460u);
  testing::make_fixture(p.work(), videos);
  const std::vector<std::string> args = {side.folder + "," + videos[1].folder +
                                         "," + videos[2].folder};
  ASSERT_EQ(run_and_close(p, args, "Created: Back_overlay.mp4"), 0);
  expect_whole_run(p, args, videos);
}

// Explorer passes each dropped item as an argument of its own; a quoted
// folder with a trailing backslash ("rec\cam 3\") reaches the program as
// `rec\cam 3"` by the C runtime's rules, which Wine's command line gives
// it here too.
TEST(WindowsPackage, SeveralDraggedItemsAndAQuotedFolderAreOneSelection) {
  use_fonts(windows_fonts::arial);
  package_copy p;
  const std::vector<fixture_video> videos = {
      {"rec\\a", "", "One.mp4", recording::h264_record, "One"},
      {"rec\\b", "", "Two.mp4", recording::h264_record, "Two"},
      {"rec\\c", "", "Three.mp4", recording::hevc_record, "Tri"},
      {"rec\\cam 4", "", "Four.mp4", recording::h264_record, "Four"}};
  testing::make_fixture(p.work(), videos);
  const std::vector<std::string> args = {"rec\\a", "rec\\b, rec\\c",
                                         "rec\\cam 4\""};
  ASSERT_EQ(run_and_close(p, args, "Created: Four_overlay.mp4"), 0);
  expect_whole_run(p, args, videos);
}

// A virus scanner reading the new copy holds it without FILE_SHARE_DELETE:
// a hold of 3 seconds is waited out; one past the 10 seconds of retries
// fails the video with the holder's error.
TEST(WindowsPackage, ACopyHeldOpenAtTheRenameIsWaitedForOrNamesTheHolder) {
  use_fonts(windows_fonts::arial);
  const fixture_video v{"rec", "", "Lobby.mp4", recording::h264_record,
                        "Lobby"};
  const std::string output_folder = "rec\\with_overlay";
  {
    package_copy p;
    testing::make_fixture(p.work(), {v});
    wine_program scanner(p.work(), helper_dir / "file_holder.exe",
                         {output_folder, "Lobby_overlay.mp4", "3"});
    ASSERT_EQ(run_and_close(p, {"rec"}, "Created: Lobby_overlay.mp4"), 0);
    EXPECT_EQ(scanner.wait(60s), 0) << "the scanner held the finished copy";
    expect_whole_run(p, {"rec"}, {v});
  }
  package_copy p;
  testing::make_fixture(p.work(), {v});
  wine_program scanner(p.work(), helper_dir / "file_holder.exe",
                       {output_folder, "Lobby_overlay.mp4", "14"});
  ASSERT_EQ(run_and_close(p, {"rec"}, "ERROR: Cannot rename"), 1);
  EXPECT_EQ(scanner.wait(60s), 0);
  const std::vector<std::string> e = p.log();
  ASSERT_GE(e.size(), 2u);
  // Wine's text for ERROR_SHARING_VIOLATION; Windows says "The process
  // cannot access the file because it is being used by another process".
  EXPECT_TRUE(
      glob_match("ERROR: Cannot rename Lobby_overlay.mp4.part-*\\"
                 "Lobby_overlay.mp4 to Lobby_overlay.mp4: Sharing "
                 "violation",
                 e[e.size() - 2]))
      << e[e.size() - 2];
  EXPECT_TRUE(glob_match(summary(0, 0, 1), e.back())) << e.back();
  EXPECT_FALSE(fs::exists(p.work() / v.local_output()));
}

// A double-click starts the program in its own folder without a selection.
TEST(WindowsPackage, ADoubleClickThatFindsNoVideosSaysHowToSelect) {
  package_copy p;
  wine_program run(p.top(), p.exe(), {});
  ASSERT_EQ(run.wait(120s), 0);
  std::vector<std::string> expected = header_entries(p, {});
  expected[3] = "Folder: " + windows_path(p.top());
  for (const char* line :
       {"Found 0 video(s) in folder",
        "To select videos, drag a folder or videos onto brisquel.exe",
        "No videos: No .mp4 files to process"})
    expected.push_back(line);
  expect_entries(expected, p.log());
}

// What a helper of the cross-build prints, and its exit status.
struct helper_run {
  int status = -1;
  std::string output;
};

helper_run run_command(const command& cmd) {
  auto child =
      spawn_child({cmd, child_output::pipe, child_output::null_device});
  helper_run run;
  child->drain(std::nullopt, [&](child_stream, auto data) {
    run.output.append(reinterpret_cast<const char*>(data.data()), data.size());
  });
  run.status = child->wait_until(std::nullopt).value_or(-1);
  // The C runtime's text mode writes each line feed as CR LF.
  std::erase(run.output, '\r');
  return run;
}

helper_run run_helper(const std::string& helper,
                      const std::vector<std::string>& args) {
  command cmd = {"/usr/bin/wine", (helper_dir / helper).string()};
  cmd.insert(cmd.end(), args.begin(), args.end());
  return run_command(cmd);
}

std::string helper_output(const std::vector<std::string>& args) {
  helper_run run = run_helper("file_holder.exe", args);
  EXPECT_EQ(run.status, 0);
  return run.output;
}

// Laid out as Windows programs that bundle Qt are; what Explorer shows of
// brisquel.exe is read with the Windows calls Explorer uses.
TEST(WindowsPackage, IsLaidOutAsAWindowsProgramWithItsResourcesAndAReadme) {
  for (const char* name :
       {"brisquel.exe", "ffmpeg.exe", "Qt6Core.dll", "Qt6Gui.dll",
        "Qt6Widgets.dll", "libstdc++-6.dll", "libgcc_s_seh-1.dll",
        "libwinpthread-1.dll", "platforms/qwindows.dll", "fonts/fonts.conf",
        "brisquel.png", "README.txt", "BUILD-INFO.txt"})
    EXPECT_TRUE(fs::is_regular_file(package_dir / name)) << name;
  EXPECT_FALSE(fs::exists(package_dir / "bin"));
  EXPECT_FALSE(fs::is_empty(package_dir / "licenses"));

  const std::string readme = read_file(package_dir / "README.txt");
  for (std::size_t i = 0; i < readme.size(); ++i)
    if (readme[i] == '\n')
      ASSERT_TRUE(i > 0 && readme[i - 1] == '\r') << "bare LF at byte " << i;
  for (const char* words :
       {"Drag a folder, or one or more videos, onto brisquel.exe",
        "with_overlay\\NAME_overlay.mp4", "with_overlay\\NAME_overlay.json",
        "overlay_log.txt", "waits for its Close button",
        "Close the window while it works", "Ctrl+C", "\"licenses\" folder"})
    EXPECT_NE(readme.find(words), std::string::npos) << words;

  const std::string shown =
      helper_output({"resources", windows_path(package_dir / "brisquel.exe")});
  for (const char* line :
       {"ProductName: Brisquel\n",
        "ProductVersion: " BRISQUEL_TEST_VERSION "\n",
        "FileVersion: " BRISQUEL_TEST_VERSION "\n",
        "LegalCopyright: Copyright 2026 Torvane. All rights reserved.\n",
        "OriginalFilename: brisquel.exe\n", "Icon group: IDI_ICON1\n",
        "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
        "<longPathAware "
        "xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
        "</longPathAware>"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
}

// The installer made from the same staged files, run under Wine as a user
// runs it. Its tests share the Wine user's profile and registry, so each
// starts and ends with no installation.
const fs::path installer = BRISQUEL_WINDOWS_INSTALLER;
const std::string setup_title = "Brisquel " BRISQUEL_TEST_VERSION " Setup";
const std::string uninstall_title =
    "Brisquel " BRISQUEL_TEST_VERSION " Uninstall";
// The installer's exit status when brisquel.exe runs from its folder.
constexpr int refused_while_running = 3;
// What a user's click sends: the page's buttons and a message box's.
constexpr const char* next_button = "1";
constexpr const char* cancel_button = "2";
constexpr const char* yes_button = "6";

// The Wine user's profile, as this machine sees it and as Windows names it.
std::string wine_user() { return getpwuid(getuid())->pw_name; }
fs::path profile() {
  return fs::path(std::getenv("WINEPREFIX")) / "drive_c/users" / wine_user();
}
std::string windows_profile() { return "C:\\users\\" + wine_user(); }

fs::path default_folder() {
  return profile() / "AppData/Local/Programs/Brisquel";
}
std::string windows_default_folder() {
  return windows_profile() + "\\AppData\\Local\\Programs\\Brisquel";
}
fs::path start_menu_link() {
  return profile() /
         "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Brisquel.lnk";
}
fs::path send_to_link() {
  return profile() /
         "AppData/Roaming/Microsoft/Windows/SendTo/Brisquel (caption "
         "videos).lnk";
}

// Runs a Windows program (its path as either system names it) in
// `work_dir` to its end. Returns its exit status, -1 when it outran
// `limit`.
int run_windows(const fs::path& work_dir, const std::string& exe,
                const std::vector<std::string>& args,
                std::chrono::seconds limit = 180s) {
  return wine_program(work_dir, exe, args).wait(limit).value_or(-1);
}

// Runs the installer with `args`, then /D=`folder` when one is given. The
// installer takes the folder last and unquoted, and Wine quotes an argument
// that holds a space, so each word of it goes as an argument of its own.
int install(std::vector<std::string> args, const std::string& folder = "") {
  if (!folder.empty()) {
    std::string word = "/D=";
    for (char c : folder) {
      if (c != ' ') {
        word += c;
        continue;
      }
      args.push_back(word);
      word.clear();
    }
    args.push_back(word);
  }
  return run_windows(installer.parent_path(), installer.string(), args);
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The entries under HKCU's Uninstall key that the helper finds, each as
// its key's line and its values' lines, sorted.
std::vector<std::vector<std::string>> uninstall_entries() {
  const helper_run run = run_helper("shell_helper.exe", {"uninstall-entries"});
  EXPECT_EQ(run.status, 0);
  std::vector<std::vector<std::string>> entries;
  std::size_t start = 0;
  while (start < run.output.size()) {
    const std::size_t end = run.output.find('\n', start);
    const std::string line = run.output.substr(start, end - start);
    start = end == std::string::npos ? run.output.size() : end + 1;
    if (line.starts_with("[")) entries.emplace_back();
    if (!entries.empty()) entries.back().push_back(line);
  }
  for (auto& e : entries) std::sort(e.begin() + 1, e.end());
  return entries;
}

// The value `name` of the one entry, or "".
std::string entry_value(const std::string& name) {
  const auto entries = uninstall_entries();
  if (entries.size() != 1) return "";
  for (const std::string& v : entries[0])
    if (v.starts_with(name + ": ")) return v.substr(name.size() + 2);
  return "";
}

// Runs the entry's QuietUninstallString as Apps does, from `work_dir`. The
// uninstaller starts a copy of itself and returns at once, so its end is
// waited for: the entry gone.
void uninstall_quietly(const fs::path& work_dir) {
  const std::string quiet = entry_value("QuietUninstallString");
  const std::size_t end = quiet.find('"', 1);
  ASSERT_TRUE(quiet.starts_with('"') && end != std::string::npos &&
              quiet.substr(end + 1) == " /S")
      << quiet;
  ASSERT_EQ(run_windows(work_dir, quiet.substr(1, end - 1), {"/S"}), 0);
  EXPECT_TRUE(wait_until([] { return uninstall_entries().empty(); }, 60s));
}

// The files below `dir`, each by its path relative to it, with its bytes.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      files[fs::relative(e.path(), dir).generic_string()] = read_file(e.path());
  return files;
}

std::set<std::string> names_below(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : files_below(dir)) names.insert(name);
  return names;
}

// What a shortcut says, read as Explorer reads it.
std::string shortcut(const fs::path& lnk) {
  const helper_run run =
      run_helper("shell_helper.exe", {"shortcut", windows_path(lnk)});
  EXPECT_EQ(run.status, 0) << lnk;
  return run.output;
}

// Every file of the package is in `dir` as it is in the package, beside
// the uninstaller (and whatever the user keeps there); both shortcuts
// start the program there; one entry for Apps names it.
void expect_installed(const fs::path& dir, const std::string& windows_dir) {
  const std::map<std::string, std::string> installed = files_below(dir);
  EXPECT_TRUE(installed.contains("uninstall.exe")) << dir;
  std::vector<std::string> differing;
  for (const auto& [name, bytes] : files_below(package_dir)) {
    const auto it = installed.find(name);
    if (it == installed.end() || it->second != bytes) differing.push_back(name);
  }
  EXPECT_EQ(differing, std::vector<std::string>{}) << dir;

  const std::string exe = windows_dir + "\\brisquel.exe";
  const std::string expected_link =
      "Target: " + exe + "\nArguments: \nWorking folder: " + windows_dir +
      "\nIcon: " + exe + ",0\n";
  EXPECT_EQ(shortcut(start_menu_link()), expected_link);
  EXPECT_EQ(shortcut(send_to_link()), expected_link);

  // The size of what was installed, whatever else the folder holds.
  std::uintmax_t bytes = fs::file_size(dir / "uninstall.exe");
  for (const auto& [name, content] : files_below(package_dir))
    bytes += content.size();
  const std::string uninstaller = "\"" + windows_dir + "\\uninstall.exe\"";
  std::vector<std::string> expected = {
      "DisplayIcon: " + exe + ",0",
      "DisplayName: Brisquel",
      "DisplayVersion: " BRISQUEL_TEST_VERSION,
      "EstimatedSize: dword " + std::to_string(bytes / 1024),
      "InstallLocation: " + windows_dir,
      "NoModify: dword 1",
      "NoRepair: dword 1",
      "Publisher: Torvane",
      "QuietUninstallString: " + uninstaller + " /S",
      "UninstallString: " + uninstaller,
  };
  expected.insert(expected.begin(), "[Brisquel]");
  EXPECT_EQ(uninstall_entries(),
            std::vector<std::vector<std::string>>{expected});
  // Wine's own list of installed programs, its Apps, reads the entry too.
  EXPECT_EQ(run_command({"/usr/bin/wine", "uninstaller", "--list"}).output,
            "Brisquel|||Brisquel\n");
}

class WindowsInstaller : public ::testing::Test {
 protected:
  void SetUp() override { remove_installation(); }
  void TearDown() override { remove_installation(); }

  // A test starts from no installation and leaves none, whatever it did.
  static void remove_installation() {
    run_windows(
        fs::temp_directory_path(), "reg",
        {"delete",
         "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
         "Brisquel",
         "/f"});
    fs::remove_all(default_folder());
    fs::remove(start_menu_link());
    fs::remove(send_to_link());
  }
};

// The page of the window whose title begins with `title` once it shows
// `text`, as the helper prints it (its place first, then its texts); with
// an X display and a `shot` name, a picture of it is kept as
// installer/`shot`.png.
std::string page(const std::string& title, const std::string& text,
                 const std::string& shot) {
  const helper_run run = run_helper("shell_helper.exe", {"page", title, text});
  EXPECT_EQ(run.status, 0) << "no page showing \"" << text << "\"";
  int x = 0, y = 0, width = 0, height = 0;
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && !shot.empty() &&
      std::sscanf(run.output.c_str(), "Place: %d %d %d %d", &x, &y, &width,
                  &height) == 4) {
    // The texts come before the window has drawn them.
    std::this_thread::sleep_for(500ms);
    const fs::path dir = screenshot_dir / "installer";
    fs::create_directories(dir);
    run_command({tv::configured_ffmpeg().string(), "-v", "error", "-y", "-f",
                 "x11grab", "-draw_mouse", "0", "-video_size",
                 std::to_string(width) + "x" + std::to_string(height), "-i",
                 std::string(display) + "+" + std::to_string(x) + "," +
                     std::to_string(y),
                 "-frames:v", "1", (dir / (shot + ".png")).string()});
  }
  return run.output;
}

void click(const std::string& title, const char* button) {
  EXPECT_EQ(run_helper("shell_helper.exe", {"click", title, button}).status, 0)
      << title << ": button " << button;
}

// A silent install to the default folder; the installed program run as
// "Send to" starts it: in its own folder, each selected folder and video an
// argument of its own, by its full path. The silent uninstall then removes
// what was installed and keeps the log and the user's videos and copies,
// also those the user keeps in the program's folder.
TEST_F(WindowsInstaller,
       InstallsSilentlyCaptionsWhatSendToPassesAndUninstallsOnlyItsOwn) {
  use_fonts(windows_fonts::arial);
  ASSERT_EQ(install({"/S"}), 0);
  const fs::path dir = default_folder();
  expect_installed(dir, windows_default_folder());

  temp_dir work;
  testing::make_fixture(
      work.path(),
      {{"cam 1", "", "Front.mp4", recording::h264_record, "Front"},
       {"single", "", "door.mp4", recording::hevc_record, "Door"}});
  testing::make_fixture(
      dir, {{"clips", "", "Back.mp4", recording::h264_record, "Back"}});
  wine_program run(dir, dir / "brisquel.exe",
                   {windows_path(work.path() / "cam 1"),
                    windows_path(work.path() / "single/door.mp4"),
                    windows_default_folder() + "\\clips"});
  const fs::path log = dir / "overlay_log.txt";
  ASSERT_TRUE(wait_for_entries(log, "Created: Back_overlay.mp4", 1, run_limit))
      << log_tail(log);
  EXPECT_EQ(press_close_button(dir), 0);
  ASSERT_EQ(run.wait(60s), 0);
  const std::vector<std::string> e = windows_log(log);
  EXPECT_TRUE(glob_match(summary(3, 0, 0), e.back())) << e.back();
  const std::vector<fs::path> copies = {
      work.path() / "cam 1/with_overlay/Front_overlay.mp4",
      work.path() / "single/with_overlay/door_overlay.mp4",
      dir / "clips/with_overlay/Back_overlay.mp4"};
  for (const fs::path& c : copies) EXPECT_NE(frame_checksums(c), "") << c;

  uninstall_quietly(dir.parent_path());
  // The user's videos, their copies with the copies' reports, and the log.
  EXPECT_EQ(names_below(dir),
            (std::set<std::string>{"clips/Back.mp4",
                                   "clips/with_overlay/Back_overlay.json",
                                   "clips/with_overlay/Back_overlay.mp4",
                                   "overlay_log.txt"}));
  EXPECT_EQ(windows_log(log), e);
  EXPECT_FALSE(fs::exists(start_menu_link()));
  EXPECT_FALSE(fs::exists(send_to_link()));
  for (const fs::path& c : copies) EXPECT_TRUE(fs::exists(c)) << c;
}

// A folder chosen with /D= (spaces, non-ASCII letters); a re-install
// without /D= goes to the same folder and mends it; one to another folder
// moves the installation there. One entry each time, and the log stays.
TEST_F(WindowsInstaller, ReinstallsMendTheFolderAndAMoveLeavesOnlyTheLog) {
  temp_dir parent;
  const fs::path chosen =
      parent.path() / "Programme f\xC3\xBCr Videos/Brisquel";
  ASSERT_EQ(install({"/S"}, windows_path(chosen)), 0);
  expect_installed(chosen, windows_path(chosen));
  const std::string earlier_log = "=== Brisquel Started ===\r\n";
  write_file(chosen / "overlay_log.txt", earlier_log);
  write_file(chosen / "README.txt", "an older README");
  fs::remove(chosen / "platforms/qwindows.dll");

  ASSERT_EQ(install({"/S"}), 0);
  expect_installed(chosen, windows_path(chosen));
  EXPECT_EQ(read_file(chosen / "overlay_log.txt"), earlier_log);

  ASSERT_EQ(install({"/S"}, windows_default_folder()), 0);
  expect_installed(default_folder(), windows_default_folder());
  EXPECT_EQ(names_below(chosen), std::set<std::string>{"overlay_log.txt"});
}

// While brisquel.exe runs from the folder, neither the installer nor the
// uninstaller changes a file: silent, they exit with a status of their
// own; with pages, the installer says so and goes back to the folder page.
TEST_F(WindowsInstaller, ChangesNothingWhileTheProgramRunsAndSaysSo) {
  use_fonts(windows_fonts::arial);
  ASSERT_EQ(install({"/S"}), 0);
  const fs::path dir = default_folder();
  const fs::path log = dir / "overlay_log.txt";
  testing::make_fixture(
      dir, {{"clips", "", "Back.mp4", recording::h264_record, "Back"}});
  wine_program run(dir, dir / "brisquel.exe", {"clips"});
  ASSERT_TRUE(wait_for_entries(log, "Created: Back_overlay.mp4", 1, run_limit))
      << log_tail(log);
  write_file(dir / "README.txt", "an older README");
  const std::map<std::string, std::string> before = files_below(dir);

  EXPECT_EQ(install({"/S"}), refused_while_running);
  EXPECT_EQ(run_windows(dir.parent_path(),
                        windows_default_folder() + "\\uninstall.exe",
                        {"/S", "_?=" + windows_default_folder()}),
            refused_while_running);
  EXPECT_TRUE(files_below(dir) == before);

  {
    wine_program setup(installer.parent_path(), installer, {});
    page(setup_title, "Welcome to Brisquel Setup", "");
    click(setup_title, next_button);
    page(setup_title, "Brisquel comes with FFmpeg", "");
    click(setup_title, next_button);
    page(setup_title, "Destination Folder", "");
    click(setup_title, next_button);
    const std::string message =
        page(setup_title,
             "Brisquel is running from " + windows_default_folder(), "running");
    EXPECT_NE(message.find("Close its window (or wait until it has finished), "
                           "then click Retry."),
              std::string::npos)
        << message;
    click(setup_title, cancel_button);
    page(setup_title, "Destination Folder", "");
    click(setup_title, cancel_button);
    page(setup_title, "Are you sure you want to quit", "");
    click(setup_title, yes_button);
    EXPECT_NE(setup.wait(60s), std::nullopt);
  }
  EXPECT_TRUE(files_below(dir) == before);

  EXPECT_EQ(press_close_button(dir), 0);
  ASSERT_EQ(run.wait(60s), 0);
  ASSERT_EQ(install({"/S"}), 0);
  expect_installed(dir, windows_default_folder());
}

// Clicked through as a user does: the pages of the installer and of the
// uninstaller, each kept as a picture.
TEST_F(WindowsInstaller, ItsPagesInstallAndUninstallWhenClickedThrough) {
  wine_program setup(installer.parent_path(), installer, {});
  page(setup_title, "Welcome to Brisquel Setup", "1-welcome");
  click(setup_title, next_button);
  const std::string licence =
      page(setup_title, "Brisquel comes with FFmpeg", "2-licence");
  EXPECT_NE(licence.find("Brisquel: Copyright 2026 Torvane."),
            std::string::npos)
      << licence;
  click(setup_title, next_button);
  page(setup_title, windows_default_folder(), "3-folder");
  click(setup_title, next_button);
  page(setup_title, "Completing Brisquel Setup", "4-finish");
  click(setup_title, next_button);
  ASSERT_EQ(setup.wait(60s), 0);
  expect_installed(default_folder(), windows_default_folder());

  wine_program uninstaller(default_folder().parent_path(),
                           windows_default_folder() + "\\uninstall.exe", {});
  page(uninstall_title, "Remove Brisquel from your computer", "5-uninstall");
  click(uninstall_title, next_button);
  page(uninstall_title, "Uninstallation Complete", "6-uninstalled");
  click(uninstall_title, next_button);
  EXPECT_TRUE(wait_until([] { return uninstall_entries().empty(); }, 60s));
  EXPECT_FALSE(fs::exists(default_folder()));
  EXPECT_FALSE(fs::exists(start_menu_link()));
}

// What Explorer shows of the installer: the program's own icon, its
// version, and no request for administrator rights.
TEST(WindowsInstallerFile,
     CarriesTheProgramsIconAndVersionAndAsksNoAdministrator) {
  const std::string shown =
      helper_output({"resources", windows_path(installer)});
  for (const char* line :
       {"ProductName: Brisquel\n",
        "ProductVersion: " BRISQUEL_TEST_VERSION "\n",
        "FileVersion: " BRISQUEL_TEST_VERSION "\n", "CompanyName: Torvane\n",
        "LegalCopyright: Copyright 2026 Torvane. All rights reserved.\n",
        "OriginalFilename: Brisquel-" BRISQUEL_TEST_VERSION "-x64-setup.exe\n",
        "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
  const auto icons = [](const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while ((at = text.find("\nIcon: ", at)) != std::string::npos) {
      ++at;
      lines.push_back(text.substr(at, text.find('\n', at) - at));
    }
    return lines;
  };
  EXPECT_FALSE(icons(shown).empty()) << shown;
  EXPECT_EQ(icons(shown),
            icons(helper_output(
                {"resources", windows_path(package_dir / "brisquel.exe")})));
}

// The winget manifests name the installer by its SHA-256 and the Scoop
// manifest the zip by its own; neither holds a web address, only the
// placeholder a release fills in.
TEST(WindowsInstallerFile, ManifestsNameTheInstallerAndTheZipByTheirHashes) {
  const fs::path out = installer.parent_path();
  const auto sha256 = [](const fs::path& file) {
    const helper_run run = run_command({"/usr/bin/sha256sum", file.string()});
    EXPECT_EQ(run.status, 0);
    return run.output.substr(0, 64);
  };
  std::string installer_sha256 = sha256(installer);
  for (char& c : installer_sha256) c = static_cast<char>(std::toupper(c));
  const std::string v = BRISQUEL_TEST_VERSION;
  const std::vector<std::pair<std::string, std::vector<std::string>>> wanted = {
      {"winget/Torvane.Brisquel.yaml",
       {"PackageIdentifier: Torvane.Brisquel", "PackageVersion: " + v,
        "DefaultLocale: en-US", "ManifestType: version"}},
      {"winget/Torvane.Brisquel.locale.en-US.yaml",
       {"PackageIdentifier: Torvane.Brisquel", "PackageVersion: " + v,
        "PackageLocale: en-US", "Publisher: Torvane", "PackageName: Brisquel",
        "ManifestType: defaultLocale"}},
      {"winget/Torvane.Brisquel.installer.yaml",
       {"PackageIdentifier: Torvane.Brisquel", "PackageVersion: " + v,
        "InstallerType: nullsoft", "Scope: user", "  Silent: /S",
        "  SilentWithProgress: /S", "ProductCode: Brisquel",
        "  - Architecture: x64",
        "    InstallerUrl: <RELEASE_URL>/Brisquel-" + v + "-x64-setup.exe",
        "    InstallerSha256: " + installer_sha256, "ManifestType: installer"}},
      {"scoop/brisquel.json",
       {"    \"version\": \"" + v + "\",",
        "            \"url\": \"<RELEASE_URL>/Brisquel-" + v + "-win64.zip\",",
        "            \"hash\": \"" +
            sha256(out / ("Brisquel-" + v + "-win64.zip")) + "\",",
        "            \"extract_dir\": \"Brisquel\"",
        "    \"bin\": \"brisquel.exe\","}},
  };
  for (const auto& [name, lines] : wanted) {
    const std::string text = read_file(out / "manifests" / name);
    for (const std::string& line : lines)
      EXPECT_NE(("\n" + text).find("\n" + line + "\n"), std::string::npos)
          << name << ": " << line;
    EXPECT_EQ(text.find("://"), std::string::npos) << name;
    EXPECT_EQ(text.find('@'), std::string::npos) << name << " left unfilled";
  }
}

}  // namespace
}  // namespace brisquel
