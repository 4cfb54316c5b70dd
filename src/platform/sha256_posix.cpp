// SHA-256 through OpenSSL's EVP interface, which picks the SHA-NI / AVX2 code paths.
#include <openssl/evp.h>

#include <cstdlib>

#include "platform/sha256.h"

namespace fd {

static EVP_MD_CTX* ctxOf(void* state) { return static_cast<EVP_MD_CTX*>(state); }

Sha256::Sha256() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Without a context or the digest there is no way to hash at all; nothing sensible remains.
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) std::abort();
  state_ = ctx;
}

Sha256::Sha256(const Sha256& other) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_MD_CTX_copy_ex(ctx, ctxOf(other.state_)) != 1) std::abort();
  state_ = ctx;
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctxOf(state_)); }

void Sha256::update(const void* data, size_t size) {
  if (size > 0) EVP_DigestUpdate(ctxOf(state_), data, size);
}

Sha256Digest Sha256::finish() {
  Sha256Digest d{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctxOf(state_), d.data(), &n);
  EVP_DigestInit_ex(ctxOf(state_), EVP_sha256(), nullptr);
  return d;
}

Sha256Digest sha256(const void* data, size_t size) {
  Sha256Digest d{};
  unsigned int n = 0;
  EVP_Digest(data, size, d.data(), &n, EVP_sha256(), nullptr);
  return d;
}

}  // namespace fd
