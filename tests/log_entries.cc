/*
 * Splits a log into messages and builds the text those messages are expected to hold. log_entries
 * and glob_match work on what was logged, while the other functions compose expected entries and
 * pieces of an FFmpeg command. The caption is built in layers: a set of places goes through
 * caption_line once for each of camera, date and clock, and caption_filter joins the three.
 * Nothing here keeps state between calls, and '*' may stand in the built strings wherever they are
 * later matched as patterns.
 */
#include "tests/log_entries.h"

namespace brisquel::testing {
namespace {

// "[YYYY-MM-DD HH:MM:SS] "
bool is_stamp(std::string_view line) {
  // Each 'd' stands for one digit and the rest for itself. Only the form is checked, so a month of
  // 99 passes. The shape is 22 characters long, the length log_entries cuts off.
  static constexpr std::string_view shape = "[dddd-dd-dd dd:dd:dd] ";
  if (line.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    char c = line[i];
    if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return false;
  }
  return true;
}

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes where char is
  // signed.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

std::vector<std::string> log_entries(std::string_view log_text) {
  std::vector<std::string> entries;
  std::size_t pos = 0;
  while (pos < log_text.size()) {
    std::size_t end = log_text.find('\n', pos);
    if (end == std::string_view::npos) end = log_text.size();
    std::string_view line = log_text.substr(pos, end - pos);
    // Unstamped text before the first stamp still becomes an entry, so nothing in the log is
    // dropped. A stamped "a", a plain "b" and a stamped "c" give two entries, "a\nb" and "c".
    if (is_stamp(line))
      entries.emplace_back(line.substr(22));
    else if (!entries.empty())
      entries.back().append("\n").append(line);
    else
      entries.emplace_back(line);
    // A last line without a line break has end at the text's size, so this steps past it and ends
    // the loop. A final line break adds no empty entry.
    pos = end + 1;
  }
  return entries;
}

// Matches greedily and goes back only to the latest '*', which is enough because a later star can
// take up whatever an earlier one might have. For "a*bc" on "abbc", the star first takes nothing,
// 'c' then fails on the second 'b', and the retry with the star holding one 'b' succeeds.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // The star is tested before the literal comparison, so a '*' in the text cannot use up the
    // pattern's star as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Text is used up here, so whatever is left of the pattern after trailing stars means no match.
  return p == pattern.size();
}

// The entries must keep the order in which they are logged, since they form one sequence. All
// kinds share the first three, then the switch adds the probe and its outcome. The record's values
// are fixed, and only the names and the ffmpeg path vary.
std::vector<std::string> extraction_entries(recording kind,
                                            const std::string& name,
                                            const std::string& camera,
                                            const std::string& ffmpeg) {
  std::vector<std::string> e = {"Processing: " + name,
                                "Starting SEI extraction with debug logging...",
                                "Using ffmpeg: " + ffmpeg};
  switch (kind) {
    case recording::h264_record:
    case recording::hevc_record: {
      const bool hevc = kind == recording::hevc_record;
      if (hevc) {
        e.push_back("  H.264 extraction failed, trying HEVC...");
        e.push_back("  Detected HEVC codec, using hevc_mp4toannexb");
        e.push_back("  Found HEVC SEI at position 0");
      } else {
        e.push_back("  Detected H.264 codec, using h264_mp4toannexb");
        e.push_back("  Found H.264 SEI at position 0");
      }
      // The dump shows 32 bytes: 28 fixed ones, then the first four of the camera name, padded
      // with zero bytes if it is shorter. "Lobby" ends it with 4c6f6262 and "Al" with 416c0000.
      std::string name4 = (camera + std::string(4, '\0')).substr(0, 4);
      e.push_back(
          "  SEI #1: size=64, first 32 bytes: "
          "aaffaaffaaffaaffaaffaaffaaffaaffaaaaabb21122334400e1f505" +
          hex(name4));
      e.push_back("  Found pattern match in SEI #1");
      e.push_back("  Timestamp bytes: 00e1f505");
      e.push_back("  GMT offset: -5");
      e.push_back("  Camera name: '" + camera + "'");
      e.push_back("  Timestamp value: 100000000");
      e.push_back("  SUCCESS: '" + camera +
                  "', 03-03-1973, 04:46:40, GMT offset -5");
      e.push_back(
          "  First SEI metadata found: {'camera_name': '" + camera +
          "', 'date': '03-03-1973', 'time': '04:46:40', 'gmt_offset': -5}");
      e.push_back("Processed 1 chunk(s) of video data");
      e.push_back("Camera: " + camera +
                  ", Date: 03-03-1973, Time: 04:46:40, GMT Offset: -5");
      break;
    }
    case recording::no_record:
      e.push_back("  Detected H.264 codec, using h264_mp4toannexb");
      e.push_back("  Total SEI NAL units found: 0");
      e.push_back("Processed 1 chunk(s) of video data");
      e.push_back(
          "Camera: NO CAMERA NAME, Date: Unknown Date, Time: 00:00:00, GMT "
          "Offset: 0");
      break;
    case recording::not_a_video:
      e.push_back("  H.264 extraction failed, trying HEVC...");
      e.push_back("  Both codecs failed, defaulting to H.264");
      e.push_back("Processed 0 chunk(s) of video data");
      e.push_back(
          "Camera: NO CAMERA NAME, Date: Unknown Date, Time: 00:00:00, GMT "
          "Offset: 0");
      break;
  }
  return e;
}

caption_places corner_places() {
  return {
      {"20", "h-60"}, {"(w-text_w-20)", "h-120"}, {"(w-text_w-20)", "h-60"}};
}

caption_places stacked_places() {
  return {{"20", "main_h-180"}, {"20", "main_h-120"}, {"20", "main_h-60"}};
}

// Position, font size and border width are open, but the colours must still match. Use the result
// with glob_match, not for an exact comparison.
caption_places any_places() {
  const caption_place any{
      "*", "*", "fontsize=*:fontcolor=white:borderw=*:bordercolor=black"};
  return {any, any, any};
}

// Without a font file the whole fontfile option is left out, not written empty. text_options goes
// in unchanged, so it must already be escaped.
std::string caption_line(std::optional<std::string_view> fontfile,
                         const caption_place& at,
                         std::string_view text_options) {
  std::string out = "drawtext=";
  if (fontfile) out += "fontfile='" + std::string(*fontfile) + "':";
  return out + at.look + ":x=" + at.x + ":y=" + at.y + ":" +
         std::string(text_options);
}

// The record's time of day plus the frame's time.
std::string clock_text(long long start_s) {
  // Each field reduces the same sum of start and frame time. At t=0 a start of 17200 gives
  // 17200/3600 = 4 hours, 286 mod 60 = 46 minutes and 17200 mod 60 = 40 seconds, so 04:46:40. The
  // mod 24 wraps the hour at midnight.
  const std::string s = std::to_string(start_s);
  return "%{eif\\:mod(trunc((" + s +
         "+t)/3600)\\,24)\\:d\\:2}\\:%{eif\\:mod(trunc((" + s +
         "+t)/60)\\,60)\\:d\\:2}\\:%{eif\\:mod(trunc(" + s +
         "+t)\\,60)\\:d\\:2}";
}

// local_s is already shifted to local time, so gmtime formats it without applying a time zone
// again. 99982000 shows as 03-03-1973 and moves on to the next day when the clock passes midnight.
std::string date_text(long long local_s) {
  return "%{pts\\:gmtime\\:" + std::to_string(local_s) + "\\:%m-%d-%Y}";
}

std::string caption_filter(std::optional<std::string_view> fontfile,
                           std::string_view camera, std::string_view date,
                           long long start_s) {
  return caption_filter(fontfile, camera, date, start_s,
                        fontfile ? corner_places() : stacked_places());
}

std::string caption_filter(std::optional<std::string_view> fontfile,
                           std::string_view camera, std::string_view date,
                           long long start_s, const caption_places& at) {
  // Adds the quotes but escapes nothing, so camera and date must come in escaped.
  const auto text = [](std::string_view t) {
    return "text='" + std::string(t) + "'";
  };
  return caption_line(fontfile, at.camera, text(camera)) + "," +
         caption_line(fontfile, at.date, text(date)) + "," +
         caption_line(fontfile, at.clock, text(clock_text(start_s)));
}

std::string copy_comment(std::string_view name, std::string_view sha256) {
  return "Captioned copy of " + std::string(name) + " (SHA-256 " +
         std::string(sha256) + ") made by Brisquel " BRISQUEL_TEST_VERSION;
}

// The order of the options is part of the expected text. Empty sound options or no creation time
// add nothing, not even a space, so the single spacing holds.
std::string encode_options(std::string_view sound_options,
                           std::optional<std::string_view> creation_time,
                           std::string_view comment) {
  std::string out =
      " -fps_mode passthrough -enc_time_base:v -1 -c:v libx264 -threads:v 6 "
      "-preset ultrafast -crf 23 -pix_fmt yuv420p";
  if (!sound_options.empty()) out += " " + std::string(sound_options);
  if (creation_time)
    out += " -metadata creation_time=" + std::string(*creation_time);
  out += " -metadata comment=" + std::string(comment);
  return out + " -strict -2 -y -progress pipe:1 -f mp4 ";
}

}  // namespace brisquel::testing
