#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "ffmpeg/ffmpeg_runs.h"
#include "metadata/sei.h"
#include "overlay/filter.h"
#include "overlay/job.h"
#include "process/command_limits.h"
#include "tests/fixtures.h"
#include "tests/log_entries.h"
#include "tests/program_runner.h"
#include "tests/test_support.h"
#include "tools/test_video.h"

namespace brisquel {
namespace {

using testing::dejavu;
using testing::log_capture;
using testing::only;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

TEST(FindFont, AnyKindOfEntryCounts) {
  EXPECT_TRUE(entry_exists("/usr"));
  EXPECT_TRUE(entry_exists(dejavu));
  EXPECT_FALSE(entry_exists("/usr/share/fonts/no-such-font.ttf"));
}

// Frames are rendered by the real FFmpeg and compared byte for byte.
class DrawnCaption : public ::testing::Test {
 protected:
  // One frame of a black source of `size` whose timestamp starts at `t_s`.
  std::string render(const std::string& vf, int t_s = 0,
                     const std::string& size = "640x240") {
    std::filesystem::path out = dir_.path() / "frame.rgb";
    encode_result run = run_encode(
        {test_video::configured_ffmpeg().string(), "-nostdin", "-v", "error",
         "-f", "lavfi", "-i", "color=black:s=" + size + ":r=25:d=1", "-vf",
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
                           const testing::caption_place& at,
                           const std::string& text) {
    std::filesystem::path file =
        dir_.path() / ("line" + std::to_string(++lines_) + ".txt");
    write_file(file, text);
    return testing::caption_line(
        font, at, "textfile='" + file.string() + "':expansion=none");
  }

  // The camera name in `name_font`, the date and the clock in DejaVu.
  std::string literal_corner_caption(
      const std::string& cam, const std::string& date, const std::string& clock,
      const std::string& name_font = dejavu,
      const testing::caption_places& at = testing::corner_places()) {
    return literal_line(name_font, at.camera, cam) + "," +
           literal_line(dejavu, at.date, date) + "," +
           literal_line(dejavu, at.clock, clock);
  }

  std::string blank_frame(const std::string& size = "640x240") {
    return render("null", 0, size);
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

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
    std::string vf = build_overlay_filter(
        platform::other, {name, name, "13:45:10", std::nullopt},
        only({dejavu}));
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
  std::string vf = build_overlay_filter(
      platform::other, {name, "03-03-1973", "13:45:10", std::nullopt},
      only({}));
  const testing::caption_places at = testing::stacked_places();
  std::string expected = literal_line(std::nullopt, at.camera, name) + "," +
                         literal_line(std::nullopt, at.date, "03-03-1973") +
                         "," + literal_line(std::nullopt, at.clock, "13:45:10");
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
        platform::other, {"Lobby", "03-03-1973", r.start, std::nullopt},
        only({dejavu}));
    std::string expected =
        render(literal_corner_caption("Lobby", "03-03-1973", r.shown), r.t_s);
    EXPECT_TRUE(render(vf, r.t_s) == expected)
        << r.start << " + " << r.t_s << " s should show " << r.shown;
  }
}

// With a record the date runs with the frames from the record's local time:
// it turns on the very frame whose clock shows 00:00:00, over a month's and
// a year's end and onto a leap day too, and otherwise reads as the literal
// date.
TEST_F(DrawnCaption, DateTurnsOnTheFrameWhoseClockShowsMidnight) {
  struct row {
    std::int64_t utc_s;
    int gmt_offset;
    const char* date;
    const char* start;
    int t_s;
    const char* shown_date;
    const char* shown_clock;
  };
  for (const row& r : {
           row{100000000, -5, "03-03-1973", "04:46:40", 0, "03-03-1973",
               "04:46:40"},
           row{100000000, -5, "03-03-1973", "04:46:40", 3600, "03-03-1973",
               "05:46:40"},
           row{100069198, -5, "03-03-1973", "23:59:58", 1, "03-03-1973",
               "23:59:59"},
           row{100069198, -5, "03-03-1973", "23:59:58", 2, "03-04-1973",
               "00:00:00"},
           row{946652399, 9, "12-31-1999", "23:59:59", 1, "01-01-2000",
               "00:00:00"},
           row{951782399, 0, "02-28-2000", "23:59:59", 0, "02-28-2000",
               "23:59:59"},
           row{951782399, 0, "02-28-2000", "23:59:59", 1, "02-29-2000",
               "00:00:00"},
       }) {
    std::string vf = build_overlay_filter(
        platform::other,
        {"Lobby", r.date, r.start, record_time{r.gmt_offset, r.utc_s}},
        only({dejavu}));
    std::string expected = render(
        literal_corner_caption("Lobby", r.shown_date, r.shown_clock), r.t_s);
    EXPECT_TRUE(render(vf, r.t_s) == expected)
        << r.date << " " << r.start << " + " << r.t_s << " s should show "
        << r.shown_date << " " << r.shown_clock;
  }
}

// The clock and the date through 100 stretches of a day-long recording,
// each a step of about half a day from the last and some across a year's
// end: the filter stays within the Windows command line with room for long
// paths, FFmpeg takes it, and the frames either side of a stretch's start
// show the stretch before and the new one.
TEST_F(DrawnCaption, AHundredStretchesFitTheCommandLineAndAreDrawn) {
  std::vector<clock_stretch> stretches;
  // 12-31-1999 23:59:50 at GMT+9 for the first.
  std::int64_t utc_s = 946652390;
  for (int i = 0; i < 100; ++i) {
    const std::int64_t from_us =
        i == 0 ? 0 : (86000LL + 3 * i) * 1000000 + (i % 2 ? 0 : 999999);
    stretches.push_back({from_us, utc_s, i % 2 ? -12 : 9});
    utc_s += (i % 2 ? 1 : -1) * 43211 + 86400 * 3;
  }
  const caption_values caption{"Front Door Camera 20", "12-31-1999", "23:59:50",
                               record_time{9, 946652390}, stretches};
  const std::string vf =
      build_overlay_filter(platform::windows, caption, only({dejavu}));
  settings s;
  s.plat = platform::windows;
  s.FFMPEG_PATH = "C:/Program Files/Brisquel/ffmpeg.exe";
  const std::string folder(200, 'f');
  const std::string video = "D:/" + folder + "/clip.mp4";
  const command cmd =
      encode_command(s, video, vf,
                     "D:/" + folder +
                         "/with_overlay/clip_overlay.mp4.part-abcdef/"
                         "clip_overlay.mp4");
  EXPECT_EQ(command_too_long(cmd, platform::windows), std::nullopt)
      << vf.size() << " bytes of filter";

  const std::string linux_vf =
      build_overlay_filter(platform::other, caption, only({dejavu}));
  for (const std::size_t k : {1, 2, 50, 99}) {
    const clock_stretch& at = stretches[k];
    const clock_stretch& before = stretches[k - 1];
    // Whole seconds into the video either side of the stretch's start.
    const int start_s = static_cast<int>((at.from_us + 999999) / 1000000);
    for (const int t_s : {start_s - 1, start_s}) {
      const clock_stretch& drawn = t_s * 1000000LL >= at.from_us ? at : before;
      const std::int64_t local_s =
          drawn.local_s() + (t_s * 1000000LL - drawn.from_us) / 1000000;
      sei_info shown = *find_sei(test_video::sei_nal(
          test_video::video_codec::h264,
          test_video::camera_record(
              {"x", static_cast<std::uint32_t>(local_s), 0})));
      EXPECT_TRUE(render(linux_vf, t_s) ==
                  render(literal_corner_caption("Front Door Camera 20",
                                                shown.date, shown.time),
                         t_s))
          << "stretch " << k << " at " << t_s << " s should show " << shown.date
          << " " << shown.time;
    }
  }
}

// Every character in the character map of a font file's first face, read
// by walking the map rather than by asking for single characters.
std::set<char32_t> character_map(const std::string& font) {
  std::set<char32_t> chars;
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return chars;
  FT_Face face;
  if (FT_New_Face(library, font.c_str(), 0, &face) == 0) {
    FT_UInt glyph;
    for (FT_ULong c = FT_Get_First_Char(face, &glyph); glyph != 0;
         c = FT_Get_Next_Char(face, c, &glyph))
      chars.insert(static_cast<char32_t>(c));
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return chars;
}

// Where a caption filter puts its three lines, each "x=...:y=..." in turn.
testing::caption_places places_in(const std::string& vf) {
  static const std::regex place(":x=([^:]*):y=([^:]*):");
  std::vector<testing::caption_place> found;
  for (auto m = std::sregex_iterator(vf.begin(), vf.end(), place);
       m != std::sregex_iterator(); ++m)
    found.push_back({(*m)[1], (*m)[2]});
  found.resize(3);
  return {found[0], found[1], found[2]};
}

// The messages of one video's job, from its "Processing: " line on.
std::map<std::string, std::vector<std::string>> entries_by_video(
    const std::vector<std::string>& entries) {
  std::map<std::string, std::vector<std::string>> by_video;
  std::string current;
  for (const std::string& e : entries) {
    if (e.starts_with("Processing: ")) current = e.substr(12);
    if (!current.empty()) by_video[current].push_back(e);
  }
  return by_video;
}

TEST_F(DrawnCaption, NamesInEveryScriptGetAFontWithTheirLetters) {
  namespace tv = test_video;
  struct row {
    const char* file;
    std::string name;
    bool first_font;      // Arial or DejaVu, as before
    std::string without;  // what no installed font has
  };
  const std::vector<row> rows = {
      {"japanese.mp4", "東京 カメラ 1", false, ""},
      {"chinese.mp4", "北京 西门 摄像头", false, ""},
      {"korean.mp4", "서울 정문 카메라", false, ""},
      {"thai.mp4", "กล้องประตู", false, ""},
      {"greek.mp4", "Κάμερα Αθήνα", true, ""},
      {"cyrillic.mp4", "Камера Москва", true, ""},
      {"mixed.mp4", "Gate 3 東口", false, ""},
      {"hieroglyph.mp4", "Lobby 𓀀", true, "𓀀"},
      // Only the colour-emoji font has it, and that font has no 48-pixel
      // size: FFmpeg would stop the encode.
      {"emoji.mp4", "📷 1", true, "📷"},
  };
  const std::filesystem::path cams = dir() / "cams";
  std::filesystem::create_directories(cams);
  for (const row& r : rows) {
    tv::video_options o;
    o.ffmpeg = tv::configured_ffmpeg();
    o.output = cams / r.file;
    // Frames on which the corner layout of today's caption is kept.
    o.width = 1280;
    o.height = 720;
    o.duration_s = 0.2;
    tv::record_fields f;
    f.name_bytes = r.name;
    o.payload = tv::camera_record(f);
    tv::make_video(o);
  }
  testing::program_run run = testing::run_built_program(
      dir(), {"cams"}, testing::program_ffmpeg().parent_path());
  ASSERT_EQ(run.status, 0) << run.console;
  auto by_video = entries_by_video(
      testing::log_entries(read_file(dir() / "overlay_log.txt")));

  const std::string blank = blank_frame("1280x720");
  for (const row& r : rows) {
    const std::vector<std::string>& entries = by_video[r.file];
    std::string font = dejavu, vf;
    std::vector<std::string> warnings;
    for (const std::string& e : entries) {
      if (e.starts_with("Using font for the camera name: "))
        font = e.substr(32);
      if (e.starts_with("Video filter: ")) vf = e.substr(14);
      if (e.starts_with("WARNING: ")) warnings.push_back(e);
    }
    ASSERT_FALSE(vf.empty()) << r.file << " was not encoded\n" << run.console;
    EXPECT_EQ(font == dejavu, r.first_font) << r.name << ": " << font;

    const std::set<char32_t> cmap = character_map(font);
    const std::u32string without = decode_utf8(r.without);
    for (char32_t c : decode_utf8(r.name)) {
      const bool uncovered = without.find(c) != std::u32string::npos;
      EXPECT_EQ(cmap.count(c) > 0, !uncovered)
          << r.name << ": " << describe_characters({&c, 1}) << " in " << font;
    }
    if (r.without.empty()) {
      EXPECT_EQ(warnings, std::vector<std::string>{}) << r.name;
    } else {
      ASSERT_EQ(warnings.size(), 1u) << r.name;
      EXPECT_NE(warnings[0].find(describe_characters(without)),
                std::string::npos)
          << warnings[0];
    }

    // The name in its font, the date and the clock in the first font, as
    // drawn from literal text files.
    // At the places the program chose: the corners, but for Thai, whose
    // marks above and below make the line taller than its row, raised.
    const testing::caption_places at = places_in(vf);
    const testing::caption_places corner = testing::corner_places();
    EXPECT_EQ(at.camera.y == corner.camera.y && at.date.y == corner.date.y &&
                  at.clock.y == corner.clock.y,
              r.file != std::string("thai.mp4"))
        << vf;
    const std::string expected = render(
        literal_corner_caption(r.name, "03-03-1973", "04:46:40", font, at), 0,
        "1280x720");
    EXPECT_NE(expected, blank) << r.name;
    EXPECT_TRUE(render(vf, 0, "1280x720") == expected)
        << "drawn differently: " << r.name << "\n"
        << vf;
  }
}

}  // namespace
}  // namespace brisquel
