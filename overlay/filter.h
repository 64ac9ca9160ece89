#pragma once

// The FFmpeg video filter that draws the caption: the drawtext options for
// the camera name, the date and the running clock, and the escaping that
// FFmpeg's filter syntax asks of the texts put into them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.h"
#include "ffmpeg/input_report.h"
#include "overlay/caption.h"
#include "overlay/fonts.h"

namespace brisquel {

/// The record's time of day "HH:MM:SS" in seconds; 0 unless it is exactly
/// three whole numbers.
long long start_seconds(std::string_view time);

/// Text made safe for a single-quoted filter option value: after FFmpeg's
/// filter-graph parsing and option-value unquoting it reads as `text` again.
/// Colons come out as "\:".
std::string escape_filter_value(std::string_view text);

/// Text made safe for a single-quoted drawtext text value, so that drawtext
/// draws exactly `text`: escape_filter_value() of the text with drawtext's own
/// expansion characters (backslash, percent) escaped first.
std::string escape_overlay_text(std::string_view text);

/// drawtext's running clock "HH:MM:SS" starting at `start_s`, advancing with
/// each frame's timestamp and wrapping after 23:59:59.
std::string time_expr(long long start_s);

/// drawtext's running date "MM-DD-YYYY" of a recording whose first frame
/// was at `local_s` (the record's local time as seconds since 1970),
/// advancing with each frame's timestamp: it turns on the frame on which
/// time_expr(local_s mod 1 day) shows 00:00:00.
std::string date_expr(std::int64_t local_s);

/// drawtext's running clock "HH:MM:SS" through the stretches: on each frame
/// the latest stretch that starts at or before it, plus the frame's time
/// since that stretch's record; the first stretch also before its record.
std::string stretch_time_expr(const std::vector<clock_stretch>& stretches);

/// drawtext's running date "MM-DD-YYYY" through the stretches, as the clock
/// of stretch_time_expr() runs: it turns on the frame whose clock shows
/// 00:00:00.
std::string stretch_date_expr(const std::vector<clock_stretch>& stretches);

/// The three drawtext filters for the caption: camera name, date and the
/// clock from its time. With a record the date runs with the frames from the
/// record's local time (date_expr()); without one it is the literal text. With
/// stretches other than a single one from the frame at time 0, the date and
/// the clock run through them (stretch_date_expr(), stretch_time_expr()). Looks
/// for a font with find_font(plat, exists); without one, logs a warning and
/// stacks the lines at the left edge in FFmpeg's default font
/// (stacked_layout()). With one, the date and the clock are drawn in it and
/// the camera name in choose_name_font() of name_font_candidates(plat, camera
/// name): a font other than the first is logged as "Using font for the camera
/// name: " + its path, and characters left without a glyph in a "WARNING: "
/// line. The lines are laid out for `frame` by fit_caption(), measured in
/// those fonts; a name shortened to fit is logged in a "WARNING: " line.
/// Without a frame size, or when a font cannot be measured, the caption takes
/// corner_layout(). `drawn_name`, when given, receives the camera name as
/// the caption draws it.
std::string build_overlay_filter(platform plat, const caption_values& caption,
                                 const existence_test& exists = entry_exists,
                                 std::optional<frame_size> frame = {},
                                 std::string* drawn_name = nullptr);

}  // namespace brisquel
