/*
 * Carries one video from its file name to a published captioned copy, in two halves, so that a
 * caller can leave several encodes running at once. The first half settles remains of earlier
 * runs, skips work already done, probes the input, decides streams and filter, and starts FFmpeg
 * writing into a private folder; the second waits for it, writes the report and renames the result
 * into place. Between them a running_job owns the folder, the report and the child process. Each
 * job that ends with an outcome is tallied once, in whichever half it ends, while an interrupted
 * one returns no outcome and is not counted.
 */
#include "overlay/job.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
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
#include "overlay/copy_report.h"
#include "overlay/filter.h"
#include "overlay/output_files.h"
#include "process/command_limits.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;

// Rounds for display, so 12.34 becomes "12.3"; snprintf cuts a longer number at the buffer's end
// rather than writing past it.
std::string one_decimal(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return buf;
}

// For the log only: arguments are separated by one space and not quoted, so an argument that
// contains spaces cannot be told from two.
std::string joined(const command& cmd) {
  std::string out;
  for (const std::string& arg : cmd) {
    if (!out.empty()) out += ' ';
    out += arg;
  }
  return out;
}

// A null `progress` means the caller keeps no counts.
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

// Counts the outcome and, for a skip, also keeps the file's name. start_job calls it for jobs that
// end before their encode and finish() for the others, which is what keeps a video from being
// counted twice.
void tally(progress_data* progress, const std::string& name, outcome o) {
  count(progress, o);
  if (progress && o == outcome::skipped)
    progress->skipped_files.push_back(name);
}

// "with_overlay/NAME_overlay.mp4", with the platform's separator.
std::string relative_output(platform plat, const fs::path& output) {
  // Follows the `plat` argument, not the system the program was built for, and joins just the last
  // folder's name and the file's name.
  const char separator = plat == platform::windows ? '\\' : '/';
  return path_to_utf8(output.parent_path().filename()) + separator +
         path_to_utf8(output.filename());
}

// "Skipping NAME - " + why + " with_overlay/NAME_overlay.mp4".
std::string skip_line(platform plat, const fs::path& video,
                      const fs::path& output, const std::string& why) {
  return "Skipping " + path_to_utf8(video.filename()) + " - " + why + " " +
         relative_output(plat, output);
}

// The folder cannot hold the copy: a write-protected card, a file or a
// dangling link named with_overlay, a folder the user may not write.
bool output_folder_ready(const fs::path& folder,
                         const error_report& report_error) {
  // An empty result means that the folder is ready. Otherwise the result is false whether or not
  // there is a report_error to show the reason to.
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

// Which sound codecs the FFmpeg at `ffmpeg` decodes, from its table of
// codecs; none when it gave no table.
decodable_codecs audio_decoders(const fs::path& ffmpeg,
                                std::chrono::milliseconds limit) {
  // FFmpeg's path comes first, then the arguments that ask for the table.
  command cmd = {path_to_utf8(ffmpeg)};
  const std::vector<std::string> args = codec_table_args();
  cmd.insert(cmd.end(), args.begin(), args.end());
  const listing_result table = run_listing(cmd, limit);
  if (table.failure || table.timed_out) return std::nullopt;
  auto codecs = decodable_audio_codecs(table.output);
  // An empty set would tell choose_copy that FFmpeg decodes nothing, and each sound stream MP4
  // cannot hold would be dropped. Returning none means "not known", and those streams are then
  // encoded as AAC.
  if (codecs.empty()) return std::nullopt;
  return codecs;
}

std::string size_text(int width_px, int height_px) {
  return std::to_string(width_px) + "x" + std::to_string(height_px);
}

// The lines under the caption values that say what the copy does
// differently from the recording.
void log_copy_choices(const copy_choices& c) {
  for (const std::string& codec : c.encoded_codecs)
    log("Audio: " + codec + " cannot be copied into MP4; encoding it as AAC");
  for (const listed_stream& a : c.left_out)
    log("WARNING: Audio stream #0:" + std::to_string(a.index) + ", " +
        a.codec_listed +
        ", cannot be decoded by this FFmpeg, nor copied into MP4; the copy "
        "leaves it out");
  // The remainder of the division by 2 is both the test and the padding: 1279x719 has remainders 1
  // and 1, so the line names a column and a line and gives 1280x720, while 1279x720 gets the
  // column alone.
  for (const listed_stream& v : c.padded) {
    const int w = v.frame.width_px;
    const int h = v.frame.height_px;
    std::string added;
    if (w % 2 != 0) added = "one black column at the right";
    if (h % 2 != 0)
      added += std::string(added.empty() ? "" : " and ") +
               "one black line at the bottom";
    log("Video: " + size_text(w, h) +
        " is odd in size, which 4:2:0 cannot hold; padding it to " +
        size_text(w + w % 2, h + h % 2) + " with " + added);
  }
}

// The encode's folder, or the outcome of a job that ends here.
std::variant<outcome, std::unique_ptr<job_folder>> make_job_folder(
    const settings& s, const fs::path& video, const fs::path& output) {
  // The constructor reports through the error code. Two codes mean that another run got there
  // first, which is a skip; any other error is a failure, so both must be tested before the
  // general check.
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
  // Areas are compared in 64 bits, since a product such as 50000 x 50000 exceeds a 32-bit int. The
  // strict comparison keeps the first of equal frames: of 1280x720, 1920x1080 and 1080x1920 the
  // second is chosen. Stays empty when no frame was listed.
  std::optional<frame_size> chosen;
  for (const frame_size& f : input.video_frames)
    if (!chosen || std::int64_t{f.width_px} * f.height_px >
                       std::int64_t{chosen->width_px} * chosen->height_px)
      chosen = f;
  return chosen;
}

}  // namespace

