/*
 * Builds the JSON report of one job from a finished job_report. report_json() lays out the
 * sections, and each helper above it turns one part of the job into a JSON value. The keys come
 * out in the order they are set, since ordered_json keeps insertion order. A value that could not
 * be learned is mostly written as null under its usual key, so a reader can tell "unknown" from a
 * real value. The helpers share no state; they work only from their arguments.
 */
#include "overlay/report.h"

#include <cstdio>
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
  // nlohmann makes a brace list an object when every element is a pair that starts with a string;
  // one element of another shape would turn the whole list into an array.
  return {{"size_bytes", f.size_bytes},
          {"modified_utc", iso8601_utc_ns(f.modified_ns)},
          {"sha256", or_null(f.sha256)}};
}

json sound_in_copy(const media_facts& m) {
  // Starting from array() makes a copy without sound give [] rather than null.
  json streams = json::array();
  for (const sound_listing& s : m.sound)
    streams.push_back({{"index", s.index}, {"codec", s.codec}});
  return streams;
}

json sound_of_source(const std::vector<sound_fate>& fates) {
  json streams = json::array();
  for (const sound_fate& f : fates) {
    json s = {{"index", f.index}, {"codec", f.codec}};
    // "encoded_as" is present only for an encoded stream. There is no default case, so a new kind
    // of handling needs its own case here or its stream is listed without "in_copy".
    switch (f.how) {
      case sound_fate::handling::copied:
        s["in_copy"] = "copied";
        break;
      case sound_fate::handling::encoded:
        s["in_copy"] = "encoded";
        s["encoded_as"] = f.encoded_as;
        break;
      case sound_fate::handling::left_out:
        s["in_copy"] = "left out";
        break;
      case sound_fate::handling::not_known:
        s["in_copy"] = nullptr;
        break;
    }
    streams.push_back(std::move(s));
  }
  return streams;
}

// Integer division in C++ rounds toward zero; this takes one off when the signs differ and a
// remainder is left. So floor_div(-1, 86400) is -1, the day before, where plain division gives 0.
// `b` must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

std::string date_of(std::int64_t local_s) {
  const civil_date d = civil_from_days(floor_div(local_s, 86400));
  char text[32];
  std::snprintf(text, sizeof text, "%02u-%02u-%04lld", d.month, d.day,
                static_cast<long long>(d.year));
  return text;
}

std::string time_of(std::int64_t local_s) {
  // Flooring keeps the remainder within 0 to 86399 for negative times too: -1 gives -1 + 86400 =
  // 86399, or 23:59:59.
  const std::int64_t s = local_s - floor_div(local_s, 86400) * 86400;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(s / 3600),
                static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
  return text;
}

// The local time the caption draws on the first frame shown (t = 0): the
// stretch that holds it runs on from its record's frame.
std::int64_t first_frame_local_s(const std::vector<clock_stretch>& stretches) {
  // `stretches` must not be empty. The first one also serves when all of them start after t = 0.
  const clock_stretch* at = &stretches.front();
  for (const clock_stretch& s : stretches)
    if (s.from_us <= 0) at = &s;
  // Counts from the stretch's start to t = 0 in microseconds, then drops the part second: local
  // second 100 at from_us -2500000 gives 102.5, so 102.
  return floor_div(at->local_s() * 1000000 - at->from_us, 1000000);
}

// Each stretch after the first: where it starts, what its record says and
// how far that is from the clock running on from the stretch before.
json clock_steps(const std::vector<clock_stretch>& stretches) {
  json steps = json::array();
  for (std::size_t i = 1; i < stretches.size(); ++i) {
    const clock_stretch& before = stretches[i - 1];
    const clock_stretch& s = stretches[i];
    // Measured in UTC, so a changed offset alone is no step. If the record moves on 15 s while the
    // video moves on 10 s, the step is 5 s; a clock set back gives a negative one.
    const std::int64_t ahead_us =
        (s.utc_s - before.utc_s) * 1000000 - (s.from_us - before.from_us);
    steps.push_back(
        {{"at_s", static_cast<double>(s.from_us) / 1e6},
         {"utc_time", iso8601_utc(s.utc_s)},
         {"gmt_offset_hours", s.gmt_offset},
         {"step_s", static_cast<double>(ahead_us) / 1e6},
         {"gmt_offset_changed", s.gmt_offset != before.gmt_offset}});
  }
  return steps;
}

json record_json(const job_report& r) {
  const caption_values& c = r.caption;
  if (!c.record)
    return {
        {"found", false},
        {"defaults_drawn",
         {{"camera_name", c.camera_name}, {"date", c.date}, {"time", c.time}}}};
  json j = {{"found", true},
            {"camera_name", c.camera_name},
            {"utc_time", iso8601_utc(c.record->utc_s)},
            {"gmt_offset_hours", c.record->gmt_offset},
            {"local_date", c.date},
            {"local_time", c.time},
            {"records_read", or_null(r.records_read)}};
  // Null means the stretches are not known; an empty list means there is just one, so no steps.
  j["clock_steps"] =
      c.stretches.empty() ? json(nullptr) : clock_steps(c.stretches);
  j["drift"] = nullptr;
  if (r.drift)
    j["drift"] = {{"span_s", static_cast<double>(r.drift->span_us) / 1e6},
                  {"drift_s", r.drift->drift_s},
                  {"ppm", r.drift->ppm}};
  return j;
}

// With the clock's stretches known, the first frame's date and clock are
// the stretch's that holds it, which a cut file's lead-in moves.
json caption_json(const job_report& r) {
  const caption_values& c = r.caption;
  json j = {{"camera_name", r.drawn_name}, {"date", c.date}, {"clock", c.time}};
  // This check also keeps the empty list away from first_frame_local_s(). Without a record or
  // stretches, the caption's own texts stand.
  if (c.record && !c.stretches.empty()) {
    const std::int64_t local_s = first_frame_local_s(c.stretches);
    j["date"] = date_of(local_s);
    j["clock"] = time_of(local_s);
  }
  return j;
}

json ffmpeg_json(const job_report& r) {
  json f = {{"path", r.ffmpeg_path}};
  f["version_line"] = r.ffmpeg ? json(r.ffmpeg->version_line) : json(nullptr);
  // The configuration goes in only as its hash.
  f["configuration_sha256"] =
      r.ffmpeg ? json(sha256_hex(r.ffmpeg->configuration)) : json(nullptr);
  f["command"] = r.encode_command;
  return f;
}

}  // namespace

// False also when either hash is missing: it then means "not shown to be unchanged". The same
// bytes with a new modification time count as changed too.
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
  j["camera_record"] = record_json(r);
  j["caption_at_first_frame"] = caption_json(r);
  j["ffmpeg"] = ffmpeg_json(r);
  // Paths need not be UTF-8 on POSIX: a stray byte becomes U+FFFD rather
  // than losing the report.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace brisquel
