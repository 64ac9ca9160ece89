#include "metadata/extract.h"

#include <cstring>
#include <vector>

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "ffmpeg/ffmpeg_args.h"

namespace brisquel {
namespace {

constexpr std::size_t read_bytes = 1048576;
constexpr std::size_t retained_bytes = 100000;
// This many bytes or fewer on a probe's output mean the codec did not fit.
// A probe is stopped as soon as one byte more has come: the decision is the
// same as the whole stream's, and a fitting codec costs about one frame.
constexpr std::uint64_t probe_threshold_bytes = 1000;
constexpr std::uint64_t probe_enough_bytes = probe_threshold_bytes + 1;

const codec_choice h264_choice{"h264_mp4toannexb", "h264"};
const codec_choice hevc_choice{"hevc_mp4toannexb", "hevc"};

std::string describe(const sei_info& r) {
  return "{'camera_name': " + quoted_literal(r.camera_name) +
         ", 'date': " + quoted_literal(r.date) +
         ", 'time': " + quoted_literal(r.time) +
         ", 'gmt_offset': " + std::to_string(r.gmt_offset) + "}";
}

}  // namespace

command extraction_command(const std::filesystem::path& ffmpeg,
                           const std::filesystem::path& video,
                           const codec_choice& codec) {
  return {path_to_utf8(ffmpeg),
          "-i",
          ffmpeg_file_arg(video, host_platform()),
          "-c:v",
          "copy",
          "-bsf:v",
          codec.bsf_filter,
          "-f",
          codec.format_type,
          "-"};
}

codec_choice probe_codec(const std::filesystem::path& ffmpeg,
                         const std::filesystem::path& video,
                         std::chrono::milliseconds limit, input_report* input) {
  bool listed = false;
  auto note_input = [&](const probe_result& probe) {
    if (!input || listed ||
        probe.error_text.find("Input #0,") == std::string::npos)
      return;
    *input = read_input_report(probe.error_text);
    listed = true;
  };
  if (input) *input = {};
  probe_result h264 = run_probe(extraction_command(ffmpeg, video, h264_choice),
                                limit, probe_enough_bytes);
  note_input(h264);
  if (h264.failure) {
    log("  H.264 test failed (" + *h264.failure + "), defaulting to H.264");
    return h264_choice;
  }
  if (h264.timed_out) log("  H.264 codec test timed out");
  if (!h264.timed_out && h264.stdout_bytes > probe_threshold_bytes) {
    log("  Detected H.264 codec, using " + h264_choice.bsf_filter);
    return h264_choice;
  }
  log("  H.264 extraction failed, trying HEVC...");
  probe_result hevc = run_probe(extraction_command(ffmpeg, video, hevc_choice),
                                limit, probe_enough_bytes);
  note_input(hevc);
  if (hevc.failure) {
    log("  HEVC test failed (" + *hevc.failure + "), defaulting to H.264");
    return h264_choice;
  }
  if (hevc.timed_out) log("  HEVC codec test timed out");
  if (!hevc.timed_out && hevc.stdout_bytes > probe_threshold_bytes) {
    log("  Detected HEVC codec, using " + hevc_choice.bsf_filter);
    return hevc_choice;
  }
  log("  Both codecs failed, defaulting to H.264");
  return h264_choice;
}

std::optional<sei_info> extract_sei_info(const std::filesystem::path& ffmpeg,
                                         const std::filesystem::path& video,
                                         const codec_choice& codec,
                                         extraction_counts* counts) {
  std::string failure;
  auto run = start_stream(extraction_command(ffmpeg, video, codec), failure);
  if (!run) {
    log("ERROR: " + failure);
    return std::nullopt;
  }
  extraction_counts seen;
  std::optional<sei_info> held;
  // The retained tail of the stream followed by the newest read. Each read
  // fills its 1 MiB before the scan, so the retained bytes are scanned
  // again once per MiB and not once per pipe read.
  std::vector<std::uint8_t> chunk;
  chunk.reserve(retained_bytes + read_bytes);
  try {
    for (;;) {
      const std::size_t kept = chunk.size();
      chunk.resize(kept + read_bytes);
      const std::size_t got =
          run->read_full(std::span<std::uint8_t>(chunk).subspan(kept));
      chunk.resize(kept + got);
      if (got == 0) break;
      ++seen.chunk_count;
      seen.stream_bytes += got;
      seen.scanned_bytes += chunk.size();
      auto found = find_sei(
          chunk, seen.chunk_count <= 2 ? scan_log::debug : scan_log::quiet);
      if (found && !held) {
        held = std::move(found);
        log("  First SEI metadata found: " + describe(*held));
      }
      if (chunk.size() >= retained_bytes) {
        std::memmove(chunk.data(), chunk.data() + chunk.size() - retained_bytes,
                     retained_bytes);
        chunk.resize(retained_bytes);
      }
    }
    run->finish();
  } catch (const child_error& e) {
    log(std::string("ERROR: ") + e.what());
  }
  run.reset();
  log("Processed " + std::to_string(seen.chunk_count) +
      " chunk(s) of video data");
  if (counts) *counts = seen;
  return held;
}

}  // namespace brisquel
