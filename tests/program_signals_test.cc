// The built program started and interrupted as launchers, users and systems
// do it: with SIGCHLD ignored; with Ctrl-C in a terminal (SIGINT to the
// whole group), kill (SIGTERM to the program alone) and a closed terminal
// (SIGHUP), each during the first of three long encodes; and with SIGTERM
// during an extraction that does not end by itself.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures.h"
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
using testing::read_file;
using testing::temp_dir;
using testing::temporaries_of;
using testing::wait_for;
using testing::write_file;
namespace tv = test_video;
using namespace std::chrono_literals;

const fs::path ffmpeg = tv::configured_ffmpeg();

fs::path make_clip(const fs::path& at, double duration_s, int width,
                   int height) {
  fs::create_directories(at.parent_path());
  testing::make_video(
      at, {.duration_s = duration_s, .width = width, .height = height});
  return at;
}

std::vector<std::string> entries_of(const fs::path& dir) {
  return log_entries(read_file(dir / "overlay_log.txt"));
}

TEST(ProgramSignals, StartedWithSigchldIgnoredItStillCaptions) {
  temp_dir dir;
  make_clip(dir.path() / "rec" / "cam.mp4", 0.4, 160, 120);
  const pid_t pid = testing::start_built_program(
      dir.path(), {"rec"}, ffmpeg.parent_path(), {.ignored = {SIGCHLD}});
  const testing::program_run run =
      testing::wait_built_program(pid, dir.path(), 120s);
  EXPECT_EQ(run.status, 0) << run.console;
  const std::vector<std::string> e = entries_of(dir.path());
  EXPECT_EQ(count_starting(e, "  Detected H.264 codec"), 1u) << run.console;
  EXPECT_EQ(count_starting(e, "Created: cam_overlay.mp4"), 1u) << run.console;
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "rec" / "with_overlay" /
                                  "cam_overlay.mp4"));
}

// The wall clock set back an hour during the first video: the estimate and
// the total time are still the time that passed.
TEST(ProgramClock, SettingTheWallClockBackMovesNoDuration) {
  temp_dir dir;
  const fs::path first =
      make_clip(dir.path() / "rec" / "cam1.mp4", 30, 640, 360);
  fs::copy_file(first, dir.path() / "rec" / "cam2.mp4");
  const pid_t pid = testing::start_built_program(
      dir.path(), {"rec"}, testing::program_ffmpeg().parent_path(),
      {.environment = {"LD_PRELOAD=" WALL_CLOCK_JUMP_PATH,
                       "ASAN_OPTIONS=verify_asan_link_order=0"}});
  const testing::program_run run =
      testing::wait_built_program(pid, dir.path(), 120s);
  EXPECT_EQ(run.status, 0) << run.console;
  const std::vector<std::string> e = entries_of(dir.path());
  EXPECT_EQ(count_starting(e, "Created: "), 2u) << run.console;
  EXPECT_EQ(count_starting(e,
                           "Progress: 1/2 complete. Estimated time "
                           "remaining: 0m "),
            1u)
      << run.console;
  ASSERT_FALSE(e.empty());
  EXPECT_TRUE(glob_match(
      "[  OK  ] Success: 2  [ SKIP ] Skipped: 0  [ FAIL ] Failed: 0\n\n"
      "Total time: 0m *s",
      e.back()))
      << e.back();
  EXPECT_EQ(e.back().find('-'), std::string::npos) << e.back();
}

enum class sent_to { program, group };
enum class moment { encode, extraction };

struct interrupt_case {
  const char* name;
  int sig;
  sent_to target;
  moment when;
  // Blocked when the program starts, as some launchers hand them down.
  std::vector<int> blocked = {};
};

