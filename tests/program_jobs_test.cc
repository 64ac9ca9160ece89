// The built program captioning several videos at once (--jobs): the same
// log, tallies and copies as one at a time, an interrupt that leaves
// nothing behind, and two such runs over one folder sharing the work.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures.h"
#include "tests/job_entries.h"
#include "tests/log_entries.h"
#include "tests/program_runner.h"
#include "tests/test_support.h"
#include "tools/test_video.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::count_starting;
using testing::glob_match;
using testing::log_entries;
using testing::program_run;
using testing::read_file;
using testing::temp_dir;
using testing::temporaries_of;
using testing::wait_for;
namespace tv = test_video;
using namespace std::chrono_literals;

const fs::path tools = testing::program_ffmpeg().parent_path();

std::vector<std::string> entries_of(const fs::path& dir) {
  return log_entries(read_file(dir / "overlay_log.txt"));
}

fs::path copy_of(const fs::path& video) {
  return video.parent_path() / "with_overlay" /
         (video.stem().string() + "_overlay.mp4");
}

void make_clip(const fs::path& at, tv::video_codec codec, double duration_s,
               int width, int height, const std::string& camera,
               int grain = 20) {
  tv::video_options o;
  o.ffmpeg = tv::configured_ffmpeg();
  o.output = at;
  o.codec = codec;
  o.width = width;
  o.height = height;
  o.duration_s = duration_s;
  o.grain = grain;
  tv::record_fields fields;
  fields.name_bytes = camera;
  o.payload = tv::camera_record(fields);
  tv::make_video(o);
}

// Each video's entries, from its "[i/n] Processing: NAME" entry up to the
// next video's or the summary, by name; the "took" times and the encode's
// folder names (".part-" and six random characters) and the addresses in
// FFmpeg's messages left open, and the
// "Progress:" entries, which count the videos ended so far, left out.
std::map<std::string, std::vector<std::string>> blocks_by_video(
    const std::vector<std::string>& entries) {
  std::map<std::string, std::vector<std::string>> blocks;
  std::vector<std::string>* block = nullptr;
  const std::regex address("@ 0x[0-9a-f]+");
  for (const std::string& e : entries) {
    if (glob_match("[*/*] Processing: *", e)) {
      block = &blocks[e.substr(e.find("Processing: ") + 12)];
    } else if (e.starts_with("[  OK  ] ")) {
      block = nullptr;
    }
    if (block == nullptr || e.starts_with("Progress: ")) continue;
    std::string kept = e.substr(0, e.find(" (took "));
    for (std::size_t at = kept.find(".part-"); at != std::string::npos;
         at = kept.find(".part-", at + 1))
      kept.replace(at + 6, 6, "XXXXXX");
    block->push_back(std::regex_replace(kept, address, "@ 0x"));
  }
  return blocks;
}

// Seven videos, one not a video and one whose copy exists: three at once
// give the tallies, the summary, each video's entries and each copy that
// one at a time gives.
TEST(ProgramJobs, ThreeAtOnceLogCountAndCopyAsOneAtATime) {
  temp_dir dir;
  const fs::path rec = dir.path() / "rec";
  fs::create_directories(rec);
  const std::vector<std::string> made = {"a.mp4", "b.mp4", "c.mp4", "d.mp4",
                                         "e.mp4"};
  for (std::size_t i = 0; i < made.size(); ++i)
    make_clip(
        rec / made[i], i % 2 ? tv::video_codec::hevc : tv::video_codec::h264,
        1 + static_cast<double>(i) * 0.5, 320, 240, "Cam " + std::to_string(i));
  testing::write_file(rec / "broken.mp4", "not a video\n");
  testing::make_video(rec / "done.mp4");
  fs::create_directories(rec / "with_overlay");
  testing::write_file(copy_of(rec / "done.mp4"), "an earlier copy\n");

  std::vector<std::string> logs[2];
  std::map<std::string, std::string> copies[2];
  const char* counts[2] = {"1", "3"};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(std::string("--jobs ") + counts[run]);
    fs::remove(dir.path() / "overlay_log.txt");
    const program_run r = testing::run_built_program(
        dir.path(), {"--jobs", counts[run], "rec"}, tools);
    ASSERT_EQ(r.status, 1) << r.console;
    logs[run] = entries_of(dir.path());
    ASSERT_FALSE(logs[run].empty());
    EXPECT_TRUE(glob_match(testing::summary(5, 1, 1) + "*", logs[run].back()))
        << logs[run].back();
    for (const std::string& name : made) {
      copies[run][name] = read_file(copy_of(rec / name));
      EXPECT_EQ(temporaries_of(copy_of(rec / name)), std::vector<fs::path>{});
    }
    // The next run makes every copy and its report again.
    for (const fs::directory_entry& e :
         fs::directory_iterator(rec / "with_overlay"))
      if (e.path().filename() != "done_overlay.mp4") fs::remove(e.path());
    EXPECT_EQ(read_file(copy_of(rec / "done.mp4")), "an earlier copy\n");
    EXPECT_EQ(count_starting(logs[run],
                             "Skipping done.mp4 - overlay already "
                             "exists at with_overlay/done_overlay.mp4"),
              1u);
  }

  // The entries before the first video are the same; every video's entries
  // stand together, in the order one at a time writes them.
  const auto before_videos = [](const std::vector<std::string>& e) {
    return std::vector<std::string>(
        e.begin(), std::find_if(e.begin(), e.end(), [](const std::string& x) {
          return glob_match("[*/7] Processing: *", x);
        }));
  };
  EXPECT_EQ(before_videos(logs[0]), before_videos(logs[1]));
  const auto one_at_a_time = blocks_by_video(logs[0]);
  const auto three_at_once = blocks_by_video(logs[1]);
  ASSERT_EQ(one_at_a_time.size(), 7u);
  for (const auto& [name, block] : one_at_a_time) {
    ASSERT_TRUE(three_at_once.contains(name)) << name;
    EXPECT_EQ(three_at_once.at(name), block) << name;
  }
  for (const std::string& name : made) {
    ASSERT_FALSE(copies[0][name].empty()) << name;
    EXPECT_TRUE(copies[0][name] == copies[1][name]) << name;
  }
}

