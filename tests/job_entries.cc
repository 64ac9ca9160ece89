/*
 * Builds the log entries expected from a run over a fixture, as glob patterns in the order the log
 * must have them, and compares them with the actual entries. job_entries covers one video, and
 * first_run_entries and next_run_entries put the counter lines around it, so a change in what a
 * job logs is made there once. What differs between runs, such as times, the ending of the
 * temporary folder and FFmpeg's version, is a "*".
 */
#include "tests/job_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace brisquel::testing {
namespace {

char separator_of(platform plat) {
  return plat == platform::windows ? '\\' : '/';
}

// A path as the filter writes it: each ':' escaped.
std::string filter_path(const std::string& path) {
  std::string out;
  for (char c : path) {
    // A bare ':' separates options in an FFmpeg filter, so "C:/a.ttf" is written as "C\:/a.ttf".
    if (c == ':') out += '\\';
    out += c;
  }
  return out;
}

// True where the caption comes from the record; other kinds get the default caption and no
// recording time in the command.
bool recorded(const fixture_video& v) {
  return v.kind == recording::h264_record || v.kind == recording::hevc_record;
}

}  // namespace

std::vector<std::string> job_entries(const fixture_video& v, platform plat,
                                     const std::string& ffmpeg,
                                     const std::string& font) {
  const char sep = separator_of(plat);
  // FFmpeg's own line ends stay inside the message.
  const std::string eol = plat == platform::windows ? "\r\n" : "\n";
  std::vector<std::string> e =
      extraction_entries(v.kind, v.name, v.camera, ffmpeg);
  // The frame size decides the caption's size and places.
  const std::string vf =
      recorded(v) ? caption_filter(filter_path(font), v.camera,
                                   date_text(default_record_local_s),
                                   default_record_start_s, any_places())
                  : caption_filter(filter_path(font), "NO CAMERA NAME",
                                   "Unknown Date", 0, any_places());
  e.push_back("Using font: " + font);
  e.push_back("Output directory: " + v.dir(sep) + sep + "with_overlay");
  // Every fixture holds a video and its sound; FFmpeg lists no streams of
  // the file that is not a video.
  const bool listed = v.kind != recording::not_a_video;
  // Listed streams are mapped by number; without a listing the command falls back to selectors,
  // where the '?' lets a file without sound pass. The "*" after ".part-" stands for the varying
  // end of the temporary folder's name.
  e.push_back("FFmpeg command: " + ffmpeg +
              (v.kind == recording::hevc_record ? " -threads 4" : "") + " -i " +
              v.path(sep) + " -vf " + vf +
              (listed ? " -map 0:0 -map 0:1" : " -map 0:V -map 0:a?") +
              encode_options(listed ? "-c:a:0 copy" : "-c:a copy",
                             recorded(v) ? std::optional(default_record_utc)
                                         : std::nullopt,
                             copy_comment(v.name, "*")) +
              v.output(sep) + ".part-*" + sep + v.stem() + "_overlay.mp4");
  e.push_back("Video filter: " + vf);
  // FFmpeg's whole output is one entry: the "*" covers everything from the version to the line
  // that names the file.
  if (v.kind == recording::not_a_video) {
    e.push_back("FFmpeg error (full output):");
    e.push_back("ffmpeg version *" + eol + v.path(sep) +
                ": Invalid data found when processing input" + eol);
  } else {
    e.push_back("Created: " + v.stem() +
                "_overlay.mp4 in with_overlay/ (took *s)");
  }
  return e;
}

std::vector<std::string> scan_entries(const std::vector<fixture_video>& videos,
                                      platform plat) {
  const char sep = separator_of(plat);
  std::vector<std::string> e;
  for (const fixture_video& v : videos) {
    // Only this entry has the folder's own slashes changed: on Windows "cams/a" is logged as
    // "cams\a", while the path below it reads "cams/a\Lobby.mp4". The fixed count of 1 needs each
    // video to have a selected folder to itself.
    std::string folder = v.folder;
    std::replace(folder.begin(), folder.end(), '/', sep);
    e.push_back("Found 1 video(s) in folder: " + folder);
    e.push_back("  Video path: " + v.path(sep) + " (parent: " + v.dir(sep) +
                ")");
  }
  const std::string n = std::to_string(videos.size());
  e.push_back("Processing " + n + " selected video(s)");
  e.push_back("Total videos to process: " + n);
  return e;
}

std::vector<std::string> first_run_entries(
    const std::vector<fixture_video>& videos, platform plat,
    const std::string& ffmpeg, const std::string& font) {
  const std::string n = std::to_string(videos.size());
  std::vector<std::string> e;
  for (std::size_t i = 0; i < videos.size(); ++i) {
    const fixture_video& v = videos[i];
    const std::string idx = std::to_string(i + 1);
    e.push_back("[" + idx + "/" + n + "] Processing: " + v.name);
    for (auto& entry : job_entries(v, plat, ffmpeg, font)) e.push_back(entry);
    // No progress entry follows a failed file or the last one: with three videos of which the
    // second is not a video, only "1/3" appears.
    if (v.kind != recording::not_a_video && i + 1 < videos.size())
      e.push_back("Progress: " + idx + "/" + n +
                  " complete. Estimated time remaining: *m *s");
  }
  return e;
}

std::vector<std::string> next_run_entries(
    const std::vector<fixture_video>& videos, platform plat,
    const std::string& ffmpeg, const std::string& font) {
  const std::string n = std::to_string(videos.size());
  std::vector<std::string> e;
  for (std::size_t i = 0; i < videos.size(); ++i) {
    const fixture_video& v = videos[i];
    e.push_back("[" + std::to_string(i + 1) + "/" + n +
                "] Processing: " + v.name);
    // It never got a copy, so the next run does the whole job again.
    if (v.kind == recording::not_a_video) {
      for (auto& entry : job_entries(v, plat, ffmpeg, font)) e.push_back(entry);
      continue;
    }
    e.push_back("Processing: " + v.name);
    e.push_back("Skipping " + v.name + " - overlay already exists at " +
                "with_overlay" + separator_of(plat) + v.stem() +
                "_overlay.mp4");
  }
  return e;
}

std::string summary(int ok, int skipped, int failed) {
  return "[  OK  ] Success: " + std::to_string(ok) +
         "  [ SKIP ] Skipped: " + std::to_string(skipped) +
         "  [ FAIL ] Failed: " + std::to_string(failed) +
         "\n\nTotal time: *m *s";
}

void expect_entries(const std::vector<std::string>& expected,
                    const std::vector<std::string>& actual) {
  // Running to the longer length shows a missing or surplus entry as "(none)". One missing entry
  // shifts all after it, so the first mismatch is the one to read.
  for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
    const std::string want = i < expected.size() ? expected[i] : "(none)";
    const std::string got = i < actual.size() ? actual[i] : "(none)";
    EXPECT_TRUE(glob_match(want, got))
        << "entry " << i << "\n  expected: " << want << "\n  actual:   " << got;
  }
}

}  // namespace brisquel::testing
