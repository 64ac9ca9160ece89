/*
 * Builds and runs an FFmpeg command that only lists its inputs, then parses FFmpeg's
 * standard-error text. The run hands back that text as a string, and the readers are pure
 * functions over it that give empty optionals or fields where something is not found. Listing and
 * banner are read line by line, while the frame count is searched for in the raw text. Inputs are
 * matched by position: the n-th path in the command is FFmpeg's "Input #n" and the n-th entry of
 * the facts.
 */
#include "ffmpeg/media_count.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "base/text.h"

namespace brisquel {
namespace {

// The views point into `text`, which must outlive them. A final line end adds no empty line after
// it, so "a\r\nb\n" gives "a" and "b".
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

// Reads only the leading digits and ignores what follows, so "1[0x2](und)" gives 1. Empty text, a
// leading space or sign, and a number too large for 64 bits give none.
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
  // For "00:01:02.50" this is 0 * 3600 + 1 * 60 + 2 = 62, plus 50 / 100, so 62.5.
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

command media_listing_command(const std::string& ffmpeg,
                              const std::vector<std::string>& inputs) {
  // Without -nostdin FFmpeg would read its standard input for interactive commands.
  command cmd = {ffmpeg, "-nostdin"};
  for (const std::string& in : inputs) {
    cmd.push_back("-i");
    cmd.push_back(in);
  }
  return cmd;
}

media_listing run_media_listing(const command& cmd,
                                std::chrono::milliseconds limit) {
  media_listing result;
  try {
    const auto until = std::chrono::steady_clock::now() + limit;
    auto child =
        spawn_child({cmd, child_output::null_device, child_output::pipe});
    std::string errors;
    // Reading and waiting share one deadline, so the wait below gets only the time the drain left
    // over.
    child->drain(until, [&](child_stream, std::span<const std::uint8_t> data) {
      errors.append(reinterpret_cast<const char*>(data.data()), data.size());
    });
    if (!child->wait_until(until)) {
      child->kill();
      // Waits again after the kill, this time with no deadline, so the child has ended before its
      // text is used.
      child->wait_until(std::nullopt);
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.1f",
                    static_cast<double>(limit.count()) / 1000);
      result.failure =
          std::string("FFmpeg did not end within ") + seconds + " s";
    }
    // Also reached after a timeout, so a result can carry both a failure and the text received
    // until then.
    result.error_text = encode_utf8(decode_utf8(errors));
  } catch (const child_error& e) {
    result.failure = e.what();
  }
  return result;
}

std::vector<media_facts> read_media_facts(std::string_view error_text,
                                          std::size_t inputs) {
  std::vector<media_facts> facts(inputs);
  bool in_listing = false;
  media_facts* current = nullptr;
  for (std::string_view line : lines_of(error_text)) {
    if (!line.starts_with(' ')) {
      const std::optional<std::size_t> n = input_number(line, "Input #");
      // The bound is checked before indexing, so a listing with more inputs than the caller asked
      // for is skipped rather than written past the end.
      in_listing = n && *n < inputs;
      current = in_listing ? &facts[*n] : nullptr;
      // A line that does not start with a space ends the current input's block, even when it is no
      // input header; indented lines after it are ignored until the next "Input #".
      continue;
    }
    if (in_listing) {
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
        // In "0:1[0x2](und): Audio: ..." the number after the first colon is the stream's index,
        // 1.
        const auto index = number_at(id.substr(id.find(':') + 1));
        std::string_view codec = line.substr(at + audio.size());
        // Cuts "pcm_alaw (alaw / ..." or "aac, 48000 Hz" at the first space or comma, leaving the
        // bare codec name.
        codec = codec.substr(0, codec.find_first_of(" ,"));
        if (index)
          current->sound.push_back(
              {static_cast<int>(*index), std::string(codec)});
      }
    }
  }
  return facts;
}

std::optional<std::uint64_t> frames_encoded(std::string_view error_text) {
  // "frame=  250 fps=0.0 q=-1.0 Lsize=...": progress lines end in CR, the
  // last in LF.
  const std::size_t at = error_text.rfind("frame=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = error_text.substr(at + 6);
  // The count is padded with spaces, which number_at does not skip. With nothing but spaces left,
  // min() limits the npos to the length and the result is none.
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  return number_at(rest);
}

std::optional<ffmpeg_banner> read_ffmpeg_banner(std::string_view error_text) {
  const std::vector<std::string_view> lines = lines_of(error_text);
  if (lines.empty() || !lines.front().starts_with("ffmpeg version "))
    return std::nullopt;
  // The configuration stays empty when no such line follows; the banner is still returned.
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
