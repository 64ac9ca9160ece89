// The batch loop on the Windows and macOS paths, run here with the platform
// value set: the real per-file job over real test videos, the real window
// under Qt's offscreen platform, and a stand-in osascript.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "driver/batch.h"
#include "overlay/job.h"
#include "progress/display.h"
#include "progress/window_display.h"
#include "tests/test_support.h"
#include "tools/test_video.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::log_capture;
using testing::read_file;
using testing::temp_dir;
namespace tv = test_video;

class BatchPlatforms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    dir_ = new temp_dir;
    tv::video_options o;
    o.ffmpeg = tv::configured_ffmpeg();
    o.output = dir_->path() / "seed.mp4";
    tv::make_video(o);
  }
  static void TearDownTestSuite() { delete dir_; }

  // n copies of the seed video in a fresh folder of their own.
  std::vector<fs::path> videos(int n) {
    fs::path folder = dir_->path() / ("run" + std::to_string(next_run_++));
    fs::create_directories(folder);
    std::vector<fs::path> out;
    for (int i = 1; i <= n; ++i) {
      out.push_back(folder / ("v" + std::to_string(i) + ".mp4"));
      fs::copy_file(dir_->path() / "seed.mp4", out.back());
    }
    return out;
  }

  settings settings_for(platform plat) {
    settings s;
    s.plat = plat;
    s.FFMPEG_PATH = tv::configured_ffmpeg();
    s.program_dir = dir_->path() / "driver";
    return s;
  }

  static bool logged(const std::vector<std::string>& messages,
                     std::string_view prefix) {
    for (const auto& m : messages)
      if (m.rfind(prefix, 0) == 0) return true;
    return false;
  }

  static temp_dir* dir_;
  static int next_run_;
};

temp_dir* BatchPlatforms::dir_ = nullptr;
int BatchPlatforms::next_run_ = 0;

// A click on the window's close box as video `during` starts: the event
// waits in the queue until the window next processes events, which the
// batch has it do while the job waits on FFmpeg.
video_job clicking_close_during(int during, window_display& display) {
  auto count = std::make_shared<int>(0);
  return [=, &display](const settings& s, const fs::path& v, progress_data* p,
                       const error_report& report_error,
                       const position_report& report_position) {
    if (++*count == during)
      QCoreApplication::postEvent(display.window().root, new QCloseEvent);
    return process(s, v, p, report_error, report_position);
  };
}

TEST_F(BatchPlatforms, WindowsCloseBoxDuringVideo2Of5EndsTheRunAfterIt) {
  log_capture capture(platform::windows);
  settings s = settings_for(platform::windows);
  window_display display(s.program_dir);
  progress_data tallies =
      run_batch(s, videos(5), display, clicking_close_during(2, display));

  const std::vector<std::string> m = capture.messages();
  EXPECT_TRUE(logged(m, "Created: v2_overlay.mp4 in with_overlay/"));
  EXPECT_FALSE(logged(m, "[3/5]"));
  EXPECT_FALSE(logged(m, "[  OK  ] Success:"));
  EXPECT_EQ(m.back(), "Processing cancelled by user");
  EXPECT_EQ(tallies.success, 2);
  // The window stays open until the program ends, saying why it stopped.
  ASSERT_NE(display.window().root, nullptr);
  EXPECT_TRUE(display.window().root->isVisible());
  EXPECT_EQ(display.window().time_label->text().toStdString(),
            "Stopping after this video...");
}

// Closed during the last video, the run has nothing left to stop: it ends
// with its summary, the window closed without waiting for the user.
TEST_F(BatchPlatforms, WindowsCloseBoxDuringTheLastVideoEndsWithTheSummary) {
  log_capture capture(platform::windows);
  settings s = settings_for(platform::windows);
  window_display display(s.program_dir);
  progress_data tallies =
      run_batch(s, videos(2), display, clicking_close_during(2, display));
  EXPECT_EQ(tallies.success, 2);
  const std::vector<std::string> m = capture.messages();
  EXPECT_FALSE(logged(m, "Processing cancelled by user"));
  EXPECT_TRUE(logged(m, "[  OK  ] Success: 2  [ SKIP ] Skipped: 0"));
  EXPECT_EQ(display.window().root, nullptr);
}

