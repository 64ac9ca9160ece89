#pragma once

// Finding a video's camera record: the codec probes that choose between
// H.264 and HEVC, and the extraction, which has FFmpeg copy the video
// stream out and scans it for the record (metadata/sei.h).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg_runs.h"
#include "ffmpeg/input_report.h"
#include "metadata/clock.h"
#include "metadata/sei.h"

namespace brisquel {

/// The bitstream filter and raw format that copy a video stream out.
struct codec_choice {
  std::string bsf_filter;   // "h264_mp4toannexb" or "hevc_mp4toannexb"
  std::string format_type;  // "h264" or "hevc"
};

/// Decides between H.264 and HEVC by probing: H.264 first, HEVC when the
/// H.264 probe writes 1,000 bytes or fewer. A probe is the extraction's own
/// run (extraction_command) read only at its start: killed after `limit`,
/// and stopped as soon as it has written 1,001 bytes. Never fails;
/// H.264 by default. Logs its decision. When `input` is given, it receives
/// what the first probe that listed the input said of it (empty when none
/// did).
codec_choice probe_codec(const std::filesystem::path& ffmpeg,
                         const std::filesystem::path& video,
                         std::chrono::milliseconds limit = probe_limit,
                         input_report* input = nullptr);

/// The FFmpeg arguments of the stream extraction, and of each codec probe:
/// the video stream copied out through the codec's filter to standard
/// output.
command extraction_command(const std::filesystem::path& ffmpeg,
                           const std::filesystem::path& video,
                           const codec_choice& codec);

/// What one extraction read and scanned, for measuring its read loop.
struct extraction_counts {
  std::uint64_t chunk_count = 0;
  /// Bytes of the stream read from FFmpeg.
  std::uint64_t stream_bytes = 0;
  /// Bytes handed to find_sei over all scans.
  std::uint64_t scanned_bytes = 0;
};

/// Every record of a stream, each with its frame's time.
struct record_timeline {
  /// Whether the frames' times were read; when not, `records` is empty.
  bool known = false;
  /// In the stream's order.
  std::vector<timed_record> records;
  /// The stream's packets, one per frame, as the listing counted them;
  /// none without a listing.
  std::optional<std::uint64_t> packets;
};

/// The FFmpeg arguments of an extraction that also lists the stream's
/// packets, each one's time and size, into `packet_listing`: a second output
/// of the same run.
command timed_extraction_command(const std::filesystem::path& ffmpeg,
                                 const std::filesystem::path& video,
                                 const codec_choice& codec,
                                 const std::filesystem::path& packet_listing);

/// The first camera record in the video's whole stream, or nothing. Reads
/// the stream in 1 MiB pieces, scanning each with the last 100,000 bytes
/// before it; logs the first record and the "Processed" line. A run that
/// cannot be started is logged as "ERROR: " + the reason and gives nothing.
/// With `timeline`, the same run also lists the stream's packets (in a
/// private folder of the system's temporary folder, removed after), and
/// every record found goes into it with the time of the packet that holds
/// it; a listing that cannot be made or read is logged as a WARNING and
/// leaves the timeline unknown.
std::optional<sei_info> extract_sei_info(const std::filesystem::path& ffmpeg,
                                         const std::filesystem::path& video,
                                         const codec_choice& codec,
                                         extraction_counts* counts = nullptr,
                                         record_timeline* timeline = nullptr);

}  // namespace brisquel
