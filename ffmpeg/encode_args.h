#pragma once

#include <optional>
#include <string>

#include "process/subprocess.h"

namespace brisquel {

/// What becomes of the input's sound in the copy.
enum class audio_handling {
  /// Copied bit for bit: MP4 holds it.
  copy,
  /// Encoded with FFmpeg's own AAC encoder: MP4 cannot hold it as it is.
  encode_aac,
};

/// One encode, its paths already in FFmpeg's argument form.
struct encode_request {
  std::string ffmpeg;
  std::string input;
  std::string vf;
  audio_handling audio = audio_handling::copy;
  /// The copy's creation_time tag; none leaves the container's tags as
  /// FFmpeg writes them, which is without one.
  std::optional<std::string> creation_time;
  std::string output;
};

/// The encode's argument vector: the input, the filter, every frame kept at
/// its own time (no frame dropped or repeated for a guessed constant rate,
/// and an encoder time base that is the input stream's), H.264 by libx264,
/// the sound as `audio` says, the creation_time tag, the progress blocks on
/// standard output (ffmpeg/encode_progress.h) and the output as MP4.
command encode_args(const encode_request& request);

}  // namespace brisquel
