#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/interrupt.h"
#include "process/subprocess.h"
#include "progress/osascript.h"
#include "progress/terminal_view.h"
#include "tests/test_support.h"

extern char** environ;

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::log_capture;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

int warning_lines(const log_capture& log) {
  int n = 0;
  for (const std::string& m : log.messages())
    if (m.rfind("WARNING: ", 0) == 0) ++n;
  return n;
}

progress_data some_progress() {
  progress_data p;
  p.success = 2;
  p.skipped = 1;
  p.est_time = "1m 20s";
  p.skipped_files = {"old.mp4"};
  return p;
}

TEST(ProgressFile, IsCreatedPrivateAndRewrittenInPlace) {
  temp_dir dir;
  log_capture log;
  fs::path file = dir.path() / "brisquel_progress.txt";
  progress_data progress = some_progress();

  write_completion_file(progress, 12, 34, file);
  EXPECT_EQ(read_file(file), completion_page(progress, 12, 34));
  struct stat first {};
  ASSERT_EQ(::stat(file.c_str(), &first), 0);
  EXPECT_EQ(first.st_mode & 0777, 0600u);

  // The shorter page leaves nothing of the longer one behind.
  write_progress_file(4, 5, "d.mp4", 3, progress, {}, file);
  EXPECT_EQ(read_file(file), progress_page(4, 5, "d.mp4", 3, progress));
  struct stat second {};
  ASSERT_EQ(::stat(file.c_str(), &second), 0);
  EXPECT_EQ(second.st_ino, first.st_ino);
  EXPECT_EQ(warning_lines(log), 0);
}

TEST(ProgressFile, ResetEmptiesAStaleCompletionFile) {
  temp_dir dir;
  log_capture log;
  fs::path file = dir.path() / "brisquel_progress.txt";
  write_completion_file(some_progress(), 1, 2, file);
  ASSERT_NE(read_file(file).find("__EXIT__"), std::string::npos);

  reset_progress_file(file);
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(fs::file_size(file), 0u);

  fs::path missing = dir.path() / "fresh.txt";
  reset_progress_file(missing);
  EXPECT_TRUE(fs::is_regular_file(missing));
  EXPECT_EQ(fs::file_size(missing), 0u);
  EXPECT_EQ(warning_lines(log), 0);
}

// Something other than the user's own regular file at the path: every write
// is skipped, the thing there is left as it was, and the run is warned once.
class RefusedPath : public ::testing::Test {
 protected:
  void write_everything() {
    progress_data progress = some_progress();
    write_progress_file(1, 3, "a.mp4", 0, progress, {}, file);
    write_progress_file(2, 3, "b.mp4", 1, progress, {}, file);
    write_completion_file(progress, 0, 5, file);
    reset_progress_file(file);
  }

  temp_dir dir;
  log_capture log;
  fs::path file = dir.path() / "brisquel_progress.txt";
  fs::path victim = dir.path() / "victim.txt";
};

TEST_F(RefusedPath, LinkToAnExistingFileLeavesItsTargetUnchanged) {
  write_file(victim, "precious\n");
  fs::create_symlink(victim, file);
  write_everything();
  EXPECT_EQ(read_file(victim), "precious\n");
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(warning_lines(log), 1);
}

TEST_F(RefusedPath, DanglingLinkCreatesNoTarget) {
  fs::create_symlink(victim, file);
  write_everything();
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_EQ(warning_lines(log), 1);
}

TEST_F(RefusedPath, HardLinkedFileIsLeftAlone) {
  write_file(victim, "precious\n");
  fs::create_hard_link(victim, file);
  write_everything();
  EXPECT_EQ(read_file(victim), "precious\n");
  EXPECT_EQ(warning_lines(log), 1);
}

TEST_F(RefusedPath, FifoNeitherBlocksNorIsWritten) {
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  write_everything();
  EXPECT_TRUE(fs::is_fifo(file));
  EXPECT_EQ(warning_lines(log), 1);
}

