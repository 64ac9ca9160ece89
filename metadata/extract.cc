#include "metadata/extract.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/system.h"
#include "base/text.h"
#include "ffmpeg/ffmpeg_args.h"
#include "ffmpeg/packet_list.h"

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

namespace fs = std::filesystem;

// A record as the scan found it, at its start code's place in the stream.
struct placed_record {
  std::uint64_t stream_pos;
  std::int64_t utc_s;
  int gmt_offset;
};

// The private folder that holds the packet listing, removed with it.
class listing_folder {
 public:
  listing_folder() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (!ec) folder_ = sys::make_private_folder(temp, "brisquel-packets-", ec);
    if (ec) {
      folder_.clear();
      failure_ = ec.message();
    }
  }
  ~listing_folder() {
    if (!folder_.empty()) sys::remove_tree(folder_);
  }
  listing_folder(const listing_folder&) = delete;
  listing_folder& operator=(const listing_folder&) = delete;

  /// Empty when the folder could not be made.
  fs::path listing() const {
    return folder_.empty() ? fs::path() : folder_ / "packets.txt";
  }
  const std::string& failure() const { return failure_; }

 private:
  fs::path folder_;
  std::string failure_;
};

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each record the time of the packet that holds it, or the reason it
// cannot: the listing's packets must add up to the stream that was read.
std::optional<std::string> time_records(const packet_list& list,
                                        std::uint64_t stream_bytes,
                                        const std::vector<placed_record>& found,
                                        std::vector<timed_record>& timed) {
  std::uint64_t listed_bytes = 0;
  for (const listed_packet& p : list.packets) listed_bytes += p.size_bytes;
  if (listed_bytes != stream_bytes)
    return "its packets hold " + std::to_string(listed_bytes) +
           " bytes, the stream " + std::to_string(stream_bytes);
  std::size_t k = 0;
  std::uint64_t packet_start = 0;
  for (const placed_record& r : found) {
    while (packet_start + list.packets[k].size_bytes <= r.stream_pos) {
      packet_start += list.packets[k].size_bytes;
      ++k;
    }
    timed.push_back(
        {packet_time_us(list, list.packets[k].pts), r.utc_s, r.gmt_offset});
  }
  return std::nullopt;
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

command timed_extraction_command(const std::filesystem::path& ffmpeg,
                                 const std::filesystem::path& video,
                                 const codec_choice& codec,
                                 const std::filesystem::path& packet_listing) {
  command cmd = extraction_command(ffmpeg, video, codec);
  // The second output takes the same video stream through the same filter,
  // so its packets are the bytes of the first output, one by one.
  cmd.insert(cmd.end(), {"-an", "-sn", "-dn", "-c:v", "copy", "-bsf:v",
                         codec.bsf_filter, "-f", "framecrc",
                         ffmpeg_file_arg(packet_listing, host_platform())});
  return cmd;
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

namespace {

// What one extraction run read.
struct stream_scan {
  extraction_counts seen;
  std::optional<sei_info> held;
  std::vector<placed_record> found;
};

// Runs the extraction `cmd`, scanning the stream as it comes and logging
// the first record; every record when `every_record`. Nothing when the run
// cannot be started (logged).
std::optional<stream_scan> scan_stream(const command& cmd, bool every_record) {
  std::string failure;
  auto run = start_stream(cmd, failure);
  if (!run) {
    log("ERROR: " + failure);
    return std::nullopt;
  }
  stream_scan out;
  extraction_counts& seen = out.seen;
  // Where chunk[0] lies in the stream, and the last record taken.
  std::uint64_t chunk_pos = 0;
  std::uint64_t last_pos = 0;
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
      // The retained bytes were scanned before: a record there that was
      // found then is not taken again.
      scan_records(
          chunk, seen.chunk_count <= 2 ? scan_log::debug : scan_log::quiet,
          [&](std::size_t at, const sei_info& record) {
            const std::uint64_t pos = chunk_pos + at;
            if (!out.held) {
              out.held = record;
              log("  First SEI metadata found: " + describe(record));
            } else if (pos <= last_pos) {
              return;
            }
            last_pos = pos;
            if (every_record)
              out.found.push_back({pos, record.utc_s, record.gmt_offset});
          });
      if (chunk.size() >= retained_bytes) {
        std::memmove(chunk.data(), chunk.data() + chunk.size() - retained_bytes,
                     retained_bytes);
        chunk_pos += chunk.size() - retained_bytes;
        chunk.resize(retained_bytes);
      }
    }
    run->finish();
  } catch (const child_error& e) {
    log(std::string("ERROR: ") + e.what());
  }
  return out;
}

}  // namespace

std::optional<sei_info> extract_sei_info(const std::filesystem::path& ffmpeg,
                                         const std::filesystem::path& video,
                                         const codec_choice& codec,
                                         extraction_counts* counts,
                                         record_timeline* timeline) {
  std::optional<listing_folder> listing;
  if (timeline) {
    *timeline = {};
    listing.emplace();
  }
  bool listed = listing && !listing->listing().empty();
  std::string why = listing ? listing->failure() : "";
  std::optional<stream_scan> scanned = scan_stream(
      listed
          ? timed_extraction_command(ffmpeg, video, codec, listing->listing())
          : extraction_command(ffmpeg, video, codec),
      timeline != nullptr);
  if (!scanned) return std::nullopt;
  // An FFmpeg built without the packet list's muxer refuses the whole run
  // before it writes anything: the stream is copied out again without it.
  if (listed && scanned->seen.chunk_count == 0 &&
      !sys::anything_at(listing->listing())) {
    listed = false;
    why = "FFmpeg cannot list the stream's packets";
    scanned = scan_stream(extraction_command(ffmpeg, video, codec), true);
    if (!scanned) return std::nullopt;
  }
  const extraction_counts& seen = scanned->seen;
  const std::vector<placed_record>& found = scanned->found;
  std::optional<sei_info>& held = scanned->held;
  log("Processed " + std::to_string(seen.chunk_count) +
      " chunk(s) of video data");
  if (counts) *counts = seen;
  if (!timeline) return held;
  std::optional<packet_list> list;
  if (listed) {
    const std::optional<std::string> text = read_text(listing->listing());
    if (text) list = read_packet_list(*text);
    if (list) timeline->packets = list->packets.size();
  }
  if (found.empty()) return held;

  if (listed) {
    if (!list) {
      why = "FFmpeg wrote no list of its packets";
    } else if (auto mismatch = time_records(*list, seen.stream_bytes, found,
                                            timeline->records)) {
      why = "the list of its packets does not fit the stream: " + *mismatch;
      timeline->records.clear();
    } else {
      timeline->known = true;
    }
  }
  if (!timeline->known)
    log("WARNING: The times of the stream's frames could not be read (" + why +
        "); the clock runs from the first record, from the first frame");
  return held;
}

}  // namespace brisquel
