#include "overlay/output_files.h"

#include <chrono>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/files.h"
#include "base/interrupt.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/system.h"
#include "process/subprocess.h"
#include "process/waiting.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;

// What runs before job folders wrote beside the output: NAME_overlay.mp4.part.
std::string leftover_prefix(const fs::path& output) {
  return path_to_utf8(output.filename()) + ".part";
}

// Job folders of one video are named after its output, so that a run killed
// outright leaves nothing the next job for that video does not find.
std::string job_folder_prefix(const fs::path& output) {
  return leftover_prefix(output) + "-";
}

// The exact names make_private_folder gives: the prefix and six letters or
// digits.
bool is_job_folder_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix))
    return false;
  for (char c : name.substr(prefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
          (c >= 'A' && c <= 'Z')))
      return false;
  return true;
}

// The output a name in the output folder may have been left for: job
// folders and old temporary files are named after it. Empty for any other
// name.
std::string left_for_output(std::string_view name) {
  constexpr std::string_view job_infix = ".part-";
  constexpr std::string_view old_suffix = ".part";
  constexpr std::size_t random_size = 6;
  if (name.size() > job_infix.size() + random_size) {
    const std::string_view prefix = name.substr(0, name.size() - random_size);
    if (prefix.ends_with(job_infix) && is_job_folder_name(name, prefix))
      return std::string(prefix.substr(0, prefix.size() - job_infix.size()));
  }
  if (name.size() > old_suffix.size() && name.ends_with(old_suffix))
    return std::string(name.substr(0, name.size() - old_suffix.size()));
  return {};
}

// Written into a job folder once its copy is whole, before the publish.
constexpr const char* finished_mark = "finished";

enum class completion { nothing_to_do, completed, failed };

// A killed run's job folder whose copy was whole: the copy goes to the
// output when nothing is there but, at most, the empty file that a publish
// claims the name with where the file system cannot rename without
// replacing (the killed run's own, as its folder says it was publishing).
completion complete_publish(const fs::path& job, const fs::path& output) {
  const fs::path copy = job / output.filename();
  if (!sys::anything_at(job / finished_mark) ||
      sys::look_at(copy).kind != sys::file_kind::regular)
    return completion::nothing_to_do;
  const sys::file_at at = sys::look_at(output);
  if (at.kind == sys::file_kind::regular && at.size_bytes == 0)
    sys::remove_tree(output);
  else if (at.kind != sys::file_kind::none)
    return completion::nothing_to_do;
  return sys::rename_without_replacing(copy, output, pause_serving)
             ? completion::failed
             : completion::completed;
}

// How long a wait for another run's turn goes before the log says what it
// waits for.
constexpr std::chrono::seconds turn_wait_said_after{3};

// The turn lock over `folder`, tried until it is free; no lock where the
// system has none. Like a wait on a child, it serves the waiting tasks, and
// an interrupt ends it.
sys::held_lock wait_for_turn(const fs::path& folder) {
  const auto start = std::chrono::steady_clock::now();
  bool said = false;
  for (;;) {
    sys::lock_try attempt = sys::try_lock_folder(folder);
    if (!attempt.busy) return std::move(attempt.lock);
    if (received_interrupt()) throw child_interrupted();
    if (!said &&
        std::chrono::steady_clock::now() - start >= turn_wait_said_after) {
      log("Waiting for another run to let go of the lock on " +
          path_to_utf8(folder));
      said = true;
    }
    serve_waiting_tasks();
    std::this_thread::sleep_for(waiting_slice);
  }
}

}  // namespace

fs::path output_path(const fs::path& video) {
  const std::string name = path_to_utf8(video.stem()) + "_overlay.mp4";
  return video.parent_path() / "with_overlay" / path_from_utf8(name);
}

fs::path report_path(const fs::path& output) {
  fs::path report = output;
  return report.replace_extension(".json");
}

bool anything_at(const fs::path& p) { return sys::anything_at(p); }

std::vector<std::string> output_folders::left_for(const fs::path& output,
                                                  reading r) {
  const std::string folder = path_to_utf8(output.parent_path());
  auto it = folders_.find(folder);
  if (it == folders_.end() || r == reading::fresh) {
    left_by_output found;
    for (const fs::path& name : sys::entry_names(output.parent_path())) {
      const std::string text = path_to_utf8(name);
      std::string for_output = left_for_output(text);
      if (!for_output.empty()) found[std::move(for_output)].push_back(text);
    }
    it = folders_.insert_or_assign(folder, std::move(found)).first;
  }
  const auto names = it->second.find(path_to_utf8(output.filename()));
  return names == it->second.end() ? std::vector<std::string>{} : names->second;
}