TEST_F(RefusedPath, FileOfAnotherUserIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file away";
  write_file(file, "theirs\n");
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  write_everything();
  EXPECT_EQ(read_file(file), "theirs\n");
  EXPECT_EQ(warning_lines(log), 1);
}

TEST_F(RefusedPath, FolderIsLeftAlone) {
  fs::create_directory(file);
  write_everything();
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_EQ(warning_lines(log), 1);
}

TEST_F(RefusedPath, WarningSaysWhichFileAndWhy) {
  write_file(victim, "precious\n");
  fs::create_hard_link(victim, file);
  write_everything();
  ASSERT_EQ(warning_lines(log), 1);
  EXPECT_EQ(log.messages().back(), "WARNING: Progress file " + file.string() +
                                       " not written: has other hard links");
}

// A stand-in osascript first on the search path.
class Viewer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    ::setenv("PATH", (bin_.path().string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  void install_stand_in(const std::string& body) {
    fs::path script = bin_.path() / "osascript";
    write_file(script, "#!/bin/sh\nd='" + work.path().string() + "'\n" + body);
    fs::permissions(script, fs::perms::owner_all);
  }

  // The arguments of one recorded call, each followed by a NUL.
  static std::string joined(std::initializer_list<std::string_view> args) {
    std::string out;
    for (std::string_view a : args) (out += a) += '\0';
    return out;
  }

  static bool wait_for(const fs::path& p) {
    for (int i = 0; i < 1000 && !fs::exists(p); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(p);
  }

  temp_dir work;

 private:
  temp_dir bin_;
  std::string saved_path_;
};

TEST_F(Viewer, StartPassesTheWholeScriptAndDoesNotWait) {
  // The stand-in ends only once the test lets it, after start_viewer has
  // returned; it gives up after 10 s so that a waiting start still ends.
  install_stand_in(
      "printf '%s\\0' \"$@\" > \"$d/args.tmp\"; mv \"$d/args.tmp\" "
      "\"$d/args\"\n"
      "i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1)\n"
      "e=$(readlink /proc/$$/fd/2); echo \"$i\" > \"$d/stdin\"\n"
      "echo \"$o\" > \"$d/stdout\"; echo \"$e\" > \"$d/stderr\"\n"
      "i=0; while [ ! -e \"$d/go\" ] && [ $i -lt 200 ]; do sleep 0.05; "
      "i=$((i+1)); done\n"
      "touch \"$d/done\"\n");
  start_viewer();
  EXPECT_FALSE(fs::exists(work.path() / "done"));
  write_file(work.path() / "go", "");
  ASSERT_TRUE(wait_for(work.path() / "done"));

  const std::vector<std::string> script = viewer_start_script(::getpid());
  ASSERT_EQ(script.size(), 3u);
  EXPECT_EQ(read_file(work.path() / "args"),
            joined({"-e", script[0], "-e", script[1], "-e", script[2]}));
  EXPECT_EQ(read_file(work.path() / "stdin"), "/dev/null\n");
  EXPECT_EQ(read_file(work.path() / "stdout").rfind("pipe:", 0), 0u);
  EXPECT_EQ(read_file(work.path() / "stderr").rfind("pipe:", 0), 0u);
}

TEST_F(Viewer, CloseWaitsForTheRunnerAndDiscardsItsErrors) {
  install_stand_in(
      "printf '%s\\0' \"$@\" > \"$d/args\"\n"
      "i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1)\n"
      "e=$(readlink /proc/$$/fd/2); echo \"$i\" > \"$d/stdin\"\n"
      "echo \"$o\" > \"$d/stdout\"; echo \"$e\" > \"$d/stderr\"\n"
      "sleep 0.3; touch \"$d/done\"\n");
  close_viewer();
  EXPECT_TRUE(fs::exists(work.path() / "done"));
  std::string args;
  for (const std::string& line : viewer_close_script())
    args += joined({"-e", line});
  EXPECT_EQ(read_file(work.path() / "args"), args);
  EXPECT_EQ(read_file(work.path() / "stdin"), "/dev/null\n");
  EXPECT_EQ(read_file(work.path() / "stderr"), "/dev/null\n");
  EXPECT_EQ(read_file(work.path() / "stdout"),
            fs::read_symlink("/proc/self/fd/1").string() + "\n");
}

// The dialog's run is waited for until the user has dismissed it, here until
// the stand-in ends, with its input and outputs on the null device.
TEST_F(Viewer, TheErrorDialogRunIsWaitedForWithNullDevices) {
  run_error_dialog(
      {"/bin/sh", "-c",
       "sleep 0.3; i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1); "
       "e=$(readlink /proc/$$/fd/2); printf '%s\\n' $i $o $e > \"$0/fds\"; "
       "echo shown; echo oops >&2; exit 1",
       work.path().string()});
  EXPECT_EQ(read_file(work.path() / "fds"),
            "/dev/null\n/dev/null\n/dev/null\n");
}

// An interrupted batch still closes its viewer: the closing run starts, and
// its wait lets it end of its own instead of stopping it.
TEST_F(Viewer, CloseStillRunsAfterAnInterrupt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  install_stand_in("sleep 0.8; touch \"$d/done\"\n");
  EXPECT_EXIT(
      {
        log_capture log;
        catch_interrupts();
        ::kill(::getpid(), SIGTERM);
        close_viewer();
        std::exit(fs::exists(work.path() / "done") && warning_lines(log) == 0
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The user refused Brisquel the control of Terminal: every osascript run
// fails, and the run log says so once.
TEST_F(Viewer, AFailingRunnerIsLoggedOnce) {
  install_stand_in(
      "echo '0:52: execution error: Not authorized to send Apple events to "
      "Terminal. (-1743)' >&2\necho more >&2\nexit 1\n");
  log_capture log;
  start_viewer();
  for (int i = 0; i < 500 && warning_lines(log) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    check_viewer();
  }
  close_viewer();
  check_viewer();
  ASSERT_EQ(warning_lines(log), 1);
  EXPECT_EQ(log.messages().back(),
            "WARNING: Terminal progress view not shown: osascript ended with "
            "status 1: 0:52: execution error: Not authorized to send Apple "
            "events to Terminal. (-1743) (System Settings > Privacy & "
            "Security > Automation must allow the control of Terminal)");
}

// The text of the AppleScript string literal that follows `before` in
// `script`, with AppleScript's backslash escapes undone.
std::string applescript_literal_after(const std::string& script,
                                      const std::string& before) {
  std::size_t at = script.find(before + "\"");
  if (at == std::string::npos) return {};
  std::string out;
  for (std::size_t i = at + before.size() + 1; i < script.size(); ++i) {
    if (script[i] == '"') return out;
    if (script[i] == '\\' && i + 1 < script.size()) ++i;
    out += script[i];
  }
  return {};
}

// The viewer's shell command as Terminal would run it, under a shell of this
// machine, with the program it watches stood in by a child of the test and
// a terminal type no system knows (so every clear fails).
class ViewerLoop : public ::testing::Test {
 protected:
  struct shell {
    const char* outer;
    // Replaces the command's own /bin/sh when set: macOS's /bin/sh is bash
    // in POSIX mode.
    const char* inner;
  };

  static std::vector<shell> shells() {
    std::vector<shell> out;
    for (shell sh :
         {shell{"/bin/sh", nullptr}, shell{"/bin/dash", nullptr},
          shell{"/bin/bash", nullptr}, shell{"/bin/sh", "/bin/bash --posix"}})
      if (::access(sh.outer, X_OK) == 0) out.push_back(sh);
    return out;
  }

  // The program the loop watches: a child of the test, killed at will.
  void start_program() {
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {sleep_path, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&program_pid, sleep_path, nullptr, nullptr, argv,
                            environ),
              0);
  }

  void end_program() {
    if (program_pid <= 0) return;
    ::kill(program_pid, SIGKILL);
    // Reaped, so that kill -0 no longer finds it.
    ::waitpid(program_pid, nullptr, 0);
    program_pid = -1;
  }

  void TearDown() override { end_program(); }

  void start_loop(const shell& sh) {
    std::string command = applescript_literal_after(
        viewer_start_script(program_pid, file).front(), "do script ");
    ASSERT_EQ(command.rfind(" exec /bin/sh -c '", 0), 0u) << command;
    if (sh.inner) command.replace(command.find("/bin/sh"), 7, sh.inner);
    spawn_request r;
    r.args = {"/usr/bin/env", "TERM=brisquel-unknown", sh.outer, "-c", command};
    r.err = child_output::null_device;
    out.clear();
    loop = spawn_child(r);
  }

  // Reads the loop's output until it holds `text`, for at most `limit`.
  bool shows(std::string_view text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out.find(text) == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
      if (loop->drain(std::min(end, std::chrono::steady_clock::now() +
                                        std::chrono::milliseconds(50)),
                      [&](child_stream, std::span<const std::uint8_t> b) {
                        out.append(b.begin(), b.end());
                      }) == drain_end::all_closed)
        break;
    }
    return out.find(text) != std::string::npos;
  }

  // The loop's exit status if it ends within `limit`.
  std::optional<int> ends_within(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    loop->drain(end, [&](child_stream, std::span<const std::uint8_t> b) {
      out.append(b.begin(), b.end());
    });
    return loop->wait_until(end);
  }

  temp_dir dir;
  // Every character that sh or AppleScript would read as its own.
  fs::path file = dir.path() / "it's \"the\" $page \\ `x`.txt";
  pid_t program_pid = -1;
  std::unique_ptr<child_process> loop;
  std::string out;
};

TEST_F(ViewerLoop, RedrawsUntilTheProgramIsGone) {
  for (const shell& sh : shells()) {
    SCOPED_TRACE(std::string(sh.outer) + (sh.inner ? " running bash" : ""));
    ASSERT_NO_FATAL_FAILURE(start_program());
    write_file(file, "page one\n");
    ASSERT_NO_FATAL_FAILURE(start_loop(sh));
    ASSERT_TRUE(shows("page one", std::chrono::seconds(5))) << out;
    write_file(file, "page two\n");
    ASSERT_TRUE(shows("page two", std::chrono::seconds(5))) << out;
    EXPECT_FALSE(loop->wait_until(std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(700)))
        << "the loop ended while the program ran";
    end_program();
    EXPECT_TRUE(ends_within(std::chrono::seconds(5)).has_value()) << out;
    loop.reset();
  }
}

TEST_F(ViewerLoop, ShowsStartingUntilTheFileExistsAndEndsAtTheMarker) {
  for (const shell& sh : shells()) {
    SCOPED_TRACE(std::string(sh.outer) + (sh.inner ? " running bash" : ""));
    ASSERT_NO_FATAL_FAILURE(start_program());
    std::error_code ec;
    fs::remove(file, ec);
    ASSERT_NO_FATAL_FAILURE(start_loop(sh));
    ASSERT_TRUE(shows("Starting...\n", std::chrono::seconds(5))) << out;
    const std::string last = completion_page(progress_data{}, 0, 3);
    write_file(file, last);
    EXPECT_EQ(ends_within(std::chrono::seconds(5)), 0) << out;
    EXPECT_TRUE(out.ends_with(last)) << out;
    // The program still runs: the marker alone ended the loop.
    EXPECT_EQ(::kill(program_pid, 0), 0);
    end_program();
    loop.reset();
  }
}

}  // namespace
}  // namespace brisquel
