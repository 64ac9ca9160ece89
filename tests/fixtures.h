#pragma once

// What many test files start from: test videos, the system's fonts and the
// entries a test video's record produces.

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/log_entries.h"
#include "tools/test_video.h"

namespace brisquel::testing {

/// DejaVu Sans, the Linux build's first font (Debian's fonts-dejavu-core).
extern const std::string dejavu;

/// The "Camera: " entry of a video with the test-video tool's default record
/// (camera "Lobby").
extern const std::string lobby_caption;

/// The "Camera: " entry of a video without a record.
extern const std::string default_caption;

/// What a test video made by make_video differs in. The rest is the
/// test-video tool's default: H.264 with the default record (camera name
/// from `record`), here with a sine sound.
struct clip {
  double duration_s = 1.0;
  int width = 160;
  int height = 120;
  test_video::record_fields record;
};

/// Makes the test video at `path` with the configured FFmpeg.
void make_video(const std::filesystem::path& path, const clip& c = {});

/// A 0.4 s test video, made once per test program and never changed.
const std::filesystem::path& sample_video();

/// Copies sample_video() to `at`, replacing what is there, and makes the
/// folders above it.
void place_video(const std::filesystem::path& at);

/// Where the job puts the captioned copy of `video`.
std::filesystem::path output_of(const std::filesystem::path& video);

/// The decoded frames of a video, one line per frame with its time and
/// checksum (FFmpeg's framemd5 without its header). Throws
/// std::runtime_error when FFmpeg fails.
std::string frame_checksums(const std::filesystem::path& video);

/// The SHA-256 of a file as the system's sha256sum prints it.
std::string sha256sum(const std::filesystem::path& file);

/// Whether `lines` holds `line`.
bool contains(const std::vector<std::string>& lines, const std::string& line);

/// The lines, each ended by a line feed, for a failure message.
std::string joined(const std::vector<std::string>& lines);

/// How many of `entries` start with `prefix`.
std::size_t count_starting(const std::vector<std::string>& entries,
                           const std::string& prefix);

/// A font search's existence test that finds exactly the paths in `present`.
std::function<bool(const std::string&)> only(std::set<std::string> present);

/// One video of a whole-program fixture, as a selection finds it.
struct fixture_video {
  std::string folder;  // the selected folder as typed
  std::string below;   // the video's folder below it ("" for none)
  std::string name;
  recording kind;
  std::string camera;  // recorded camera name

  /// Its folder, path and captioned copy as the log writes them: the
  /// selected folder as typed, then the joins the program makes with
  /// `separator`.
  std::string dir(char separator = '/') const;
  std::string path(char separator = '/') const;
  std::string output(char separator = '/') const;
  std::string stem() const;
  /// The same on this machine, relative to the run's folder.
  std::filesystem::path local_dir() const;
  std::filesystem::path local_path() const;
  std::filesystem::path local_output() const;
};

/// Makes `videos` below `root`: a test video for each (H.264 or HEVC with
/// its camera's record, or none), a text file for not_a_video.
void make_fixture(const std::filesystem::path& root,
                  const std::vector<fixture_video>& videos,
                  double duration_s = 1.0,
                  std::pair<int, int> size = {160, 120});

}  // namespace brisquel::testing
