#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/subprocess.h"

namespace brisquel {

/// What becomes of one of the input's sound streams in the copy.
enum class audio_handling {
  /// Copied bit for bit: MP4 holds it.
  copy,
  /// Encoded with FFmpeg's own AAC encoder: MP4 cannot hold it as it is.
  encode_aac,
};

/// x264's thread count in every encode. x264's own choice, 1.5 threads a
/// core, changes the copy's bits with the machine's core count; a fixed
/// count makes the same recording give the same copy everywhere. Of the
/// counts bench/thread_counts.sh tried on 1080p recordings, 6 was the
/// quickest on 2, 4, 8 and 15 cores alike.
inline constexpr int x264_threads = 6;

/// The HEVC decoder's thread count: past a few frame threads, the decoder
/// spends more time handing frames over than decoding them.
inline constexpr int hevc_decoder_threads = 4;

/// The decoder threads to ask for an input of the extraction's raw format
/// ("h264", "hevc"); none leaves FFmpeg's own choice.
std::optional<int> decoder_threads_for(std::string_view raw_format);

/// A sound stream that the copy keeps.
struct sound_stream {
  /// The stream's index in the input (N of "Stream #0:N").
  int index = 0;
  audio_handling handling = audio_handling::copy;
};

/// The input's streams that the copy takes, in this order.
struct stream_map {
  /// Indices of the video streams, each captioned and encoded.
  std::vector<int> video;
  std::vector<sound_stream> sound;
};

/// One encode, its paths already in FFmpeg's argument form.
struct encode_request {
  std::string ffmpeg;
  /// The input's decoder threads; none leaves FFmpeg's own choice.
  std::optional<int> decoder_threads;
  std::string input;
  std::string vf;
  /// None when the input's streams are not known: then every video stream
  /// (attached pictures left out) and every sound stream, copied.
  std::optional<stream_map> streams;
  /// The copy's creation_time tag; none leaves the container's tags as
  /// FFmpeg writes them, which is without one.
  std::optional<std::string> creation_time;
  /// The copy's comment tag, which says what it was made from; none leaves
  /// it out.
  std::optional<std::string> comment;
  std::string output;
};

/// The encode's argument vector: the input, the filter, the input's streams
/// mapped one by one, every frame kept at its own time (no frame dropped or
/// repeated for a guessed constant rate, and an encoder time base that is
/// the input stream's), H.264 by libx264 in 4:2:0 on x264_threads, each
/// sound stream as it says, the creation_time and comment tags, the
/// progress blocks on standard output (ffmpeg/encode_progress.h) and the
/// output as MP4.
command encode_args(const encode_request& request);

/// A filter that adds one black column at the right of a frame of odd
/// width and one black line at the bottom of a frame of odd height, so the
/// frame fits 4:2:0; even sizes pass unchanged.
std::string even_frame_filter();

}  // namespace brisquel
