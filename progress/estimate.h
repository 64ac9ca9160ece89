#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace brisquel {

/// Where one video of a batch stands, as the estimate of the time left
/// sees it. The work a video stands for is its input's size: the
/// extraction reads all of it and the encode's time follows its length.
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
  /// Time before its encode started (so far, while preparing).
  double prepare_s = 0;
  /// Time in its encode (so far, while encoding); 0 for a video that never
  /// reached one.
  double encode_s = 0;
  /// How much of the video its encode has covered, 0 to 1.
  double encoded_share = 0;
};

/// The time the batch still needs, in seconds: the work left at the rates
/// measured so far, the preparation (probes and extraction) and the encode
/// each at its own. None until some encode has covered part of its video.
/// A finished video that was skipped, or failed before its encode, costs
/// nothing and teaches nothing; a video counted as waiting may yet be
/// skipped, and is then dropped from the work left.
std::optional<double> estimate_left_s(std::span<const video_work> videos);

/// The estimate as the status line shows it: "about 1 h 40 min left",
/// "about 12 min left", "about 40 s left" (to 5 s, at least 5).
std::string time_left_text(double left_s);

/// A position inside a video as "12:05 of 58:20", or with hours
/// "1:02:05 of 1:30:00" (both parts with hours when the duration has them);
/// "12:05" alone when the duration is unknown. Seconds are truncated.
std::string position_text(double done_s, std::optional<double> duration_s);

}  // namespace brisquel
