/*
 * Compares, byte for byte, the progress and completion pages and the commands for the Terminal
 * viewer and the error dialog. Expected pages are built from the banner helpers and matched as
 * whole strings. Two fixed strings must change together: the completion page ends in __EXIT__,
 * which the viewer's shell loop looks for, and the start script sets the window title that the
 * close script searches for.
 */
#include "progress/terminal_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "progress/osascript.h"

namespace brisquel {
namespace {

const std::string rule(60, '=');

// The title has 17 characters, so 43 of the 60 columns are left: 21 before it and 22 after it.
std::string progress_banner() {
  return "\n\n\n" + rule + "\n" + std::string(21, ' ') + "BRISQUEL PROGRESS" +
         std::string(22, ' ') + "\n" + rule + "\n\n";
}

// With no estimate the ETA line is left out and a lone newline takes its place, so the page ends
// in two blank lines.
TEST(ProgressPage, BeforeFirstOfThreeHasEmptyBarAndEmptyEtaSlot) {
  progress_data progress;
  std::string expected = progress_banner() +
                         "  Processing file 1 of 3\n\n"
                         "  Current: clip one.mp4\n\n"
                         "  " +
                         std::string(50, '-') +
                         " 0%\n\n"
                         "  [  OK  ] Completed: 0\n"
                         "  [ SKIP ] Skipped:   0\n"
                         "  [ FAIL ] Failed:    0\n\n"
                         "\n";
  EXPECT_EQ(progress_page(1, 3, "clip one.mp4", 0, progress), expected);
}

// Both figures are cut off, not rounded: 1 of 3 is 16.67 of the bar's 50 cells and 33.3 percent,
// giving 16 and 33.
TEST(ProgressPage, BarPercentageAndEtaFollowTheCounts) {
  struct row {
    int idx, n, success, skipped, failed;
    const char* est_time;
    int hashes;
    const char* pct;
  };
  // 29 of 50: the bar counts 29 exactly, the percentage falls short of 58.
  for (const row& r : {row{2, 3, 1, 0, 0, "0m 40s", 16, "33"},
                       row{4, 4, 3, 0, 0, "1m 20s", 37, "75"},
                       row{30, 50, 20, 6, 3, "", 29, "57"},
                       row{30, 50, 29, 0, 0, "3m 0s", 29, "57"},
                       row{3, 3, 0, 2, 0, "", 33, "66"}}) {
    progress_data progress;
    progress.success = r.success;
    progress.skipped = r.skipped;
    progress.failed = r.failed;
    progress.est_time = r.est_time;
    // Skipped and failed files advance the bar like successful ones: 20 + 6 + 3 and 29 + 0 + 0
    // must draw the same 29 cells.
    int completed = r.success + r.skipped + r.failed;
    std::string eta =
        progress.est_time.empty()
            ? std::string("\n")
            : "  [ETA] Estimated time remaining: " + progress.est_time + "\n\n";
    std::string expected =
        progress_banner() + "  Processing file " + std::to_string(r.idx) +
        " of " + std::to_string(r.n) + "\n\n  Current: v.mp4\n\n  " +
        std::string(r.hashes, '#') + std::string(50 - r.hashes, '-') + " " +
        r.pct + "%\n\n  [  OK  ] Completed: " + std::to_string(r.success) +
        "\n  [ SKIP ] Skipped:   " + std::to_string(r.skipped) +
        "\n  [ FAIL ] Failed:    " + std::to_string(r.failed) + "\n\n" + eta;
    EXPECT_EQ(progress_page(r.idx, r.n, "v.mp4", completed, progress), expected)
        << completed << " of " << r.n;
  }
}

// During a video: the share done of it counts in the bar and the
// percentage, and its position has a line of its own.
TEST(ProgressPage, InsideAVideoTheShareAndThePositionShow) {
  // 1.5 of 4 is 0.375, so the bar gets 18 cells (18.75 cut off) and the percentage is 37 (37.5 cut
  // off). The Completed count stays at progress.success.
  progress_data progress;
  progress.success = 1;
  progress.est_time = "2m 5s";
  const std::string expected = progress_banner() +
                               "  Processing file 2 of 4\n\n"
                               "  Current: v.mp4\n\n"
                               "  Position: 0:30 of 1:00\n\n"
                               "  " +
                               std::string(18, '#') + std::string(32, '-') +
                               " 37%\n\n"
                               "  [  OK  ] Completed: 1\n"
                               "  [ SKIP ] Skipped:   0\n"
                               "  [ FAIL ] Failed:    0\n\n"
                               "  [ETA] Estimated time remaining: 2m 5s\n\n";
  EXPECT_EQ(progress_page(2, 4, "v.mp4", 1.5, progress, "0:30 of 1:00"),
            expected);
}

std::string completion_banner() {
  return "\n\n\n" + rule + "\n" + std::string(25, ' ') + "COMPLETE!" +
         std::string(26, ' ') + "\n" + rule + "\n\n";
}

// The marker must be spelled as in the viewer's case pattern. The loop prints the page before it
// tests for the marker, so the final page is shown before the viewer stops.
TEST(CompletionPage, WithoutSkippedFilesHasNoListAndEndsInTheMarker) {
  progress_data progress;
  progress.success = 3;
  progress.failed = 1;
  std::string expected = completion_banner() +
                         "  [  OK  ] Successfully processed: 3\n"
                         "  [ SKIP ] Skipped (already done): 0\n"
                         "  [ FAIL ] Failed: 1\n\n"
                         "  Total time: 2m 5s\n\n"
                         "  Output files saved to: with_overlay/\n\n\n"
                         "__EXIT__";
  EXPECT_EQ(completion_page(progress, 2, 5), expected);
}

TEST(CompletionPage, ListsEverySkippedNameAfterABullet) {
  progress_data progress;
  progress.success = 1;
  progress.skipped = 2;
  progress.skipped_files = {"front door.mp4", "caf\u00e9.mp4"};
  std::string expected = completion_banner() +
                         "  [  OK  ] Successfully processed: 1\n"
                         "  [ SKIP ] Skipped (already done): 2\n"
                         "  [ FAIL ] Failed: 0\n\n"
                         "  Previously processed files:\n"
                         "    \xE2\x80\xA2 front door.mp4\n"
                         "    \xE2\x80\xA2 caf\xC3\xA9.mp4\n"
                         "\n"
                         "  Total time: 0m 59s\n\n"
                         "  Output files saved to: with_overlay/\n\n\n"
                         "__EXIT__";
  EXPECT_EQ(completion_page(progress, 0, 59), expected);
}

// The loop gets the page's path as $1 and a process id as $2. The x echoed after cat keeps the
// trailing newlines that command substitution would strip, and ${p%x} takes it off again. kill -0
// only tests that the process exists, so the viewer also stops when that process ends without
// writing the marker.
TEST(ViewerScripts, AreTheExactAppleScriptTexts) {
  EXPECT_EQ(
      viewer_start_script(4242),
      (std::vector<std::string>{
          R"x(tell application "Terminal" to set t to do script " exec /bin/sh -c 'clear; while true; do clear; if p=$(cat \"$1\" 2>/dev/null && echo x); then printf %s \"${p%x}\"; else echo \"Starting...\"; fi; case $p in *__EXIT__*) exit;; esac; kill -0 \"$2\" 2>/dev/null || exit; sleep 0.5; done' sh '/tmp/brisquel_progress.txt' 4242")x",
          R"x(tell application "Terminal" to set custom title of t to "Brisquel progress")x",
          R"x(tell application "Terminal" to activate)x"}));
  // The running check keeps the tell from launching Terminal. Windows are visited from the last to
  // the first because closing one renumbers those behind it, while the lower numbers still to come
  // stay valid.
  EXPECT_EQ(
      viewer_close_script(),
      (std::vector<std::string>{
          R"x(if application "Terminal" is running then)x",
          R"x(tell application "Terminal")x",
          R"x(repeat with i from (count windows) to 1 by -1)x",
          R"x(if (get custom title of tabs of window i) contains "Brisquel progress" then close window i)x",
          R"x(end repeat)x", R"x(end tell)x", R"x(end if)x"}));
}

// The path is quoted for sh first (a single quote as '\''), then the whole
// command is escaped for the AppleScript string (\ and " get a backslash).
TEST(ViewerScripts, QuoteAnyProgressFilePath) {
  // The quote in it's becomes '\'' for sh and then '\\'' for AppleScript, so the backslash added
  // for sh is escaped as well. $c stays as it is because sh expands nothing inside single quotes.
  EXPECT_EQ(
      viewer_start_script(7, R"(/tmp/it's "a" \b $c.txt)").front(),
      R"x(tell application "Terminal" to set t to do script " exec /bin/sh -c 'clear; while true; do clear; if p=$(cat \"$1\" 2>/dev/null && echo x); then printf %s \"${p%x}\"; else echo \"Starting...\"; fi; case $p in *__EXIT__*) exit;; esac; kill -0 \"$2\" 2>/dev/null || exit; sleep 0.5; done' sh '/tmp/it'\\''s \"a\" \\b $c.txt' 7")x");
}

TEST(ErrorDialog, OsascriptStatementWithEscapedInsertions) {
  EXPECT_EQ(applescript_escape(R"(C:\cams\"A" \")"), R"(C:\\cams\\\"A\" \\\")");
  // Each element becomes a line of the dialog, an empty one a blank line. The backslash and n
  // between them must be added after the escaping, which would otherwise double that backslash.
  const command cmd = error_dialog_command(
      {"Permission Error", "", "Cannot create output folder:",
       R"(/Vol/"x"\with_overlay)", "", "Please check folder permissions."});
  EXPECT_EQ(cmd,
            (command{"/usr/bin/osascript", "-e", "tell me to activate", "-e",
                     "display dialog \"Permission Error\\n\\nCannot create "
                     "output folder:\\n/Vol/\\\"x\\\"\\\\with_overlay\\n\\n"
                     "Please check folder permissions.\" buttons {\"OK\"} "
                     "with title \"Brisquel Error\" with icon stop"}));
}

// osascript reads its -e arguments as the lines of one script, so a tell block can span several of
// them.
TEST(Osascript, EachScriptLineFollowsAnE) {
  EXPECT_EQ(osascript_command({"tell a", "end tell"}),
            (command{"osascript", "-e", "tell a", "-e", "end tell"}));
}

}  // namespace
}  // namespace brisquel