// A video whose folder cannot hold "with_overlay" counts as failed in the
// window and on the progress page, as in the log.
TEST_F(BatchPlatforms, AFolderThatCannotHoldTheCopyCountsAsFailedOnDisplays) {
  const std::vector<fs::path> four = videos(4);
  const fs::path blocked = four[0].parent_path() / "blocked";
  fs::create_directory(blocked);
  testing::write_file(blocked / "with_overlay", "in the way");
  std::vector<fs::path> batch = four;
  batch[0] = blocked / "v0.mp4";
  fs::rename(four[0], batch[0]);

  {
    log_capture capture(platform::other);
    temp_dir pages;
    const fs::path page = pages.path() / "progress.txt";
    terminal_display display(platform::other, page);
    std::vector<std::string> seen;
    progress_data tallies =
        run_batch(settings_for(platform::other), {batch[0], batch[1]}, display,
                  [&](const settings& s, const fs::path& v, progress_data* p,
                      const error_report& report_error,
                      const position_report& report_position) {
                    seen.push_back(read_file(page));
                    return process(s, v, p, report_error, report_position);
                  });
    EXPECT_EQ(tallies.failed, 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1].find("  [ FAIL ] Failed:    1\n"), std::string::npos)
        << seen[1];
    EXPECT_NE(read_file(page).find("  [ FAIL ] Failed: 1\n"), std::string::npos)
        << read_file(page);
  }

  // The window: a click during video 2 ends the run before video 3.
  log_capture capture(platform::windows);
  settings s = settings_for(platform::windows);
  window_display display(s.program_dir);
  const video_job clicking = clicking_close_during(2, display);
  std::string stats_at_video_2;
  int n = 0;
  run_batch(s, batch, display,
            [&](const settings& s, const fs::path& v, progress_data* p,
                const error_report& report_error,
                const position_report& report_position) {
              if (++n == 2)
                stats_at_video_2 =
                    display.window().stats_label->text().toStdString();
              return clicking(s, v, p, report_error, report_position);
            });
  EXPECT_EQ(stats_at_video_2, "\u2713 0  \u2298 0  \u2717 1");
}

TEST_F(BatchPlatforms, MacosOpensTheViewerAndClosesItASecondAfterTheLastPage) {
  temp_dir bin;
  const fs::path calls = bin.path() / "calls.txt";
  // Records each call's time (in ms) and arguments, one line per argument.
  testing::write_file(bin.path() / "osascript",
                      "#!/bin/sh\n"
                      "{ echo \"call $(date +%s%3N)\"; for a in \"$@\"; do "
                      "printf '%s\\n' \"$a\"; done; } >> '" +
                          calls.string() + "'\n");
  fs::permissions(bin.path() / "osascript", fs::perms::owner_all);
  const std::string saved_path = std::getenv("PATH");
  ::setenv("PATH", (bin.path().string() + ":" + saved_path).c_str(), 1);

  log_capture capture(platform::macos);
  settings s = settings_for(platform::macos);
  const fs::path page = bin.path() / "progress.txt";
  testing::write_file(page, "an earlier run's page\n__EXIT__");
  terminal_display display(platform::macos, page);
  progress_data tallies = run_batch(s, videos(1), display, jobs_of_one_run());
  ::setenv("PATH", saved_path.c_str(), 1);

  EXPECT_EQ(tallies.success, 1);
  const std::string page_text = read_file(page);
  EXPECT_TRUE(
      page_text.ends_with("Output files saved to: with_overlay/\n\n\n__EXIT__"))
      << page_text;

  // Two runs of the stand-in: the viewer with its three script lines, then
  // the closing script, at least a second after the completion page.
  std::istringstream in(read_file(calls));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<std::string> want;
  for (const std::vector<std::string>& script :
       {viewer_start_script(::getpid()), viewer_close_script()}) {
    want.push_back("call");
    for (const std::string& line : script) {
      want.push_back("-e");
      want.push_back(line);
    }
  }
  ASSERT_EQ(lines.size(), want.size()) << read_file(calls);
  const std::size_t close_call = 1 + 2 * viewer_start_script(0).size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (want[i] == "call")
      EXPECT_EQ(lines[i].rfind("call ", 0), 0u) << i;
    else
      EXPECT_EQ(lines[i], want[i]) << i;
  }
  struct stat st {};
  ASSERT_EQ(::stat(page.c_str(), &st), 0);
  const long long page_ms =
      st.st_mtim.tv_sec * 1000LL + st.st_mtim.tv_nsec / 1000000;
  const long long close_ms = std::stoll(lines[close_call].substr(5));
  EXPECT_GE(close_ms - page_ms, 1000);

  // The summary, then again as the pause begins.
  const std::vector<std::string> m = capture.messages();
  ASSERT_GE(m.size(), 6u);
  const std::vector<std::string> tail(m.end() - 6, m.end());
  EXPECT_EQ(tail[0],
            "[  OK  ] Success: 1  [ SKIP ] Skipped: 0  [ FAIL ] Failed: 0");
  EXPECT_EQ(
      tail[3],
      "Done: [  OK  ] Success: 1  [ SKIP ] Skipped: 0  [ FAIL ] Failed: 0");
  EXPECT_EQ(tail[2].rfind("Total time: 1m ", 0) == 0 ||
                tail[2].rfind("Total time: 0m ", 0) == 0,
            true);
  EXPECT_EQ(tail[5], tail[2]);
}

}  // namespace
}  // namespace brisquel