TEST(ProgramSignals, AnInterruptStopsFfmpegCleansUpAndEndsTheBatch) {
  temp_dir clips;
  // About five seconds of encoding each, so the first is still running
  // when the signal comes.
  const fs::path long_clip = make_clip(clips.path() / "long.mp4", 90, 640, 360);
  const fs::path tools = clips.path() / "tools";
  fs::create_directories(tools);
  const fs::path stand_in = tools / "ffmpeg";
  fs::copy_file(STAND_IN_FFMPEG_PATH, stand_in);
  write_file(stand_in.string() + ".faults",
             "real=" + testing::program_ffmpeg().string() + "\nextract=hang\n");

  const std::vector<interrupt_case> cases = {
      {"Ctrl-C", SIGINT, sent_to::group, moment::encode},
      {"kill", SIGTERM, sent_to::program, moment::encode},
      {"closed terminal", SIGHUP, sent_to::group, moment::encode},
      {"kill during the extraction", SIGTERM, sent_to::program,
       moment::extraction},
      {"Ctrl-C, the interrupts blocked at the start",
       SIGINT,
       sent_to::group,
       moment::encode,
       {SIGINT, SIGTERM, SIGHUP}},
      {"kill, the interrupts blocked at the start",
       SIGTERM,
       sent_to::program,
       moment::encode,
       {SIGINT, SIGTERM, SIGHUP}},
  };
  for (const interrupt_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    for (const char* name : {"cam1.mp4", "cam2.mp4", "cam3.mp4"}) {
      fs::create_directories(dir.path() / "rec");
      fs::copy_file(long_clip, dir.path() / "rec" / name);
    }
    const bool extraction = c.when == moment::extraction;
    fs::remove(stand_in.string() + ".calls");
    const pid_t pid = testing::start_built_program(
        dir.path(), {"rec"},
        extraction ? tools : testing::program_ffmpeg().parent_path(),
        {.blocked = c.blocked, .own_session = true});
    ASSERT_GT(pid, 0);
    if (extraction) {
      // The stand-in notes each call as it starts: the probe, then the
      // extraction, which hangs.
      ASSERT_TRUE(wait_for([&] {
        const std::string calls = read_file(stand_in.string() + ".calls");
        std::size_t ended = 0;
        for (std::size_t at = calls.find("\n\n"); at != std::string::npos;
             at = calls.find("\n\n", at + 2))
          ++ended;
        return ended >= 2;
      }));
    } else {
      ASSERT_TRUE(wait_for([&] {
        return count_starting(entries_of(dir.path()), "FFmpeg command: ") > 0;
      }));
      std::this_thread::sleep_for(500ms);
    }
    ASSERT_EQ(::kill(c.target == sent_to::group ? -pid : pid, c.sig), 0);
    const testing::program_run run =
        testing::wait_built_program(pid, dir.path(), 30s);

    EXPECT_EQ(run.status, 128 + c.sig) << run.console;
    // Nothing of its session is left running: FFmpeg went with it.
    EXPECT_EQ(testing::session_processes(pid), std::vector<pid_t>{});
    const std::vector<std::string> e = entries_of(dir.path());
    std::string first;
    for (const std::string& entry : e)
      if (entry.starts_with("[1/3] Processing: ")) first = entry.substr(18);
    ASSERT_FALSE(first.empty()) << run.console;
    EXPECT_EQ(count_starting(e, "[2/3] Processing: "), 0u) << run.console;
    EXPECT_EQ(count_starting(e, "Created: "), 0u) << run.console;
    const std::string sig_name = std::string("SIG") + sigabbrev_np(c.sig);
    EXPECT_EQ(count_starting(
                  e, "Interrupted by " + sig_name + "; not finished: " + first),
              1u)
        << run.console;
    ASSERT_FALSE(e.empty());
    EXPECT_TRUE(glob_match(
        "[  OK  ] Success: 0  [ SKIP ] Skipped: 0  [ FAIL ] Failed: 0\n\n"
        "Total time: 0m *s",
        e.back()))
        << e.back();
    const fs::path output = dir.path() / "rec" / "with_overlay" /
                            (fs::path(first).stem().string() + "_overlay.mp4");
    EXPECT_FALSE(fs::exists(fs::symlink_status(output)));
    EXPECT_FALSE(fs::exists(
        fs::symlink_status(fs::path(output).replace_extension(".json"))));
    EXPECT_EQ(temporaries_of(output), std::vector<fs::path>{});
  }
}

// A signal ignored when the program started stays ignored, by the program
// and by the FFmpeg it starts: nohup's SIGHUP when the terminal closes,
// SIGINT that a Ctrl-C sends to a script and its background jobs, and an
// ignored SIGTERM. Sent during the encode as the terminal or `kill` sends
// it, it changes nothing.
TEST(ProgramSignals, ASignalIgnoredAtTheStartStaysIgnored) {
  temp_dir clips;
  const fs::path long_clip = make_clip(clips.path() / "long.mp4", 60, 640, 360);
  struct row {
    const char* name;
    int sig;
    sent_to target;
    bool blocked_too = false;
  };
  for (const row& r :
       {row{"nohup", SIGHUP, sent_to::group},
        row{"background job", SIGINT, sent_to::group},
        row{"ignored SIGTERM", SIGTERM, sent_to::program},
        row{"ignored and blocked SIGTERM", SIGTERM, sent_to::program, true}}) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    fs::create_directories(dir.path() / "rec");
    fs::copy_file(long_clip, dir.path() / "rec" / "cam.mp4");
    std::vector<int> blocked;
    if (r.blocked_too) blocked.push_back(r.sig);
    const pid_t pid = testing::start_built_program(
        dir.path(), {"rec"}, ffmpeg.parent_path(),
        {.ignored = {r.sig}, .blocked = blocked, .own_session = true});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for([&] {
      return count_starting(entries_of(dir.path()), "FFmpeg command: ") > 0;
    }));
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(::kill(r.target == sent_to::group ? -pid : pid, r.sig), 0);
    const testing::program_run run =
        testing::wait_built_program(pid, dir.path(), 120s);
    EXPECT_EQ(run.status, 0) << run.console;
    const std::vector<std::string> e = entries_of(dir.path());
    EXPECT_EQ(count_starting(e, "Interrupted"), 0u) << run.console;
    EXPECT_EQ(count_starting(e, "Created: cam_overlay.mp4"), 1u) << run.console;
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "rec" / "with_overlay" /
                                    "cam_overlay.mp4"));
  }
}

