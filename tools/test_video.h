#pragma once

// Building blocks for test videos that carry the recorder's camera record:
// the record's bytes, its SEI NAL unit, and whole MP4 files made with the
// real FFmpeg. Used by the make_test_video tool and by the tests.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brisquel::test_video {

using bytes = std::vector<std::uint8_t>;

enum class video_codec { h264, hevc };

/// The fields of a camera record as the recorder writes them.
struct record_fields {
  /// Written from offset 28 and zero-padded to the 32-byte field; longer
  /// names run on over the offset byte (for tests of a missing zero byte).
  std::string name_bytes = "Lobby";
  std::uint32_t timestamp = 100000000;
  std::int8_t gmt_offset = -5;
  /// Whole payload length, at least 61; zero bytes fill the rest.
  std::size_t length = 64;
};

/// The record's payload: identifier, tag, four unread bytes, timestamp,
/// name field, GMT offset, filling.
bytes camera_record(const record_fields& fields);

/// How a payload is written into its NAL unit.
enum class payload_escaping {
  /// As it stands, as some recorders write it.
  none,
  /// With emulation prevention, as H.264 and HEVC require: a 03 after
  /// every two zero bytes that come before a byte of 00 to 03.
  standard,
};

/// `payload` with emulation-prevention bytes put in.
bytes escaped(std::span<const std::uint8_t> payload);

/// An SEI NAL unit of payload type 5 behind a four-byte start code: NAL
/// header (06, or 4E 01 for HEVC), 05, the size as runs of FF (the
/// payload's own size, before any escaping), the payload written as
/// `escaping` says, then the trailing bits 0x80.
bytes sei_nal(video_codec codec, std::span<const std::uint8_t> payload,
              payload_escaping escaping = payload_escaping::none);

/// Where the record goes.
enum class record_placement {
  none,
  first,
  last,
  all,
  /// In the access unit that makes the record's SEI start 30 bytes before
  /// the end of the stream's first 1 MiB once FFmpeg copies the stream
  /// out, so a reader of 1 MiB pieces sees it cut. The stream is made
  /// longer than 1 MiB (noise frames) when needed.
  cut_at_first_read,
};

enum class audio_track {
  none,
  /// AAC, as MP4 holds it.
  silent,
  sine,
  /// G.711 A-law and µ-law at 8 kHz, mono, in QuickTime-style sample
  /// entries (the file is then a QuickTime movie named .mp4, as cameras
  /// write it).
  alaw,
  mulaw,
  /// MP3, stereo at 44.1 kHz.
  mp3,
  /// IMA ADPCM (QuickTime ima4) at 8 kHz, mono.
  adpcm_ima,
  /// G.726 at 16 kbit/s, 8 kHz, mono, in the WAVE-style QuickTime sample
  /// entry that DVRs write (ms 0x0045).
  g726,
  /// A sample entry of a type that FFmpeg does not know ("zzzz"), holding
  /// 16-bit PCM at 8 kHz.
  unknown,
};

/// A recording that changes its frame rate once, as a camera that idles at a
/// low rate and records motion at a higher one: each frame at its own time.
struct frame_rate_change {
  /// From this time on (seconds from the start)...
  double at_s = 0;
  /// ...frames come at this rate instead of video_options::frame_rate.
  int frame_rate = 0;
};

/// A record of its own in a chosen frame.
struct framed_record {
  /// The frame, counted from 0 in display order (which the videos' coding
  /// order is).
  int frame = 0;
  bytes payload;
};

struct video_options {
  std::filesystem::path ffmpeg;
  std::filesystem::path output;
  video_codec codec = video_codec::h264;
  int width = 160;
  int height = 120;
  int frame_rate = 25;
  double duration_s = 1.0;
  /// Random noise frames instead of the test pattern: big frames, so a
  /// short video still has a stream of several MiB.
  bool noise = false;
  /// Strength (1 to 100) of random noise laid on the picture and coded
  /// at the encoder's usual quality, not losslessly: content that is slow to
  /// encode again, in a stream that is still quick to copy. 0 for none;
  /// unused with `noise`.
  int grain = 0;
  /// The FFmpeg lavfi source, its own options included ("color=black");
  /// the size, rate and duration are added to them.
  std::string source = "testsrc2";
  /// More x265 parameters ("info=0"), after the tool's own; HEVC only.
  std::string x265_params;
  audio_track audio = audio_track::none;
  /// Sound tracks after `audio`, in this order; a file with any track that
  /// MP4 cannot hold is a QuickTime movie named .mp4, as cameras write it.
  std::vector<audio_track> more_audio;
  std::optional<frame_rate_change> rate_change;
  /// The container's creation_time tag, such as "2021-05-06T07:08:09Z";
  /// none when empty.
  std::string creation_time;
  /// The recording's pixel format as FFmpeg names it (yuv420p10le,
  /// yuv422p, yuv444p...); the encoder's profile follows from it.
  std::string pixel_format = "yuv420p";
  /// Full-range samples (0 to 255), flagged as such in the stream.
  bool full_range = false;
  /// Interlaced coding, top field first (H.264 only).
  bool interlaced = false;
  /// A fragmented MP4 (an empty moov, a fragment per key frame), as
  /// recorders write so that a power cut loses only the last fragment.
  bool fragmented = false;
  /// Frames between key frames (the encoder's -g); 0 for the encoder's
  /// own choice.
  int gop_frames = 0;
  /// Records at chosen frames, each with its own payload; when any are
  /// given, `placement` and `payload` are not used.
  std::vector<framed_record> records;
  record_placement placement = record_placement::first;
  /// The record's payload bytes; camera_record(record_fields{}) when empty.
  bytes payload;
  /// How the records' payloads are written into their NAL units.
  payload_escaping escaping = payload_escaping::none;
};

/// How many frames a recording made with `options` holds.
int frame_count(const video_options& options);

/// Makes the MP4. Throws std::runtime_error with FFmpeg's own message on
/// failure, or when the payload holds 00 00 01 (which would split the NAL).
void make_video(const video_options& options);

/// The video's stream as the extraction sees it: copied out by FFmpeg with
/// the codec's mp4toannexb filter as a raw Annex B stream.
bytes copy_out_stream(const std::filesystem::path& ffmpeg,
                      const std::filesystem::path& video, video_codec codec);

/// Every start position of `needle` in `haystack`.
std::vector<std::size_t> find_all(std::span<const std::uint8_t> haystack,
                                  std::span<const std::uint8_t> needle);

/// Standard output of a run of `args` (FFmpeg, ffprobe) to its end, standard
/// error discarded. Throws std::runtime_error when the program does not exit
/// with status 0.
std::string standard_output_of(const std::vector<std::string>& args);

/// The FFmpeg program found when the project was configured.
std::filesystem::path configured_ffmpeg();

}  // namespace brisquel::test_video
