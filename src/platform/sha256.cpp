/*
 * Turns a digest into lower-case hex: each byte gives two digits, high four bits first, so byte
 * 0xA5 becomes "a5".
 */
#include "platform/sha256.h"

namespace fd {

std::string sha256Hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(digest.size() * 2, '0');
  for (size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return out;
}

std::string sha256Hex(const void* data, size_t size) { return sha256Hex(sha256(data, size)); }

}  // namespace fd
