/*
 * Drives run_batch with a scripted job and a recording display, so log lines, display calls and
 * tallies can be compared exactly without encoding a video or waiting. The run helper ties them
 * together: the job advances a fake clock that the loop reads, and may set a flag that the loop
 * sees as an interrupt. What the loop logged and displayed comes back in a batch_run for the tests
 * to compare. The pause test wires the same pieces by hand because it needs its own console, and
 * the last test checks only the keep-awake command.
 */
#include "driver/batch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/test_support.h"

namespace brisquel {
namespace {

using testing::log_capture;

// Records what the loop shows; can ask for a stop before a chosen video.
struct recording_display : batch_display {
  // Numbered from 1, like the loop's own index; 0 means no stop is ever asked for.
  int stop_before_idx = 0;
  int next_idx = 1;
  std::vector<std::string> calls;

  void start(int n) override { calls.push_back("start " + std::to_string(n)); }
  // Relies on refresh having moved next_idx on: with stop_before_idx 3, the answer turns true once
  // video 2 has been announced.
  bool should_stop() override {
    return stop_before_idx != 0 && next_idx >= stop_before_idx;
  }
  // Records the estimate as it stands when the video is announced, which shows whether it was
  // updated before this call.
  void refresh(int idx, int n, const std::string& name, const progress_data& p,
               double) override {
    next_idx = idx + 1;
    calls.push_back("refresh " + std::to_string(idx) + "/" + std::to_string(n) +
                    " " + name + " est=" + p.est_time);
  }
  // The cast drops the fraction, so 59.9 is recorded as "time 59".
  void add_processing_time(double elapsed_s) override {
    calls.push_back("time " + std::to_string(static_cast<int>(elapsed_s)));
  }
  // Leaves out the time since start, the unnamed last argument; only the batch total is recorded.
  void complete(const progress_data& p, double total_s, double) override {
    calls.push_back("complete " + std::to_string(p.success) + "/" +
                    std::to_string(p.skipped) + "/" + std::to_string(p.failed) +
                    " " + format_minutes_seconds(total_s));
  }
  // Brackets around each line keep an empty one visible, as "[]".
  void show_error(const std::vector<std::string>& lines) override {
    std::string call = "error";
    for (const std::string& line : lines) call += " [" + line + "]";
    calls.push_back(call);
  }
  void interrupted(const progress_data& p, double total_s) override {
    calls.push_back("interrupted " + std::to_string(p.success) + "/" +
                    std::to_string(p.skipped) + "/" + std::to_string(p.failed) +
                    " " + format_minutes_seconds(total_s));
  }
};

// A job that takes a scripted time and gives a scripted outcome, counting
// it the way the per-file job does.
struct scripted_job {
  struct step {
    // No value stands for a job that ended without an outcome; it moves none of the tallies.
    std::optional<outcome> result;
    double duration_s;
    /// What the step reports as an error, if anything.
    std::vector<std::string> error_lines = {};
  };
  std::vector<step> steps;
  // Not owned: the same variable the loop's clock lambda reads, so it must outlive the job.
  double* now_s;
  std::size_t next = 0;
  /// The step during which the interrupt arrives (numbered from 1; 0 for
  /// none), and the flag it sets.
  std::size_t interrupt_during = 0;
  // May stay null while interrupt_during is 0, since it is written only in the chosen step.
  bool* interrupted = nullptr;

