#include "ffmpeg/encode_progress.h"

#include <charconv>
#include <string_view>

namespace brisquel {
namespace {

// The progress text is a few hundred bytes a block; a line longer than this
// is not FFmpeg's and is dropped rather than kept growing.
constexpr std::size_t longest_line = 4096;

std::optional<std::int64_t> whole_number(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

void encode_progress_reader::feed(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) {
    const char c = static_cast<char>(byte);
    if (c == '\n') {
      take_line(line_);
      line_.clear();
    } else if (line_.size() < longest_line) {
      line_ += c;
    }
  }
}

void encode_progress_reader::take_line(const std::string& raw) {
  std::string_view line = raw;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view key = line.substr(0, equals);
  const std::string_view value = line.substr(equals + 1);
  if (key == "out_time_us") {
    out_time_us_ = whole_number(value);
  } else if (key == "progress") {
    if (out_time_us_ && *out_time_us_ >= 0 && on_position_)
      on_position_(static_cast<double>(*out_time_us_) / 1e6);
    out_time_us_.reset();
  }
}

}  // namespace brisquel
