#pragma once

#include <filesystem>
#include <string>

#include "driver/progress_data.h"

namespace brisquel {

/// Where the Terminal viewer reads the progress from.
inline const std::filesystem::path progress_file_path =
    "/tmp/brisquel_progress.txt";

/// The text of the progress page shown before video idx of n.
std::string progress_page(int idx, int n, std::string_view current_file,
                          int completed, const progress_data& progress);

/// The text of the final page, ending in "__EXIT__".
std::string completion_page(const progress_data& progress, long long minutes,
                            int seconds);

/// Rewrites the progress file in place with the progress page.
void write_progress_file(int idx, int n, std::string_view current_file,
                         int completed, const progress_data& progress,
                         const std::filesystem::path& file =
                             progress_file_path);

/// Rewrites the progress file in place with the completion page.
void write_completion_file(const progress_data& progress, long long minutes,
                           int seconds,
                           const std::filesystem::path& file =
                               progress_file_path);

/// Opens the Terminal window that redraws the progress file; returns at once.
void start_viewer();

/// Closes that window; waits for osascript to finish.
void close_viewer();

}  // namespace brisquel
