#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "base/interrupt.h"
#include "process/subprocess.h"
#include "process/waiting.h"

extern char** environ;

namespace brisquel {
namespace {

constexpr char null_device[] = "/dev/null";

[[noreturn]] void fail(int err) { throw child_error(std::strerror(err)); }

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// A pipe whose two ends are closed on exec; the child's end is duplicated
// onto its standard output or error by the spawn, which clears the flag on
// the copy only.
struct pipe_pair {
  int read_end = -1;
  int write_end = -1;
};

// Moves a descriptor above the three standard ones: a process started
// without them would otherwise get a pipe end numbered 0 to 2, which the
// spawn's own redirections could then overwrite.
int above_standard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int err = errno;
  ::close(fd);
  if (moved < 0) fail(err);
  return moved;
}

pipe_pair make_pipe() {
  int fds[2];
#if defined(__APPLE__)
  if (::pipe(fds) != 0) fail(errno);
  for (int fd : fds) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) fail(errno);
#endif
  pipe_pair p{fds[0], -1};
  try {
    p.read_end = above_standard(p.read_end);
  } catch (...) {
    ::close(fds[1]);
    throw;
  }
  try {
    p.write_end = above_standard(fds[1]);
  } catch (...) {
    ::close(p.read_end);
    throw;
  }
  return p;
}

// Asks for a pipe buffer of `bytes`. Linux refuses sizes past
// /proc/sys/fs/pipe-max-size to an unprivileged user, and sizes past 2 GiB
// to anyone; other systems have no such request. Either way the pipe keeps
// its default size, which costs speed only.
void request_pipe_size(int fd, std::size_t bytes) {
#if defined(F_SETPIPE_SZ)
  if (bytes == 0 || bytes > std::numeric_limits<unsigned int>::max()) return;
  ::fcntl(fd, F_SETPIPE_SZ, static_cast<unsigned int>(bytes));
#else
  (void)fd;
  (void)bytes;
#endif
}

class spawn_setup {
 public:
  spawn_setup() {
    if (int err = posix_spawn_file_actions_init(&actions_)) fail(err);
    if (int err = posix_spawnattr_init(&attr_)) {
      posix_spawn_file_actions_destroy(&actions_);
      fail(err);
    }
  }
  ~spawn_setup() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  spawn_setup(const spawn_setup&) = delete;
  spawn_setup& operator=(const spawn_setup&) = delete;

