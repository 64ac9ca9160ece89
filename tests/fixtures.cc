/*
 * Makes test videos, places them in folders, and turns paths, files and lists into strings that
 * tests can compare. Single clips and the videos of a fixture are rendered by
 * test_video::make_video, while place_video only copies one sample that is rendered on first use.
 * A fixture_video builds its paths twice from the same fields: as strings with a chosen separator,
 * for comparing with the log, and as local paths, where make_fixture puts the file.
 */
#include "tests/fixtures.h"

#include <algorithm>

#include "tests/test_support.h"

namespace brisquel::testing {

namespace fs = std::filesystem;
namespace tv = test_video;

const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

const std::string lobby_caption =
    "Camera: Lobby, Date: 03-03-1973, Time: 04:46:40, GMT Offset: -5";

const std::string default_caption =
    "Camera: NO CAMERA NAME, Date: Unknown Date, Time: 00:00:00, GMT Offset: "
    "0";

void make_video(const fs::path& path, const clip& c) {
  tv::video_options o;
  o.ffmpeg = tv::configured_ffmpeg();
  o.output = path;
  o.width = c.width;
  o.height = c.height;
  o.duration_s = c.duration_s;
  o.audio = tv::audio_track::sine;
  o.payload = tv::camera_record(c.record);
  tv::make_video(o);
}

const fs::path& sample_video() {
  // The folder object is never deleted, so its destructor cannot run while a test still copies
  // from the sample. The statics are set on the first call only, so the encode is paid for once.
  static temp_dir* dir = new temp_dir;
  static const fs::path path = [] {
    fs::path p = dir->path() / "sample.mp4";
    make_video(p, {.duration_s = 0.4});
    return p;
  }();
  return path;
}

void place_video(const fs::path& at) {
  // A bare name such as "clip.mp4" has no parent path, and then there is no folder to make.
  if (!at.parent_path().empty()) fs::create_directories(at.parent_path());
  fs::copy_file(sample_video(), at, fs::copy_options::overwrite_existing);
}

fs::path output_of(const fs::path& video) {
  return video.parent_path() / "with_overlay" /
         (video.stem().string() + "_overlay.mp4");
}

std::string sha256sum(const fs::path& file) {
  return tv::standard_output_of({"/usr/bin/sha256sum", "-b", file.string()})
      .substr(0, 64);
}

std::string frame_checksums(const fs::path& video) {
  // Only the video streams are mapped, so a difference in the sound does not show here.
  const std::string out = tv::standard_output_of(
      {tv::configured_ffmpeg().string(), "-v", "error", "-i", video.string(),
       "-map", "0:v", "-f", "framemd5", "-"});
  std::string frames;
  for (std::size_t pos = 0; pos < out.size();) {
    std::size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    // Header lines start with '#'. The count takes in the line feed, and substr stops at the end
    // of the output, so a last line without one is kept too.
    if (out[pos] != '#') frames += out.substr(pos, end - pos + 1);
    pos = end + 1;
  }
  return frames;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::size_t count_starting(const std::vector<std::string>& entries,
                           const std::string& prefix) {
  return std::count_if(entries.begin(), entries.end(),
                       [&](const auto& e) { return e.starts_with(prefix); });
}

std::function<bool(const std::string&)> only(std::set<std::string> present) {
  // The set is copied into the returned function, which can so outlive the caller's set.
  return [present](const std::string& p) { return present.count(p) > 0; };
}

std::string fixture_video::dir(char separator) const {
  return below.empty() ? folder : folder + separator + below;
}

std::string fixture_video::path(char separator) const {
  return dir(separator) + separator + name;
}

std::string fixture_video::output(char separator) const {
  return dir(separator) + separator + "with_overlay" + separator + stem() +
         "_overlay.mp4";
}

std::string fixture_video::stem() const {
  return fs::path(name).stem().string();
}

fs::path fixture_video::local_dir() const {
  // On Linux a backslash is an ordinary character in a name, so a folder typed as "cams\north"
  // must become "cams/north" to give two nested folders.
  std::string d = dir();
  std::replace(d.begin(), d.end(), '\\', '/');
  return d;
}

fs::path fixture_video::local_path() const { return local_dir() / name; }

fs::path fixture_video::local_output() const {
  return local_dir() / "with_overlay" / (stem() + "_overlay.mp4");
}

void make_fixture(const fs::path& root,
                  const std::vector<fixture_video>& videos, double duration_s,
                  std::pair<int, int> size) {
  for (const fixture_video& v : videos) {
    fs::create_directories(root / v.local_dir());
    if (v.kind == recording::not_a_video) {
      write_file(root / v.local_path(), "notes, not a video\n");
      continue;
    }
    tv::video_options o;
    o.ffmpeg = tv::configured_ffmpeg();
    o.output = root / v.local_path();
    o.width = size.first;
    o.height = size.second;
    // A no_record video is H.264 as well; it differs only in its placement below.
    o.codec = v.kind == recording::hevc_record ? tv::video_codec::hevc
                                               : tv::video_codec::h264;
    o.audio = tv::audio_track::sine;
    o.duration_s = duration_s;
    tv::record_fields f;
    f.name_bytes = v.camera;
    o.payload = tv::camera_record(f);
    o.placement = v.kind == recording::no_record ? tv::record_placement::none
                                                 : tv::record_placement::first;
    tv::make_video(o);
  }
}

}  // namespace brisquel::testing