// Lets start_job avoid running FFmpeg for its codec table when each sound stream can be copied as
// it is.
bool needs_decodable_codecs(const input_report& input) {
  return std::any_of(
      input.streams.begin(), input.streams.end(), [](const listed_stream& s) {
        return s.kind == stream_kind::audio && !mp4_holds_audio(s.codec);
      });
}

// Sorts each sound stream into one of three cases: copied when MP4 holds its codec, encoded as AAC
// when FFmpeg can or may be able to decode it, otherwise left out. Each stream is judged by
// itself, so one copy can mix copied and encoded sound.
copy_choices choose_copy(const std::optional<sei_info>& record,
                         const input_report& input,
                         const decodable_codecs& decodable) {
  copy_choices c;
  // Without a listing `streams` stays empty, which differs from a map that holds no streams, and
  // nothing is marked for padding.
  if (input.listed) {
    stream_map streams;
    for (const listed_stream& v : video_streams(input)) {
      streams.video.push_back(v.index);
      if (v.frame.width_px % 2 != 0 || v.frame.height_px % 2 != 0)
        c.padded.push_back(v);
    }
    for (const listed_stream& a : input.streams) {
      if (a.kind != stream_kind::audio) continue;
      if (mp4_holds_audio(a.codec)) {
        // Streams are addressed by their index in the input, so those left out do not shift the
        // numbers of the rest.
        streams.sound.push_back({a.index, audio_handling::copy});
      } else if (!decodable || decodable->contains(a.codec)) {
        streams.sound.push_back({a.index, audio_handling::encode_aac});
        c.encoded_codecs.push_back(a.codec);
      } else {
        c.left_out.push_back(a);
      }
    }
    c.streams = std::move(streams);
  }
  // The camera record's time wins over the input's own; with neither, the field stays empty.
  c.creation_time = record ? iso8601_utc(record->utc_s) : input.creation_time;
  return c;
}

// Only translates settings and choices into an encode_request. Both file names pass through
// ffmpeg_file_arg, whereas the program's own path is given plainly.
command encode_command(const settings& s, const fs::path& video,
                       const std::string& vf, const fs::path& temporary_output,
                       const copy_choices& choices) {
  encode_request r;
  r.ffmpeg = path_to_utf8(s.FFMPEG_PATH);
  r.decoder_threads = choices.decoder_threads;
  r.input = ffmpeg_file_arg(video, s.plat);
  r.vf = vf;
  r.streams = choices.streams;
  r.creation_time = choices.creation_time;
  r.comment = choices.comment;
  r.output = ffmpeg_file_arg(temporary_output, s.plat);
  return encode_args(r);
}

// Leaves run_ null: start_job sets it once the job owns its folder and report. serve() and
// finish() dereference it unchecked, so neither may be called before that.
running_job::running_job(const settings& s, const fs::path& video,
                         const fs::path& output, progress_data* progress,
                         std::unique_ptr<job_folder> work,
                         std::unique_ptr<copy_report> report,
                         std::chrono::steady_clock::time_point start)
    : plat_(s.plat),
      video_(video),
      output_(output),
      progress_(progress),
      work_(std::move(work)),
      report_(std::move(report)),
      start_(start) {}

