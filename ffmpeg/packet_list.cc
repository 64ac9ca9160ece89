/*
 * Parses a framecrc listing into a time base and a list of packets, and converts times in that
 * base to microseconds. Each line is trimmed and is either a header, which sets the time base or
 * is skipped, or a packet, whose fields are taken off from left to right. One malformed line
 * rejects the whole text.
 */
#include "ffmpeg/packet_list.h"

#include <charconv>
#include <limits>

namespace brisquel {
namespace {

// FFmpeg's AV_NOPTS_VALUE, as the listing prints a missing time.
constexpr std::int64_t no_time = std::numeric_limits<std::int64_t>::min();

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Unlike a plain from_chars, the whole trimmed field must be the number: "12x", an empty field or
// an overflowing value fails.
template <typename T>
bool parse(std::string_view field, T& value) {
  field = trimmed(field);
  auto [end, ec] =
      std::from_chars(field.data(), field.data() + field.size(), value);
  return ec == std::errc() && end == field.data() + field.size() &&
         !field.empty();
}

// The next comma-separated field of `line`, taken off it.
std::string_view next_field(std::string_view& line) {
  const std::size_t comma = line.find(',');
  std::string_view field = line.substr(0, comma);
  line.remove_prefix(comma == std::string_view::npos ? line.size() : comma + 1);
  return field;
}

bool read_time_base(std::string_view rest, packet_list& list) {
  const std::size_t slash = rest.find('/');
  return slash != std::string_view::npos &&
         parse(rest.substr(0, slash), list.tb_num) &&
         parse(rest.substr(slash + 1), list.tb_den) && list.tb_num > 0 &&
         list.tb_den > 0;
}

bool read_packet(std::string_view line, packet_list& list) {
  int stream = 0;
  std::int64_t dts = 0, pts = 0, duration = 0;
  listed_packet p;
  // The order of the calls matters, as each next_field takes one field off `line`. A line that is
  // too short yields an empty field, which parse refuses; fields after the size are not read.
  if (!parse(next_field(line), stream) || !parse(next_field(line), dts) ||
      !parse(next_field(line), pts) || !parse(next_field(line), duration) ||
      !parse(next_field(line), p.size_bytes) || stream != 0)
    return false;
  p.pts = pts != no_time ? pts : dts;
  list.packets.push_back(p);
  return true;
}

}  // namespace

std::optional<packet_list> read_packet_list(std::string_view text) {
  packet_list list;
  static constexpr std::string_view tb_prefix = "#tb 0: ";
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    if (line.starts_with(tb_prefix)) {
      if (!read_time_base(line.substr(tb_prefix.size()), list))
        return std::nullopt;
    } else if (line.front() != '#' && !read_packet(line, list)) {
      return std::nullopt;
    }
  }
  // read_time_base accepts only positive values, so a zero here means no time base line was seen.
  // A listing with a time base but no packets is valid.
  if (list.tb_den == 0) return std::nullopt;
  return list;
}

std::int64_t packet_time_us(const packet_list& list, std::int64_t pts) {
  // A time multiplied by a million can exceed 64 bits, hence the wider type. The list needs a
  // nonzero tb_den, which read_packet_list ensures.
  const __int128 scaled = static_cast<__int128>(pts) * list.tb_num * 1000000;
  __int128 us = scaled / list.tb_den;
  // Division truncates towards zero, so negative times need a step down: at 1/12800, a pts of -1
  // is -78.125 us and becomes -79, while 1 becomes 78.
  if (scaled % list.tb_den != 0 && scaled < 0) --us;
  return static_cast<std::int64_t>(us);
}

}  // namespace brisquel
