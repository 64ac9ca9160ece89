// The built program run as a user runs it, over real folders of test videos
// made with the real FFmpeg; the whole log is checked entry by entry.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/log_entries.h"
#include "tests/program_runner.h"
#include "tests/test_support.h"
#include "tools/test_video.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::glob_match;
using testing::log_entries;
using testing::read_file;
using testing::recording;
namespace tv = test_video;

const fs::path program = testing::built_program();
const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

using testing::program_run;

// Runs the program in `dir` with FFmpeg's folder first on the search path.
program_run run_program_in(const fs::path& dir,
                           const std::vector<std::string>& args) {
  return testing::run_built_program(dir, args,
                                    testing::program_ffmpeg().parent_path());
}

// The caption filter the program builds with the first font.
std::string filter(std::string_view camera, std::string_view date,
                   long long start_s) {
  return testing::caption_filter(font, camera, date, start_s);
}

// One video of the fixture: where it lies, what it holds and what its job
// logs up to the encode.
struct video {
  std::string folder;  // the selected folder, relative to the run's folder
  std::string below;   // the video's folder below it ("" for none)
  std::string name;
  testing::recording kind;
  std::string camera;  // recorded camera name

  std::string dir() const {
    return below.empty() ? folder : folder + "/" + below;
  }
  std::string path() const { return dir() + "/" + name; }
  std::string stem() const { return fs::path(name).stem().string(); }
  std::string output() const {
    return dir() + "/with_overlay/" + stem() + "_overlay.mp4";
  }
};

std::vector<std::string> encode_entries(const video& v,
                                        const std::string& ffmpeg) {
  const bool recorded =
      v.kind == recording::h264_record || v.kind == recording::hevc_record;
  const std::string vf =
      recorded ? filter(v.camera,
                        testing::date_text(testing::default_record_local_s),
                        testing::default_record_start_s)
               : filter("NO CAMERA NAME", "Unknown Date", 0);
  std::vector<std::string> e = {
      "Using font: " + font,
      "Output directory: " + v.dir() + "/with_overlay",
      "FFmpeg command: " + ffmpeg + " -i " + v.path() + " -vf " + vf +
          testing::encode_options(
              "copy", recorded ? std::optional(testing::default_record_utc)
                               : std::nullopt) +
          v.output() + ".part-*/" + fs::path(v.output()).filename().string(),
      "Video filter: " + vf,
  };
  if (v.kind == recording::not_a_video) {
    e.push_back("FFmpeg error (full output):");
    e.push_back("ffmpeg version *\n" + v.path() +
                ": Invalid data found when processing input\n");
  } else {
    e.push_back("Created: " + v.stem() +
                "_overlay.mp4 in with_overlay/ (took *s)");
  }
  return e;
}

class WholeProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new testing::temp_dir;
    const fs::path rec = root_->path();
    for (const video& v : videos()) {
      fs::create_directories(rec / v.dir());
      if (v.kind == recording::not_a_video) {
        testing::write_file(rec / v.path(), "notes, not a video\n");
        continue;
      }
      tv::video_options o;
      o.ffmpeg = tv::configured_ffmpeg();
      o.output = rec / v.path();
      o.codec = v.kind == recording::hevc_record ? tv::video_codec::hevc
                                                 : tv::video_codec::h264;
      o.audio = tv::audio_track::sine;
      tv::record_fields f;
      f.name_bytes = v.camera;
      o.payload = tv::camera_record(f);
      o.placement = v.kind == recording::no_record
                        ? tv::record_placement::none
                        : tv::record_placement::first;
      tv::make_video(o);
    }
  }
  static void TearDownTestSuite() { delete root_; }

  static std::vector<video> videos() {
    return {
        {"rec/h264", "", "Lobby.mp4", recording::h264_record, "Lobby"},
        {"rec/hevc", "", "Garage.mp4", recording::hevc_record, "Garage"},
        {"rec/plain", "", "norecord.mp4", recording::no_record, ""},
        {"rec/broken", "", "notes.mp4", recording::not_a_video, ""},
        {"rec/nested", "deeper", "Hall.mp4", recording::h264_record, "Hall"},
        {"rec/commas", "Front, Back", "Yard.mp4", recording::h264_record,
         "Yard"},
    };
  }

  static std::string selection() {
    return "rec/h264, rec/hevc,rec/plain,rec/broken,rec/nested,rec/commas";
  }

  // The entries every run over the fixture starts with.
  static std::vector<std::string> start_entries() {
    std::vector<std::string> e = {
        "=== Brisquel Started ===",
        "Arguments received: ['" + program.string() + "', '" + selection() +
            "']",
        "Number of arguments: 2",
        "Folder: " + std::string(BRISQUEL_TEST_SOURCE_DIR) + "/driver",
    };
    for (const video& v : videos()) {
      e.push_back("Found 1 video(s) in folder: " + v.folder);
      e.push_back("  Video path: " + v.path() + " (parent: " + v.dir() + ")");
    }
    e.push_back("Processing 6 selected video(s)");
    e.push_back("Total videos to process: 6");
    return e;
  }

  static void expect_entries(const std::vector<std::string>& expected,
                             const std::vector<std::string>& actual) {
    for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
      const std::string want = i < expected.size() ? expected[i] : "(none)";
      const std::string got = i < actual.size() ? actual[i] : "(none)";
      EXPECT_TRUE(glob_match(want, got))
          << "entry " << i << "\n  expected: " << want
          << "\n  actual:   " << got;
    }
  }

  static testing::temp_dir* root_;
};

