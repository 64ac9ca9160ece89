#pragma once

// The runs of osascript, the macOS AppleScript runner: the Terminal
// viewer's and the error dialog. They go through process/ like every other
// child.

#include <string>
#include <string_view>
#include <vector>

#include "base/platform.h"
#include "process/subprocess.h"

namespace brisquel {

/// Text for an AppleScript string literal: backslashes doubled, then double
/// quotes preceded by a backslash.
std::string applescript_escape(std::string_view text);

/// "osascript", to be found on the search path, with "-e" before each line
/// of `scripts`.
command osascript_command(const std::vector<std::string>& scripts);

/// Starts osascript_command(scripts) detached, its output and error output
/// into pipes that are read only once it has ended. Does not wait. Returns
/// an empty text, or why it could not be started ("cannot be started: " and
/// the system's reason); nothing starts, and nothing is reported, once an
/// interrupt has been recorded.
std::string start_osascript_detached(const std::vector<std::string>& scripts);

/// Reaps the runs of start_osascript_detached that have ended, without
/// waiting for those that still run. Returns an empty text when none of
/// them failed, otherwise how the first failed one ended: "ended with
/// status N" and, after ": ", the first line of its error output, if any.
/// After an interrupt a run still going is stopped (process/'s interrupt
/// rules) and counts as no failure.
std::string reap_detached_osascript();

/// Runs osascript_command(scripts), its error output discarded and its
/// output on this program's, and waits for it to end, after an interrupt
/// too: it tidies up what the batch opened. Returns an empty text when it
/// ended with status 0, otherwise why not.
std::string run_osascript_waiting(const std::vector<std::string>& scripts);

/// The osascript run that brings itself to the front and shows the macOS
/// error dialog "Brisquel Error" with `lines` as its message, each line
/// passed through applescript_escape().
command error_dialog_command(const std::vector<std::string>& lines);

/// Runs `dialog` with its outputs on the null device and waits until it has
/// ended, that is, until the dialog has been dismissed. Its exit status is
/// not examined, and a runner that cannot be started or waited for changes
/// nothing: the dialog is a courtesy on top of the log line.
void run_error_dialog(const command& dialog);

/// On macOS, run_error_dialog(error_dialog_command(lines)); other platforms
/// show no dialog.
void show_error_dialog(platform plat, const std::vector<std::string>& lines);

}  // namespace brisquel
