#include <cstdlib>
#include <string>
#include <vector>

#include <glib.h>

#include "platform/desktop.h"

namespace fd {

// Starts a program found on PATH with an argument vector (never a shell), detached.
static bool spawnDetached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GError* err = nullptr;
  const auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                 G_SPAWN_STDERR_TO_DEV_NULL);
  const bool ok = g_spawn_async(nullptr, args.data(), nullptr, flags, nullptr, nullptr,
                                nullptr, &err);
  if (err) g_error_free(err);
  return ok;
}

static bool onPath(const char* program) {
  gchar* found = g_find_program_in_path(program);
  g_free(found);
  return found != nullptr;
}

void openBrowser(const std::string& url) {
  for (const char* browser : {"microsoft-edge", "google-chrome", "google-chrome-stable",
                              "chromium", "chromium-browser"}) {
    if (onPath(browser) &&
        spawnDetached({browser, "--app=" + url, "--window-size=1440,940"}))
      return;
  }
  openURL(url);
}

void openURL(const std::string& url) { spawnDetached({"xdg-open", url}); }

std::string homeFolder() {
  const char* h = std::getenv("HOME");
  return h ? h : "";
}

}  // namespace fd