earlier_runs settle_earlier_runs(const fs::path& output,
                                 output_folders& folders) {
  earlier_runs found;
  // Only a video still to make, or one whose output may be a killed
  // publish's claim on the name, needs the folder as it is now; one with a
  // copy is skipped whatever lies beside it, and the run's last reading
  // serves to tidy up.
  const sys::file_at at = sys::look_at(output);
  const bool to_make =
      at.kind == sys::file_kind::none ||
      (at.kind == sys::file_kind::regular && at.size_bytes == 0);
  const std::vector<std::string> names =
      folders.left_for(output, to_make ? reading::fresh : reading::last);
  if (names.empty()) return found;

  const sys::held_lock turn = wait_for_turn(output.parent_path());
  const std::string prefix = job_folder_prefix(output);
  for (const std::string& name : names) {
    const fs::path p = output.parent_path() / path_from_utf8(name);
    // Runs before job folders only ever wrote a file at the old name.
    if (!is_job_folder_name(name, prefix)) {
      if (sys::look_at(p).kind != sys::file_kind::folder) sys::remove_tree(p);
      continue;
    }
    const sys::folder_use use = sys::folder_use_of(p);
    if (use == sys::folder_use::in_use) found.in_progress = true;
    if (use != sys::folder_use::free) continue;
    const completion done = complete_publish(p, output);
    if (done == completion::completed) found.copy_completed = true;
    // A whole copy that could not be put in place is kept for a later run.
    if (done != completion::failed) sys::remove_tree(p);
  }
  return found;
}

namespace {

// in_use when a live run holds one of the output's job folders, else
// unknown when one may be held for all this process can tell, else free.
sys::folder_use job_folders_use(const fs::path& output) {
  const std::string prefix = job_folder_prefix(output);
  sys::folder_use use = sys::folder_use::free;
  // The names alone: folder_use_of() opens each as a folder, a link not
  // followed.
  for (const fs::path& name : sys::entry_names(output.parent_path())) {
    if (!is_job_folder_name(path_to_utf8(name), prefix)) continue;
    const sys::folder_use one = sys::folder_use_of(output.parent_path() / name);
    if (one == sys::folder_use::in_use) return one;
    if (one == sys::folder_use::unknown) use = one;
  }
  return use;
}

}  // namespace

bool job_in_progress(const fs::path& output) {
  return job_folders_use(output) == sys::folder_use::in_use;
}

std::optional<output_folder_error> make_output_folder(const fs::path& folder) {
  const std::error_code ec = sys::make_folder(folder);
  if (!ec) {
    log("Output directory: " + path_to_utf8(folder));
    return std::nullopt;
  }
  if (ec == std::errc::permission_denied ||
      ec == std::errc::operation_not_permitted) {
    log("ERROR: Cannot create directory " + path_to_utf8(folder) +
        " - permission denied");
    return output_folder_error{output_folder_error::cause::permission_denied,
                               ec.message()};
  }
  log("ERROR: Failed to create directory " + path_to_utf8(folder) + ": " +
      ec.message());
  return output_folder_error{output_folder_error::cause::other, ec.message()};
}

job_folder::job_folder(const fs::path& output, std::error_code& ec)
    : output_(output) {
  // The look at the output and at other runs' job folders, and the making
  // and marking of this one, are one step for every run of the program.
  const sys::held_lock turn = wait_for_turn(output.parent_path());
  if (anything_at(output)) {
    ec = std::make_error_code(std::errc::file_exists);
    return;
  }
  const sys::folder_use others = job_folders_use(output);
  if (others == sys::folder_use::in_use) {
    ec = std::make_error_code(std::errc::device_or_resource_busy);
    return;
  }
  path_ = sys::make_private_folder(output.parent_path(),
                                   job_folder_prefix(output), ec);
  if (ec) return;
  in_use_ = sys::mark_folder_in_use(path_);
  seen_alone_ =
      turn.held() && in_use_.held() && others == sys::folder_use::free;
}

job_folder::~job_folder() {
  if (path_.empty()) return;
  // Windows deletes no folder while its mark is open.
  in_use_.release();
  sys::remove_tree(path_);
}

std::error_code job_folder::publish() const {
  // Without the mark a killed publish costs the encode again, never more.
  sys::append_to_file(path_ / finished_mark, "");
  return sys::rename_without_replacing(partial(), output_, pause_serving);
}

std::error_code job_folder::publish_report() const {
  return sys::rename_without_replacing(partial_report(), report_path(output_),
                                       pause_serving);
}

}  // namespace brisquel
