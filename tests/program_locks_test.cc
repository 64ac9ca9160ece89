// Runs of the built program that share an output folder: one waiting for a
// lock another holds, and two at once where the locks cannot tell them
// apart (a file system without locks, another user's job folder).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures.h"
#include "tests/log_entries.h"
#include "tests/program_runner.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::count_starting;
using testing::glob_match;
using testing::log_entries;
using testing::read_file;
using testing::temp_dir;
using testing::wait_for;
using namespace std::chrono_literals;

std::vector<std::string> entries_of(const fs::path& dir) {
  return log_entries(read_file(dir / "overlay_log.txt"));
}

// Another run holds the output folder's lock and does not let go (here the
// test holds it, as a run that hangs would): the program waits, says in the
// log what for after a few seconds, and an interrupt ends the wait as it
// ends any other. A holder that lets go lets the run go on.
TEST(ProgramLocks, AWaitForAnotherRunsLockSaysSoAndEndsOnAnInterrupt) {
  struct row {
    const char* name;
    int sig;  // 0: the holder lets go instead
    bool to_group;
  };
  for (const row& r : {row{"Ctrl-C", SIGINT, true}, row{"kill", SIGTERM, false},
                       row{"the holder lets go", 0, false}}) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    const fs::path folder = dir.path() / "rec" / "with_overlay";
    fs::create_directories(folder);
    testing::place_video(dir.path() / "rec" / "cam.mp4");
    const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const pid_t pid = testing::start_built_program(
        dir.path(), {"rec"}, testing::program_ffmpeg().parent_path(),
        {.own_session = true});
    ASSERT_GT(pid, 0);
    const std::string waiting =
        "Waiting for another run to let go of the lock on rec/with_overlay";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_for(
        [&] { return count_starting(entries_of(dir.path()), waiting) == 1; },
        15s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
    if (r.sig != 0)
      ASSERT_EQ(::kill(r.to_group ? -pid : pid, r.sig), 0);
    else
      ::close(held);
    const testing::program_run run =
        testing::wait_built_program(pid, dir.path(), 60s);
    if (r.sig != 0) ::close(held);
    const std::vector<std::string> e = entries_of(dir.path());
    ASSERT_FALSE(e.empty()) << run.console;
    if (r.sig != 0) {
      EXPECT_EQ(run.status, 128 + r.sig) << run.console;
      EXPECT_EQ(count_starting(e, "Interrupted by SIG"), 1u) << run.console;
      EXPECT_EQ(count_starting(e, "Created: "), 0u) << run.console;
    } else {
      EXPECT_EQ(run.status, 0) << run.console;
      EXPECT_EQ(count_starting(e, "Created: cam_overlay.mp4"), 1u)
          << run.console;
    }
  }
}

// Two runs at once over one folder whose locks cannot tell them apart: a
// file system without flock (NFS without its lock manager, ENOLCK), and
// two users sharing a folder, the second of whom could not open the first
// one's job folder. Neither run fails: one makes the copy, the other
// skips the video, before its encode where it can tell and at its end
// where it cannot.
TEST(ProgramLocks, TwoRunsWhoseLocksCannotTellThemApartNeitherFails) {
  constexpr uid_t first_user = 61001;
  constexpr uid_t second_user = 61002;
  constexpr gid_t shared_group = 61000;
  struct row {
    const char* name;
    testing::start_options first;
    testing::start_options second;
    // How the second run's skip line goes on after "Skipping cam.mp4 - ";
    // nullptr: either way.
    const char* second_skips;
  };
  const std::vector<std::string> no_flock = {
      "LD_PRELOAD=" NO_FLOCK_PATH, "ASAN_OPTIONS=verify_asan_link_order=0"};
  const bool root = ::geteuid() == 0;
  std::vector<row> rows = {{"no flock",
                            {.environment = no_flock},
                            {.environment = no_flock},
                            nullptr}};
  if (root)
    rows.push_back({"two users, one shared folder",
                    {.user = {{first_user, shared_group}}, .file_mask = 002},
                    {.user = {{second_user, shared_group}}, .file_mask = 002},
                    "another run is making its overlay at "});
  temp_dir clips;
  // A few seconds of encoding, so that the second run starts during it.
  const fs::path long_clip = clips.path() / "long.mp4";
  testing::make_video(long_clip,
                      {.duration_s = 60, .width = 640, .height = 360});
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    const fs::path rec = dir.path() / "rec";
    const fs::path first_dir = dir.path() / "first";
    const fs::path second_dir = dir.path() / "second";
    for (const fs::path& p : {rec, first_dir, second_dir})
      fs::create_directories(p);
    fs::copy_file(long_clip, rec / "cam.mp4");
    if (r.first.user) {
      // A folder of the group's, as users who share one set it up.
      fs::permissions(dir.path(), fs::perms::all);
      ASSERT_EQ(::chown(rec.c_str(), first_user, shared_group), 0);
      ASSERT_EQ(::chmod(rec.c_str(), 02775), 0);
      ASSERT_EQ(::chown(first_dir.c_str(), first_user, shared_group), 0);
      ASSERT_EQ(::chown(second_dir.c_str(), second_user, shared_group), 0);
    }
    const fs::path video = rec / "cam.mp4";
    const pid_t first = testing::start_built_program(
        first_dir, {video.string()}, testing::program_ffmpeg().parent_path(),
        r.first);
    ASSERT_GT(first, 0);
    EXPECT_TRUE(wait_for(
        [&] {
          return count_starting(entries_of(first_dir), "FFmpeg command: ") > 0;
        },
        60s));
    const pid_t second = testing::start_built_program(
        second_dir, {video.string()}, testing::program_ffmpeg().parent_path(),
        r.second);
    ASSERT_GT(second, 0);
    const testing::program_run first_run =
        testing::wait_built_program(first, first_dir, 120s);
    const testing::program_run second_run =
        testing::wait_built_program(second, second_dir, 120s);
    EXPECT_EQ(first_run.status, 0) << first_run.console;
    EXPECT_EQ(second_run.status, 0) << second_run.console;
    const std::vector<std::string> a = entries_of(first_dir);
    const std::vector<std::string> b = entries_of(second_dir);
    ASSERT_FALSE(a.empty() || b.empty());
    EXPECT_EQ(count_starting(a, "Created: ") + count_starting(b, "Created: "),
              1u)
        << first_run.console << second_run.console;
    const std::size_t skips = count_starting(a, "Skipping cam.mp4 - ") +
                              count_starting(b, "Skipping cam.mp4 - ");
    EXPECT_EQ(skips, 1u) << first_run.console << second_run.console;
    if (r.second_skips != nullptr)
      EXPECT_EQ(count_starting(
                    b, std::string("Skipping cam.mp4 - ") + r.second_skips),
                1u)
          << second_run.console;
    for (const std::vector<std::string>* e : {&a, &b})
      EXPECT_TRUE(glob_match("*Failed: 0\n\nTotal time: *", e->back()))
          << e->back();
    EXPECT_TRUE(fs::is_regular_file(rec / "with_overlay" / "cam_overlay.mp4"));
    EXPECT_EQ(testing::temporaries_of(rec / "with_overlay" / "cam_overlay.mp4"),
              std::vector<fs::path>{});
  }
}

}  // namespace
}  // namespace brisquel
