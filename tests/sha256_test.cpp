/*
 * Checks fd::sha256Hex against known digests for the empty string, a three-byte and a 56-byte
 * input, then checks that fd::Sha256 fed in uneven pieces, copied midway or reused after finish
 * gives the one-shot digests.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/sha256.h"

namespace {

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input, hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(fd::sha256Hex(c.input.data(), c.input.size()), c.hex);
  }
}

TEST(Sha256, IncrementalMatchesOneShotAndStartsOver) {
  std::string data(100000, '\0');
  // The bytes come from a fixed formula, so the input varies and is the same on every run.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 131 + (i >> 8));
  const std::string whole = fd::sha256Hex(data.data(), data.size());

  fd::Sha256 h;
  // Pieces grow 1, 4, 13, 40, 121 and so on, starting at 0, 1, 5, 18, 58, so they cross block
  // boundaries at many offsets; the last starts at 44281 and is cut to the 55719 bytes left.
  for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 + 1)
    h.update(data.data() + at, std::min(step, data.size() - at));
  EXPECT_EQ(fd::sha256Hex(h.finish()), whole);

  // A copy goes on from where the original was; the original is not touched by it.
  h.update(data.data(), 40000);
  fd::Sha256 copy(h);
  copy.update(data.data() + 40000, data.size() - 40000);
  h.update("abc", 3);
  EXPECT_EQ(fd::sha256Hex(copy.finish()), whole);
  std::string abc = data.substr(0, 40000) + "abc";
  EXPECT_EQ(fd::sha256Hex(h.finish()), fd::sha256Hex(abc.data(), abc.size()));

  // After finish the object hashes a new input from scratch.
  h.update("abc", 3);
  EXPECT_EQ(fd::sha256Hex(h.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
