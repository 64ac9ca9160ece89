#include "ffmpeg/input_report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

namespace brisquel {
namespace {

std::size_t indent_of(std::string_view line) {
  const std::size_t at = line.find_first_not_of(' ');
  return at == std::string_view::npos ? line.size() : at;
}

std::string_view trimmed(std::string_view s) {
  const std::size_t begin = s.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  const std::size_t end = s.find_last_not_of(' ');
  return s.substr(begin, end - begin + 1);
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

// A whole unsigned number at the start of `s`, the rest left in `s`.
std::optional<int> leading_number(std::string_view& s) {
  int value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || value < 0) return std::nullopt;
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  return value;
}

// The description up to its first comma outside parentheses: the codec
// and its tag, "pcm_alaw (alaw / 0x77616C61)".
std::string_view first_field(std::string_view description) {
  int depth = 0;
  for (std::size_t i = 0; i < description.size(); ++i) {
    const char c = description[i];
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (c == ',' && depth == 0) return description.substr(0, i);
  }
  return description;
}

// "Duration: 00:58:20.04, start: 0.000000, bitrate: 1021 kb/s". Read by
// hand: the C library's number reading follows the locale's decimal mark.
std::optional<double> duration_of(std::string_view input_line) {
  static constexpr std::string_view marker = "Duration: ";
  if (!input_line.starts_with(marker)) return std::nullopt;
  std::string_view clock = input_line.substr(marker.size());
  clock = clock.substr(0, clock.find(','));
  const std::optional<int> hours = leading_number(clock);
  if (!hours || !clock.starts_with(':')) return std::nullopt;
  clock.remove_prefix(1);
  const std::optional<int> minutes = leading_number(clock);
  if (!minutes || !clock.starts_with(':')) return std::nullopt;
  clock.remove_prefix(1);
  const std::optional<int> seconds = leading_number(clock);
  if (!seconds) return std::nullopt;
  double fraction = 0;
  if (clock.starts_with('.')) {
    double place = 0.1;
    for (char c : clock.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      fraction += (c - '0') * place;
      place /= 10;
    }
  } else if (!clock.empty()) {
    return std::nullopt;
  }
  return *hours * 3600.0 + *minutes * 60.0 + *seconds + fraction;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The size is the field "WxH" after a ", " (the codec tag's hex "0x3163..."
// follows a space, and the pixel format's own commas sit in parentheses):
// "Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709,
// progressive), 1920x1080 [SAR 1:1 DAR 16:9], 25 fps".
std::optional<frame_size> size_field(std::string_view text) {
  for (std::size_t at = text.find(", "); at != std::string_view::npos;
       at = text.find(", ", at + 1)) {
    std::string_view field = text.substr(at + 2);
    frame_size size;
    const char* end = field.data() + field.size();
    auto w = std::from_chars(field.data(), end, size.width_px);
    if (w.ec != std::errc() || w.ptr == field.data() || w.ptr == end ||
        *w.ptr != 'x' || w.ptr + 1 == end || !is_digit(w.ptr[1]))
      continue;
    auto h = std::from_chars(w.ptr + 1, end, size.height_px);
    if (h.ec != std::errc() || (h.ptr != end && *h.ptr != ' ' && *h.ptr != ','))
      continue;
    return size;
  }
  return std::nullopt;
}

// "Stream #0:1[0x2](und): Audio: pcm_alaw (alaw / 0x77616C61), 8000 Hz"
std::optional<listed_stream> stream_of(std::string_view line) {
  static constexpr std::string_view prefix = "Stream #0:";
  if (!line.starts_with(prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  listed_stream stream;
  const std::optional<int> index = leading_number(line);
  if (!index) return std::nullopt;
  stream.index = *index;
  const std::size_t colon = line.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  line.remove_prefix(colon + 2);
  const std::size_t kind_end = line.find(": ");
  if (kind_end == std::string_view::npos) return std::nullopt;
  const std::string_view kind = line.substr(0, kind_end);
  stream.kind = kind == "Video"   ? stream_kind::video
                : kind == "Audio" ? stream_kind::audio
                                  : stream_kind::other;
  const std::string_view description = line.substr(kind_end + 2);
  stream.codec =
      std::string(description.substr(0, description.find_first_of(" ,")));
  stream.codec_listed = std::string(first_field(description));
  if (stream.kind == stream_kind::video) {
    stream.frame = size_field(description).value_or(frame_size{});
    stream.attached_picture =
        description.find("(attached pic)") != std::string_view::npos;
  }
  return stream;
}

// "displaymatrix: rotation of -90.00 degrees", the angle in hundredths.
std::optional<long> rotation_hundredths(std::string_view side_data) {
  static constexpr std::string_view marker = "displaymatrix: rotation of ";
  if (!side_data.starts_with(marker)) return std::nullopt;
  std::string_view angle = side_data.substr(marker.size());
  const bool negative = angle.starts_with('-');
  if (negative) angle.remove_prefix(1);
  long whole = 0;
  auto [end, ec] =
      std::from_chars(angle.data(), angle.data() + angle.size(), whole);
  if (ec != std::errc()) return std::nullopt;
  long hundredths = whole * 100;
  angle.remove_prefix(static_cast<std::size_t>(end - angle.data()));
  if (angle.size() >= 3 && angle[0] == '.' && is_digit(angle[1]) &&
      is_digit(angle[2]))
    hundredths += (angle[1] - '0') * 10 + (angle[2] - '0');
  return negative ? -hundredths : hundredths;
}

// FFmpeg turns the frames upright before any filter when the angle is
// within a degree of a quarter, a half or three quarters; any other angle
// keeps the frame size.
bool turns_a_quarter(std::string_view side_data) {
  const std::optional<long> angle = rotation_hundredths(side_data);
  if (!angle) return false;
  const long folded = ((*angle % 18000) + 18000) % 18000;
  return std::abs(folded - 9000) < 100;
}

}  // namespace

input_report read_input_report(std::string_view error_text) {
  input_report report;
  const std::vector<std::string_view> lines = lines_of(error_text);
  auto line = std::find_if(lines.begin(), lines.end(), [](std::string_view l) {
    return l.starts_with("Input #0,");
  });
  if (line == lines.end()) return report;
  // The container's tags sit under "  Metadata:" at the input's own level,
  // each stream's under the stream, two spaces deeper.
  bool in_container_tags = false;
  // Side data of the stream above, when that is a video stream.
  bool in_video_side_data = false;
  bool in_video_stream = false;
  for (++line; line != lines.end(); ++line) {
    const std::size_t indent = indent_of(*line);
    // FFmpeg goes on with its output's listing or an error: the input's
    // was written whole.
    if (indent == 0) {
      report.listed = true;
      break;
    }
    const std::string_view text = trimmed(*line);
    if (indent == 2) {
      in_container_tags = text == "Metadata:";
      in_video_stream = false;
      if (!report.duration_s) report.duration_s = duration_of(text);
      if (std::optional<listed_stream> stream = stream_of(text)) {
        // A cover picture is no video, and FFmpeg leaves it out of its
        // choice.
        if (stream->kind == stream_kind::video && !stream->attached_picture) {
          report.video_frames.push_back(stream->frame);
          in_video_stream = true;
        }
        report.streams.push_back(std::move(*stream));
      }
    }
    if (indent == 4)
      in_video_side_data = in_video_stream && text == "Side data:";
    if (in_video_side_data && indent == 6 && turns_a_quarter(text)) {
      for (frame_size* frame :
           {&report.video_frames.back(), &report.streams.back().frame})
        std::swap(frame->width_px, frame->height_px);
    }
    if (in_container_tags && indent == 4) {
      const std::size_t colon = text.find(':');
      if (colon != std::string_view::npos &&
          trimmed(text.substr(0, colon)) == "creation_time")
        report.creation_time = std::string(trimmed(text.substr(colon + 1)));
    }
  }
  return report;
}

std::vector<listed_stream> video_streams(const input_report& report) {
  std::vector<listed_stream> video;
  for (const listed_stream& s : report.streams)
    if (s.kind == stream_kind::video && !s.attached_picture) video.push_back(s);
  return video;
}

bool mp4_holds_audio(std::string_view codec) {
  // The sound codecs of FFmpeg's MP4 sample-entry table.
  static constexpr std::array<std::string_view, 14> held = {
      "aac",    "mp4als", "mp2",  "mp3",    "ac3",  "eac3",  "dts",
      "truehd", "flac",   "opus", "vorbis", "alac", "qcelp", "evrc"};
  return std::find(held.begin(), held.end(), codec) != held.end();
}

std::vector<std::string> codec_table_args() {
  return {"-hide_banner", "-codecs"};
}

std::set<std::string, std::less<>> decodable_audio_codecs(
    std::string_view codec_table) {
  // " DEAIL. aac    AAC (Advanced Audio Coding) (decoders: aac aac_fixed )"
  // under a line of dashes: the first flag is D when a decoder is built
  // in, the third the codec's kind.
  std::set<std::string, std::less<>> codecs;
  bool in_table = false;
  for (std::string_view line : lines_of(codec_table)) {
    if (!in_table) {
      in_table = trimmed(line).starts_with("------");
      continue;
    }
    if (line.size() < 9 || line[0] != ' ' || line[7] != ' ') continue;
    if (line[1] != 'D' || line[3] != 'A') continue;
    const std::string_view rest = trimmed(line.substr(8));
    codecs.emplace(rest.substr(0, rest.find(' ')));
  }
  return codecs;
}

}  // namespace brisquel
