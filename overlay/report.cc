#include "overlay/report.h"

#include <nlohmann/json.hpp>

#include "base/calendar.h"
#include "base/sha256.h"

namespace brisquel {
namespace {

using json = nlohmann::ordered_json;

template <typename T>
json or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

json reading_json(const file_reading& f) {
  return {{"size_bytes", f.size_bytes},
          {"modified_utc", iso8601_utc_ns(f.modified_ns)},
          {"sha256", or_null(f.sha256)}};
}

json sound_in_copy(const media_facts& m) {
  json streams = json::array();
  for (const sound_listing& s : m.sound)
    streams.push_back({{"index", s.index}, {"codec", s.codec}});
  return streams;
}

json sound_of_source(const std::vector<sound_fate>& fates) {
  json streams = json::array();
  for (const sound_fate& f : fates) {
    json s = {{"index", f.index}, {"codec", f.codec}};
    switch (f.how) {
      case sound_fate::handling::copied:
        s["in_copy"] = "copied";
        break;
      case sound_fate::handling::encoded:
        s["in_copy"] = "encoded";
        s["encoded_as"] = f.encoded_as;
        break;
      case sound_fate::handling::not_known:
        s["in_copy"] = nullptr;
        break;
    }
    streams.push_back(std::move(s));
  }
  return streams;
}

json record_json(const caption_values& c) {
  if (!c.record)
    return {
        {"found", false},
        {"defaults_drawn",
         {{"camera_name", c.camera_name}, {"date", c.date}, {"time", c.time}}}};
  return {{"found", true},
          {"camera_name", c.camera_name},
          {"utc_time", iso8601_utc(c.record->utc_s)},
          {"gmt_offset_hours", c.record->gmt_offset},
          {"local_date", c.date},
          {"local_time", c.time}};
}

json ffmpeg_json(const job_report& r) {
  json f = {{"path", r.ffmpeg_path}};
  f["version_line"] = r.ffmpeg ? json(r.ffmpeg->version_line) : json(nullptr);
  f["configuration_sha256"] =
      r.ffmpeg ? json(sha256_hex(r.ffmpeg->configuration)) : json(nullptr);
  f["command"] = r.encode_command;
  return f;
}

}  // namespace

bool source_unchanged(const job_report& r) {
  return r.source_before.sha256 && r.source_after.sha256 &&
         *r.source_before.sha256 == *r.source_after.sha256 &&
         r.source_before.size_bytes == r.source_after.size_bytes &&
         r.source_before.modified_ns == r.source_after.modified_ns;
}

std::string report_json(const job_report& r) {
  json j;
  j["format"] = "brisquel-overlay-report";
  j["format_version"] = report_format_version;
  j["program"] = {{"name", "Brisquel"}, {"version", r.program_version}};
  j["job"] = {{"started_utc", iso8601_utc_ns(r.started_ns)},
              {"ended_utc", iso8601_utc_ns(r.ended_ns)}};
  j["source"] = {{"path", r.source_path},
                 {"before_encode", reading_json(r.source_before)},
                 {"after_encode", reading_json(r.source_after)},
                 {"unchanged", source_unchanged(r)},
                 {"frames", or_null(r.source_media.video_frames)},
                 {"duration_s", or_null(r.source_media.duration_s)},
                 {"sound_streams", sound_of_source(r.sound)}};
  j["copy"] = {{"file", r.copy_name},
               {"size_bytes", r.copy.size_bytes},
               {"sha256", or_null(r.copy.sha256)},
               {"frames", or_null(r.copy_media.video_frames)},
               {"duration_s", or_null(r.copy_media.duration_s)},
               {"sound_streams", sound_in_copy(r.copy_media)},
               {"creation_time", or_null(r.creation_time)}};
  j["camera_record"] = record_json(r.caption);
  j["caption_at_first_frame"] = {{"camera_name", r.drawn_name},
                                 {"date", r.caption.date},
                                 {"clock", r.caption.time}};
  j["ffmpeg"] = ffmpeg_json(r);
  // Paths need not be UTF-8 on POSIX: a stray byte becomes U+FFFD rather
  // than losing the report.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace brisquel
