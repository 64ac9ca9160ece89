#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace brisquel {

/// The arguments that make FFmpeg write its progress to its standard output:
/// a block of key=value lines about twice a second, ending in "progress=".
inline constexpr const char* progress_option = "-progress";
inline constexpr const char* progress_target = "pipe:1";

/// Reads FFmpeg's progress blocks as they arrive, in pieces of any size, and
/// hands on the output's position at the end of each block that gives one.
class encode_progress_reader {
 public:
  /// Receives the position reached in the output, in seconds.
  using position_handler = std::function<void(double out_time_s)>;

  explicit encode_progress_reader(position_handler on_position)
      : on_position_(std::move(on_position)) {}

  /// Takes the next piece of the output. A block whose out_time_us is
  /// missing, "N/A" or negative reports nothing.
  void feed(std::span<const std::uint8_t> bytes);

 private:
  void take_line(const std::string& line);

  position_handler on_position_;
  std::string line_;
  std::optional<std::int64_t> out_time_us_;
};

}  // namespace brisquel
