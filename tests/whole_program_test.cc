// The built program run as a user runs it, over real folders of test videos
// made with the real FFmpeg; the whole log is checked entry by entry.

#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/platform.h"
#include "tests/fixtures.h"
#include "tests/job_entries.h"
#include "tests/log_entries.h"
#include "tests/program_runner.h"
#include "tests/test_support.h"
#include "tools/test_video.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::dejavu;
using testing::expect_entries;
using testing::fixture_video;
using testing::glob_match;
using testing::log_entries;
using testing::program_run;
using testing::read_file;
using testing::recording;
namespace tv = test_video;

const fs::path program = testing::built_program();

// Runs the program in `dir` with FFmpeg's folder first on the search path.
program_run run_program_in(const fs::path& dir,
                           const std::vector<std::string>& args) {
  return testing::run_built_program(dir, args,
                                    testing::program_ffmpeg().parent_path());
}

// The suite shares one folder of videos, made once before its first test. The caption test leaves
// copies and a log in it, so a test that needs a clean folder makes its own, as the one without
// videos does.
class WholeProgram : public ::testing::Test {
 protected:
  // root_ is a plain pointer owned by the suite: created here and deleted in TearDownTestSuite.
  static void SetUpTestSuite() {
    root_ = new testing::temp_dir;
    testing::make_fixture(root_->path(), videos());
  }
  static void TearDownTestSuite() { delete root_; }

  // The order must match selection(), because the expected log entries are built from this list in
  // turn. The last folder has its comma in the name of a subfolder, below the selected rec/commas,
  // so the comma does not split the selection.
  static std::vector<fixture_video> videos() {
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

  // The blank after the first comma, and none after the others, checks that both ways of writing
  // the list select the same folders. The log shows this text unchanged, blank included.
  static std::string selection() {
    return "rec/h264, rec/hevc,rec/plain,rec/broken,rec/nested,rec/commas";
  }

  // The entries every run over the fixture starts with.
  static std::vector<std::string> start_entries() {
    // The caption test replaces entries 1 and 2 by index when it passes another argument, so these
    // four must keep their places.
    std::vector<std::string> e = {
        "=== Brisquel Started ===",
        "Arguments received: ['" + program.string() + "', '" + selection() +
            "']",
        "Number of arguments: 2",
        "Folder: " + std::string(BRISQUEL_TEST_SOURCE_DIR) + "/driver",
    };
    for (auto& entry : testing::scan_entries(videos(), platform::other))
      e.push_back(entry);
    return e;
  }

  static testing::temp_dir* root_;
};

testing::temp_dir* WholeProgram::root_ = nullptr;

TEST_F(WholeProgram, CaptionsEveryVideoThenSkipsThemOnTheNextRun) {
  const fs::path dir = root_->path();
  const std::string ffmpeg = testing::program_ffmpeg().string();

  // The one that is not a video fails, which the status says.
  program_run first = run_program_in(dir, {selection(), "ignored"});
  ASSERT_EQ(first.status, 1) << first.console;
  // The second argument is ignored but still listed.
  std::vector<std::string> expected = start_entries();
  expected[1] = "Arguments received: ['" + program.string() + "', '" +
                selection() + "', 'ignored']";
  expected[2] = "Number of arguments: 3";
  const std::vector<fixture_video> all = videos();
  for (auto& e :
       testing::first_run_entries(all, platform::other, ffmpeg, dejavu))
    expected.push_back(e);
  // Of the six videos five get a copy, norecord.mp4 among them although it has no camera record,
  // and notes.mp4 fails.
  expected.push_back(testing::summary(5, 0, 1));
  const std::string log_text = read_file(dir / "overlay_log.txt");
  expect_entries(expected, log_entries(log_text));
  // Every line went to the console too.
  EXPECT_NE(first.console.find("] [  OK  ] Success: 5  [ SKIP ] Skipped: 0"),
            std::string::npos);

  for (const fixture_video& v : all) {
    const bool made = v.kind != recording::not_a_video;
    EXPECT_EQ(fs::is_regular_file(dir / v.output()), made) << v.output();
    // Checked for the failed video too: it must leave no temporary behind either.
    EXPECT_EQ(testing::temporaries_of(dir / v.output()),
              std::vector<fs::path>{})
        << v.output();
  }

  // The second run finds every copy and skips its video; the video that
  // failed has none and is tried again.
  fs::remove(dir / "overlay_log.txt");
  // With the earlier log removed, the entries read below are those of the second run alone.
  program_run second = run_program_in(dir, {selection()});
  ASSERT_EQ(second.status, 1) << second.console;
  expected = start_entries();
  for (auto& e :
       testing::next_run_entries(all, platform::other, ffmpeg, dejavu))
    expected.push_back(e);
  // The five copies of the first run turn into five skips; the failure stays a failure.
  expected.push_back(testing::summary(0, 5, 1));
  expect_entries(expected, log_entries(read_file(dir / "overlay_log.txt")));
}

// The same recording gives the same copy whatever cores the machine has:
// the program alone on one core, then on all of them (children inherit the
// affinity), H.264 and HEVC.
TEST(WholeProgramCopies, AreTheSameBytesOnOneCoreAndOnAll) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one core only";
  for (const tv::video_codec codec :
       {tv::video_codec::h264, tv::video_codec::hevc}) {
    testing::temp_dir dir;
    tv::video_options o;
    o.ffmpeg = tv::configured_ffmpeg();
    o.output = dir.path() / "Gate.mp4";
    o.codec = codec;
    o.width = 640;
    o.height = 360;
    o.duration_s = 2;
    o.grain = 20;
    tv::make_video(o);
    std::string copies[2];
    for (int run = 0; run < 2; ++run) {
      std::optional<testing::on_one_core> pinned;
      if (run == 0) ASSERT_TRUE(pinned.emplace().pinned());
      program_run r = run_program_in(dir.path(), {"Gate.mp4"});
      pinned.reset();
      ASSERT_EQ(r.status, 0) << r.console;
      const fs::path copy = dir.path() / "with_overlay" / "Gate_overlay.mp4";
      copies[run] = read_file(copy);
      fs::remove(copy);
    }
    ASSERT_FALSE(copies[0].empty());
    EXPECT_TRUE(copies[0] == copies[1])
        << (codec == tv::video_codec::h264 ? "H.264" : "HEVC");
  }
}

// The expected log entries are such patterns, so a matcher that accepts too much would weaken the
// log checks. In the second case the first star takes " x\ny", across a line break, and the last
// one takes nothing. Square brackets stand for themselves, which counters such as [1/6] need.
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
  // One name is a folder without videos and the other does not exist. The expected log has a line
  // for the folder and none for missing.mp4, and the run still ends with status 0.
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
  // The prompt goes to the console but is not among the log's entries. The run gets past it
  // because its input is already at the end.
  EXPECT_TRUE(r.console.ends_with(
      "] No videos: No .mp4 files to process\n\nPress Enter to close..."))
      << r.console;
}

}  // namespace
}  // namespace brisquel
