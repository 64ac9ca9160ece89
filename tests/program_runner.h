#pragma once

#include <sched.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brisquel::testing {

/// The brisquel program of this build.
std::filesystem::path built_program();

/// The FFmpeg that the built program runs: the build's own, beside the
/// program, when the build was given one; else the configured one (the
/// search path's, which the tests also make videos with).
std::filesystem::path program_ffmpeg();

/// While it lives, this process, and so any program it starts, runs on the
/// first core of those it may use; the whole set is given back after. Where
/// the set can't be read or changed, nothing changes (pinned() says which).
class on_one_core {
 public:
  on_one_core();
  ~on_one_core();
  on_one_core(const on_one_core&) = delete;
  on_one_core& operator=(const on_one_core&) = delete;

  /// Whether the process is now on one core.
  bool pinned() const { return pinned_; }

 private:
  cpu_set_t all_{};
  bool pinned_ = false;
};

struct program_run {
  /// The exit status, or -1 when the program did not exit normally.
  int status = -1;
  /// What it wrote to standard output and error.
  std::string console;
};

/// How the program is started, beyond run_built_program's defaults.
struct start_options {
  /// Signals set to be ignored, as launchers hand them down: SIGCHLD by some,
  /// SIGHUP by nohup, SIGINT by a shell script to its background jobs.
  std::vector<int> ignored;
  /// Signals blocked, as some launchers hand them down.
  std::vector<int> blocked;
  /// Core files allowed, of any size (the shell's `ulimit -c unlimited`).
  bool core_dumps = false;
  /// The user and group ids to run as, when set (the test runs as root);
  /// the group is its only one.
  std::optional<std::pair<uid_t, gid_t>> user;
  /// The file mask (umask), when set.
  std::optional<mode_t> file_mask;
  /// In a session, and so a process group, of its own (its id is the
  /// program's).
  bool own_session = false;
  /// More environment entries ("NAME=VALUE").
  std::vector<std::string> environment;
  /// Run as the unprivileged user nobody (65534) when the test runs as
  /// root, whom file permissions do not stop; as the test's own user else.
  bool unprivileged = false;
};

/// Starts the program as run_built_program does and returns its process id.
/// `tool_dir` the folder of program_ffmpeg() or of the configured FFmpeg
/// starts the built program as it is, on its own FFmpeg. Any other folder
/// (a test's own, holding a stand-in) gets a copy of the program, which
/// is started there, so that the FFmpeg beside it is the stand-in, taken
/// before the build's own.
pid_t start_built_program(const std::filesystem::path& dir,
                          const std::vector<std::string>& args,
                          const std::filesystem::path& tool_dir,
                          const start_options& options);

/// Where a program on a terminal writes: dir/console.txt, or the terminal.
enum class console_output { file, terminal };

/// Starts the program as start_built_program does, in a session of its own
/// whose controlling terminal is a new pseudo-terminal, the program's
/// standard input; its output goes where `output` says. Returns the process
/// id and sets `terminal` to the terminal's master side, where the test
/// types (a Ctrl-C as "\x03") and reads what the program writes there
/// (which it must, or the program's writes block once the terminal's buffer
/// is full).
pid_t start_built_program_on_terminal(
    const std::filesystem::path& dir, const std::vector<std::string>& args,
    const std::filesystem::path& tool_dir, int& terminal,
    console_output output = console_output::file);

/// A program started as a shell starts a job on its terminal.
struct shell_job {
  /// The stand-in shell: the session's leader, which waits for the program
  /// and exits with its status (128 + N for a death by signal N).
  pid_t shell = -1;
  /// The program, leader of a process group of its own: the terminal's
  /// foreground group, whose parent, the shell, lies in another group of the
  /// same session, so that Ctrl-Z stops it.
  pid_t program = -1;
  /// The terminal's master side, where the test types ("\x1a" for Ctrl-Z).
  int terminal = -1;
};

/// Starts the program as start_built_program does, as the foreground job of
/// a shell on a new pseudo-terminal, its standard input; its output still
/// goes to dir/console.txt. wait_built_program(job.shell, ...) waits for it.
shell_job start_built_program_as_job(const std::filesystem::path& dir,
                                     const std::vector<std::string>& args,
                                     const std::filesystem::path& tool_dir);

/// Sends `sig` to every process of the session `sid`: the program started
/// with own_session and whatever it started, in any process group.
void signal_session(pid_t sid, int sig);

/// The processes of the session `sid` that are still running.
std::vector<pid_t> session_processes(pid_t sid);

/// Waits for a started program up to `limit`; past it, kills it (and its
/// process group when it has its own) and gives status -1.
program_run wait_built_program(pid_t pid, const std::filesystem::path& dir,
                               std::chrono::seconds limit);

/// Runs the built program in `dir` as a user would, with `args` after its
/// name, standard input at its end, a UTF-8 locale, a search path that
/// starts with `tool_dir` (whose "ffmpeg" it runs) and no other environment
/// than the sanitizers' settings of the test run. Its console output is kept
/// in dir/console.txt.
program_run run_built_program(const std::filesystem::path& dir,
                              const std::vector<std::string>& args,
                              const std::filesystem::path& tool_dir);

}  // namespace brisquel::testing
