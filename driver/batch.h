#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/progress_data.h"
#include "base/startup.h"
#include "ffmpeg/subprocess.h"
#include "progress/display.h"

namespace brisquel {

/// One video's job: the per-file job in the program.
using video_job = std::function<std::optional<outcome>(
    const settings& s, const std::filesystem::path& video,
    progress_data* progress)>;

/// Wall-clock seconds, from any fixed origin.
using seconds_clock = std::function<double()>;

/// The system's wall clock.
double wall_clock_s();

/// Runs the job on each video in order, keeps the tallies and the estimate,
/// feeds the display and logs the summary (and, on macOS, pauses). Returns
/// the tallies.
progress_data run_batch(const settings& s,
                        const std::vector<std::filesystem::path>& videos,
                        batch_display& display, const video_job& job,
                        const seconds_clock& clock = wall_clock_s);

/// The run that keeps a Mac from idle sleep until the process `pid` ends:
/// "/usr/bin/caffeinate", "-i", "-w", pid. Empty on other platforms.
command keep_awake_command(platform plat, int pid);

/// The parts of the program that live outside the driver, joined in main.
struct program_parts {
  video_job job;
  std::function<std::unique_ptr<batch_display>(const settings&)> make_display;
};

}  // namespace brisquel
