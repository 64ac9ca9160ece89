#include "overlay/job.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <system_error>
#include <variant>

#include "base/calendar.h"
#include "base/log.h"
#include "base/paths.h"
#include "ffmpeg/encode_args.h"
#include "ffmpeg/ffmpeg_args.h"
#include "ffmpeg/ffmpeg_runs.h"
#include "metadata/extract.h"
#include "overlay/caption.h"
#include "overlay/filter.h"
#include "overlay/output_files.h"
#include "process/command_limits.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;

std::string one_decimal(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return buf;
}

std::string joined(const command& cmd) {
  std::string out;
  for (const std::string& arg : cmd) {
    if (!out.empty()) out += ' ';
    out += arg;
  }
  return out;
}

void count(progress_data* progress, outcome o) {
  if (!progress) return;
  switch (o) {
    case outcome::success:
      ++progress->success;
      break;
    case outcome::skipped:
      ++progress->skipped;
      break;
    case outcome::failed:
      ++progress->failed;
      break;
  }
}

void tally(progress_data* progress, const std::string& name, outcome o) {
  count(progress, o);
  if (progress && o == outcome::skipped)
    progress->skipped_files.push_back(name);
}

// "Skipping NAME - " + why + " with_overlay/NAME_overlay.mp4".
std::string skip_line(platform plat, const fs::path& video,
                      const fs::path& output, const std::string& why) {
  const char separator = plat == platform::windows ? '\\' : '/';
  return "Skipping " + path_to_utf8(video.filename()) + " - " + why + " " +
         path_to_utf8(output.parent_path().filename()) + separator +
         path_to_utf8(output.filename());
}

// The folder cannot hold the copy: a write-protected card, a file or a
// dangling link named with_overlay, a folder the user may not write.
bool output_folder_ready(const fs::path& folder,
                         const error_report& report_error) {
  const std::optional<output_folder_error> error = make_output_folder(folder);
  if (!error) return true;
  if (!report_error) return false;
  const std::string shown = path_to_utf8(folder);
  if (error->why == output_folder_error::cause::permission_denied)
    report_error({"Permission Error", "", "Cannot create output folder:", shown,
                  "", "Please check folder permissions."});
  else
    report_error({"Error Creating Folder", "", error->reason, "",
                  "Cannot create output folder at:", shown});
  return false;
}

// The encode's folder, or the outcome of a job that ends here.
std::variant<outcome, std::unique_ptr<job_folder>> make_job_folder(
    const settings& s, const fs::path& video, const fs::path& output) {
  std::error_code folder_ec;
  auto work = std::make_unique<job_folder>(output, folder_ec);
  // Another run made the copy or is making it since this job began.
  if (folder_ec == std::errc::file_exists) {
    log(skip_line(s.plat, video, output, "overlay already exists at"));
    return outcome::skipped;
  }
  if (folder_ec == std::errc::device_or_resource_busy) {
    log(skip_line(s.plat, video, output,
                  "another run is making its overlay at"));
    return outcome::skipped;
  }
  if (folder_ec) {
    log("ERROR: Cannot create a folder for the encode in " +
        path_to_utf8(output.parent_path()) + ": " + folder_ec.message());
    return outcome::failed;
  }
  return work;
}

// The frames the caption is drawn on: FFmpeg's own choice among the video
// streams, the one with the most pixels (the first of equals).
std::optional<frame_size> filtered_frame(const input_report& input) {
  std::optional<frame_size> chosen;
  for (const frame_size& f : input.video_frames)
    if (!chosen || std::int64_t{f.width_px} * f.height_px >
                       std::int64_t{chosen->width_px} * chosen->height_px)
      chosen = f;
  return chosen;
}

}  // namespace

copy_choices choose_copy(const std::optional<sei_info>& record,
                         const input_report& input) {
  copy_choices c;
  c.audio_to_encode = audio_to_encode(input);
  c.creation_time = record ? iso8601_utc(record->utc_s) : input.creation_time;
  return c;
}

command encode_command(const settings& s, const fs::path& video,
                       const std::string& vf, const fs::path& temporary_output,
                       const copy_choices& choices) {
  encode_request r;
  r.ffmpeg = path_to_utf8(s.FFMPEG_PATH);
  r.decoder_threads = choices.decoder_threads;
  r.input = ffmpeg_file_arg(video, s.plat);
  r.vf = vf;
  r.audio = choices.audio_to_encode ? audio_handling::encode_aac
                                    : audio_handling::copy;
  r.creation_time = choices.creation_time;
  r.output = ffmpeg_file_arg(temporary_output, s.plat);
  return encode_args(r);
}

running_job::running_job(const settings& s, const fs::path& video,
                         const fs::path& output, progress_data* progress,
                         std::unique_ptr<job_folder> work,
                         std::chrono::steady_clock::time_point start)
    : plat_(s.plat),
      video_(video),
      output_(output),
      progress_(progress),
      work_(std::move(work)),
      start_(start) {}

running_job::~running_job() = default;

bool running_job::serve(deadline until) { return run_->serve(until); }

std::optional<outcome> running_job::finish() {
  const outcome result = encode_outcome();
  tally(progress_, path_to_utf8(video_.filename()), result);
  return result;
}