testing::temp_dir* WholeProgram::root_ = nullptr;

TEST_F(WholeProgram, CaptionsEveryVideoThenSkipsThemOnTheNextRun) {
  const fs::path dir = root_->path();
  const std::string ffmpeg = testing::program_ffmpeg().string();

  program_run first = run_program_in(dir, {selection(), "ignored"});
  ASSERT_EQ(first.status, 0) << first.console;
  // The second argument is ignored but still listed.
  std::vector<std::string> expected = start_entries();
  expected[1] = "Arguments received: ['" + program.string() + "', '" +
                selection() + "', 'ignored']";
  expected[2] = "Number of arguments: 3";
  const std::vector<video> all = videos();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const video& v = all[i];
    const std::string idx = std::to_string(i + 1);
    expected.push_back("[" + idx + "/6] Processing: " + v.name);
    for (auto& e : extraction_entries(v.kind, v.name, v.camera, ffmpeg))
      expected.push_back(e);
    for (auto& e : encode_entries(v, ffmpeg)) expected.push_back(e);
    if (v.kind != recording::not_a_video && i + 1 < all.size())
      expected.push_back("Progress: " + idx +
                         "/6 complete. Estimated time remaining: *m *s");
  }
  expected.push_back(
      "[  OK  ] Success: 5  [ SKIP ] Skipped: 0  [ FAIL ] Failed: 1\n\nTotal "
      "time: *m *s");
  const std::string log_text = read_file(dir / "overlay_log.txt");
  expect_entries(expected, log_entries(log_text));
  // Every line went to the console too.
  EXPECT_NE(first.console.find("] [  OK  ] Success: 5  [ SKIP ] Skipped: 0"),
            std::string::npos);

  for (const video& v : all) {
    const bool made = v.kind != recording::not_a_video;
    EXPECT_EQ(fs::is_regular_file(dir / v.output()), made) << v.output();
    EXPECT_EQ(testing::temporaries_of(dir / v.output()),
              std::vector<fs::path>{})
        << v.output();
  }

  // The second run finds every copy and skips its video; the video that
  // failed has none and is tried again.
  fs::remove(dir / "overlay_log.txt");
  program_run second = run_program_in(dir, {selection()});
  ASSERT_EQ(second.status, 0) << second.console;
  expected = start_entries();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const video& v = all[i];
    expected.push_back("[" + std::to_string(i + 1) +
                       "/6] Processing: " + v.name);
    if (v.kind == recording::not_a_video) {
      for (auto& e : extraction_entries(v.kind, v.name, v.camera, ffmpeg))
        expected.push_back(e);
      for (auto& e : encode_entries(v, ffmpeg)) expected.push_back(e);
      continue;
    }
    expected.push_back("Processing: " + v.name);
    expected.push_back("Skipping " + v.name +
                       " - overlay already exists at with_overlay/" + v.stem() +
                       "_overlay.mp4");
  }
  expected.push_back(
      "[  OK  ] Success: 0  [ SKIP ] Skipped: 5  [ FAIL ] Failed: 1\n\nTotal "
      "time: *m *s");
  expect_entries(expected, log_entries(read_file(dir / "overlay_log.txt")));
}

TEST(GlobMatch, StarsStandForAnyRunAndNothingElseDoes) {
  EXPECT_TRUE(glob_match("took *s)", "took 0.4s)"));
  EXPECT_TRUE(glob_match("a*\nb*", "a x\ny\nb"));
  EXPECT_TRUE(glob_match("[1/6] x", "[1/6] x"));
  EXPECT_FALSE(glob_match("[1/6] x", "[1/6] y"));
  EXPECT_FALSE(glob_match("took *s)", "took 0.4s"));
  EXPECT_FALSE(glob_match("Skipped: 5", "Skipped: 4"));
  EXPECT_FALSE(glob_match("", "x"));
}

TEST_F(WholeProgram, NoVideosEndsInThePauseAtEndOfInput) {
  testing::temp_dir dir;
  fs::create_directories(dir.path() / "empty");
  testing::write_file(dir.path() / "empty/readme.txt", "no videos here");
  program_run r = run_program_in(dir.path(), {"empty, missing.mp4"});
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> expected = {
      "=== Brisquel Started ===",
      "Arguments received: ['" + program.string() + "', 'empty, missing.mp4']",
      "Number of arguments: 2",
      "Folder: " + std::string(BRISQUEL_TEST_SOURCE_DIR) + "/driver",
      "Found 0 video(s) in folder: empty",
      "Processing 0 selected video(s)",
      "No videos: No .mp4 files to process",
  };
  expect_entries(expected,
                 log_entries(read_file(dir.path() / "overlay_log.txt")));
  EXPECT_TRUE(r.console.ends_with(
      "] No videos: No .mp4 files to process\n\nPress Enter to close..."))
      << r.console;
}

}  // namespace
}  // namespace brisquel