// Defined here because the header only declares copy_report and encode_run, and a unique_ptr needs
// the complete type to delete its object.
running_job::~running_job() = default;

bool running_job::serve(deadline until) { return run_->serve(until); }

// An interrupt leaves encode_outcome as an exception, before the tally, so an interrupted encode
// is not counted.
std::optional<outcome> running_job::finish() {
  const outcome result = encode_outcome();
  tally(progress_, path_to_utf8(video_.filename()), result);
  return result;
}

// Success needs three things in order: FFmpeg ran, it exited with 0, and its file could be renamed
// to the output. Trouble with the report alone does not change the outcome.
outcome running_job::encode_outcome() {
  encode_result result;
  try {
    result = run_->finish();
  } catch (const child_interrupted&) {
    // Caught ahead of the general handler, so that an interrupt cannot be turned into a failed
    // encode.
    throw;
  } catch (const std::exception& e) {
    // Joins the failures that finish() returns in its result, so that both are logged in one
    // place.
    result.failure = e.what();
  }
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
  // The report is written while the copy still lies at its partial path, since publish() renames
  // it away.
  const fs::path partial = work_->partial();
  const bool report_written =
      report_->write(partial, result, work_->partial_report());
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
        path_to_utf8(work_->path().filename() / partial.filename()) + " to " +
        path_to_utf8(output_.filename()) + ": " + ec.message());
    return outcome::failed;
  }
  // The report follows the copy, so none is published for a copy that did not reach its place.
  // From here on the copy exists, and a failed rename of the report is only a warning.
  if (report_written) {
    if (std::error_code ec = work_->publish_report())
      log("WARNING: The report of " + path_to_utf8(output_.filename()) +
          " is not written: cannot rename it to " +
          path_to_utf8(report_path(output_).filename()) + ": " + ec.message());
  }
  // Measured from after the skip checks in start_job, so it includes the probes and the extraction
  // as well as the encode, and any time that passed before finish() was called. The steady clock
  // ignores changes to the system's time.
  const double elapsed_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_)
          .count();
  log("Created: " + path_to_utf8(output_.filename()) + " in " +
      path_to_utf8(output_.parent_path().filename()) + "/ (took " +
      one_decimal(elapsed_s) + "s)");
  return outcome::success;
}

