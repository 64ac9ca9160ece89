#pragma once

// The job the batch runs on each video: probe the codec, extract the
// camera record, caption, encode into the output folder and count the
// outcome; with the encode's choices and arguments.

#include <filesystem>
#include <functional>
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
