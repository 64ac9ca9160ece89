#pragma once

// The packets of a stream as FFmpeg's framecrc muxer lists them: one line
// per packet with its times and size, the stream's time base in a header.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brisquel {

struct listed_packet {
  /// Presentation time in the stream's time base (the decoding time when
  /// the packet has none).
  std::int64_t pts = 0;
  std::uint64_t size_bytes = 0;
};

struct packet_list {
  /// The time base: tb_num / tb_den seconds per unit.
  std::int64_t tb_num = 0;
  std::int64_t tb_den = 0;
  /// In the order they were written, which is the stream's order.
  std::vector<listed_packet> packets;
};

/// Reads a framecrc listing of one stream ("#tb 0: 1/12800", then lines
/// "0, DTS, PTS, DURATION, SIZE, CHECKSUM..."). Nothing when the text is
/// not such a listing.
std::optional<packet_list> read_packet_list(std::string_view text);

/// A time in the list's time base as microseconds, rounded down.
std::int64_t packet_time_us(const packet_list& list, std::int64_t pts);

}  // namespace brisquel
