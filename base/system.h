#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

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
/// the rename fails. On Windows a sharing violation (an indexer or virus
/// scanner holding the file while it reads it) is retried for up to 10
/// seconds, with pauses growing from 50 ms to 1 s, before it counts; the
/// error then is the holder's, with the system's text. Each pause is spent
/// in `pause` (a plain sleep when empty), so that a caller with a window
/// keeps it answering through them.
std::error_code rename_without_replacing(
    const std::filesystem::path& from, const std::filesystem::path& to,
    const std::function<void(std::chrono::milliseconds)>& pause = {});

/// Creates a new folder inside `parent` named `prefix` followed by a few
/// random characters and returns its path. Never reuses a name that exists,
/// a link's included; the error is the system's. On POSIX only its owner
/// may write to it, and others may read and enter it as far as the file
/// mask (umask) lets them; on Windows it has the permissions it inherits
/// from `parent`.
std::filesystem::path make_private_folder(const std::filesystem::path& parent,
                                          const std::string& prefix,
                                          std::error_code& ec);

/// A lock or mark this process holds until the object goes or release()
/// is called. Empty (held() false) when the system refused it.
class held_lock {
 public:
  /// What the handle is, so that it is let go of the right way.
  enum class kind { none, file, mutex };
  held_lock() = default;
  held_lock(kind k, std::intptr_t handle) : kind_(k), handle_(handle) {}
  held_lock(held_lock&& other) noexcept
      : kind_(std::exchange(other.kind_, kind::none)), handle_(other.handle_) {}
  held_lock& operator=(held_lock&& other) noexcept {
    if (this != &other) {
      release();
      kind_ = std::exchange(other.kind_, kind::none);
      handle_ = other.handle_;
    }
    return *this;
  }
  ~held_lock() { release(); }

  bool held() const { return kind_ != kind::none; }
  void release();

 private:
  kind kind_ = kind::none;
  std::intptr_t handle_ = 0;
};

/// Marks `folder` as in use by this process while the mark is held:
/// folder_use_of() then answers in_use in every process. On POSIX an
/// exclusive flock on the folder; on Windows a handle to it that denies
/// its deletion. Empty when the file system has no locks.
held_lock mark_folder_in_use(const std::filesystem::path& folder);

/// Whether a live process holds a mark_folder_in_use() on a folder.
enum class folder_use {
  /// No one does, or nothing is there that is a folder (a link at the name
  /// is not followed and counts as none).
  free,
  /// Some process does.
  in_use,
  /// The system cannot tell: the folder may not be opened, or its file
  /// system has no locks.
  unknown,
};

/// Whether a live process holds a mark_folder_in_use() on `folder`.
folder_use folder_use_of(const std::filesystem::path& folder);

/// One try at the lock that runs of this program take in turn over a
/// folder (try_lock_folder).
struct lock_try {
  /// The lock, when it was free.
  held_lock lock;
  /// Whether another process holds it. With no lock and not busy, the
  /// system has no such lock there, and the caller goes on without it.
  bool busy = false;
};

/// Takes, without waiting, the lock that runs of this program take in turn
/// over `folder` for the few steps of deciding who works on what in it. On
/// POSIX an exclusive flock on the folder; on Windows one named mutex of
/// the session, for every folder.
lock_try try_lock_folder(const std::filesystem::path& folder);

}  // namespace brisquel::sys
