#pragma once

// SHA-256 from the platform's own cryptography: OpenSSL's libcrypto on Linux
// and other POSIX systems, CommonCrypto on macOS, BCrypt on Windows, one
// source file each (sha256-openssl.cc, sha256-commoncrypto.cc,
// sha256-bcrypt.cc).

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace brisquel {

/// The 32 bytes of a SHA-256 digest.
using sha256_digest = std::array<std::uint8_t, 32>;

/// A SHA-256 digest taken over bytes that come piece by piece. The
/// platform library's failures (which only a broken installation gives)
/// are thrown as std::runtime_error.
class sha256 {
 public:
  sha256();
  ~sha256();
  sha256(const sha256&) = delete;
  sha256& operator=(const sha256&) = delete;

  /// Adds the next bytes.
  void add(std::span<const std::uint8_t> bytes);

  /// The digest of every byte added so far. Nothing may be added after it.
  sha256_digest finish();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

/// A digest as 64 lower-case hexadecimal digits, as sha256sum prints it.
std::string hex_of(const sha256_digest& digest);

/// The SHA-256 of `bytes`, in hexadecimal.
std::string sha256_hex(std::string_view bytes);

}  // namespace brisquel
