#pragma once

// What the caption of one video says, taken from its camera record or, when
// it holds none, from the defaults.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "metadata/clock.h"
#include "metadata/sei.h"

namespace brisquel {

/// When a camera record says it was written.
struct record_time {
  /// Hours from GMT; the record's date and time have it applied already.
  int gmt_offset = 0;
  /// The record's timestamp: seconds since 1970 in UTC.
  std::int64_t utc_s = 0;
};

/// What the caption shows, and whether a camera record was found.
struct caption_values {
  std::string camera_name;
  std::string date;
  /// The time of day the clock starts at, "HH:MM:SS".
  std::string time;
  /// None when the video holds no record and the texts above are the
  /// defaults, so that a recorder at GMT+0 is not taken for no record.
  std::optional<record_time> record;
  /// The clock's stretches through the video, when its records' frames
  /// are known: the date and the clock then run from them. None leaves
  /// them running from `record` (or `time`) at the first frame.
  std::vector<clock_stretch> stretches;
};

/// Takes the record's values, or without one the defaults ("NO CAMERA
/// NAME", "Unknown Date", "00:00:00", no record), and logs the "Camera: "
/// line, where no record shows the GMT offset 0. The stretches are kept
/// with a record only.
caption_values make_caption_values(const std::optional<sei_info>& record,
                                   std::vector<clock_stretch> stretches = {});

}  // namespace brisquel
