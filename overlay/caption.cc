/*
 * Turns a camera record, or its absence, into the texts the caption starts from, and logs them
 * once per call.
 */
#include "overlay/caption.h"

#include "base/log.h"

namespace brisquel {

caption_values make_caption_values(const std::optional<sei_info>& record,
                                   std::vector<clock_stretch> stretches) {
  caption_values v{"NO CAMERA NAME", "Unknown Date", "00:00:00", std::nullopt};
  // All five fields are replaced together, so an empty name in a record stays empty instead of
  // falling back.
  if (record)
    v = {record->camera_name, record->date, record->time,
         record_time{record->gmt_offset, record->utc_s}, std::move(stretches)};
  const int gmt_offset = v.record ? v.record->gmt_offset : 0;
  log("Camera: " + v.camera_name + ", Date: " + v.date + ", Time: " + v.time +
      ", GMT Offset: " + std::to_string(gmt_offset));
  return v;
}

}  // namespace brisquel
