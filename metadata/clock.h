#pragma once

// The camera's clock through a video: its records, each with the time of
// the frame that carries it, split into stretches over which the clock runs
// on from one record with the frames.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brisquel {

/// A camera record with its frame's presentation time.
struct timed_record {
  /// The frame's time in microseconds, rounded down; the time the encode's
  /// filters see as `t`, so negative for a frame before the first one
  /// shown (a cut file's lead-in).
  std::int64_t frame_time_us = 0;
  /// The record's timestamp: seconds since 1970 in UTC.
  std::int64_t utc_s = 0;
  int gmt_offset = 0;
};

/// The frames from one record's frame up to the next stretch's, over which
/// the clock runs on from that record.
struct clock_stretch {
  /// The record's frame's time in microseconds, rounded down. The first
  /// stretch also holds the frames before it.
  std::int64_t from_us = 0;
  std::int64_t utc_s = 0;
  int gmt_offset = 0;

  /// The record's local time: seconds since 1970 with the offset applied.
  std::int64_t local_s() const {
    return utc_s + std::int64_t{gmt_offset} * 3600;
  }
};

/// Records whose UTC time differs from the running clock's by no more than
/// this agree with it: records hold whole seconds.
inline constexpr std::int64_t clock_agreement_us = 2000000;

/// The most stretches one caption draws: the filter grows with each, and
/// must stay within the Windows command line.
inline constexpr std::size_t max_clock_stretches = 100;

/// How far the camera's clock ran from the frames' own time between its
/// first and its last record.
struct clock_drift {
  /// From the first record's frame to the last one's.
  std::int64_t span_us = 0;
  /// What the clock gained over the span (negative: lost), in seconds.
  double drift_s = 0;
  /// The same in parts per million of the span.
  double ppm = 0;
};

/// The drift between the first and the last of `records` by their frames,
/// when those lie a minute or more apart; none otherwise.
std::optional<clock_drift> drift_of(std::span<const timed_record> records);

/// Splits the records (in any order) into stretches, in the order of their
/// frames: a record starts one when its UTC time disagrees with the running
/// clock by more than clock_agreement_us, or its offset changes. Logs each
/// step and offset change with its place in the video, the drift from the
/// first to the last record when they lie a minute or more apart, and,
/// past max_clock_stretches, a WARNING; only the first stretches are kept.
/// None for no records.
std::vector<clock_stretch> clock_stretches(std::vector<timed_record> records);

}  // namespace brisquel
