#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/progress_data.h"

namespace brisquel {

/// Where the Terminal viewer reads the progress from.
inline const std::filesystem::path progress_file_path =
    "/tmp/brisquel_progress.txt";

/// The text of the progress page shown while video idx of n runs: UTF-8
/// with LF line breaks, percentage and bar from completed of n, where
/// completed counts the finished videos and the share done of the one under
/// way; `position` in that video ("12:05 of 58:20") on a line of its own
/// when given.
std::string progress_page(int idx, int n, std::string_view current_file,
                          double completed, const progress_data& progress,
                          std::string_view position = {});

/// The text of the final page, ending in "__EXIT__" with no line break.
std::string completion_page(const progress_data& progress, long long minutes,
                            int seconds);

/// Rewrites the progress file in place with the progress page. The file is
/// written only when it is (or is newly created as) a regular file of the
/// user running the program, reached without a symbolic link; otherwise, or
/// when the write fails, nothing is written and one "WARNING: " line is
/// logged for the path in the whole run. Never throws.
void write_progress_file(
    int idx, int n, std::string_view current_file, double completed,
    const progress_data& progress, std::string_view position = {},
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

/// The custom title of the viewer's Terminal tab, by which close_viewer
/// finds its window.
inline constexpr std::string_view viewer_title = "Brisquel progress";

/// Opens the Terminal window that redraws the progress file until the file
/// holds "__EXIT__" or this process is gone: runs "osascript" from the
/// search path with viewer_start_script() for this process's id; its output
/// goes into pipes that are never read unless it fails. Returns at once,
/// without waiting for osascript.
void start_viewer();

/// Logs, once for the whole run, a warning when an osascript run of the
/// viewer has failed since the last check (the user refused Brisquel the
/// control of Terminal, for instance). Does not wait.
void check_viewer();

/// Closes the viewer's window, if Terminal is running: runs "osascript" with
/// viewer_close_script(), its error output discarded and its output on this
/// program's, waits for it and warns as check_viewer does. Harmless when no
/// viewer was started, so an interrupted run can call it too.
void close_viewer();

/// The lines of the script that opens the viewer, each passed after "-e":
/// Terminal runs, in a new window, /bin/sh with the redraw loop over `file`
/// that also ends once process `program_pid` is gone (never typed into the
/// user's own shell, which may be neither POSIX nor quiet), names that tab
/// viewer_title and comes to the front.
std::vector<std::string> viewer_start_script(
    int program_pid, const std::filesystem::path& file = progress_file_path);

/// The lines of the closing script: when Terminal is running (it is never
/// started for this), every window with a tab titled viewer_title closes.
std::vector<std::string> viewer_close_script();

}  // namespace brisquel
