#pragma once

// A run of FFmpeg that reads whole files through without decoding them, to
// say what each holds: its duration, its frames and its sound streams.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/subprocess.h"

namespace brisquel {

/// One file to read through: its FFmpeg argument and the raw format its
/// first video stream is copied out as ("h264" or "hevc").
struct count_input {
  std::string arg;
  std::string raw_format;
};

/// One sound stream as FFmpeg lists it.
struct sound_listing {
  /// The stream's number in its file, as in FFmpeg's "0:1".
  int index = 0;
  /// The codec as listed: "aac", "pcm_alaw".
  std::string codec;
};

/// What the run listed and counted of one of its inputs.
struct media_facts {
  /// The container's duration as listed, to the hundredth of a second.
  std::optional<double> duration_s;
  /// Packets read of the first video stream, which is one per frame.
  std::optional<std::uint64_t> video_frames;
  std::vector<sound_listing> sound;
};

/// The run's arguments: each input's first video stream copied out to
/// standard output (the caller sends it to the null device), with FFmpeg's
/// verbose end-of-run counts on standard error.
command count_command(const std::string& ffmpeg,
                      const std::vector<count_input>& inputs);

/// How a count run ended.
struct count_result {
  /// Why the run gave no counts: the system's reason when it could not be
  /// started, or the time limit, or FFmpeg's exit status.
  std::optional<std::string> failure;
  std::string error_text;
};

/// Runs `cmd`, its standard output on the null device and its standard error
/// kept, and kills it (with what it started) once `limit` has passed.
count_result run_count(const command& cmd, std::chrono::milliseconds limit);

/// How long a count run over files of `total_bytes` may take: `base`, and a
/// second for every 10 MB, as a slow card or network share delivers them.
std::chrono::milliseconds count_limit(std::chrono::milliseconds base,
                                      std::uint64_t total_bytes);

/// Reads the listing and counts of `inputs` inputs out of the run's
/// standard error; a field FFmpeg did not give stays empty. Line ends may
/// be LF or CR LF.
std::vector<media_facts> read_media_facts(std::string_view error_text,
                                          std::size_t inputs);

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
