#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#include <xlocale.h>
#endif

#include "base/interrupt.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/system.h"
#include "base/text.h"

namespace brisquel {
namespace sys {
namespace {

std::filesystem::path executable_path() {
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
  // Not canonical(): a Homebrew link bin/brisquel -> Cellar/... must keep
  // the link's folder, where Homebrew puts ffmpeg beside it.
  const std::filesystem::path invoked(buf.data());
  return resolve_folder_of(invoked) / invoked.filename();
#else
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
#endif
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

append_result failure(int err) { return {false, std::strerror(err)}; }

append_result not_a_plain_file() { return {false, "Not a plain file"}; }

// Opens a file for appending without following a link at its name and
// without waiting: a FIFO planted there would otherwise hold every write
// until some reader came, and a terminal would become the controlling one.
int open_plain_file(const std::filesystem::path& file, mode_t mode) {
  return ::open(file.c_str(),
                O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW |
                    O_NONBLOCK | O_NOCTTY,
                mode);
}

append_result write_and_close(int fd, std::string_view bytes) {
  append_result r{true, {}};
  if (!write_all(fd, bytes)) r = failure(errno);
  if (::close(fd) != 0 && r.ok) r = failure(errno);
  return r;
}

// What file systems answer for a way of renaming or linking they lack:
// FUSE ones (exFAT, NTFS through ntfs-3g) and NFS refuse the no-replace
// rename with EINVAL, exFAT and FAT refuse links with EPERM (or ENOTSUP on
// macOS).
bool refused_as_unsupported(int err) {
  return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// For file systems with neither a no-replace rename nor links. The name is
// first claimed with an exclusive create, which every file system does
// atomically, so an existing copy or a link planted at it is never touched;
// the plain rename then replaces only that empty placeholder. Between the
// create and the rename (a few system calls) someone could swap the
// placeholder for a file of their own, which the rename would replace; no
// run of this program does, since its own create fails on the placeholder.
// A program killed in that moment leaves the empty placeholder at `to`.
std::error_code rename_over_placeholder(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
  auto failure = [](int err) {
    return std::error_code(err, std::system_category());
  };
  const int fd = ::open(
      to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failure(errno);
  struct stat placeholder {};
  const bool known = ::fstat(fd, &placeholder) == 0;
  ::close(fd);
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  const int err = errno;
  struct stat now {};
  if (known && ::lstat(to.c_str(), &now) == 0 && same_file(now, placeholder))
    ::unlink(to.c_str());
  return failure(err);
}

// A folder itself, never what a link at its name points to. The open file
// description carries the flock, and the descriptor stays out of children.
int open_folder(const std::filesystem::path& folder) {
  return ::open(folder.c_str(),
                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool flock_retrying(int fd, int operation) {
  while (::flock(fd, operation) != 0)
    if (errno != EINTR) return false;
  return true;
}

}  // namespace

std::filesystem::path executable_dir() {
  return executable_path().parent_path();
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path home_dir() {
  // An empty HOME would make every path below it relative.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return home;
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr)
    return found->pw_dir;
  return {};
}

bool is_program_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(p.c_str(), X_OK) == 0;
}

int process_id() { return static_cast<int>(::getpid()); }

void discard_typed_input() { ::tcflush(STDIN_FILENO, TCIFLUSH); }

std::tm local_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

append_result append_to_file(const std::filesystem::path& file,
                             std::string_view bytes) {
  const int fd = open_plain_file(file, 0666);
  if (fd < 0) return failure(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return failure(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return not_a_plain_file();
  }
  return write_and_close(fd, bytes);
}

append_result append_to_private_file(const std::filesystem::path& file,
                                     std::string_view bytes) {
  const int fd = open_plain_file(file, 0600);
  if (fd < 0) return failure(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return failure(err);
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
    ::close(fd);
    return failure(EPERM);
  }
  return write_and_close(fd, bytes);
}

std::error_code rename_without_replacing(
    const std::filesystem::path& from, const std::filesystem::path& to,
    const std::function<void(std::chrono::milliseconds)>& /*pause*/) {
  auto failure = [](int err) {
    return std::error_code(err, std::system_category());
  };
#if defined(__linux__)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0)
    return {};
  if (!refused_as_unsupported(errno)) return failure(errno);
#elif defined(__APPLE__)
  if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return {};
  if (!refused_as_unsupported(errno)) return failure(errno);
#endif
  // link() never replaces what is at its target, a dangling link included.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  if (!refused_as_unsupported(errno) && errno != EPERM) return failure(errno);
  return rename_over_placeholder(from, to);
}

std::filesystem::path make_private_folder(const std::filesystem::path& parent,
                                          const std::string& prefix,
                                          std::error_code& ec) {
  std::string name = (parent / prefix).string() + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) {
    ec = std::error_code(errno, std::system_category());
    return {};
  }
  // mkdtemp() makes it owner-only. Others may look in as far as the file
  // mask lets them, as into a folder mkdir() made, so that another user's
  // run in a shared folder can open it and see whether it is in use; no
  // one else may write to it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(name.c_str(), 0755 & ~mask);
  ec.clear();
  return name;
}

void held_lock::release() {
  if (kind_ == kind::none) return;
  ::close(static_cast<int>(handle_));
  kind_ = kind::none;
}

held_lock mark_folder_in_use(const std::filesystem::path& folder) {
  const int fd = open_folder(folder);
  if (fd < 0) return {};
  if (!flock_retrying(fd, LOCK_EX | LOCK_NB)) {
    ::close(fd);
    return {};
  }
  return {held_lock::kind::file, fd};
}

folder_use folder_use_of(const std::filesystem::path& folder) {
  const int fd = open_folder(folder);
  if (fd < 0)
    return errno == ENOENT || errno == ELOOP || errno == ENOTDIR
               ? folder_use::free
               : folder_use::unknown;
  folder_use use = folder_use::free;
  if (!flock_retrying(fd, LOCK_EX | LOCK_NB))
    use = errno == EWOULDBLOCK ? folder_use::in_use : folder_use::unknown;
  ::close(fd);
  return use;
}

lock_try try_lock_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  if (!flock_retrying(fd, LOCK_EX | LOCK_NB)) {
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return {{}, busy};
  }
  return {{held_lock::kind::file, fd}, false};
}

}  // namespace sys

namespace {

// The interrupt's number, written by the handler only, and a pipe whose read
// end becomes readable with the first interrupt and stays so: nothing ever
// reads from it.
volatile sig_atomic_t interrupt_number = 0;
std::atomic<int> notice_read_end{-1};
int notice_write_end = -1;

constexpr int caught_signals[] = {SIGINT, SIGTERM, SIGHUP};
sigset_t ignored_from_start;

extern "C" void record_interrupt(int sig) {
  const int saved_errno = errno;
  if (interrupt_number == 0) interrupt_number = sig;
  const char byte = 1;
  // The write end does not block: a full pipe is readable already.
  [[maybe_unused]] ssize_t n = ::write(notice_write_end, &byte, 1);
  errno = saved_errno;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
  }
  return "signal";
}

bool fd_is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

std::string_view variable_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) uses UTF-8. Read
// without changing the process's own locale. A name this system has no
// locale for (C.UTF-8 on macOS) still tells the character set the terminal
// was set up for.
bool locale_is_utf8() {
  locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0))
    return locale_variables_name_utf8(variable_text("LC_ALL"),
                                      variable_text("LC_CTYPE"),
                                      variable_text("LANG"));
  std::string codeset = ::nl_langinfo_l(CODESET, loc);
  ::freelocale(loc);
  for (char& c : codeset) c = static_cast<char>(std::tolower(c));
  return codeset == "utf-8" || codeset == "utf8";
}

class posix_console final : public console {
 public:
  explicit posix_console(bool utf8) : utf8_(utf8) {}

