/*
 * Turns timed camera records into the stretches a running clock needs, and logs where that clock
 * jumps or drifts. clock_stretches sorts its own copy of the records by frame time, then compares
 * each with the clock as run on from the latest stretch's start, opening a new stretch on a
 * disagreement or an offset change. After that pass it hands the sorted records to drift_of, which
 * looks only at the two ends.
 */
#include "metadata/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/log.h"

namespace brisquel {
namespace {

// Microseconds as seconds with three decimals, rounded down.
std::string seconds_text(std::int64_t us) {
  // Division truncates toward zero, so negatives are rounded up in magnitude first: -1500 gives
  // -(2499 / 1000) = -2 ms, shown as -0.002, while 1500 gives 0.001.
  const std::int64_t ms = us >= 0 ? us / 1000 : -((-us + 999) / 1000);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%lld.%03lld", ms < 0 ? "-" : "",
                static_cast<long long>(std::llabs(ms) / 1000),
                static_cast<long long>(std::llabs(ms) % 1000));
  return buf;
}

std::string signed_whole(long long value) {
  return (value >= 0 ? "+" : "") + std::to_string(value);
}

// Local seconds since 1970 as its time of day, HH:MM:SS.
std::string time_of_day(std::int64_t local_s) {
  std::int64_t s = local_s % 86400;
  // The remainder of a negative number is negative: -1 becomes 86399, which is 23:59:59 on the day
  // before.
  if (s < 0) s += 86400;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(s / 3600),
                static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
  return buf;
}

void log_drift(std::span<const timed_record> records) {
  const std::optional<clock_drift> drift = drift_of(records);
  if (!drift) return;
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "  Clock drift from the first to the last record, %s s "
                "apart: %+.3f s (%+.0f ppm)",
                seconds_text(drift->span_us).c_str(), drift->drift_s,
                drift->ppm);
  log(buf);
}

}  // namespace

std::optional<clock_drift> drift_of(std::span<const timed_record> records) {
  if (records.empty()) return std::nullopt;
  // Of records on one frame, the first in the stream counts as the first
  // and the last as the last, as the stretches take them.
  const timed_record* first = &records.front();
  const timed_record* last = &records.front();
  for (const timed_record& r : records) {
    if (r.frame_time_us < first->frame_time_us) first = &r;
    // With >= a later record on the same frame replaces the earlier one, while the strict < above
    // keeps the earliest.
    if (r.frame_time_us >= last->frame_time_us) last = &r;
  }
  const std::int64_t span_us = last->frame_time_us - first->frame_time_us;
  if (span_us < 60000000) return std::nullopt;
  const double span_s = static_cast<double>(span_us) / 1e6;
  // If the records' UTC times lie 101 s apart over a span of 100 s, the drift is +1 s, or 10000
  // ppm.
  const double drift_s =
      static_cast<double>(last->utc_s - first->utc_s) - span_s;
  return clock_drift{span_us, drift_s, drift_s / span_s * 1e6};
}

std::vector<clock_stretch> clock_stretches(std::vector<timed_record> records) {
  std::vector<clock_stretch> stretches;
  if (records.empty()) return stretches;
  // The sort must be stable so that records sharing a frame stay in stream order, which decides
  // the stretch that runs on from there.
  std::stable_sort(records.begin(), records.end(),
                   [](const timed_record& a, const timed_record& b) {
                     return a.frame_time_us < b.frame_time_us;
                   });
  std::size_t past_limit = 0;
  std::int64_t limit_from_us = 0;
  // The clock runs on from this stretch, drawn or past the limit.
  clock_stretch running{records.front().frame_time_us, records.front().utc_s,
                        records.front().gmt_offset};
  stretches.push_back(running);
  for (const timed_record& r : records) {
    // How far the record is ahead of the running clock.
    const std::int64_t ahead_us = (r.utc_s - running.utc_s) * 1000000 -
                                  (r.frame_time_us - running.from_us);
    // Ten seconds of video with UTC 12 s further on is exactly 2000000 ahead and still agrees; 13
    // s further on is a step.
    const bool step = std::llabs(ahead_us) > clock_agreement_us;
    const bool offset_change = r.gmt_offset != running.gmt_offset;
    // An agreeing record does not move the running clock, so slow drift adds up against the
    // stretch's first record until it passes the tolerance and counts as a step.
    if (!step && !offset_change) continue;
    const std::string at = seconds_text(r.frame_time_us);
    const std::int64_t running_local_s =
        running.local_s() + (r.frame_time_us - running.from_us) / 1000000;
    const clock_stretch next{r.frame_time_us, r.utc_s, r.gmt_offset};
    if (step)
      log("  Clock step at " + at + " s into the video: " +
          signed_whole(std::llround(static_cast<double>(ahead_us) / 1e6)) +
          " s (the record says " + time_of_day(next.local_s()) +
          ", the running clock " + time_of_day(running_local_s) + ")");
    if (offset_change)
      log("  GMT offset change at " + at +
          " s into the video: " + std::to_string(running.gmt_offset) + " to " +
          std::to_string(r.gmt_offset) + " (the record says " +
          time_of_day(next.local_s()) + ")");
    // Updated even when the stretch is not kept, so later records are still compared with, and
    // logged against, the newest clock.
    running = next;
    if (stretches.size() == max_clock_stretches) {
      // Only the first stretch over the limit sets the time named in the warning; the later ones
      // are just counted.
      if (past_limit++ == 0) limit_from_us = r.frame_time_us;
      continue;
    }
    stretches.push_back(next);
  }
  log_drift(records);
  if (past_limit > 0)
    log("WARNING: The camera's clock starts " +
        std::to_string(max_clock_stretches + past_limit) +
        " stretches, more than the caption's limit of " +
        std::to_string(max_clock_stretches) + "; from " +
        seconds_text(limit_from_us) +
        " s into the video on, the clock runs on from the last stretch drawn");
  return stretches;
}

}  // namespace brisquel