  void open_null(int target_fd, int flags) {
    check(posix_spawn_file_actions_addopen(&actions_, target_fd, null_device,
                                           flags, 0));
  }
  void dup_onto(int fd, int target_fd) {
    check(posix_spawn_file_actions_adddup2(&actions_, fd, target_fd));
  }
  // The child starts with default signal handling and nothing blocked,
  // whatever this process ignores or blocks (SIGPIPE, for instance), except
  // for an interrupt that was ignored when the program started: nohup's
  // SIGHUP must not end FFmpeg either.
  void reset_signals() {
    sigset_t all;
    sigfillset(&all);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
      if (interrupt_ignored_from_start(sig)) sigdelset(&all, sig);
    sigset_t none;
    sigemptyset(&none);
    check(posix_spawnattr_setsigdefault(&attr_, &all));
    check(posix_spawnattr_setsigmask(&attr_, &none));
    check(posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  }
  // Starts the command from the keeper (start_kept), whose process group it
  // shares; returns 0 or the system's error.
  int spawn(char* const* argv, pid_t& pid, program_lookup lookup) {
    if (lookup == program_lookup::search_path)
      return posix_spawnp(&pid, argv[0], &actions_, &attr_, argv, environ);
    return posix_spawn(&pid, argv[0], &actions_, &attr_, argv, environ);
  }

 private:
  static void check(int err) {
    if (err != 0) fail(err);
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// The signal the kernel sends the keeper when this process dies, however
// it dies: SIGKILL included. The keeper then ends its whole group.
constexpr int parent_death_signal = SIGUSR1;

void arrange_parent_death_signal() {
#if defined(__linux__)
  ::prctl(PR_SET_PDEATHSIG, parent_death_signal);
#endif
}

void forbid_core_dump() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
#if defined(__linux__)
  // A core_pattern that pipes to a handler takes no notice of the limit.
  ::prctl(PR_SET_DUMPABLE, 0);
#endif
}

// Job control. The children's groups are not the terminal's, so a Ctrl-Z
// (SIGTSTP), or a background job's read or write on the terminal (SIGTTIN,
// SIGTTOU), stops this program alone. Its handler stops each running
// child's group first, then the program itself, as the signal's own action
// would, and continues the groups once the program is continued. In an
// orphaned process group (no member's parent in another group of the
// session, as when no shell started it) these signals stop nothing, and
// the groups go on at once.
constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The keepers' ids, each of which is its group's id; 0 for a free slot.
// Only atomics that need no lock may be touched by a handler.
constexpr std::size_t max_running_groups = 64;
std::array<std::atomic<pid_t>, max_running_groups> running_groups{};
std::atomic<std::int64_t> stopped_ns{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

void signal_running_groups(int sig) {
  for (const std::atomic<pid_t>& group : running_groups)
    if (const pid_t id = group.load(); id > 0) ::kill(-id, sig);
}

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

extern "C" void stop_with_children(int sig) {
  const int saved_errno = errno;
  const std::int64_t from_ns = monotonic_ns();
  signal_running_groups(SIGSTOP);
  struct sigaction own_action {};
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(sig, &default_action, &own_action);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  // Delivered at once: the program stops here until it is continued.
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  sigprocmask(SIG_BLOCK, &only, nullptr);
  ::sigaction(sig, &own_action, nullptr);
  signal_running_groups(SIGCONT);
  stopped_ns += monotonic_ns() - from_ns;
  errno = saved_errno;
}

// Installed with the first child. A launcher's blocked stop signal is
// unblocked; an ignored one stays ignored.
void stop_children_with_program() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = stop_with_children;
  action.sa_flags = SA_RESTART;
  sigfillset(&action.sa_mask);
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : stop_signals) {
    struct sigaction before {};
    if (::sigaction(sig, nullptr, &before) != 0 || before.sa_handler == SIG_IGN)
      continue;
    ::sigaction(sig, &action, nullptr);
    sigaddset(&handled, sig);
  }
  sigprocmask(SIG_UNBLOCK, &handled, nullptr);
}

// Called with every signal blocked.
void note_running_group(pid_t id) {
  for (std::atomic<pid_t>& group : running_groups) {
    pid_t free_slot = 0;
    if (group.compare_exchange_strong(free_slot, id)) return;
  }
}

void forget_running_group(pid_t id) {
  for (std::atomic<pid_t>& group : running_groups) {
    pid_t held = id;
    if (group.compare_exchange_strong(held, 0)) return;
  }
}

// waitpid() on a keeper. A reaped id is forgotten with the stop signals
// held back, so that the handler never signals an id that has been let go
// and may be another group's by now.
pid_t reap_keeper(pid_t pid, int* raw, int options) {
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : stop_signals) sigaddset(&stops, sig);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &stops, &before);
  const pid_t got = ::waitpid(pid, raw, options);
  const int err = errno;
  if (got == pid) forget_running_group(pid);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = err;
  return got;
}

const char* name_of_signal(int sig) {
  switch (sig) {
    case SIGABRT:
      return "SIGABRT";
    case SIGALRM:
      return "SIGALRM";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGHUP:
      return "SIGHUP";
    case SIGILL:
      return "SIGILL";
    case SIGINT:
      return "SIGINT";
    case SIGKILL:
      return "SIGKILL";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGSYS:
      return "SIGSYS";
    case SIGTERM:
      return "SIGTERM";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGUSR2:
      return "SIGUSR2";
    case SIGXCPU:
      return "SIGXCPU";
    case SIGXFSZ:
      return "SIGXFSZ";
  }
  return nullptr;
}

