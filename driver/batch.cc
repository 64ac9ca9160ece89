#include "driver/batch.h"

#include <chrono>

#include "base/files.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/system.h"
#include "process/waiting.h"
#include "progress/batch_progress.h"
#include "progress/status_line.h"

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

// FFmpeg reports its position twice a second.
constexpr double moment_period_s = 0.5;

std::vector<std::optional<std::uint64_t>> sizes_of(
    const std::vector<std::filesystem::path>& videos) {
  std::vector<std::optional<std::uint64_t>> sizes;
  sizes.reserve(videos.size());
  for (const std::filesystem::path& video : videos)
    sizes.push_back(sys::file_size(video));
  return sizes;
}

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
  const int n = static_cast<int>(videos.size());
  const std::unique_ptr<child_process> awake = keep_awake(s.plat);
  const error_report report_error =
      [&display](const std::vector<std::string>& lines) {
        display.show_error(lines);
      };
  batch_progress tracker(sizes_of(videos));
  std::unique_ptr<status_line> status = open_status_line();

  // The video under way (0 between videos) and when its moment was last
  // shown.
  int current = 0;
  std::string current_name;
  double last_moment_s = 0;
  auto show_moment = [&](double now_s) {
    last_moment_s = now_s;
    batch_moment m;
    m.idx = current;
    m.n = n;
    m.file_name = current_name;
    m.completed = progress.success + progress.skipped + progress.failed;
    m.share = tracker.share();
    m.position = tracker.position(current);
    m.left_s = tracker.left_s(now_s);
    display.show_moment(m, progress);
    if (status) status->show(m);
  };
  // While the job waits on FFmpeg: the display answers the user, and the
  // moment is shown anew twice a second.
  const waiting_task serve([&] {
    display.serve_user();
    if (current == 0) return;
    const double now_s = clock();
    if (now_s - last_moment_s >= moment_period_s) show_moment(now_s);
  });
  auto end_of_videos = [&] {
    current = 0;
    status.reset();
  };

  display.start(n);

  for (int idx = 1; idx <= n; ++idx) {
    if (auto i = interrupted()) {
      end_of_videos();
      return end_interrupted(*i, {}, progress, clock() - run_start, display);
    }
    if (display.should_stop()) {
      end_of_videos();
      log("Processing cancelled by user");
      return progress;
    }
    const std::filesystem::path& video = videos[idx - 1];
    const std::string name = path_to_utf8(video.filename());
    display.refresh(idx, n, name, progress, clock() - run_start);
    log("[" + std::to_string(idx) + "/" + std::to_string(n) +
        "] Processing: " + name);

    const double video_start = clock();
    tracker.begin(idx, video_start);
    current = idx;
    current_name = name;
    show_moment(video_start);
    const position_report report_position =
        [&tracker, &clock, idx](const video_position& position) {
          tracker.report(idx, position, clock());
        };
    std::optional<outcome> result =
        job(s, video, &progress, report_error, report_position);
    const double video_end = clock();
    tracker.finish(idx, result, video_end);
    current = 0;
    if (auto i = interrupted()) {
      end_of_videos();
      return end_interrupted(*i, result ? std::string() : name, progress,
                             clock() - run_start, display);
    }
    if (result != outcome::success) continue;

    display.add_processing_time(video_end - video_start);
    const int remaining = n - idx;
    const std::optional<double> left_s = tracker.left_s(video_end);
    if (remaining > 0 && left_s) {
      progress.est_time = format_minutes_seconds(*left_s);
      log("Progress: " + std::to_string(idx) + "/" + std::to_string(n) +
          " complete. Estimated time remaining: " + progress.est_time);
    }
  }
  end_of_videos();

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
