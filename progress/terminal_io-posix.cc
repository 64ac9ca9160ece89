#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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
