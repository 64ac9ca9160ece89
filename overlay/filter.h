#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "driver/platform.h"

namespace brisquel {

/// The record's time of day "HH:MM:SS" in seconds; 0 unless it is exactly
/// three whole numbers.
long long start_seconds(std::string_view time);

/// The first candidate font file that exists for the platform, logged as
/// "Using font: ...", or nothing.
std::optional<std::string> find_font(platform plat);

/// Text made safe for a single-quoted drawtext value, so that FFmpeg draws
/// exactly the given text.
std::string escape_overlay_text(std::string_view text);

/// drawtext's running clock expression starting at `start_s`.
std::string time_expr(long long start_s);

/// The three drawtext filters for the caption.
std::string build_overlay_filter(platform plat, std::string_view camera_name,
                                 std::string_view date, std::string_view time);

}  // namespace brisquel
