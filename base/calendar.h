#pragma once

#include <cstdint>
#include <string>

namespace brisquel {

/// A day of the proleptic Gregorian calendar.
struct civil_date {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

/// The date of a count of days since 1970-01-01, for any count (negative
/// ones give dates before 1970).
civil_date civil_from_days(std::int64_t days);

/// Seconds since 1970-01-01 00:00:00 as ISO 8601 in UTC with a Z, such as
/// "1973-03-03T09:46:40Z".
std::string iso8601_utc(std::int64_t epoch_s);

/// Nanoseconds since 1970-01-01 00:00:00 the same way, with nine digits of
/// fraction: "1973-03-03T09:46:40.250000000Z".
std::string iso8601_utc_ns(std::int64_t epoch_ns);

}  // namespace brisquel
