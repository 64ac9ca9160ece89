#include "driver/batch.h"

#include <chrono>
#include <numeric>

#include "base/log.h"
#include "base/paths.h"
#include "base/system.h"

namespace brisquel {
namespace {

// A batch that runs on without it only risks being paused by idle sleep.
std::unique_ptr<child_process> keep_awake(platform plat) {
  spawn_request request;
  request.args = keep_awake_command(plat, sys::process_id());
  if (request.args.empty()) return nullptr;
  request.out = child_output::null_device;
  request.err = child_output::null_device;
  try {
    return spawn_child(request);
  } catch (const child_error&) {
    return nullptr;
  }
}

}  // namespace

command keep_awake_command(platform plat, int pid) {
  if (plat != platform::macos) return {};
  return {"/usr/bin/caffeinate", "-i", "-w", std::to_string(pid)};
}

double monotonic_clock_s() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace {

std::string summary_text(const progress_data& progress, double total_s) {
  return "[  OK  ] Success: " + std::to_string(progress.success) +
         "  [ SKIP ] Skipped: " + std::to_string(progress.skipped) +
         "  [ FAIL ] Failed: " + std::to_string(progress.failed) +
         "\n\nTotal time: " + format_minutes_seconds(total_s);
}

progress_data end_interrupted(const interrupt& i, const std::string& unfinished,
                              const progress_data& progress, double total_s,
                              batch_display& display) {
  std::string line = "Interrupted by " + i.name;
  if (!unfinished.empty()) line += "; not finished: " + unfinished;
  log(line);
  log(summary_text(progress, total_s));
  display.interrupted(progress, total_s);
  return progress;
}

}  // namespace

progress_data run_batch(const settings& s,
                        const std::vector<std::filesystem::path>& videos,
                        batch_display& display, const video_job& job,
                        const seconds_clock& clock,
                        const interrupt_check& interrupted) {
  const double run_start = clock();
  progress_data progress;
  std::vector<double> processing_times;
  const int n = static_cast<int>(videos.size());
  const std::unique_ptr<child_process> awake = keep_awake(s.plat);
  const error_report report_error =
      [&display](const std::vector<std::string>& lines) {
        display.show_error(lines);
      };

  display.start(n);

  for (int idx = 1; idx <= n; ++idx) {
    if (auto i = interrupted())
      return end_interrupted(*i, {}, progress, clock() - run_start, display);
    if (display.should_stop()) {
      log("Processing cancelled by user");
      return progress;
    }
    const std::filesystem::path& video = videos[idx - 1];
    const std::string name = path_to_utf8(video.filename());
    display.refresh(idx, n, name, progress, clock() - run_start);
    log("[" + std::to_string(idx) + "/" + std::to_string(n) +
        "] Processing: " + name);

    const double video_start = clock();
    std::optional<outcome> result = job(s, video, &progress, report_error);
    if (auto i = interrupted()) {
      return end_interrupted(*i, result ? std::string() : name, progress,
                             clock() - run_start, display);
    }
    if (result != outcome::success) continue;

    const double elapsed_s = clock() - video_start;
    processing_times.push_back(elapsed_s);
    display.add_processing_time(elapsed_s);
    const double average =
        std::accumulate(processing_times.begin(), processing_times.end(), 0.0) /
        static_cast<double>(processing_times.size());
    const int remaining = n - idx;
    if (remaining > 0) {
      progress.est_time = format_minutes_seconds(average * remaining);
      log("Progress: " + std::to_string(idx) + "/" + std::to_string(n) +
          " complete. Estimated time remaining: " + progress.est_time);
    }
  }

  const double total_s = clock() - run_start;
  display.complete(progress, total_s, clock() - run_start);

  const std::string summary = summary_text(progress, total_s);
  log(summary);
  if (s.plat == platform::macos) {
    sys::discard_typed_input();
    user_pause("Done", summary);
    if (auto i = interrupted()) log("Interrupted by " + i->name);
  }
  return progress;
}

}  // namespace brisquel
