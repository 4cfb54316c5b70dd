// The Debian package: built by CPack into a temporary folder and unpacked there (never
// installed); then its files, its control fields, the validators' and lintian's verdicts, and a
// start of the unpacked executable.
#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/http.h"
#include "support/process.h"
#include "support/run_tool.h"
#include "support/tempdir.h"

using namespace fdtest;
namespace fs = std::filesystem;

namespace {

// The files below root, as paths relative to it.
std::set<std::string> filesBelow(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory()) files.insert(fs::relative(e.path(), root).string());
  return files;
}

// Width and height from a PNG's header; 0 x 0 when the file is no PNG.
std::pair<int, int> pngSize(const fs::path& p) {
  const std::string b = readText(p);
  if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  auto be32 = [&b](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | uint8_t(b[at + i]);
    return int(v);
  };
  return {be32(16), be32(20)};
}

// The value of a key of a desktop entry; empty when it has none.
std::string desktopValue(const std::string& entry, const std::string& key) {
  std::istringstream in(entry);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

std::string controlField(const fs::path& deb, const std::string& name) {
  std::string value = runTool({"dpkg-deb", "--field", deb.string(), name}).output;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

}  // namespace

TEST(Package, BuildsUnpacksPassesTheValidatorsAndStarts) {
  TempDir tmp;
  const ToolRun built = runTool({CPACK_COMMAND, "--config", CPACK_CONFIG, "-B", tmp.str()});
  ASSERT_EQ(built.code, 0) << built.output;
  const fs::path deb = tmp / ("fendrilo_" FENDRILO_VERSION "_amd64.deb");
  ASSERT_TRUE(fs::is_regular_file(deb)) << built.output;
  const fs::path root = tmp / "root";
  const ToolRun unpacked = runTool({"dpkg-deb", "-x", deb.string(), root.string()});
  ASSERT_EQ(unpacked.code, 0) << unpacked.output;

  // Exactly these files; every icon drawn at the size its folder names.
  const std::string entryPath = "usr/share/applications/" FENDRILO_APP_ID ".desktop";
  const std::string metainfoPath = "usr/share/metainfo/" FENDRILO_APP_ID ".metainfo.xml";
  const std::string hicolor = "usr/share/icons/hicolor/";
  std::set<std::string> expected = {
      "usr/bin/fendrilo", entryPath, metainfoPath, hicolor + "scalable/apps/fendrilo.svg",
      "usr/share/man/man1/fendrilo.1.gz", "usr/share/doc/fendrilo/copyright",
      "usr/share/doc/fendrilo/changelog.gz"};
  for (int size : {16, 32, 48, 64, 128, 256}) {
    const std::string png = hicolor + std::to_string(size) + "x" + std::to_string(size) +
                            "/apps/fendrilo.png";
    expected.insert(png);
    EXPECT_EQ(pngSize(root / png), std::make_pair(size, size)) << png;
  }
  EXPECT_EQ(filesBelow(root), expected);
  EXPECT_EQ(fs::status(root / "usr/bin/fendrilo").permissions() & fs::perms::others_exec,
            fs::perms::others_exec);

  // The menu entry starts the installed program and shows the installed icon.
  const std::string entry = readText(root / entryPath);
  EXPECT_EQ(desktopValue(entry, "Exec"), "fendrilo");
  EXPECT_EQ(desktopValue(entry, "Icon"), "fendrilo");

  // Dependencies come from the linked libraries (libc6 among them); a browser is only
  // recommended.
  const std::string depends = controlField(deb, "Depends");
  const std::string recommends = controlField(deb, "Recommends");
  EXPECT_NE(depends.find("libc6 (>= "), std::string::npos) << depends;
  EXPECT_EQ(depends.find("chromium"), std::string::npos) << depends;
  EXPECT_NE(depends.find("libssl3 (>= 3"), std::string::npos) << "libcrypto, which the program loads itself: " << depends;
  EXPECT_NE(recommends.find("chromium"), std::string::npos) << recommends;

  const ToolRun entryCheck = runTool({"desktop-file-validate", (root / entryPath).string()});
  EXPECT_EQ(entryCheck.code, 0) << entryCheck.output;
  EXPECT_EQ(entryCheck.output, "");  // not even a hint
  const ToolRun metainfoCheck =
      runTool({"appstreamcli", "validate", "--no-net", "--pedantic", (root / metainfoPath).string()});
  EXPECT_EQ(metainfoCheck.code, 0) << metainfoCheck.output;
  // The tree as installed: the metainfo's launchable names the installed menu entry.
  const ToolRun treeCheck = runTool({"appstreamcli", "validate-tree", "--no-net", root.string()});
  EXPECT_EQ(treeCheck.code, 0) << treeCheck.output;
  // Neither errors nor warnings (lintian's informational tags are not shown by default).
  const ToolRun lint = runTool({"lintian", deb.string()});
  EXPECT_EQ(lint.code, 0) << lint.output;
  EXPECT_EQ(lint.output.find("E: "), std::string::npos) << lint.output;
  EXPECT_EQ(lint.output.find("W: "), std::string::npos) << lint.output;

  // The unpacked program starts and serves its page; stand-in browsers on PATH, so no real
  // window opens.
  fakeProgram((tmp / "bin").string(), "chromium", (tmp / "launched.txt").string());
  fakeProgram((tmp / "bin").string(), "xdg-open", (tmp / "launched.txt").string());
  Child app({{"PATH", (tmp / "bin").string()}}, {(root / "usr/bin/fendrilo").string()});
  const int port = app.port();
  ASSERT_GT(port, 0);
  const RawReply page = get(port, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<title>Fendrilo | Kopya Resim Bulucu</title>"), std::string::npos);
  EXPECT_EQ(post(port, "/api/quit").body, "bye");
  EXPECT_EQ(app.waitExit(5000), std::optional<int>(0));
}