// Ctrl-C while three encodes run: every FFmpeg ends, no copy is left,
// finished or not, and the log says which three were not finished, after
// what each of them logged.
TEST(ProgramJobs, CtrlCDuringThreeEncodesStopsThemAllAndLeavesNothing) {
  temp_dir dir;
  const fs::path rec = dir.path() / "rec";
  fs::create_directories(rec);
  // Without grain the stream is small and quick to copy out, while the
  // encode still takes many times as long: the third encode starts long
  // before the first can end, however fast or loaded the machine.
  make_clip(rec / "cam1.mp4", tv::video_codec::h264, 60, 1280, 720, "Cam", 0);
  for (const char* name : {"cam2.mp4", "cam3.mp4", "cam4.mp4"})
    fs::copy_file(rec / "cam1.mp4", rec / name);
  const std::vector<fs::path> videos = {rec / "cam1.mp4", rec / "cam2.mp4",
                                        rec / "cam3.mp4", rec / "cam4.mp4"};

  const pid_t pid = testing::start_built_program(
      dir.path(), {"--jobs", "3", "rec"}, tools, {.own_session = true});
  ASSERT_GT(pid, 0);
  // Three encodes are under way once three copies are being written.
  ASSERT_TRUE(wait_for([&] {
    int writing = 0;
    for (const fs::path& v : videos)
      if (!temporaries_of(copy_of(v)).empty()) ++writing;
    return writing == 3;
  }));
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(::kill(-pid, SIGINT), 0);
  const program_run run = testing::wait_built_program(pid, dir.path(), 30s);

  EXPECT_EQ(run.status, 130) << run.console;
  // The encodes' groups were killed outright: what was in them is gone as
  // soon as the system has torn it down.
  EXPECT_TRUE(
      wait_for([&] { return testing::session_processes(pid).empty(); }, 5s))
      << testing::session_processes(pid).size() << " left";
  for (const fs::path& v : videos) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy_of(v)))) << v;
    EXPECT_EQ(temporaries_of(copy_of(v)), std::vector<fs::path>{}) << v;
  }
  const std::vector<std::string> e = entries_of(dir.path());
  std::vector<std::string> started;
  for (const std::string& entry : e)
    if (glob_match("[*/4] Processing: *", entry))
      started.push_back(entry.substr(entry.find(": ") + 2));
  ASSERT_EQ(started.size(), 3u) << run.console;
  EXPECT_EQ(count_starting(e, "FFmpeg command: "), 3u) << run.console;
  EXPECT_EQ(count_starting(e, "Created: "), 0u) << run.console;
  ASSERT_GE(e.size(), 2u);
  EXPECT_EQ(e[e.size() - 2],
            "Interrupted by SIGINT; not finished: " + started[0] + ", " +
                started[1] + ", " + started[2]);
  EXPECT_TRUE(glob_match(testing::summary(0, 0, 0) + "*", e.back()))
      << e.back();
}

// Two runs of two at once over one folder: each copy is made by one of
// them, and the other skips its video.
TEST(ProgramJobs, TwoRunsOfTwoAtOnceMakeEveryCopyOnce) {
  temp_dir dir;
  const fs::path rec = dir.path() / "shared" / "rec";
  fs::create_directories(rec);
  std::vector<std::string> names;
  make_clip(rec / "v0.mp4", tv::video_codec::h264, 2, 320, 240, "Cam");
  names.push_back("v0.mp4");
  for (int i = 1; i < 6; ++i) {
    names.push_back("v" + std::to_string(i) + ".mp4");
    fs::copy_file(rec / "v0.mp4", rec / names.back());
  }
  const fs::path runs[2] = {dir.path() / "one", dir.path() / "two"};
  pid_t pids[2];
  for (int r = 0; r < 2; ++r) {
    fs::create_directories(runs[r]);
    pids[r] = testing::start_built_program(
        runs[r], {"--jobs", "2", rec.string()}, tools, {});
    ASSERT_GT(pids[r], 0);
  }
  std::vector<std::string> logs[2];
  for (int r = 0; r < 2; ++r) {
    const program_run run = testing::wait_built_program(pids[r], runs[r], 120s);
    EXPECT_EQ(run.status, 0) << run.console;
    logs[r] = entries_of(runs[r]);
  }
  for (const std::string& name : names) {
    const std::string stem = fs::path(name).stem().string();
    const std::size_t created =
        count_starting(logs[0], "Created: " + stem + "_overlay.mp4 ") +
        count_starting(logs[1], "Created: " + stem + "_overlay.mp4 ");
    const std::size_t skipped = count_starting(logs[0], "Skipping " + name) +
                                count_starting(logs[1], "Skipping " + name);
    EXPECT_EQ(created, 1u) << name;
    EXPECT_EQ(skipped, 1u) << name;
    EXPECT_TRUE(fs::is_regular_file(copy_of(rec / name))) << name;
    EXPECT_EQ(temporaries_of(copy_of(rec / name)), std::vector<fs::path>{});
  }
}

}  // namespace
}  // namespace brisquel