// The keeper: a forked copy of this process that leads a process group of
// its own, starts the command in it and waits. It relays the command's end
// as its own (the same exit code, or death by the same signal) and, when
// this process dies first, ends the whole group, so that a wrapper script
// that does not exec cannot leave FFmpeg running under init. Every signal
// stays blocked in it but the ones it waits for: a stop sent to the group
// reaches the command, and the keeper goes on waiting for the command's
// end. Writes the start's error (0 for none) to `report` first.
[[noreturn]] void keep(spawn_setup& setup, char* const* argv,
                       program_lookup lookup, pid_t parent, int report,
                       const std::array<int, 4>& ours) {
  ::setpgid(0, 0);
  arrange_parent_death_signal();
  if (::getppid() != parent) ::kill(0, SIGKILL);
  pid_t command_pid = -1;
  int err = setup.spawn(argv, command_pid, lookup);
  [[maybe_unused]] ssize_t n = ::write(report, &err, sizeof err);
  ::close(report);
  if (err != 0) ::_exit(127);
  // Only the command may hold the write ends, so that its exit ends the
  // reads of this process.
  for (int fd : ours)
    if (fd >= 0) ::close(fd);

  sigset_t awaited;
  sigemptyset(&awaited);
  sigaddset(&awaited, SIGCHLD);
  sigaddset(&awaited, parent_death_signal);
  for (;;) {
    int sig = 0;
    if (sigwait(&awaited, &sig) != 0) continue;
    if (sig == parent_death_signal) ::kill(0, SIGKILL);
    int raw = 0;
    if (::waitpid(command_pid, &raw, WNOHANG) != command_pid) continue;
    if (WIFEXITED(raw)) ::_exit(WEXITSTATUS(raw));
    if (WIFSIGNALED(raw)) {
      // Relayed as the same death, but without a core dump: the command's
      // crash is not the keeper's, whose core would bear this program's
      // name.
      const int ended_by = WTERMSIG(raw);
      forbid_core_dump();
      ::signal(ended_by, SIG_DFL);
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, ended_by);
      ::raise(ended_by);
      sigprocmask(SIG_UNBLOCK, &only, nullptr);
      ::_exit(128 + ended_by);
    }
  }
}

