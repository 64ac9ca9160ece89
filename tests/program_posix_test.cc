/*
 * Runs the built program as a separate process in a fresh folder and judges it by its exit status,
 * its console text and its overlay_log.txt. Tests of redirections and locale go through a shell
 * command line, which puts the console text in out.txt to be read back. The broken pipe test forks
 * and executes the program itself, since it must hold the pipe's ends. Each test makes its own
 * folder, so no log carries over from another.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/test_support.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::temp_dir;

const fs::path program =
    fs::path(BRISQUEL_TEST_BIN_DIR) / "driver" / "brisquel";

struct run_result {
  // Stays -1 when the shell could not be started or did not exit normally.
  int status = -1;
  std::string out;
};

// Runs the program through the shell in `dir`; `shell_args` is pasted into
// the command line as it stands, and so is `env` before the program.
run_result run(const fs::path& dir, const std::string& shell_args,
               const std::string& env = "") {
  // The `&&` keeps the program from starting elsewhere when the folder cannot be entered.
  // Redirections in `shell_args` are relative to `dir`, which is why out.txt is found there
  // afterwards.
  std::string cmd = "cd '" + dir.string() + "' && " + env + " " +
                    program.string() + " " + shell_args;
  int raw = std::system(cmd.c_str());
  run_result r;
  if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  r.out = read_file(dir / "out.txt");
  return r;
}

// The last log line without its first 22 characters, the prefix before the message. The final line
// break is cut first, or rfind() would stop at it and give an empty line. A line of 22 characters
// or fewer comes back whole, and an empty log gives an empty string.
std::string last_message(const std::string& log) {
  std::string trimmed = log.substr(0, log.size() - 1);
  std::size_t start = trimmed.rfind('\n');
  std::string line = trimmed.substr(start == std::string::npos ? 0 : start + 1);
  return line.size() > 22 ? line.substr(22) : line;
}

TEST(Program, NoVideosPausesUntilEndOfInputAndExitsZero) {
  temp_dir dir;
  run_result r = run(dir.path(), "'' </dev/null >out.txt 2>&1");
  EXPECT_EQ(r.status, 0);
  std::string log = read_file(dir.path() / "overlay_log.txt");
  EXPECT_EQ(last_message(log), "No videos: No .mp4 files to process");
  EXPECT_NE(log.find("] Processing 0 selected video(s)\n"), std::string::npos);
  // The console saw every line and then the prompt, without a line break.
  const std::string tail = "process\n\nPress Enter to close...";
  // Shorter output would make the subtraction below wrap around, so the test ends here instead.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
  EXPECT_NE(r.out.find("] === Brisquel Started ===\n"), std::string::npos);
}

TEST(Program, WithoutAConsoleTheRunStillLogsAndEnds) {
  temp_dir dir;
  run_result r = run(dir.path(), "'' <&- >&- 2>&-");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(last_message(read_file(dir.path() / "overlay_log.txt")),
            "No videos: No .mp4 files to process");
}

TEST(Program, AReaderThatWentAwayCostsOnlyTheEcho) {
  temp_dir dir;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // every write to the console now fails
  // The read end is closed before the fork, so the child inherits no copy that would keep the pipe
  // readable.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(99);
    ::dup2(null_fd, 0);
    ::dup2(fds[1], 1);
    ::execl(program.c_str(), "brisquel", "", static_cast<char*>(nullptr));
    ::_exit(98);
  }
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(last_message(read_file(dir.path() / "overlay_log.txt")),
            "No videos: No .mp4 files to process");
}

TEST(Program, AsciiConsoleGetsQuestionMarksWhileTheLogKeepsUtf8) {
  temp_dir dir;
  // Two characters here take several bytes: \xc3\xa9 is one and \xe6\x97\xa5 the other. The ASCII
  // console shows one question mark for each character, not for each byte, hence "caf? ?".
  const std::string folder = "caf\xc3\xa9 \xe6\x97\xa5";
  fs::create_directories(dir.path() / folder);
  testing::write_file(dir.path() / folder / "clip.mp4", "");
  struct row {
    const char* env;
    std::string shown;
  };
  for (const row& r :
       {row{"LC_ALL=C", "caf? ?"}, row{"LC_ALL=C.UTF-8", folder}}) {
    // Removed so that the second round's searches cannot be met by lines of the first.
    fs::remove(dir.path() / "overlay_log.txt");
    run_result res =
        run(dir.path(), "'" + folder + "' </dev/null >out.txt 2>&1", r.env);
    // The empty clip is no video: it fails.
    EXPECT_EQ(res.status, 1);
    std::string log = read_file(dir.path() / "overlay_log.txt");
    EXPECT_NE(log.find("] Total videos to process: 1\n"), std::string::npos);
    const std::string found = "] Found 1 video(s) in folder: ";
    EXPECT_NE(log.find(found + folder + "\n"), std::string::npos) << log;
    EXPECT_NE(res.out.find(found + r.shown + "\n"), std::string::npos)
        << r.env << "\n"
        << res.out;
  }
}

}  // namespace
}  // namespace brisquel
