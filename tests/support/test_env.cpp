// The tests run against a Trash, a home folder and a session bus of their own: set before
// anything reads them (GIO caches the data folder at first use).
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

struct IsolatedEnvironment {
  IsolatedEnvironment() {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "fdtest-env-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    fs::create_directories(fs::path(root) / "data");
    setenv("XDG_DATA_HOME", (fs::path(root) / "data").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/fendrilo-test-bus", 1);
  }
  ~IsolatedEnvironment() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::string root;
} isolated;

}  // namespace
