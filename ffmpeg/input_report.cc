#include "ffmpeg/input_report.h"

#include <algorithm>
#include <array>
#include <charconv>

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

// The fields of a stream's description, split at the commas outside
// parentheses: "yuv420p(tv, bt709)" is one field.
std::vector<std::string_view> fields_of(std::string_view description) {
  std::vector<std::string_view> fields;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < description.size(); ++i) {
    const char c = description[i];
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      fields.push_back(trimmed(description.substr(start, i - start)));
      start = i + 1;
    }
  }
  fields.push_back(trimmed(description.substr(start)));
  return fields;
}

// "640x361 [SAR 1:1 DAR 640:361]" gives 640 and 361.
bool read_frame_size(std::string_view field, listed_stream& stream) {
  const std::optional<int> width = leading_number(field);
  if (!width || !field.starts_with('x')) return false;
  field.remove_prefix(1);
  const std::optional<int> height = leading_number(field);
  if (!height || !(field.empty() || field.front() == ' ')) return false;
  stream.width = *width;
  stream.height = *height;
  return true;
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
  const std::vector<std::string_view> fields = fields_of(description);
  stream.codec_listed = std::string(fields.front());
  if (stream.kind == stream_kind::video) {
    for (std::string_view field : fields)
      if (read_frame_size(field, stream)) break;
    stream.attached_picture =
        description.find("(attached pic)") != std::string_view::npos;
  }
  return stream;
}

}  // namespace

input_report read_input_report(std::string_view error_text) {
  input_report report;
  const std::vector<std::string_view> lines = lines_of(error_text);
  auto line = std::find_if(lines.begin(), lines.end(), [](std::string_view l) {
    return l.starts_with("Input #0,");
  });
  if (line == lines.end()) return report;
  report.listed = true;
  // The container's tags sit under "  Metadata:" at the input's own level,
  // each stream's under the stream, two spaces deeper.
  bool in_container_tags = false;
  for (++line; line != lines.end(); ++line) {
    const std::size_t indent = indent_of(*line);
    if (indent == 0) break;
    const std::string_view text = trimmed(*line);
    if (indent == 2) in_container_tags = text == "Metadata:";
    if (indent == 2) {
      if (std::optional<listed_stream> stream = stream_of(text))
        report.streams.push_back(std::move(*stream));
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
