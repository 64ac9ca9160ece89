/*
 * Hashes a file slice by slice, either within a time budget or in one go. Both ways loop over
 * read_slice(), which feeds the digest and sets done_ at the end or on a failure; from then on
 * further calls change nothing.
 */
#include "base/file_hash.h"

#include <exception>

namespace brisquel {

file_hash::file_hash(const std::filesystem::path& file)
    : reader_(file, open_error_) {
  if (open_error_) {
    done_ = true;
    error_ = open_error_.message();
  }
}

bool file_hash::read_slice() {
  if (done_) return true;
  // Sized before the first read, since a read into an empty buffer would give 0 and pass for the
  // end.
  if (buffer_.empty()) buffer_.resize(file_hash_slice_bytes);
  try {
    std::error_code ec;
    const std::size_t n = reader_.read(buffer_, ec);
    if (ec) {
      error_ = ec.message();
      done_ = true;
    } else if (n == 0) {
      hex_ = hex_of(digest_.finish());
      done_ = true;
    } else {
      digest_.add({buffer_.data(), n});
      bytes_read_ += n;
    }
  } catch (const std::exception& e) {
    error_ = e.what();
    done_ = true;
  }
  if (done_) buffer_ = {};
  return done_;
}

bool file_hash::step(std::chrono::microseconds budget) {
  const auto until = std::chrono::steady_clock::now() + budget;
  // The clock is read only after a slice, so even a zero budget makes progress.
  while (!read_slice() && std::chrono::steady_clock::now() < until) {
  }
  return done_;
}

void file_hash::finish() {
  while (!read_slice()) {
  }
}

std::optional<std::string> sha256_of_file(const std::filesystem::path& file,
                                          std::string& error) {
  file_hash h(file);
  h.finish();
  error = h.error();
  return h.hex();
}

}  // namespace brisquel
