// The built program over a long batch: 200 short videos in nested folders,
// run twice. The first run captions every one, the second skips every one,
// and the log holds every line of both. (The program's peak memory over
// such a batch is measured by bench/long_batch.sh.)

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/fixtures.h"
#include "tests/log_entries.h"
#include "tests/program_runner.h"
#include "tests/test_support.h"
#include "tools/test_video.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::count_starting;
using testing::glob_match;
using testing::log_entries;
using testing::read_file;
using testing::temp_dir;
namespace tv = test_video;

// Used only to make the source clip; the program under test is given the folder of
// program_ffmpeg() instead.
const fs::path ffmpeg = tv::configured_ffmpeg();

int run_in(const fs::path& dir, const std::string& selection) {
  return testing::run_built_program(dir, {selection},
                                    testing::program_ffmpeg().parent_path())
      .status;
}

// The numbered lines must run 1/n to n/n without a gap.
void expect_numbered_lines(const std::vector<std::string>& entries, int n) {
  // Moves on only when the line for the current number turns up, so a missing or misplaced number
  // stops it there. With n = 200 it ends at 201 only if all the lines came in order.
  int next = 1;
  for (const std::string& e : entries) {
    const std::string prefix = "[" + std::to_string(next) + "/" +
                               std::to_string(n) + "] Processing: clip";
    if (e.starts_with(prefix)) ++next;
  }
  EXPECT_EQ(next, n + 1) << "numbered lines stop before " << next;
}

TEST(LongBatch, TwoHundredVideosCaptionedThenAllSkipped) {
  constexpr int cameras = 10, days = 4, clips = 5;
  // 10 * 4 * 5 = 200. The messages expected below spell out 200, so they must change along with
  // these counts.
  constexpr int n = cameras * days * clips;
  temp_dir dir;
  const fs::path root = dir.path() / "recordings";

  // Encoded once and then copied 200 times. It lies beside recordings, not in it, or the program
  // would find 201 videos.
  const fs::path one = dir.path() / "one.mp4";
  tv::video_options o;
  o.ffmpeg = ffmpeg;
  o.output = one;
  o.duration_s = 0.2;
  tv::make_video(o);
  std::vector<fs::path> videos;
  for (int c = 0; c < cameras; ++c)
    for (int d = 0; d < days; ++d) {
      // The folder names contain a space, and the same five clip names recur in all 40 folders, so
      // only the folder tells one clip0.mp4 from another.
      const fs::path folder =
          root / ("cam" + std::to_string(c)) / ("day " + std::to_string(d));
      fs::create_directories(folder);
      for (int k = 0; k < clips; ++k) {
        videos.push_back(folder / ("clip" + std::to_string(k) + ".mp4"));
        fs::copy_file(one, videos.back());
      }
    }

  ASSERT_EQ(run_in(dir.path(), "recordings"), 0)
      << read_file(dir.path() / "console.txt");
  std::vector<std::string> e =
      log_entries(read_file(dir.path() / "overlay_log.txt"));
  ASSERT_FALSE(e.empty());
  EXPECT_EQ(e.front(), "=== Brisquel Started ===");
  EXPECT_NE(
      std::find(e.begin(), e.end(), "Found 200 video(s) in folder: recordings"),
      e.end());
  EXPECT_NE(std::find(e.begin(), e.end(), "Total videos to process: 200"),
            e.end());
  expect_numbered_lines(e, n);
  // Counts the unnumbered line of each job; the numbered ones begin with a bracket and do not
  // match this prefix.
  EXPECT_EQ(count_starting(e, "Processing: clip"), std::size_t{n});
  EXPECT_EQ(count_starting(e, "  First SEI metadata found: "), std::size_t{n});
  EXPECT_EQ(count_starting(e, "Created: clip"), std::size_t{n});
  // One fewer than the videos: 199 progress lines for 200.
  EXPECT_EQ(count_starting(e, "Progress: "), std::size_t{n - 1});
  // The summary is one entry of several lines and must be the last. The stars stand for the
  // minutes and seconds, which differ from run to run.
  EXPECT_TRUE(glob_match(
      "[  OK  ] Success: 200  [ SKIP ] Skipped: 0  [ FAIL ] Failed: 0\n\n"
      "Total time: *m *s",
      e.back()))
      << e.back();

  std::map<fs::path, fs::file_time_type> written;
  for (const fs::path& v : videos) {
    const fs::path out =
        v.parent_path() / "with_overlay" / (v.stem().string() + "_overlay.mp4");
    ASSERT_TRUE(fs::is_regular_file(out)) << out;
    EXPECT_GT(fs::file_size(out), 0u) << out;
    // A finished job must leave no temporary folder or file beside its output.
    EXPECT_EQ(testing::temporaries_of(out), std::vector<fs::path>{}) << out;
    // Kept so that the second run can be shown to leave each output untouched.
    written[out] = fs::last_write_time(out);
  }

  // The second run appends to the same log and skips all 200.
  const std::size_t first_entries = e.size();
  ASSERT_EQ(run_in(dir.path(), "recordings"), 0);
  e = log_entries(read_file(dir.path() / "overlay_log.txt"));
  // Makes sure the second run logged something, as front() and back() on an empty vector would be
  // undefined.
  ASSERT_GT(e.size(), first_entries);
  // The log is appended to, so the entries past the first run's count belong to the second run.
  const std::vector<std::string> second(e.begin() + first_entries, e.end());
  EXPECT_EQ(second.front(), "=== Brisquel Started ===");
  expect_numbered_lines(second, n);
  EXPECT_EQ(count_starting(second, "Skipping clip"), std::size_t{n});
  // A skip has to be decided before the video is searched for metadata, so no extraction may
  // start.
  EXPECT_EQ(count_starting(second, "Starting SEI extraction"), 0u);
  EXPECT_EQ(count_starting(second, "Progress: "), 0u);
  EXPECT_TRUE(glob_match(
      "[  OK  ] Success: 0  [ SKIP ] Skipped: 200  [ FAIL ] Failed: 0\n\n"
      "Total time: *m *s",
      second.back()))
      << second.back();
  // An output encoded again would look complete too; only its write time gives it away.
  for (const auto& [out, time] : written)
    EXPECT_EQ(fs::last_write_time(out), time) << out;
}

}  // namespace
}  // namespace brisquel
