/*
 * Checks that a duration is cut, not rounded, to whole minutes and seconds.
 */
#include "base/progress_data.h"

#include <gtest/gtest.h>

namespace brisquel {
namespace {

TEST(MinutesSeconds, TruncatesBothParts) {
  struct row {
    double duration_s;
    const char* shown;
  };
  // 200.5 is 3 minutes and 20.5 seconds, cut to 20; 3600 stays 60m, without hours.
  for (const row& r : {row{0, "0m 0s"}, row{59.9, "0m 59s"}, row{70, "1m 10s"},
                       row{200.5, "3m 20s"}, row{3600, "60m 0s"}}) {
    EXPECT_EQ(format_minutes_seconds(r.duration_s), r.shown) << r.duration_s;
  }
}

}  // namespace
}  // namespace brisquel
