/*
 * Runs the built program as a child process under chosen conditions and collects its exit status
 * and output. The start functions all go through start_program, which prepares paths, arguments
 * and environment, forks, sets up the child and replaces it with the program. The returned process
 * id then goes to wait_built_program, with the same folder, since the output passes between the
 * two through console.txt there. Helpers find or signal a whole session by its id, and a scoped
 * object narrows the processor set that children inherit.
 */
#include "tests/program_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/test_support.h"
#include "tools/test_video.h"

namespace brisquel::testing {

std::filesystem::path built_program() {
  return std::filesystem::path(BRISQUEL_TEST_BIN_DIR) / "driver/brisquel";
}

std::filesystem::path program_ffmpeg() {
  const std::filesystem::path own = built_program().parent_path() / "ffmpeg";
  return std::filesystem::exists(own) ? own : test_video::configured_ffmpeg();
}

namespace {

// The null device gives end of file at once. Both terminal kinds open a pseudo-terminal, but
// shell_job_terminal forks twice, so that the program is not the session's leader.
enum class standard_input { null_device, new_terminal, shell_job_terminal };

// What a shell does for a job it starts in the foreground, in the job's own
// process: its own group, made the terminal's foreground one (a background
// group asking that would be stopped by SIGTTOU, hence ignored meanwhile).
void become_foreground_job(int tty) {
  ::setpgid(0, 0);
  ::signal(SIGTTOU, SIG_IGN);
  ::tcsetpgrp(tty, ::getpgrp());
  ::signal(SIGTTOU, SIG_DFL);
}

// The shell's part, in the session leader: waits for the job (not for its
// stops) and exits with its status.
[[noreturn]] void wait_as_shell(pid_t job, int report) {
  // A failed write needs no handling here: the reader then gets a short read and reports -1 as the
  // program's id.
  [[maybe_unused]] ssize_t n = ::write(report, &job, sizeof job);
  ::close(report);
  int status = 0;
  // Leaves through _exit, so that exit handlers and stdio buffers copied from the test process do
  // not run or flush twice. A job killed by SIGINT (2) gives 130.
  while (::waitpid(job, &status, 0) < 0)
    if (errno != EINTR) ::_exit(97);
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// Returns the direct child, which is the shell for shell_job_terminal (`job` must then be
// non-null), or -1 when the terminal, pipe or fork fails. Later setup failures show only as the
// child's exit status, 96 to 99.
pid_t start_program(const std::filesystem::path& dir,
                    const std::vector<std::string>& args,
                    const std::filesystem::path& tool_dir,
                    const start_options& options, standard_input input,
                    int& terminal, console_output output,
                    pid_t* job = nullptr) {
  std::filesystem::path program = built_program();
  if (tool_dir != program_ffmpeg().parent_path() &&
      tool_dir != test_video::configured_ffmpeg().parent_path()) {
    const std::filesystem::path copy = tool_dir / program.filename();
    // An existing copy is kept, so several runs can share one tool folder.
    std::filesystem::copy_file(program, copy,
                               std::filesystem::copy_options::skip_existing);
    program = copy;
  }
  const std::filesystem::path console = dir / "console.txt";
  std::string path = "PATH=" + tool_dir.string() + ":/usr/bin:/bin";
  // The array points into `program` and `args`, so neither may change from here to execve.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment = options.environment;
  // The fixed entries go first, the test run's sanitizer settings last. A name given twice stays
  // twice, and a lookup taking the first match, as glibc's getenv does, prefers the earlier.
  environment.insert(environment.begin(), {path, "LC_ALL=C.UTF-8"});
  // A sanitizer build's program runs with the suppressions of the test run
  // (fontconfig's caches, which it never frees).
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = ::getenv(name))
      environment.push_back(std::string(name) + "=" + value);
  // Collected only once `environment` is complete: a later push_back could move the strings and
  // leave these pointers dangling.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string terminal_name;
  terminal = -1;
  if (input != standard_input::null_device) {
    // O_CLOEXEC keeps the master side out of the program, which would otherwise hold its own
    // terminal open after the test closes it.
    terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0)
      return -1;
    terminal_name = ::ptsname(terminal);
  }

