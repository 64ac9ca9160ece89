#include "progress/estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace brisquel {

std::optional<double> estimate_left_s(std::span<const video_work> videos) {
  using stage = video_work::stage;
  double encode_s = 0, encoded_bytes = 0;
  double prepare_s = 0, prepared_bytes = 0;
  for (const video_work& v : videos) {
    const auto size = static_cast<double>(v.size_bytes);
    const bool reached_encode = v.at == stage::encoding || v.encode_s > 0;
    if (reached_encode) {
      prepare_s += v.prepare_s;
      prepared_bytes += size;
    }
    if (v.encoded_share > 0 && v.encode_s > 0) {
      encode_s += v.encode_s;
      encoded_bytes += v.encoded_share * size;
    }
  }
  if (encoded_bytes <= 0) return std::nullopt;
  const double encode_s_per_byte = encode_s / encoded_bytes;
  const double prepare_s_per_byte =
      prepared_bytes > 0 ? prepare_s / prepared_bytes : 0;

  double left_s = 0;
  for (const video_work& v : videos) {
    const auto size = static_cast<double>(v.size_bytes);
    switch (v.at) {
      case stage::waiting:
        left_s += size * (prepare_s_per_byte + encode_s_per_byte);
        break;
      case stage::preparing:
        left_s += std::max(0.0, size * prepare_s_per_byte - v.prepare_s) +
                  size * encode_s_per_byte;
        break;
      case stage::encoding:
        left_s += (1 - std::clamp(v.encoded_share, 0.0, 1.0)) * size *
                  encode_s_per_byte;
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
  const bool with_hours = *duration_s >= 3600;
  return clock_text(done_s, with_hours) + " of " +
         clock_text(*duration_s, with_hours);
}

}  // namespace brisquel
