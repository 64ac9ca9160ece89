/*
 * Turns counts of seconds or nanoseconds since 1970 into UTC text with integer arithmetic alone.
 * The nanosecond form splits off its fraction and hands whole seconds to the second form, which
 * splits off the time of day and hands whole days to the date calculation. Both splits round down,
 * so times before 1970 work too.
 */
#include "base/calendar.h"

#include <cstdio>

namespace brisquel {

civil_date civil_from_days(std::int64_t days) {
  // Counts from 0000-03-01 instead, so that a leap day is the last day of its year.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe =
      (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::string iso8601_utc(std::int64_t epoch_s) {
  std::int64_t days = epoch_s / 86400;
  std::int64_t second_of_day = epoch_s % 86400;
  // Division truncates toward zero: -1 gives day 0 and second -1, corrected here to day -1 and
  // second 86399, which is 23:59:59.
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  const civil_date d = civil_from_days(days);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02dZ",
                static_cast<long long>(d.year), d.month, d.day,
                static_cast<int>(second_of_day / 3600),
                static_cast<int>(second_of_day / 60 % 60),
                static_cast<int>(second_of_day % 60));
  return text;
}

std::string iso8601_utc_ns(std::int64_t epoch_ns) {
  std::int64_t seconds = epoch_ns / 1000000000;
  std::int64_t fraction = epoch_ns % 1000000000;
  if (fraction < 0) {
    fraction += 1000000000;
    --seconds;
  }
  std::string text = iso8601_utc(seconds);
  char digits[16];
  std::snprintf(digits, sizeof digits, ".%09lld",
                static_cast<long long>(fraction));
  // Puts the fraction before the closing Z.
  return text.insert(text.size() - 1, digits);
}

}  // namespace brisquel
