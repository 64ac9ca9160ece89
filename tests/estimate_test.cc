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

TEST(EstimateLeft, TheWorkLeftAtThePreparationAndEncodeRatesSoFar) {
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
      {"encode started, no share yet",
       {{1 * mb, stage::encoding, 1, 0.4, 0}, waiting(2)},
       std::nullopt},
      // 1 s a MB to prepare, 20 s a MB to encode: 0.9 MB of encode and
      // 42 MB of both.
      {"a tenth of the first of five",
       {{1 * mb, stage::encoding, 1, 2, 0.1},
        waiting(10),
        waiting(1),
        waiting(30),
        waiting(1)},
       18 + 42 * 21.0},
      {"all finished",
       {{1 * mb, stage::finished, 1, 2, 1}, {2 * mb, stage::finished}},
       0.0},
      {"a skipped video teaches nothing",
       {{5 * mb, stage::finished},
        {1 * mb, stage::finished, 1, 4, 1},
        waiting(2)},
       2 * 5.0},
      {"a failed encode counts the share it covered",
       {{2 * mb, stage::finished, 1, 3, 0.5}, waiting(1)},
       3.5},
      {"a preparation past its expected time leaves the encode",
       {{1 * mb, stage::finished, 1, 2, 1}, {1 * mb, stage::preparing, 3}},
       2.0},
      {"a video whose encode said nothing counts wholly as encode",
       {{1 * mb, stage::finished, 0, 10, 1}, waiting(1), waiting(3)},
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
  p.report(1, {0, 60.0}, 101);
  EXPECT_EQ(p.left_s(101.5), std::nullopt);
  p.report(1, {6, 60.0}, 103);
  EXPECT_NEAR(p.share(), 0.1 / 5, 1e-12);
  ASSERT_TRUE(p.position(1).has_value());
  EXPECT_EQ(p.position(1)->done_s, 6);
  // The fifth video's size is unknown: it counts as the average, 10.5 MB.
  ASSERT_TRUE(p.left_s(103).has_value());
  EXPECT_NEAR(*p.left_s(103), 18 + (10 + 1 + 30 + 10.5) * 21, 1e-6);
  // As the clock runs on without a report, the rate falls.
  EXPECT_GT(*p.left_s(105), *p.left_s(103));

  p.finish(1, outcome::success, 121);
  EXPECT_NEAR(p.share(), 1.0 / 5, 1e-12);
  EXPECT_NEAR(*p.left_s(121), (10 + 1 + 30 + 10.5) * 21, 1e-6);
  p.begin(2, 121);
  p.finish(2, outcome::skipped, 121.1);
  EXPECT_NEAR(p.share(), 2.0 / 5, 1e-12);
  EXPECT_NEAR(*p.left_s(121.1), (1 + 30 + 10.5) * 21, 1e-6);
  EXPECT_EQ(p.position(2), std::nullopt);

  // A position without a duration moves nothing but the position.
  p.begin(3, 122);
  p.report(3, {30, std::nullopt}, 123);
  EXPECT_NEAR(p.share(), 2.0 / 5, 1e-12);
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
