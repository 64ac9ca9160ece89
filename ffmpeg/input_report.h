#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisquel {

/// A picture's width and height in pixels.
struct frame_size {
  int width_px = 0;
  int height_px = 0;
  bool operator==(const frame_size&) const = default;
};

/// What FFmpeg lists of its first input on standard error before it does
/// any work ("Input #0, ..." with the container's tags and the streams).
struct input_report {
  /// The codec names of the sound streams, as listed ("aac", "pcm_alaw").
  std::vector<std::string> audio_codecs;
  /// The container's own creation_time tag as FFmpeg shows it.
  std::optional<std::string> creation_time;
  /// The input's duration in seconds ("Duration: 00:58:20.04"); none when
  /// FFmpeg gives "N/A".
  std::optional<double> duration_s;
  /// The frames of each video stream, in listed order, as a filter on the
  /// stream gets them: a stream shown turned a quarter (its display matrix,
  /// as phones write portrait clips) is turned upright first, so its width
  /// and height trade places. 0 x 0 when the listing shows no size. A
  /// cover picture ("attached pic") is left out.
  std::vector<frame_size> video_frames;
};

/// Reads the first input's listing out of a run's standard-error text; an
/// empty report when the text holds none. Line ends may be LF or CR LF.
input_report read_input_report(std::string_view error_text);

/// Whether an MP4 written by FFmpeg takes sound of this codec as it is
/// ("aac", "mp3", "ac3", "opus", "alac"...). G.711 and PCM it does not.
bool mp4_holds_audio(std::string_view codec);

/// The first of `report`'s sound codecs that an MP4 cannot hold, if any.
std::optional<std::string> audio_to_encode(const input_report& report);

}  // namespace brisquel
