/*
 * Shows a batch through a progress file and, on macOS, a viewer opened beside it.
 * make_batch_display chooses between this view and the window. Calls run from start through
 * refresh and show_moment, which each rewrite the file, to complete or interrupted, which write
 * the last page and on macOS close the viewer.
 */
#include "progress/display.h"

#include <chrono>
#include <thread>

#include "progress/estimate.h"
#include "progress/osascript.h"

namespace brisquel {
namespace {

// The viewer redraws every half second: a second is enough for it to come up
// before the first page and to show the last one before it is closed.
void wait_for_viewer() { std::this_thread::sleep_for(std::chrono::seconds(1)); }

}  // namespace

terminal_display::terminal_display(platform plat, std::filesystem::path file)
    : plat_(plat), file_(std::move(file)) {}

void terminal_display::start(int) {
  // Reset before the viewer opens, which could otherwise come up on what the file held before.
  reset_progress_file(file_);
  if (plat_ != platform::macos) return;
  start_viewer();
  wait_for_viewer();
}

void terminal_display::refresh(int idx, int n, const std::string& file_name,
                               const progress_data& progress, double) {
  const int completed = progress.success + progress.skipped + progress.failed;
  write_progress_file(idx, n, file_name, completed, progress, {}, file_);
  if (plat_ == platform::macos) check_viewer();
}

void terminal_display::show_moment(const batch_moment& m,
                                   const progress_data& progress) {
  const std::string position =
      m.position ? position_text(m.position->done_s, m.position->duration_s)
                 : std::string();
  // Changed on a copy, so the caller's tallies stay as they are; without an estimate the caller's
  // est_time is shown.
  progress_data shown = progress;
  if (m.left_s) shown.est_time = format_minutes_seconds(*m.left_s);
  // The share becomes a count of videos, fractions included: 0.3125 of 8 videos is 2.5, where
  // refresh passes whole ones.
  write_progress_file(m.idx, m.n, m.file_name, m.share * m.n, shown, position,
                      file_);
}

void terminal_display::complete(const progress_data& progress, double total_s,
                                double) {
  minutes_seconds total = split_minutes_seconds(total_s);
  write_completion_file(progress, total.minutes, total.seconds, file_);
  if (plat_ != platform::macos) return;
  wait_for_viewer();
  close_viewer();
}

void terminal_display::interrupted(const progress_data& progress,
                                   double total_s) {
  complete(progress, total_s, total_s);
}

void terminal_display::show_error(const std::vector<std::string>& lines) {
  show_error_dialog(plat_, lines);
}

std::unique_ptr<batch_display> make_batch_display(const settings& s) {
  // A null window falls through to the terminal view, so the caller gets a display either way.
  if (s.plat == platform::windows)
    if (auto window = make_window_display(s)) return window;
  return std::make_unique<terminal_display>(s.plat);
}

}  // namespace brisquel
