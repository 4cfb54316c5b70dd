/*
 * Launches the browser and reads the home folder on Linux, using detached child processes and the
 * environment.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/spawn_linux.h"

namespace fd {

void openBrowser(const std::string& url) {
  // Tries each Chromium-family browser found on PATH in app mode; the first that starts ends the
  // search, else xdg-open.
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
