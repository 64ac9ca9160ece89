#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/log.h"
#include "progress/terminal_io.h"

namespace brisquel::terminal_io {
namespace {

std::string errno_text(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

std::string write_all(int fd, std::string_view bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno_text("cannot inspect", errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != ::geteuid()) return "belongs to another user";
  if (st.st_nlink != 1) return "has other hard links";

  // Cut to its first byte rather than emptied: ext4 writes a file emptied
  // by a truncation to 0 out to the disk when it is closed, which before
  // every video of a long run of skips costs more than the rest of the
  // skip. A reader still never sees the old page's end behind the new one.
  if (::ftruncate(fd, 1) != 0) return errno_text("cannot empty", errno);
  const char* p = bytes.data();
  size_t left = bytes.size();
  off_t at = 0;
  while (left > 0) {
    ssize_t n = ::pwrite(fd, p, left, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_text("cannot write", errno);
    p += n;
    at += n;
    left -= static_cast<size_t>(n);
  }
  if (::ftruncate(fd, at) != 0) return errno_text("cannot cut", errno);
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

}  // namespace brisquel::terminal_io

namespace brisquel {
namespace {

// Whether the user's locale names UTF-8 as its character set; read without
// changing this process's own locale.
bool terminal_takes_utf8() {
  locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return false;
  std::string codeset = ::nl_langinfo_l(CODESET, loc);
  ::freelocale(loc);
  for (char& c : codeset) c = static_cast<char>(std::tolower(c));
  return codeset == "utf-8" || codeset == "utf8";
}

class posix_error_terminal final : public error_terminal {
 public:
  int columns() override {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
      return 80;
    return size.ws_col;
  }

  void write(std::string_view utf8) override {
    const std::string bytes = utf8_ ? std::string(utf8) : ascii_copy(utf8);
    std::string_view left = bytes;
    while (!left.empty()) {
      const ssize_t n = ::write(STDERR_FILENO, left.data(), left.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      left.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  bool utf8_ = terminal_takes_utf8();
};

}  // namespace

std::unique_ptr<error_terminal> open_error_terminal() {
  if (::isatty(STDERR_FILENO) != 1) return nullptr;
  return std::make_unique<posix_error_terminal>();
}

}  // namespace brisquel
