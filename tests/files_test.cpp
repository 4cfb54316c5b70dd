// Reading whole files: every byte, in a buffer no larger than the file.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/tempdir.h"

namespace {

TEST(Files, ReadWholeHoldsNoMoreThanTheFile) {
  fdtest::TempDir t;
  std::string bytes(size_t(3) << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + (i >> 12));
  fdtest::writeBytes(t / "big.jpg", bytes);
  std::vector<uint8_t> got;
  ASSERT_TRUE(fd::readWholeFile((t / "big.jpg").string(), got));
  EXPECT_EQ(std::string(got.begin(), got.end()), bytes);
  EXPECT_LE(got.capacity(), bytes.size() + 16384) << "the buffer grew past the file";

  // From the current position on; a buffer that held a larger file is reused.
  fd::InputFile f;
  ASSERT_EQ(f.open((t / "big.jpg").string()), fd::OpenResult::Ok);
  char head[10];
  ASSERT_EQ(f.read(head, 10), 10);
  const uint8_t* before = got.data();
  ASSERT_TRUE(fd::readToEnd(f, got));
  EXPECT_EQ(got.size(), bytes.size() - 10);
  EXPECT_EQ(got.data(), before);
  EXPECT_EQ(std::string(got.begin(), got.end()), bytes.substr(10));
}

TEST(Files, ReadWholeEdges) {
  fdtest::TempDir t;
  std::vector<uint8_t> got{1, 2, 3};
  fdtest::writeBytes(t / "empty.jpg", "");
  ASSERT_TRUE(fd::readWholeFile((t / "empty.jpg").string(), got));
  EXPECT_TRUE(got.empty());
  // A file whose status tells no size is read to its end all the same.
  ASSERT_TRUE(fd::readWholeFile("/proc/self/status", got));
  EXPECT_NE(std::string(got.begin(), got.end()).find("Name:"), std::string::npos);
  EXPECT_FALSE(fd::readWholeFile((t / "missing.jpg").string(), got));
  EXPECT_FALSE(fd::readWholeFile(t.str(), got)) << "a folder";
  EXPECT_TRUE(got.empty());
}

}  // namespace
