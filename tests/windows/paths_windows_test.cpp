// Path texts the Windows way: backslashes, drive letters and shares, and the forms that
// system calls and the seen set get.
#include <gtest/gtest.h>

#include "core/paths.h"
#include "platform/path_key.h"
#include "platform/utf16_windows.h"

using namespace fd;

TEST(WindowsPaths, NameFolderAndExtension) {
  struct Case {
    const char *path, *base, *dir, *ext;
  } cases[] = {
      {"C:\\Fotos\\a.JPG", "a.JPG", "C:\\Fotos", ".jpg"},
      {"C:\\a.jpg", "a.jpg", "C:\\", ".jpg"},  // a drive root keeps its separator
      {"C:/Fotos/b.png", "b.png", "C:/Fotos", ".png"},
      {"\\\\server\\share\\x.gif", "x.gif", "\\\\server\\share\\", ".gif"},
      {"C:\\a.b\\file", "file", "C:\\a.b", ""},
      {"C:\\Fotoğraf\\Ğ.TİF", "Ğ.TİF", "C:\\Fotoğraf", ".tif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(baseName(c.path), c.base);
    EXPECT_EQ(dirName(c.path), c.dir);
    EXPECT_EQ(extOf(c.path), c.ext);
  }
}

TEST(WindowsPaths, CleanAndJoin) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"C:/Fotos//2020/./a.jpg", "C:\\Fotos\\2020\\a.jpg"},
      {"C:\\Fotos\\..\\..\\a.jpg", "C:\\a.jpg"},
      {"C:\\", "C:\\"},
      {"\\\\server\\share\\..\\x", "\\\\server\\share\\x"},  // the share is the root
      {"Fotos\\..\\..\\a", "..\\a"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
  EXPECT_EQ(joinPath("C:\\Users\\Doğan\\", "Pictures"), "C:\\Users\\Doğan\\Pictures");
  EXPECT_EQ(joinPath("", "Microsoft\\Edge\\Application\\msedge.exe"),
            "Microsoft\\Edge\\Application\\msedge.exe");
}

TEST(WindowsPaths, SeenSetKeyIgnoresLetterCase) {
  EXPECT_EQ(pathKey("C:\\FOTOĞRAF\\ÜŞÖÇ.JPG"), "c:\\fotoğraf\\üşöç.jpg");
  EXPECT_EQ(pathKey("C:\\Fotoğraf\\a.jpg"), pathKey("c:\\FOTOĞRAF\\A.JPG"));
  EXPECT_NE(pathKey("C:\\Fotos\\a.jpg"), pathKey("C:\\Fotos\\b.jpg"));
}

TEST(WindowsPaths, SystemCallForm) {
  EXPECT_EQ(systemPath("C:\\Fotoğraf\\a.jpg"), L"C:\\Fotoğraf\\a.jpg");
  EXPECT_EQ(systemPath("rel\\a.jpg"), L"rel\\a.jpg");
  // Beyond the classic limit an absolute path gets the prefix that lifts it, in clean form.
  const std::string deep(300, 'd');
  EXPECT_EQ(systemPath("C:/x/" + deep), L"\\\\?\\C:\\x\\" + toUtf16(deep));
  EXPECT_EQ(systemPath("\\\\srv\\share\\" + deep), L"\\\\?\\UNC\\srv\\share\\" + toUtf16(deep));
  EXPECT_EQ(toUtf8(toUtf16("ğüşiöç 😀")), "ğüşiöç 😀");
}
