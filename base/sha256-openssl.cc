/*
 * Computes SHA-256 with OpenSSL's EVP interface: the constructor allocates and initialises a
 * context, add() feeds it and finish() takes the digest. A step that does not succeed ends in
 * fail(), which throws with OpenSSL's error text.
 */
#include <openssl/err.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "base/sha256.h"

namespace brisquel {
namespace {

[[noreturn]] void fail(const char* step) {
  char text[256] = "unknown error";
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  throw std::runtime_error(std::string("SHA-256 (OpenSSL) ") + step + ": " +
                           text);
}

}  // namespace

struct sha256::state {
  EVP_MD_CTX* context = nullptr;
  // Accepts null, which it meets when the allocation failed and the constructor threw.
  ~state() { EVP_MD_CTX_free(context); }
};

sha256::sha256() : state_(std::make_unique<state>()) {
  state_->context = EVP_MD_CTX_new();
  if (!state_->context) fail("context");
  if (EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1)
    fail("init");
}

sha256::~sha256() = default;

void sha256::add(std::span<const std::uint8_t> bytes) {
  // Takes a size_t length, so the input needs no splitting.
  if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1)
    fail("update");
}

sha256_digest sha256::finish() {
  sha256_digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1 ||
      length != digest.size())
    fail("final");
  return digest;
}

}  // namespace brisquel
