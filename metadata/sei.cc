#include "metadata/sei.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/calendar.h"
#include "base/log.h"
#include "base/text.h"

namespace brisquel {
namespace {

constexpr std::uint8_t start_code[] = {0x00, 0x00, 0x00, 0x01};
// What follows the start code: the NAL header, then payload type 5.
constexpr std::uint8_t h264_tail[] = {0x06, 0x05};
constexpr std::uint8_t hevc_tail[] = {0x4E, 0x01, 0x05};

constexpr std::uint8_t record_identifier[] = {
    0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF,
    0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF};
constexpr std::uint8_t record_tag[] = {0xAA, 0xAA, 0xAB, 0xB2};
constexpr std::size_t tag_offset = 16;
constexpr std::size_t timestamp_offset = 24;
constexpr std::size_t name_offset = 28;
constexpr std::size_t gmt_offset_offset = 60;
constexpr std::size_t min_candidate_bytes = 49;

struct pattern_hit {
  std::size_t start;
  std::string_view codec;
  std::size_t size_field;
};

bool tail_matches(std::span<const std::uint8_t> data, std::size_t at,
                  std::span<const std::uint8_t> tail) {
  return data.size() - at >= tail.size() &&
         std::memcmp(data.data() + at, tail.data(), tail.size()) == 0;
}

// Checks whether either pattern starts at `start`. The two tails differ in
// their first byte, so at most one fits.
std::optional<pattern_hit> pattern_at(std::span<const std::uint8_t> data,
                                      std::size_t start) {
  if (data.size() - start < sizeof start_code ||
      std::memcmp(data.data() + start, start_code, sizeof start_code) != 0) {
    return std::nullopt;
  }
  const std::size_t after = start + sizeof start_code;
  if (tail_matches(data, after, h264_tail)) {
    return pattern_hit{start, "H.264", start + 6};
  }
  if (tail_matches(data, after, hevc_tail)) {
    return pattern_hit{start, "HEVC", start + 7};
  }
  return std::nullopt;
}

// The earliest start of either pattern at or after `from`. Both patterns
// begin with the same four-byte start code, so one forward pass finds the
// first start code of either and the bytes after it tell which pattern, if
// any, it begins.
//
// The pass skips blocks that cannot hold a start code. A start code's three
// zero bytes always include a zero 16-bit word at an even distance from the
// block's start, and compressed video data rarely holds one, so each block
// is tested with four 16-byte vector compares (a width every target's
// vector unit has). The words of a block cover 64 bytes, which settles
// every start in its first 62; the next block begins there.
std::optional<pattern_hit> next_pattern(std::span<const std::uint8_t> data,
                                        std::size_t from) {
  using words16 = std::uint16_t __attribute__((vector_size(16)));
  constexpr std::size_t block_bytes = 64;
  constexpr std::size_t block_starts = 62;
  const std::uint8_t* p = data.data();
  const std::size_t n = data.size();
  std::size_t start = from;
  // One byte beyond the block stays readable for the 0x01 of a start code
  // that begins at the block's last start.
  while (start + block_bytes < n) {
    words16 w0;
    words16 w1;
    words16 w2;
    words16 w3;
    std::memcpy(&w0, p + start, sizeof w0);
    std::memcpy(&w1, p + start + 16, sizeof w1);
    std::memcpy(&w2, p + start + 32, sizeof w2);
    std::memcpy(&w3, p + start + 48, sizeof w3);
    words16 zero_words = reinterpret_cast<words16>((w0 == 0) | (w1 == 0) |
                                                   (w2 == 0) | (w3 == 0));
    std::uint64_t any[2];
    std::memcpy(any, &zero_words, sizeof any);
    if ((any[0] | any[1]) != 0) {
      for (std::size_t s = start; s < start + block_starts; ++s) {
        if (p[s + 3] != 1 || p[s + 2] != 0) continue;
        if (auto hit = pattern_at(data, s)) return hit;
      }
    }
    start += block_starts;
  }
  for (; start < n; ++start) {
    if (auto hit = pattern_at(data, start)) return hit;
  }
  return std::nullopt;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

struct date_and_time {
  std::string date;
  std::string time;
};

date_and_time format_local(std::int64_t local_s) {
  std::int64_t days = local_s / 86400;
  std::int64_t second_of_day = local_s % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  civil_date d = civil_from_days(days);
  char date[32];
  std::snprintf(date, sizeof date, "%02u-%02u-%04lld", d.month, d.day,
                static_cast<long long>(d.year));
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d",
                static_cast<int>(second_of_day / 3600),
                static_cast<int>(second_of_day / 60 % 60),
                static_cast<int>(second_of_day % 60));
  return {date, time};
}

bool is_candidate(std::span<const std::uint8_t> payload) {
  return payload.size() >= min_candidate_bytes &&
         std::memcmp(payload.data(), record_identifier,
                     sizeof record_identifier) == 0 &&
         std::memcmp(payload.data() + tag_offset, record_tag,
                     sizeof record_tag) == 0;
}

// Parses a candidate; on failure returns nothing, having logged the reason
// in debug mode.
std::optional<sei_info> parse_record(std::span<const std::uint8_t> payload,
                                     bool debug) {
  if (debug) {
    log("  Timestamp bytes: " + hex(payload.subspan(timestamp_offset, 4)));
  }
  if (payload.size() <= gmt_offset_offset) {
    if (debug) {
      log("  Parse error: payload of " + std::to_string(payload.size()) +
          " bytes ends before the GMT offset at byte 60");
    }
    return std::nullopt;
  }
  const int offset = static_cast<std::int8_t>(payload[gmt_offset_offset]);
  if (debug) log("  GMT offset: " + std::to_string(offset));

  auto name_field = payload.subspan(name_offset);
  const void* zero = std::memchr(name_field.data(), 0, name_field.size());
  const std::size_t name_bytes =
      zero ? static_cast<const std::uint8_t*>(zero) - name_field.data()
           : name_field.size();
  std::string name = clean_camera_name(std::string_view(
      reinterpret_cast<const char*>(name_field.data()), name_bytes));
  if (debug) log("  Camera name: '" + name + "'");

  const std::uint32_t timestamp =
      static_cast<std::uint32_t>(payload[timestamp_offset]) |
      static_cast<std::uint32_t>(payload[timestamp_offset + 1]) << 8 |
      static_cast<std::uint32_t>(payload[timestamp_offset + 2]) << 16 |
      static_cast<std::uint32_t>(payload[timestamp_offset + 3]) << 24;
  if (debug) log("  Timestamp value: " + std::to_string(timestamp));

  const std::int64_t local_s =
      static_cast<std::int64_t>(timestamp) + std::int64_t{offset} * 3600;
  date_and_time when = format_local(local_s);
  if (debug) {
    log("  SUCCESS: '" + name + "', " + when.date + ", " + when.time +
        ", GMT offset " + std::to_string(offset));
  }
  return sei_info{std::move(name), std::move(when.date), std::move(when.time),
                  offset, timestamp};
}

// Whether three bytes as they stand read 00 00 x with x at most `top`.
bool zeros_then(std::span<const std::uint8_t> b, std::size_t i,
                std::uint8_t top) {
  return b[i] == 0 && b[i + 1] == 0 && b[i + 2] <= top;
}

// An emulation-prevention byte: the 03 of 00 00 03 that an encoder puts
// before a byte of 00 to 03.
bool is_escape(std::span<const std::uint8_t> b, std::size_t i) {
  return i >= 2 && i + 1 < b.size() && b[i] == 3 && b[i - 1] == 0 &&
         b[i - 2] == 0 && b[i + 1] <= 3;
}

// A payload's bytes as the recorder meant them. Recorders that follow the
// standards escape the payload inside the NAL unit, and its size counts the
// bytes before escaping; others write it as it stands. Bytes as they stand
// that hold 00 00 00, 00 00 01 or 00 00 02 cannot be escaped; otherwise an
// escape (00 00 03 before 00 to 03) says they are.
struct record_payload {
  std::span<const std::uint8_t> bytes;
  std::size_t escapes_removed = 0;
  std::vector<std::uint8_t> unescaped;
};

record_payload read_payload(std::span<const std::uint8_t> from_payload,
                            std::span<const std::uint8_t> as_it_stands,
                            std::uint64_t size) {
  record_payload out{as_it_stands};
  for (std::size_t i = 0; i + 2 < as_it_stands.size(); ++i)
    if (zeros_then(as_it_stands, i, 2)) return out;
  std::size_t at = 0;
  for (; at < from_payload.size() && out.unescaped.size() < size; ++at) {
    if (is_escape(from_payload, at)) {
      ++out.escapes_removed;
      continue;
    }
    out.unescaped.push_back(from_payload[at]);
  }
  if (out.escapes_removed == 0) return out;
  out.bytes = out.unescaped;
  return out;
}

// The scan of find_sei() and scan_records(). `on_record` says whether to go
// on after a record.
void scan(std::span<const std::uint8_t> data, scan_log mode,
          const std::function<bool(std::size_t, sei_info&&)>& on_record) {
  bool debug = mode == scan_log::debug;
  bool found = false;
  std::size_t search_from = 0;
  std::uint64_t count = 0;
  while (auto hit = next_pattern(data, search_from)) {
    if (debug && count == 0) {
      log("  Found " + std::string(hit->codec) + " SEI at position " +
          std::to_string(hit->start));
    }
    ++count;

    std::uint64_t size = 0;
    std::size_t at = hit->size_field;
    while (at < data.size() && data[at] == 0xFF) {
      size += 255;
      ++at;
    }
    // A size field cut by the buffer's end: the caller scans again once
    // more of the stream has arrived.
    if (at >= data.size()) break;
    size += data[at];
    ++at;
    auto payload =
        data.subspan(at, static_cast<std::size_t>(
                             std::min<std::uint64_t>(size, data.size() - at)));

    if (debug && count <= 3) {
      log("  SEI #" + std::to_string(count) + ": size=" + std::to_string(size) +
          ", first 32 bytes: " +
          hex(payload.first(std::min<std::size_t>(payload.size(), 32))));
    }
    // The identifier and tag hold no zero byte, so escaping leaves them as
    // they are.
    if (is_candidate(payload)) {
      if (debug) log("  Found pattern match in SEI #" + std::to_string(count));
      const record_payload meant =
          read_payload(data.subspan(at), payload, size);
      if (debug && meant.escapes_removed > 0)
        log("  Emulation prevention bytes removed: " +
            std::to_string(meant.escapes_removed));
      if (auto record = parse_record(meant.bytes, debug)) {
        found = true;
        debug = false;
        if (!on_record(hit->start, std::move(*record))) return;
      }
    }
    // One byte on, not past the payload: a pattern inside this payload is an
    // SEI of its own.
    search_from = hit->start + 1;
  }
  if (debug && !found)
    log("  Total SEI NAL units found: " + std::to_string(count));
}

}  // namespace

std::optional<sei_info> find_sei(std::span<const std::uint8_t> data,
                                 scan_log mode) {
  std::optional<sei_info> first;
  scan(data, mode, [&](std::size_t, sei_info&& record) {
    first = std::move(record);
    return false;
  });
  return first;
}

void scan_records(std::span<const std::uint8_t> data, scan_log mode,
                  const record_visitor& on_record) {
  scan(data, mode, [&](std::size_t position, sei_info&& record) {
    on_record(position, record);
    return true;
  });
}

}  // namespace brisquel
