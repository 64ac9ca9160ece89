/*
 * Computes SHA-256 through Windows BCrypt. The constructor opens the provider and creates a hash
 * on it, add() feeds that hash, and finish() takes the digest out; each status goes through
 * check(), which throws on failure. The handles sit in the state object, so they are released even
 * when the constructor throws halfway.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// bcrypt.h needs windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "base/sha256.h"

namespace brisquel {
namespace {

void check(NTSTATUS status, const char* step) {
  if (BCRYPT_SUCCESS(status)) return;
  char text[64];
  std::snprintf(text, sizeof text, "NTSTATUS 0x%08lx",
                static_cast<unsigned long>(status));
  throw std::runtime_error(std::string("SHA-256 (BCrypt) ") + step + ": " +
                           text);
}

}  // namespace

struct sha256::state {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The hash goes before the provider it was created from. A null handle means its step was not
  // completed.
  ~state() {
    if (hash) ::BCryptDestroyHash(hash);
    if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

sha256::sha256() : state_(std::make_unique<state>()) {
  check(::BCryptOpenAlgorithmProvider(&state_->algorithm,
                                      BCRYPT_SHA256_ALGORITHM, nullptr, 0),
        "provider");
  // With no buffer of ours the system keeps the hash object itself.
  check(::BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0,
                           nullptr, 0, 0),
        "create");
}

sha256::~sha256() = default;

void sha256::add(std::span<const std::uint8_t> bytes) {
  // A length is passed as a 32-bit ULONG, so longer input goes in pieces. Without NOMINMAX the
  // macros of windows.h would break max() and std::min here.
  constexpr std::size_t most = std::numeric_limits<ULONG>::max();
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), most);
    check(::BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data()),
                           static_cast<ULONG>(n), 0),
          "data");
    bytes = bytes.subspan(n);
  }
}

sha256_digest sha256::finish() {
  sha256_digest digest{};
  // BCrypt requires the length given here to equal the hash's own, 32 bytes.
  check(::BCryptFinishHash(state_->hash, digest.data(),
                           static_cast<ULONG>(digest.size()), 0),
        "finish");
  return digest;
}

}  // namespace brisquel
