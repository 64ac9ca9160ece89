#pragma once

#include <optional>
#include <set>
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

/// What a listed stream carries.
enum class stream_kind { video, audio, other };

/// One stream of the input as FFmpeg lists it.
struct listed_stream {
  /// N of "Stream #0:N": the stream's index in the input, as -map takes it.
  int index = 0;
  stream_kind kind = stream_kind::other;
  /// The codec as listed ("h264", "pcm_alaw"); "none" for one FFmpeg does
  /// not know.
  std::string codec;
  /// The codec with its tag as listed, "none (zzzz / 0x7A7A7A7A)", for
  /// messages.
  std::string codec_listed;
  /// A video stream's frames as a filter on the stream gets them (see
  /// input_report::video_frames); 0 x 0 when the listing shows no size.
  frame_size frame;
  /// A still picture (cover art) that FFmpeg lists as a video stream.
  bool attached_picture = false;
};

/// What FFmpeg lists of its first input on standard error before it does
/// any work ("Input #0, ..." with the container's tags and the streams).
struct input_report {
  /// Whether the text held the input's whole listing: a probe stopped
  /// while FFmpeg wrote it leaves it cut, its streams unknown.
  bool listed = false;
  /// The streams in the order listed.
  std::vector<listed_stream> streams;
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

/// The streams that are moving pictures: video streams but attached
/// pictures.
std::vector<listed_stream> video_streams(const input_report& report);

/// Whether an MP4 written by FFmpeg takes sound of this codec as it is
/// ("aac", "mp3", "ac3", "opus", "alac"...). G.711, PCM and ADPCM it does
/// not.
bool mp4_holds_audio(std::string_view codec);

/// The arguments, after the program's path, that have FFmpeg print its
/// table of codecs on standard output.
std::vector<std::string> codec_table_args();

/// The sound codecs that FFmpeg's table of codecs (codec_table_args) marks
/// as decodable by this build; empty for a text that holds no table.
std::set<std::string, std::less<>> decodable_audio_codecs(
    std::string_view codec_table);

}  // namespace brisquel
