#include "overlay/caption.h"

#include "base/log.h"

namespace brisquel {

caption_values make_caption_values(const std::optional<sei_info>& record) {
  caption_values v{"NO CAMERA NAME", "Unknown Date", "00:00:00", std::nullopt};
  if (record)
    v = {record->camera_name, record->date, record->time, record->gmt_offset};
  log("Camera: " + v.camera_name + ", Date: " + v.date + ", Time: " + v.time +
      ", GMT Offset: " + std::to_string(v.gmt_offset.value_or(0)));
  return v;
}

}  // namespace brisquel
