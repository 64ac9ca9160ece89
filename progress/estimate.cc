/*
 * Works out how long a batch still needs and formats that time, and positions inside a video, as
 * text. The estimate passes over the videos three times: first for the seconds per byte, then,
 * using that rate, for the average lead, and last to add up what each video still costs. Nothing
 * is kept between calls.
 */
#include "progress/estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace brisquel {

namespace {

// Whether the video's encode has told a position yet: before it has, the
// video has no lead of its own to teach and counts down as a whole one.
bool has_reported(const video_work& v) {
  return v.first_share > 0 || v.measured_s > 0;
}

}  // namespace

std::optional<double> estimate_left_s(std::span<const video_work> videos) {
  using stage = video_work::stage;
  double measured_s = 0, measured_bytes = 0;
  for (const video_work& v : videos) {
    const double covered = v.encoded_share - v.first_share;
    // Leaves out a video whose share has not moved since its first report. A 100-byte video going
    // from 0.1 to 0.5 in 40 s adds 40 bytes, a rate of 1 s per byte.
    if (covered <= 0 || v.measured_s <= 0) continue;
    measured_s += v.measured_s;
    measured_bytes += covered * static_cast<double>(v.size_bytes);
  }
  if (measured_bytes <= 0) return std::nullopt;
  const double s_per_byte = measured_s / measured_bytes;

  // The lead less what the encode did before its first report, which the
  // rate already counts.
  double lead_s = 0;
  int leads = 0;
  for (const video_work& v : videos) {
    if (v.at == stage::waiting || v.at == stage::preparing || !has_reported(v))
      continue;
    // At 1 s per byte, 100 bytes with a 15 s lead and a first share of 0.1 give a 5 s lead.
    lead_s += std::max(0.0, v.lead_s - v.first_share *
                                           static_cast<double>(v.size_bytes) *
                                           s_per_byte);
    ++leads;
  }
  const double lead_per_video_s = leads > 0 ? lead_s / leads : 0;

  double left_s = 0;
  for (const video_work& v : videos) {
    const double encode_s = static_cast<double>(v.size_bytes) * s_per_byte;
    switch (v.at) {
      case stage::waiting:
        left_s += lead_per_video_s + encode_s;
        break;
      case stage::preparing:
        // A video that has outlasted the average lead still costs its whole encode time, never
        // less.
        left_s += std::max(0.0, lead_per_video_s - v.lead_s) + encode_s;
        break;
      case stage::encoding:
        if (!has_reported(v)) {
          left_s += std::max(0.0, lead_per_video_s - v.lead_s) + encode_s;
          break;
        }
        // The floor of 0 keeps an overdue report from taking time off the other videos.
        left_s += std::max(
            0.0, (1 - std::clamp(v.encoded_share, 0.0, 1.0)) * encode_s -
                     v.since_report_s);
        break;
      case stage::finished:
        break;
    }
  }
  return left_s;
}

std::string time_left_text(double left_s) {
  const long long minutes = std::llround(left_s / 60);
  if (left_s >= 3600 - 30) {
    return "about " + std::to_string(minutes / 60) + " h " +
           std::to_string(minutes % 60) + " min left";
  }
  // From 57.5 s on, rounding to fives would read "60 s", so minutes take over here.
  if (left_s >= 60 - 2.5)
    return "about " + std::to_string(minutes) + " min left";
  const long long fives = std::max(1LL, std::llround(left_s / 5));
  return "about " + std::to_string(fives * 5) + " s left";
}

namespace {

std::string clock_text(double s, bool with_hours) {
  const auto whole = static_cast<long long>(std::max(0.0, s));
  char buf[64];
  if (with_hours)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", whole / 3600,
                  whole / 60 % 60, whole % 60);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", whole / 60, whole % 60);
  return buf;
}

}  // namespace

std::string position_text(double done_s, std::optional<double> duration_s) {
  if (!duration_s) return clock_text(done_s, done_s >= 3600);
  // The duration sets the form of both parts: 125 s of 5400 s reads "0:02:05 of 1:30:00".
  const bool with_hours = *duration_s >= 3600;
  return clock_text(done_s, with_hours) + " of " +
         clock_text(*duration_s, with_hours);
}

}  // namespace brisquel
