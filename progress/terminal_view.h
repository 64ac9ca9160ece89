#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/progress_data.h"

namespace brisquel {

/// Where the Terminal viewer reads the progress from.
inline const std::filesystem::path progress_file_path =
    "/tmp/brisquel_progress.txt";

/// The text of the progress page shown before video idx of n: UTF-8 with LF
/// line breaks, percentage and bar from completed of n.
std::string progress_page(int idx, int n, std::string_view current_file,
                          int completed, const progress_data& progress);

/// The text of the final page, ending in "__EXIT__" with no line break.
std::string completion_page(const progress_data& progress, long long minutes,
                            int seconds);

/// Rewrites the progress file in place with the progress page. The file is
/// written only when it is (or is newly created as) a regular file of the
/// user running the program, reached without a symbolic link; otherwise, or
/// when the write fails, nothing is written and one "WARNING: " line is
/// logged for the path in the whole run. Never throws.
void write_progress_file(
    int idx, int n, std::string_view current_file, int completed,
    const progress_data& progress,
    const std::filesystem::path& file = progress_file_path);

/// Rewrites the progress file in place with the completion page; same
/// safety rules as write_progress_file.
void write_completion_file(
    const progress_data& progress, long long minutes, int seconds,
    const std::filesystem::path& file = progress_file_path);

/// Empties the progress file (same safety rules), so that a viewer started
/// next does not find an earlier run's "__EXIT__" and stop at once.
void reset_progress_file(
    const std::filesystem::path& file = progress_file_path);

/// Opens the Terminal window that redraws the progress file: runs
/// "osascript" from the search path with the two viewer scripts; its output
/// goes into pipes that are never read. Returns at once, without waiting for
/// osascript. Does nothing when osascript cannot be started.
void start_viewer();

/// Closes that window: runs "osascript" with the closing script, its error
/// output discarded and its output on this program's, and waits for it.
void close_viewer();

/// The viewer's script texts, each passed after "-e".
std::string viewer_loop_script(
    const std::filesystem::path& file = progress_file_path);
inline constexpr std::string_view viewer_activate_script =
    "tell application \"Terminal\" to activate";
std::string viewer_close_script(
    const std::filesystem::path& file = progress_file_path);

}  // namespace brisquel
