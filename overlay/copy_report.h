#pragma once

// What a job gathers, while it runs, for the report it writes beside the
// copy (overlay/report.h): the source read before the encode and again
// while FFmpeg encodes, each reading a slice at a time in the waits for
// FFmpeg, and after the encode the copy hashed while FFmpeg lists both
// files.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/file_hash.h"
#include "base/startup.h"
#include "ffmpeg/encode_args.h"
#include "ffmpeg/ffmpeg_runs.h"
#include "metadata/extract.h"
#include "overlay/report.h"
#include "process/waiting.h"

namespace brisquel {

/// A file's SHA-256 taken in the waits for FFmpeg: a little whenever the
/// waiting tasks are served (process/waiting.h), the rest by finish().
class hash_in_waits {
 public:
  explicit hash_in_waits(const std::filesystem::path& file);
  hash_in_waits(const hash_in_waits&) = delete;
  hash_in_waits& operator=(const hash_in_waits&) = delete;

  /// Reads what is left at once. The digest, or none when the file could
  /// not be read (error() says why).
  const std::optional<std::string>& finish();
  /// Whether the whole file has been read, or the reading failed.
  bool done() const { return hash_.done(); }
  const std::string& error() const { return hash_.error(); }

 private:
  file_hash hash_;
  waiting_task task_;
};

/// The report of one job, from its start to the file in the job's folder.
class copy_report {
 public:
  /// Notes the job's start and the source's size and time, and begins
  /// reading the source in the waits that follow (the probes' and the
  /// extraction's).
  copy_report(const settings& s, const std::filesystem::path& video);
  copy_report(const copy_report&) = delete;
  copy_report& operator=(const copy_report&) = delete;

  /// Ends the first reading of the source and returns the copy's comment:
  /// "Captioned copy of FILE (SHA-256 ...) made by Brisquel VERSION", the
  /// digest left out when the source could not be read.
  std::string comment();

  /// The encode `cmd` starts now: begins the second reading of the source,
  /// in the encode's waits.
  void encode_starting(const command& cmd);

  /// What the job read and decided for the copy: the caption's values, the
  /// records with their frames' times, the camera name as drawn (shortened
  /// when the frame has no room for all of it), the sound and the copy's
  /// creation_time.
  void decided(const caption_values& caption, const record_timeline& timeline,
               const std::string& drawn_name,
               const std::optional<stream_map>& streams,
               const std::optional<std::string>& creation_time);

  /// After a successful encode into `partial`: ends the second reading (a
  /// source written to meanwhile is read once more, and logged with a
  /// "WARNING: " line), hashes the copy while FFmpeg lists both files, and
  /// writes the report to `report_file`. False when the report
  /// could not be written (logged) or there is no copy at `partial`.
  bool write(const std::filesystem::path& partial, const encode_result& encode,
             const std::filesystem::path& report_file);

 private:
  void end_source_reading();

  const settings& s_;
  std::filesystem::path video_;
  job_report report_;
  std::optional<stream_map> streams_;
  std::optional<std::uint64_t> source_frames_;
  /// The source's facts when the current reading began.
  sys::file_facts reading_began_;
  std::unique_ptr<hash_in_waits> reading_;
};

}  // namespace brisquel
