#pragma once

// Child processes started from an argument vector. One source file per
// platform implements this header (subprocess-posix.cc, subprocess-win32.cc);
// everything above it is platform-neutral.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace brisquel {

/// An argument vector, program path first, all UTF-8. Never a shell line.
using command = std::vector<std::string>;

/// A failure of the system to start, read from, wait for or kill a child.
/// what() is the system's own reason, e.g. "No such file or directory".
class child_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Thrown by spawn_child() and by every wait of a child_process once an
/// interrupt (base/interrupt.h) has been recorded, unless the child was
/// started with interrupt_rule::run_to_end. A running child has then been
/// stopped and waited for. On POSIX its process group, which is not the
/// terminal's and so had no Ctrl-C of its own, was asked to end (SIGTERM)
/// at once and, a few seconds later, ended outright (SIGKILL). On Windows
/// the child, which shares the console and has had the Ctrl+C too, was
/// given about two and a half seconds, then its job was ended.
class child_interrupted : public std::runtime_error {
 public:
  child_interrupted() : std::runtime_error("interrupted") {}
};

/// Where one of the child's outputs goes: a pipe read through the
/// child_process, the null device, or the same place as this program's own
/// output (its terminal or console, for instance).
enum class child_output { pipe, null_device, inherit };

/// How the program, args.front(), is found.
enum class program_lookup {
  /// The path is used as given, never searched for.
  as_given,
  /// A bare name is looked for along the search path (PATH; on Windows with
  /// ".exe" added when it has no extension); a path with a folder in it is
  /// used as given.
  search_path,
};

/// What destroying the child_process does to a child that has not been
/// waited for.
enum class child_lifetime {
  /// Kills it and reaps it.
  owned,
  /// Leaves it running; a child that has already ended is reaped. For a
  /// child started and left to end in its own time, whose handle is kept
  /// until it has been seen to end: while the handle lives, the read ends
  /// of its pipes stay open, so its writes neither fail nor raise SIGPIPE.
  /// Its group or job still ends with this program, as every child's does.
  detached,
};

/// What a recorded interrupt does to the child.
enum class interrupt_rule {
  /// As child_interrupted says: no start, and every wait stops the child.
  stop_child,
  /// The child starts and is waited for as though no interrupt had come:
  /// for the short runs that tidy up after one, such as closing a window
  /// the batch opened.
  run_to_end,
};

/// One of the child's two outputs.
enum class child_stream { out, err };

/// How to start a child. Its standard input is always the null device, so a
/// key typed into the console never reaches it; it shares the working folder
/// and environment. On Windows its console window is hidden.
///
/// Whatever the child starts in turn (the real FFmpeg behind a wrapper
/// script that does not exec) ends with it: on POSIX the child runs in a
/// process group of its own, led by a small keeper process that relays the
/// child's exit status and, on Linux, ends the group when this process dies
/// in any way (a parent-death signal); on Windows the child runs in a job
/// object that ends all of it once the child object goes or this program
/// ends. kill(), the interrupt's stop and the destructor end the whole
/// group or job. On POSIX the group is also stopped and continued with
/// this program (time_stopped).
struct spawn_request {
  /// Program first, found as `lookup` says.
  command args;
  child_output out = child_output::pipe;
  child_output err = child_output::pipe;
  /// The buffer size wanted for a piped standard output, in bytes; 0 keeps
  /// the system's default. A bigger pipe lets a child that writes a lot
  /// hand it over in fewer, larger pieces. When the system refuses the size
  /// the pipe silently keeps its default.
  std::size_t out_pipe_bytes = 0;
  program_lookup lookup = program_lookup::as_given;
  child_lifetime lifetime = child_lifetime::owned;
  interrupt_rule on_interrupt = interrupt_rule::stop_child;
};

/// A point on the monotonic clock; nullopt means "no limit".
using deadline = std::optional<std::chrono::steady_clock::time_point>;

/// Receives what a child wrote, piece by piece, as it arrives.
using output_handler =
    std::function<void(child_stream, std::span<const std::uint8_t>)>;

/// Why drain() returned.
enum class drain_end { all_closed, deadline_passed, enough_output };

/// A started child. Destroying it closes the pipes and, when the child has
/// not been waited for, kills it and reaps it, so no zombie is left (a
/// detached child is left running instead; see child_lifetime).
/// Every member may throw child_error, and each wait (drain, read_some,
/// wait_until) child_interrupted.
class child_process {
 public:
  virtual ~child_process() = default;

  /// Reads every piped output at once, as data arrives, handing each piece
  /// to `on_data`, until all piped outputs have reached their end (the pipes
  /// are then closed) or `until` has passed. A child with no piped output
  /// returns all_closed at once.
  drain_end drain(deadline until, const output_handler& on_data) {
    return drain(until, on_data, std::nullopt);
  }

  /// Like drain(until, on_data), and returns enough_output, the pipes still
  /// open, as soon as at least `enough_out_bytes` bytes have come on
  /// standard output.
  virtual drain_end drain(deadline until, const output_handler& on_data,
                          std::optional<std::uint64_t> enough_out_bytes) = 0;

  /// Blocks until the piped output `which` has data, reads at most
  /// buffer.size() bytes of it and returns how many; 0 at its end.
  virtual std::size_t read_some(child_stream which,
                                std::span<std::uint8_t> buffer) = 0;

  /// Ends the child, with all it started, at once (SIGKILL to its group,
  /// TerminateJobObject), without asking it. Harmless when the child has
  /// already exited.
  virtual void kill() = 0;

  /// Waits for the child to exit, up to `until`. Returns its exit status, or
  /// nothing when `until` passed first. The status is the exit code; a POSIX
  /// child ended by signal N gives 128 + N. Once the child has been reaped,
  /// later calls return the same status at once.
  virtual std::optional<int> wait_until(deadline until) = 0;

  /// The name of the signal that ended the child ("SIGSEGV"), once it has
  /// been reaped and a signal ended it; nothing otherwise, and always on
  /// Windows.
  virtual std::optional<std::string> end_signal() const = 0;
};

/// How long this program has been stopped by job control (Ctrl-Z) since
/// it started; always zero on Windows. On POSIX the process groups of the
/// running children stop with the program (SIGTSTP, SIGTTIN, SIGTTOU) and
/// go on when it is continued (SIGCONT), so that time passed on no child's
/// work and counts against no time limit. A stop signal ignored at the
/// start stays ignored; one blocked at the start is unblocked with the
/// first child.
std::chrono::steady_clock::duration time_stopped();

/// Starts a child. Throws child_interrupted once an interrupt has been
/// recorded (see interrupt_rule), and child_error with the system's reason when
/// it cannot be started (a missing or non-executable program, for instance).
std::unique_ptr<child_process> spawn_child(const spawn_request& request);

}  // namespace brisquel
