#include "driver/batch.h"

#include <algorithm>
#include <chrono>
#include <thread>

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

// The completion view, then the summary and, on macOS, the pause.
progress_data end_completed(const settings& s, const progress_data& progress,
                            const seconds_clock& clock, double run_start,
                            batch_display& display,
                            const interrupt_check& interrupted) {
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

  return end_completed(s, progress, clock, run_start, display, interrupted);
}

namespace {

// A video whose encode runs while the batch goes on.
struct video_under_way {
  int idx = 0;
  std::string name;
  double start_s = 0;
  std::unique_ptr<running_job> job;
  // Its lines, written together when it ends.
  held_log lines;
  bool ended = false;
};

// How long the batch's own wait sleeps between its rounds over the encodes
// when it has nothing to start.
constexpr std::chrono::milliseconds round_gap{10};
// How long one round waits on each encode for what it writes.
constexpr std::chrono::milliseconds encode_look{1};

std::string names_of(
    const std::vector<std::unique_ptr<video_under_way>>& under_way) {
  std::string names;
  for (const auto& v : under_way) {
    if (!names.empty()) names += ", ";
    names += v->name;
  }
  return names;
}

}  // namespace

progress_data run_batch(const settings& s,
                        const std::vector<std::filesystem::path>& videos,
                        batch_display& display, const starting_job& start,
                        int jobs, const seconds_clock& clock,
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
  std::vector<std::unique_ptr<video_under_way>> under_way;
  int finished = 0;
  bool stopping = false;

  // The estimate counts the videos one after another; up to `jobs` of those
  // left run at once.
  auto left_s = [&](double now_s) -> std::optional<double> {
    const std::optional<double> serial_s = tracker.left_s(now_s);
    if (!serial_s) return std::nullopt;
    return *serial_s / std::max(1, std::min(jobs, n - finished));
  };
  double last_moment_s = 0;
  auto show_moment = [&](double now_s) {
    last_moment_s = now_s;
    if (under_way.empty()) return;
    batch_moment m;
    m.idx = under_way.back()->idx;
    m.n = n;
    m.file_name = names_of(under_way);
    m.completed = progress.success + progress.skipped + progress.failed;
    m.share = tracker.share();
    if (under_way.size() == 1) m.position = tracker.position(m.idx);
    m.left_s = left_s(now_s);
    display.show_moment(m, progress);
    if (status) status->show(m);
  };
  // After a video's job: its lines go out together, the "Progress:" line
  // among them.
  auto ended = [&](video_under_way& v, std::optional<outcome> result) {
    const double end_s = clock();
    tracker.finish(v.idx, result, end_s);
    ++finished;
    {
      const log_hold_scope hold(&v.lines);
      const std::optional<double> left = left_s(end_s);
      if (result == outcome::success) {
        display.add_processing_time(end_s - v.start_s);
        if (finished < n && left) {
          progress.est_time = format_minutes_seconds(*left);
          log("Progress: " + std::to_string(finished) + "/" +
              std::to_string(n) +
              " complete. Estimated time remaining: " + progress.est_time);
        }
      }
    }
    v.lines.release();
  };
  // Finishes the encodes that have ended, in the order they are found.
  auto finish_ended = [&] {
    for (auto it = under_way.begin(); it != under_way.end();) {
      video_under_way& v = **it;
      if (!v.ended) {
        ++it;
        continue;
      }
      std::optional<outcome> result;
      try {
        const log_hold_scope hold(&v.lines);
        result = v.job->finish();
      } catch (const child_interrupted&) {
        // Not finished: the loop ends the batch with it among the others.
        v.job.reset();
        v.ended = false;
        return;
      }
      v.job.reset();
      ended(v, result);
      it = under_way.erase(it);
      show_moment(clock());
    }
  };
  // Reads what every encode has written; an interrupt is left to the
  // batch, which stops them all.
  auto look_after = [&] {
    for (const auto& v : under_way) {
      if (v->ended || !v->job) continue;
      try {
        v->ended =
            v->job->serve(std::chrono::steady_clock::now() + encode_look);
      } catch (const child_interrupted&) {
      }
    }
  };
  // While any wait goes on: the display answers the user, the encodes are
  // read, and the moment is shown twice a second. An encode that has ended
  // is finished by the loop, between the next video's steps: finishing may
  // itself wait on FFmpeg.
  const waiting_task serve([&] {
    display.serve_user();
    look_after();
    const double now_s = clock();
    if (now_s - last_moment_s >= moment_period_s) show_moment(now_s);
  });
  // FFmpeg stopped and every unfinished copy removed; each video's lines
  // so far go out before the interrupt's.
  auto end_now = [&](const interrupt& i, std::string unfinished) {
    for (auto& v : under_way) {
      v->job.reset();
      v->lines.release();
      if (!unfinished.empty()) unfinished += ", ";
      unfinished += v->name;
    }
    under_way.clear();
    status.reset();
    std::string line = "Interrupted by " + i.name;
    if (!unfinished.empty()) line += "; not finished: " + unfinished;
    log_at_once(line);
    log(summary_text(progress, clock() - run_start));
    display.interrupted(progress, clock() - run_start);
    return progress;
  };

  display.start(n);

  int next = 1;
  for (;;) {
    if (auto i = interrupted()) return end_now(*i, {});
    // The close box lets the videos under way end and starts no other.
    if (!stopping && display.should_stop()) stopping = true;
    finish_ended();
    if (!stopping && next <= n && static_cast<int>(under_way.size()) < jobs) {
      const int idx = next++;
      auto v = std::make_unique<video_under_way>();
      v->idx = idx;
      v->name = path_to_utf8(videos[idx - 1].filename());
      display.refresh(
          idx, n,
          under_way.empty() ? v->name : names_of(under_way) + ", " + v->name,
          progress, clock() - run_start);
      v->start_s = clock();
      tracker.begin(idx, v->start_s);
      started_job started;
      {
        const log_hold_scope hold(&v->lines);
        log("[" + std::to_string(idx) + "/" + std::to_string(n) +
            "] Processing: " + v->name);
        const position_report report_position =
            [&tracker, &clock, idx](const video_position& position) {
              tracker.report(idx, position, clock());
            };
        started =
            start(s, videos[idx - 1], &progress, report_error, report_position);
      }
      if (started.encode) {
        v->job = std::move(started.encode);
        under_way.push_back(std::move(v));
        show_moment(clock());
        continue;
      }
      if (auto i = interrupted()) {
        v->lines.release();
        return end_now(*i, started.result ? std::string() : v->name);
      }
      ended(*v, started.result);
      continue;
    }
    if (under_way.empty()) break;
    serve_waiting_tasks();
    std::this_thread::sleep_for(round_gap);
  }
  status.reset();
  if (stopping) {
    log("Processing cancelled by user");
    return progress;
  }

  return end_completed(s, progress, clock, run_start, display, interrupted);
}

}  // namespace brisquel
