#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisquel::testing {

/// The messages of a log file's entries, time stamps removed. An entry is a
/// stamped line together with the unstamped lines after it, as one message
/// that holds line breaks was written.
std::vector<std::string> log_entries(std::string_view log_text);

/// Whether text matches pattern, in which each '*' stands for any run of
/// characters (line breaks included) and every other character for itself.
bool glob_match(std::string_view pattern, std::string_view text);

/// What a test video of a whole-program run holds.
enum class recording { h264_record, hevc_record, no_record, not_a_video };

/// The log entries of one video's job from "Processing: " to the "Camera: "
/// line: the probes and the extraction of a video named `name`, made with the
/// test-video tool's default record fields and `camera` as its name.
std::vector<std::string> extraction_entries(recording kind,
                                            const std::string& name,
                                            const std::string& camera,
                                            const std::string& ffmpeg);

/// Where one line of the caption sits, as drawtext's x and y, and its size,
/// colour and border options, at 48 pixels unless given.
struct caption_place {
  std::string x, y;
  std::string look = "fontsize=48:fontcolor=white:borderw=4:bordercolor=black";
};

/// Where the camera name, the date and the clock sit.
struct caption_places {
  caption_place camera, date, clock;
};

/// The caption's places with a font: the camera name at the bottom left,
/// the date above the clock at the bottom right.
caption_places corner_places();

/// The caption's places without a font: stacked at the left edge, the
/// camera name on top.
caption_places stacked_places();

/// Places and sizes left open ('*' patterns), for the entries of runs
/// whose frame sizes decide them.
caption_places any_places();

/// One drawtext filter of the caption: `fontfile` as the filter writes it
/// (escaped), or none for FFmpeg's default font; the size, colour and border
/// of the place; the place; then `text_options` as written, such as
/// "text='Lobby'".
std::string caption_line(std::optional<std::string_view> fontfile,
                         const caption_place& at,
                         std::string_view text_options);

/// The clock's drawtext text, starting at start_s seconds after midnight.
std::string clock_text(long long start_s);

/// The date's drawtext text for a recording with a record whose local time
/// is local_s seconds since 1970: it runs with the frames.
std::string date_text(long long local_s);

/// The caption filter the program builds: camera name, date (both as the
/// filter writes them, escaped), and the clock starting at start_s seconds
/// after midnight. With `fontfile` all three lines are drawn in it at the
/// corners; without, in the default font stacked at the left edge.
std::string caption_filter(std::optional<std::string_view> fontfile,
                           std::string_view camera, std::string_view date,
                           long long start_s);

/// The same with the lines at `at`.
std::string caption_filter(std::optional<std::string_view> fontfile,
                           std::string_view camera, std::string_view date,
                           long long start_s, const caption_places& at);

/// The copy's comment tag for a video named `name` whose SHA-256 is
/// `sha256` (or "*" where the entries are matched as patterns).
std::string copy_comment(std::string_view name, std::string_view sha256);

/// The encode's options after its filter, as the "FFmpeg command: " line
/// shows them, with a space at either end: every frame kept at its own
/// time, x264 on its fixed 8 threads, the sound options (such as "-c:a:0
/// copy"), the copy's creation_time, if it gets one, and its `comment`.
std::string encode_options(std::string_view sound_options,
                           std::optional<std::string_view> creation_time,
                           std::string_view comment);

/// The creation_time of a copy of a recording with the test-video tool's
/// default record: its UTC time.
inline constexpr std::string_view default_record_utc = "1973-03-03T09:46:40Z";

/// The local time of the test-video tool's default record in seconds since
/// 1970 (03-03-1973 04:46:40 at GMT-5), and its time of day.
inline constexpr long long default_record_local_s = 99982000;
inline constexpr long long default_record_start_s = 17200;

}  // namespace brisquel::testing
