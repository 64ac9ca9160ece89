#include "ffmpeg/media_count.h"

#include <charconv>
#include <cstdio>

#include "base/text.h"

namespace brisquel {
namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

std::optional<std::uint64_t> number_at(std::string_view s) {
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end == s.data()) return std::nullopt;
  return n;
}

// "00:01:02.50" as seconds; "N/A" gives none.
std::optional<double> duration_of(std::string_view hms) {
  const std::size_t colon1 = hms.find(':');
  const std::size_t colon2 = hms.find(':', colon1 + 1);
  const std::size_t dot = hms.find('.', colon2 + 1);
  if (colon1 == std::string_view::npos || colon2 == std::string_view::npos ||
      dot == std::string_view::npos)
    return std::nullopt;
  const auto h = number_at(hms.substr(0, colon1));
  const auto m = number_at(hms.substr(colon1 + 1, colon2 - colon1 - 1));
  const auto s = number_at(hms.substr(colon2 + 1, dot - colon2 - 1));
  const auto cs = number_at(hms.substr(dot + 1, 2));
  if (!h || !m || !s || !cs) return std::nullopt;
  return static_cast<double>(*h * 3600 + *m * 60 + *s) +
         static_cast<double>(*cs) / 100.0;
}

// The input's number in "Input #1, mov,mp4..." or "Input file #1 (a.mp4):".
std::optional<std::size_t> input_number(std::string_view line,
                                        std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  const auto n = number_at(line.substr(prefix.size()));
  if (!n) return std::nullopt;
  return static_cast<std::size_t>(*n);
}

}  // namespace

command count_command(const std::string& ffmpeg,
                      const std::vector<count_input>& inputs) {
  command cmd = {ffmpeg, "-nostdin", "-v", "verbose"};
  for (const count_input& in : inputs) {
    cmd.push_back("-i");
    cmd.push_back(in.arg);
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    cmd.insert(cmd.end(), {"-map", std::to_string(i) + ":v:0", "-c", "copy",
                           "-f", inputs[i].raw_format, "-"});
  }
  return cmd;
}

count_result run_count(const command& cmd, std::chrono::milliseconds limit) {
  count_result result;
  try {
    const auto until = std::chrono::steady_clock::now() + limit;
    auto child =
        spawn_child({cmd, child_output::null_device, child_output::pipe});
    std::string errors;
    child->drain(until, [&](child_stream, std::span<const std::uint8_t> data) {
      errors.append(reinterpret_cast<const char*>(data.data()), data.size());
    });
    const std::optional<int> status = child->wait_until(until);
    result.error_text = encode_utf8(decode_utf8(errors));
    if (!status) {
      child->kill();
      child->wait_until(std::nullopt);
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.1f",
                    static_cast<double>(limit.count()) / 1000);
      result.failure =
          std::string("FFmpeg did not end within ") + seconds + " s";
    } else if (std::optional<std::string> sig = child->end_signal()) {
      result.failure = "FFmpeg ended by signal " + *sig;
    } else if (*status != 0) {
      result.failure =
          "FFmpeg ended with exit status " + std::to_string(*status);
    }
  } catch (const child_error& e) {
    result.failure = e.what();
  }
  return result;
}

std::chrono::milliseconds count_limit(std::chrono::milliseconds base,
                                      std::uint64_t total_bytes) {
  return base + std::chrono::milliseconds(total_bytes / 10000);
}

std::vector<media_facts> read_media_facts(std::string_view error_text,
                                          std::size_t inputs) {
  std::vector<media_facts> facts(inputs);
  enum class block { none, listing, counts };
  block in = block::none;
  media_facts* current = nullptr;
  for (std::string_view line : lines_of(error_text)) {
    if (!line.starts_with(' ')) {
      in = block::none;
      current = nullptr;
      std::optional<std::size_t> n = input_number(line, "Input #");
      if (n) in = block::listing;
      if (!n && (n = input_number(line, "Input file #"))) in = block::counts;
      if (n && *n < inputs) current = &facts[*n];
      continue;
    }
    if (!current) continue;
    if (in == block::listing) {
      // "  Duration: 00:00:02.00, start: 0.000000, bitrate: 204 kb/s"
      static constexpr std::string_view duration = "  Duration: ";
      if (line.starts_with(duration))
        current->duration_s = duration_of(
            line.substr(duration.size(), line.find(',') - duration.size()));
      // "  Stream #0:1[0x2](und): Audio: pcm_alaw (alaw / 0x77616C61), ..."
      static constexpr std::string_view stream = "  Stream #";
      static constexpr std::string_view audio = ": Audio: ";
      const std::size_t at = line.find(audio);
      if (line.starts_with(stream) && at != std::string_view::npos) {
        std::string_view id = line.substr(stream.size());
        const auto index = number_at(id.substr(id.find(':') + 1));
        std::string_view codec = line.substr(at + audio.size());
        codec = codec.substr(0, codec.find_first_of(" ,"));
        if (index)
          current->sound.push_back(
              {static_cast<int>(*index), std::string(codec)});
      }
    } else if (in == block::counts && !current->video_frames) {
      // "  Input stream #0:0 (video): 50 packets read (32664 bytes); "
      static constexpr std::string_view video = " (video): ";
      const std::size_t at = line.find(video);
      if (line.starts_with("  Input stream #") &&
          at != std::string_view::npos &&
          line.find(" packets read", at) != std::string_view::npos)
        current->video_frames = number_at(line.substr(at + video.size()));
    }
  }
  return facts;
}

std::optional<ffmpeg_banner> read_ffmpeg_banner(std::string_view error_text) {
  const std::vector<std::string_view> lines = lines_of(error_text);
  if (lines.empty() || !lines.front().starts_with("ffmpeg version "))
    return std::nullopt;
  ffmpeg_banner banner{std::string(lines.front()), ""};
  static constexpr std::string_view configuration = "  configuration: ";
  for (std::string_view line : lines) {
    if (line.starts_with(configuration)) {
      banner.configuration = line.substr(configuration.size());
      break;
    }
  }
  return banner;
}

}  // namespace brisquel
