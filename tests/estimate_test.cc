#include "progress/estimate.h"

#include <gtest/gtest.h>

#include <vector>

#include "progress/batch_progress.h"
#include "progress/status_line.h"

namespace brisquel {
namespace {

using stage = video_work::stage;
constexpr std::uint64_t mb = 1000000;

video_work waiting(std::uint64_t size_mb) { return {size_mb * mb}; }

// Each row's rate and lead are worked out in its comment: the lead of a
// video is its time before the first report past the start, less what the
// encode did by then at the measured rate.
TEST(EstimateLeft, TheLeadOncePerVideoAndTheSizeAtTheRateBetweenReports) {
  struct row {
    const char* what;
    std::vector<video_work> videos;
    std::optional<double> left_s;
  };
  const std::vector<row> rows = {
      {"nothing started", {waiting(1), waiting(2)}, std::nullopt},
      {"first video preparing",
       {{1 * mb, stage::preparing, 0.5}, waiting(2)},
       std::nullopt},
      {"one report past the start is no rate yet",
       {{1 * mb, stage::encoding, 1.5, 0.05, 0, 0.05}, waiting(2)},
       std::nullopt},
      // 20 s a MB between the reports, a lead of 1.5 - 0.05 * 20 = 0.5 s:
      // 0.9 MB of the first, then 42 MB and four leads.
      {"a tenth of the first of five",
       {{1 * mb, stage::encoding, 1.5, 0.05, 1, 0.1},
        waiting(10),
        waiting(1),
        waiting(30),
        waiting(1)},
       18 + 4 * 0.5 + 42 * 20.0},
      {"the video under way runs on between reports",
       {{1 * mb, stage::encoding, 1.5, 0.05, 1, 0.1, 0.25}, waiting(1)},
       18 - 0.25 + 0.5 + 20},
      {"a video under way late on its reports has nothing left",
       {{1 * mb, stage::encoding, 1.5, 0.05, 1, 0.9, 5}},
       0.0},
      {"all finished",
       {{1 * mb, stage::finished, 1, 0.1, 1.8, 1}, {2 * mb, stage::finished}},
       0.0},
      // 3.6 s for 0.9 MB: 4 s a MB, a lead of 1 - 0.4 s.
      {"a skipped video teaches nothing",
       {{5 * mb, stage::finished},
        {1 * mb, stage::finished, 1, 0.1, 3.6, 1},
        waiting(2)},
       0.6 + 2 * 4.0},
      // 2 s for 0.4 of 2 MB: 2.5 s a MB, a lead of 1 - 0.5 s.
      {"a failed encode counts the share it covered",
       {{2 * mb, stage::finished, 1, 0.1, 2, 0.5}, waiting(1)},
       0.5 + 2.5},
      {"leads are averaged over the videos that had one",
       {{1 * mb, stage::finished, 1, 0.1, 1.8, 1},
        {1 * mb, stage::finished, 2.2, 0.1, 1.8, 1},
        waiting(1)},
       (0.8 + 2.0) / 2 + 2},
      {"a preparation past the average lead leaves the encode",
       {{1 * mb, stage::finished, 1, 0.1, 1.8, 1},
        {1 * mb, stage::preparing, 3}},
       2.0},
      {"an encode that told no position counts wholly as encode",
       {{1 * mb, stage::finished, 0, 0, 10, 1}, waiting(1), waiting(3)},
       40.0},
  };
  for (const row& r : rows) {
    const std::optional<double> left = estimate_left_s(r.videos);
    if (!r.left_s) {
      EXPECT_EQ(left, std::nullopt) << r.what;
      continue;
    }
    ASSERT_TRUE(left.has_value()) << r.what;
    EXPECT_NEAR(*left, *r.left_s, 1e-6) << r.what;
  }
}

// The five-video batch of 1, 10, 1, 30 and 1 MB, as the batch loop feeds it.
TEST(BatchProgress, FollowsEachVideoFromItsStartToItsOutcome) {
  batch_progress p({1 * mb, 10 * mb, 1 * mb, 30 * mb, std::nullopt});
  EXPECT_EQ(p.left_s(0), std::nullopt);
  p.begin(1, 100);
  // The job's own report as the encode starts, then FFmpeg's.
  p.report(1, {0, 60.0}, 101);
  p.report(1, {3, 60.0}, 101.5);
  EXPECT_EQ(p.left_s(101.6), std::nullopt);
  p.report(1, {6, 60.0}, 102.5);
  EXPECT_NEAR(p.share(), 0.1 / 5, 1e-12);
  ASSERT_TRUE(p.position(1).has_value());
  EXPECT_EQ(p.position(1)->done_s, 6);
  // 20 s a MB and a lead of 0.5 s; the fifth video's size is unknown and
  // counts as the average, 10.5 MB.
  ASSERT_TRUE(p.left_s(102.5).has_value());
  EXPECT_NEAR(*p.left_s(102.5), 18 + 4 * 0.5 + (10 + 1 + 30 + 10.5) * 20, 1e-6);
  EXPECT_NEAR(*p.left_s(103.5), *p.left_s(102.5) - 1, 1e-6);

  p.finish(1, outcome::success, 120.5);
  EXPECT_NEAR(p.share(), 1.0 / 5, 1e-12);
  EXPECT_NEAR(*p.left_s(120.5), 4 * 0.5 + (10 + 1 + 30 + 10.5) * 20, 1e-6);
  p.begin(2, 120.5);
  p.finish(2, outcome::skipped, 120.6);
  EXPECT_NEAR(p.share(), 2.0 / 5, 1e-12);
  EXPECT_NEAR(*p.left_s(120.6), 3 * 0.5 + (1 + 30 + 10.5) * 20, 1e-6);
  EXPECT_EQ(p.position(2), std::nullopt);

  // A position without a duration moves nothing but the position.
  p.begin(3, 122);
  p.report(3, {30, std::nullopt}, 123);
  EXPECT_NEAR(p.share(), 2.0 / 5, 1e-12);
  EXPECT_EQ(p.position(3)->done_s, 30);
}

TEST(EstimateTexts, TimeLeftAndPositionAsTheUserReadsThem) {
  struct left_row {
    double s;
    const char* text;
  };
  for (const left_row& r :
       {left_row{6000, "about 1 h 40 min left"},
        left_row{3599, "about 1 h 0 min left"},
        left_row{720, "about 12 min left"}, left_row{59, "about 1 min left"},
        left_row{42, "about 40 s left"}, left_row{1, "about 5 s left"}})
    EXPECT_EQ(time_left_text(r.s), r.text) << r.s;

  struct position_row {
    double done_s;
    std::optional<double> duration_s;
    const char* text;
  };
  for (const position_row& r : {position_row{725.9, 3500.04, "12:05 of 58:20"},
                                position_row{3725, 5400, "1:02:05 of 1:30:00"},
                                position_row{65, 3600, "0:01:05 of 1:00:00"},
                                position_row{725, std::nullopt, "12:05"}})
    EXPECT_EQ(position_text(r.done_s, r.duration_s), r.text) << r.text;
}

TEST(StatusText, FitsTheTerminalShorteningTheNameFirst) {
  batch_moment m;
  m.idx = 3;
  m.n = 12;
  m.share = 0.47;
  m.position = video_position{725, 3500};
  m.left_s = 6000;
  const std::string tail = "  47%  12:05 of 58:20  about 1 h 40 min left";
  struct row {
    const char* name;
    int columns;
    std::string text;
  };
  for (const row& r : {
           row{"cam1.mp4", 200, "[3/12] cam1.mp4" + tail},
           row{"cam1.mp4", 60, "[3/12] cam1.mp4" + tail},
           row{"front door camera 1.mp4", 60, "[3/12] front..." + tail},
           row{"\u6771\u4eac\u99c5\u30ab\u30e1\u30e9.mp4", 60,
               "[3/12] \u6771\u4eac..." + tail},
           row{"cam1.mp4", 20, "[3/12] ...  47%  12"},
       }) {
    m.file_name = r.name;
    const std::string text = status_text(m, r.columns);
    EXPECT_EQ(text, r.text) << r.name << " in " << r.columns;
    EXPECT_LT(columns_of(text), r.columns);
  }
}

}  // namespace
}  // namespace brisquel