  std::optional<outcome> operator()(const settings&,
                                    const std::filesystem::path& video,
                                    progress_data* p,
                                    const error_report& report_error,
                                    const position_report&) {
    // Throws if the loop starts more videos than were scripted. After the increment, next is the
    // running step's number from 1, which is what interrupt_during is compared with; 0 therefore
    // never matches.
    const step& st = steps.at(next++);
    if (!st.error_lines.empty()) report_error(st.error_lines);
    *now_s += st.duration_s;
    if (next == interrupt_during) *interrupted = true;
    if (st.result == outcome::success) ++p->success;
    if (st.result == outcome::failed) ++p->failed;
    if (st.result == outcome::skipped) {
      ++p->skipped;
      p->skipped_files.push_back(video.filename().string());
    }
    return st.result;
  }
};

// The scripted job uses only the file names, so nothing has to exist at these paths.
std::vector<std::filesystem::path> videos(int n) {
  std::vector<std::filesystem::path> out;
  for (int i = 1; i <= n; ++i)
    out.push_back("/rec/v" + std::to_string(i) + ".mp4");
  return out;
}

struct batch_run {
  std::vector<std::string> messages;
  std::vector<std::string> display_calls;
  progress_data tallies;
};

// Runs one batch with a video for each step and returns copies of what was seen, as the capture
// and the display end with this call.
batch_run run(platform plat, std::vector<scripted_job::step> steps,
              int stop_before_idx = 0, std::size_t interrupt_during = 0) {
  log_capture capture;
  settings s;
  s.plat = plat;
  // Starting away from zero shows that reported times are differences, not raw clock readings.
  double now_s = 1000;
  recording_display display;
  display.stop_before_idx = stop_before_idx;
  // Must be read before steps is moved into the job below.
  const int n = static_cast<int>(steps.size());
  bool interrupted = false;
  scripted_job job{std::move(steps), &now_s, 0, interrupt_during, &interrupted};
  batch_run out;
  // std::ref makes the loop call this very job, so its position in the script lives in one place.
  out.tallies = run_batch(
      s, videos(n), display, std::ref(job), [&] { return now_s; },
      [&]() -> std::optional<interrupt> {
        // Once the flag is set, every later poll reports the interrupt again.
        if (!interrupted) return std::nullopt;
        return interrupt{15, "SIGTERM"};
      });
  out.messages = capture.messages();
  out.display_calls = display.calls;
  return out;
}

TEST(BatchLoop, EstimatesAfterEachSuccessFromThePosition) {
  // After v2 one video is left, at 40 s per success, giving 0m 40s. Counting the skipped half
  // second as a run would have given a mean of about 20 s.
  batch_run r = run(platform::other, {{outcome::skipped, 0.5},
                                      {outcome::success, 40},
                                      {outcome::success, 30}});
  const std::vector<std::string> expected = {
      "[1/3] Processing: v1.mp4",
      "[2/3] Processing: v2.mp4",
      "Progress: 2/3 complete. Estimated time remaining: 0m 40s",
      "[3/3] Processing: v3.mp4",
      "[  OK  ] Success: 2  [ SKIP ] Skipped: 1  [ FAIL ] Failed: 0",
      "",
      "Total time: 1m 10s",
  };
  EXPECT_EQ(r.messages, expected);
  // The last success leaves nothing to estimate, so the value from v2 remains.
  EXPECT_EQ(r.tallies.est_time, "0m 40s");
  // The skipped v1 gives no "time" call; only the two successes do.
  const std::vector<std::string> calls = {
      "start 3",
      "refresh 1/3 v1.mp4 est=",
      "refresh 2/3 v2.mp4 est=",
      "time 40",
      "refresh 3/3 v3.mp4 est=0m 40s",
      "time 30",
      "complete 2/1/0 1m 10s",
  };
  EXPECT_EQ(r.display_calls, calls);
}

TEST(BatchLoop, FailuresAndMissingOutcomesLeaveTheEstimateAlone) {
  // After v1, four videos remain at 10 s each: 40 s. After v4, one remains at the mean of 10 and
  // 20: 15 s. The 5 s steps stay out of the mean but still count towards the position.
  batch_run r = run(platform::other, {{outcome::success, 10},
                                      {std::nullopt, 5},
                                      {outcome::failed, 5},
                                      {outcome::success, 20},
                                      {outcome::skipped, 0}});
  EXPECT_EQ(r.tallies.success, 2);
  EXPECT_EQ(r.tallies.failed, 1);
  EXPECT_EQ(r.tallies.skipped, 1);
  std::vector<std::string> progress_lines;
  for (const auto& m : r.messages)
    if (m.rfind("Progress: ", 0) == 0) progress_lines.push_back(m);
  const std::vector<std::string> expected = {
      "Progress: 1/5 complete. Estimated time remaining: 0m 40s",
      "Progress: 4/5 complete. Estimated time remaining: 0m 15s",
  };
  EXPECT_EQ(progress_lines, expected);
}

// The job's error reaches the display while the job runs, before the next
// video's refresh.
TEST(BatchLoop, AJobsErrorReportGoesToTheDisplay) {
  // The first step has no outcome, so no "time" call comes between its error and the next refresh.
  batch_run r = run(platform::macos,
                    {{std::nullopt, 1, {"Error Creating Folder", "", "why"}},
                     {outcome::success, 1}});
  // Guards the iterator arithmetic below.
  ASSERT_GE(r.display_calls.size(), 4u);
  const std::vector<std::string> first(r.display_calls.begin(),
                                       r.display_calls.begin() + 4);
  EXPECT_EQ(first,
            (std::vector<std::string>{"start 2", "refresh 1/2 v1.mp4 est=",
                                      "error [Error Creating Folder] [] [why]",
                                      "refresh 2/2 v2.mp4 est="}));
}

TEST(BatchLoop, AllSkippedNeverEstimates) {
  batch_run r =
      run(platform::other, {{outcome::skipped, 0}, {outcome::skipped, 0}});
  // Without a success there is no duration to project from, so the estimate stays empty.
  EXPECT_EQ(r.tallies.est_time, "");
  for (const auto& m : r.messages)
    EXPECT_EQ(m.rfind("Progress:", 0), std::string::npos);
  EXPECT_EQ(r.tallies.skipped_files,
            (std::vector<std::string>{"v1.mp4", "v2.mp4"}));
}

TEST(BatchLoop, StopRequestEndsBeforeTheNextVideoWithoutSummary) {
  batch_run r = run(platform::windows,
                    {{outcome::success, 1},
                     {outcome::success, 1},
                     {outcome::success, 1},
                     {outcome::success, 1}},
                    /*stop_before_idx=*/3);
  ASSERT_FALSE(r.messages.empty());
  EXPECT_EQ(r.messages.back(), "Processing cancelled by user");
  EXPECT_EQ(r.tallies.success, 2);
  for (const auto& m : r.messages)
    EXPECT_EQ(m.find("Success:"), std::string::npos);
  // Ending on v2's time shows that neither a third refresh nor complete followed.
  EXPECT_EQ(r.display_calls.back(), "time 1");
}

// The interrupted job gives no outcome; one that finished before the
// interrupt was seen keeps its tally and is not named.
TEST(BatchLoop, AnInterruptEndsTheBatchWithTheTalliesSoFar) {
  for (platform plat : {platform::macos, platform::other}) {
    // The interrupt arrives in step 2, whose 4 s still count: 10 + 4 gives 0m 14s. On macOS too
    // these are the last lines, so the summary is not repeated as it is at the pause.
    batch_run r =
        run(plat,
            {{outcome::success, 10}, {std::nullopt, 4}, {outcome::success, 1}},
            0, 2);
    const std::vector<std::string> tail(r.messages.end() - 4, r.messages.end());
    const std::vector<std::string> expected = {
        "Interrupted by SIGTERM; not finished: v2.mp4",
        "[  OK  ] Success: 1  [ SKIP ] Skipped: 0  [ FAIL ] Failed: 0",
        "",
        "Total time: 0m 14s",
    };
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(r.display_calls.back(), "interrupted 1/0/0 0m 14s");
  }
  // Here the interrupt arrives during a step that succeeds, so the log line ends after the
  // signal's name and v2 is never announced.
  batch_run finished = run(
      platform::other, {{outcome::success, 10}, {outcome::failed, 5}}, 0, 1);
  EXPECT_EQ(finished.tallies.success, 1);
  const auto& m = finished.messages;
  EXPECT_NE(std::find(m.begin(), m.end(), "Interrupted by SIGTERM"), m.end());
  EXPECT_EQ(std::count_if(m.begin(), m.end(),
                          [](const std::string& line) {
                            return line.starts_with("[2/2]");
                          }),
            0);
}

TEST(BatchLoop, MacosLogsTheSummaryAgainAsItPauses) {
  // 59.9 s must show as 0m 59s: seconds are cut, not rounded up to a minute.
  batch_run r = run(platform::macos, {{outcome::success, 59.9}});
  const std::vector<std::string> tail(r.messages.end() - 6, r.messages.end());
  const std::vector<std::string> expected = {
      "[  OK  ] Success: 1  [ SKIP ] Skipped: 0  [ FAIL ] Failed: 0",
      "",
      "Total time: 0m 59s",
      "Done: [  OK  ] Success: 1  [ SKIP ] Skipped: 0  [ FAIL ] Failed: 0",
      "",
      "Total time: 0m 59s",
  };
  EXPECT_EQ(tail, expected);
}

// Ctrl-C at the "Done" pause ends the pause, and the run says why it ended.
TEST(BatchLoop, AnInterruptAtTheMacosPauseIsLogged) {
  // Stands in for a user at the pause: the read sets the flag, as a signal handler would, and
  // returns false.
  struct typed_ctrl_c : console {
    bool* interrupted;
    explicit typed_ctrl_c(bool* flag) : interrupted(flag) {}
    bool write(std::string_view) override { return true; }
    bool read_line() override {
      *interrupted = true;
      return false;
    }
  };
  log_capture capture(platform::macos);
  bool interrupted = false;
  typed_ctrl_c con(&interrupted);
  // Copying the current target and replacing only its console keeps the log going to the capture.
  log_target with_console = current_log_target();
  with_console.con = &con;
  set_log_target(with_console);
  settings s;
  s.plat = platform::macos;
  double now_s = 1000;
  recording_display display;
  // No interrupt is scripted here, so the job's flag pointer stays null; the console sets the flag
  // after the only video has ended.
  scripted_job job{{{outcome::success, 5}}, &now_s};
  run_batch(
      s, videos(1), display, std::ref(job), [&] { return now_s; },
      [&]() -> std::optional<interrupt> {
        if (!interrupted) return std::nullopt;
        return interrupt{2, "SIGINT"};
      });
  const std::vector<std::string> m = capture.messages();
  ASSERT_GE(m.size(), 2u);
  // The repeated summary's last line comes first, which places the interrupt in the pause.
  EXPECT_TRUE(m[m.size() - 2].starts_with("Total time: ")) << m[m.size() - 2];
  EXPECT_EQ(m.back(), "Interrupted by SIGINT");
}

// The Mac stays awake for as long as this program runs, and no longer.
TEST(KeepAwake, CaffeinateWatchesTheProgramOnMacosOnly) {
  // The -w option ties caffeinate to the given process id, so it exits when that process does; -i
  // holds off idle sleep.
  EXPECT_EQ(keep_awake_command(platform::macos, 4242),
            (command{"/usr/bin/caffeinate", "-i", "-w", "4242"}));
  // An empty command means there is nothing to run on these platforms.
  EXPECT_TRUE(keep_awake_command(platform::windows, 4242).empty());
  EXPECT_TRUE(keep_awake_command(platform::other, 4242).empty());
}

}  // namespace
}  // namespace brisquel