// Reads the keeper's report of the start: 0, or the system's error.
int read_report(int fd) {
  int err = 0;
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<char*>(&err);
  while (got < sizeof err) {
    ssize_t n = ::read(fd, bytes + got, sizeof err - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got == 0 ? ECHILD : EIO;
    got += static_cast<std::size_t>(n);
  }
  return err;
}

// Starts the keeper and, through it, the command. Returns the keeper's id,
// which is also the id of the group that holds the command.
pid_t start_kept(spawn_setup& setup, const command& args, program_lookup lookup,
                 const std::array<int, 4>& ours) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pipe_pair report = make_pipe();

  // Blocked across the fork, so that no handler of this process runs in
  // the keeper; here they wait until the mask is restored.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &before);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report.read_end);
    keep(setup, argv.data(), lookup, parent, report.write_end, ours);
  }
  const int fork_err = errno;
  if (pid > 0) note_running_group(pid);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  close_fd(report.write_end);
  if (pid < 0) {
    close_fd(report.read_end);
    fail(fork_err);
  }
  // Either side may set the group first; the other's call then changes
  // nothing.
  ::setpgid(pid, pid);
  const int err = read_report(report.read_end);
  close_fd(report.read_end);
  if (err != 0) {
    int raw = 0;
    while (reap_keeper(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    fail(err);
  }
  return pid;
}

class posix_child final : public child_process {
 public:
  posix_child(pid_t pid, int out_fd, int err_fd, const spawn_request& request)
      : pid_(pid),
        lifetime_(request.lifetime),
        watches_interrupts_(request.on_interrupt ==
                            interrupt_rule::stop_child) {
    fds_[0] = out_fd;
    fds_[1] = err_fd;
  }

  ~posix_child() override {
    close_fd(fds_[0]);
    close_fd(fds_[1]);
    if (status_) return;
    // A detached child's group still ends with this process (the keeper's
    // parent-death signal), as every child's does.
    if (lifetime_ == child_lifetime::detached) {
      int raw = 0;
      if (reap_keeper(pid_, &raw, WNOHANG) != pid_) forget_running_group(pid_);
      return;
    }
    signal_group(SIGKILL);
    reap_blocking();
  }

  using child_process::drain;

  drain_end drain(deadline until, const output_handler& on_data,
                  std::optional<std::uint64_t> enough_out_bytes) override {
    std::array<std::uint8_t, 65536> buffer;
    std::uint64_t out_bytes = 0;
    while (fds_[0] >= 0 || fds_[1] >= 0) {
      std::array<pollfd, 3> polled{};
      std::array<int, 2> which{};
      nfds_t count = 0;
      for (int i = 0; i < 2; ++i) {
        if (fds_[i] < 0) continue;
        polled[count] = pollfd{fds_[i], POLLIN, 0};
        which[count] = i;
        ++count;
      }
      const nfds_t pipes = count;
      if (const int notice = notice_fd(); notice >= 0)
        polled[count++] = pollfd{notice, POLLIN, 0};
      int timeout_ms = static_cast<int>(waiting_slice.count());
      if (until) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(
            *until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return drain_end::deadline_passed;
        timeout_ms = static_cast<int>(
            std::min<std::chrono::milliseconds::rep>(left.count(), timeout_ms));
      }
      int ready = ::poll(polled.data(), count, timeout_ms);
      serve_waiting_tasks_when_due();
      if (ready < 0) {
        if (errno == EINTR) continue;
        fail(errno);
      }
      if (count > pipes && polled[pipes].revents != 0) stop_after_interrupt();
      for (nfds_t k = 0; k < pipes; ++k) {
        if (polled[k].revents == 0) continue;
        int i = which[k];
        ssize_t n = read_retrying(fds_[i], buffer.data(), buffer.size());
        if (n == 0) {
          close_fd(fds_[i]);
        } else {
          on_data(i == 0 ? child_stream::out : child_stream::err,
                  std::span<const std::uint8_t>(buffer.data(),
                                                static_cast<std::size_t>(n)));
          if (i == 0) out_bytes += static_cast<std::uint64_t>(n);
        }
      }
      if (enough_out_bytes && out_bytes >= *enough_out_bytes)
        return drain_end::enough_output;
    }
    return drain_end::all_closed;
  }

  std::size_t read_some(child_stream which,
                        std::span<std::uint8_t> buffer) override {
    int& fd = fds_[which == child_stream::out ? 0 : 1];
    if (fd < 0 || buffer.empty()) return 0;
    // The notice's slot holds -1, which poll skips, for a child that runs
    // to its end after an interrupt.
    std::array<pollfd, 2> polled{pollfd{fd, POLLIN, 0},
                                 pollfd{notice_fd(), POLLIN, 0}};
    for (;;) {
      const int ready = ::poll(polled.data(), polled.size(),
                               static_cast<int>(waiting_slice.count()));
      serve_waiting_tasks_when_due();
      if (ready < 0) {
        if (errno == EINTR) continue;
        fail(errno);
      }
      if (polled[1].revents != 0) stop_after_interrupt();
      if (polled[0].revents != 0) break;
    }
    ssize_t n = read_retrying(fd, buffer.data(), buffer.size());
    if (n == 0) close_fd(fd);
    return static_cast<std::size_t>(n);
  }

  void kill() override {
    if (!status_) signal_group(SIGKILL);
  }

  std::optional<std::string> end_signal() const override {
    if (end_signal_ == 0) return std::nullopt;
    if (const char* name = name_of_signal(end_signal_)) return name;
    return "signal " + std::to_string(end_signal_);
  }

  std::optional<int> wait_until(deadline until) override {
    if (status_) return status_;
    // No portable wait with a time limit exists, so poll the child with a
    // short, growing pause; the caller only waits here once the child has
    // closed its outputs, when it is about to exit. The pause also bounds
    // how late an interrupt is seen.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      if (try_reap()) return status_;
      if (watches_interrupts_ && received_interrupt()) stop_after_interrupt();
      serve_waiting_tasks_when_due();
      auto now = std::chrono::steady_clock::now();
      if (until && now >= *until) return std::nullopt;
      std::chrono::steady_clock::duration nap = pause;
      if (until) nap = std::min(nap, *until - now);
      std::this_thread::sleep_for(nap);
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  }

 private:
  // -1, which poll skips, for a child that runs to its end after an
  // interrupt.
  int notice_fd() const {
    return watches_interrupts_ ? static_cast<int>(interrupt_notice()) : -1;
  }

  // The keeper leads the group that holds the command and all it started.
  void signal_group(int sig) {
    if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
  }

  // Reads and drops what the child writes for up to `span`, so that it
  // never blocks on a full pipe, until it has exited. Returns whether it
  // has.
  bool exited_within(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    std::array<std::uint8_t, 65536> buffer;
    for (;;) {
      if (try_reap()) return true;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const int nap_ms =
          static_cast<int>(std::min<long long>(left.count(), 10));
      std::array<pollfd, 2> polled{};
      std::array<int, 2> which{};
      nfds_t count = 0;
      for (int i = 0; i < 2; ++i) {
        if (fds_[i] < 0) continue;
        polled[count] = pollfd{fds_[i], POLLIN, 0};
        which[count++] = i;
      }
      if (count == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(nap_ms));
        continue;
      }
      if (::poll(polled.data(), count, nap_ms) <= 0) continue;
      for (nfds_t k = 0; k < count; ++k) {
        if (polled[k].revents == 0) continue;
        int& fd = fds_[which[k]];
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0 || (n < 0 && errno != EINTR)) close_fd(fd);
      }
    }
  }

  // The steps child_interrupted promises, then the throw.
  // The child's group is not the terminal's, so a Ctrl-C reached only this
  // process: the group is asked at once.
  [[noreturn]] void stop_after_interrupt() {
    if (!status_) {
      signal_group(SIGTERM);
      if (!exited_within(std::chrono::seconds(3))) {
        signal_group(SIGKILL);
        reap_blocking();
      }
    }
    throw child_interrupted();
  }

  static ssize_t read_retrying(int fd, std::uint8_t* data, std::size_t size) {
    for (;;) {
      ssize_t n = ::read(fd, data, size);
      if (n >= 0) return n;
      if (errno != EINTR) fail(errno);
    }
  }

  void record(int raw) {
    if (WIFEXITED(raw)) {
      status_ = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
      end_signal_ = WTERMSIG(raw);
      status_ = 128 + end_signal_;
    } else {
      status_ = -1;
    }
  }

  bool try_reap() {
    int raw = 0;
    for (;;) {
      pid_t got = reap_keeper(pid_, &raw, WNOHANG);
      if (got == pid_) {
        record(raw);
        return true;
      }
      if (got == 0) return false;
      if (errno != EINTR) fail(errno);
    }
  }

  void reap_blocking() {
    int raw = 0;
    for (;;) {
      pid_t got = reap_keeper(pid_, &raw, 0);
      if (got == pid_) {
        record(raw);
        return;
      }
      if (errno != EINTR) {
        // Nothing left to reap (ECHILD): the child is gone either way.
        status_ = -1;
        return;
      }
    }
  }

  pid_t pid_;
  child_lifetime lifetime_;
  bool watches_interrupts_;
  // Read ends of the child's standard output and error; -1 when not piped
  // or already at their end.
  std::array<int, 2> fds_{-1, -1};
  std::optional<int> status_;
  // The signal that ended the keeper, which relays the command's; 0 for
  // none.
  int end_signal_ = 0;
};

}  // namespace

