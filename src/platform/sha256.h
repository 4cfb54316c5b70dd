#pragma once
// SHA-256 of file contents, for telling byte-identical copies apart. Each platform supplies
// the digest itself (sha256_<platform>.cpp); the hex text is shared.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fd {

using Sha256Digest = std::array<uint8_t, 32>;

// Incremental hashing: update() any number of times, then finish(). After finish() the
// object starts over, ready for the next input.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  // A copy goes on from what the original has taken so far: inputs that begin alike are
  // hashed once up to where they part.
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t size);
  Sha256Digest finish();

 private:
  void* state_ = nullptr;  // the platform's hashing context
};

Sha256Digest sha256(const void* data, size_t size);

// Loads what hashing needs (the first use costs about a millisecond), so that a scan does not
// wait for it. Safe to call from any thread, any number of times.
void prepareSha256();

// 64 lower-case hex digits, two per byte in byte order, high half first.
std::string sha256Hex(const Sha256Digest& digest);
std::string sha256Hex(const void* data, size_t size);

}  // namespace fd
