#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// The few system calls the driver needs, with one implementation per
// platform (system-posix.cc, system-win32.cc). The same files also hold
// open_system_console (log.h).
namespace brisquel::sys {

/// The folder that holds the running executable, or an empty path when the
/// system cannot say.
std::filesystem::path executable_dir();

/// An environment variable as UTF-8, or nullopt when it is not set.
std::optional<std::string> environment_variable(const char* name);

/// The user's home folder: HOME, or the account's home folder when HOME is
/// not set; empty when neither is known.
std::filesystem::path home_dir();

/// The id of this process.
int process_id();

/// Drops whatever has been typed into the console and not yet read, so that
/// an Enter pressed long before a pause does not end it. Does nothing when
/// standard input is not a terminal.
void discard_typed_input();

/// Whether `p` names a file this process could run as a program.
bool is_program_file(const std::filesystem::path& p);

/// The local time now, broken down.
std::tm local_time_now();

/// The result of appending to a file: ok, or the system's description of
/// the failure.
struct append_result {
  bool ok = false;
  std::string error;
};

/// Appends bytes to `file`, creating it when missing, and closes it again.
/// A link at the name is not followed and the open never waits; anything
/// there that is not a plain file (a link, a FIFO, a device, a folder) is
/// refused.
append_result append_to_file(const std::filesystem::path& file,
                             std::string_view bytes);

/// Like append_to_file, for a file at a fixed name in a folder others can
/// write to: a symbolic link planted at that name is not followed, and a
/// file that is not a plain file of the current user's own (or that has
/// further hard links) is refused. A created file is readable by its owner
/// only.
append_result append_to_private_file(const std::filesystem::path& file,
                                     std::string_view bytes);

/// Renames `from` to `to` only when nothing is at `to`: whatever appears
/// there, a file or a link planted at the last moment, is never replaced,
/// and the rename fails with std::errc::file_exists instead. Both paths lie
/// in the same folder or on the same volume. On a file system that cannot
/// rename without replacing, the file is linked at `to` and then unlinked
/// from `from`, which never replaces either; where links are refused too
/// (exFAT, FAT), `to` is first claimed with an exclusive create and the
/// file renamed over that empty placeholder, which is removed again when
/// the rename fails. On Windows a sharing violation
/// (an indexer or virus scanner holding the file for a moment) is retried
/// for about a second before it counts.
std::error_code rename_without_replacing(const std::filesystem::path& from,
                                         const std::filesystem::path& to);

/// Creates a new folder inside `parent` named `prefix` followed by a few
/// random characters and returns its path. Never reuses a name that exists,
/// a link's included; the error is the system's. On POSIX only its owner
/// may read, write or enter it; on Windows it has the permissions it
/// inherits from `parent`.
std::filesystem::path make_private_folder(const std::filesystem::path& parent,
                                          const std::string& prefix,
                                          std::error_code& ec);

}  // namespace brisquel::sys
