/*
 * Splits a duration into whole minutes and seconds and prints them as text, dropping fractions
 * instead of rounding.
 */
#include "base/progress_data.h"

#include <cmath>

namespace brisquel {

minutes_seconds split_minutes_seconds(double duration_s) {
  minutes_seconds out;
  out.minutes = static_cast<long long>(std::trunc(duration_s / 60));
  double rest = std::fmod(duration_s, 60.0);
  // fmod() keeps the sign of the duration; this brings -10 up to 50.
  if (rest < 0) rest += 60.0;
  out.seconds = static_cast<int>(rest);
  return out;
}

std::string format_minutes_seconds(double duration_s) {
  minutes_seconds ms = split_minutes_seconds(duration_s);
  return std::to_string(ms.minutes) + "m " + std::to_string(ms.seconds) + "s";
}

}  // namespace brisquel
