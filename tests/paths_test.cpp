/*
 * Checks the path helpers against tables of inputs and expected results: extension extraction,
 * splitting into base name and folder, lexical cleaning and joining of file paths, and cleaning of
 * URL paths. Each table loop streams its input into the failure message, so a failing row names
 * itself.
 */
#include <gtest/gtest.h>

#include "core/paths.h"

using namespace fd;

// The extension is lowercased and taken from the last name only, so a dot in a folder name gives
// none, with either separator.
TEST(Paths, ExtensionRule) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {
      {"/p/.jpg", ".jpg"},          {"/p/photo.JPG", ".jpg"},
      {"/p/archive.jpg.bak", ".bak"}, {"C:\\a.b\\file", ""},
      {"/a.b/file", ""},            {"/p/noext", ""},
      {"/p/FOTO.TİF", ".tif"},      {"/p/x.Jpeg", ".jpeg"},
      {"/p/dot.", "."},             {"rel.png", ".png"},
  };
  for (const auto& c : cases) EXPECT_EQ(extOf(c.path), c.ext) << c.path;
}

TEST(Paths, NameAndFolder) {
  EXPECT_EQ(baseName("/home/u/Pics/a.jpg"), "a.jpg");
  EXPECT_EQ(dirName("/home/u/Pics/a.jpg"), "/home/u/Pics");
  EXPECT_EQ(dirName("/a.jpg"), "/");  // a root keeps its separator
  EXPECT_EQ(baseName("/a.jpg"), "a.jpg");
  EXPECT_EQ(dirName("a.jpg"), "");
  EXPECT_EQ(baseName("a.jpg"), "a.jpg");
}

// A rooted path never climbs above "/", while a relative one keeps its leading "..", e.g.
// "a/../.." gives "..".
TEST(Paths, Clean) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a//b/./c/", "/a/b/c"}, {"/a/b/../c", "/a/c"}, {"/..", "/"},
      {"a/../..", ".."},        {"", "."},             {"./x", "x"},
      {"../a/../../b", "../../b"}, {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
  EXPECT_EQ(joinPath("", "Pictures"), "Pictures");
  EXPECT_EQ(joinPath("/home/u/", "Pictures"), "/home/u/Pictures");
}

// Unlike cleanPath, a trailing slash is kept.
TEST(Paths, CleanUrl) {
  EXPECT_EQ(cleanUrlPath("/api//status"), "/api/status");
  EXPECT_EQ(cleanUrlPath("/api/./ping"), "/api/ping");
  EXPECT_EQ(cleanUrlPath("/a/../api/ping"), "/api/ping");
  EXPECT_EQ(cleanUrlPath("/api/ping/"), "/api/ping/");  // a trailing slash stays
  EXPECT_EQ(cleanUrlPath("/"), "/");
  EXPECT_EQ(cleanUrlPath("/.."), "/");
}
