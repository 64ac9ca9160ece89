#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "overlay/filter.h"
#include "tests/test_support.h"

extern char** environ;

namespace brisquel {
namespace {

using testing::log_capture;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

existence_test only(std::set<std::string> present) {
  return [present](const std::string& p) { return present.count(p) > 0; };
}

TEST(StartSeconds, ThreeWholeNumbersOrZero) {
  struct row {
    const char* time;
    long long seconds;
  };
  for (const row& r :
       {row{"13:45:10", 49510}, row{"00:00:00", 0}, row{"23:59:59", 86399},
        row{"1:2:3", 3723}, row{"13:45", 0}, row{"1:2:3:4", 0}, row{"", 0},
        row{"::", 0}, row{"12:3x:00", 0}, row{"aa:bb:cc", 0},
        row{"12:-3:00", 0}, row{" 1:02:03", 0}}) {
    EXPECT_EQ(start_seconds(r.time), r.seconds) << r.time;
  }
}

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
    std::vector<std::string> want;
    if (r.chosen) want.push_back("Using font: " + *r.chosen);
    EXPECT_EQ(logs.messages(), want) << to_string(r.plat);
  }
}

TEST(FindFont, AnyKindOfEntryCounts) {
  log_capture logs;
  EXPECT_TRUE(entry_exists("/usr"));
  EXPECT_TRUE(entry_exists(dejavu));
  EXPECT_FALSE(entry_exists("/usr/share/fonts/no-such-font.ttf"));
}

TEST(OverlayFilter, CornerLayoutWithAFont) {
  log_capture logs;
  std::string vf = build_overlay_filter(platform::other, "Gate:2", "03-03-1973",
                                        "13:45:10", only({dejavu}));
  const std::string font_opt =
      "drawtext=fontfile='/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf':"
      "fontsize=48:fontcolor=white:borderw=4:bordercolor=black:";
  EXPECT_EQ(vf, font_opt + "x=20:y=h-60:text='Gate\\:2'," + font_opt +
                    "x=(w-text_w-20):y=h-120:text='03-03-1973'," + font_opt +
                    "x=(w-text_w-20):y=h-60:text='"
                    "%{eif\\:mod(trunc((49510+t)/3600)\\,24)\\:d\\:2}\\:"
                    "%{eif\\:mod(trunc((49510+t)/60)\\,60)\\:d\\:2}\\:"
                    "%{eif\\:mod(trunc(49510+t)\\,60)\\:d\\:2}'");
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"Using font: " + dejavu});
}

TEST(OverlayFilter, WindowsFontPathHasItsColonEscaped) {
  log_capture logs;
  std::string vf =
      build_overlay_filter(platform::windows, "Lobby", "01-02-2024", "00:00:00",
                           only({"C:/Windows/Fonts/arial.ttf"}));
  EXPECT_EQ(vf.rfind("drawtext=fontfile='C\\:/Windows/Fonts/arial.ttf':", 0),
            0u)
      << vf;
}

TEST(OverlayFilter, StackedLayoutAndWarningWithoutAFont) {
  log_capture logs;
  std::string vf = build_overlay_filter(platform::macos, "Lobby", "01-02-2024",
                                        "garbage", only({dejavu}));
  const std::string opts =
      "drawtext=fontsize=48:fontcolor=white:borderw=4:bordercolor=black:";
  EXPECT_EQ(vf, opts + "x=20:y=main_h-180:text='Lobby'," + opts +
                    "x=20:y=main_h-120:text='01-02-2024'," + opts +
                    "x=20:y=main_h-60:text='" + time_expr(0) + "'");
  EXPECT_EQ(logs.messages(),
            std::vector<std::string>{
                "WARNING: No standard font found, using FFmpeg default"});
}

// Frames are rendered by the real FFmpeg and compared byte for byte.
class DrawnCaption : public ::testing::Test {
 protected:
  static constexpr const char* frame_size = "640x240";

