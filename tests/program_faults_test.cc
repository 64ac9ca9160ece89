// The built program over batches in which some videos cannot be captioned:
// broken files, awkward names, and an FFmpeg (the project's stand-in) that
// fails on one video only. The batch must go on past each, tally it right
// and leave no broken copy, and a second run must skip exactly the videos
// that were captioned.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "process/subprocess.h"
#include "tests/log_entries.h"
#include "tests/program_runner.h"
#include "tests/test_support.h"
#include "tools/test_video.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::glob_match;
using testing::log_entries;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;
namespace tv = test_video;

const fs::path ffmpeg = tv::configured_ffmpeg();

// Runs the program in `dir` with one argument; `tool_dir` comes first on
// the search path, so its "ffmpeg" is the one the program finds.
int run_in(const fs::path& dir, const std::string& selection,
           const fs::path& tool_dir) {
  return testing::run_built_program(dir, {selection}, tool_dir).status;
}

const fs::path& sample_video() {
  static temp_dir* dir = new temp_dir;
  static const fs::path path = [] {
    fs::path p = dir->path() / "sample.mp4";
    tv::video_options o;
    o.ffmpeg = ffmpeg;
    o.output = p;
    o.duration_s = 0.4;
    o.audio = tv::audio_track::sine;
    tv::make_video(o);
    return p;
  }();
  return path;
}

void place_video(const fs::path& at) {
  fs::create_directories(at.parent_path());
  fs::copy_file(sample_video(), at);
}

fs::path output_of(const fs::path& video) {
  return video.parent_path() / "with_overlay" /
         (video.stem().string() + "_overlay.mp4");
}

// Decodes without an error from start to end.
bool decodes_cleanly(const fs::path& video) {
  spawn_request request;
  request.args = {ffmpeg.string(),          "-v", "error", "-xerror", "-i",
                  "file:" + video.string(), "-f", "null",  "-"};
  request.out = child_output::null_device;
  std::unique_ptr<child_process> child = spawn_child(request);
  std::string errors;
  child->drain(
      std::nullopt, [&](child_stream, std::span<const std::uint8_t> data) {
        errors.append(reinterpret_cast<const char*>(data.data()), data.size());
      });
  return child->wait_until(std::nullopt) == 0 && errors.empty();
}

std::string summary_pattern(int ok, int skipped, int failed) {
  return "[  OK  ] Success: " + std::to_string(ok) +
         "  [ SKIP ] Skipped: " + std::to_string(skipped) +
         "  [ FAIL ] Failed: " + std::to_string(failed) +
         "\n\nTotal time: *m *s";
}

// The names the numbered lines announce, in the order of the run.
std::vector<std::string> announced(const std::vector<std::string>& entries,
                                   std::size_t n) {
  std::vector<std::string> names;
  for (const std::string& e : entries) {
    const std::string prefix = "[" + std::to_string(names.size() + 1) + "/" +
                               std::to_string(n) + "] Processing: ";
    if (e.starts_with(prefix)) names.push_back(e.substr(prefix.size()));
  }
  return names;
}

std::size_t count_starting(const std::vector<std::string>& entries,
                           const std::string& prefix) {
  return std::count_if(entries.begin(), entries.end(),
                       [&](const auto& e) { return e.starts_with(prefix); });
}

