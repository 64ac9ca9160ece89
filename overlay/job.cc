#include "overlay/job.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>

#include "base/log.h"
#include "base/paths.h"
#include "base/system.h"
#include "ffmpeg/ffmpeg_args.h"
#include "ffmpeg/ffmpeg_runs.h"
#include "metadata/extract.h"
#include "overlay/filter.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;

bool anything_at(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The encode's own folder inside with_overlay, made new under a name no one
// could have planted anything at (and owner-only on POSIX), so that nothing
// near the temporary name can redirect the write; removed with what it
// holds on every way out of the job.
class job_folder {
 public:
  explicit job_folder(fs::path p) : path_(std::move(p)) {}
  ~job_folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  job_folder(const job_folder&) = delete;
  job_folder& operator=(const job_folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// What runs before job folders wrote beside the output: NAME_overlay.mp4.part.
std::string leftover_prefix(const fs::path& output) {
  return path_to_utf8(output.filename()) + ".part";
}

// Job folders of one video are named after its output, so that a run killed
// outright leaves nothing the next job for that video does not find.
std::string job_folder_prefix(const fs::path& output) {
  return leftover_prefix(output) + "-";
}

// Job folders and the temporary file that runs before them wrote beside the
// output. Links among them are removed, never followed.
void remove_leftovers(const fs::path& output) {
  const std::string prefix = leftover_prefix(output);
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(output.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    if (path_to_utf8(it->path().filename()).rfind(prefix, 0) == 0)
      found.push_back(it->path());
  }
  for (const fs::path& p : found) fs::remove_all(p, ec);
}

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

void report(const error_report& report_error,
            const std::vector<std::string>& lines) {
  if (report_error) report_error(lines);
}

// No outcome: the folder cannot hold the copy.
bool make_output_folder(const fs::path& folder,
                        const error_report& report_error) {
  std::error_code ec;
  fs::create_directory(folder, ec);
  if (!ec) {
    log("Output directory: " + path_to_utf8(folder));
    return true;
  }
  const std::string shown = path_to_utf8(folder);
  if (ec == std::errc::permission_denied ||
      ec == std::errc::operation_not_permitted) {
    log("ERROR: Cannot create directory " + path_to_utf8(folder) +
        " - permission denied");
    report(report_error,
           {"Permission Error", "", "Cannot create output folder:", shown, "",
            "Please check folder permissions."});
  } else {
    log("ERROR: Failed to create directory " + path_to_utf8(folder) + ": " +
        ec.message());
    report(report_error, {"Error Creating Folder", "", ec.message(), "",
                          "Cannot create output folder at:", shown});
  }
  return false;
}

outcome encode(const settings& s, const fs::path& video, const std::string& vf,
               const fs::path& output,
               std::chrono::steady_clock::time_point start) {
  std::error_code folder_ec;
  const job_folder work(sys::make_private_folder(
      output.parent_path(), job_folder_prefix(output), folder_ec));
  if (folder_ec) {
    log("ERROR: Cannot create a folder for the encode in " +
        path_to_utf8(output.parent_path()) + ": " + folder_ec.message());
    return outcome::failed;
  }
  const fs::path partial = work.path() / output.filename();
  const command cmd = encode_command(s, video, vf, partial);
  log("FFmpeg command: " + joined(cmd));
  log("Video filter: " + vf);

  encode_result result;
  try {
    result = run_encode(cmd);
  } catch (const child_interrupted&) {
    throw;
  } catch (const std::exception& e) {
    result.failure = e.what();
  }
  const double elapsed_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  if (result.failure) {
    log("ERROR: " + *result.failure);
    return outcome::failed;
  }
  if (result.exit_status != 0) {
    log("FFmpeg error (full output):");
    log(result.error_text);
    return outcome::failed;
  }
  // Whatever appeared at the output meanwhile stays; the job then fails.
  if (std::error_code ec = sys::rename_without_replacing(partial, output)) {
    log("ERROR: Cannot rename " +
        path_to_utf8(work.path().filename() / partial.filename()) + " to " +
        path_to_utf8(output.filename()) + ": " + ec.message());
    return outcome::failed;
  }
  log("Created: " + path_to_utf8(output.filename()) + " in " +
      path_to_utf8(output.parent_path().filename()) + "/ (took " +
      one_decimal(elapsed_s) + "s)");
  return outcome::success;
}

}  // namespace

command encode_command(const settings& s, const fs::path& video,
                       const std::string& vf,
                       const fs::path& temporary_output) {
  return {path_to_utf8(s.FFMPEG_PATH),
          "-i",
          ffmpeg_file_arg(video, s.plat),
          "-vf",
          vf,
          "-c:v",
          "libx264",
          "-preset",
          "ultrafast",
          "-crf",
          "23",
          "-pix_fmt",
          "yuv420p",
          "-c:a",
          "copy",
          "-strict",
          "-2",
          "-y",
          "-f",
          "mp4",
          ffmpeg_file_arg(temporary_output, s.plat)};
}

std::optional<outcome> process(const settings& s, const fs::path& video,
                               progress_data* progress,
                               const error_report& report_error) {
  const std::string name = path_to_utf8(video.filename());
  log("Processing: " + name);

  const fs::path folder = video.parent_path() / "with_overlay";
  const std::string output_name = path_to_utf8(video.stem()) + "_overlay.mp4";
  const fs::path output = folder / path_from_utf8(output_name);
  remove_leftovers(output);
  if (anything_at(output)) {
    const char separator = s.plat == platform::windows ? '\\' : '/';
    log("Skipping " + name + " - overlay already exists at with_overlay" +
        separator + output_name);
    count(progress, outcome::skipped);
    if (progress) progress->skipped_files.push_back(name);
    return outcome::skipped;
  }

  log("Starting SEI extraction with debug logging...");
  log("Using ffmpeg: " + path_to_utf8(s.FFMPEG_PATH));
  const auto start = std::chrono::steady_clock::now();

  try {
    const codec_choice codec = probe_codec(s.FFMPEG_PATH, video, s.probe_limit);
    const std::optional<sei_info> record =
        extract_sei_info(s.FFMPEG_PATH, video, codec);
    const caption_values caption = make_caption_values(record);
    const std::string vf = build_overlay_filter(s.plat, caption.camera_name,
                                                caption.date, caption.time);

    if (!make_output_folder(folder, report_error)) return std::nullopt;

    const outcome result = encode(s, video, vf, output, start);
    count(progress, result);
    return result;
  } catch (const child_interrupted&) {
    return std::nullopt;
  }
}

}  // namespace brisquel
