#pragma once

// The SHA-256 of a file, read a slice at a time so that the reading can be
// spread over the program's waits for a child instead of holding up its one
// thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/sha256.h"

namespace brisquel {

/// Bytes read from the file at each step of a file_hash.
inline constexpr std::size_t file_hash_slice_bytes = 256 * 1024;

/// Reads one file from its start to its end and hashes it.
class file_hash {
 public:
  /// Opens `file`; a file that cannot be opened ends the hash at once, with
  /// the system's reason in error().
  explicit file_hash(const std::filesystem::path& file);
  file_hash(const file_hash&) = delete;
  file_hash& operator=(const file_hash&) = delete;

  /// Reads and hashes slices until `budget` has been spent or the file's
  /// end is reached; at least one slice. Returns done().
  bool step(std::chrono::microseconds budget);

  /// Reads and hashes the rest of the file.
  void finish();

  /// Whether the end has been reached or the reading failed.
  bool done() const { return done_; }

  /// The digest in hexadecimal once the whole file was read; none before,
  /// and none after a failure.
  const std::optional<std::string>& hex() const { return hex_; }

  /// Why the file could not be read, in the system's words; empty when it
  /// could.
  const std::string& error() const { return error_; }

  /// Bytes read and hashed so far.
  std::uint64_t bytes_read() const { return bytes_read_; }

 private:
  bool read_slice();

  std::error_code open_error_;
  sys::file_reader reader_;
  sha256 digest_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t bytes_read_ = 0;
  bool done_ = false;
  std::optional<std::string> hex_;
  std::string error_;
};

/// The SHA-256 of the whole file at `file` in hexadecimal, or none with the
/// reason in `error`.
std::optional<std::string> sha256_of_file(const std::filesystem::path& file,
                                          std::string& error);

}  // namespace brisquel
