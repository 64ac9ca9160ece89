#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/interrupt.h"
#include "base/progress_data.h"
#include "base/startup.h"
#include "overlay/job.h"
#include "process/subprocess.h"
#include "progress/display.h"

namespace brisquel {

/// One video's job: the per-file job in the program. Errors it reports go
/// to the display's show_error(), positions inside the video to the batch's
/// progress.
using video_job = std::function<std::optional<outcome>(
    const settings& s, const std::filesystem::path& video,
    progress_data* progress, const error_report& report_error,
    const position_report& report_position)>;

/// Seconds from any fixed origin, for measuring durations.
using seconds_clock = std::function<double()>;

/// The system's monotonic clock, which setting the system's time never
/// moves: every duration the batch shows is measured with it.
double monotonic_clock_s();

/// The interrupt that has arrived, if any.
using interrupt_check = std::function<std::optional<interrupt>()>;

/// Runs the job on each video in order, keeps the tallies and the estimate,
/// feeds the display and logs the summary (and, on macOS, pauses). Returns
/// the tallies. Once `interrupted` reports an interrupt (looked at before
/// each video and after each job) it starts no further video: it logs
/// "Interrupted by NAME", followed by "; not finished: FILE" when the job
/// it was in gave no outcome, then the summary so far, and hands the
/// display interrupted() without pausing. An interrupt at the macOS pause
/// after the summary ends that pause and is logged as "Interrupted by NAME".
progress_data run_batch(
    const settings& s, const std::vector<std::filesystem::path>& videos,
    batch_display& display, const video_job& job,
    const seconds_clock& clock = monotonic_clock_s,
    const interrupt_check& interrupted = received_interrupt);

/// One video's job that leaves its encode running (overlay/job.h).
using starting_job = starting_job_of_a_run;

/// run_batch with up to `jobs` videos at once, from the one thread: each
/// job is started in turn (its preparation waited for as before) and its
/// encode left running while the next one is prepared; the encodes are read
/// while any wait goes on and finished (their copies published, counted) as
/// they end. Each video's log lines, its "[idx/n] Processing:" line first,
/// are written together when it ends; the "Progress: K/n" line counts the
/// videos ended. The display names every video under way. The close box
/// lets the videos under way end, starts no other and ends with
/// "Processing cancelled by user". An interrupt stops every FFmpeg, removes
/// every unfinished copy, writes what those videos logged so far and
/// "Interrupted by NAME; not finished: FILE, FILE", then the summary so far.
progress_data run_batch(
    const settings& s, const std::vector<std::filesystem::path>& videos,
    batch_display& display, const starting_job& start, int jobs,
    const seconds_clock& clock = monotonic_clock_s,
    const interrupt_check& interrupted = received_interrupt);

/// The run that keeps a Mac from idle sleep until the process `pid` ends:
/// "/usr/bin/caffeinate", "-i", "-w", pid. Empty on other platforms.
command keep_awake_command(platform plat, int pid);

/// The parts of the program that live outside the driver, joined in main.
struct program_parts {
  video_job job;
  std::function<std::unique_ptr<batch_display>(const settings&)> make_display;
  /// The job for runs of several videos at once.
  starting_job start;
};

}  // namespace brisquel