  // One frame of a black source whose timestamp starts at `t_s`.
  std::string render(const std::string& vf, int t_s = 0) {
    std::filesystem::path out = dir_.path() / "frame.rgb";
    std::filesystem::path err = dir_.path() / "stderr.txt";
    std::vector<std::string> args = {
        "ffmpeg",    "-nostdin",
        "-v",        "error",
        "-f",        "lavfi",
        "-i",        std::string("color=black:s=") + frame_size + ":r=25:d=1",
        "-vf",       "setpts=PTS+" + std::to_string(t_s) + "/TB," + vf,
        "-frames:v", "1",
        "-f",        "rawvideo",
        "-pix_fmt",  "rgb24",
        "-y",        out.string()};
    int status = run(args, err);
    EXPECT_EQ(status, 0) << vf << "\n" << read_file(err);
    std::string frame = read_file(out);
    std::filesystem::remove(out);
    return frame;
  }

  // A drawtext line read from a file, taken as it is.
  std::string literal_line(const std::optional<std::string>& font,
                           const std::string& x, const std::string& y,
                           const std::string& text) {
    std::filesystem::path file =
        dir_.path() / ("line" + std::to_string(++lines_) + ".txt");
    write_file(file, text);
    std::string out = "drawtext=";
    if (font) out += "fontfile='" + *font + "':";
    return out +
           "fontsize=48:fontcolor=white:borderw=4:bordercolor=black:x=" + x +
           ":y=" + y + ":textfile='" + file.string() + "':expansion=none";
  }

  std::string literal_corner_caption(const std::string& cam,
                                     const std::string& date,
                                     const std::string& clock) {
    return literal_line(dejavu, "20", "h-60", cam) + "," +
           literal_line(dejavu, "(w-text_w-20)", "h-120", date) + "," +
           literal_line(dejavu, "(w-text_w-20)", "h-60", clock);
  }

  std::string blank_frame() { return render("null"); }

 private:
  static int run(const std::vector<std::string>& args,
                 const std::filesystem::path& err) {
    std::vector<char*> argv;
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  temp_dir dir_;
  int lines_ = 0;
  log_capture logs_;
};

TEST_F(DrawnCaption, NamesAreDrawnExactlyAsGiven) {
  const std::string blank = blank_frame();
  for (const std::string name :
       {"O'Hare", "A\\B", "50% Lobby", "Gate:2", "Yard, East; [B] {1} a=b",
        "Dock\\", "Café Zürich – Süd", "'quoted'", "a\\'b:c\\:d",
        "%{pts} 100%%", "\\\\n", "  padded  ", ""}) {
    std::string vf = build_overlay_filter(platform::other, name, name,
                                          "13:45:10", only({dejavu}));
    std::string drawn = render(vf);
    std::string expected =
        render(literal_corner_caption(name, name, "13:45:10"));
    EXPECT_NE(expected, blank) << name;
    EXPECT_TRUE(drawn == expected) << "drawn differently: [" << name << "]\n"
                                   << vf;
  }
}

TEST_F(DrawnCaption, StackedLayoutInTheDefaultFont) {
  std::string name = "O'Hare 50% A\\B:1";
  std::string vf = build_overlay_filter(platform::other, name, "03-03-1973",
                                        "13:45:10", only({}));
  std::string expected =
      literal_line(std::nullopt, "20", "main_h-180", name) + "," +
      literal_line(std::nullopt, "20", "main_h-120", "03-03-1973") + "," +
      literal_line(std::nullopt, "20", "main_h-60", "13:45:10");
  EXPECT_TRUE(render(vf) == render(expected)) << vf;
}

TEST_F(DrawnCaption, ClockRunsWithTheFrameTimeAndWrapsAtMidnight) {
  struct row {
    const char* start;
    int t_s;
    const char* shown;
  };
  for (const row& r :
       {row{"13:45:10", 0, "13:45:10"}, row{"13:45:10", 3600, "14:45:10"},
        row{"23:59:59", 0, "23:59:59"}, row{"23:59:59", 2, "00:00:01"}}) {
    std::string vf = build_overlay_filter(
        platform::other, "Lobby", "03-03-1973", r.start, only({dejavu}));
    std::string expected =
        render(literal_corner_caption("Lobby", "03-03-1973", r.shown), r.t_s);
    EXPECT_TRUE(render(vf, r.t_s) == expected)
        << r.start << " + " << r.t_s << " s should show " << r.shown;
  }
}

}  // namespace
}  // namespace brisquel
