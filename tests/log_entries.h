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

/// The caption filter the program builds with one font for all three lines:
/// camera name, date, and the clock starting at start_s seconds after
/// midnight. `fontfile` is as the filter writes it (escaped).
std::string caption_filter(std::string_view fontfile, std::string_view camera,
                           std::string_view date, long long start_s);

/// The encode's arguments between the filter and the output as the
/// "FFmpeg command: " line shows them, with a space at either end: every
/// frame kept at its own time, the sound as `audio` ("copy" or "aac") and the
/// copy's creation_time, if it gets one.
std::string encode_options(std::string_view audio,
                           std::optional<std::string_view> creation_time);

/// The creation_time of a copy of a recording with the test-video tool's
/// default record: its UTC time.
inline constexpr std::string_view default_record_utc = "1973-03-03T09:46:40Z";

}  // namespace brisquel::testing
