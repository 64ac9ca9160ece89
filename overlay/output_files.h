#pragma once

// Where a job's copy goes and the files it keeps on the way there: the
// output folder beside the video, the job's own folder inside it, and what
// an earlier run that was killed left behind.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/system.h"

namespace brisquel {

/// The captioned copy of `video`: NAME_overlay.mp4 in "with_overlay" beside
/// it, NAME being the video's file name without its extension.
std::filesystem::path output_path(const std::filesystem::path& video);

/// Whether anything is at `p`, a dangling link included.
bool anything_at(const std::filesystem::path& p);

/// Removes from the output's folder what earlier runs for this output left
/// and no live run holds: job folders (the output's name + ".part-" + six
/// letters or digits, as no other name is) that are known to be marked in
/// use by no run (where the file system cannot tell, they stay), and the
/// temporary file (the output's name + ".part") of runs before job
/// folders. Entries at other names stay, those that merely begin alike
/// included. Links among them are removed, never followed. Waits its turn
/// among runs as job_folder does, and throws child_interrupted as it does.
void remove_leftovers(const std::filesystem::path& output);

/// Whether a live run encodes `output`: it holds one of the output's job
/// folders in use.
bool job_in_progress(const std::filesystem::path& output);

/// Why the output folder could not be made.
struct output_folder_error {
  enum class cause { permission_denied, other };
  cause why = cause::other;
  /// The system's description of the error.
  std::string reason;
};

/// Makes `folder` unless it exists and logs "Output directory: " + its path,
/// or, when it cannot be made, the "ERROR: " line and returns why.
std::optional<output_folder_error> make_output_folder(
    const std::filesystem::path& folder);

/// The encode's own folder inside the output's folder, made new under a
/// name no one could have planted anything at (and owner-only on POSIX), so
/// that nothing near the temporary name can redirect the write. Removed with
/// what it holds when the object goes, on every way out of the job.
class job_folder {
 public:
  /// Makes the folder for the encode of `output` and marks it in use while
  /// the object lives, so that other runs neither remove it nor encode the
  /// same video. Fails with std::errc::file_exists when something is at
  /// the output, with std::errc::device_or_resource_busy when another run
  /// encodes it (job_in_progress), otherwise with the system's error; the
  /// object then holds no folder. The look and the making are one step
  /// among runs of the program (sys::try_lock_folder): while another run
  /// holds that turn, it waits, and says so in the log after a few seconds.
  /// Throws child_interrupted when an interrupt comes during the wait.
  job_folder(const std::filesystem::path& output, std::error_code& ec);
  ~job_folder();
  job_folder(const job_folder&) = delete;
  job_folder& operator=(const job_folder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  /// Where the encode writes: the output's name inside the folder.
  std::filesystem::path partial() const { return path_ / output_.filename(); }

  /// Renames partial() to the output only when nothing is there, so that an
  /// output that exists is always a finished one; the error is the system's.
  std::error_code publish() const;

  /// Whether the locks showed this job alone at the output: they worked,
  /// and every other job folder of the output was seen unused. When they
  /// did not (a file system without locks, another user's folder it may
  /// not open), another run may have encoded the same video meanwhile.
  bool seen_alone() const { return seen_alone_; }

 private:
  std::filesystem::path output_;
  std::filesystem::path path_;
  sys::held_lock in_use_;
  bool seen_alone_ = false;
};

}  // namespace brisquel
