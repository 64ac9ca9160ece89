#pragma once

// What the caption of one video says, taken from its camera record or, when
// it holds none, from the defaults.

#include <optional>
#include <string>

#include "metadata/sei.h"

namespace brisquel {

/// What the caption shows, and whether a camera record was found.
struct caption_values {
  std::string camera_name;
  std::string date;
  /// The time of day the clock starts at, "HH:MM:SS".
  std::string time;
  /// The record's offset from GMT in hours, which is logged, not drawn (the
  /// record's date and time have it applied already); none when the video
  /// holds no record, so that a recorder at GMT+0 is not mistaken for none.
  std::optional<int> gmt_offset;
};

/// Takes the record's values, or without one the defaults ("NO CAMERA
/// NAME", "Unknown Date", "00:00:00", no offset), and logs the "Camera: "
/// line, where no offset reads as 0.
caption_values make_caption_values(const std::optional<sei_info>& record);

}  // namespace brisquel
