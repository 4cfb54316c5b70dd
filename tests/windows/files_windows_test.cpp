// Reading files and their status through UTF-16 system calls.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/cloud_files_windows.h"
#include "platform/files.h"
#include "platform/utf16_windows.h"
#include "scan/on_disk.h"
#include "scan/state.h"
#include "scan/walk.h"
#include "support/windows_files.h"

using namespace fd;

namespace {

void setWriteTime(const std::string& path, int64_t unixSeconds) {
  HANDLE h = CreateFileW(systemPath(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const uint64_t t = uint64_t(unixSeconds) * 10000000 + 116444736000000000ull;
  FILETIME ft{DWORD(t), DWORD(t >> 32)};
  SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
}

}  // namespace

TEST(WindowsFiles, NonAsciiAndLongNamesReadWhole) {
  fdwin::TempFolder dir;
  const std::string bytes = "\xFF\xD8 some picture bytes";
  const std::string photo = dir.path("Fotoğraf ğüşiöç.jpg");
  const std::string deep = dir.path(std::string(120, 'a') + "\\" + std::string(120, 'b') + "\\ç.jpg");
  for (const auto& path : {photo, deep}) {
    SCOPED_TRACE(path);
    fdwin::writeFile(path, bytes);
    std::vector<uint8_t> got;
    ASSERT_TRUE(readWholeFile(path, got));
    EXPECT_EQ(std::string(got.begin(), got.end()), bytes);
    auto st = statPath(path);
    ASSERT_TRUE(st);
    EXPECT_FALSE(st->isDir);
    EXPECT_EQ(st->size, int64_t(bytes.size()));
  }
  setWriteTime(photo, 1735668300);  // 31.12.2024 18:05 UTC
  EXPECT_EQ(statPath(photo)->mtimeNs, int64_t(1735668300) * 1000000000);
}

TEST(WindowsFiles, ReadAtLeavesThePositionAlone) {
  fdwin::TempFolder dir;
  const std::string path = dir.path("a.bin");
  fdwin::writeFile(path, "0123456789");
  InputFile f;
  ASSERT_EQ(f.open(path), OpenResult::Ok);
  char buf[4] = {};
  ASSERT_EQ(f.read(buf, 2), 2);
  ASSERT_EQ(f.readAt(6, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(f.readAt(8, buf, 4), 2);   // short at the end
  EXPECT_EQ(f.readAt(20, buf, 4), 0);  // past the end
  std::vector<uint8_t> rest;
  ASSERT_TRUE(readToEnd(f, rest));
  EXPECT_EQ(std::string(rest.begin(), rest.end()), "23456789");
}

TEST(WindowsFiles, FoldersAndMissingEntries) {
  fdwin::TempFolder dir;
  const std::string sub = dir.path("Klasör");
  fdwin::writeFile(sub + "\\x.jpg", "x");
  // A folder opens and says it is one, so that the file responder answers 404, not 403.
  InputFile f;
  ASSERT_EQ(f.open(sub), OpenResult::Ok);
  ASSERT_TRUE(f.status());
  EXPECT_TRUE(f.status()->isDir);
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(readToEnd(f, bytes));
  EXPECT_TRUE(statPath(sub)->isDir);

  for (const auto& missing : {dir.path("nope.jpg"), dir.path("nope\\x.jpg"), std::string("Q:\\x.jpg")}) {
    SCOPED_TRACE(missing);
    EXPECT_FALSE(statPath(missing));
    InputFile g;
    EXPECT_EQ(g.open(missing), OpenResult::NotFound);
    EXPECT_FALSE(readWholeFile(missing, bytes));
  }
}

// OneDrive's online-only files carry RECALL_ON_DATA_ACCESS (some providers OFFLINE or
// RECALL_ON_OPEN); a pinned or hydrated file, even one behind a reparse point, is local.
TEST(WindowsFiles, OnlineOnlyCloudFiles) {
  struct Case {
    DWORD attributes;
    bool want;
  } cases[] = {
      {FILE_ATTRIBUTE_ARCHIVE, false},
      {FILE_ATTRIBUTE_OFFLINE, true},
      {0x00400000 | FILE_ATTRIBUTE_REPARSE_POINT | 0x00100000, true},  // recall on data access, unpinned
      {0x00040000, true},                                               // recall on open
      {FILE_ATTRIBUTE_REPARSE_POINT | 0x00080000, false},               // pinned: kept on this machine
      {FILE_ATTRIBUTE_REPARSE_POINT | 0x00100000, false},               // unpinned but still here
      {FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_ARCHIVE, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isOnlineOnly(c.attributes), c.want) << std::hex << c.attributes;

  // Where the file system keeps the attribute (wine's does not), the walk marks the file.
  fdwin::TempFolder dir;
  const std::string path = dir.path("cloud.jpg");
  fdwin::writeFile(path, "not downloaded");
  SetFileAttributesW(systemPath(path).c_str(), FILE_ATTRIBUTE_OFFLINE);
  const bool kept = (GetFileAttributesW(systemPath(path).c_str()) & FILE_ATTRIBUTE_OFFLINE) != 0;
  cancelFlag.store(0);
  const auto items = collectFiles({dir.path()}, 0);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->OnlineOnly, kept);
  EXPECT_EQ(statPath(path)->onlineOnly, kept);
}

TEST(WindowsFiles, IdentityTellsARewrittenOrReplacedFile) {
  fdwin::TempFolder dir;
  const std::string path = dir.path("Fotoğraf.jpg");
  fdwin::writeFile(path, "first content");
  setWriteTime(path, 1700000000);
  const auto before = identityOf(path);
  ASSERT_TRUE(before);
  ASSERT_TRUE(before->known);
  EXPECT_EQ(identityOf(path), before);  // asking changes nothing
  EXPECT_EQ(statPath(path)->identity, *before);

  // The same size and write time, other content: the change time tells.
  Sleep(20);
  fdwin::writeFile(path, "other content");
  setWriteTime(path, 1700000000);
  const auto rewritten = identityOf(path);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(statPath(path)->size, 13);
  EXPECT_NE(rewritten->changeNs, before->changeNs);

  // Another file under the same name: another file index, or at least another change time.
  Sleep(20);
  DeleteFileW(systemPath(path).c_str());
  fdwin::writeFile(path, "other content");
  setWriteTime(path, 1700000000);
  const auto replaced = identityOf(path);
  ASSERT_TRUE(replaced);
  EXPECT_FALSE(*replaced == *rewritten);
  EXPECT_FALSE(identityOf(dir.path("missing.jpg")));
}

// A file whose folder is gone is gone too while its drive is there; on a drive letter that
// is gone, or with nothing recorded of its volume, it is out of reach.
TEST(WindowsFiles, AFileWhoseFolderIsGone) {
  fdwin::TempFolder dir;
  const std::string path = dir.path("Klasör\\Fotoğraf.jpg");
  fdwin::writeFile(path, "picture");
  Item seen;
  seen.Path = path;
  const auto st = statPath(path);
  ASSERT_TRUE(st);
  seen.Size = st->size;
  seen.Mod = st->mtimeNs;
  seen.Identity = st->identity;
  seen.Folder = folderIdentityOf(dir.path("Klasör"));
  ASSERT_TRUE(seen.Folder.known);
  EXPECT_EQ(onDisk(seen), OnDisk::Unchanged);

  Item elsewhere = seen;
  elsewhere.Path = "Q:\\Klasör\\Fotoğraf.jpg";
  Item unknown = seen;
  unknown.Identity = {};
  unknown.Folder = {};
  ASSERT_TRUE(MoveFileW(systemPath(dir.path("Klasör")).c_str(), systemPath(dir.path("Taşındı")).c_str()));
  EXPECT_EQ(entryStatus(path).presence, Presence::FolderGone);
  EXPECT_EQ(onDisk(seen), OnDisk::Gone);
  EXPECT_EQ(onDisk(elsewhere), OnDisk::Unreachable);
  EXPECT_EQ(onDisk(unknown), OnDisk::Unreachable);
  // Another folder under its folder's name: not where the user saw it.
  fdwin::writeFile(path, "picture");
  EXPECT_EQ(onDisk(seen), OnDisk::Changed);
}
