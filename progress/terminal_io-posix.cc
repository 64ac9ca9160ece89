#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "progress/terminal_io.h"

extern char** environ;

namespace brisquel::terminal_io {
namespace {

std::string errno_text(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

// macOS has no pipe2; nothing else runs at the same time in this program, so
// setting close-on-exec after the fact leaks nothing.
bool open_pipe(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
}

std::vector<std::string> osascript_args(
    const std::vector<std::string>& scripts) {
  std::vector<std::string> args{"osascript"};
  for (const std::string& s : scripts) {
    args.push_back("-e");
    args.push_back(s);
  }
  return args;
}

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// The children of start_osascript_detached that may still run, with the
// read ends of their pipes, which stay open so that their writes neither fail
// nor raise SIGPIPE.
struct detached_child {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};

std::vector<detached_child>& detached_children() {
  static std::vector<detached_child> children;
  return children;
}

std::string ending_text(int status) {
  if (WIFEXITED(status))
    return "ended with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "ended by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

// What an ended child left in its error pipe: its first line, if any.
std::string first_error_line(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return {};
  std::string text(buf, static_cast<std::size_t>(n));
  text = text.substr(0, text.find('\n'));
  return text.empty() ? text : ": " + text;
}

std::string reap_ended_children() {
  std::string first_failure;
  std::erase_if(detached_children(), [&](const detached_child& c) {
    int status = 0;
    if (::waitpid(c.pid, &status, WNOHANG) == 0) return false;
    if (status != 0 && first_failure.empty())
      first_failure = ending_text(status) + first_error_line(c.err_fd);
    ::close(c.out_fd);
    ::close(c.err_fd);
    return true;
  });
  return first_failure;
}

std::string write_all(int fd, std::string_view bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno_text("cannot inspect", errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != ::geteuid()) return "belongs to another user";
  if (st.st_nlink != 1) return "has other hard links";

  if (::ftruncate(fd, 0) != 0) return errno_text("cannot empty", errno);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_text("cannot write", errno);
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

std::string rewrite_own_file(const std::filesystem::path& file,
                             std::string_view bytes) {
  // O_NONBLOCK keeps a planted FIFO from blocking the open; it has no effect
  // on the regular file that is written.
  int fd =
      ::open(file.c_str(),
             O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return errno_text("cannot open", errno);
  std::string why = write_all(fd, bytes);
  if (::close(fd) != 0 && why.empty()) why = errno_text("cannot close", errno);
  return why;
}

std::string start_osascript_detached(const std::vector<std::string>& scripts) {
  reap_ended_children();

  int out[2];
  int err[2];
  if (!open_pipe(out)) return errno_text("cannot make a pipe", errno);
  if (!open_pipe(err)) {
    std::string why = errno_text("cannot make a pipe", errno);
    ::close(out[0]);
    ::close(out[1]);
    return why;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

  std::vector<std::string> args = osascript_args(scripts);
  std::vector<char*> argv = argv_of(args);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "osascript", &actions, nullptr, argv.data(),
                          environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return errno_text("cannot be started", rc);
  }
  detached_children().push_back(detached_child{pid, out[0], err[0]});
  return {};
}

std::string reap_detached_osascript() { return reap_ended_children(); }

std::string run_osascript_waiting(const std::vector<std::string>& scripts) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  std::vector<std::string> args = osascript_args(scripts);
  std::vector<char*> argv = argv_of(args);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "osascript", &actions, nullptr, argv.data(),
                          environ);
  posix_spawn_file_actions_destroy(&actions);
  std::string why;
  if (rc != 0) {
    why = errno_text("cannot be started", rc);
  } else {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (status != 0) why = ending_text(status);
  }
  return why;
}

}  // namespace brisquel::terminal_io
