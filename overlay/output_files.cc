#include "overlay/output_files.h"

#include <chrono>
#include <string_view>
#include <thread>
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

// A folder itself, not a link to one.
bool is_real_folder(const sys::folder_entry& entry) {
  return entry.kind == sys::file_kind::folder && !entry.is_link;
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

bool anything_at(const fs::path& p) { return sys::anything_at(p); }

void remove_leftovers(const fs::path& output) {
  const sys::held_lock turn = wait_for_turn(output.parent_path());
  const std::string old_name = leftover_prefix(output);
  const std::string prefix = job_folder_prefix(output);
  std::vector<fs::path> found;
  for (const sys::folder_entry& entry :
       sys::list_folder(output.parent_path())) {
    const std::string name = path_to_utf8(entry.path.filename());
    // Runs before job folders only ever wrote a file at the old name.
    if (name == old_name && !is_real_folder(entry))
      found.push_back(entry.path);
    else if (is_job_folder_name(name, prefix) &&
             sys::folder_use_of(entry.path) == sys::folder_use::free)
      found.push_back(entry.path);
  }
  for (const fs::path& p : found) sys::remove_tree(p);
}

namespace {

// in_use when a live run holds one of the output's job folders, else
// unknown when one may be held for all this process can tell, else free.
sys::folder_use job_folders_use(const fs::path& output) {
  const std::string prefix = job_folder_prefix(output);
  sys::folder_use use = sys::folder_use::free;
  for (const sys::folder_entry& entry :
       sys::list_folder(output.parent_path())) {
    if (!is_job_folder_name(path_to_utf8(entry.path.filename()), prefix) ||
        !is_real_folder(entry))
      continue;
    const sys::folder_use one = sys::folder_use_of(entry.path);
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
  return sys::rename_without_replacing(partial(), output_);
}

}  // namespace brisquel
