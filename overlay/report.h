#pragma once

// The report written beside each copy, NAME_overlay.json: what the copy was
// made from, with what and how, for whoever the copy is handed to.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ffmpeg/media_count.h"
#include "metadata/clock.h"
#include "overlay/caption.h"
#include "process/subprocess.h"

namespace brisquel {

/// The report's format, raised whenever a field changes meaning or goes.
inline constexpr int report_format_version = 1;

/// A file as the job found it at one moment.
struct file_reading {
  std::uint64_t size_bytes = 0;
  /// The last write, in nanoseconds since 1970 in UTC.
  std::int64_t modified_ns = 0;
  /// None when the file could not be read.
  std::optional<std::string> sha256;
};

/// What became of one of the source's sound streams in the copy.
struct sound_fate {
  /// The stream's number in the source, as in FFmpeg's "0:1".
  int index = 0;
  std::string codec;
  /// Copied bit for bit, encoded as `encoded_as`, left out (FFmpeg cannot
  /// decode it and MP4 cannot hold it), or not known: the copy holds fewer
  /// sound streams than the source, and which is not known.
  enum class handling { copied, encoded, left_out, not_known };
  handling how = handling::copied;
  std::string encoded_as;
};

/// Everything the report says of one job.
struct job_report {
  std::string program_version;
  std::int64_t started_ns = 0;
  std::int64_t ended_ns = 0;

  /// The video's path as it was selected.
  std::string source_path;
  /// Before the encode, and after it.
  file_reading source_before;
  file_reading source_after;
  media_facts source_media;
  std::vector<sound_fate> sound;

  std::string copy_name;
  file_reading copy;
  media_facts copy_media;

  /// The caption's values: the record's when one was found.
  caption_values caption;
  /// The camera name as the caption draws it.
  std::string drawn_name;
  /// How many records the extraction read, with their frames' times; none
  /// when those times could not be read.
  std::optional<std::size_t> records_read;
  /// How far the clock ran from the frames' time over the records.
  std::optional<clock_drift> drift;
  /// The copy's creation_time tag, when it has one.
  std::optional<std::string> creation_time;

  std::string ffmpeg_path;
  std::optional<ffmpeg_banner> ffmpeg;
  command encode_command;
};

/// Whether the source read the same before the encode and after it: same
/// size, same time of last write and the same digest.
bool source_unchanged(const job_report& r);

/// The report as JSON text (UTF-8, indented, ending with a line feed).
std::string report_json(const job_report& r);

}  // namespace brisquel
