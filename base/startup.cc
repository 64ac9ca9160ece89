#include "base/startup.h"

#include <initializer_list>

#include "base/paths.h"
#include "base/system.h"

namespace brisquel {

platform host_platform() {
#if defined(_WIN32)
  return platform::windows;
#elif defined(__APPLE__)
  return platform::macos;
#else
  return platform::other;
#endif
}

run_mode build_run_mode() {
#if defined(BRISQUEL_PACKAGED)
  return run_mode::packaged;
#else
  return run_mode::source;
#endif
}

std::string_view to_string(platform p) {
  switch (p) {
    case platform::windows:
      return "Windows";
    case platform::macos:
      return "macOS";
    case platform::other:
      break;
  }
  return "other";
}

namespace {

std::filesystem::path find_on_search_path(std::string_view search_path,
                                          std::string_view program) {
  while (true) {
    std::size_t end = search_path.find(':');
    std::string_view dir = search_path.substr(0, end);
    // An empty entry would mean the current folder: not a place to pick up
    // a program from.
    if (!dir.empty()) {
      std::filesystem::path candidate = path_from_utf8(dir) / program;
      if (sys::is_program_file(candidate)) {
        std::error_code ec;
        std::filesystem::path full = std::filesystem::absolute(candidate, ec);
        return ec ? candidate : full;
      }
    }
    if (end == std::string_view::npos) return {};
    search_path.remove_prefix(end + 1);
  }
}

std::filesystem::path first_program(
    const std::filesystem::path& root,
    std::initializer_list<std::string_view> below_root) {
  for (std::string_view relative : below_root) {
    std::filesystem::path candidate = root / relative;
    if (sys::is_program_file(candidate)) return candidate;
  }
  return {};
}

// An empty or relative XDG_STATE_HOME counts as unset, as the convention
// says. Empty when there is no absolute folder to use.
std::filesystem::path state_home(const startup_inputs& in) {
  if (in.xdg_state_home) {
    std::filesystem::path set = path_from_utf8(*in.xdg_state_home);
    if (set.is_absolute()) return set;
  }
  if (!in.home_dir.is_absolute()) return {};
  return in.home_dir / ".local" / "state";
}

}  // namespace

std::filesystem::path packaged_linux_ffmpeg(
    const std::filesystem::path& executable_dir) {
  return executable_dir.parent_path() / "lib" / "brisquel" / "ffmpeg";
}

startup_inputs read_startup_inputs() {
  startup_inputs in;
  in.plat = host_platform();
  in.mode = build_run_mode();
  in.executable_dir = sys::executable_dir();
  // CMake writes the folder with '/' on every system.
  in.source_dir = path_from_utf8(BRISQUEL_SOURCE_PROGRAM_DIR).make_preferred();
  in.home_dir = sys::home_dir();
  in.search_path = sys::environment_variable("PATH").value_or("");
  in.xdg_state_home = sys::environment_variable("XDG_STATE_HOME");
  return in;
}

settings settle_startup(const startup_inputs& in) {
  namespace fs = std::filesystem;
  settings s;
  s.plat = in.plat;
  s.mode = in.mode;
  s.program_dir =
      in.mode == run_mode::packaged ? in.executable_dir : in.source_dir;
  s.home_dir = in.home_dir;

  const bool windows = in.plat == platform::windows;
  if (in.mode == run_mode::packaged) {
    if (windows)
      s.FFMPEG_PATH = in.support_dir.value_or(in.executable_dir) / "ffmpeg.exe";
    else
      s.FFMPEG_PATH = in.executable_dir / "ffmpeg";
  } else {
    fs::path project_root = s.program_dir.parent_path();
    s.FFMPEG_PATH = windows ? project_root / "windows" / "ffmpeg.exe"
                            : project_root / "mac" / "ffmpeg";
  }
  // Linux: the package ships its FFmpeg in the program's own library
  // folder, since the one beside /usr/bin/brisquel is Debian's full
  // ffmpeg; a source build that made one puts it beside the built program.
  if (in.plat == platform::other) {
    if (in.mode == run_mode::packaged) {
      fs::path own = packaged_linux_ffmpeg(in.executable_dir);
      if (sys::is_program_file(own)) s.FFMPEG_PATH = own;
    } else if (!sys::is_program_file(s.FFMPEG_PATH) &&
               sys::is_program_file(in.executable_dir / "ffmpeg")) {
      s.FFMPEG_PATH = in.executable_dir / "ffmpeg";
    }
  }
  // Linux users install FFmpeg with their package manager, Mac users with
  // Homebrew, never at the path above; a program started from Finder gets a
  // search path without Homebrew's folders.
  if (!windows && !sys::is_program_file(s.FFMPEG_PATH)) {
    fs::path found = find_on_search_path(in.search_path, "ffmpeg");
    if (found.empty() && in.plat == platform::macos)
      found = first_program(
          in.system_root, {"opt/homebrew/bin/ffmpeg", "usr/local/bin/ffmpeg"});
    if (!found.empty()) s.FFMPEG_PATH = found;
  }

  // An installed program's folder (/usr/bin) is not the user's to write.
  const fs::path state =
      in.plat == platform::other && in.mode == run_mode::packaged
          ? state_home(in)
          : fs::path();
  if (in.plat == platform::macos) {
    s.LOG_DIR = in.home_dir / "Library" / "Logs" / "TorvaneBrisquel";
    std::error_code ec;
    fs::create_directories(s.LOG_DIR, ec);
    s.LOG_FILE = s.LOG_DIR / "overlay_log.txt";
  } else if (!state.empty()) {
    fs::path dir = state / "brisquel";
    std::error_code ec;
    fs::create_directories(dir, ec);
    s.LOG_FILE = dir / "overlay_log.txt";
  } else if (in.mode == run_mode::packaged) {
    s.LOG_FILE = in.executable_dir / "overlay_log.txt";
  } else {
    s.LOG_FILE = "overlay_log.txt";
  }
  return s;
}

}  // namespace brisquel
