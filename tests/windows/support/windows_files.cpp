/*
 * These test helpers keep paths as UTF-8 strings and convert them to std::filesystem paths through
 * u8string, so non-ASCII names survive whatever the code page. TempFolder makes a randomly named
 * folder under the system temporary folder and removes it whole when destroyed, and tests build
 * file paths inside it with path(). Environment saves each variable's prior value before changing
 * it and restores those values in reverse order on destruction.
 */
#include "support/windows_files.h"

#include "platform/utf16_windows.h"

#include <windows.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fdwin {

namespace fs = std::filesystem;

fs::path pathOf(const std::string& utf8) {
  // Building the path from a u8string makes the library read the bytes as UTF-8 instead of the
  // ANSI code page.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

TempFolder::TempFolder() {
  std::mt19937 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    root_ = fs::temp_directory_path() / ("fdwin-" + std::to_string(rng()));
    // create_directory returns false when the name already exists, so another random name is
    // tried; after 100 collisions the constructor throws.
    if (fs::create_directory(root_)) return;
  }
  throw std::runtime_error("no temporary folder");
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(root_, ec);
}

std::string TempFolder::path(const std::string& relative) const {
  const std::string root = utf8Of(root_);
  // An empty relative path gives the root itself. Otherwise the two parts are joined with one
  // backslash, and nothing is cleaned.
  return relative.empty() ? root : root + "\\" + relative;
}

void writeFile(const std::string& path, const std::string& bytes) {
  const fs::path p = pathOf(path);
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  // A file that is missing reads as an empty string.
  std::ifstream f(pathOf(path), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string programFolder() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return utf8Of(fs::path(std::wstring(self, n)).parent_path());
}

std::vector<std::string> waitForLines(const std::string& path, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The file is polled in 50 ms steps. After the deadline it is read anyway, so a file that never
  // appeared yields no lines.
  while (!fs::exists(pathOf(path)) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<std::string> lines;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void Environment::set(const wchar_t* name, const std::string& value) {
  wchar_t old[4096];
  const DWORD n = GetEnvironmentVariableW(name, old, 4096);
  // An unset variable (n == 0) is saved as nullopt, so the destructor unsets it again.
  saved_.push_back({name, n ? std::optional<std::wstring>(std::wstring(old, n)) : std::nullopt});
  SetEnvironmentVariableW(name, value.empty() ? nullptr : fd::toUtf16(value).c_str());
}

Environment::~Environment() {
  // Restoring in reverse means a name set twice ends with the value it had before the first set.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
    SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
}

}  // namespace fdwin