outcome running_job::encode_outcome() {
  encode_result result;
  try {
    result = run_->finish();
  } catch (const child_interrupted&) {
    throw;
  } catch (const std::exception& e) {
    result.failure = e.what();
  }
  const double elapsed_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_)
          .count();
  if (result.failure) {
    log("ERROR: " + *result.failure);
    return outcome::failed;
  }
  if (result.exit_status != 0) {
    if (result.end_signal) log("FFmpeg ended by signal " + *result.end_signal);
    log("FFmpeg error (full output):");
    log(result.error_text);
    return outcome::failed;
  }
  // Whatever appeared at the output meanwhile stays, and the job fails;
  // but where the locks could not tell whether another run was at work,
  // that is the copy such a run made meanwhile, and the video counts as
  // skipped, as it would have at the start.
  std::error_code published = work_->publish();
  if (published == std::errc::file_exists && !work_->seen_alone()) {
    log(skip_line(plat_, video_, output_, "overlay already exists at"));
    return outcome::skipped;
  }
  if (std::error_code ec = published) {
    log("ERROR: Cannot rename " +
        path_to_utf8(work_->path().filename() / work_->partial().filename()) +
        " to " + path_to_utf8(output_.filename()) + ": " + ec.message());
    return outcome::failed;
  }
  log("Created: " + path_to_utf8(output_.filename()) + " in " +
      path_to_utf8(output_.parent_path().filename()) + "/ (took " +
      one_decimal(elapsed_s) + "s)");
  return outcome::success;
}

started_job start_job(const settings& s, const fs::path& video,
                      progress_data* progress, const error_report& report_error,
                      const position_report& report_position) {
  const std::string name = path_to_utf8(video.filename());
  log("Processing: " + name);
  auto ended = [&](outcome o) {
    tally(progress, name, o);
    return started_job{o, nullptr};
  };

  const fs::path output = output_path(video);
  try {
    remove_leftovers(output);
  } catch (const child_interrupted&) {
    return {};
  }
  if (anything_at(output)) {
    log(skip_line(s.plat, video, output, "overlay already exists at"));
    return ended(outcome::skipped);
  }
  if (job_in_progress(output)) {
    log(skip_line(s.plat, video, output,
                  "another run is making its overlay at"));
    return ended(outcome::skipped);
  }

  log("Starting SEI extraction with debug logging...");
  log("Using ffmpeg: " + path_to_utf8(s.FFMPEG_PATH));
  const auto start = std::chrono::steady_clock::now();

  try {
    input_report input;
    const codec_choice codec =
        probe_codec(s.FFMPEG_PATH, video, s.probe_limit, &input);
    record_timeline timeline;
    const std::optional<sei_info> record =
        extract_sei_info(s.FFMPEG_PATH, video, codec, nullptr, &timeline);
    const caption_values caption =
        make_caption_values(record, clock_stretches(timeline.records));
    copy_choices choices = choose_copy(record, input);
    choices.decoder_threads = decoder_threads_for(codec.format_type);
    if (choices.audio_to_encode)
      log("Audio: " + *choices.audio_to_encode +
          " cannot be copied into MP4; encoding it as AAC");
    const std::string vf = build_overlay_filter(s.plat, caption, entry_exists,
                                                filtered_frame(input));

    if (!output_folder_ready(output.parent_path(), report_error))
      return ended(outcome::failed);

    auto folder = make_job_folder(s, video, output);
    if (const outcome* o = std::get_if<outcome>(&folder)) return ended(*o);
    auto work = std::get<std::unique_ptr<job_folder>>(std::move(folder));
    const command cmd = encode_command(s, video, vf, work->partial(), choices);
    // A record's camera name has no length limit, and the system's own error
    // ("Argument list too long") would not say what to do about it.
    if (std::optional<std::string> why = command_too_long(cmd, s.plat)) {
      log("ERROR: The FFmpeg command for this video is too long for the "
          "system: " +
          *why + "; its video filter, which holds the camera name, is " +
          std::to_string(vf.size()) + " bytes long");
      return ended(outcome::failed);
    }
    log("FFmpeg command: " + joined(cmd));
    log("Video filter: " + vf);

    auto job = std::make_unique<running_job>(s, video, output, progress,
                                             std::move(work), start);
    encode_progress_reader::position_handler on_position;
    if (report_position) {
      const std::optional<double> duration_s = input.duration_s;
      report_position({0, duration_s});
      on_position = [report_position, duration_s](double out_time_s) {
        report_position({out_time_s, duration_s});
      };
    }
    job->run_ = std::make_unique<encode_run>(cmd, std::move(on_position));
    return {std::nullopt, std::move(job)};
  } catch (const child_interrupted&) {
    return {};
  }
}

std::optional<outcome> process(const settings& s, const fs::path& video,
                               progress_data* progress,
                               const error_report& report_error,
                               const position_report& report_position) {
  started_job started =
      start_job(s, video, progress, report_error, report_position);
  if (!started.encode) return started.result;
  try {
    return started.encode->finish();
  } catch (const child_interrupted&) {
    return std::nullopt;
  }
}

}  // namespace brisquel