  bool write(std::string_view utf8) override {
    if (!utf8_) {
      for (char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    sys_write(utf8);
    return true;
  }

  // Waits on the interrupt notice beside standard input, so that an
  // interrupt that came before the wait began ends it as well as one that
  // comes during it.
  bool read_line() override {
    const int notice = static_cast<int>(interrupt_notice());
    char c = 0;
    for (;;) {
      std::array<pollfd, 2> polled{pollfd{STDIN_FILENO, POLLIN, 0},
                                   pollfd{notice, POLLIN, 0}};
      const nfds_t count = notice >= 0 ? 2 : 1;
      if (::poll(polled.data(), count, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (received_interrupt()) return false;
      ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      if (c == '\n') return true;
    }
  }

 private:
  static void sys_write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  bool utf8_;
};

// A missing standard descriptor gets the null device, so that the number is
// not handed out to a log file or a pipe that the echo would then write to.
void fill_missing_standard_fds() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fd_is_open(fd)) continue;
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) return;
    if (null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

}  // namespace

void catch_interrupts() {
  if (notice_read_end.load() >= 0) return;
  int fds[2];
  if (::pipe(fds) != 0) return;
  for (int fd : fds) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  notice_write_end = fds[1];
  notice_read_end = fds[0];
  struct sigaction action {};
  action.sa_handler = record_interrupt;
  sigfillset(&action.sa_mask);
  sigemptyset(&ignored_from_start);
  // No SA_RESTART: a read waiting for the user (the pause) must return.
  sigset_t caught;
  sigemptyset(&caught);
  for (int sig : caught_signals) {
    struct sigaction before {};
    if (::sigaction(sig, nullptr, &before) == 0 &&
        before.sa_handler == SIG_IGN) {
      sigaddset(&ignored_from_start, sig);
      continue;
    }
    ::sigaction(sig, &action, nullptr);
    sigaddset(&caught, sig);
  }
  // A launcher may hand them down blocked, and a blocked interrupt would
  // wait, unseen, until the run had ended.
  sigprocmask(SIG_UNBLOCK, &caught, nullptr);
}

bool interrupt_ignored_from_start(int number) {
  return notice_read_end.load() >= 0 &&
         sigismember(&ignored_from_start, number) == 1;
}

std::optional<interrupt> received_interrupt() {
  const int sig = interrupt_number;
  if (sig == 0) return std::nullopt;
  return interrupt{sig, signal_name(sig)};
}

int interrupt_exit_status(const interrupt& i) { return 128 + i.number; }

std::intptr_t interrupt_notice() { return notice_read_end.load(); }

std::unique_ptr<console> open_system_console(platform) {
  // A launcher may hand SIGCHLD down ignored, and then no child could be
  // waited for: every FFmpeg run would look failed.
  ::signal(SIGCHLD, SIG_DFL);
  const bool present = fd_is_open(STDIN_FILENO) || fd_is_open(STDOUT_FILENO);
  fill_missing_standard_fds();
  if (!present) return nullptr;
  // A reader that went away must cost the echo, not the run.
  ::signal(SIGPIPE, SIG_IGN);
  return std::make_unique<posix_console>(locale_is_utf8());
}

}  // namespace brisquel
