/*
 * A temporary folder made with mkdtemp under the system's temporary path, plus helpers that read
 * or write a whole file as bytes.
 */
#pragma once
// A fresh temporary folder, removed with everything in it at the end of the test.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fdtest {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fdtest-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The top folder is made owner-writable again so that a test that locked it down does not stop
    // remove_all; errors are ignored.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

inline std::string readText(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  // Missing parent folders are made first, and an existing file is overwritten.
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace fdtest
