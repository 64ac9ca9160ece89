#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace brisquel {

/// Where one video of a batch stands, as the estimate of the time left
/// sees it. The work a video stands for is its input's size: the encode's
/// time follows its length. The encode's rate is measured between FFmpeg's
/// reports, so that its start-up, and the probe and extraction before it,
/// count once per video rather than as part of the rate.
struct video_work {
  enum class stage {
    /// Not started.
    waiting,
    /// Probed and its stream extracted, before the encode.
    preparing,
    /// In its encode.
    encoding,
    /// Finished: it needs no more time, whatever its outcome.
    finished,
  };
  std::uint64_t size_bytes = 0;
  stage at = stage::waiting;
  /// Time from the video's start to its encode's first report of a
  /// position past the start (so far, while none has come).
  double lead_s = 0;
  /// The share of the video that first report gave, 0 to 1.
  double first_share = 0;
  /// Time from that first report to the latest one, or to the video's end
  /// once it is finished.
  double measured_s = 0;
  /// The share of the video its encode has covered, 0 to 1.
  double encoded_share = 0;
  /// Time since the latest report, while encoding.
  double since_report_s = 0;
};

/// The time the batch still needs, in seconds, video after video: each
/// video left costs the average lead (its time before the encode's rate
/// shows) plus its size at the encode's measured rate; the video under way
/// costs the share it has left, less the time since its last report. None
/// until some encode has reported twice. A finished video that was skipped,
/// or failed before its encode, costs nothing and teaches nothing; a video
/// counted as waiting may yet be skipped, and is then dropped from the work
/// left.
std::optional<double> estimate_left_s(std::span<const video_work> videos);

/// The estimate as the status line shows it: "about 1 h 40 min left",
/// "about 12 min left", "about 40 s left" (to 5 s, at least 5).
std::string time_left_text(double left_s);

/// A position inside a video as "12:05 of 58:20", or with hours
/// "1:02:05 of 1:30:00" (both parts with hours when the duration has them);
/// "12:05" alone when the duration is unknown. Seconds are truncated.
std::string position_text(double done_s, std::optional<double> duration_s);

}  // namespace brisquel
