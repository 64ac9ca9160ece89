#include "progress/terminal_view.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "base/log.h"
#include "base/system.h"
#include "progress/osascript.h"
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

int percent_of(double completed, int n) {
  if (completed <= 0 || n <= 0) return 0;
  return std::clamp(static_cast<int>(completed / n * 100), 0, 100);
}

std::string bar_of(double completed, int n) {
  int filled = 0;
  if (completed > 0 && n > 0)
    filled =
        std::clamp(static_cast<int>(bar_length * completed / n), 0, bar_length);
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

// One warning for the whole run: the first refusal explains the missing
// window, and every later osascript run would meet the same one.
void warn_viewer_failed(const std::string& why) {
  static std::atomic<bool> warned{false};
  if (why.empty() || warned.exchange(true)) return;
  log("WARNING: Terminal progress view not shown: osascript " + why +
      " (System Settings > Privacy & Security > Automation must allow the "
      "control of Terminal)");
}

// Single quotes keep everything as it is; a single quote itself ends the
// quoting, is written escaped, and the quoting starts again.
std::string sh_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

std::string progress_page(int idx, int n, std::string_view current_file,
                          double completed, const progress_data& progress,
                          std::string_view position) {
  std::string page = banner("BRISQUEL PROGRESS");
  page += "  Processing file " + std::to_string(idx) + " of " +
          std::to_string(n) + "\n\n";
  page += "  Current: ";
  page += current_file;
  page += "\n\n";
  if (!position.empty()) {
    page += "  Position: ";
    page += position;
    page += "\n\n";
  }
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
                         double completed, const progress_data& progress,
                         std::string_view position,
                         const std::filesystem::path& file) {
  rewrite(file,
          progress_page(idx, n, current_file, completed, progress, position));
}

void write_completion_file(const progress_data& progress, long long minutes,
                           int seconds, const std::filesystem::path& file) {
  rewrite(file, completion_page(progress, minutes, seconds));
}

void reset_progress_file(const std::filesystem::path& file) {
  rewrite(file, "");
}

std::vector<std::string> viewer_start_script(
    int program_pid, const std::filesystem::path& file) {
  // The loop gets the file and the process id as $1 and $2, so the file's
  // path is never read as shell text. The leading space keeps the line out
  // of the history of shells that skip such lines. The marker is looked for
  // in the very read that was printed, so a page caught half-written is
  // never the last one shown.
  const std::string shell_command =
      " exec /bin/sh -c 'clear; while true; do clear; if p=$(cat \"$1\" "
      "2>/dev/null && echo x); then printf %s \"${p%x}\"; else echo "
      "\"Starting...\"; fi; case $p in *__EXIT__*) exit;; esac; kill -0 "
      "\"$2\" 2>/dev/null || exit; sleep 0.5; done' sh " +
      sh_quoted(file.string()) + " " + std::to_string(program_pid);
  return {"tell application \"Terminal\" to set t to do script \"" +
              applescript_escape(shell_command) + "\"",
          "tell application \"Terminal\" to set custom title of t to \"" +
              std::string(viewer_title) + "\"",
          "tell application \"Terminal\" to activate"};
}

std::vector<std::string> viewer_close_script() {
  // Counting down: closing a window moves the later ones forward.
  return {"if application \"Terminal\" is running then",
          "tell application \"Terminal\"",
          "repeat with i from (count windows) to 1 by -1",
          "if (get custom title of tabs of window i) contains \"" +
              std::string(viewer_title) + "\" then close window i",
          "end repeat",
          "end tell",
          "end if"};
}

void start_viewer() {
  std::string why;
  try {
    why = start_osascript_detached(viewer_start_script(sys::process_id()));
  } catch (const std::exception& e) {
    why = e.what();
  }
  warn_viewer_failed(why);
}

void check_viewer() {
  std::string why;
  try {
    why = reap_detached_osascript();
  } catch (const std::exception& e) {
    why = e.what();
  }
  warn_viewer_failed(why);
}

void close_viewer() {
  std::string why;
  try {
    why = run_osascript_waiting(viewer_close_script());
  } catch (const std::exception& e) {
    why = e.what();
  }
  warn_viewer_failed(why);
  check_viewer();
}

}  // namespace brisquel
