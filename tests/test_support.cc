/*
 * Gives a test its own folder, log file and working folder, and puts the earlier state back when
 * the object ends. A log capture keeps its files in a temp_dir it owns and reads them back through
 * read_file. Since each object restores what it found at its start, nested ones must end in
 * reverse order.
 */
#include "tests/test_support.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace brisquel::testing {

temp_dir::temp_dir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  // create_directory returns false for a name already taken, so another random one is tried; other
  // errors throw.
  for (int i = 0; i < 100; ++i) {
    auto p = base / ("brisquel-test-" + std::to_string(rd()));
    if (std::filesystem::create_directory(p)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

temp_dir::~temp_dir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

log_capture::log_capture(platform plat) : saved_(current_log_target()) {
  file_ = dir_.path() / "overlay_log.txt";
  log_target t;
  t.plat = plat;
  t.log_file = file_;
  t.fallback_file = dir_.path() / "overlay_debug.txt";
  t.con = nullptr;
  set_log_target(t);
}

// This body runs before dir_ is destroyed, so the log target is restored before its folder is
// removed.
log_capture::~log_capture() { set_log_target(saved_); }

std::string log_capture::text() const { return read_file(file_); }

std::vector<std::string> log_capture::messages() const {
  std::vector<std::string> out;
  std::istringstream in(text());
  std::string line;
  while (std::getline(in, line)) {
    // getline leaves the CR of a CRLF line end in place.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "[YYYY-MM-DD HH:MM:SS] " is 22 characters.
    if (line.size() >= 22 && line[0] == '[' && line[20] == ']' &&
        line[21] == ' ')
      line.erase(0, 22);
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> after_header(const log_capture& cap) {
  std::vector<std::string> all = cap.messages();
  // Fewer than four lines give the same empty list as a header with nothing after it.
  if (all.size() < 4) return {};
  return std::vector<std::string>(all.begin() + 4, all.end());
}

working_folder::working_folder(const std::filesystem::path& p)
    : saved_(std::filesystem::current_path()) {
  std::filesystem::current_path(p);
}

working_folder::~working_folder() {
  std::error_code ec;
  std::filesystem::current_path(saved_, ec);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  // A file that cannot be opened yields an empty string, not an error.
  ss << in.rdbuf();
  return ss.str();
}

void touch(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  write_file(p, "");
}

std::vector<std::filesystem::path> temporaries_of(
    const std::filesystem::path& output) {
  const std::string prefix = output.filename().string() + ".part";
  std::vector<std::filesystem::path> found;
  // A folder that cannot be opened sets ec and gives an empty result.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(output.parent_path(), ec), end;
       !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(prefix))
      found.push_back(it->path());
  return found;
}

void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace brisquel::testing
