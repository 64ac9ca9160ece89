/*
 * Answers questions about paths and reads and writes files through std::filesystem where that
 * suffices, and through POSIX calls where flags, nanosecond times or exact errors matter. The
 * functions keep no state between calls; only a file_reader holds a descriptor, from its
 * constructor to its destructor. Failures come back as error codes in the system category or as an
 * empty result.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"

namespace brisquel::sys {

namespace fs = std::filesystem;

namespace {

file_kind kind_from(fs::file_type type) {
  switch (type) {
    case fs::file_type::regular:
      return file_kind::regular;
    case fs::file_type::directory:
      return file_kind::folder;
    case fs::file_type::none:
    case fs::file_type::not_found:
      return file_kind::none;
    default:
      return file_kind::other;
  }
}

std::error_code errno_error(int err) {
  return std::error_code(err, std::system_category());
}

std::int64_t modified_ns_of(const struct stat& st) {
#if defined(__APPLE__)
  const struct timespec& t = st.st_mtimespec;
#else
  const struct timespec& t = st.st_mtim;
#endif
  // Widened before multiplying. The nanoseconds count forward even before 1970: -1 s with
  // 750000000 ns gives -250000000.
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

file_kind kind_of(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  return ec ? file_kind::none : kind_from(st.type());
}

std::optional<std::uint64_t> file_size(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return size;
}

bool anything_at(const fs::path& p) {
  std::error_code ec;
  // symlink_status() looks at the link itself, so a missing target does not matter. A path the
  // system cannot examine counts as nothing there.
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

std::vector<folder_entry> list_folder(const fs::path& folder) {
  std::error_code ec;
  return list_folder(folder, ec);
}

std::vector<folder_entry> list_folder(const fs::path& folder,
                                      std::error_code& ec) {
  std::vector<folder_entry> entries;
  ec.clear();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code kind_ec;
    folder_entry e;
    e.path = it->path();
    e.is_link = it->is_symlink(kind_ec);
    // For a link the listing knows only that it is one, so status() looks at its target; a broken
    // link ends up as none.
    if (e.is_link || kind_ec) {
      const fs::file_status st = it->status(kind_ec);
      e.kind = kind_ec ? file_kind::none : kind_from(st.type());
    } else {
      // What the listing itself says of an entry that is no link, where the
      // file system says it: a folder of thousands of videos costs no look
      // at each.
      e.kind = it->is_regular_file(kind_ec) ? file_kind::regular
               : it->is_directory(kind_ec)  ? file_kind::folder
                                            : file_kind::other;
      // A failed look has fallen through to other by now; none is what stands for not knowing.
      if (kind_ec) e.kind = file_kind::none;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<fs::path> entry_names(const fs::path& folder) {
  std::vector<fs::path> names;
  std::error_code ec;
  // An error while moving on ends the loop, and the names read until then are returned.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec))
    names.push_back(it->path().filename());
  return names;
}

file_at look_at(const fs::path& p) {
  struct stat st {};
  // lstat() does not follow a link, so a link matches neither test below and comes out as other.
  if (::lstat(p.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode))
    return {file_kind::regular, static_cast<std::uintmax_t>(st.st_size)};
  return {S_ISDIR(st.st_mode) ? file_kind::folder : file_kind::other, 0};
}

std::error_code make_folder(const fs::path& p) {
  std::error_code ec;
  fs::create_directory(p, ec);
  return ec;
}

void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

fs::path resolved_path(const fs::path& p, std::error_code& ec) {
  return fs::canonical(p, ec);
}

file_facts facts_of(const fs::path& p, std::error_code& ec) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    ec = errno_error(errno);
    return {};
  }
  ec.clear();
  return {static_cast<std::uint64_t>(st.st_size), modified_ns_of(st)};
}

file_reader::file_reader(const fs::path& p, std::error_code& ec) {
  // O_CLOEXEC keeps the descriptor out of programs this process executes.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ec = errno_error(errno);
    return;
  }
  ec.clear();
  handle_ = fd;
}

file_reader::~file_reader() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::size_t file_reader::read(std::span<std::uint8_t> buffer,
                              std::error_code& ec) {
  ec.clear();
  // Without an open file this looks like an empty one with no error, so the caller has to keep the
  // constructor's error, as file_hash does.
  if (handle_ < 0) return 0;
  for (;;) {
    const ssize_t n =
        ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // A signal arrived before any byte was read; the same read is tried again.
    if (errno == EINTR) continue;
    ec = errno_error(errno);
    return 0;
  }
}

std::error_code write_new_file(const fs::path& p, std::string_view bytes) {
  // O_CREAT with O_EXCL checks and creates in one step, so nothing can appear at the name in
  // between. The umask narrows the mode 0666.
  const int fd = ::open(
      p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno_error(errno);
  int err = 0;
  while (!bytes.empty() && err == 0) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // write() may take only a part: of 10 bytes with 4 written, the last 6 go into the next round.
    // An interrupted call is simply repeated.
    if (n > 0)
      bytes.remove_prefix(static_cast<std::size_t>(n));
    else if (n < 0 && errno != EINTR)
      err = errno;
  }
  // Closing can be the first to report a failed write, but an earlier error is kept as the cause.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) return {};
  ::unlink(p.c_str());
  return errno_error(err);
}

}  // namespace brisquel::sys
