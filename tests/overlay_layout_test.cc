/*
 * Tests that the three caption lines, a camera name, a date and a clock, fit into frames from
 * 320x240 to 3840x2160 without touching one another. A fit first lays the lines out with DejaVu
 * measurements, then measures the chosen layout again to get one box per line. Those boxes are
 * checked against the frame and each other, then against pixels that FFmpeg really draws, and last
 * against finished copies made by the whole job. Large frames are instead compared by checksum
 * with a fixed corner caption. Boxes are half-open throughout, so the right and bottom edges lie
 * one past the last pixel.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "ffmpeg/ffmpeg_runs.h"
#include "overlay/filter.h"
#include "overlay/job.h"
#include "overlay/layout.h"
#include "tests/fixtures.h"
#include "tests/log_entries.h"
#include "tests/test_support.h"
#include "tools/test_video.h"

namespace brisquel {

// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads stand in brisquel and
// not in the unnamed namespace below. The traces and failure messages get their readable sizes and
// boxes from them.
void PrintTo(const frame_size& f, std::ostream* out) {
  *out << f.width_px << "x" << f.height_px;
}

void PrintTo(const frame_box& b, std::ostream* out) {
  *out << "[" << b.left << "," << b.right << ")x[" << b.top << "," << b.bottom
       << ")";
}

namespace {

namespace fs = std::filesystem;
namespace tv = test_video;
using testing::dejavu;
using testing::log_capture;
using testing::only;
using testing::temp_dir;

const std::vector<frame_size> frame_sizes = {
    {320, 240},  {640, 360},   {360, 640},   {720, 576},
    {1280, 720}, {1920, 1080}, {1080, 1920}, {3840, 2160}};

const std::string front_door = "Front Door Camera 2";
// Parentheses matter here: braces would make a two-character string out of 20 and 'W'.
const std::string widest_twenty(20, 'W');
const std::string sixty =
    "Warehouse North Loading Dock, Gate 4, Camera 12 (Overflow A)";
// Long enough to be shortened in every frame.
const std::string three_hundred = [] {
  // Each piece has 26 characters and the loop stops at the first length of 300 or more, so the
  // result has 12 pieces, or 312 characters, and ends in a space.
  std::string s;
  while (s.size() < 300) s += "Parking Level 3 East Ramp ";
  return s;
}();

// The test video tool's default record: 03-03-1973 04:46:40 at GMT-5.
caption_values recorded(const std::string& name) {
  // The number counts Unix seconds: 100,000,000 is 09:46:40 UTC, which five hours back gives the
  // 04:46:40 of the text. Text and number must be changed together.
  return {name, "03-03-1973", "04:46:40", record_time{-5, 100000000}};
}

// Gives ten texts with the same digit in every place, from "00:00:00" to "99:99:99" for the clock.
// They stand in for all the values a running clock can show, so that the widest and tallest digits
// get measured without listing each time of day.
std::vector<std::u32string> digit_forms(std::u32string_view form) {
  std::vector<std::u32string> forms;
  for (char32_t d = U'0'; d <= U'9'; ++d) {
    // Each round starts from a fresh copy of the form. Reusing one string would leave no zeros to
    // replace once '1' had been written.
    std::u32string text(form);
    std::replace(text.begin(), text.end(), U'0', d);
    forms.push_back(text);
  }
  return forms;
}

// What a recorded video's caption may show: its name, a running date and a
// running clock.
caption_lines lines_of(const std::u32string& name) {
  return {name, digit_forms(U"00-00-0000"), digit_forms(U"00:00:00")};
}

line_measure in_dejavu() {
  // The font is opened on the first call and kept for the rest of the run. Being static, it needs
  // no capture, so the returned function stays usable after this call ends.
  static const std::shared_ptr<font_metrics> metrics =
      font_metrics::open(dejavu);
  return [](std::u32string_view text, int size_px, int border_px) {
    return metrics->measure(text, size_px, border_px);
  };
}

// The boxes come in the order in which the filter draws its lines; the ink test pairs the two by
// index.
struct fitted_boxes {
  fitted_caption fitted;
  std::vector<frame_box> boxes;
};

// A failed step is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The caller then gets an empty list of boxes, which its own check for three boxes turns
// down.
fitted_boxes fit(frame_size frame, const std::string& name) {
  std::optional<fitted_caption> fitted =
      fit_caption(frame, lines_of(decode_utf8(name)), in_dejavu(), in_dejavu());
  EXPECT_TRUE(fitted);
  if (!fitted) return {};
  // Measures the name as fitted and not as asked for, because a long one may have been shortened.
  std::optional<std::vector<frame_box>> boxes =
      drawn_boxes(frame, fitted->layout, lines_of(fitted->camera_name),
                  in_dejavu(), in_dejavu());
  EXPECT_TRUE(boxes);
  return {*fitted, boxes.value_or(std::vector<frame_box>{})};
}

bool inside(const frame_box& b, frame_size frame) {
  // The edges are exclusive, so a box whose right is 320 still lies inside a frame 320 wide.
  return b.left >= 0 && b.top >= 0 && b.right <= frame.width_px &&
         b.bottom <= frame.height_px;
}

bool overlap(const frame_box& a, const frame_box& b) {
  // Boxes that only share an edge do not overlap: for [0,10) and [10,20) the test 10 < 10 fails.
  return a.left < b.right && b.left < a.right && a.top < b.bottom &&
         b.top < a.bottom;
}

bool within(const frame_box& inner, const frame_box& outer) {
  return inner.left >= outer.left && inner.top >= outer.top &&
         inner.right <= outer.right && inner.bottom <= outer.bottom;
}

// Every line drawn, inside the frame, and clear of the others.
void expect_apart(frame_size frame, const std::vector<frame_box>& boxes) {
  // This ends only the helper and not the test that called it, so a caller that goes on to index
  // the boxes needs its own check.
  ASSERT_EQ(boxes.size(), 3u);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_FALSE(boxes[i].empty()) << "line " << i;
    EXPECT_TRUE(inside(boxes[i], frame))
        << "line " << i << " " << ::testing::PrintToString(boxes[i]);
    for (std::size_t j = i + 1; j < boxes.size(); ++j)
      EXPECT_FALSE(overlap(boxes[i], boxes[j]))
          << "lines " << i << " and " << j << ": "
          << ::testing::PrintToString(boxes[i]) << " "
          << ::testing::PrintToString(boxes[j]);
  }
}

// One frame of `vf` drawn by FFmpeg on a grey picture, as RGB.
std::string render(frame_size frame, const std::string& vf,
                   const fs::path& dir) {
  const fs::path out = dir / "frame.rgb";
  // Raw rgb24 output has no header, just three bytes a pixel row by row, which is what the pixel
  // arithmetic in changed_box counts on. With -y each call may write over the frame of the call
  // before.
  const encode_result run =
      run_encode({tv::configured_ffmpeg().string(), "-nostdin", "-v", "error",
                  "-f", "lavfi", "-i",
                  "color=gray:s=" + std::to_string(frame.width_px) + "x" +
                      std::to_string(frame.height_px) + ":r=25:d=1",
                  "-vf", vf, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                  "rgb24", "-y", out.string()});
  EXPECT_EQ(run.exit_status, 0) << vf << "\n" << run.error_text;
  return testing::read_file(out);
}

// The box of the pixels of an RGB frame that stand out from its first
// pixel's grey by more than `threshold` in a channel.
frame_box changed_box(frame_size frame, const std::string& rgb,
                      int threshold = 0) {
  // Starts inside out, so that the first changed pixel sets all four edges through min and max. If
  // nothing changes it stays that way and an empty box is returned.
  frame_box b{frame.width_px, frame.height_px, 0, 0};
  // A missing or cut-off frame gives an empty box instead of a read past its end; the ink test
  // reports that as a line not drawn.
  if (rgb.size() < std::size_t(frame.width_px) * frame.height_px * 3) return {};
  const auto at = [&](std::size_t i) {
    // Plain char may be signed, and a level of 200 would then read as -56 and spoil the
    // differences.
    return static_cast<int>(static_cast<unsigned char>(rgb[i]));
  };
  for (int y = 0; y < frame.height_px; ++y)
    for (int x = 0; x < frame.width_px; ++x) {
      // In a frame 320 wide, the pixel at x 5, y 2 starts at byte (2 * 320 + 5) * 3 = 1935.
      const std::size_t p = (std::size_t(y) * frame.width_px + x) * 3;
      bool changed = false;
      for (int c = 0; c < 3; ++c)
        changed = changed || std::abs(at(p + c) - at(c)) > threshold;
      if (!changed) continue;
      // The added 1 keeps the box half-open: a lone pixel at x 5, y 2 gives [5,6)x[2,3).
      b = {std::min(b.left, x), std::min(b.top, y), std::max(b.right, x + 1),
           std::max(b.bottom, y + 1)};
    }
  return b.empty() ? frame_box{} : b;
}

// The caption filter's three drawtext filters, each by itself.
std::vector<std::string> lines_in(const std::string& vf) {
  // Splits at the comma before each "drawtext=", so other commas inside a filter do not cut it.
  // Starting again at `at + 1` drops that comma and keeps the same match from being found twice;
  // the last filter is added after the loop.
  std::vector<std::string> out;
  std::size_t begin = 0;
  for (std::size_t at; (at = vf.find(",drawtext=", begin)) != std::string::npos;
       begin = at + 1)
    out.push_back(vf.substr(begin, at - begin));
  out.push_back(vf.substr(begin));
  return out;
}

TEST(CaptionLayout, EveryLineInsideTheFrameAndClearOfTheOthers) {
  // Without a record the date is a literal text.
  for (const frame_size& frame : frame_sizes) {
    SCOPED_TRACE(::testing::PrintToString(frame) + " without a record");
    caption_lines lines = lines_of(U"NO CAMERA NAME");
    lines.dates = {U"Unknown Date"};
    const std::optional<fitted_caption> f =
        fit_caption(frame, lines, in_dejavu(), in_dejavu());
    ASSERT_TRUE(f);
    // The boxes must be measured for the name that the fit settled on, which can differ from the
    // one passed in.
    lines.camera_name = f->camera_name;
    expect_apart(frame,
                 drawn_boxes(frame, f->layout, lines, in_dejavu(), in_dejavu())
                     .value_or(std::vector<frame_box>{}));
  }
  for (const frame_size& frame : frame_sizes)
    for (const std::string& name :
         {std::string("Base"), front_door, widest_twenty, sixty, three_hundred,
          std::string("Åsgård Yard, gjpqy É")}) {
      SCOPED_TRACE(::testing::PrintToString(frame) + " " + name);
      const fitted_boxes f = fit(frame, name);
      expect_apart(frame, f.boxes);
      // Up to 20 characters always fit whole; 300 never do.
      if (decode_utf8(name).size() <= 20) EXPECT_FALSE(f.fitted.name_shortened);
      if (name == three_hundred) EXPECT_TRUE(f.fitted.name_shortened);
      // A shortened name must be a true start of the full one plus a single ellipsis, with no
      // space before it. In UTF-32 the ellipsis is one element, so dropping the last element
      // leaves the kept start.
      if (f.fitted.name_shortened) {
        const std::u32string& shown = f.fitted.camera_name;
        EXPECT_TRUE(shown.ends_with(U"\u2026"));
        EXPECT_FALSE(shown.ends_with(U" \u2026"));
        EXPECT_TRUE(
            decode_utf8(name).starts_with(shown.substr(0, shown.size() - 1)));
      }
    }
}

// The boxes the layout is chosen by hold all that FFmpeg draws of each line.
TEST(CaptionLayout, DrawnInkStaysInsideTheMeasuredBoxes) {
  temp_dir dir;
  log_capture quiet;
  for (const frame_size& frame : frame_sizes)
    for (const std::string& name : {front_door, three_hundred}) {
      SCOPED_TRACE(::testing::PrintToString(frame) + " " + name);
      const fitted_boxes f = fit(frame, name);
      const std::string vf = build_overlay_filter(
          platform::other, recorded(name), only({dejavu}), frame);
      const std::vector<std::string> lines = lines_in(vf);
      ASSERT_EQ(lines.size(), 3u) << vf;
      ASSERT_EQ(f.boxes.size(), 3u);
      for (std::size_t i = 0; i < 3; ++i) {
        // Each line is drawn alone, so its ink can be held against its own box. The threshold
        // stays 0, so even the faintest edge pixel counts.
        const frame_box ink =
            changed_box(frame, render(frame, lines[i], dir.path()));
        EXPECT_FALSE(ink.empty()) << lines[i];
        EXPECT_TRUE(within(ink, f.boxes[i]))
            << "line " << i << " drew " << ::testing::PrintToString(ink)
            << " outside " << ::testing::PrintToString(f.boxes[i]) << "\n"
            << lines[i];
      }
    }
}

// At 1280x720 and above, names of up to 20 characters are drawn exactly as
// by the caption of 48 pixels in the corners.
TEST(CaptionLayout, LargeFramesKeepTheCornerCaption) {
  log_capture quiet;
  // At 25 frames a second, 0.08 seconds make two frames, and framemd5 prints a checksum for each.
  // Equal texts therefore mean equal pixels.
  const auto checksums = [](frame_size frame, const std::string& vf) {
    return tv::standard_output_of(
        {tv::configured_ffmpeg().string(), "-nostdin", "-v", "error", "-f",
         "lavfi", "-i",
         "testsrc2=s=" + std::to_string(frame.width_px) + "x" +
             std::to_string(frame.height_px) + ":r=25:d=0.08",
         "-vf", vf, "-f", "framemd5", "-"});
  };
  for (const frame_size& frame :
       {frame_size{1280, 720}, frame_size{1920, 1080}, frame_size{3840, 2160}})
    for (const std::string& name :
         {std::string("Base"), front_door, widest_twenty,
          std::string("Café Zürich – Süd 12"), std::string("Åsgård gjpqy")}) {
      SCOPED_TRACE(::testing::PrintToString(frame) + " " + name);
      const std::string vf = build_overlay_filter(
          platform::other, recorded(name), only({dejavu}), frame);
      const std::string corner = testing::caption_filter(
          dejavu, escape_overlay_text(name),
          testing::date_text(testing::default_record_local_s),
          testing::default_record_start_s);
      const std::string drawn = checksums(frame, vf);
      // Makes sure that a first frame was listed at all; two empty outputs would otherwise compare
      // as equal.
      EXPECT_NE(drawn.find("0,          0,          0,        1,"),
                std::string::npos)
          << drawn;
      EXPECT_EQ(drawn, checksums(frame, corner)) << vf;
    }
}

// The job lays the caption out for the frames the probe reports: in its
// copies of small recordings (a portrait phone clip among them, stored
// turned) every changed pixel belongs to one line's box, and each line is
// drawn.
TEST(CaptionLayout, TheJobsCopiesOfSmallFramesKeepTheLinesApart) {
  struct row {
    frame_size stored;
    const char* rotate;
    frame_size shown;
  };
  temp_dir dir;
  for (const row& r :
       {row{{320, 240}, nullptr, {320, 240}},
        row{{640, 360}, nullptr, {640, 360}}, row{{640, 360}, "90", {360, 640}},
        row{{720, 576}, nullptr, {720, 576}}}) {
    const std::string label = std::to_string(r.shown.width_px) + "x" +
                              std::to_string(r.shown.height_px);
    SCOPED_TRACE(label);
    const fs::path folder = dir.path() / label;
    fs::create_directories(folder);
    tv::video_options o;
    o.ffmpeg = tv::configured_ffmpeg();
    o.output = folder / "made.mp4";
    o.width = r.stored.width_px;
    o.height = r.stored.height_px;
    o.duration_s = 0.2;
    o.source = "color=gray";
    tv::record_fields f;
    f.name_bytes = front_door;
    o.payload = tv::camera_record(f);
    tv::make_video(o);
    const fs::path video = folder / "clip.mp4";
    // The streams are copied without encoding, and the rotate tag is added where the row has one.
    // The output path must come last, since FFmpeg applies options to the file that follows them.
    std::vector<std::string> remux = {
        o.ffmpeg.string(), "-nostdin", "-v",  "error", "-i",
        o.output.string(), "-c",       "copy"};
    if (r.rotate)
      remux.insert(remux.end(),
                   {"-metadata:s:v:0", std::string("rotate=") + r.rotate});
    remux.push_back(video.string());
    tv::standard_output_of(remux);

    log_capture logs;
    settings s;
    s.plat = platform::other;
    s.FFMPEG_PATH = tv::configured_ffmpeg();
    ASSERT_EQ(process(s, video, nullptr), outcome::success) << logs.text();

    const fs::path first = folder / "first.rgb";
    tv::standard_output_of({o.ffmpeg.string(), "-nostdin", "-v", "error", "-i",
                            testing::output_of(video).string(), "-frames:v",
                            "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-y",
                            first.string()});
    const std::string rgb = testing::read_file(first);
    // The expected boxes are worked out for the frame as shown, so for the turned clip 360x640 and
    // not the stored 640x360.
    const fitted_boxes fitted = fit(r.shown, front_door);
    expect_apart(r.shown, fitted.boxes);
    // Guards the indexing below: a 320x240 frame needs 230,400 bytes.
    ASSERT_EQ(rgb.size(),
              std::size_t(r.shown.width_px) * r.shown.height_px * 3);

    // The encode's rounding leaves a little noise near the letters: a pixel
    // counts when it stands out clearly, and may lie a few pixels off.
    constexpr int noise = 40, spread_px = 3;
    std::vector<int> drawn(3, 0);
    int strays = 0;
    for (int y = 0; y < r.shown.height_px; ++y)
      for (int x = 0; x < r.shown.width_px; ++x) {
        const std::size_t p = (std::size_t(y) * r.shown.width_px + x) * 3;
        const int grey = static_cast<unsigned char>(rgb[0]);
        // Compares the first channel only. With a first pixel of 128, a value of 165 is passed
        // over as noise and 170 counts.
        if (std::abs(static_cast<unsigned char>(rgb[p]) - grey) <= noise)
          continue;
        bool claimed = false;
        for (std::size_t i = 0; i < 3; ++i) {
          const frame_box& b = fitted.boxes[i];
          if (x >= b.left && x < b.right && y >= b.top && y < b.bottom)
            ++drawn[i];
          // The margin excuses a pixel from being a stray but does not count it as drawn, so noise
          // beside a box cannot pass for its line. With a left edge of 10, x 8 is claimed but not
          // counted, and x 6 is outside.
          claimed =
              claimed || (x >= b.left - spread_px && x < b.right + spread_px &&
                          y >= b.top - spread_px && y < b.bottom + spread_px);
        }
        if (!claimed) ++strays;
      }
    EXPECT_EQ(strays, 0);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_GT(drawn[i], 0) << "line " << i;
  }
}

}  // namespace
}  // namespace brisquel
