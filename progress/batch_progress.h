#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/progress_data.h"
#include "progress/estimate.h"

namespace brisquel {

/// The batch's progress inside its videos, fed as each video starts, as its
/// encode reports its position and as it ends, with the time of each event
/// on one clock (seconds from any origin). Videos are told apart by their
/// number (1 to n), so several of them may be under way at once.
class batch_progress {
 public:
  /// sizes: each video's input size in list order, none where it could not
  /// be read; such a video counts as the average of the known sizes (as 1
  /// byte when none is known).
  explicit batch_progress(
      const std::vector<std::optional<std::uint64_t>>& sizes);

  /// Video idx has started.
  void begin(int idx, double now_s);
  /// Video idx's encode is at `position`; its first report past the start
  /// is where the encode's rate is measured from.
  void report(int idx, const video_position& position, double now_s);
  /// Video idx has ended; a success counts as wholly encoded, and one whose
  /// encode told no position counts its whole time as encode time.
  void finish(int idx, std::optional<outcome> result, double now_s);

  /// How much of the batch is done, 0 to 1: each finished video an n-th,
  /// each video under way its encoded share of an n-th.
  double share() const;
  /// The last position video idx reported, if any.
  std::optional<video_position> position(int idx) const;
  /// The estimate of the time the batch still needs (progress/estimate.h).
  std::optional<double> left_s(double now_s) const;

 private:
  struct video {
    video_work work;
    double begin_s = 0;
    /// When the first report past the start came.
    std::optional<double> first_report_s;
    double last_report_s = 0;
    std::optional<video_position> position;
  };
  std::vector<video> videos_;
};

}  // namespace brisquel
