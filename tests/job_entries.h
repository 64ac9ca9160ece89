#pragma once

// The log entries of whole runs over a fixture of videos, for the Linux
// program and the Windows package alike.

#include <string>
#include <vector>

#include "base/platform.h"
#include "tests/fixtures.h"

namespace brisquel::testing {

/// The entries of one video's job from "Processing: " to its "Created: " or
/// FFmpeg error entry, as the build for `plat` logs them with `ffmpeg` and
/// the caption font `font` (both as logged).
std::vector<std::string> job_entries(const fixture_video& v, platform plat,
                                     const std::string& ffmpeg,
                                     const std::string& font);

/// The entries of the selection's scan: each video's folder and path, then
/// the count to process.
std::vector<std::string> scan_entries(const std::vector<fixture_video>& videos,
                                      platform plat);

/// A first run's entries for `videos`, from each "[i/n] Processing: " line
/// through its job and the progress line after it.
std::vector<std::string> first_run_entries(
    const std::vector<fixture_video>& videos, platform plat,
    const std::string& ffmpeg, const std::string& font);

/// The same for the next run, which skips each video that has its copy and
/// tries the others again.
std::vector<std::string> next_run_entries(
    const std::vector<fixture_video>& videos, platform plat,
    const std::string& ffmpeg, const std::string& font);

/// The batch's closing entry, its time left open.
std::string summary(int ok, int skipped, int failed);

/// Expects `actual` to match `expected` entry by entry (glob_match
/// patterns), naming each entry that differs.
void expect_entries(const std::vector<std::string>& expected,
                    const std::vector<std::string>& actual);

}  // namespace brisquel::testing
