#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/platform.h"

namespace brisquel {

/// What start-up settles before anything is logged. Every later step takes
/// its paths from here.
struct settings {
  platform plat = platform::other;
  run_mode mode = run_mode::source;
  /// macOS only: ~/Library/Logs/TorvaneBrisquel; empty elsewhere.
  std::filesystem::path LOG_DIR;
  /// The run log, "overlay_log.txt" (relative in a source run off macOS).
  std::filesystem::path LOG_FILE;
  /// The FFmpeg program.
  std::filesystem::path FFMPEG_PATH;
  /// How long each codec probe may run before it is killed. Tests that
  /// stand in a hanging FFmpeg shorten it.
  std::chrono::milliseconds probe_limit{15000};
  /// The folder the program counts as its own: the executable's folder when
  /// packaged, the project's driver/ folder in a source run.
  std::filesystem::path program_dir;
  /// The user's home folder; empty when unknown.
  std::filesystem::path home_dir;
};

/// The facts start-up reads from the system, gathered in one place so tests
/// can supply them for any platform.
struct startup_inputs {
  platform plat = platform::other;
  run_mode mode = run_mode::source;
  /// The folder that holds the running executable.
  std::filesystem::path executable_dir;
  /// The project's driver/ source folder, fixed when building: the
  /// program's own folder in a source run.
  std::filesystem::path source_dir;
  /// Windows packaged builds: the folder of the packaged support files, if
  /// the packaging reports one.
  std::optional<std::filesystem::path> support_dir;
  /// The user's home folder (for LOG_DIR on macOS).
  std::filesystem::path home_dir;
  /// The search path (PATH), for the fallback to a system ffmpeg.
  std::string search_path;
  /// The file system's root, below which macOS has Homebrew's program
  /// folders; tests put it elsewhere.
  std::filesystem::path system_root = "/";
  /// XDG_STATE_HOME as set, if it is (for the packaged log off Windows and
  /// macOS).
  std::optional<std::string> xdg_state_home;
};

/// Reads the real system: this build's platform and run mode, the
/// executable's folder, the source folder it was built from, HOME (or the
/// account's home folder), PATH and XDG_STATE_HOME. This build's packaging
/// reports no support folder.
startup_inputs read_startup_inputs();

/// Where the Linux package puts its own FFmpeg, relative to the installed
/// executable's folder: "../lib/brisquel/ffmpeg" (/usr/lib/brisquel/ffmpeg
/// for /usr/bin/brisquel).
std::filesystem::path packaged_linux_ffmpeg(
    const std::filesystem::path& executable_dir);

/// Settles the program's folder, FFMPEG_PATH, LOG_DIR and LOG_FILE from the
/// inputs, creating at most the log's folder.
///
/// FFMPEG_PATH starts as the run mode's path: a packaged run's FFmpeg lies
/// beside the executable (on Windows "ffmpeg.exe" in support_dir when
/// given, else in executable_dir; elsewhere "ffmpeg" in executable_dir), a
/// source run's in the project (windows/ffmpeg.exe on Windows, mac/ffmpeg
/// elsewhere). On platform::other a packaged run takes packaged_linux_ffmpeg
/// instead when a program lies there, and a source run without a program at
/// its path takes the "ffmpeg" beside the executable (the build's own) when
/// there is one. Off Windows, when still no program lies at FFMPEG_PATH, it
/// is the first "ffmpeg" program found along the search path, made
/// absolute, and on macOS after that system_root/opt/homebrew/bin/ffmpeg,
/// then system_root/usr/local/bin/ffmpeg; when there is none it keeps the
/// path it had.
///
/// The log: on macOS LOG_DIR is ~/Library/Logs/TorvaneBrisquel and LOG_FILE
/// "overlay_log.txt" in it. A packaged run on platform::other logs to
/// "brisquel/overlay_log.txt" in the XDG state folder (xdg_state_home when
/// it is an absolute path, otherwise ~/.local/state when the home folder is
/// absolute); with neither it logs beside the executable, as a packaged
/// Windows run does. A source run off macOS logs to "overlay_log.txt" in the
/// working folder (a relative path); LOG_DIR stays empty off macOS. The
/// macOS log folder and the XDG one are created with their parents, a
/// failure ignored: the log's fallback then takes the lines.
settings settle_startup(const startup_inputs& in);

}  // namespace brisquel
