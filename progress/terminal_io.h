#pragma once

// The system calls behind the Terminal view, one source file per platform.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brisquel::terminal_io {

/// Replaces the contents of file in place with bytes: opens it without
/// following a symbolic link at that path and without truncating it, creates
/// it (mode 0600) if missing, and writes only when it is a regular file with
/// one link that belongs to the user running the program. Returns an empty
/// text on success, otherwise why nothing (or not all) was written.
std::string rewrite_own_file(const std::filesystem::path& file,
                             std::string_view bytes);

/// Starts "osascript" from the search path with "-e" before each script; its
/// output and error output go into pipes that are read only once it has
/// failed. Does not wait. Returns an empty text, or why it could not be
/// started.
std::string start_osascript_detached(const std::vector<std::string>& scripts);

/// Reaps the children of start_osascript_detached that have ended. Returns
/// an empty text when none of them failed, otherwise how the first failed
/// one ended: its exit status and the first line of its error output.
std::string reap_detached_osascript();

/// Runs "osascript" with "-e" before each script, its error output discarded
/// and its output on this program's, and waits for it to end. Returns an
/// empty text when it ended with status 0, otherwise why not.
std::string run_osascript_waiting(const std::vector<std::string>& scripts);

}  // namespace brisquel::terminal_io
