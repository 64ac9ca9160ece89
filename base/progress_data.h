#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brisquel {

/// The tallies of one batch run.
struct progress_data {
  int success = 0;
  int skipped = 0;
  int failed = 0;
  /// "3m 20s"; empty until the first estimate.
  std::string est_time;
  /// File names of the skipped videos, in order.
  std::vector<std::string> skipped_files;
};

/// The outcome of one job; a job whose output folder cannot be created has
/// none (std::nullopt where an optional<outcome> is returned).
enum class outcome { success, skipped, failed };

/// Shows the user an error that ended a job, as lines of plain text, in a
/// dialog of the display's own (the macOS error dialog); a display without
/// one ignores it. Returns once the user has dismissed it.
using error_report = std::function<void(const std::vector<std::string>& lines)>;

/// How far a job's encode has come in its video.
struct video_position {
  /// The position reached in the video, in seconds.
  double done_s = 0;
  /// The video's duration, when FFmpeg's listing of it gives one.
  std::optional<double> duration_s;
};

/// Receives a job's video_position: once with done_s 0 as its encode starts,
/// then as FFmpeg reports it, about twice a second.
using position_report = std::function<void(const video_position& position)>;

/// A duration split as shown to the user: minutes truncated toward zero,
/// seconds the remainder in [0, 60), truncated.
struct minutes_seconds {
  long long minutes = 0;
  int seconds = 0;
};
minutes_seconds split_minutes_seconds(double duration_s);

/// "1m 10s" for 70 s, "0m 59s" for 59.9 s.
std::string format_minutes_seconds(double duration_s);

}  // namespace brisquel
