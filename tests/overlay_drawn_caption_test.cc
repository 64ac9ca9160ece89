#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg_runs.h"
#include "overlay/filter.h"
#include "tests/test_support.h"
#include "tools/test_video.h"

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

TEST(FindFont, AnyKindOfEntryCounts) {
  EXPECT_TRUE(entry_exists("/usr"));
  EXPECT_TRUE(entry_exists(dejavu));
  EXPECT_FALSE(entry_exists("/usr/share/fonts/no-such-font.ttf"));
}

// Frames are rendered by the real FFmpeg and compared byte for byte.
class DrawnCaption : public ::testing::Test {
 protected:
  static constexpr const char* frame_size = "640x240";

  // One frame of a black source whose timestamp starts at `t_s`.
  std::string render(const std::string& vf, int t_s = 0) {
    std::filesystem::path out = dir_.path() / "frame.rgb";
    encode_result run = run_encode(
        {test_video::configured_ffmpeg().string(), "-nostdin", "-v", "error",
         "-f", "lavfi", "-i",
         std::string("color=black:s=") + frame_size + ":r=25:d=1", "-vf",
         "setpts=PTS+" + std::to_string(t_s) + "/TB," + vf, "-frames:v", "1",
         "-f", "rawvideo", "-pix_fmt", "rgb24", "-y", out.string()});
    EXPECT_FALSE(run.failure) << *run.failure;
    EXPECT_EQ(run.exit_status, 0) << vf << "\n" << run.error_text;
    // drawtext reports a text it cannot expand but the run still succeeds.
    EXPECT_EQ(run.error_text, "") << vf;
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
