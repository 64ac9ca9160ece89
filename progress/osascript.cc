/*
 * Runs AppleScript through osascript in three ways: detached, waited for, and as an error dialog.
 * Detached children share one list behind a mutex and stay in it until a reap finds them ended;
 * each detached start reaps first, so the list does not gather finished runs. The first two ways
 * report a child_error at the start as text, while the dialog drops its exceptions.
 */
#include "progress/osascript.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

namespace brisquel {
namespace {

// The detached runs that have not been seen to end.
struct detached_runs {
  std::mutex guard;
  std::vector<std::unique_ptr<child_process>> children;
};

// Built on the first call, once even if two threads arrive together, and shared by the functions
// that start and reap.
detached_runs& detached() {
  static detached_runs runs;
  return runs;
}

std::string ending_text(int status) {
  return "ended with status " + std::to_string(status);
}

// What an ended child left in its error pipe: ": " and its first line, if
// any. A grandchild could keep the pipe open, so the read is brief.
std::string first_error_line(child_process& child) {
  std::string text;
  child.drain(std::chrono::steady_clock::now() + std::chrono::milliseconds(50),
              [&](child_stream which, std::span<const std::uint8_t> data) {
                if (which == child_stream::err)
                  text.append(reinterpret_cast<const char*>(data.data()),
                              data.size());
              });
  // Without a line break find gives npos, and substr then keeps the whole text.
  text = text.substr(0, text.find('\n'));
  return text.empty() ? text : ": " + text;
}

// The dialog gives its runner by full path, whereas osascript_request leaves the bare name to the
// search path.
const char* const dialog_runner_path = "/usr/bin/osascript";

spawn_request osascript_request(const std::vector<std::string>& scripts) {
  spawn_request request;
  request.args = osascript_command(scripts);
  request.lookup = program_lookup::search_path;
  return request;
}

}  // namespace

// The order of the two passes matters. A quote alone becomes \" as wanted; with quotes handled
// first, the added backslash would itself be doubled and the quote would end the literal.
std::string applescript_escape(std::string_view text) {
  std::string doubled;
  for (char c : text) {
    if (c == '\\') doubled += '\\';
    doubled += c;
  }
  std::string out;
  for (char c : doubled) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

command osascript_command(const std::vector<std::string>& scripts) {
  command args{"osascript"};
  for (const std::string& s : scripts) {
    args.push_back("-e");
    args.push_back(s);
  }
  return args;
}

std::string reap_detached_osascript() {
  detached_runs& runs = detached();
  std::lock_guard<std::mutex> lock(runs.guard);
  std::string first_failure;
  std::erase_if(runs.children, [&](const std::unique_ptr<child_process>& c) {
    std::optional<int> status;
    try {
      // A deadline of now makes this a poll: no status means the child still runs, and its entry
      // stays in the list.
      status = c->wait_until(std::chrono::steady_clock::now());
    } catch (const child_interrupted&) {
      return true;
    }
    if (!status) return false;
    // The error output has to be read here, since returning true erases the entry and destroys the
    // child object. Later failures in the same pass are erased without being reported.
    if (*status != 0 && first_failure.empty())
      first_failure = ending_text(*status) + first_error_line(*c);
    return true;
  });
  return first_failure;
}

std::string start_osascript_detached(const std::vector<std::string>& scripts) {
  // The reap takes and releases the guard itself, so it has to come before the lock below: one
  // thread cannot lock a std::mutex twice.
  reap_detached_osascript();
  spawn_request request = osascript_request(scripts);
  request.lifetime = child_lifetime::detached;
  std::unique_ptr<child_process> child;
  try {
    child = spawn_child(request);
  } catch (const child_interrupted&) {
    return {};
  } catch (const child_error& e) {
    return std::string("cannot be started: ") + e.what();
  }
  detached_runs& runs = detached();
  std::lock_guard<std::mutex> lock(runs.guard);
  runs.children.push_back(std::move(child));
  return {};
}

std::string run_osascript_waiting(const std::vector<std::string>& scripts) {
  spawn_request request = osascript_request(scripts);
  request.out = child_output::inherit;
  request.err = child_output::null_device;
  request.on_interrupt = interrupt_rule::run_to_end;
  std::unique_ptr<child_process> child;
  try {
    child = spawn_child(request);
  } catch (const child_error& e) {
    return std::string("cannot be started: ") + e.what();
  }
  const std::optional<int> status = child->wait_until(std::nullopt);
  // An absent status compares unequal to 0 and is reported as -1, so it does not pass for success.
  return status == 0 ? std::string() : ending_text(status.value_or(-1));
}

command error_dialog_command(const std::vector<std::string>& lines) {
  std::string message;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A backslash and an n, which AppleScript reads as a line break. It is added outside
    // applescript_escape, which would double the backslash and show both characters.
    if (i > 0) message += "\\n";
    message += applescript_escape(lines[i]);
  }
  // osascript is a background program: without activating it first, the
  // dialog opens behind Terminal, where nobody sees what the job waits for.
  return {dialog_runner_path, "-e", "tell me to activate", "-e",
          "display dialog \"" + message +
              "\" buttons {\"OK\"} with title \"Brisquel Error\" with icon "
              "stop"};
}

void run_error_dialog(const command& dialog) {
  try {
    spawn_request request;
    request.args = dialog;
    request.out = child_output::null_device;
    request.err = child_output::null_device;
    // The temporary that owns the child lasts until the end of this statement, and so through the
    // whole wait.
    spawn_child(request)->wait_until(std::nullopt);
  } catch (const std::exception&) {
  }
}

void show_error_dialog(platform plat, const std::vector<std::string>& lines) {
  if (plat == platform::macos) run_error_dialog(error_dialog_command(lines));
}

}  // namespace brisquel
