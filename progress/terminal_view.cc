#include "progress/terminal_view.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "base/log.h"
#include "progress/terminal_io.h"

namespace brisquel {
namespace {

constexpr int page_width = 60;
constexpr int bar_length = 50;

std::string banner_rule() { return std::string(page_width, '='); }

// Extra space on the right when the padding is odd.
std::string centred(std::string_view heading) {
  int pad = std::max(0, page_width - static_cast<int>(heading.size()));
  int left = pad / 2;
  return std::string(left, ' ') + std::string(heading) +
         std::string(pad - left, ' ');
}

std::string banner(std::string_view heading) {
  return "\n\n\n" + banner_rule() + "\n" + centred(heading) + "\n" +
         banner_rule() + "\n\n";
}

int percent_of(int completed, int n) {
  if (completed == 0 || n <= 0) return 0;
  return static_cast<int>(static_cast<double>(completed) / n * 100);
}

std::string bar_of(int completed, int n) {
  int filled = 0;
  if (completed != 0 && n > 0)
    filled = std::clamp(bar_length * completed / n, 0, bar_length);
  return std::string(filled, '#') + std::string(bar_length - filled, '-');
}

// One warning per path for the whole run: the batch rewrites the file before
// every video, and a refused file stays refused.
void warn_once(const std::filesystem::path& file, const std::string& why) {
  static std::mutex guard;
  static std::set<std::filesystem::path> warned;
  std::lock_guard<std::mutex> lock(guard);
  if (!warned.insert(file).second) return;
  log("WARNING: Progress file " + file.string() + " not written: " + why);
}

void rewrite(const std::filesystem::path& file, std::string_view bytes) {
  std::string why;
  try {
    why = terminal_io::rewrite_own_file(file, bytes);
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (!why.empty()) warn_once(file, why);
}

}  // namespace

std::string progress_page(int idx, int n, std::string_view current_file,
                          int completed, const progress_data& progress) {
  std::string page = banner("BRISQUEL PROGRESS");
  page += "  Processing file " + std::to_string(idx) + " of " +
          std::to_string(n) + "\n\n";
  page += "  Current: ";
  page += current_file;
  page += "\n\n";
  page += "  " + bar_of(completed, n) + " " +
          std::to_string(percent_of(completed, n)) + "%\n\n";
  page += "  [  OK  ] Completed: " + std::to_string(progress.success) + "\n";
  page += "  [ SKIP ] Skipped:   " + std::to_string(progress.skipped) + "\n";
  page += "  [ FAIL ] Failed:    " + std::to_string(progress.failed) + "\n\n";
  if (progress.est_time.empty())
    page += "\n";
  else
    page += "  [ETA] Estimated time remaining: " + progress.est_time + "\n\n";
  return page;
}

std::string completion_page(const progress_data& progress, long long minutes,
                            int seconds) {
  std::string page = banner("COMPLETE!");
  page +=
      "  [  OK  ] Successfully processed: " + std::to_string(progress.success) +
      "\n";
  page +=
      "  [ SKIP ] Skipped (already done): " + std::to_string(progress.skipped) +
      "\n";
  page += "  [ FAIL ] Failed: " + std::to_string(progress.failed) + "\n\n";
  if (!progress.skipped_files.empty()) {
    page += "  Previously processed files:\n";
    for (const std::string& name : progress.skipped_files)
      page += "    \u2022 " + name + "\n";
    page += "\n";
  }
  page += "  Total time: " + std::to_string(minutes) + "m " +
          std::to_string(seconds) + "s\n\n";
  page += "  Output files saved to: with_overlay/\n\n\n";
  page += "__EXIT__";
  return page;
}

void write_progress_file(int idx, int n, std::string_view current_file,
                         int completed, const progress_data& progress,
                         const std::filesystem::path& file) {
  rewrite(file, progress_page(idx, n, current_file, completed, progress));
}

void write_completion_file(const progress_data& progress, long long minutes,
                           int seconds, const std::filesystem::path& file) {
  rewrite(file, completion_page(progress, minutes, seconds));
}

void reset_progress_file(const std::filesystem::path& file) {
  rewrite(file, "");
}

std::string viewer_loop_script(const std::filesystem::path& file) {
  const std::string p = file.string();
  return "tell application \"Terminal\" to do script \"clear && while true; "
         "do clear; cat " +
         p + " 2>/dev/null || echo \\\"Starting...\\\"; if grep -q __EXIT__ " +
         p + " 2>/dev/null; then exit; fi; sleep 0.5; done\"";
}

std::string viewer_close_script(const std::filesystem::path& file) {
  return "tell application \"Terminal\" to close (every window whose name "
         "contains \"" +
         file.string() + "\")";
}

void start_viewer() {
  try {
    terminal_io::start_osascript_detached(
        {viewer_loop_script(), std::string(viewer_activate_script)});
  } catch (const std::exception&) {
    // Nothing checks that the viewer started; the batch runs the same.
  }
}

void close_viewer() {
  try {
    terminal_io::run_osascript_waiting({viewer_close_script()});
  } catch (const std::exception&) {
    // As for start_viewer.
  }
}

}  // namespace brisquel
