#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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

/// Creates the folder `p`, whose parent exists. A folder already there is
/// no error; anything else there is. The error is the system's.
std::error_code make_folder(const std::filesystem::path& p);

/// Removes `p` and, when it is a folder, everything in it. Links are
/// removed, never followed; what cannot be removed stays.
void remove_tree(const std::filesystem::path& p);

/// `p` made absolute with links resolved; the error is the system's.
std::filesystem::path resolved_path(const std::filesystem::path& p,
                                    std::error_code& ec);

}  // namespace brisquel::sys
