#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/progress_data.h"
#include "driver/startup.h"

namespace brisquel {

/// The batch's progress display, fed by the loop: the window on Windows,
/// the Terminal view elsewhere.
class batch_display {
 public:
  virtual ~batch_display() = default;
  /// Set-up before the first of n videos.
  virtual void start(int n) = 0;
  /// Whether the user has asked the run to stop.
  virtual bool should_stop() = 0;
  /// The refresh before video idx of n (numbered from 1). since_start_s is
  /// the time since the run started.
  virtual void refresh(int idx, int n, const std::string& file_name,
                       const progress_data& progress, double since_start_s) = 0;
  /// One successful video's duration.
  virtual void add_processing_time(double elapsed_s) = 0;
  /// The completion view. total_s is the run's total time as the summary
  /// reports it; since_start_s is taken afresh. May end the program.
  virtual void complete(const progress_data& progress, double total_s,
                        double since_start_s) = 0;
};

/// One video's job: the per-file job in the program.
using video_job = std::function<std::optional<outcome>(
    const settings& s, const std::filesystem::path& video,
    progress_data* progress)>;

/// Wall-clock seconds, from any fixed origin.
using seconds_clock = std::function<double()>;

/// The system's wall clock.
double wall_clock_s();

/// Runs the job on each video in order, keeps the tallies and the estimate,
/// feeds the display and logs the summary (and, on macOS, pauses). Returns
/// the tallies.
progress_data run_batch(const settings& s,
                        const std::vector<std::filesystem::path>& videos,
                        batch_display& display, const video_job& job,
                        const seconds_clock& clock = wall_clock_s);

/// The parts of the program that live outside the driver, joined in main.
struct program_parts {
  video_job job;
  std::function<std::unique_ptr<batch_display>(const settings&)> make_display;
};

}  // namespace brisquel
