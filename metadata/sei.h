#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace brisquel {

/// The recorder's camera metadata record, decoded.
struct sei_info {
  std::string camera_name;
  /// MM-DD-YYYY
  std::string date;
  /// HH:MM:SS
  std::string time;
  int gmt_offset = 0;
  /// The record's own timestamp: seconds since 1970 in UTC, before the GMT
  /// offset.
  std::int64_t utc_s = 0;
};

/// Whether a scan writes its diagnostic lines to the log.
enum class scan_log { quiet, debug };

/// Returns the first camera record in a buffer of Annex B stream bytes, or
/// nothing.
std::optional<sei_info> find_sei(std::span<const std::uint8_t> data,
                                 scan_log mode = scan_log::quiet);

}  // namespace brisquel
