// SHA-256 through the system's CNG provider (bcrypt.dll), which uses the processor's SHA
// instructions where it has them.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "platform/sha256.h"
#include "platform/system_library_windows.h"

namespace fd {

namespace {

struct Cng {
  decltype(&BCryptOpenAlgorithmProvider) open;
  decltype(&BCryptCreateHash) create;
  decltype(&BCryptDuplicateHash) duplicate;
  decltype(&BCryptHashData) hashData;
  decltype(&BCryptFinishHash) finishHash;
  decltype(&BCryptDestroyHash) destroy;
  BCRYPT_ALG_HANDLE sha256 = nullptr;
};

// The provider is opened once and shared by every thread, as CNG allows.
const Cng& cng() {
  static const Cng c = [] {
    Cng c;
    c.open = systemFunction<decltype(c.open)>(L"bcrypt.dll", "BCryptOpenAlgorithmProvider");
    c.create = systemFunction<decltype(c.create)>(L"bcrypt.dll", "BCryptCreateHash");
    c.duplicate = systemFunction<decltype(c.duplicate)>(L"bcrypt.dll", "BCryptDuplicateHash");
    c.hashData = systemFunction<decltype(c.hashData)>(L"bcrypt.dll", "BCryptHashData");
    c.finishHash = systemFunction<decltype(c.finishHash)>(L"bcrypt.dll", "BCryptFinishHash");
    c.destroy = systemFunction<decltype(c.destroy)>(L"bcrypt.dll", "BCryptDestroyHash");
    // Without the provider there is no way to hash at all; nothing sensible remains.
    if (!c.open || !c.create || !c.duplicate || !c.hashData || !c.finishHash || !c.destroy ||
        c.open(&c.sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
      std::abort();
    return c;
  }();
  return c;
}

BCRYPT_HASH_HANDLE newHash() {
  BCRYPT_HASH_HANDLE h = nullptr;
  // The hash object's memory is left to CNG (Windows 7 and later).
  if (cng().create(cng().sha256, &h, nullptr, 0, nullptr, 0, 0) != 0) std::abort();
  return h;
}

void hashData(BCRYPT_HASH_HANDLE h, const void* data, size_t size) {
  auto* p = static_cast<UCHAR*>(const_cast<void*>(data));
  while (size > 0) {  // the length is a ULONG
    const ULONG n = ULONG(std::min<size_t>(size, 1u << 30));
    cng().hashData(h, p, n, 0);
    p += n;
    size -= n;
  }
}

}  // namespace

Sha256::Sha256() : state_(newHash()) {}

Sha256::Sha256(const Sha256& other) {
  BCRYPT_HASH_HANDLE h = nullptr;
  if (cng().duplicate(static_cast<BCRYPT_HASH_HANDLE>(other.state_), &h, nullptr, 0, 0) != 0) std::abort();
  state_ = h;
}

Sha256::~Sha256() { cng().destroy(static_cast<BCRYPT_HASH_HANDLE>(state_)); }

void Sha256::update(const void* data, size_t size) {
  hashData(static_cast<BCRYPT_HASH_HANDLE>(state_), data, size);
}

Sha256Digest Sha256::finish() {
  Sha256Digest d{};
  cng().finishHash(static_cast<BCRYPT_HASH_HANDLE>(state_), d.data(), ULONG(d.size()), 0);
  // A finished hash cannot take more data; reusable hashes need Windows 8, so start anew.
  cng().destroy(static_cast<BCRYPT_HASH_HANDLE>(state_));
  state_ = newHash();
  return d;
}

Sha256Digest sha256(const void* data, size_t size) {
  BCRYPT_HASH_HANDLE h = newHash();
  hashData(h, data, size);
  Sha256Digest d{};
  cng().finishHash(h, d.data(), ULONG(d.size()), 0);
  cng().destroy(h);
  return d;
}

void prepareSha256() { cng(); }

}  // namespace fd
