#include "overlay/output_files.h"

#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/system.h"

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

void remove_leftovers(const fs::path& output) {
  const sys::held_lock turn = sys::lock_folder(output.parent_path());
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

bool job_in_progress(const fs::path& output) {
  const std::string prefix = job_folder_prefix(output);
  for (const sys::folder_entry& entry : sys::list_folder(output.parent_path()))
    if (is_job_folder_name(path_to_utf8(entry.path.filename()), prefix) &&
        is_real_folder(entry) &&
        sys::folder_use_of(entry.path) == sys::folder_use::in_use)
      return true;
  return false;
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
  const sys::held_lock turn = sys::lock_folder(output.parent_path());
  if (anything_at(output)) {
    ec = std::make_error_code(std::errc::file_exists);
    return;
  }
  if (job_in_progress(output)) {
    ec = std::make_error_code(std::errc::device_or_resource_busy);
    return;
  }
  path_ = sys::make_private_folder(output.parent_path(),
                                   job_folder_prefix(output), ec);
  if (!ec) in_use_ = sys::mark_folder_in_use(path_);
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

std::error_code job_folder::publish_report() const {
  return sys::rename_without_replacing(partial_report(), report_path(output_));
}

}  // namespace brisquel
