#include "overlay/output_files.h"

#include <vector>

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

}  // namespace

fs::path output_path(const fs::path& video) {
  const std::string name = path_to_utf8(video.stem()) + "_overlay.mp4";
  return video.parent_path() / "with_overlay" / path_from_utf8(name);
}

bool anything_at(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

void remove_leftovers(const fs::path& output) {
  const std::string prefix = leftover_prefix(output);
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(output.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    if (path_to_utf8(it->path().filename()).rfind(prefix, 0) == 0)
      found.push_back(it->path());
  }
  for (const fs::path& p : found) fs::remove_all(p, ec);
}

std::optional<output_folder_error> make_output_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directory(folder, ec);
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
    : output_(output),
      path_(sys::make_private_folder(output.parent_path(),
                                     job_folder_prefix(output), ec)) {}

job_folder::~job_folder() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::error_code job_folder::publish() const {
  return sys::rename_without_replacing(partial(), output_);
}

}  // namespace brisquel
