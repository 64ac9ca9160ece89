#pragma once

// What FFmpeg says of the files it opens (their durations and sound
// streams), of the frames it encoded, and of itself.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/subprocess.h"

namespace brisquel {

/// One sound stream as FFmpeg lists it.
struct sound_listing {
  /// The stream's number in its file, as in FFmpeg's "0:1".
  int index = 0;
  /// The codec as listed: "aac", "pcm_alaw".
  std::string codec;
};

/// What FFmpeg lists of one of its inputs, and how many frames it holds.
struct media_facts {
  /// The container's duration as listed, to the hundredth of a second.
  std::optional<double> duration_s;
  /// The video stream's frames: its packets as the extraction listed them,
  /// or the frames the encode wrote.
  std::optional<std::uint64_t> video_frames;
  std::vector<sound_listing> sound;
};

/// The arguments of a run that opens each of `inputs` (FFmpeg's argument
/// forms) and lists it on standard error, reading no further than the
/// files' headers, then stops for want of an output.
command media_listing_command(const std::string& ffmpeg,
                              const std::vector<std::string>& inputs);

/// How a listing run ended.
struct media_listing {
  /// The system's reason when it could not be started, or the time limit.
  std::optional<std::string> failure;
  std::string error_text;
};

/// Runs `cmd`, its standard output on the null device and its standard
/// error kept, and kills it (with what it started) once `limit` has passed.
/// Its exit status does not count: a listing run always fails for want of
/// an output.
media_listing run_media_listing(const command& cmd,
                                std::chrono::milliseconds limit);

/// Reads the listings of the first `inputs` inputs out of a run's standard
/// error; a field FFmpeg did not list stays empty, and so do the frames.
/// Line ends may be LF or CR LF.
std::vector<media_facts> read_media_facts(std::string_view error_text,
                                          std::size_t inputs);

/// The frames an encode wrote, as its last progress line ("frame= 250
/// fps=...") on standard error says; none without one.
std::optional<std::uint64_t> frames_encoded(std::string_view error_text);

/// What FFmpeg says of itself at the top of its standard error.
struct ffmpeg_banner {
  /// "ffmpeg version 5.1.9 Copyright (c) 2000-2026 the FFmpeg developers"
  std::string version_line;
  /// The configure options it was built with, as listed after
  /// "configuration: ".
  std::string configuration;
};

/// The banner at the top of a run's standard error, or none when the text
/// does not start with one.
std::optional<ffmpeg_banner> read_ffmpeg_banner(std::string_view error_text);

}  // namespace brisquel
