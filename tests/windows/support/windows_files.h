#pragma once
// Files and folders for the Windows tests, named in UTF-8 like the program's own paths.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fdwin {

std::filesystem::path pathOf(const std::string& utf8);
std::string utf8Of(const std::filesystem::path& p);

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // The folder's path, or the path of `relative` (UTF-8, backslashes) inside it.
  std::string path(const std::string& relative = "") const;

 private:
  std::filesystem::path root_;
};

// Writes `bytes` to a new file, making its folders first.
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

// The folder of the running test program: the programs it needs were copied beside it.
std::string programFolder();

// The lines of a text file, or nothing while it does not exist yet, waiting up to `ms` for it.
std::vector<std::string> waitForLines(const std::string& path, int ms);

// Sets environment variables for one test and puts the old values back afterwards; an empty
// value unsets the variable.
class Environment {
 public:
  Environment() = default;
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  void set(const wchar_t* name, const std::string& value);

 private:
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

}  // namespace fdwin
