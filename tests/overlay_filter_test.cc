/*
 * Checks how a caption's FFmpeg filter string is built: the start time is turned into seconds, a
 * font is picked from the platform's candidates, and both go into the finished drawtext filter.
 * Font existence is passed in as a predicate, so the cases do not depend on which fonts the
 * machine has. The choice of font is also visible in the log, so tests that pick one open a
 * log_capture first and compare the messages afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "overlay/filter.h"
#include "tests/fixtures.h"
#include "tests/log_entries.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

using testing::dejavu;
using testing::log_capture;
using testing::only;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

// Anything but three plain whole numbers gives 0, the same result as midnight, so a caller cannot
// tell the two apart. 13:45:10 is 13*3600 + 45*60 + 10 = 49510. Fields need no padding and have no
// upper limit except overflow: 2562047788015215 hours make 9223372036854774000 seconds, which
// leaves 1807 below the 64-bit maximum, so 1808 more seconds give 0.
TEST(StartSeconds, ThreeWholeNumbersOrZero) {
  struct row {
    const char* time;
    long long seconds;
  };
  for (const row& r :
       {row{"13:45:10", 49510}, row{"00:00:00", 0}, row{"23:59:59", 86399},
        row{"1:2:3", 3723}, row{"13:45", 0}, row{"1:2:3:4", 0}, row{"", 0},
        row{"::", 0}, row{"12:3x:00", 0}, row{"aa:bb:cc", 0},
        row{"12:-3:00", 0}, row{" 1:02:03", 0},
        row{"2562047788015215:0:0", 9223372036854774000},
        row{"9223372036854775807:0:0", 0}, row{"0:153722867280912931:0", 0},
        row{"2562047788015215:0:1808", 0},
        row{"99999999999999999999:0:0", 0}}) {
    EXPECT_EQ(start_seconds(r.time), r.seconds) << r.time;
  }
}

// Each row's set holds the files that exist, and the expected font is the earliest of them in the
// platform's own order. A row drops the previous winner to reveal the next candidate. Files that
// belong only to another platform's list are ignored, which is how a row with fonts present can
// still expect nothing.
TEST(FindFont, FirstExistingCandidateOfThePlatformLogged) {
  struct row {
    platform plat;
    std::set<std::string> present;
    std::optional<std::string> chosen;
  };
  const std::string mac_arial = "/System/Library/Fonts/Supplemental/Arial.ttf";
  const std::string helvetica = "/System/Library/Fonts/Helvetica.ttc";
  const std::string sfns = "/System/Library/Fonts/SFNSText.ttf";
  const std::string lib_arial = "/Library/Fonts/Arial.ttf";
  const std::string liberation =
      "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
  const std::string win_arial = "C:/Windows/Fonts/arial.ttf";
  const std::string win_Arial = "C:/Windows/Fonts/Arial.ttf";
  const std::string calibri = "C:/Windows/Fonts/calibri.ttf";
  const std::vector<row> rows = {
      {platform::windows, {win_arial, win_Arial, calibri}, win_arial},
      {platform::windows, {win_Arial, calibri}, win_Arial},
      {platform::windows, {calibri, mac_arial, dejavu}, calibri},
      {platform::windows, {mac_arial, dejavu}, std::nullopt},
      {platform::macos, {mac_arial, helvetica}, mac_arial},
      {platform::macos, {helvetica, sfns}, helvetica},
      {platform::macos, {sfns, lib_arial}, sfns},
      {platform::macos, {lib_arial, dejavu}, lib_arial},
      {platform::macos, {dejavu, liberation, win_arial}, std::nullopt},
      {platform::other, {helvetica, dejavu}, helvetica},
      {platform::other, {lib_arial, dejavu}, lib_arial},
      {platform::other, {dejavu, liberation}, dejavu},
      {platform::other, {liberation}, liberation},
      {platform::other, {win_arial}, std::nullopt},
  };
  for (const row& r : rows) {
    log_capture logs;
    EXPECT_EQ(find_font(r.plat, only(r.present)), r.chosen)
        << to_string(r.plat);
    // A found font logs exactly one line and a failed search logs none; the warning about a
    // missing font comes from the filter builder instead.
    std::vector<std::string> want;
    if (r.chosen) want.push_back("Using font: " + *r.chosen);
    EXPECT_EQ(logs.messages(), want) << to_string(r.plat);
  }
}

// The colon in the name must come out escaped, because a bare colon separates options in a
// drawtext filter. With no record time given, the date stays the literal text and 13:45:10 becomes
// the start value 49510.
TEST(OverlayFilter, CornerLayoutWithAFont) {
  log_capture logs;
  std::string vf = build_overlay_filter(
      platform::other, {"Gate:2", "03-03-1973", "13:45:10", std::nullopt},
      only({dejavu}));
  EXPECT_EQ(vf,
            testing::caption_filter(dejavu, "Gate\\:2", "03-03-1973", 49510));
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"Using font: " + dejavu});
}

// The record time holds an hour offset and a UTC time: 100000000 - 5*3600 = 99982000, which is the
// value handed to gmtime. The clock still starts from the time text, 4*3600 + 46*60 + 40 = 17200.
TEST(OverlayFilter, WithARecordTheDateRunsFromItsLocalTime) {
  log_capture logs;
  EXPECT_EQ(
      build_overlay_filter(
          platform::other,
          {"Lobby", "03-03-1973", "04:46:40", record_time{-5, 100000000}},
          only({dejavu})),
      testing::caption_filter(dejavu, "Lobby",
                              "%{pts\\:gmtime\\:99982000\\:%m-%d-%Y}", 17200));
  // Before 1970 in local time.
  EXPECT_EQ(date_expr(-14400), "%{pts\\:gmtime\\:-14400\\:%m-%d-%Y}");
}

TEST(OverlayFilter, WindowsFontPathHasItsColonEscaped) {
  log_capture logs;
  std::string vf = build_overlay_filter(
      platform::windows, {"Lobby", "01-02-2024", "00:00:00", std::nullopt},
      only({"C:/Windows/Fonts/arial.ttf"}));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(vf.rfind("drawtext=fontfile='C\\:/Windows/Fonts/arial.ttf':", 0),
            0u)
      << vf;
}

// DejaVu exists here but is not among the macOS candidates, so no font is found. The unreadable
// time falls back to 0 and the filter is still built.
TEST(OverlayFilter, StackedLayoutAndWarningWithoutAFont) {
  log_capture logs;
  std::string vf = build_overlay_filter(
      platform::macos, {"Lobby", "01-02-2024", "garbage", std::nullopt},
      only({dejavu}));
  EXPECT_EQ(vf,
            testing::caption_filter(std::nullopt, "Lobby", "01-02-2024", 0));
  EXPECT_EQ(logs.messages(),
            std::vector<std::string>{
                "WARNING: No standard font found, using FFmpeg default"});
}

}  // namespace
}  // namespace brisquel
