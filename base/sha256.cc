/*
 * Writes digests as hexadecimal text and hashes a whole string in one call through the sha256
 * class.
 */
#include "base/sha256.h"

namespace brisquel {

std::string hex_of(const sha256_digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (std::uint8_t b : digest) {
    // High half first: 0x3f gives '3', then 'f'.
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  sha256 h;
  h.add({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return hex_of(h.finish());
}

}  // namespace brisquel
