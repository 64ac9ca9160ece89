#pragma once

// Where a job's copy goes and the files it keeps on the way there: the
// output folder beside the video, the job's own folder inside it, and what
// an earlier run that was killed left behind.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/system.h"

namespace brisquel {

/// The captioned copy of `video`: NAME_overlay.mp4 in "with_overlay" beside
/// it, NAME being the video's file name without its extension.
std::filesystem::path output_path(const std::filesystem::path& video);

/// The report beside the copy `output`: its name with ".json" for ".mp4"
/// (NAME_overlay.json).
std::filesystem::path report_path(const std::filesystem::path& output);

/// Whether anything is at `p`, a dangling link included.
bool anything_at(const std::filesystem::path& p);

/// Which reading of a folder an answer comes from.
enum class reading {
  /// The one this run made last, or a new one when there was none.
  last,
  /// A new one.
  fresh,
};

/// What the jobs of one run know of their output folders: the names that
/// earlier runs may have left there for each output, their job folders (the
/// output's name + ".part-" + six letters or digits, as no other name is)
/// and the temporary files of runs before job folders (the output's name +
/// ".part"). A folder is read for its names alone, nothing looked up about
/// each entry, so that a run over thousands of finished videos reads each
/// of their folders once rather than once per video.
class output_folders {
 public:
  /// The names in the folder of `output` that runs for it may have left.
  std::vector<std::string> left_for(const std::filesystem::path& output,
                                    reading r);

 private:
  using left_by_output =
      std::unordered_map<std::string, std::vector<std::string>>;
  /// By the folder's path as UTF-8.
  std::unordered_map<std::string, left_by_output> folders_;
};

/// What a job finds of earlier runs for its output.
struct earlier_runs {
  /// A live run holds one of the output's job folders: it makes the copy.
  bool in_progress = false;
  /// A run killed while it published its finished copy left it in its job
  /// folder, and the copy is now at the output.
  bool copy_completed = false;
};

/// Settles what earlier runs for `output` left beside it, by the names that
/// `folders` knows (read afresh when nothing but an empty file is at the
/// output, or nothing at all). A job folder that no live run holds goes,
/// after its copy, when its run had finished it, has been put at the
/// output, as long as nothing is there but, at most, the empty file with
/// which that run's publish had claimed the name (exFAT, FAT); where the
/// file system cannot tell whether a run holds a folder, it stays. The
/// temporary file of runs before job folders goes too. Entries at other
/// names stay, those that merely begin alike included. Links among them
/// are removed, never followed. Waits its turn among runs as job_folder
/// does, and throws child_interrupted as it does.
earlier_runs settle_earlier_runs(const std::filesystem::path& output,
                                 output_folders& folders);

/// Whether a live run encodes `output`: it holds one of the output's job
/// folders in use. Reads the folder afresh.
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
  /// First marks the folder as holding a finished copy, so that a run killed
  /// while it publishes leaves a folder whose copy the next run completes
  /// (settle_earlier_runs).
  std::error_code publish() const;

  /// Whether the locks showed this job alone at the output: they worked,
  /// and every other job folder of the output was seen unused. When they
  /// did not (a file system without locks, another user's folder it may
  /// not open), another run may have encoded the same video meanwhile.
  bool seen_alone() const { return seen_alone_; }

  /// Where the job writes the copy's report: its name inside the folder.
  std::filesystem::path partial_report() const {
    return path_ / report_path(output_).filename();
  }

  /// Renames partial_report() to report_path() of the output the way
  /// publish() renames the copy. Called once the copy is published, so that
  /// no report ever stands beside no copy.
  std::error_code publish_report() const;

 private:
  std::filesystem::path output_;
  std::filesystem::path path_;
  sys::held_lock in_use_;
  bool seen_alone_ = false;
};

}  // namespace brisquel