TEST(ProgramFaults, BrokenFilesAndAwkwardNamesInOneBatch) {
  temp_dir dir;
  const fs::path d = dir.path();
  const std::vector<fs::path> good = {
      "rec/A good one.mp4",         "rec/sub, with a comma/it's \"quoted\".mp4",
      "rec/Küche 100%/x\\y %d.mp4", "-dash/clip.mp4",
      "pipe:cams/Dock.mp4",
  };
  for (const fs::path& v : good) place_video(d / v);
  const std::string whole = read_file(sample_video());
  const std::vector<fs::path> bad = {"rec/truncated.mp4", "rec/deep/empty.mp4",
                                     "rec/notes.mp4"};
  write_file(d / bad[0], whole.substr(0, whole.size() / 2));
  fs::create_directories(d / "rec/deep");
  write_file(d / bad[1], "");
  write_file(d / bad[2], "notes, not a video\n");
  const std::string selection = "rec, -dash ,pipe:cams";

  ASSERT_EQ(run_in(d, selection, testing::program_ffmpeg().parent_path()), 0)
      << read_file(d / "console.txt");
  std::vector<std::string> e = log_entries(read_file(d / "overlay_log.txt"));
  ASSERT_FALSE(e.empty());
  EXPECT_TRUE(glob_match(summary_pattern(5, 0, 3), e.back())) << e.back();
  std::vector<std::string> names = announced(e, 8);
  std::multiset<std::string> expected_names;
  for (const auto& v : good) expected_names.insert(v.filename().string());
  for (const auto& v : bad) expected_names.insert(v.filename().string());
  EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
            expected_names);
  EXPECT_EQ(count_starting(e, "Created: "), 5u);
  EXPECT_EQ(count_starting(e, "FFmpeg error (full output):"), 3u);
  for (const fs::path& v : good) {
    EXPECT_TRUE(decodes_cleanly(d / output_of(v))) << output_of(v);
    EXPECT_EQ(testing::temporaries_of(d / output_of(v)),
              std::vector<fs::path>{});
  }
  for (const fs::path& v : bad) {
    EXPECT_FALSE(fs::exists(d / output_of(v))) << v;
    EXPECT_EQ(testing::temporaries_of(d / output_of(v)),
              std::vector<fs::path>{})
        << v;
  }

  // The second run skips the five copies and tries the broken files again.
  fs::remove(d / "overlay_log.txt");
  ASSERT_EQ(run_in(d, selection, testing::program_ffmpeg().parent_path()), 0);
  e = log_entries(read_file(d / "overlay_log.txt"));
  ASSERT_FALSE(e.empty());
  EXPECT_TRUE(glob_match(summary_pattern(0, 5, 3), e.back())) << e.back();
  EXPECT_EQ(count_starting(e, "Skipping "), 5u);
  EXPECT_EQ(count_starting(e, "FFmpeg error (full output):"), 3u);
}

// One video's encode crashes: it is a failure with nothing left behind,
// and the videos around it are captioned as usual.
TEST(ProgramFaults, ToolFailingOnOneVideoDoesNotStopTheBatch) {
  temp_dir dir;
  const fs::path d = dir.path();
  const fs::path tool_dir = d / "tool";
  fs::create_directories(tool_dir);
  const fs::path tool = tool_dir / "ffmpeg";
  fs::copy_file(STAND_IN_FFMPEG_PATH, tool);
  write_file(tool.string() + ".faults",
             "real=" + testing::program_ffmpeg().string() +
                 "\nonly=Two\nencode=crash\n");
  place_video(d / "rec/One.mp4");
  place_video(d / "rec/b/Two.mp4");
  place_video(d / "rec/c/Three.mp4");

  ASSERT_EQ(run_in(d, "rec", tool_dir), 0) << read_file(d / "console.txt");
  const std::vector<std::string> e =
      log_entries(read_file(d / "overlay_log.txt"));
  ASSERT_FALSE(e.empty());
  EXPECT_TRUE(glob_match(summary_pattern(2, 0, 1), e.back())) << e.back();
  EXPECT_EQ(std::find(e.begin(), e.end(), "Using ffmpeg: " + tool.string()) ==
                e.end(),
            false);
  auto two = std::find(e.begin(), e.end(), "Processing: Two.mp4");
  ASSERT_NE(two, e.end());
  auto after_two = std::find_if(two + 1, e.end(), [](const std::string& s) {
    return s.starts_with("Created: ") || s == "FFmpeg error (full output):";
  });
  ASSERT_NE(after_two, e.end());
  EXPECT_EQ(*after_two, "FFmpeg error (full output):");
  EXPECT_TRUE(fs::is_empty(d / "rec/b/with_overlay"));
  EXPECT_TRUE(decodes_cleanly(d / "rec/with_overlay/One_overlay.mp4"));
  EXPECT_TRUE(decodes_cleanly(d / "rec/c/with_overlay/Three_overlay.mp4"));
}

}  // namespace
}  // namespace brisquel