// Ctrl-C typed on the program's terminal while it waits for the user, or
// while it scans folders that hold no video and so would wait next: the run
// ends as any interrupted run does. The scan's signal comes before the
// pause's read begins, and must not be lost.
TEST(ProgramSignals, CtrlCAtThePromptOrDuringTheScanEndsTheRun) {
  enum class typed_at { prompt, scan };
  struct row {
    const char* name;
    typed_at when;
  };
  temp_dir dir;
  // An empty folder, and a tree of empty folders whose scan takes a while.
  fs::create_directories(dir.path() / "empty");
  for (int i = 0; i < 200; ++i)
    for (int j = 0; j < 40; ++j)
      fs::create_directories(dir.path() / "tree" / std::to_string(i) /
                             std::to_string(j));
  for (const row& r : {row{"at the No videos prompt", typed_at::prompt},
                       row{"during the scan", typed_at::scan}}) {
    SCOPED_TRACE(r.name);
    fs::remove(dir.path() / "overlay_log.txt");
    int terminal = -1;
    const pid_t pid = testing::start_built_program_on_terminal(
        dir.path(), {r.when == typed_at::prompt ? "empty" : "tree"},
        ffmpeg.parent_path(), terminal);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for([&] {
      if (r.when == typed_at::prompt)
        return read_file(dir.path() / "console.txt")
                   .find("Press Enter to close...") != std::string::npos;
      return count_starting(entries_of(dir.path()), "Folder: ") > 0;
    }));
    ASSERT_EQ(::write(terminal, "\x03", 1), 1);
    const testing::program_run run =
        testing::wait_built_program(pid, dir.path(), 30s);
    ::close(terminal);
    EXPECT_EQ(run.status, 128 + SIGINT) << run.console;
    const std::vector<std::string> e = entries_of(dir.path());
    ASSERT_FALSE(e.empty()) << run.console;
    EXPECT_EQ(e.back(), "Interrupted by SIGINT") << run.console;
  }
}

// A process's state letter ('T' when stopped) and its processor time in
// clock ticks, from /proc; 0 and -1 when it is gone.
struct process_state {
  char state = 0;
  long long cpu_ticks = -1;
};

process_state state_of(pid_t pid) {
  const std::string stat =
      read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  const std::size_t close = stat.rfind(')');
  process_state s;
  if (close == std::string::npos) return s;
  // After the command: state, then eleven fields up to utime and stime.
  long long utime = 0, stime = 0;
  if (std::sscanf(stat.c_str() + close + 1,
                  " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld",
                  &s.state, &utime, &stime) == 3)
    s.cpu_ticks = utime + stime;
  return s;
}