// Returns one of three shapes: an outcome without an encode (ended and counted), an encode without
// an outcome (running), or neither (interrupted).
started_job start_job(const settings& s, const fs::path& video,
                      progress_data* progress, const error_report& report_error,
                      const position_report& report_position,
                      output_folders* folders) {
  const std::string name = path_to_utf8(video.filename());
  log("Processing: " + name);
  // Ends that have an outcome go through here to be counted; the interrupt handlers return an
  // empty started_job instead and so bypass the tally.
  auto ended = [&](outcome o) {
    tally(progress, name, o);
    return started_job{o, nullptr};
  };

  const fs::path output = output_path(video);
  output_folders this_video_only;
  earlier_runs earlier;
  try {
    // Must precede the check for an existing output: settling may move a copy finished by an
    // interrupted run into place, and that check then skips the video instead of encoding it
    // again.
    earlier = settle_earlier_runs(output, folders ? *folders : this_video_only);
  } catch (const child_interrupted&) {
    return {};
  }
  if (earlier.copy_completed)
    log("An interrupted run had finished this copy; it is now at " +
        relative_output(s.plat, output));
  if (anything_at(output)) {
    log(skip_line(s.plat, video, output, "overlay already exists at"));
    return ended(outcome::skipped);
  }
  if (earlier.in_progress) {
    log(skip_line(s.plat, video, output,
                  "another run is making its overlay at"));
    return ended(outcome::skipped);
  }

  log("Starting SEI extraction with debug logging...");
  log("Using ffmpeg: " + path_to_utf8(s.FFMPEG_PATH));
  const auto start = std::chrono::steady_clock::now();

  try {
    auto report = std::make_unique<copy_report>(s, video);
    input_report input;
    const codec_choice codec =
        probe_codec(s.FFMPEG_PATH, video, s.probe_limit, &input);
    // Fails only when the listing succeeded and shows no video. An input that could not be listed
    // goes on.
    if (input.listed && video_streams(input).empty()) {
      log("ERROR: No video stream in " + name + ": nothing to caption");
      return ended(outcome::failed);
    }
    record_timeline timeline;
    const std::optional<sei_info> record =
        extract_sei_info(s.FFMPEG_PATH, video, codec, nullptr, &timeline);
    const caption_values caption =
        make_caption_values(record, clock_stretches(timeline.records));
    // The codec table costs another FFmpeg run, so it is read only when some sound stream needs
    // it. Passing none otherwise is harmless, as choose_copy then copies each sound stream without
    // looking at it.
    copy_choices choices =
        choose_copy(record, input,
                    needs_decodable_codecs(input)
                        ? audio_decoders(s.FFMPEG_PATH, s.probe_limit)
                        : std::nullopt);
    choices.decoder_threads = decoder_threads_for(codec.format_type);
    log_copy_choices(choices);
    std::string drawn_name;
    std::string vf = build_overlay_filter(s.plat, caption, entry_exists,
                                          filtered_frame(input), &drawn_name);
    // Padding comes after the caption in the filter chain, so the caption is laid out on the
    // recording's own frame size, the one filtered_frame gave.
    if (!choices.padded.empty()) vf += "," + even_frame_filter();
    report->decided(caption, timeline, drawn_name, choices.streams,
                    choices.creation_time);

    // Made only after the probes and the extraction, so a video without a video stream ends above
    // without reaching this step.
    if (!output_folder_ready(output.parent_path(), report_error))
      return ended(outcome::failed);

    auto folder = make_job_folder(s, video, output);
    if (const outcome* o = std::get_if<outcome>(&folder)) return ended(*o);
    auto work = std::get<std::unique_ptr<job_folder>>(std::move(folder));
    // Has to be set before encode_command copies it into the request.
    choices.comment = report->comment();
    const command cmd = encode_command(s, video, vf, work->partial(), choices);
    // A record's camera name has no length limit, and the system's own error
    // ("Argument list too long") would not say what to do about it.
    if (std::optional<std::string> why = command_too_long(cmd, s.plat)) {
      log("ERROR: The FFmpeg command for this video is too long for the "
          "system: " +
          *why + "; its video filter, which holds the camera name, is " +
          std::to_string(vf.size()) + " bytes long");
      // Leaving here destroys `work`, which removes the folder just made for the encode.
      return ended(outcome::failed);
    }
    log("FFmpeg command: " + joined(cmd));
    log("Video filter: " + vf);

    // Called before the report is moved into the job, after which this pointer is empty.
    report->encode_starting(cmd);
    // The job takes over the folder before FFmpeg starts, so if starting it throws, the folder is
    // still cleaned up as the job is destroyed.
    auto job = std::make_unique<running_job>(
        s, video, output, progress, std::move(work), std::move(report), start);
    encode_progress_reader::position_handler on_position;
    if (report_position) {
      const std::optional<double> duration_s = input.duration_s;
      // Announces position 0 at once, so the caller has the duration, if known, before FFmpeg
      // reports anything. The handler captures copies because it is used after this function has
      // returned.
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

// Runs both halves back to back. When there is no encode, the first half's result is passed on,
// including the empty one of an interrupt.
std::optional<outcome> process(const settings& s, const fs::path& video,
                               progress_data* progress,
                               const error_report& report_error,
                               const position_report& report_position,
                               output_folders* folders) {
  started_job started =
      start_job(s, video, progress, report_error, report_position, folders);
  if (!started.encode) return started.result;
  try {
    return started.encode->finish();
  } catch (const child_interrupted&) {
    // start_job handles interrupts during its own steps; this covers one that comes while FFmpeg
    // is encoding. Destroying `started` then removes the unfinished copy.
    return std::nullopt;
  }
}

// The returned function and its copies share ownership of one output_folders, which lives as long
// as any of them. Each call here begins a fresh one, so a new run does not rely on what an earlier
// run read.
video_job_of_a_run jobs_of_one_run() {
  auto folders = std::make_shared<output_folders>();
  return [folders](const settings& s, const fs::path& video,
                   progress_data* progress, const error_report& report_error,
                   const position_report& report_position) {
    return process(s, video, progress, report_error, report_position,
                   folders.get());
  };
}

// Same sharing as jobs_of_one_run, but the function returns with the encode still running, and the
// caller has to call finish() on it to get the copy published and counted.
starting_job_of_a_run starting_jobs_of_one_run() {
  auto folders = std::make_shared<output_folders>();
  return [folders](const settings& s, const fs::path& video,
                   progress_data* progress, const error_report& report_error,
                   const position_report& report_position) {
    return start_job(s, video, progress, report_error, report_position,
                     folders.get());
  };
}

}  // namespace brisquel
