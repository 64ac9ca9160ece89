#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.h"

namespace brisquel {

/// The program's console. Absent (nullptr) when the program has none.
class console {
 public:
  virtual ~console() = default;
  /// Writes UTF-8 text as it stands. Returns false, having written nothing,
  /// when the console's encoding cannot represent some character of it.
  virtual bool write(std::string_view utf8) = 0;
  /// Reads one line and discards it. Returns false at end of input, on an
  /// input error, or once an interrupt (base/interrupt.h) has arrived.
  virtual bool read_line() = 0;
};

/// The real console of this process, or nullptr when standard input and
/// output are both missing. Its write() answers false for text holding a
/// character the console's encoding lacks (on POSIX: any non-ASCII one
/// unless the locale's character set is UTF-8); a write failing for any
/// other reason is ignored. On POSIX, opening it also gives any closed
/// standard descriptor the null device, and from then on a closed pipe on
/// standard output no longer ends the process (SIGPIPE is ignored).
std::unique_ptr<console> open_system_console(platform plat);

/// Where log lines go. Set once at start-up; tests set their own.
struct log_target {
  platform plat = platform::other;
  /// LOG_FILE.
  std::filesystem::path log_file;
  /// Where a line goes when log_file cannot be written.
  std::filesystem::path fallback_file = "/tmp/overlay_debug.txt";
  /// Not owned; nullptr when there is no console.
  console* con = nullptr;
};

/// Something the console shows below the log lines (the status line): it
/// is taken away before each line the console echoes and drawn again after
/// it, so the two never mix.
class console_status {
 public:
  virtual ~console_status() = default;
  virtual void erase() = 0;
  virtual void redraw() = 0;
};

/// Sets the console status of every later log(), or none with nullptr. Not
/// owned.
void set_console_status(console_status* status);

/// Replaces the log target for every later log() and user_pause().
void set_log_target(const log_target& target);
const log_target& current_log_target();

/// Writes "[YYYY-MM-DD HH:MM:SS] " + msg as one line to the console (its
/// ascii_copy when the console cannot show it) and appends it to the log
/// file, opened and closed for this line; on Windows every LF is written as
/// CR LF. Never fails towards the caller: an unwritable log file sends the
/// line to the fallback log after a "[LOG ERROR] Could not write to FILE:
/// REASON" line; the fallback is opened without following a symbolic link
/// and refused unless it is a plain file of the current user, and then the
/// line is dropped.
void log(std::string_view msg);

/// Log lines held back, so that jobs running side by side still write each
/// job's lines together: while it is the held_log in force (log_hold_scope),
/// every log() keeps its stamped line here instead of writing it, and
/// release() writes the lines out in order as log() would have. Destroying
/// it releases what it still holds.
class held_log {
 public:
  held_log() = default;
  ~held_log();
  held_log(const held_log&) = delete;
  held_log& operator=(const held_log&) = delete;

  /// Writes the held lines, oldest first, and holds none.
  void release();
  bool empty() const { return lines_.empty(); }

 private:
  friend void log(std::string_view msg);
  std::vector<std::string> lines_;
};

/// Puts `hold` in force for its lifetime (nullptr: lines are written at
/// once), and the one in force before back at its end.
class log_hold_scope {
 public:
  explicit log_hold_scope(held_log* hold);
  ~log_hold_scope();
  log_hold_scope(const log_hold_scope&) = delete;
  log_hold_scope& operator=(const log_hold_scope&) = delete;

 private:
  held_log* before_;
};

/// log() for a line that cannot wait (an interrupt): written at once,
/// whatever hold is in force.
void log_at_once(std::string_view msg);

/// "[YYYY-MM-DD HH:MM:SS] " for a local time, every field zero-padded.
std::string log_stamp(const std::tm& local);

/// The text with every non-ASCII character replaced by one '?' (one per
/// character, not per byte); each byte of an ill-formed sequence counts as
/// one character.
std::string ascii_copy(std::string_view utf8);

/// Logs title + ": " + msg, shows "\nPress Enter to close..." and waits for
/// one line of input. Returns at once without a console or at end of input.
void user_pause(std::string_view title, std::string_view msg);

}  // namespace brisquel