// Ctrl-Z typed on the terminal of a shell whose foreground job the program
// is: FFmpeg, in a group of its own, stops with the program and uses no
// processor time until the shell continues the job (SIGCONT to its group,
// as `fg` sends it); then the run ends as usual. Stopped during a probe for
// longer than the probe's 15-second limit, the probe does not count as
// timed out: no time passed for it.
TEST(ProgramSignals, CtrlZStopsFfmpegWithTheProgramUntilItIsContinued) {
  temp_dir clips;
  const fs::path long_clip = make_clip(clips.path() / "long.mp4", 60, 640, 360);
  const fs::path tools = clips.path() / "tools";
  fs::create_directories(tools);
  const fs::path stand_in = tools / "ffmpeg";
  fs::copy_file(STAND_IN_FFMPEG_PATH, stand_in);
  // Each probe first uses two seconds of processor time.
  write_file(stand_in.string() + ".faults",
             "real=" + testing::program_ffmpeg().string() + "\nprobe=busy\n");
  struct row {
    const char* name;
    moment when;
    std::chrono::seconds stopped_for;
  };
  for (const row& r :
       {row{"during the encode", moment::encode, 2s},
        row{"during a probe, past its limit", moment::extraction, 17s}}) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    fs::create_directories(dir.path() / "rec");
    fs::copy_file(long_clip, dir.path() / "rec" / "cam.mp4");
    fs::remove(stand_in.string() + ".calls");
    const bool probe = r.when == moment::extraction;
    const testing::shell_job job = testing::start_built_program_as_job(
        dir.path(), {"rec"},
        probe ? tools : testing::program_ffmpeg().parent_path());
    ASSERT_GT(job.shell, 0);
    ASSERT_GT(job.program, 0);
    ASSERT_TRUE(wait_for([&] {
      if (probe) return fs::exists(stand_in.string() + ".calls");
      return count_starting(entries_of(dir.path()), "FFmpeg command: ") > 0;
    }));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(::write(job.terminal, "\x1a", 1), 1);
    // Everything of the session but the shell.
    auto the_job = [&] {
      std::vector<pid_t> found = testing::session_processes(job.shell);
      std::erase(found, job.shell);
      return found;
    };
    EXPECT_TRUE(wait_for(
        [&] {
          const std::vector<pid_t> running = the_job();
          return running.size() >= 3 &&
                 std::all_of(running.begin(), running.end(),
                             [](pid_t p) { return state_of(p).state == 'T'; });
        },
        5s))
        << the_job().size() << " processes";
    std::vector<long long> used;
    for (pid_t p : the_job()) used.push_back(state_of(p).cpu_ticks);
    std::this_thread::sleep_for(r.stopped_for);
    std::vector<long long> used_later;
    for (pid_t p : the_job()) used_later.push_back(state_of(p).cpu_ticks);
    EXPECT_EQ(used_later, used);
    ASSERT_EQ(::kill(-job.program, SIGCONT), 0);
    const testing::program_run run =
        testing::wait_built_program(job.shell, dir.path(), 120s);
    ::close(job.terminal);
    EXPECT_EQ(run.status, 0) << run.console;
    const std::vector<std::string> e = entries_of(dir.path());
    EXPECT_EQ(count_starting(e, "  H.264 codec test timed out"), 0u)
        << run.console;
    EXPECT_EQ(count_starting(e, "  Detected H.264 codec"), 1u) << run.console;
    EXPECT_EQ(count_starting(e, "Created: cam_overlay.mp4"), 1u) << run.console;
  }
}

// FFmpeg behind a wrapper script that does not exec, as some installations
// have it: whatever ends the program, Ctrl-C on its terminal, kill, or
// SIGKILL, which the program cannot see, ends the wrapper's FFmpeg as well.
TEST(ProgramSignals, FfmpegBehindAWrapperEndsWithTheProgram) {
  temp_dir clips;
  // About ten seconds of encoding, far more than the program takes to stop.
  const fs::path long_clip =
      make_clip(clips.path() / "long.mp4", 180, 640, 360);
  const fs::path tools = clips.path() / "tools";
  fs::create_directories(tools);
  write_file(tools / "ffmpeg", "#!/bin/sh\n\"" + ffmpeg.string() +
                                   "\" \"$@\"\nstatus=$?\nexit $status\n");
  fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
  enum class stop { ctrl_c_on_terminal, kill, sigkill };
  struct row {
    const char* name;
    stop how;
    int status;  // -1: the program cannot exit by itself
  };
  for (const row& r :
       {row{"Ctrl-C on its terminal", stop::ctrl_c_on_terminal, 128 + SIGINT},
        row{"kill", stop::kill, 128 + SIGTERM},
        row{"SIGKILL", stop::sigkill, -1}}) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    fs::create_directories(dir.path() / "rec");
    fs::copy_file(long_clip, dir.path() / "rec" / "cam.mp4");
    int terminal = -1;
    const pid_t pid =
        r.how == stop::ctrl_c_on_terminal
            ? testing::start_built_program_on_terminal(dir.path(), {"rec"},
                                                       tools, terminal)
            : testing::start_built_program(dir.path(), {"rec"}, tools,
                                           {.own_session = true});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for([&] {
      return count_starting(entries_of(dir.path()), "FFmpeg command: ") > 0;
    }));
    std::this_thread::sleep_for(500ms);
    if (r.how == stop::ctrl_c_on_terminal) {
      ASSERT_EQ(::write(terminal, "\x03", 1), 1);
    } else {
      ASSERT_EQ(::kill(pid, r.how == stop::kill ? SIGTERM : SIGKILL), 0);
    }
    const testing::program_run run =
        testing::wait_built_program(pid, dir.path(), 30s);
    if (terminal >= 0) ::close(terminal);
    if (r.status >= 0) EXPECT_EQ(run.status, r.status) << run.console;
    // Nothing of its session is left running, in any process group.
    EXPECT_TRUE(
        wait_for([&] { return testing::session_processes(pid).empty(); }, 2s))
        << testing::session_processes(pid).size() << " left";
    testing::signal_session(pid, SIGKILL);
    EXPECT_EQ(count_starting(entries_of(dir.path()), "Created: "), 0u);
  }
}

}  // namespace
}  // namespace brisquel