std::chrono::steady_clock::duration time_stopped() {
  return std::chrono::nanoseconds(stopped_ns.load());
}

std::unique_ptr<child_process> spawn_child(const spawn_request& request) {
  if (request.args.empty()) throw child_error("empty command");
  stop_children_with_program();
  if (request.on_interrupt == interrupt_rule::stop_child &&
      received_interrupt())
    throw child_interrupted();
  spawn_setup setup;
  setup.reset_signals();
  setup.open_null(STDIN_FILENO, O_RDONLY);

  pipe_pair out;
  pipe_pair err;
  auto close_all = [&] {
    close_fd(out.read_end);
    close_fd(out.write_end);
    close_fd(err.read_end);
    close_fd(err.write_end);
  };
  pid_t pid = -1;
  try {
    if (request.out == child_output::pipe) {
      out = make_pipe();
      request_pipe_size(out.read_end, request.out_pipe_bytes);
      setup.dup_onto(out.write_end, STDOUT_FILENO);
    } else if (request.out == child_output::null_device) {
      setup.open_null(STDOUT_FILENO, O_WRONLY);
    }
    if (request.err == child_output::pipe) {
      err = make_pipe();
      setup.dup_onto(err.write_end, STDERR_FILENO);
    } else if (request.err == child_output::null_device) {
      setup.open_null(STDERR_FILENO, O_WRONLY);
    }
    pid =
        start_kept(setup, request.args, request.lookup,
                   {out.read_end, out.write_end, err.read_end, err.write_end});
  } catch (...) {
    close_all();
    throw;
  }
  // Only the child may hold the write ends, so that its exit ends the reads.
  close_fd(out.write_end);
  close_fd(err.write_end);
  return std::make_unique<posix_child>(pid, out.read_end, err.read_end,
                                       request);
}

}  // namespace brisquel
