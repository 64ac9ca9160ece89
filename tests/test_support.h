#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"

namespace brisquel::testing {

/// Waits until `ready` holds, looking every 20 ms, for `limit` at most;
/// false when it never did.
template <typename Condition>
bool wait_for(Condition ready,
              std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

/// A fresh folder under the system's temporary folder, removed with the
/// object.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// Sends the log to a file of its own for the object's life, without a
/// console, and gives back what was written.
class log_capture {
 public:
  explicit log_capture(platform plat = platform::other);
  ~log_capture();
  /// The log file's bytes as written.
  std::string text() const;
  /// The messages of all lines, time stamps removed ("[...] " at the start
  /// of each line that has one).
  std::vector<std::string> messages() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  temp_dir dir_;
  std::filesystem::path file_;
  log_target saved_;
};

/// The captured messages after the four lines that open every run.
std::vector<std::string> after_header(const log_capture& cap);

/// Makes `p` the working folder for the object's life.
class working_folder {
 public:
  explicit working_folder(const std::filesystem::path& p);
  ~working_folder();
  working_folder(const working_folder&) = delete;
  working_folder& operator=(const working_folder&) = delete;

 private:
  std::filesystem::path saved_;
};

/// Reads a whole file as bytes.
std::string read_file(const std::filesystem::path& p);
/// Makes an empty file, and the folders above it.
void touch(const std::filesystem::path& p);
/// What the encode's temporary names left beside `output`: every entry of
/// its folder named like the output + ".part" or longer. Empty when none.
std::vector<std::filesystem::path> temporaries_of(
    const std::filesystem::path& output);
/// Writes bytes to a file, replacing it.
void write_file(const std::filesystem::path& p, std::string_view bytes);

}  // namespace brisquel::testing
