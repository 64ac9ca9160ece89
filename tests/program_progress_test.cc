// The built program's progress while an encode runs: the progress file and
// the status line on a terminal, read from outside as a user sees them.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures.h"
#include "tests/program_runner.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::temp_dir;

// An encode of several seconds, long enough for several of FFmpeg's reports.
// The program is started on one core: on a fast machine the encode would
// otherwise end within FFmpeg's first few reports.
class ProgramProgress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clips_ = new temp_dir;
    testing::make_video(clips_->path() / "clip.mp4",
                        {.duration_s = 90, .width = 640, .height = 360});
  }
  static void TearDownTestSuite() { delete clips_; }

  // A folder holding the clip under a name no other test's run uses, so
  // that its pages can be told from theirs in the shared progress file.
  fs::path run_folder(const temp_dir& dir, const std::string& tag) {
    name_ = "progress-" + std::to_string(::getpid()) + "-" + tag + ".mp4";
    fs::create_directories(dir.path() / "rec");
    fs::copy_file(clips_->path() / "clip.mp4", dir.path() / "rec" / name_);
    return dir.path() / "rec" / name_;
  }

  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
      lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
  }

  static temp_dir* clips_;
  std::string name_;
};

temp_dir* ProgramProgress::clips_ = nullptr;

// The shares the progress file showed for this run's video while it ran,
// and the positions.
TEST_F(ProgramProgress, TheProgressFileShowsTheShareInsideTheVideo) {
  temp_dir dir;
  run_folder(dir, "file");
  const pid_t pid = [&] {
    const testing::on_one_core pinned;
    return testing::start_built_program(
        dir.path(), {"rec"}, testing::program_ffmpeg().parent_path(), {});
  }();
  ASSERT_GT(pid, 0);
  const std::regex bar(R"(\n  [#-]{50} (\d+)%\n)");
  const std::regex position(R"(\n  Position: (\d+):(\d\d) of 1:30\n)");
  std::vector<int> shares;
  std::vector<int> positions_s;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    const std::string page = read_file("/tmp/brisquel_progress.txt");
    std::smatch pct, at;
    if (page.find("  Current: " + name_ + "\n") != std::string::npos &&
        std::regex_search(page, pct, bar) &&
        std::regex_search(page, at, position)) {
      shares.push_back(std::stoi(pct[1]));
      positions_s.push_back(std::stoi(at[1]) * 60 + std::stoi(at[2]));
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_FALSE(shares.empty()) << "no page with a position";
  EXPECT_TRUE(std::any_of(shares.begin(), shares.end(),
                          [](int pct) { return pct > 0 && pct < 100; }))
      << "shares seen: " << ::testing::PrintToString(shares);
  EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
  EXPECT_TRUE(std::any_of(positions_s.begin(), positions_s.end(),
                          [](int s) { return s > 0 && s < 90; }));

  // Standard error was a file: no status line went there.
  const std::string console = read_file(dir.path() / "console.txt");
  EXPECT_EQ(console.find('\r'), std::string::npos);
  EXPECT_EQ(console.find("] " + name_ + "  "), std::string::npos);
  EXPECT_EQ(console, read_file(dir.path() / "overlay_log.txt"));
}

// On a terminal the status line is drawn in place while the video runs, and
// each log line takes it away first: what is left on each line of the
// terminal is the log line alone, as the log file has it.
TEST_F(ProgramProgress, TheStatusLineOnATerminalNeverMixesWithTheLog) {
  temp_dir dir;
  run_folder(dir, "terminal");
  int terminal = -1;
  const pid_t pid = [&] {
    const testing::on_one_core pinned;
    return testing::start_built_program_on_terminal(
        dir.path(), {"rec"}, testing::program_ffmpeg().parent_path(), terminal,
        testing::console_output::terminal);
  }();
  ASSERT_GT(pid, 0);
  std::string shown;
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    pollfd p{terminal, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buf[4096];
      const ssize_t n = ::read(terminal, buf, sizeof buf);
      if (n > 0) shown.append(buf, static_cast<std::size_t>(n));
      // Once the program and FFmpeg are gone the terminal reads as closed.
      if (n <= 0) break;
    }
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(terminal);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;

  const std::regex drawn("\r\\[1/1\\] " +
                         std::regex_replace(name_, std::regex("[.]"), "\\.") +
                         "  (\\d+)%  \\d:\\d\\d of 1:30  about \\d[^\r]* left");
  std::vector<int> shares;
  for (auto it = std::sregex_iterator(shown.begin(), shown.end(), drawn);
       it != std::sregex_iterator(); ++it)
    shares.push_back(std::stoi((*it)[1]));
  EXPECT_TRUE(std::any_of(shares.begin(), shares.end(), [](int pct) {
    return pct > 0 && pct < 100;
  })) << shown;

  // The terminal ends each line with CR LF; within a line, a carriage
  // return starts over from its left edge.
  std::vector<std::string> left_on_screen;
  for (std::string line : lines_of(shown)) {
    if (line.ends_with('\r')) line.pop_back();
    const std::size_t last_cr = line.rfind('\r');
    if (last_cr != std::string::npos) line = line.substr(last_cr + 1);
    left_on_screen.push_back(line);
  }
  while (!left_on_screen.empty() &&
         left_on_screen.back().find_first_not_of(' ') == std::string::npos)
    left_on_screen.pop_back();
  const std::string log_text = read_file(dir.path() / "overlay_log.txt");
  EXPECT_EQ(left_on_screen, lines_of(log_text));
  EXPECT_EQ(log_text.find("] " + name_ + "  "), std::string::npos);
}

}  // namespace
}  // namespace brisquel
