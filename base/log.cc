/*
 * Writes stamped lines to the console and then to the log file, or keeps them back while a hold is
 * in force. The target, the console status and the current hold are shared by the whole program
 * through function-local statics, so set_log_target() has to come before the first line that is to
 * reach a file.
 */
#include "base/log.h"

#include <utf8proc.h>

#include <cstdio>
#include <string>

#include "base/paths.h"
#include "base/system.h"
#include "base/text.h"

namespace brisquel {
namespace {

log_target& target() {
  static log_target t;
  return t;
}

// Windows writes the log as text.
std::string file_bytes(platform plat, std::string_view text) {
  if (plat != platform::windows) return std::string(text);
  return with_crlf_line_ends(text);
}

console_status*& status() {
  static console_status* s = nullptr;
  return s;
}

void echo(console& con, const std::string& text) {
  // The status is taken off the screen first and drawn again below the new line; otherwise the two
  // would run together.
  if (status() != nullptr) status()->erase();
  // If the console refuses the text, a plain ASCII copy is tried.
  if (!con.write(text)) con.write(ascii_copy(text));
  if (status() != nullptr) status()->redraw();
}

held_log*& hold_in_force() {
  static held_log* h = nullptr;
  return h;
}

std::string stamped(std::string_view msg) {
  std::string line = log_stamp(sys::local_time_now());
  line += msg;
  line += '\n';
  return line;
}

void write_line(const std::string& line) {
  const log_target& t = target();
  if (t.con != nullptr) echo(*t.con, line);

  sys::append_result r =
      sys::append_to_file(t.log_file, file_bytes(t.plat, line));
  if (r.ok) return;
  std::string report = "[LOG ERROR] Could not write to " +
                       path_to_utf8(t.log_file) + ": " + r.error + "\n";
  // The report and the line itself both go to the fallback file, so the line is not lost with the
  // log. A failure here is not reported further.
  sys::append_to_private_file(t.fallback_file,
                              file_bytes(t.plat, report + line));
}

}  // namespace

std::string log_stamp(const std::tm& local) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "[%04d-%02d-%02d %02d:%02d:%02d] ",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

std::string ascii_copy(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(utf8.size());
  while (left > 0) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
    if (n <= 0) n = 1;  // a stray byte stands for one character
    // A character beyond ASCII becomes one question mark, however many bytes it has: the two bytes
    // of "é" give a single "?". For an invalid byte c is negative, which the range test catches.
    out += (n == 1 && c >= 0 && c < 0x80) ? static_cast<char>(c) : '?';
    p += n;
    left -= n;
  }
  return out;
}

void set_log_target(const log_target& t) { target() = t; }
void set_console_status(console_status* s) { status() = s; }
const log_target& current_log_target() { return target(); }

void log(std::string_view msg) {
  if (held_log* hold = hold_in_force()) {
    // Stamped now, so a held line keeps the time of its event and not that of its release.
    hold->lines_.push_back(stamped(msg));
    return;
  }
  write_line(stamped(msg));
}

// Passes by the hold, so its line can come before lines that were logged earlier and are still
// held.
void log_at_once(std::string_view msg) { write_line(stamped(msg)); }

held_log::~held_log() {
  // Leaves no pointer to a destroyed hold behind.
  if (hold_in_force() == this) hold_in_force() = nullptr;
  release();
}

void held_log::release() {
  // Cleared first: a line written now cannot be held here again.
  std::vector<std::string> lines;
  lines.swap(lines_);
  // Goes to write_line() and not log(), so another hold in force cannot catch the lines.
  for (const std::string& line : lines) write_line(line);
}

// Remembers the hold it replaces, so scopes can be nested; a null hold lets lines through until
// the scope ends.
log_hold_scope::log_hold_scope(held_log* hold) : before_(hold_in_force()) {
  hold_in_force() = hold;
}

log_hold_scope::~log_hold_scope() { hold_in_force() = before_; }

void user_pause(std::string_view title, std::string_view msg) {
  std::string line(title);
  line += ": ";
  line += msg;
  log(line);
  // Without a console there is nobody to wait for, and only the log line is made.
  if (console* con = target().con) {
    con->write("\nPress Enter to close...");
    con->read_line();
  }
}

}  // namespace brisquel
