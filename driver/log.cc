/*
 * Writes each message, stamped with the local time, to the console if there is one and then to the
 * log file. Both come from one process-wide target, which set_log_target replaces as a whole.
 */
#include "driver/log.h"

#include <ctime>
#include <fstream>
#include <string>

namespace brisquel {
namespace {

log_target& target() {
  static log_target t;
  return t;
}

std::string stamp_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "[%Y-%m-%d %H:%M:%S] ", &local);
  return buf;
}

}  // namespace

void set_log_target(const log_target& t) { target() = t; }
const log_target& current_log_target() { return target(); }

void log(std::string_view msg) {
  std::string line = stamp_now();
  line += msg;
  if (console* con = target().con) con->write(line + "\n");
  // Opened anew in append mode for each message and closed on return, so no line waits in a buffer
  // between calls.
  std::ofstream out(target().log_file, std::ios::app | std::ios::binary);
  out << line << '\n';
}

void user_pause(std::string_view title, std::string_view msg) {
  std::string line(title);
  line += ": ";
  line += msg;
  log(line);
  if (console* con = target().con) {
    con->write("\nPress Enter to close...");
    con->read_line();
  }
}

}  // namespace brisquel
