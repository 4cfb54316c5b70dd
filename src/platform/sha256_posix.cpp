// SHA-256 through OpenSSL's EVP interface, which picks the SHA-NI / AVX2 code paths.
#include <openssl/evp.h>

#include <cstdlib>

#include "platform/sha256.h"

namespace fd {

static EVP_MD_CTX* ctxOf(void* state) { return static_cast<EVP_MD_CTX*>(state); }

// OpenSSL 3 looks EVP_sha256() up in its provider tables at every use, under a lock; one
// explicit fetch, kept for the life of the process, spares every hash that lookup.
static const EVP_MD* method() {
  static const EVP_MD* md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return md;
}

void prepareSha256() { method(); }

Sha256::Sha256() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Without a context or the digest there is no way to hash at all; nothing sensible remains.
  if (!ctx || EVP_DigestInit_ex(ctx, method(), nullptr) != 1) std::abort();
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
  EVP_DigestInit_ex(ctxOf(state_), method(), nullptr);
  return d;
}

Sha256Digest sha256(const void* data, size_t size) {
  Sha256Digest d{};
  unsigned int n = 0;
  EVP_Digest(data, size, d.data(), &n, method(), nullptr);
  return d;
}

}  // namespace fd
