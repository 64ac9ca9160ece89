/*
 * Computes SHA-256 with CommonCrypto: the constructor prepares a context, add() feeds it and
 * finish() writes out the digest.
 */
#include <CommonCrypto/CommonDigest.h>

#include <algorithm>
#include <limits>

#include "base/sha256.h"

namespace brisquel {

struct sha256::state {
  CC_SHA256_CTX context;
};

sha256::sha256() : state_(std::make_unique<state>()) {
  CC_SHA256_Init(&state_->context);
}

sha256::~sha256() = default;

void sha256::add(std::span<const std::uint8_t> bytes) {
  // CC_LONG is 32 bits wide.
  constexpr std::size_t most = std::numeric_limits<CC_LONG>::max();
  // 5,000,000,000 bytes go in as 4,294,967,295 and then 705,032,705; an empty span makes no call.
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), most);
    CC_SHA256_Update(&state_->context, bytes.data(), static_cast<CC_LONG>(n));
    bytes = bytes.subspan(n);
  }
}

sha256_digest sha256::finish() {
  sha256_digest digest{};
  CC_SHA256_Final(digest.data(), &state_->context);
  return digest;
}

}  // namespace brisquel
