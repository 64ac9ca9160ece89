#pragma once

#include <cstdint>
#include <functional>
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

/// Receives a record and the position of its SEI's start code in the buffer.
using record_visitor =
    std::function<void(std::size_t position, const sei_info& record)>;

/// Hands every camera record in the buffer to `on_record`, in the buffer's
/// order. In debug mode it logs what find_sei() logs, the scan after the
/// first record being quiet.
void scan_records(std::span<const std::uint8_t> data, scan_log mode,
                  const record_visitor& on_record);

}  // namespace brisquel
