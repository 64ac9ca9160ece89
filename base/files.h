#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

// The file-system calls of the selection and the job, one implementation per
// platform (files-posix.cc, files-win32.cc). On Windows they work on paths
// of any length, whatever the C++ library's own calls manage there. Paths
// come in and go out as the caller formed them; only the calls themselves
// see the system's own forms.
namespace brisquel::sys {

/// What a path names, links followed.
enum class file_kind { none, regular, folder, other };

/// What `p` names with links followed: none when nothing is there, when a
/// link is broken or when the system cannot say.
file_kind kind_of(const std::filesystem::path& p);

/// The size in bytes of the file at `p`, links followed; none when it is
/// not a regular file or the system cannot say.
std::optional<std::uint64_t> file_size(const std::filesystem::path& p);

/// Whether anything at all is at `p`, a broken link included.
bool anything_at(const std::filesystem::path& p);

/// One entry of a folder: `folder` joined with the entry's name, what it
/// names with links followed, and whether it is itself a link (a symbolic
/// link, or on Windows a junction).
struct folder_entry {
  std::filesystem::path path;
  file_kind kind = file_kind::none;
  bool is_link = false;
};

/// The entries of `folder` in the file system's listing order, "." and ".."
/// left out; none when it cannot be listed.
std::vector<folder_entry> list_folder(const std::filesystem::path& folder);

/// As list_folder(); `ec` says why the folder could not be read, or why its
/// listing ended early (the entries read until then are returned).
std::vector<folder_entry> list_folder(const std::filesystem::path& folder,
                                      std::error_code& ec);

/// The names of the entries of `folder` in listing order, "." and ".." left
/// out, with nothing looked up about each; none when it cannot be listed.
std::vector<std::filesystem::path> entry_names(
    const std::filesystem::path& folder);

/// What is at a path itself, a link there not followed.
struct file_at {
  /// none when nothing is there; regular and folder for a plain file and a
  /// folder; other for a link (on Windows any reparse point) and for
  /// anything else.
  file_kind kind = file_kind::none;
  /// The size of a plain file; 0 for anything else.
  std::uintmax_t size_bytes = 0;
};

/// What is at `p` itself, a link there not followed.
file_at look_at(const std::filesystem::path& p);

/// Creates the folder `p`, whose parent exists. A folder already there is
/// no error; anything else there is. The error is the system's.
std::error_code make_folder(const std::filesystem::path& p);

/// Removes `p` and, when it is a folder, everything in it. Links are
/// removed, never followed; what cannot be removed stays.
void remove_tree(const std::filesystem::path& p);

/// `p` made absolute with links resolved; the error is the system's.
std::filesystem::path resolved_path(const std::filesystem::path& p,
                                    std::error_code& ec);

/// What a file's entry says of it: its size and its last write.
struct file_facts {
  std::uint64_t size_bytes = 0;
  /// The last write, in nanoseconds since 1970-01-01 00:00:00 UTC.
  std::int64_t modified_ns = 0;
  bool operator==(const file_facts&) const = default;
};

/// The facts of the file at `p`, links followed; the error is the system's.
file_facts facts_of(const std::filesystem::path& p, std::error_code& ec);

/// A file opened for reading alone, from its start. Others may go on
/// writing, renaming or removing it meanwhile, as a recorder that is still
/// writing a recording does.
class file_reader {
 public:
  /// Opens `p`; on failure the error is the system's and read() gives 0.
  file_reader(const std::filesystem::path& p, std::error_code& ec);
  ~file_reader();
  file_reader(const file_reader&) = delete;
  file_reader& operator=(const file_reader&) = delete;

  /// Reads up to buffer.size() bytes on from the last read and returns how
  /// many; 0 at the end or on failure, which sets `ec` to the system's
  /// error.
  std::size_t read(std::span<std::uint8_t> buffer, std::error_code& ec);

 private:
  std::intptr_t handle_ = -1;
};

/// Writes `bytes` into a new file at `p`, never through a link and never
/// over anything that is there (std::errc::file_exists), and closes it. A
/// file left after a failed write is removed. The error is the system's.
std::error_code write_new_file(const std::filesystem::path& p,
                               std::string_view bytes);

}  // namespace brisquel::sys