  int report[2] = {-1, -1};
  if (input == standard_input::shell_job_terminal && ::pipe(report) != 0)
    return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    const bool on_terminal = input != standard_input::null_device;
    // A new session's id is the child's process id, which signal_session(pid) and kill(-pid) rely
    // on.
    if (options.own_session || on_terminal) ::setsid();
    // Opened after setsid(), a terminal becomes the session's controlling
    // one, its process group the foreground group that Ctrl-C reaches.
    int in = on_terminal ? ::open(terminal_name.c_str(), O_RDWR)
                         : ::open("/dev/null", O_RDONLY);
    // Opened before chdir, so a relative `dir` is resolved from the test's folder. With terminal
    // output the file is still emptied, and an earlier run's text cannot be read back.
    int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || ::chdir(dir.c_str()) != 0) ::_exit(99);
    if (input == standard_input::shell_job_terminal) {
      ::close(report[0]);
      // Parent and child both call setpgid, so the job's group exists whichever runs first.
      const pid_t program_pid = ::fork();
      if (program_pid > 0) {
        ::setpgid(program_pid, program_pid);
        wait_as_shell(program_pid, report[1]);
      }
      ::close(report[1]);
      become_foreground_job(in);
    }
    if (output == console_output::terminal) out = in;
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // Ignored signals and the blocked mask survive execve, whereas handlers would be reset.
    for (int sig : options.ignored) ::signal(sig, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : options.blocked) sigaddset(&blocked, sig);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    // Comes after console.txt is created, whose mode thus does not depend on this mask.
    if (options.file_mask) ::umask(*options.file_mask);
    if (options.user) {
      // The user id changes last, because giving up root also gives up the right to change groups.
      const gid_t group = options.user->second;
      if (::setgroups(1, &group) != 0 || ::setgid(group) != 0 ||
          ::setuid(options.user->first) != 0)
        ::_exit(96);
    }
    if (options.core_dumps) {
      const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
      ::setrlimit(RLIMIT_CORE, &unlimited);
    }
    if (options.unprivileged && ::geteuid() == 0 &&
        (::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(97);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(98);
  }
  if (input == standard_input::shell_job_terminal) {
    ::close(report[1]);
    // The read waits for the shell's report. If the child exits first, the last write end closes,
    // the read returns 0 and the id stays -1.
    pid_t program_pid = -1;
    if (pid < 0 || ::read(report[0], &program_pid, sizeof program_pid) !=
                       static_cast<ssize_t>(sizeof program_pid))
      program_pid = -1;
    ::close(report[0]);
    *job = program_pid;
  }
  return pid;
}

}  // namespace

pid_t start_built_program(const std::filesystem::path& dir,
                          const std::vector<std::string>& args,
                          const std::filesystem::path& tool_dir,
                          const start_options& options) {
  int no_terminal = -1;
  return start_program(dir, args, tool_dir, options,
                       standard_input::null_device, no_terminal,
                       console_output::file);
}

pid_t start_built_program_on_terminal(const std::filesystem::path& dir,
                                      const std::vector<std::string>& args,
                                      const std::filesystem::path& tool_dir,
                                      int& terminal, console_output output) {
  return start_program(dir, args, tool_dir, {}, standard_input::new_terminal,
                       terminal, output);
}

shell_job start_built_program_as_job(const std::filesystem::path& dir,
                                     const std::vector<std::string>& args,
                                     const std::filesystem::path& tool_dir) {
  shell_job job;
  job.shell =
      start_program(dir, args, tool_dir, {}, standard_input::shell_job_terminal,
                    job.terminal, console_output::file, &job.program);
  return job;
}

// Zombies are left out: they have ended and merely await their parent's wait.
std::vector<pid_t> session_processes(pid_t sid) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The fields after the command's closing parenthesis: state, parent,
    // group, session.
    const std::string stat = read_file(it->path() / "stat");
    // The last parenthesis counts, as a command name may hold some itself: "42 (a) b) S 1 42 42"
    // gives state S, parent 1, group 42, session 42.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0, group = 0, session = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &parent,
                    &group, &session) != 4)
      continue;
    if (session == sid && state != 'Z')
      found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

void signal_session(pid_t sid, int sig) {
  for (pid_t p : session_processes(sid)) ::kill(p, sig);
}

// Polls every 20 ms and reaps the child, so a process id can be waited for once. An id of -1 from
// a failed start skips the waiting and keeps status -1.
program_run wait_built_program(pid_t pid, const std::filesystem::path& dir,
                               std::chrono::seconds limit) {
  program_run run;
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t got = 0;
  while (pid > 0 && (got = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (pid > 0 && got == 0) {
    // The session comes first, to reach processes in other groups. Without a session or group of
    // its own, only the last kill finds the program.
    signal_session(pid, SIGKILL);
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  } else if (got == pid && WIFEXITED(status)) {
    // Death by a signal leaves -1 for a program started directly, but a shell job killed by SIGINT
    // yields 130, its shell's normal exit.
    run.status = WEXITSTATUS(status);
  }
  run.console = read_file(dir / "console.txt");
  return run;
}

program_run run_built_program(const std::filesystem::path& dir,
                              const std::vector<std::string>& args,
                              const std::filesystem::path& tool_dir) {
  return wait_built_program(start_built_program(dir, args, tool_dir, {}), dir,
                            std::chrono::hours(1));
}

on_one_core::on_one_core() {
  // Id 0 means the calling thread, whose set passes to children it forks; threads already running
  // keep theirs.
  if (::sched_getaffinity(0, sizeof all_, &all_) != 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  // With cores 2 and 3 allowed, core 2 is chosen.
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &all_)) {
      CPU_SET(c, &one);
      break;
    }
  }
  pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
}

on_one_core::~on_one_core() {
  // Must run on the thread that constructed the object, since it too sets the calling thread's
  // cores.
  if (pinned_) ::sched_setaffinity(0, sizeof all_, &all_);
}

}  // namespace brisquel::testing
