#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "metadata/sei.h"

namespace brisquel {

/// The bitstream filter and raw format that copy a video stream out.
struct codec_choice {
  std::string bsf_filter;   // "h264_mp4toannexb" or "hevc_mp4toannexb"
  std::string format_type;  // "h264" or "hevc"
};

/// Decides between H.264 and HEVC by probing; never fails, H.264 by default.
codec_choice probe_codec(const std::filesystem::path& ffmpeg,
                         const std::filesystem::path& video);

/// The first camera record in the video's whole stream, or nothing.
std::optional<sei_info> extract_sei_info(const std::filesystem::path& ffmpeg,
                                         const std::filesystem::path& video,
                                         const codec_choice& codec);

/// What the caption shows: the record's values, or the defaults.
struct caption_values {
  std::string camera_name;
  std::string date;
  std::string time;
  int gmt_offset = 0;
};

/// Takes the record's values or the defaults, and logs the "Camera: " line.
caption_values make_caption_values(const std::optional<sei_info>& record);

}  // namespace brisquel
