#pragma once

// The job the batch runs on each video: probe the codec, extract the
// camera record, caption, encode into the output folder and count the
// outcome; with the encode's choices and arguments.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/progress_data.h"
#include "base/startup.h"
#include "ffmpeg/input_report.h"
#include "metadata/sei.h"
#include "process/subprocess.h"

namespace brisquel {

/// Turns one video into its captioned copy in "with_overlay" beside it, or
/// skips it when that copy exists. Updates `progress` (when given) and
/// returns the outcome. A video whose output folder cannot be made has
/// failed (the error logged, and handed to `report_error` when given, which
/// on macOS shows the error dialog). No outcome when an interrupt
/// (base/interrupt.h) stopped the job, its FFmpeg child stopped. The encode
/// writes into a new owner-only folder of its own inside "with_overlay", named
/// after the output + ".part-", and the finished file is renamed to the output
/// only once FFmpeg has succeeded and only when nothing is there, so an output
/// that exists is always a finished one; the folder is removed on every path. A
/// job first removes such folders left by an earlier run of its video that was
/// killed. `report_position` (when given) follows the encode inside the
/// video.
std::optional<outcome> process(const settings& s,
                               const std::filesystem::path& video,
                               progress_data* progress,
                               const error_report& report_error = {},
                               const position_report& report_position = {});

class encode_run;
class job_folder;

/// A job whose encode has been started and left running (start_job), so
/// that several videos can be encoded at once. Destroying it before finish()
/// stops FFmpeg and removes the unfinished copy.
class running_job {
 public:
  running_job(const settings& s, const std::filesystem::path& video,
              const std::filesystem::path& output, progress_data* progress,
              std::unique_ptr<job_folder> work,
              std::chrono::steady_clock::time_point start);
  ~running_job();
  running_job(const running_job&) = delete;
  running_job& operator=(const running_job&) = delete;

  /// Reads what FFmpeg has written, waiting for more until `until` at most;
  /// true once it has ended. Throws child_interrupted after an interrupt,
  /// FFmpeg then stopped.
  bool serve(deadline until);
  /// Waits for FFmpeg's end, then publishes the copy, logs the end of the
  /// job and counts its outcome, as process() does. Throws
  /// child_interrupted after an interrupt, FFmpeg then stopped.
  std::optional<outcome> finish();

 private:
  friend struct started_job start_job(const settings&,
                                      const std::filesystem::path&,
                                      progress_data*, const error_report&,
                                      const position_report&);
  outcome encode_outcome();

  platform plat_;
  std::filesystem::path video_;
  std::filesystem::path output_;
  progress_data* progress_;
  std::unique_ptr<job_folder> work_;
  std::chrono::steady_clock::time_point start_;
  std::unique_ptr<encode_run> run_;
};

/// A job as far as start_job takes it: ended with its outcome (or none),
/// or with its encode under way.
struct started_job {
  /// The outcome, already counted, when the job ended before its encode;
  /// none there when it was interrupted or when its encode runs.
  std::optional<outcome> result;
  std::unique_ptr<running_job> encode;
};

/// process() up to its encode, which it starts and leaves running: the
/// skip, the probes, the extraction, the filter and the output folder, with
/// their log lines and, for a job that ends there, its tally.
started_job start_job(const settings& s, const std::filesystem::path& video,
                      progress_data* progress,
                      const error_report& report_error = {},
                      const position_report& report_position = {});

/// What the copy keeps of the recording besides its frames.
struct copy_choices {
  /// The sound's codec when MP4 cannot hold it and it is encoded as AAC;
  /// none when the sound (if any) is copied.
  std::optional<std::string> audio_to_encode;
  /// The copy's creation_time: the record's UTC time, else the input's own.
  std::optional<std::string> creation_time;
  /// The input's decoder threads (encode_args.h); none leaves FFmpeg's own.
  std::optional<int> decoder_threads;
};

/// Decides the copy's sound and creation_time from the record (if any) and
/// what the probes listed of the input.
copy_choices choose_copy(const std::optional<sei_info>& record,
                         const input_report& input);

/// The encode's argument vector: FFMPEG_PATH, the input, the filter, the
/// encoder settings, the sound and creation_time as `choices` say, and the
/// temporary output written as MP4.
command encode_command(const settings& s, const std::filesystem::path& video,
                       const std::string& vf,
                       const std::filesystem::path& temporary_output,
                       const copy_choices& choices = {});

}  // namespace brisquel
