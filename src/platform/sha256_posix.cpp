// SHA-256 through OpenSSL's EVP interface, which picks the SHA-NI / AVX2 code paths.
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <cstdlib>

#include "platform/sha256.h"
#include "platform/shared_library_posix.h"

namespace fd {

namespace {

#define FD_STRINGIFY(x) #x
#define FD_SONAME(major) "libcrypto.so." FD_STRINGIFY(major)

// libcrypto is the largest library the program uses: linked, it was paged in and relocated
// before main() at every start (about 6 ms from a cold disk, 0.7 ms warm). It is loaded by
// prepareSha256 on a thread of its own at start instead, or by the first hash.
struct Crypto {
  decltype(&EVP_MD_CTX_new) ctxNew;
  decltype(&EVP_MD_CTX_copy_ex) ctxCopy;
  decltype(&EVP_MD_CTX_free) ctxFree;
  decltype(&EVP_DigestInit_ex) init;
  decltype(&EVP_DigestUpdate) update;
  decltype(&EVP_DigestFinal_ex) finish;
  decltype(&EVP_Digest) digest;
  // OpenSSL 3 looks EVP_sha256() up in its provider tables at every use, under a lock; one
  // explicit fetch, kept for the life of the process, spares every hash that lookup.
  const EVP_MD* sha256;
};

const Crypto& crypto() {
  static const Crypto c = [] {
    Crypto c{};
    void* lib = openLibrary(FD_SONAME(OPENSSL_VERSION_MAJOR));
    decltype(&EVP_MD_fetch) fetch = nullptr;
    const bool all = findFunction(lib, "EVP_MD_CTX_new", c.ctxNew) &&
                     findFunction(lib, "EVP_MD_CTX_copy_ex", c.ctxCopy) &&
                     findFunction(lib, "EVP_MD_CTX_free", c.ctxFree) &&
                     findFunction(lib, "EVP_DigestInit_ex", c.init) &&
                     findFunction(lib, "EVP_DigestUpdate", c.update) &&
                     findFunction(lib, "EVP_DigestFinal_ex", c.finish) &&
                     findFunction(lib, "EVP_Digest", c.digest) &&
                     findFunction(lib, "EVP_MD_fetch", fetch);
    if (all) c.sha256 = fetch(nullptr, "SHA256", nullptr);
    // Without the library or the digest there is no way to hash at all; nothing sensible remains.
    if (!c.sha256) std::abort();
    return c;
  }();
  return c;
}

EVP_MD_CTX* ctxOf(void* state) { return static_cast<EVP_MD_CTX*>(state); }

}  // namespace

void prepareSha256() { crypto(); }

Sha256::Sha256() {
  EVP_MD_CTX* ctx = crypto().ctxNew();
  if (!ctx || crypto().init(ctx, crypto().sha256, nullptr) != 1) std::abort();
  state_ = ctx;
}

Sha256::Sha256(const Sha256& other) {
  EVP_MD_CTX* ctx = crypto().ctxNew();
  if (!ctx || crypto().ctxCopy(ctx, ctxOf(other.state_)) != 1) std::abort();
  state_ = ctx;
}

Sha256::~Sha256() { crypto().ctxFree(ctxOf(state_)); }

void Sha256::update(const void* data, size_t size) {
  if (size > 0) crypto().update(ctxOf(state_), data, size);
}

Sha256Digest Sha256::finish() {
  Sha256Digest d{};
  unsigned int n = 0;
  crypto().finish(ctxOf(state_), d.data(), &n);
  crypto().init(ctxOf(state_), crypto().sha256, nullptr);
  return d;
}

Sha256Digest sha256(const void* data, size_t size) {
  Sha256Digest d{};
  unsigned int n = 0;
  crypto().digest(data, size, d.data(), &n, crypto().sha256, nullptr);
  return d;
}

}  // namespace fd
