#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/progress_data.h"
#include "base/startup.h"
#include "progress/terminal_view.h"

namespace brisquel {

/// Where the batch stands while video idx of n runs, told to the display at
/// least once a second.
struct batch_moment {
  int idx = 0;
  int n = 0;
  std::string file_name;
  /// Videos with an outcome.
  int completed = 0;
  /// How much of the batch is done, 0 to 1: the finished videos and the
  /// encoded share of the one under way, each video an n-th.
  double share = 0;
  /// The video's position, once its encode has reported one.
  std::optional<video_position> position;
  /// The estimate of the time the batch still needs, once there is one.
  std::optional<double> left_s;
};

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
  /// Where the batch stands: right after each refresh and then at least
  /// once a second while the video runs. Does nothing unless a display says
  /// so.
  virtual void show_moment(const batch_moment&, const progress_data&) {}
  /// Answers the user: called at least every 100 ms while the batch waits
  /// on FFmpeg. Does nothing unless a display says so.
  virtual void serve_user() {}
  /// The completion view. total_s is the run's total time as the summary
  /// reports it; since_start_s is taken afresh.
  virtual void complete(const progress_data& progress, double total_s,
                        double since_start_s) = 0;
  /// The end of a batch cut short by an interrupt, with the tallies so far.
  /// Must not wait for the user. Does nothing unless a display says so.
  virtual void interrupted(const progress_data&, double) {}
  /// A job's error_report (base/progress_data.h). Does nothing unless a
  /// display says so.
  virtual void show_error(const std::vector<std::string>&) {}
};

/// The batch's display for the platform: the progress window on Windows
/// when this build has it, the Terminal view otherwise.
std::unique_ptr<batch_display> make_batch_display(const settings& s);

/// The Terminal view as a batch display: the progress file rewritten before
/// each video and the completion page at the end. On macOS it also opens the
/// Terminal viewer (then waits 1 second) and closes it 1 second after the
/// completion page; other systems have no viewer, and `watch cat` of the
/// file shows the run.
class terminal_display : public batch_display {
 public:
  explicit terminal_display(platform plat,
                            std::filesystem::path file = progress_file_path);
  void start(int n) override;
  bool should_stop() override { return false; }
  void refresh(int idx, int n, const std::string& file_name,
               const progress_data& progress, double since_start_s) override;
  void add_processing_time(double) override {}
  /// Rewrites the progress file with the share, the position and the
  /// estimate of the moment.
  void show_moment(const batch_moment& moment,
                   const progress_data& progress) override;
  void complete(const progress_data& progress, double total_s,
                double since_start_s) override;
  /// As complete(): the completion page and, on macOS, the viewer closed.
  void interrupted(const progress_data& progress, double total_s) override;
  /// On macOS the error dialog (progress/osascript.h), waited for.
  void show_error(const std::vector<std::string>& lines) override;

 private:
  platform plat_;
  std::filesystem::path file_;
};

/// The progress window as a batch display, or nullptr in a build without
/// the window.
std::unique_ptr<batch_display> make_window_display(const settings& s);

}  // namespace brisquel
