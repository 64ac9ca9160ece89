#pragma once

// The job the batch runs on each video: probe the codec, extract the
// camera record, caption, encode into the output folder and count the
// outcome; with the encode's choices and arguments.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/progress_data.h"
#include "base/startup.h"
#include "ffmpeg/encode_args.h"
#include "ffmpeg/input_report.h"
#include "metadata/sei.h"
#include "overlay/output_files.h"
#include "process/subprocess.h"

namespace brisquel {

/// Turns one video into its captioned copy in "with_overlay" beside it, or
/// skips it when that copy exists. Updates `progress` (when given) and
/// returns the outcome. A video whose output folder cannot be made has
/// failed (the error logged, and handed to `report_error` when given, which
/// on macOS shows the error dialog). No outcome when an interrupt
/// (base/interrupt.h) stopped the job, its FFmpeg child stopped. The encode
/// writes into a new owner-only folder of its own inside "with_overlay",
/// named after the output + ".part-", and the finished file is renamed to
/// the output only once FFmpeg has succeeded and only when nothing is there,
/// so an output that exists is always a finished one; the folder is removed
/// on every path. A job first settles what killed runs of its video left
/// there (settle_earlier_runs), by what `folders` knows of the folder when
/// given (one output_folders for all the videos of a run), else by reading
/// it. `report_position` (when given) follows the encode inside the
/// video.
std::optional<outcome> process(const settings& s,
                               const std::filesystem::path& video,
                               progress_data* progress,
                               const error_report& report_error = {},
                               const position_report& report_position = {},
                               output_folders* folders = nullptr);

/// process() as the batch calls it.
using video_job_of_a_run = std::function<std::optional<outcome>(
    const settings& s, const std::filesystem::path& video,
    progress_data* progress, const error_report& report_error,
    const position_report& report_position)>;

/// process() for the videos of one run, which share one output_folders, so
/// that each output folder is read once in the run.
video_job_of_a_run jobs_of_one_run();

class copy_report;
class encode_run;

/// A job whose encode has been started and left running (start_job), so
/// that several videos can be encoded at once. Destroying it before finish()
/// stops FFmpeg and removes the unfinished copy.
class running_job {
 public:
  running_job(const settings& s, const std::filesystem::path& video,
              const std::filesystem::path& output, progress_data* progress,
              std::unique_ptr<job_folder> work,
              std::unique_ptr<copy_report> report,
              std::chrono::steady_clock::time_point start);
  ~running_job();
  running_job(const running_job&) = delete;
  running_job& operator=(const running_job&) = delete;

  /// Reads what FFmpeg has written, waiting for more until `until` at most;
  /// true once it has ended. Throws child_interrupted after an interrupt,
  /// FFmpeg then stopped.
  bool serve(deadline until);
  /// Waits for FFmpeg's end, then writes the report, publishes the copy,
  /// logs the end of the job and counts its outcome, as process() does.
  /// Throws child_interrupted after an interrupt, FFmpeg then stopped.
  std::optional<outcome> finish();

 private:
  friend struct started_job start_job(const settings&,
                                      const std::filesystem::path&,
                                      progress_data*, const error_report&,
                                      const position_report&, output_folders*);
  outcome encode_outcome();

  platform plat_;
  std::filesystem::path video_;
  std::filesystem::path output_;
  progress_data* progress_;
  std::unique_ptr<job_folder> work_;
  std::unique_ptr<copy_report> report_;
  std::chrono::steady_clock::time_point start_;
  // Last, so that it goes first: FFmpeg ends before its folder is removed.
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
                      const position_report& report_position = {},
                      output_folders* folders = nullptr);

/// start_job() as the batch calls it.
using starting_job_of_a_run = std::function<started_job(
    const settings& s, const std::filesystem::path& video,
    progress_data* progress, const error_report& report_error,
    const position_report& report_position)>;

/// start_job() for the videos of one run, sharing one output_folders as
/// jobs_of_one_run() does.
starting_job_of_a_run starting_jobs_of_one_run();

/// The sound codecs this FFmpeg decodes; none when that is not known.
using decodable_codecs = std::optional<std::set<std::string, std::less<>>>;

/// What the copy keeps of the recording besides its frames.
struct copy_choices {
  /// The input's streams the copy takes, each sound stream copied or
  /// encoded as AAC by itself; none when the probes did not list the input.
  std::optional<stream_map> streams;
  /// The codecs of the sound streams in `streams` that are encoded as AAC,
  /// in their order.
  std::vector<std::string> encoded_codecs;
  /// Sound streams left out: MP4 cannot hold them and this FFmpeg cannot
  /// decode them.
  std::vector<listed_stream> left_out;
  /// Video streams of odd width or height, which the encode pads by one
  /// column or line to fit 4:2:0.
  std::vector<listed_stream> padded;
  /// The copy's creation_time: the record's UTC time, else the input's own.
  std::optional<std::string> creation_time;
  /// The input's decoder threads (encode_args.h); none leaves FFmpeg's own.
  std::optional<int> decoder_threads;
  /// The copy's comment: what it was made from, and by what.
  std::optional<std::string> comment;
};

/// Whether choosing the copy's sound needs to know which codecs this FFmpeg
/// decodes: some sound stream is one MP4 cannot hold.
bool needs_decodable_codecs(const input_report& input);

/// Decides the copy's streams, sound and creation_time from the record (if
/// any), what the probes listed of the input and which sound codecs FFmpeg
/// decodes (all, when that is not known).
copy_choices choose_copy(const std::optional<sei_info>& record,
                         const input_report& input,
                         const decodable_codecs& decodable = std::nullopt);

/// The encode's argument vector: FFMPEG_PATH, the input, the streams, the
/// filter, the encoder settings, the sound and creation_time as `choices`
/// say, and the temporary output written as MP4.
command encode_command(const settings& s, const std::filesystem::path& video,
                       const std::string& vf,
                       const std::filesystem::path& temporary_output,
                       const copy_choices& choices = {});

}  // namespace brisquel
