// The batch with several videos at once, over real videos and the real
// FFmpeg: the close box and the tallies.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "driver/batch.h"
#include "tests/fixtures.h"
#include "tests/test_support.h"
#include "tools/test_video.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::log_capture;

// Asks for a stop once video stop_after_idx has been announced.
struct closing_display : batch_display {
  int stop_after_idx = 0;
  int last_idx = 0;
  std::vector<std::string> refreshed;

  void start(int) override {}
  bool should_stop() override { return last_idx >= stop_after_idx; }
  void refresh(int idx, int, const std::string& name, const progress_data&,
               double) override {
    last_idx = idx;
    refreshed.push_back(std::to_string(idx) + " " + name);
  }
  void add_processing_time(double) override {}
  void complete(const progress_data&, double, double) override {
    refreshed.push_back("complete");
  }
  void show_error(const std::vector<std::string>&) override {}
  void interrupted(const progress_data&, double) override {}
};

// The close box, clicked as the third of five videos starts with two at
// once: the two under way end and are counted, the last two never start,
// and the run ends without a summary. The display named both videos under
// way; the video skipped first is in the skipped list.
TEST(BatchJobs, TheCloseBoxLetsTheVideosUnderWayEndAndStartsNoOther) {
  testing::temp_dir dir;
  const fs::path rec = dir.path() / "rec";
  fs::create_directories(rec);
  std::vector<fs::path> videos;
  for (const char* name : {"done.mp4", "a.mp4", "b.mp4", "c.mp4", "d.mp4"}) {
    videos.push_back(rec / name);
    testing::make_video(videos.back());
  }
  fs::create_directories(rec / "with_overlay");
  testing::write_file(rec / "with_overlay" / "done_overlay.mp4", "earlier\n");

  log_capture capture;
  settings s;
  s.FFMPEG_PATH = test_video::configured_ffmpeg();
  s.program_dir = dir.path() / "driver";
  closing_display display;
  display.stop_after_idx = 3;
  const progress_data tallies =
      run_batch(s, videos, display, starting_jobs_of_one_run(), 2);

  EXPECT_EQ(tallies.success, 2);
  EXPECT_EQ(tallies.skipped, 1);
  EXPECT_EQ(tallies.failed, 0);
  EXPECT_EQ(tallies.skipped_files, std::vector<std::string>{"done.mp4"});
  EXPECT_EQ(display.refreshed, (std::vector<std::string>{
                                   "1 done.mp4", "2 a.mp4", "3 a.mp4, b.mp4"}));
  for (const char* name : {"a", "b"})
    EXPECT_TRUE(fs::is_regular_file(rec / "with_overlay" /
                                    (std::string(name) + "_overlay.mp4")))
        << name;
  for (const char* name : {"c", "d"})
    EXPECT_FALSE(
        fs::exists(rec / "with_overlay" / (std::string(name) + "_overlay.mp4")))
        << name;
  const std::vector<std::string> m = capture.messages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back(), "Processing cancelled by user");
  EXPECT_EQ(std::count_if(m.begin(), m.end(),
                          [](const std::string& e) {
                            return e.starts_with("Created: ");
                          }),
            2);
}

}  // namespace
}  // namespace brisquel
